/*
 * Checks a run against conservation of energy: it turns each accepted point into stored energies
 * and powers, integrates the powers over time and tracks how far the sum misses zero. Prepare
 * resolves springs and dampers to node indices, Start fixes the initial energy, and each Interval
 * then adds one step's work and updates the residual. Restart begins the integrals afresh at a
 * jump and leaves the sums alone. The network given to Prepare is kept by pointer, so it has to
 * outlive the use of the balance.
 */
#include "energy_balance.h"

#include <cmath>
#include <limits>

namespace tevrak_ida {

namespace {

// Searches in order, so the first of several nodes with the same name wins; -1 means no match.
long NodeIndex(const std::vector<tevrak_host::NetworkNode>& nodes, const std::string& name) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name == name) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

bool EnergyBalance::Prepare(const tevrak_host::Network& network, const tevrak_host::Scenario& scenario,
                            std::string& error) {
    network_ = &network;
    links_.clear();
    for (const tevrak_host::ElementDef& def : scenario.elements) {
        if (def.kind != tevrak_host::ElementKind::Spring && def.kind != tevrak_host::ElementKind::Damper) continue;
        Link link;
        link.spring = def.kind == tevrak_host::ElementKind::Spring;
        const long a = NodeIndex(network.nodes(), def.node);
        // An empty second name means ground and is stored as -1 without a lookup. A name that is
        // given but not found yields -1 too, so the check below looks at def.other to tell the two
        // apart.
        link.b = def.other.empty() ? -1 : NodeIndex(network.nodes(), def.other);
        if (a < 0 || (!def.other.empty() && link.b < 0)) {
            error = "a spring or damper names a node the network does not have";
            return false;
        }
        link.a = static_cast<std::size_t>(a);
        link.value = def.value;
        link.length = def.length;
        links_.push_back(link);
    }
    terms_ = EnergyTerms{};
    scale_ = 0.0;
    largest_residual_ = 0.0;
    largest_residual_time_ = 0.0;
    return true;
}

// The force a link exerts against a positive relative motion of a over b (on a it acts
// with the opposite sign, on b with this sign).
double EnergyBalance::LinkForce(const Link& link, const std::vector<double>& x) const {
    // A link without b is measured against a fixed point at position and velocity 0. A spring of
    // value 100 and length 0.15 with a at 0.3 and b at 0.1 gives 100 * (0.3 - 0.1 - 0.15) = 5.
    const std::vector<tevrak_host::NetworkNode>& nodes = network_->nodes();
    const tevrak_host::NetworkNode& a = nodes[link.a];
    const tevrak_host::NetworkNode* b = link.b >= 0 ? &nodes[static_cast<std::size_t>(link.b)] : nullptr;
    if (link.spring) return link.value * (x[a.position] - (b != nullptr ? x[b->position] : 0.0) - link.length);
    return link.value * (x[a.velocity] - (b != nullptr ? x[b->velocity] : 0.0));
}

// Returns the spring energy and hands the kinetic energy back through `kinetic`. Nodes with an
// imposed velocity are left out here because SourcePower leaves their inertia out as well;
// changing one side alone would open the balance.
double EnergyBalance::Stored(const EnergySample& s, double& kinetic) const {
    kinetic = 0.0;
    for (const tevrak_host::NetworkNode& node : network_->nodes()) {
        if (node.imposed != nullptr) continue;
        const double v = s.x[node.velocity];
        kinetic += 0.5 * node.mass * v * v;
    }
    double springs = 0.0;
    for (const Link& link : links_) {
        if (!link.spring) continue;
        const double f = LinkForce(link, s.x);
        // The energy follows from the force without the stretch: a force of 5 at stiffness 100
        // gives 25 / 200 = 0.125, the same as 0.5 * 100 * 0.05 * 0.05.
        springs += 0.5 * f * f / link.value;
    }
    return springs;
}

double EnergyBalance::SourcePower(const EnergySample& s) const {
    // One representable number later, a source that switches exactly at s.time already gives its
    // new value, while the state x is used unchanged.
    const double t = s.after ? std::nextafter(s.time, std::numeric_limits<double>::infinity()) : s.time;
    const std::vector<tevrak_host::NetworkNode>& nodes = network_->nodes();
    // The forces of the elements and links on each node.
    std::vector<double> on_node(nodes.size(), 0.0);
    const std::vector<tevrak_host::NetworkInstance>& instances = network_->instances();
    for (std::size_t i = 0; i < instances.size(); ++i) {
        on_node[instances[i].tr1] -= s.elements[i].df;
        on_node[instances[i].tr2] += s.elements[i].df;
    }
    for (const Link& link : links_) {
        const double f = LinkForce(link, s.x);
        on_node[link.a] -= f;
        if (link.b >= 0) on_node[static_cast<std::size_t>(link.b)] += f;
    }
    double power = 0.0;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const double v = s.x[nodes[n].velocity];
        if (nodes[n].imposed != nullptr) {
            // The reaction opposes the summed force: with on_node = -5 and v = 2 the drive puts in
            // 10. Sources listed on such a node are skipped.
            power -= on_node[n] * v;
            continue;
        }
        for (const tevrak_host::TimeFunction* force : nodes[n].forces) power += force->Evaluate(t) * v;
    }
    return power;
}

double EnergyBalance::DamperPower(const EnergySample& s) const {
    double power = 0.0;
    for (const Link& link : links_) {
        if (link.spring) continue;
        const double f = LinkForce(link, s.x);
        // Equals the damping value times the relative velocity squared: value 20 at 0.5 gives f =
        // 10 and 100 / 20 = 5, so a positive damper takes energy out in either direction.
        power += f * f / link.value;
    }
    return power;
}

// Interval reads its work by position in this list, and integrals_ holds one integral per
// position, so a new power has to be added in both methods.
std::vector<double> EnergyBalance::Powers(const EnergySample& s) const {
    std::vector<double> p;
    p.reserve(2 + 3 * s.elements.size());
    p.push_back(SourcePower(s));
    p.push_back(DamperPower(s));
    for (const ElementForces& f : s.elements) {
        p.push_back(f.fstf * f.dv);
        p.push_back(f.ffrc * f.dv);
        p.push_back(-f.fext * f.dv);
    }
    return p;
}

// Drops the older points but keeps error_, so the estimated error goes on adding up across
// restarts.
void EnergyBalance::WorkIntegral::Restart(double time, double power) {
    times_[0] = time;
    powers_[0] = power;
    count_ = 1;
}

// Needs an earlier Restart, which supplies the first point; the work returned covers just the last
// interval, while older points merely shape the polynomial.
double EnergyBalance::WorkIntegral::Add(double time, double power, bool kink) {
    if (kink) {
        // For powers 2 and 6 over a step of 0.1 the work is 0.4 and the error grows by 0.2. The
        // restart below keeps points before the kink out of later polynomials.
        const double work = 0.5 * (powers_[count_ - 1] + power) * (time - times_[count_ - 1]);
        // The trapezoid over a jump of the power errs by up to half the jump over the step.
        error_ += 0.5 * std::fabs(power - powers_[count_ - 1]) * (time - times_[count_ - 1]);
        Restart(time, power);
        return work;
    }
    // With the window full, the oldest point is shifted out so the times stay in ascending order.
    if (count_ == kPoints) {
        for (int i = 0; i + 1 < kPoints; ++i) {
            times_[i] = times_[i + 1];
            powers_[i] = powers_[i + 1];
        }
        count_ = kPoints - 1;
    }
    times_[count_] = time;
    powers_[count_] = power;
    ++count_;
    // The latest points whose steps change by at most a factor 5 from one to the next.
    int first = count_ - 2;
    // Starts with the two ends of the last interval and admits older points one by one. For times
    // 0, 0.01 and 0.11 the steps 0.01 and 0.1 differ by a factor 10, so the first point stays out
    // and the rule becomes a trapezoid.
    while (first > 0) {
        const double newer = times_[first + 1] - times_[first];
        const double older = times_[first] - times_[first - 1];
        if (!(older > 0.0) || newer > 5.0 * older || older > 5.0 * newer) break;
        --first;
    }
    const double a = times_[count_ - 2];
    const double b = time;
    // The integral over [a, b] of the polynomial through the points from `from` on, by
    // three-point Gauss-Legendre (exact up to the quintic).
    auto integral = [&](int from) {
        static const double kNodes[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
        static const double kWeights[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
        double sum = 0.0;
        for (int g = 0; g < 3; ++g) {
            const double t = 0.5 * (a + b) + 0.5 * (b - a) * kNodes[g];
            double value = 0.0;
            for (int i = from; i < count_; ++i) {
                double basis = 1.0;
                for (int k = from; k < count_; ++k) {
                    if (k != i) basis *= (t - times_[k]) / (times_[i] - times_[k]);
                }
                value += basis * powers_[i];
            }
            sum += kWeights[g] * value;
        }
        return 0.5 * (b - a) * sum;
    };
    // With just two points there is no lower rule to compare with, so such an interval adds
    // nothing to the estimate below.
    const double work = integral(first);
    // Its error, estimated by the rule one degree lower.
    if (count_ - first > 2) error_ += std::fabs(work - integral(first + 1));
    return work;
}

// Assigning new integrals also clears their error estimates, unlike Restart. Stored fills
// terms_.kinetic on the way, so it has to run before the initial sum is formed.
void EnergyBalance::Start(const EnergySample& sample) {
    terms_ = EnergyTerms{};
    terms_.host_springs = Stored(sample, terms_.kinetic);
    terms_.initial = terms_.kinetic + terms_.host_springs;
    scale_ = terms_.initial;
    largest_residual_ = 0.0;
    largest_residual_time_ = sample.time;
    const std::vector<double> p = Powers(sample);
    integrals_.assign(p.size(), WorkIntegral{});
    for (std::size_t i = 0; i < p.size(); ++i) integrals_[i].Restart(sample.time, p[i]);
}

void EnergyBalance::Restart(const EnergySample& sample) {
    const std::vector<double> p = Powers(sample);
    for (std::size_t i = 0; i < p.size() && i < integrals_.size(); ++i) integrals_[i].Restart(sample.time, p[i]);
}

void EnergyBalance::Interval(const EnergySample& to, bool kink) {
    const std::vector<double> p = Powers(to);
    std::vector<double> work(p.size(), 0.0);
    for (std::size_t i = 0; i < p.size() && i < integrals_.size(); ++i) work[i] = integrals_[i].Add(to.time, p[i], kink);
    terms_.source_work += work[0];
    terms_.host_damper_work += work[1];
    // Stops when a full group of three no longer fits: two instances give eight entries, read as 2
    // to 4 and 5 to 7.
    for (std::size_t i = 0; 2 + 3 * i + 2 < work.size(); ++i) {
        terms_.element_spring_work += work[2 + 3 * i];
        terms_.element_dissipated_work += work[2 + 3 * i + 1];
        terms_.external_work += work[2 + 3 * i + 2];
    }
    // Stored energies are replaced by their present values, whereas the work terms above
    // accumulate.
    terms_.host_springs = Stored(to, terms_.kinetic);
    Track(to.time);
}

double EnergyBalance::quadrature_error() const {
    double error = 0.0;
    for (const WorkIntegral& w : integrals_) error += w.error();
    return error;
}

void EnergyBalance::Track(double time) {
    for (const double term : {terms_.kinetic, terms_.host_springs, terms_.element_spring_work, terms_.host_damper_work,
                              terms_.element_dissipated_work, terms_.source_work, terms_.external_work, terms_.initial}) {
        scale_ = std::fmax(scale_, std::fabs(term));
    }
    const double residual = std::fabs(terms_.Residual());
    if (!(residual <= largest_residual_)) {
        largest_residual_ = residual;
        largest_residual_time_ = time;
    }
}

}  // namespace tevrak_ida
