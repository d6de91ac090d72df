/*
 * Turns a scenario into a sparse system R(t, x, dx/dt) = 0 and evaluates it for the integrator.
 * Building numbers the unknowns first, then collects the matrix positions and stores the slot of
 * each contribution, so that assembly writes straight into flat arrays without searching. During
 * an iteration EvaluateElements caches what the plug-in instances stamp, Linearise may renew the
 * slopes of some of them, and Assemble or Residual combines these caches with the host's own
 * elements. Evaluation therefore has to come before assembly at the same point. The remaining
 * methods explain failures and prepare the consistent start.
 */
#include "solver/network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <Eigen/LU>

namespace tevrak_host {

namespace {

constexpr std::size_t kNoSlot = SparsePattern::kNoSlot;

// Relative size of the differences of Linearise: about the square root of the rounding
// of a double, the usual step of a forward difference.
constexpr double kDifferenceStep = 1.5e-8;

// The most instances at one node without mass whose balance is analysed for a constraint
// on positions (a dense matrix of 2 per instance, factorised once at the start).
constexpr std::size_t kLocalInstances = 200;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// NaN is written by hand because C libraries spell it differently (a sign or a suffix). Nine
// significant digits need at most 16 characters, as in -1.23456789e-308, so the 32 suffice.
std::string Value(double value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Indexed by an entry's column, so the order must match the six places of
// NetworkInstance::unknown.
const char* const kVariableNames[kElementVariables] = {"V1", "V2", "v_internal", "force", "DS", "DS_aux"};

bool AllFinite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// A parameter of the instance's list that names no signal or characteristic of the
// scenario, reported at the element's setting of it.
void UnresolvedError(const Scenario& scenario, const ElementDef& def, const NetworkInstance& instance,
                     const UnresolvedReference& bad, ScenarioError& error) {
    // The instance's own place is the fallback when no setting names the parameter; if several
    // settings do, the last one is reported.
    error.at = instance.at;
    for (const ElementDef::Setting& setting : def.settings) {
        if (setting.parameter == bad.parameter) error.at = setting.at;
    }
    std::vector<std::string> names;
    for (const SignalDef& s : scenario.signals) names.push_back(s.name);
    for (const CharacteristicDef& c : scenario.characteristics) names.push_back(c.name);
    error.message = "rigidity element " + Quoted(bad.instance) + ": " + UnresolvedReferenceText(bad, names);
}

}  // namespace

// The order of the steps matters. Reset empties the breakpoints that ShareTables and AddElements
// then append to; elements look up nodes by name; instances need the final masses and imposed
// velocities to know which rows exist; the pattern needs the entries that the instances have after
// initialising. A false return leaves the network partly filled, and the Reset of the next Build
// clears that away.
bool Network::Build(const Scenario& scenario, PluginSession& session, ScenarioError& error) {
    Reset(session);
    ShareTables(scenario, session);
    AddNodes(scenario);
    AddElements(scenario);
    // The plug-in instances: create all, then initialise all.
    if (!CreateInstances(scenario, session, error) || !InitialiseInstances(scenario, session, error)) return false;
    MarkDifferential();
    // Signals and sources can share a time: {2, 1, 2} becomes {1, 2}. The comparison is exact, so
    // times that differ by rounding stay separate.
    std::sort(breakpoints_.begin(), breakpoints_.end());
    breakpoints_.erase(std::unique(breakpoints_.begin(), breakpoints_.end()), breakpoints_.end());
    BuildPattern();
    return true;
}

// Keeps the session's address, so the session must live as long as the network evaluates elements.
// The pattern and the differential flags are not cleared here because BuildPattern and
// MarkDifferential assign them whole.
void Network::Reset(PluginSession& session) {
    session_ = &session;
    nodes_.clear();
    instances_.clear();
    links_.clear();
    names_.clear();
    kinds_.clear();
    functions_.clear();
    breakpoints_.clear();
    initial_.clear();
    node_index_.clear();
    has_linearised_ = false;
}

// The scenario's signals and characteristics, for the element's parameters that name
// them; the signals' breakpoints are the run's.
void Network::ShareTables(const Scenario& scenario, PluginSession& session) {
    // The tables belong to the session rather than to the network, so entries of an earlier build
    // would otherwise stay in front of the new ones.
    session.tables().signals.clear();
    session.tables().characteristics.clear();
    for (const SignalDef& s : scenario.signals) {
        session.tables().signals.push_back({s.name, s.function});
        s.function.AppendBreakpoints(breakpoints_);
    }
    for (const CharacteristicDef& c : scenario.characteristics) session.tables().characteristics.push_back({c.name, c.table});
}

// Each node's velocity and position unknowns, with their start values.
void Network::AddNodes(const Scenario& scenario) {
    // Node n gets unknown 2n for its velocity and 2n + 1 for its position, so the third node has 4
    // and 5. The instances' unknowns start after those of the last node.
    node_index_.reserve(scenario.nodes.size());
    for (const NodeDef& def : scenario.nodes) {
        NetworkNode node;
        node.name = def.name;
        node.velocity = names_.size();
        names_.push_back(def.name + ".v");
        kinds_.push_back(UnknownKind::Velocity);
        node.position = names_.size();
        names_.push_back(def.name + ".x");
        kinds_.push_back(UnknownKind::Position);
        // emplace keeps the first entry of a name, so a repeated node name would go on resolving
        // to the first node that has it.
        node_index_.emplace(def.name, nodes_.size());
        nodes_.push_back(node);
        initial_.resize(names_.size());
        initial_[node.velocity] = def.velocity;
        initial_[node.position] = def.position;
    }
}

std::size_t Network::IndexOf(const std::string& name) const {
    // An unknown name gives nodes_.size(), one past the last node. AddElements and CreateInstances
    // use the result as an index directly, so the node names of a scenario must be known to exist
    // before Build.
    const auto it = node_index_.find(name);
    return it == node_index_.end() ? nodes_.size() : it->second;
}

// The host's own elements: masses, fixed points, velocity and force sources, springs and
// dampers. A node whose velocity is imposed starts at the source's value.
void Network::AddElements(const Scenario& scenario) {
    // Functions are copied first, so the pointers into the vector stay valid.
    functions_.reserve(scenario.elements.size() + 1);
    // Static because the nodes keep its address after this function has returned.
    static const TimeFunction kStandStill{};
    for (const ElementDef& def : scenario.elements) {
        const std::size_t a = IndexOf(def.node);
        switch (def.kind) {
            // Masses on one node add up (2 and 3 give 5) and forces collect in a list, but an
            // imposed velocity is a single pointer: the last Fixed or Velocity element on the node
            // decides it.
            case ElementKind::Mass: nodes_[a].mass += def.value; break;
            case ElementKind::Fixed: nodes_[a].imposed = &kStandStill; break;
            case ElementKind::Velocity:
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
                // -1 stands for a link without a second node; assembly then takes 0 as the
                // position and velocity of that end.
                const long b = def.other.empty() ? -1 : static_cast<long>(IndexOf(def.other));
                links_.push_back(Link{def.kind, a, b, def.value, def.length, {}});
                break;
            }
            case ElementKind::Rigidity: break;
        }
    }
    // Done after the loop so that the source's value replaces the node's own start velocity
    // wherever the element stands in the scenario.
    for (NetworkNode& node : nodes_) {
        if (node.imposed != nullptr) initial_[node.velocity] = node.imposed->Evaluate(0.0);
    }
}

// An instance of the plug-in for each rigidity element, created with its parameter list,
// with its four internal unknowns after the nodes'.
bool Network::CreateInstances(const Scenario& scenario, PluginSession& session, ScenarioError& error) {
    for (const ElementDef& def : scenario.elements) {
        if (def.kind != ElementKind::Rigidity) continue;
        std::string list;
        if (!ParameterListOf(def, session, list, error)) return false;
        NetworkInstance instance;
        instance.at = def.list_at.line > 0 ? def.list_at : def.at;
        instance.element = std::make_unique<ElementInstance>(session, def.name, list);
        instance.tr1 = IndexOf(def.node);
        instance.tr2 = IndexOf(def.other);
        instance.unknown[0] = nodes_[instance.tr1].velocity;
        instance.unknown[1] = nodes_[instance.tr2].velocity;
        // A node's force balance has the index of its velocity unknown. With an imposed velocity
        // that row holds the imposed value instead, so the element's share of the balance is
        // dropped by -1 while the velocity itself can still be read through unknown[].
        instance.equation[0] = nodes_[instance.tr1].imposed != nullptr ? -1 : static_cast<long>(instance.unknown[0]);
        instance.equation[1] = nodes_[instance.tr2].imposed != nullptr ? -1 : static_cast<long>(instance.unknown[1]);
        static const char* const kInternal[] = {"v_internal", "force", "DS", "DS_aux"};
        static const UnknownKind kKinds[] = {UnknownKind::Velocity, UnknownKind::Force, UnknownKind::Position,
                                             UnknownKind::Position};
        // Each internal unknown brings a row of the same index, which keeps the system square.
        // With 3 nodes the first instance has 6 to 9 and the second 10 to 13. These rows are never
        // dropped, unlike those of the two nodes.
        for (std::size_t j = 2; j < kElementVariables; ++j) {
            instance.unknown[j] = names_.size();
            instance.equation[j] = static_cast<long>(names_.size());
            names_.push_back(def.name + "." + kInternal[j - 2]);
            kinds_.push_back(kKinds[j - 2]);
        }
        std::string reason;
        if (!instance.element->Create(reason)) {
            error.at = instance.at;
            error.message = reason;
            return false;
        }
        instances_.push_back(std::move(instance));
    }
    return true;
}

// Each instance initialised at t = 0: its start values and stamped coefficients taken,
// its nodes told of it.
bool Network::InitialiseInstances(const Scenario& scenario, PluginSession& session, ScenarioError& error) {
    initial_.resize(names_.size(), 0.0);
    // instances_ holds one instance per rigidity element in scenario order, so walking the
    // definitions alongside and skipping the other kinds pairs each instance with its definition
    // again.
    std::size_t def_index = 0;
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        NetworkInstance& instance = instances_[i];
        while (scenario.elements[def_index].kind != ElementKind::Rigidity) ++def_index;
        const ElementDef& def = scenario.elements[def_index++];
        // The count before the call separates the names this instance fails to resolve from those
        // already in the session's list; the first new one is reported.
        const std::size_t unresolved_before = session.unresolved().size();
        session.set_time(0.0);
        std::string reason;
        if (!instance.element->Initialise(reason)) {
            error.at = instance.at;
            error.message = reason;
            return false;
        }
        if (session.unresolved().size() > unresolved_before) {
            UnresolvedError(scenario, def, instance, session.unresolved()[unresolved_before], error);
            return false;
        }
        const std::array<double, kElementVariables>& values = instance.element->initial_values();
        // The internal velocity starts at the velocity of the first node, which for an imposed
        // node is already the source's value, and the force starts at 0. Of the element's own
        // start values just DS and DS_aux are taken.
        initial_[instance.unknown[2]] = initial_[instance.unknown[0]];
        initial_[instance.unknown[3]] = 0.0;
        initial_[instance.unknown[4]] = values[4];
        initial_[instance.unknown[5]] = values[5];
        for (std::size_t k = 0; k < kElementEntries; ++k) {
            instance.coefficient[k] = instance.element->entries()[k].coefficient;
        }
        nodes_[instance.tr1].instances.push_back(i);
        // An instance with both ends on one node is listed once; listed twice, its rows would
        // enter the local matrix of ConstrainedNodes twice and create a false dependency.
        if (instance.tr2 != instance.tr1) nodes_[instance.tr2].instances.push_back(i);
        // One end at an algebraic node is enough to need slopes. The flag also decides whether
        // BuildPattern reserves the slope positions, so it has to be set before the pattern is
        // built.
        instance.linearised = nodes_[instance.tr1].algebraic() || nodes_[instance.tr2].algebraic();
        has_linearised_ = has_linearised_ || instance.linearised;
    }
    return true;
}

// Which unknowns carry derivatives: masses, positions and the element's flagged columns.
void Network::MarkDifferential() {
    differential_.assign(names_.size(), false);
    for (const NetworkNode& node : nodes_) {
        differential_[node.position] = true;
        if (node.imposed == nullptr && node.mass > 0.0) differential_[node.velocity] = true;
    }
    for (const NetworkInstance& instance : instances_) {
        for (const StampedEntry& e : instance.element->entries()) {
            // A derivative counts only if its row is in the system: where the row was dropped for
            // an imposed velocity, the term is absent and must not make its column differential.
            if (e.derivative && instance.equation[static_cast<std::size_t>(e.row)] >= 0) {
                differential_[instance.unknown[static_cast<std::size_t>(e.column)]] = true;
            }
        }
    }
}

// Every position where A or D may be non-zero, then the slot of each contribution.
void Network::BuildPattern() {
    // A and D share this one pattern, so a slot is valid in both and the Newton matrix can be
    // formed entry by entry. The same position may be added several times, for instance by two
    // springs between the same nodes. Each node gets its velocity diagonal even without mass,
    // because the slot also serves an imposed velocity.
    std::vector<std::pair<int, int>> positions;
    auto add = [&positions](std::size_t r, std::size_t c) {
        positions.emplace_back(static_cast<int>(r), static_cast<int>(c));
    };
    auto free_node = [this](long node) { return node >= 0 && nodes_[static_cast<std::size_t>(node)].imposed == nullptr; };
    for (const NetworkNode& node : nodes_) {
        add(node.position, node.position);
        add(node.position, node.velocity);
        add(node.velocity, node.velocity);
    }
    // Springs act through positions and dampers through velocities. Both passes below use this one
    // rule, so the slots looked up in the second are positions added in the first. A link without
    // a second node has no column b.
    auto link_columns = [this](const Link& link, std::size_t& column_a, std::size_t& column_b) {
        const bool spring = link.kind == ElementKind::Spring;
        const NetworkNode& na = nodes_[link.a];
        column_a = spring ? na.position : na.velocity;
        column_b = kNoSlot;
        if (link.b >= 0) {
            const NetworkNode& nb = nodes_[static_cast<std::size_t>(link.b)];
            column_b = spring ? nb.position : nb.velocity;
        }
    };
    for (const Link& link : links_) {
        std::size_t column_a = 0, column_b = 0;
        link_columns(link, column_a, column_b);
        for (const long node : {static_cast<long>(link.a), link.b}) {
            if (!free_node(node)) continue;
            const std::size_t row = nodes_[static_cast<std::size_t>(node)].velocity;
            add(row, column_a);
            if (column_b != kNoSlot) add(row, column_b);
        }
    }
    for (const NetworkInstance& instance : instances_) {
        for (const StampedEntry& e : instance.element->entries()) {
            const long row = instance.equation[static_cast<std::size_t>(e.row)];
            if (row >= 0) add(static_cast<std::size_t>(row), instance.unknown[static_cast<std::size_t>(e.column)]);
        }
        if (!instance.linearised) continue;
        // The element's nonlinear force enters the balance of the second node (row 1) and the
        // instance's own force equation (row 2). Both depend on DS, V1 and V2, which gives up to
        // six extra positions.
        for (const std::size_t r : {std::size_t{1}, std::size_t{2}}) {
            if (instance.equation[r] < 0) continue;
            for (const std::size_t c : {std::size_t{4}, std::size_t{0}, std::size_t{1}}) {
                add(static_cast<std::size_t>(instance.equation[r]), instance.unknown[c]);
            }
        }
    }
    pattern_ = SparsePattern::FromPositions(names_.size(), std::move(positions));

    for (NetworkNode& node : nodes_) {
        node.slot_xx = pattern_.Slot(node.position, node.position);
        node.slot_xv = pattern_.Slot(node.position, node.velocity);
        node.slot_vv = pattern_.Slot(node.velocity, node.velocity);
    }
    for (Link& link : links_) {
        std::size_t column_a = 0, column_b = 0;
        link_columns(link, column_a, column_b);
        // The slots are, in order: row a with column a, row a with column b, row b with column a,
        // row b with column b. Those of a missing or imposed end stay kNoSlot, and AssembleImpl
        // tests the same conditions before it uses them.
        link.slot.fill(kNoSlot);
        if (free_node(static_cast<long>(link.a))) {
            const std::size_t row = nodes_[link.a].velocity;
            link.slot[0] = pattern_.Slot(row, column_a);
            if (column_b != kNoSlot) link.slot[1] = pattern_.Slot(row, column_b);
        }
        if (free_node(link.b)) {
            const std::size_t row = nodes_[static_cast<std::size_t>(link.b)].velocity;
            link.slot[2] = pattern_.Slot(row, column_a);
            link.slot[3] = pattern_.Slot(row, column_b);
        }
    }
    for (NetworkInstance& instance : instances_) {
        const std::array<StampedEntry, kElementEntries>& entries = instance.element->entries();
        for (std::size_t k = 0; k < kElementEntries; ++k) {
            const long row = instance.equation[static_cast<std::size_t>(entries[k].row)];
            instance.slot[k] = row < 0 ? kNoSlot
                                       : pattern_.Slot(static_cast<std::size_t>(row),
                                                       instance.unknown[static_cast<std::size_t>(entries[k].column)]);
        }
        instance.slope_slot.fill(kNoSlot);
        if (!instance.linearised) continue;
        // s numbers the pairs of row and column: 0 to 2 are row 1 with DS, V1, V2, and 3 to 5 are
        // row 2 with the same columns, so s = 4 is row 2 with V1. AssembleImpl takes sign and
        // slope from this number, so the order here and there must change together.
        std::size_t s = 0;
        for (const std::size_t r : {std::size_t{1}, std::size_t{2}}) {
            for (const std::size_t c : {std::size_t{4}, std::size_t{0}, std::size_t{1}}) {
                if (instance.equation[r] >= 0) {
                    instance.slope_slot[s] = pattern_.Slot(static_cast<std::size_t>(instance.equation[r]), instance.unknown[c]);
                }
                // Counted for a dropped row too, or the slots of row 2 would move to the places of
                // row 1.
                ++s;
            }
        }
    }
}

std::string Network::EquationName(std::size_t row) const {
    for (const NetworkNode& node : nodes_) {
        if (row == node.velocity) {
            return (node.imposed != nullptr ? "the imposed velocity of node " : "the force balance of node ") + Quoted(node.name);
        }
        if (row == node.position) return "the position equation of node " + Quoted(node.name);
    }
    // Row j has the index of unknown j but need not be named after it: the row that shares its
    // index with v_internal is the force equation, and the one at the force is the internal
    // velocity equation.
    static const char* const kOwnRows[] = {"force equation", "internal velocity equation", "DS equation",
                                           "auxiliary DS equation"};
    for (const NetworkInstance& instance : instances_) {
        for (std::size_t j = 2; j < kElementVariables; ++j) {
            if (instance.equation[j] == static_cast<long>(row)) {
                return std::string("the ") + kOwnRows[j - 2] + " of instance " + Quoted(instance.element->name());
            }
        }
    }
    return "equation " + std::to_string(row);
}

// Stops at the first instance that fails or asks for another step. The instances before it then
// hold values of this point and the later ones still those of an earlier evaluation, so nothing
// should be assembled after a pass that ended early.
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
        const EvaluateResult result = instance.element->Evaluate(time, step, 1.0, restart_mark, hmin);
        if (result.result != UDM_OK) {
            pass.ok = false;
            pass.error = "instance " + Quoted(instance.element->name()) + ": evaluate returned " +
                         std::to_string(result.result);
            return pass;
        }
        if (result.step_request) {
            pass.step_request = true;
            pass.instance = i;
            pass.requested_step = result.requested_step;
            return pass;
        }
        const std::array<StampedEntry, kElementEntries>& entries = instance.element->entries();
        // Copied because Linearise evaluates the element again at moved points: assembly must go
        // on using the coefficients and right-hand side of the point itself, not those of the last
        // probe.
        for (std::size_t k = 0; k < kElementEntries; ++k) instance.coefficient[k] = entries[k].coefficient;
        instance.rhs = instance.element->rhs();
    }
    return pass;
}

// S = rhs[1] is the force the element hands through its right-hand side; it depends on
// DS and on DV = V1 - V2 (not on the internal velocity, which only the stamped linear
// damper reads). Each slope is a forward difference. Its step is about 1.5e-8 of the
// variable's magnitude, but at most a tenth of what the variable changes over the time
// step, so that the element's change checks (rates over the step) do not see the probe;
// a probe the element refuses anyway is repeated a hundred and ten thousand times
// smaller, and after that the slope of the last linearisation stays. A refusal of a
// probe is never the attempt's: the point itself was evaluated without one.
ElementPass Network::Linearise(double time, double step, double hmin, const std::vector<double>& x,
                               const std::vector<double>& xdot, const std::vector<double>& scale) {
    ElementPass pass;
    if (!has_linearised_) return pass;
    session_->set_time(time);
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        NetworkInstance& instance = instances_[i];
        if (!instance.linearised) continue;
        std::array<double, kElementVariables> values{};
        std::array<double, kElementVariables> derivatives{};
        for (std::size_t j = 0; j < kElementVariables; ++j) {
            values[j] = x[instance.unknown[j]];
            derivatives[j] = xdot[instance.unknown[j]];
        }
        // The base value of both differences is the cached right-hand side, so EvaluateElements
        // must have completed at this same x, xdot and time just before; otherwise the difference
        // would mix two points.
        const double s0 = instance.rhs[1];
        const std::size_t ds = instance.unknown[4];
        const std::size_t v1 = instance.unknown[0];
        const std::size_t v2 = instance.unknown[1];
        // The scale keeps the probe from vanishing at zero: with DS = 0 and a scale of 1e-3 the
        // base is 1.5e-11.
        const double ds_base = kDifferenceStep * std::fmax(std::fabs(x[ds]), scale[ds]);
        const double dv_base = kDifferenceStep * std::fmax(std::fmax(std::fabs(x[v1]), std::fabs(x[v2])),
                                                           std::fmax(scale[v1], scale[v2]));
        const double ds_change = std::fabs(xdot[ds]) * step;
        const double dv_change = std::fabs(xdot[v1] - xdot[v2]) * step;
        // Moving V1 alone while V2 stays changes DV by the same amount, so one probe gives the
        // slope for both velocities; AssembleImpl uses its negative for V2.
        const std::size_t varied[2] = {4, 0};
        // Example with a base of 1.5e-11: a change of 1e-10 over the step limits the probe to
        // 1e-11. If the variable is at rest the limit would be 0, and the lower bound of 1e-4
        // times the base, 1.5e-15, applies instead, even though it exceeds a tenth of the change.
        const double steps[2] = {std::fmax(std::fmin(ds_base, 0.1 * ds_change), 1e-4 * ds_base),
                                 std::fmax(std::fmin(dv_base, 0.1 * dv_change), 1e-4 * dv_base)};
        double* slopes[2] = {&instance.slope_ds, &instance.slope_dv};
        for (int k = 0; k < 2; ++k) {
            double probe = steps[k];
            for (int attempt = 0; attempt < 3; ++attempt, probe *= 0.01) {
                std::array<double, kElementVariables> moved = values;
                moved[varied[k]] += probe;
                // The difference that survives rounding, not the one asked for, is the right
                // divisor. Adding 1e-17 to 1.0 leaves 1.0, so taken is 0; such a probe is passed
                // over below, which also avoids dividing by zero.
                const double taken = moved[varied[k]] - values[varied[k]];
                instance.element->SetVariables(moved, derivatives);
                // The mark is 1 because a probe belongs to an attempt whose first evaluation has
                // already been made.
                const EvaluateResult result = instance.element->Evaluate(time, step, 1.0, 1.0, hmin);
                if (result.result != UDM_OK) {
                    pass.ok = false;
                    pass.error = "instance " + Quoted(instance.element->name()) + ": evaluate returned " +
                                 std::to_string(result.result);
                    return pass;
                }
                if (result.step_request || !(taken > 0.0)) continue;
                const double slope = (instance.element->rhs()[1] - s0) / taken;
                // A slope that is not finite is discarded without another try, and the previous
                // one stays in use. That can slow the iteration but does not change the solution,
                // since the slopes enter the matrix and not the residual.
                if (std::isfinite(slope)) *slopes[k] = slope;
                break;
            }
        }
    }
    return pass;
}

// Adds up R = D dx/dt + A x - sources in one pass over nodes, links and instances. Without
// matrices a and d are null, so each access to them has to stay behind kMatrices. The caller must
// have zeroed them, because entries are added to what is there, while the residual is cleared
// here.
template <bool kMatrices>
void Network::AssembleImpl(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                           std::vector<double>& residual, double* a, double* d) const {
    const std::size_t n = size();
    residual.assign(n, 0.0);
    auto free_node = [this](long node) { return node >= 0 && nodes_[static_cast<std::size_t>(node)].imposed == nullptr; };

    for (const NetworkNode& node : nodes_) {
        // dx/dt - v = 0
        residual[node.position] = xdot[node.position] - x[node.velocity];
        if constexpr (kMatrices) {
            d[node.slot_xx] += 1.0;
            a[node.slot_xv] -= 1.0;
        }
        if (node.imposed != nullptr) {
            // The force balance is replaced by v - source(t) = 0, and masses and forces on the
            // node have no effect. Plain assignment is enough because links and instances skip the
            // rows of imposed nodes.
            residual[node.velocity] = x[node.velocity] - node.imposed->Evaluate(time);
            if constexpr (kMatrices) a[node.slot_vv] += 1.0;
            continue;
        }
        // In a balance, inertia and the forces of links count as positive and applied forces as
        // negative.
        residual[node.velocity] += node.mass * xdot[node.velocity];
        if constexpr (kMatrices) d[node.slot_vv] += node.mass;
        for (const TimeFunction* force : node.forces) residual[node.velocity] -= force->Evaluate(time);
    }
    for (const Link& link : links_) {
        const NetworkNode& na = nodes_[link.a];
        const bool has_b = link.b >= 0;
        const NetworkNode* nb = has_b ? &nodes_[static_cast<std::size_t>(link.b)] : nullptr;
        // The force the link exerts against a positive relative motion of a over b.
        double force = 0.0;
        if (link.kind == ElementKind::Spring) {
            // With a stiffness of 100, a length of 0.2 and the ends at 0.3 and 0, the force is 100
            // * (0.3 - 0 - 0.2) = 10. It is added to the balance of a and subtracted from that of
            // b, so a stretched spring pulls the two together.
            force = link.value * (x[na.position] - (has_b ? x[nb->position] : 0.0) - link.length);
        } else {
            force = link.value * (x[na.velocity] - (has_b ? x[nb->velocity] : 0.0));
        }
        if (free_node(static_cast<long>(link.a))) {
            residual[na.velocity] += force;
            if constexpr (kMatrices) {
                a[link.slot[0]] += link.value;
                if (has_b) a[link.slot[1]] -= link.value;
            }
        }
        if (has_b && free_node(link.b)) {
            residual[nb->velocity] -= force;
            if constexpr (kMatrices) {
                a[link.slot[2]] -= link.value;
                a[link.slot[3]] += link.value;
            }
        }
    }
    for (const NetworkInstance& instance : instances_) {
        const std::array<StampedEntry, kElementEntries>& entries = instance.element->entries();
        for (std::size_t k = 0; k < kElementEntries; ++k) {
            const StampedEntry& e = entries[k];
            const long row = instance.equation[static_cast<std::size_t>(e.row)];
            if (row < 0) continue;
            const std::size_t r = static_cast<std::size_t>(row);
            const std::size_t c = instance.unknown[static_cast<std::size_t>(e.column)];
            const double coefficient = instance.coefficient[k];
            // The flag decides whether the coefficient multiplies the unknown or its time
            // derivative, and with that whether it belongs to A or to D; the slot is the same in
            // both.
            if (e.derivative) {
                residual[r] += coefficient * xdot[c];
                if constexpr (kMatrices) d[instance.slot[k]] += coefficient;
            } else {
                residual[r] += coefficient * x[c];
                if constexpr (kMatrices) a[instance.slot[k]] += coefficient;
            }
        }
        // The stamped terms stand on the left and the right-hand side is subtracted. Rows 0 and 1
        // are node balances shared with other elements, hence the accumulation.
        for (std::size_t j = 0; j < kElementVariables; ++j) {
            const long row = instance.equation[j];
            if (row >= 0) residual[static_cast<std::size_t>(row)] -= instance.rhs[j];
        }
        if constexpr (kMatrices) {
            // The slopes go into A alone, as the force itself is already in the residual through
            // rhs. They speed up the iteration without moving the point it converges to.
            if (!instance.linearised) continue;
            // Row 1 holds -S, row 2 +S; columns DS, V1, V2 (dS/dV2 = -dS/dDV).
            const double slope[3] = {instance.slope_ds, instance.slope_dv, -instance.slope_dv};
            for (std::size_t s = 0; s < 6; ++s) {
                if (instance.slope_slot[s] == kNoSlot) continue;
                a[instance.slope_slot[s]] += (s < 3 ? -1.0 : 1.0) * slope[s % 3];
            }
        }
    }
}

// Zeroes both arrays to the pattern's size, as AssembleImpl needs. Residual below leaves existing
// matrices untouched, which lets a kept factorisation go with a new residual.
void Network::Assemble(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                       std::vector<double>& residual, std::vector<double>& a, std::vector<double>& d) const {
    a.assign(pattern_.entries(), 0.0);
    d.assign(pattern_.entries(), 0.0);
    AssembleImpl<true>(time, x, xdot, residual, a.data(), d.data());
}

void Network::Residual(double time, const std::vector<double>& x, const std::vector<double>& xdot,
                       std::vector<double>& residual) const {
    AssembleImpl<false>(time, x, xdot, residual, nullptr, nullptr);
}

// Searches from cause to consequence, since one bad number spreads: a NaN in an element's
// right-hand side also makes the residual NaN. The order is the instances' right-hand sides, their
// coefficients, the unknowns and derivatives, the matrix, and last the residual. An empty text
// means that nothing was found.
std::string Network::DescribeNonFinite(const std::vector<double>& x, const std::vector<double>& xdot,
                                       const std::vector<double>& residual, const std::vector<double>& a,
                                       const std::vector<double>& d, double c0) const {
    // What an element row is to the network.
    auto row_role = [this](const NetworkInstance& instance, std::size_t row) {
        if (row <= 1) {
            return "the force balance of node " + Quoted(nodes_[row == 0 ? instance.tr1 : instance.tr2].name) +
                   (row == 0 ? " at TR1" : " at TR2");
        }
        return EquationName(static_cast<std::size_t>(instance.equation[row]));
    };
    for (const NetworkInstance& instance : instances_) {
        const std::string who = "instance " + Quoted(instance.element->name());
        for (std::size_t j = 0; j < kElementVariables; ++j) {
            // Values in a dropped row do not enter the system, so they cannot be the cause and are
            // passed over.
            if (instance.equation[j] < 0 || std::isfinite(instance.rhs[j])) continue;
            // Rows 1 and 2 carry the force beyond the stamped linear spring and damper.
            return who + " returned " + Value(instance.rhs[j]) + (j == 1 || j == 2 ? " as its force" : "") +
                   " (its right-hand side, row " + std::to_string(j) + ", in " + row_role(instance, j) + ")";
        }
        const std::array<StampedEntry, kElementEntries>& entries = instance.element->entries();
        for (std::size_t k = 0; k < kElementEntries; ++k) {
            const std::size_t row = static_cast<std::size_t>(entries[k].row);
            if (instance.equation[row] < 0 || std::isfinite(instance.coefficient[k])) continue;
            return who + " stamped " + Value(instance.coefficient[k]) + " as its matrix entry " + std::to_string(k) +
                   " (row " + std::to_string(row) + ", column " + std::to_string(entries[k].column) + " = " +
                   kVariableNames[entries[k].column] + ", in " + row_role(instance, row) + ")";
        }
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) return "the unknown " + names_[i] + " is " + Value(x[i]);
        if (!std::isfinite(xdot[i])) return "the time derivative of the unknown " + names_[i] + " is " + Value(xdot[i]);
    }
    // An entry that overflowed spoils the residual too: the matrix is named first.
    const std::string matrix = DescribeNonFiniteMatrix(a, d, c0);
    if (!matrix.empty()) return matrix;
    for (std::size_t r = 0; r < residual.size(); ++r) {
        if (!std::isfinite(residual[r])) {
            return EquationName(r) + " is " + Value(residual[r]) + " (a source or a signal that is not finite)";
        }
    }
    return AllFinite(residual) ? std::string() : std::string("the residual is not finite");
}

// The first entry of A + c0 D that is not finite, by equation and unknown; empty when all are.
std::string Network::DescribeNonFiniteMatrix(const std::vector<double>& a, const std::vector<double>& d,
                                             double c0) const {
    for (std::size_t c = 0; c < pattern_.size; ++c) {
        for (int k = pattern_.start[c]; k < pattern_.start[c + 1]; ++k) {
            const std::size_t slot = static_cast<std::size_t>(k);
            // Testing the sum covers both parts, because an infinite or NaN part cannot give a
            // finite result; even c0 = 0 times infinity is NaN. The parts are looked at separately
            // afterwards to name the one at fault.
            const double value = a[slot] + c0 * d[slot];
            if (std::isfinite(value)) continue;
            const std::string where =
                " in " + EquationName(static_cast<std::size_t>(pattern_.row[slot])) + " is ";
            if (!std::isfinite(a[slot])) return "the matrix entry of the unknown " + names_[c] + where + Value(a[slot]);
            if (!std::isfinite(d[slot])) {
                return "the matrix entry of the time derivative of " + names_[c] + where + Value(d[slot]);
            }
            // Finite parts whose sum overflows: a mass, say, too large for the step's factor.
            return "the matrix entry of the time derivative of " + names_[c] + where + Value(d[slot]) +
                   ", which times the step's factor " + Value(c0) + " 1/s is " + Value(value);
        }
    }
    return {};
}

// Finds nodes without mass whose balance, once the local algebraic unknowns are eliminated, is a
// condition on differential unknowns alone. A balance f = 0 and a force row f - k DS = 0, for
// example, combine with weights 1 and -1 to k DS = 0: f has cancelled and nothing algebraic is
// left to solve for. Each result gives the combined rows with their weights, the remaining matrix
// terms, and the unknowns that move with the node. The values in a must belong to the current
// pattern.
std::vector<ConstrainedNode> Network::ConstrainedNodes(const std::vector<double>& a) const {
    std::vector<ConstrainedNode> found;
    // The rows that take part: each node's balance and the instances' own rows without a
    // derivative (the force and the internal velocity), with their slots and columns.
    std::vector<bool> wanted(size(), false);
    bool any = false;
    for (const NetworkNode& node : nodes_) {
        if (!node.algebraic()) continue;
        any = true;
        wanted[node.velocity] = true;
        for (const std::size_t i : node.instances) {
            for (const std::size_t j : {std::size_t{2}, std::size_t{3}}) wanted[static_cast<std::size_t>(instances_[i].equation[j])] = true;
        }
    }
    if (!any) return found;
    // The pattern is stored by columns, so the wanted rows are gathered in one sweep instead of
    // scanning the whole matrix again for each node.
    std::unordered_map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> row_slots;  // row -> (slot, column)
    for (std::size_t c = 0; c < pattern_.size; ++c) {
        for (int k = pattern_.start[c]; k < pattern_.start[c + 1]; ++k) {
            const std::size_t r = static_cast<std::size_t>(pattern_.row[static_cast<std::size_t>(k)]);
            if (wanted[r]) row_slots[r].emplace_back(static_cast<std::size_t>(k), c);
        }
    }
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        const NetworkNode& node = nodes_[n];
        // The local analysis is dense in the instances at the node: a hub of more than
        // kLocalInstances is left to the general solution (and its diagnosis).
        if (!node.algebraic() || node.instances.size() > kLocalInstances) continue;
        // Local rows and the algebraic unknowns they are solved for: the node's velocity,
        // the forces and internal velocities of the instances at it.
        std::vector<std::size_t> rows = {node.velocity};
        // An internal unknown that carries a derivative is not solved for here: it is left out of
        // the columns and may appear in the constraint instead. There can therefore be more rows
        // than columns, though not fewer.
        std::vector<std::size_t> columns = {node.velocity};
        for (const std::size_t i : node.instances) {
            for (const std::size_t j : {std::size_t{2}, std::size_t{3}}) {
                rows.push_back(static_cast<std::size_t>(instances_[i].equation[j]));
                if (!differential_[instances_[i].unknown[j]]) columns.push_back(instances_[i].unknown[j]);
            }
        }
        auto local_column = [&columns](std::size_t c) {
            const auto it = std::find(columns.begin(), columns.end(), c);
            return it == columns.end() ? -1 : static_cast<int>(it - columns.begin());
        };
        // The transpose is built because the weights wanted are those of rows: w with w^T M = 0 is
        // the ordinary kernel of M^T, which is what Eigen returns.
        Eigen::MatrixXd m = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(columns.size()), static_cast<Eigen::Index>(rows.size()));
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (const auto& [slot, c] : row_slots[rows[r]]) {
                const int lc = local_column(c);
                if (lc >= 0) m(lc, static_cast<Eigen::Index>(r)) += a[slot];  // transposed: rows of m are columns
            }
        }
        // A combination of the local rows in which every local unknown cancels.
        Eigen::FullPivLU<Eigen::MatrixXd> lu(m);
        // Pivots below 1e-12 of the largest count as zero, so that a cancellation blurred by
        // rounding is still recognised.
        lu.setThreshold(1e-12);
        // Dimension 0 means the local unknowns can be solved for and there is no constraint; with
        // more than one combination none is singled out and the node is skipped.
        if (lu.dimensionOfKernel() != 1) continue;
        Eigen::VectorXd w = lu.kernel().col(0);
        // The node's balance is row 0 and must take part, or the dependency lies among the
        // instances' rows alone. The test also protects the division below and, being negated,
        // rejects NaN.
        if (!(std::fabs(w(0)) > 1e-9 * w.cwiseAbs().maxCoeff())) continue;
        // Normalised so that the balance has weight 1: (0.5, -0.5) becomes (1, -1).
        w /= w(0);
        ConstrainedNode constrained;
        constrained.node = n;
        std::unordered_map<std::size_t, double> combined;  // column -> coefficient of the constraint
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const double weight = w(static_cast<Eigen::Index>(r));
            if (std::fabs(weight) < 1e-12) continue;
            constrained.rows.emplace_back(rows[r], weight);
            for (const auto& [slot, c] : row_slots[rows[r]]) {
                // Local unknowns cancel by the choice of the weights, so what is left of them is
                // rounding and is not recorded. The terms keep the slot and weight, while combined
                // adds the values per column: +k from one row and -k from another leave 0, and the
                // constraint does not depend on that column.
                if (local_column(c) >= 0) continue;
                constrained.terms.emplace_back(slot, weight);
                combined[c] += weight * a[slot];
            }
        }
        // A constraint that involves an algebraic unknown elsewhere is solved for it.
        bool positions_only = true;
        // The velocity of a node with mass is differential as well, so it is admitted here along
        // with the positions.
        for (const auto& [c, value] : combined) positions_only = positions_only && (differential_[c] || value == 0.0);
        if (!positions_only) continue;
        constrained.shifts.emplace_back(node.position, 1.0);
        for (const std::size_t i : node.instances) {
            const NetworkInstance& instance = instances_[i];
            // DS grows with the position of the first node and shrinks with that of the second, so
            // moving the node by 0.01 changes DS by +0.01 at TR1 and by -0.01 at TR2. With both
            // ends on this node the signs cancel and DS stays as it is.
            const double sign = (instance.tr1 == n ? 1.0 : 0.0) - (instance.tr2 == n ? 1.0 : 0.0);
            if (sign == 0.0) continue;
            constrained.shifts.emplace_back(instance.unknown[4], sign);
            constrained.shifts.emplace_back(instance.unknown[5], sign);
        }
        found.push_back(std::move(constrained));
    }
    return found;
}

// Covers just the applied forces of the node, not links or instances. At time 0 the samples are
// taken at 1e-9 and 2e-9, at time 50 at 5e-8 and 1e-7 after it, so the spacing grows with the time
// and is not lost to rounding.
double Network::SourceRate(std::size_t node, double time) const {
    // A forward difference just after `time`, clear of a change at `time` itself.
    const double tau = 1e-9 * std::fmax(1.0, std::fabs(time));
    double rate = 0.0;
    for (const TimeFunction* force : nodes_[node].forces) {
        rate += (force->Evaluate(time + 2.0 * tau) - force->Evaluate(time + tau)) / tau;
    }
    // A rate that is not finite counts as 0, so that it does not spread into the caller's result.
    return std::isfinite(rate) ? rate : 0.0;
}

// Ends at the first instance that reports an error. Those before it have already taken the step
// and are not set back, so a false return cannot be treated like a refused attempt and retried.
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
