/*
 * Runs a scenario and collects its time series, energies, range changes and step requests. Prepare
 * builds the network, turns quantity names into columns, finds the outputs to read from each
 * instance and hooks two callbacks into a new integrator; it must succeed before Run is called.
 * During the run, each accepted point updates the instance reports and then adds one row, while
 * each request is classified against the regions left by the last accepted point. Network
 * instances, probes and instance reports share one index, so their order must stay the same.
 */
#include "simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tevrak_host {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The limits themselves lie outside: with -0.01 and 0.01, a ds of 0.01 gives 1, -0.01 gives -1 and
// 0 gives 0. When both limits are 0, a ds of 0 gives -1.
int RangeRegion(double ds, double lower, double upper) {
    if (lower < ds && ds < upper) return 0;
    if (ds <= lower) return -1;
    return 1;
}

const char* RegionName(int region) {
    switch (region) {
        case -1: return "below";
        case 0: return "inside";
        case 1: return "above";
        default: return "?";
    }
}

bool Simulation::ResolveColumn(const QuantityRef& ref, const PluginSession& session, Column& column,
                               ScenarioError& error) {
    // The first dot splits the name, so "a.b.v" means owner "a" and quantity "b.v". A name with no
    // dot, or with nothing before or after it, is refused.
    const std::size_t dot = ref.name.find('.');
    auto fail = [&](const std::string& message) {
        error.at = ref.at;
        error.message = "unknown quantity " + Quoted(ref.name) + ": " + message;
        return false;
    };
    if (dot == std::string::npos || dot == 0 || dot + 1 == ref.name.size()) {
        return fail("write it as node.v, node.x, node.a, node.EKIN, or instance.OUTPUT");
    }
    const std::string owner = ref.name.substr(0, dot);
    const std::string what = ref.name.substr(dot + 1);
    column.name = ref.name;
    const std::vector<NetworkNode>& nodes = network_.nodes();
    // Nodes are searched before elements, so a node hides an element of the same name, and an
    // unknown quantity of a node fails without trying the elements.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name != owner) continue;
        column.owner = i;
        if (what == "v") {
            column.source = Column::Source::Velocity;
            column.unit = "m/s";
        } else if (what == "x") {
            column.source = Column::Source::Position;
            column.unit = "m";
        } else if (what == "a") {
            column.source = Column::Source::Acceleration;
            column.unit = "m/s^2";
        } else if (what == "EKIN") {
            column.source = Column::Source::KineticEnergy;
            column.unit = "J";
        } else {
            return fail("a node has v, x, a and EKIN");
        }
        return true;
    }
    std::vector<NetworkInstance>& instances = network_.instances();
    for (std::size_t i = 0; i < instances.size(); ++i) {
        if (instances[i].element->name() != owner) continue;
        column.owner = i;
        // ESTF and WFRC are sums kept by the host, so they are caught before the element is asked
        // for an output of that name.
        if (what == "ESTF") {
            column.source = Column::Source::StoredEnergy;
            column.unit = "J";
            return true;
        }
        if (what == "WFRC") {
            column.source = Column::Source::DissipatedWork;
            column.unit = "J";
            return true;
        }
        const int index = instances[i].element->OutputIndex(what);
        if (index <= 0) {
            return fail("the element has no output " + Quoted(what) +
                        " (tevrak-host catalogue lists them; the host adds ESTF and WFRC)");
        }
        column.source = Column::Source::Output;
        column.output = index;
        for (const CatalogueRow& row : session.catalogue()) {
            // Without a matching catalogue row the unit keeps its initial value and the column is
            // still accepted.
            if (row.kind == ENTRY_OUTPUT && row.name == what) column.unit = UnitOfDescription(row.description);
        }
        return true;
    }
    return fail("the scenario has no node or rigidity element " + Quoted(owner));
}

// Columns are unique by name, so a quantity that is both recorded and plotted is stored once and
// the panel refers to the existing index.
std::size_t Simulation::AddColumn(const Column& column) {
    for (std::size_t i = 0; i < result_.columns.size(); ++i) {
        if (result_.columns[i].name == column.name) return i;
    }
    result_.columns.push_back(column);
    return result_.columns.size() - 1;
}

bool Simulation::Prepare(const Scenario& scenario, PluginSession& session, ScenarioError& error) {
    // Only the address is kept, so the scenario must outlive any later use of it by this object.
    scenario_ = &scenario;
    // Starts from an empty result and no panels, so a repeated Prepare carries nothing over from
    // the run before.
    result_ = SimulationResult{};
    panels_.clear();
    if (!network_.Build(scenario, session, error)) return false;

    // What is recorded: the scenario's list, or velocities and positions of every node and
    // the main quantities of every instance.
    std::vector<QuantityRef> record = scenario.output.record;
    const SourceLine nowhere{scenario.file, 0};
    if (record.empty()) {
        for (const NetworkNode& node : network_.nodes()) {
            record.push_back({node.name + ".v", nowhere});
            record.push_back({node.name + ".x", nowhere});
        }
        for (const NetworkInstance& instance : network_.instances()) {
            for (const char* what : {"DS", "DV", "DF", "FSTF", "FFRC"}) {
                record.push_back({instance.element->name() + "." + what, nowhere});
            }
        }
    }
    for (const QuantityRef& ref : record) {
        Column column;
        if (!ResolveColumn(ref, session, column, error)) return false;
        AddColumn(column);
    }
    // The plot: the scenario's panels (their quantities are recorded too), or the
    // velocities of the moving nodes, the forces and the position difference of each instance.
    std::vector<std::vector<QuantityRef>> panels = scenario.output.plot;
    if (panels.empty()) {
        std::vector<QuantityRef> velocities;
        for (const NetworkNode& node : network_.nodes()) {
            // A node with an imposed motion and no forces is left out of the default plot; its
            // velocity is still in the default record.
            if (node.imposed == nullptr || !node.forces.empty()) velocities.push_back({node.name + ".v", nowhere});
        }
        if (!velocities.empty()) panels.push_back(velocities);
        for (const NetworkInstance& instance : network_.instances()) {
            const std::string& name = instance.element->name();
            panels.push_back({{name + ".DF", nowhere}, {name + ".FSTF", nowhere}, {name + ".FFRC", nowhere}});
            panels.push_back({{name + ".DS", nowhere}});
        }
    }
    for (const std::vector<QuantityRef>& panel : panels) {
        std::vector<std::size_t> columns;
        for (const QuantityRef& ref : panel) {
            Column column;
            if (!ResolveColumn(ref, session, column, error)) return false;
            // A plotted quantity that was not recorded gets a new column here, after the recorded
            // ones. The columns must be complete before the run, because each row is filled in
            // their order.
            columns.push_back(AddColumn(column));
        }
        panels_.push_back(columns);
    }

    // What the host reads of every instance at each accepted step.
    probes_.clear();
    result_.instances.clear();
    for (NetworkInstance& instance : network_.instances()) {
        ElementInstance& e = *instance.element;
        Probe probe;
        probe.ds = e.OutputIndex("DS");
        probe.dv = e.OutputIndex("DV");
        probe.fstf = e.OutputIndex("FSTF");
        probe.ffrc = e.OutputIndex("FFRC");
        probe.bklu = e.OutputIndex("DSBKLU");
        probe.bkll = e.OutputIndex("DSBKLL");
        probe.stpu = e.OutputIndex("DSSTPU");
        probe.stpl = e.OutputIndex("DSSTPL");
        probes_.push_back(probe);
        InstanceReport report;
        report.name = e.name();
        // The ranges the element tracks, decided as the element decides them at the start:
        // a limit given as a name, or a non-zero limit; the second step only around the backlash.
        const std::vector<std::string> referenced = network_.session().ResolvedParameters(e.instance_handle());
        double bklu = 0.0, bkll = 0.0, stpu = 0.0, stpl = 0.0;
        e.OutputValue(probe.bklu, bklu);
        e.OutputValue(probe.bkll, bkll);
        e.OutputValue(probe.stpu, stpu);
        e.OutputValue(probe.stpl, stpl);
        // A limit given by name counts even while its value is 0, since a signal can open the
        // range later. A plain number counts only on its own side: above 0 for the upper limit,
        // below 0 for the lower.
        report.backlash = Contains(referenced, "DSBKLU") || Contains(referenced, "DSBKLL") || bklu > 0.0 || bkll < 0.0;
        report.second_step = Contains(referenced, "DSSTPU") || Contains(referenced, "DSSTPL") || stpu > 0.0 || stpl < 0.0;
        // One side is enough to drop the second step: a backlash up to 0.02 with a second step at
        // 0.01 does it, and so does an upper step limit left at 0 while the upper backlash limit
        // is positive.
        if (report.backlash && report.second_step && (bklu > stpu || bkll < stpl)) report.second_step = false;
        result_.instances.push_back(report);
    }

    integrator_ = std::make_unique<Integrator>(network_, SettingsFromScenario(scenario.solver));
    // Both callbacks capture this object, so it must stay at its address for as long as the
    // integrator may call them.
    integrator_->on_accepted = [this](const SolutionPoint& p, const StepRecord& s) { OnAccepted(p, s); };
    integrator_->on_request = [this](const RequestRecord& r) { OnRequest(r); };
    return true;
}

// Overwrites the previous values in the report, so a caller that needs them for a sum must save
// them first.
void Simulation::ReadInstanceState(std::size_t i) {
    ElementInstance& e = *network_.instances()[i].element;
    const Probe& p = probes_[i];
    InstanceReport& r = result_.instances[i];
    e.OutputValue(p.ds, r.ds);
    e.OutputValue(p.dv, r.dv);
    e.OutputValue(p.fstf, r.fstf);
    e.OutputValue(p.ffrc, r.ffrc);
}

void Simulation::OnAccepted(const SolutionPoint& point, const StepRecord& step) {
    for (std::size_t i = 0; i < result_.instances.size(); ++i) {
        InstanceReport& r = result_.instances[i];
        // The values of the last accepted point, taken before ReadInstanceState replaces them;
        // they are the left ends of the trapezoids below.
        const double ds0 = r.ds;
        const double fstf0 = r.fstf;
        const double power0 = r.ffrc * r.dv;
        ReadInstanceState(i);
        // The first point has no predecessor and only supplies starting values. Later, a force
        // going from 100 to 300 while ds goes from 0.01 to 0.03 adds 0.5 * 400 * 0.02 = 4 J.
        if (!first_point_) {
            // Trapezoidal sums over the accepted points.
            r.stored_energy += 0.5 * (fstf0 + r.fstf) * (r.ds - ds0);
            // Here the power is summed over time: 10 W and then 30 W across a step of 0.1 s add
            // 0.5 * 40 * 0.1 = 2 J.
            r.dissipated_work += 0.5 * (power0 + r.ffrc * r.dv) * step.step;
        }
        ElementInstance& e = *network_.instances()[i].element;
        const Probe& p = probes_[i];
        double lower = 0.0, upper = 0.0;
        if (r.backlash) {
            // The limits are read again at each point because a limit given as a signal can move,
            // which may change the region even when ds stands still.
            e.OutputValue(p.bkll, lower);
            e.OutputValue(p.bklu, upper);
            const int region = RangeRegion(r.ds, lower, upper);
            // The first point only sets the region; comparing it with the report's initial value
            // could record a change that never took place.
            if (!first_point_ && region != r.backlash_region) {
                r.changes.push_back(RegionChange{point.time, false, r.backlash_region, region});
            }
            r.backlash_region = region;
            // In contact the spring pushes the sides apart; a total force towards closing pulls.
            const double total = r.fstf + r.ffrc;
            // The sign follows the side in contact: above the range a total of -50 is a pull of
            // 50, below it +50 is, and inside the range there is none.
            const double pull = region > 0 ? -total : region < 0 ? total : 0.0;
            // The strict comparison keeps the time of the first point that reached the largest
            // pull.
            if (pull > r.largest_pull) {
                r.largest_pull = pull;
                r.largest_pull_time = point.time;
            }
        }
        if (r.second_step) {
            e.OutputValue(p.stpl, lower);
            e.OutputValue(p.stpu, upper);
            const int region = RangeRegion(r.ds, lower, upper);
            if (!first_point_ && region != r.step_region) {
                r.changes.push_back(RegionChange{point.time, true, r.step_region, region});
            }
            r.step_region = region;
        }
    }
    std::vector<double> row;
    row.reserve(result_.columns.size() + 1);
    row.push_back(point.time);
    const std::vector<NetworkNode>& nodes = network_.nodes();
    // Comes after the loop over the instances, because the ESTF and WFRC columns read the sums
    // updated there.
    for (const Column& c : result_.columns) {
        double value = 0.0;
        switch (c.source) {
            case Column::Source::Velocity: value = point.x[nodes[c.owner].velocity]; break;
            case Column::Source::Position: value = point.x[nodes[c.owner].position]; break;
            // Acceleration is the derivative of the velocity state, hence the velocity index into
            // xdot.
            case Column::Source::Acceleration: value = point.xdot[nodes[c.owner].velocity]; break;
            case Column::Source::KineticEnergy: {
                const double v = point.x[nodes[c.owner].velocity];
                value = 0.5 * nodes[c.owner].mass * v * v;
                break;
            }
            case Column::Source::Output: network_.instances()[c.owner].element->OutputValue(c.output, value); break;
            case Column::Source::StoredEnergy: value = result_.instances[c.owner].stored_energy; break;
            case Column::Source::DissipatedWork: value = result_.instances[c.owner].dissipated_work; break;
        }
        row.push_back(value);
    }
    result_.rows.push_back(std::move(row));
    result_.reached_time = point.time;
    // Cleared only after the whole point is handled, so that every instance treats it as the
    // first.
    first_point_ = false;
    if (on_progress) on_progress(point.time);
}

// The cause of a refusal, as the host can tell it: the position difference of the refused
// attempt lies in another region than at the last accepted step (a range crossing), or
// it does not (a change check of a nonlinear force).
void Simulation::OnRequest(const RequestRecord& request) {
    ElementInstance& e = *network_.instances()[request.instance].element;
    InstanceReport& r = result_.instances[request.instance];
    const Probe& p = probes_[request.instance];
    double ds = 0.0, lower = 0.0, upper = 0.0;
    // The refused attempt's ds goes into a local variable, since r.ds must keep the last accepted
    // value for the next energy sum.
    e.OutputValue(p.ds, ds);
    std::string cause = "change check";
    if (r.backlash) {
        e.OutputValue(p.bkll, lower);
        e.OutputValue(p.bklu, upper);
        // The stored region is compared but not updated: the attempt was refused, so the last
        // accepted region stays the reference for the next attempt.
        if (RangeRegion(ds, lower, upper) != r.backlash_region) cause = "backlash crossing";
    }
    // The backlash is tested first, so an attempt that crosses both ranges at once is counted
    // once, as a backlash crossing.
    if (cause == "change check" && r.second_step) {
        e.OutputValue(p.stpl, lower);
        e.OutputValue(p.stpu, upper);
        if (RangeRegion(ds, lower, upper) != r.step_region) cause = "second-step crossing";
    }
    if (cause == "change check") {
        ++r.change_requests;
    } else {
        ++r.crossing_requests;
    }
    result_.requests.push_back(RequestEntry{request.time, request.step, request.requested_step, r.name, cause});
}

bool Simulation::Run() {
    const auto started = std::chrono::steady_clock::now();
    // Set before Start so that the run's first accepted point, whenever it arrives, adds no energy
    // and records no change.
    first_point_ = true;
    std::string error;
    bool ok = integrator_->Start(error);
    // The integration goes on only after a successful start; otherwise the error from Start is the
    // one reported.
    if (ok) ok = integrator_->Run(error);
    result_.completed = ok;
    result_.failure = error;
    // Statistics and wall time are filled in after a failure too, so a run that stopped early
    // keeps its rows, reached time and counts beside the failure text.
    result_.stats = integrator_->stats();
    result_.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ok;
}

}  // namespace tevrak_host
