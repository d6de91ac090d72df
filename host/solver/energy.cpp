#include "solver/energy.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace tevrak_host {

double EnergyTerms::RelativeResidual() const { return exchanged > 0.0 ? Residual() / exchanged : 0.0; }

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
    last_elements_.clear();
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

void EnergyBalance::Accept(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                           const std::vector<ElementReading>& elements) {
    if (network_ == nullptr) return;
    const Powers now = PowersAt(time, x, xdot, elements);
    if (!started_) {
        started_ = true;
        terms_.kinetic_start = now.kinetic;
        terms_.spring_energy_start = now.springs;
    } else {
        const double h = time - time_;
        const double sources = 0.5 * h * (last_.sources_after + now.sources + last_.reactions + now.reactions);
        const double dampers = 0.5 * h * (last_.dampers + now.dampers);
        double element_spring = 0.0;
        double element_dissipated = 0.0;
        double element_external = 0.0;
        for (std::size_t i = 0; i < elements_.size() && i < elements.size() && i < last_elements_.size(); ++i) {
            const ElementReading& a = last_elements_[i];
            const ElementReading& b = elements[i];
            const double spring = 0.5 * (a.fstf + b.fstf) * (b.ds - a.ds);
            const double dissipated = 0.5 * h * (a.ffrc * a.dv + b.ffrc * b.dv);
            const double external = -0.5 * h * (a.fext * a.dv + b.fext * b.dv);
            elements_[i].spring_work += spring;
            elements_[i].dissipated_work += dissipated;
            elements_[i].external_work += external;
            element_spring += spring;
            element_dissipated += dissipated;
            element_external += external;
        }
        terms_.source_work += sources + element_external;
        terms_.damper_work += dampers;
        terms_.element_spring_work += element_spring;
        terms_.element_dissipated += element_dissipated;
        terms_.exchanged += 0.5 * (std::fabs(sources + element_external) + std::fabs(now.kinetic - last_.kinetic) +
                                   std::fabs(now.springs - last_.springs) + std::fabs(dampers) +
                                   std::fabs(element_spring) + std::fabs(element_dissipated));
    }
    terms_.kinetic = now.kinetic;
    terms_.spring_energy = now.springs;
    time_ = time;
    last_ = now;
    last_elements_ = elements;
}

}  // namespace tevrak_host
