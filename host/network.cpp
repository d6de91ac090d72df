/*
 * Turns a scenario into a system of equations R(t, x, dx/dt) = 0 and evaluates it for a solver.
 * Build numbers the unknowns, gathers the built-in elements, then creates and initialises the
 * plug-in instances. For each trial state EvaluateElements lets the instances refresh their
 * entries and right-hand sides, and Assemble adds these to the built-in contributions. AcceptStep
 * then tells the instances that a step stands. Equations share the numbering of the unknowns: a
 * velocity's row holds the node's force balance, a position's row its kinematic equation.
 */
#include "network.h"

#include <algorithm>
#include <cmath>

namespace tevrak_host {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Returns nodes.size() when the name is not found. Build indexes with the result unchecked, so the
// node names in a scenario's elements must already be known to exist.
std::size_t NodeIndex(const std::vector<NetworkNode>& nodes, const std::string& name) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name == name) return i;
    }
    return nodes.size();
}

}  // namespace

// On false the network is left partly built and must not be solved; a later Build starts by
// clearing the lists.
bool Network::Build(const Scenario& scenario, PluginSession& session, ScenarioError& error) {
    // Only the pointer is kept, so the session must outlive the network's use.
    session_ = &session;
    nodes_.clear();
    instances_.clear();
    links_.clear();
    names_.clear();
    functions_.clear();
    breakpoints_.clear();

    // The tables are filled before the instances initialise, because references left unresolved
    // are checked for right after each initialisation.
    session.tables().signals.clear();
    session.tables().characteristics.clear();
    for (const SignalDef& s : scenario.signals) {
        session.tables().signals.push_back({s.name, s.function});
        s.function.AppendBreakpoints(breakpoints_);
    }
    for (const CharacteristicDef& c : scenario.characteristics) session.tables().characteristics.push_back({c.name, c.table});

    // Functions are copied first, so the pointers into the vector stay valid.
    functions_.reserve(scenario.elements.size() + 1);
    // Static, because nodes keep its address after Build returns.
    static const TimeFunction kStandStill{};
    // Each node takes two neighbouring unknowns, velocity then position: node 0 gets 0 and 1, node
    // 1 gets 2 and 3. With two nodes, the first plug-in instance's internal unknowns are therefore
    // 4 to 7.
    for (const NodeDef& def : scenario.nodes) {
        NetworkNode node;
        node.name = def.name;
        node.velocity = names_.size();
        names_.push_back(def.name + ".v");
        node.position = names_.size();
        names_.push_back(def.name + ".x");
        nodes_.push_back(node);
        initial_.resize(names_.size());
        initial_[node.velocity] = def.velocity;
        initial_[node.position] = def.position;
    }
    for (const ElementDef& def : scenario.elements) {
        const std::size_t a = NodeIndex(nodes_, def.node);
        switch (def.kind) {
            case ElementKind::Mass: nodes_[a].mass += def.value; break;
            case ElementKind::Fixed: nodes_[a].imposed = &kStandStill; break;
            case ElementKind::Velocity:
                // An element adds at most one function, so the capacity reserved above is never
                // exceeded and the addresses taken here do not move.
                functions_.push_back(def.function);
                nodes_[a].imposed = &functions_.back();
                def.function.AppendBreakpoints(breakpoints_);
                break;
            case ElementKind::Force:
                functions_.push_back(def.function);
                nodes_[a].forces.push_back(&functions_.back());
                def.function.AppendBreakpoints(breakpoints_);
                break;
            case ElementKind::Spring:
            case ElementKind::Damper: {
                // A spring or damper without a second node is tied to ground, marked by -1; the
                // index is signed for that reason.
                const long b = def.other.empty() ? -1 : static_cast<long>(NodeIndex(nodes_, def.other));
                links_.push_back(Link{def.kind, a, b, def.value, def.length});
                break;
            }
            // Instances wait until this loop is done: whether a node is imposed decides their
            // equations, and the element imposing it may come later in the scenario.
            case ElementKind::Rigidity: break;
        }
    }
    for (NetworkNode& node : nodes_) {
        // The imposed velocity at time 0 replaces the scenario's initial one, so that v - v(t) = 0
        // holds from the start. This comes before the instances, which copy a node velocity into
        // their initial state.
        if (node.imposed != nullptr) initial_[node.velocity] = node.imposed->Evaluate(0.0);
    }

    // The plug-in instances: create all, then initialise all.
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Rigidity) continue;
        std::string list;
        if (!ParameterListOf(def, session, list, error)) return false;
        NetworkInstance instance;
        instance.at = def.list_at.line > 0 ? def.list_at : def.at;
        instance.element = std::make_unique<ElementInstance>(session, def.name, list);
        instance.tr1 = NodeIndex(nodes_, def.node);
        instance.tr2 = NodeIndex(nodes_, def.other);
        instance.unknown[0] = nodes_[instance.tr1].velocity;
        instance.unknown[1] = nodes_[instance.tr2].velocity;
        // Only the row of an imposed node is dropped. Its velocity stays in `unknown`, since the
        // element's other rows may still refer to that column.
        instance.equation[0] = nodes_[instance.tr1].imposed != nullptr ? -1 : static_cast<long>(instance.unknown[0]);
        instance.equation[1] = nodes_[instance.tr2].imposed != nullptr ? -1 : static_cast<long>(instance.unknown[1]);
        static const char* const kInternal[] = {"v_internal", "force", "DS", "DS_aux"};
        // Each internal variable brings one unknown and one equation under the same index, which
        // keeps the system square.
        for (std::size_t j = 2; j < kElementVariables; ++j) {
            instance.unknown[j] = names_.size();
            instance.equation[j] = static_cast<long>(names_.size());
            names_.push_back(def.name + "." + kInternal[j - 2]);
        }
        std::string reason;
        if (!instance.element->Create(reason)) {
            error.at = instance.at;
            error.message = reason;
            return false;
        }
        instances_.push_back(std::move(instance));
    }
    initial_.resize(names_.size(), 0.0);
    // Instances were added in scenario order, so skipping the other kinds pairs them up again:
    // with mass, rigidity, spring, rigidity, instances 0 and 1 belong to elements 1 and 3.
    std::size_t def_index = 0;
    for (NetworkInstance& instance : instances_) {
        while (scenario.elements[def_index].kind != ElementKind::Rigidity) ++def_index;
        const ElementDef& def = scenario.elements[def_index++];
        // The session's list of unresolved references grows across instances; a larger size after
        // Initialise means that this one added some, and the first new entry is reported.
        const std::size_t unresolved_before = session.unresolved().size();
        session.set_time(0.0);
        std::string reason;
        if (!instance.element->Initialise(reason)) {
            error.at = instance.at;
            error.message = reason;
            return false;
        }
        if (session.unresolved().size() > unresolved_before) {
            const UnresolvedReference& bad = session.unresolved()[unresolved_before];
            error.at = instance.at;
            for (const ElementDef::Setting& setting : def.settings) {
                // Moves the error from the element to the setting that holds the bad reference,
                // where one matches.
                if (setting.parameter == bad.parameter) error.at = setting.at;
            }
            std::vector<std::string> names;
            for (const SignalDef& s : scenario.signals) names.push_back(s.name);
            for (const CharacteristicDef& c : scenario.characteristics) names.push_back(c.name);
            error.message = "rigidity element " + Quoted(bad.instance) + ": " + UnresolvedReferenceText(bad, names);
            return false;
        }
        const std::array<double, kElementVariables>& values = instance.element->initial_values();
        // The internal velocity starts at that of the TR1 node and the force at zero; only the
        // last two variables take the element's own initial values.
        initial_[instance.unknown[2]] = initial_[instance.unknown[0]];
        initial_[instance.unknown[3]] = 0.0;
        initial_[instance.unknown[4]] = values[4];
        initial_[instance.unknown[5]] = values[5];
    }

    // Which unknowns carry derivatives: masses, positions and the element's flagged columns.
    differential_.assign(names_.size(), false);
    for (const NetworkNode& node : nodes_) {
        differential_[node.position] = true;
        // A free node without mass has an algebraic balance; its velocity becomes differential
        // only if an instance's derivative entry below acts on it.
        if (node.imposed == nullptr && node.mass > 0.0) differential_[node.velocity] = true;
    }
    for (const NetworkInstance& instance : instances_) {
        for (const StampedEntry& e : instance.element->entries()) {
            // An entry in a dropped row reaches no equation, so it does not make its column
            // differential.
            if (e.derivative && instance.equation[static_cast<std::size_t>(e.row)] >= 0) {
                differential_[instance.unknown[static_cast<std::size_t>(e.column)]] = true;
            }
        }
    }
    // Sources and signals may share times; sorting first is needed because std::unique removes
    // only adjacent duplicates.
    std::sort(breakpoints_.begin(), breakpoints_.end());
    breakpoints_.erase(std::unique(breakpoints_.begin(), breakpoints_.end()), breakpoints_.end());
    return true;
}

// Stops at the first failure or step request, and the instances after it keep the entries of an
// earlier evaluation. Assemble therefore gives a consistent system only after a pass that is ok
// and has no step request.
ElementPass Network::EvaluateElements(double time, double step, double restart_mark, double hmin,
                                      const std::vector<double>& x, const std::vector<double>& xdot) {
    ElementPass pass;
    session_->set_time(time);
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        NetworkInstance& instance = instances_[i];
        std::array<double, kElementVariables> values{};
        std::array<double, kElementVariables> derivatives{};
        for (std::size_t j = 0; j < kElementVariables; ++j) {
            values[j] = x[instance.unknown[j]];
            derivatives[j] = xdot[instance.unknown[j]];
        }
        instance.element->SetVariables(values, derivatives);
        // With a derivative coefficient of 1 the flagged entries stay unscaled, so Assemble can
        // put them into `d` as they are and leave any step-dependent factor to the solver.
        const EvaluateResult result = instance.element->Evaluate(time, step, 1.0, restart_mark, hmin);
        if (result.result != UDM_OK) {
            pass.ok = false;
            pass.error = "instance " + Quoted(instance.element->name()) + ": evaluate returned " +
                         std::to_string(result.result);
            return pass;
        }
        if (result.step_request) {
            // `ok` stays true here, so a caller has to test both flags.
            pass.step_request = true;
            pass.instance = i;
            pass.requested_step = result.requested_step;
            return pass;
        }
    }
    return pass;
}

// Does not call the elements: it reads the entries and right-hand sides their last evaluation
// left, so EvaluateElements must have run for the same time and state.
void Network::Assemble(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                       std::vector<double>& residual, DenseMatrix& a, DenseMatrix& d) const {
    const std::size_t n = size();
    residual.assign(n, 0.0);
    // Contributions are added with += and -=, so both matrices have to start at zero.
    if (a.n != n) a.Resize(n); else a.Clear();
    if (d.n != n) d.Resize(n); else d.Clear();
    auto free_node = [this](long node) { return node >= 0 && nodes_[static_cast<std::size_t>(node)].imposed == nullptr; };

    for (const NetworkNode& node : nodes_) {
        // dx/dt - v = 0
        residual[node.position] = xdot[node.position] - x[node.velocity];
        d.At(node.position, node.position) += 1.0;
        a.At(node.position, node.velocity) -= 1.0;
        if (node.imposed != nullptr) {
            // The balance row is replaced as a whole; the `continue` also leaves out the node's
            // mass and applied forces.
            residual[node.velocity] = x[node.velocity] - node.imposed->Evaluate(time);
            a.At(node.velocity, node.velocity) += 1.0;
            continue;
        }
        residual[node.velocity] += node.mass * xdot[node.velocity];
        d.At(node.velocity, node.velocity) += node.mass;
        // Applied forces depend on time alone and so add nothing to either matrix.
        for (const TimeFunction* force : node.forces) residual[node.velocity] -= force->Evaluate(time);
    }
    for (const Link& link : links_) {
        const NetworkNode& na = nodes_[link.a];
        const bool has_b = link.b >= 0;
        const NetworkNode* nb = has_b ? &nodes_[static_cast<std::size_t>(link.b)] : nullptr;
        // The force the link exerts against a positive relative motion of a over b.
        double force = 0.0;
        std::size_t column_a = 0;
        std::size_t column_b = 0;
        if (link.kind == ElementKind::Spring) {
            // With value 100, positions 0.3 and 0.1 and length 0.05 the force is 100 * (0.2 -
            // 0.05) = 15: added to a's balance, subtracted from b's. The derivatives are +100 by
            // a's position and -100 by b's, with opposite signs in b's row.
            force = link.value * (x[na.position] - (has_b ? x[nb->position] : 0.0) - link.length);
            column_a = na.position;
            // The 0 for a grounded link is only a filler; `has_b` guards each use of column_b.
            column_b = has_b ? nb->position : 0;
        } else {
            force = link.value * (x[na.velocity] - (has_b ? x[nb->velocity] : 0.0));
            column_a = na.velocity;
            column_b = has_b ? nb->velocity : 0;
        }
        // The row of an imposed node already holds v - v(t), so a link force must not be added to
        // it. The free end still feels the imposed one through its column.
        if (free_node(static_cast<long>(link.a))) {
            residual[na.velocity] += force;
            a.At(na.velocity, column_a) += link.value;
            if (has_b) a.At(na.velocity, column_b) -= link.value;
        }
        if (has_b && free_node(link.b)) {
            residual[nb->velocity] -= force;
            a.At(nb->velocity, column_a) -= link.value;
            a.At(nb->velocity, column_b) += link.value;
        }
    }
    for (const NetworkInstance& instance : instances_) {
        for (const StampedEntry& e : instance.element->entries()) {
            const long row = instance.equation[static_cast<std::size_t>(e.row)];
            if (row < 0) continue;
            const std::size_t r = static_cast<std::size_t>(row);
            // Rows go through `equation`, columns through `unknown`: an imposed node loses its
            // balance but its velocity still acts on the element's internal equations.
            const std::size_t c = instance.unknown[static_cast<std::size_t>(e.column)];
            if (e.derivative) {
                residual[r] += e.coefficient * xdot[c];
                d.At(r, c) += e.coefficient;
            } else {
                residual[r] += e.coefficient * x[c];
                a.At(r, c) += e.coefficient;
            }
        }
        const std::array<double, kElementVariables>& rhs = instance.element->rhs();
        for (std::size_t j = 0; j < kElementVariables; ++j) {
            const long row = instance.equation[j];
            if (row >= 0) residual[static_cast<std::size_t>(row)] -= rhs[j];
        }
    }
}

// Goes through Assemble so that both give the same residual; the price is two n by n matrices
// built and thrown away at each call.
void Network::Residual(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                       std::vector<double>& residual) const {
    DenseMatrix a;
    DenseMatrix d;
    Assemble(time, x, xdot, residual, a, d);
}

// Stops at the first instance that refuses; those before it have already accepted the step and are
// not rolled back.
bool Network::AcceptStep(std::string& error) {
    for (NetworkInstance& instance : instances_) {
        const int32_t rc = instance.element->AcceptStep();
        if (rc != UDM_OK) {
            error = "instance " + Quoted(instance.element->name()) + ": accept step returned " + std::to_string(rc);
            return false;
        }
    }
    return true;
}

}  // namespace tevrak_host
