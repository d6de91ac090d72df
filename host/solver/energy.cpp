#include "solver/energy.h"

#include "solver/lagrange.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tevrak_host {

namespace {

constexpr double kStepRatio = 5.0;
// Through fewer points than this (the steps of order 1 and 2) the works are trapezoidal
// sums: measured on the free vibration and the drivetrain, the parabola through three
// points gives the same residual to within 10 % and the same works to within the run's own
// error (which the solution's, not the sums', is there); from order 3 on the solution's
// error falls faster with the step than the trapezoid's h^3.
constexpr std::size_t kLeastPolynomialPoints = 4;

}  // namespace

double EnergyTerms::RelativeResidual() const { return exchanged > 0.0 ? Residual() / exchanged : 0.0; }

void EnergyBalance::SetStoredAtStart(std::size_t instance, double energy) {
    if (instance >= elements_.size()) return;
    terms_.element_stored_start += energy - elements_[instance].stored_at_start;
    elements_[instance].stored_at_start = energy;
}

void EnergyBalance::Prepare(const Network& network, const Scenario& scenario) {
    network_ = &network;
    links_.clear();
    has_springs_ = false;
    has_dampers_ = false;
    // The nodes by name, indexed once.
    std::unordered_map<std::string_view, long> index;
    index.reserve(network.nodes().size());
    for (std::size_t i = 0; i < network.nodes().size(); ++i) index.emplace(network.nodes()[i].name, static_cast<long>(i));
    auto node_index = [&index](const std::string& name) {
        const auto found = index.find(name);
        return found == index.end() ? -1L : found->second;
    };
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Spring && def.kind != ElementKind::Damper) continue;
        const long a = node_index(def.node);
        if (a < 0) continue;
        Link link;
        link.spring = def.kind == ElementKind::Spring;
        link.a = static_cast<std::size_t>(a);
        link.b = def.other.empty() ? -1 : node_index(def.other);
        link.value = def.value;
        link.length = def.length;
        links_.push_back(link);
        (link.spring ? has_springs_ : has_dampers_) = true;
    }
    terms_ = EnergyTerms{};
    elements_.assign(network.instances().size(), ElementEnergy{});
    started_ = false;
    time_ = 0.0;
    last_ = Powers{};
    samples_.clear();
}

EnergyBalance::Powers EnergyBalance::PowersAt(double time, const std::vector<double>& x,
                                              const std::vector<double>& xdot,
                                              const std::vector<ElementReading>& elements) {
    Powers p;
    const std::vector<NetworkNode>& nodes = network_->nodes();
    // What the elements and links take from each node's force balance ("contributions").
    std::vector<double>& taken = taken_;
    taken.assign(nodes.size(), 0.0);
    for (const Link& link : links_) {
        const NetworkNode& a = nodes[link.a];
        const NetworkNode* b = link.b >= 0 ? &nodes[static_cast<std::size_t>(link.b)] : nullptr;
        const double va = x[a.velocity];
        const double vb = b != nullptr ? x[b->velocity] : 0.0;
        double force = 0.0;
        if (link.spring) {
            const double stretch = x[a.position] - (b != nullptr ? x[b->position] : 0.0) - link.length;
            force = link.value * stretch;
            p.springs += 0.5 * link.value * stretch * stretch;
        } else {
            force = link.value * (va - vb);
            p.dampers += force * (va - vb);
        }
        taken[link.a] += force;
        if (link.b >= 0) taken[static_cast<std::size_t>(link.b)] -= force;
    }
    const std::vector<NetworkInstance>& instances = network_->instances();
    for (std::size_t i = 0; i < instances.size() && i < elements.size(); ++i) {
        taken[instances[i].tr1] += elements[i].df;
        taken[instances[i].tr2] -= elements[i].df;
    }
    // Just after `time`: a step source has its new value there (every source is continuous
    // from the left, so the step starting at a jump integrates the value after it).
    const double after = std::nextafter(time, std::numeric_limits<double>::infinity());
    reactions_.assign(nodes.size(), 0.0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const NetworkNode& node = nodes[i];
        const double v = x[node.velocity];
        p.kinetic += 0.5 * node.mass * v * v;
        double force = 0.0;
        for (const TimeFunction* f : node.forces) {
            force += f->Evaluate(time);
            p.sources_after += f->Evaluate(after) * v;
        }
        p.sources += force * v;
        if (node.imposed != nullptr) {
            // The force that holds the imposed velocity: what the balance would lack.
            const double reaction = node.mass * xdot[node.velocity] + taken[i] - force;
            p.reactions += reaction * v;
            reactions_[i] = reaction;
        }
    }
    return p;
}

// The works over the last interval, [samples_[size - 2], samples_.back()], along the
// polynomials through the latest `points` samples (at least the interval's two ends).
void EnergyBalance::Integrate(std::size_t points, Works& works) const {
    // Five-point Gauss-Legendre on [-1, 1]: exact up to degree 9, so for the product of a
    // force's polynomial and the derivative of DS's through up to six points.
    static const double kNodes[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831,
                                     0.9061798459386640};
    static const double kWeights[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                       0.4786286704993665, 0.2369268850561891};
    std::size_t count = std::min({std::max<std::size_t>(points, 2), samples_.size(), kLagrangePoints});
    // Only the latest points whose steps change by at most a factor 5 from one to the next:
    // a polynomial through a short step beside a long one swings between them.
    for (std::size_t c = 3; c <= count; ++c) {
        const std::size_t at = samples_.size() - c;  // the oldest point of c
        const double older = samples_[at + 1].time - samples_[at].time;
        const double newer = samples_[at + 2].time - samples_[at + 1].time;
        if (!(older > 0.0) || newer > kStepRatio * older || older > kStepRatio * newer) {
            count = c - 1;
            break;
        }
    }
    const std::size_t first = samples_.size() - count;
    double times[kLagrangePoints];
    for (std::size_t p = 0; p < count; ++p) times[p] = samples_[first + p].time;
    const double a = times[count - 2];
    const double b = times[count - 1];
    const std::size_t instances = samples_.back().elements.size();
    works.sources = 0.0;
    works.dampers = 0.0;
    works.elements.assign(instances, ElementEnergy{});
    if (count < kLeastPolynomialPoints) {
        // The trapezoid, the element's spring work in DS.
        const Sample& from = samples_[samples_.size() - 2];
        const Sample& to = samples_.back();
        const double h = b - a;
        works.sources = 0.5 * h * (from.host + to.host);
        works.dampers = 0.5 * h * (from.dampers + to.dampers);
        for (std::size_t i = 0; i < instances && i < from.elements.size(); ++i) {
            const ElementReading& r0 = from.elements[i];
            const ElementReading& r1 = to.elements[i];
            works.elements[i].spring_work = 0.5 * (r0.fstf + r1.fstf) * (r1.ds - r0.ds);
            works.elements[i].dissipated_work = 0.5 * h * (r0.ffrc * r0.dv + r1.ffrc * r1.dv);
            works.elements[i].external_work = -0.5 * h * (r0.fext * r0.dv + r1.fext * r1.dv);
        }
        return;
    }
    for (int g = 0; g < 5; ++g) {
        const double t = 0.5 * (a + b) + 0.5 * (b - a) * kNodes[g];
        const double weight = 0.5 * (b - a) * kWeights[g];
        double w[kLagrangePoints];
        double d[kLagrangePoints];
        LagrangeWeights(times, count, t, w, d);
        double host = 0.0, dampers = 0.0;
        for (std::size_t p = 0; p < count; ++p) {
            host += w[p] * samples_[first + p].host;
            dampers += w[p] * samples_[first + p].dampers;
        }
        works.sources += weight * host;
        works.dampers += weight * dampers;
        for (std::size_t i = 0; i < instances; ++i) {
            double fstf = 0.0, ds_rate = 0.0, ffrc = 0.0, fext = 0.0, dv = 0.0;
            for (std::size_t p = 0; p < count; ++p) {
                const ElementReading& r = samples_[first + p].elements[i];
                fstf += w[p] * r.fstf;
                ds_rate += d[p] * r.ds;
                ffrc += w[p] * r.ffrc;
                fext += w[p] * r.fext;
                dv += w[p] * r.dv;
            }
            works.elements[i].spring_work += weight * fstf * ds_rate;
            works.elements[i].dissipated_work += weight * ffrc * dv;
            works.elements[i].external_work -= weight * fext * dv;
        }
    }
}

void EnergyBalance::Accept(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                           const std::vector<ElementReading>& elements, const EnergyJoin& join) {
    if (network_ == nullptr) return;
    const Powers now = PowersAt(time, x, xdot, elements);
    Sample sample{time, now.sources + now.reactions, now.dampers, elements};
    if (!started_) {
        started_ = true;
        terms_.kinetic_start = now.kinetic;
        terms_.spring_energy_start = now.springs;
        sample.host = now.sources_after + now.reactions;  // the run's first interval starts just after 0
        samples_.assign(1, std::move(sample));
    } else {
        if (join.kink) samples_.erase(samples_.begin(), samples_.end() - 1);
        samples_.push_back(std::move(sample));
        if (samples_.size() > kLagrangePoints) samples_.erase(samples_.begin());
        Integrate(join.kink ? 2 : join.points, works_);
        const double sources = works_.sources;
        const double dampers = works_.dampers;
        double element_spring = 0.0;
        double element_dissipated = 0.0;
        double element_external = 0.0;
        for (std::size_t i = 0; i < elements_.size() && i < works_.elements.size(); ++i) {
            const ElementEnergy& w = works_.elements[i];
            elements_[i].spring_work += w.spring_work;
            elements_[i].dissipated_work += w.dissipated_work;
            elements_[i].external_work += w.external_work;
            element_spring += w.spring_work;
            element_dissipated += w.dissipated_work;
            element_external += w.external_work;
        }
        terms_.source_work += sources + element_external;
        terms_.damper_work += dampers;
        terms_.element_spring_work += element_spring;
        terms_.element_dissipated += element_dissipated;
        terms_.exchanged += 0.5 * (std::fabs(sources + element_external) + std::fabs(now.kinetic - last_.kinetic) +
                                   std::fabs(now.springs - last_.springs) + std::fabs(dampers) +
                                   std::fabs(element_spring) + std::fabs(element_dissipated));
        if (join.kink) samples_.erase(samples_.begin(), samples_.end() - 1);
    }
    // After a change of a source the polynomials start from its value just after it.
    if (join.fresh) {
        samples_.erase(samples_.begin(), samples_.end() - 1);
        samples_.back().host = now.sources_after + now.reactions;
    }
    terms_.kinetic = now.kinetic;
    terms_.spring_energy = now.springs;
    time_ = time;
    last_ = now;
}

}  // namespace tevrak_host
