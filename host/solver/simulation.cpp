/*
 * Runs one scenario of a node network with plugin elements and turns its accepted points into
 * rows, instance reports and energy sums. Prepare builds the network, resolves quantity names into
 * columns and hooks OnAccepted and OnRequest to the integrator, so it has to succeed before Run.
 * An accepted point passes through ReadInstance, range tracking, the energy sums and BuildRow, and
 * its row is then written or held back. A refused step goes through OnRequest, which finds its
 * cause for the step history and the crawl watch. Both callbacks share result_, and a refusal is
 * judged against the region left there by the last accepted point.
 */
#include "solver/simulation.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "names/nearest_names.h"
#include "session/alone_walk.h"
#include "solver/lagrange.h"
#include "stepping/step_policy.h"

namespace tevrak_host {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The crawl watch: a block of steps crawls when at its pace the end time is more steps
// away than a hundred runs at max_step would take, and at least a million.
constexpr double kCrawlRuns = 100.0;
constexpr double kCrawlLeast = 1e6;

// Thrown from the accepted-step callback to end the run at the step limit; the point
// just accepted is complete (committed by every instance) when it is thrown.
struct StepLimitReached {};
// Carries the text returned by should_stop out of the integrator's call stack; Run catches it and
// makes the text the result's failure message.
struct StopAsked {
    std::string reason;
};

// "Difference force [N]" -> "difference force": the catalogue's description without its
// unit, a capital first letter lowered unless the word is an abbreviation.
std::string DescriptionOf(const std::string& description) {
    std::string text = description;
    // The last " [" is taken, and it is cut only if the text also ends in "]", so a bracket in the
    // middle of a description stays.
    const std::size_t bracket = text.rfind(" [");
    if (bracket != std::string::npos && !text.empty() && text.back() == ']') text.erase(bracket);
    // The second letter decides: "Difference" is lowered, while "DS" keeps its capital. The casts
    // matter because the cctype functions are undefined for a negative char.
    if (text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// Two significant digits for messages: 1234567 becomes "1.2e+06" and 0.00123 becomes "0.0012". The
// longest such text fits well within the 32 characters.
std::string Short(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", value);
    return text;
}

}  // namespace

// The limits themselves count as outside: with limits -1 and 1, a ds of exactly 1 gives 1 and
// exactly -1 gives -1. With both limits at 0, ds = 0 gives -1. OnAccepted and OnRequest both
// classify through here, so a point at a limit gets the same region in either.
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

const char* RefusalCauseName(RefusalCause cause) {
    switch (cause) {
        case RefusalCause::BacklashCrossing: return "backlash crossing";
        case RefusalCause::SecondStepCrossing: return "second-step crossing";
        case RefusalCause::ChangeCheck: return "change check";
    }
    return "?";
}

// The width must be positive because Cover reaches later times by doubling it, and zero would stay
// zero for good; a zero, negative or NaN width becomes 1. Run starts with end_time / kBins / 2^32,
// so 32 doublings bring the bins to the end time.
void StepHistory::Reset(double first_width) {
    width_ = first_width > 0.0 ? first_width : 1.0;
    bins_.assign(kBins, Bin{});
}

// Keeps the number of bins fixed while the time range grows: when a time lies beyond the last bin,
// neighbours are merged and the width doubles. The negated comparison is also true for NaN, so the
// isfinite test is what ends the loop for NaN or infinity.
void StepHistory::Cover(double time) {
    if (bins_.empty()) Reset(width_);
    // Merge pairwise until the time lies inside the bins.
    while (!(time < width_ * static_cast<double>(kBins)) && std::isfinite(time)) {
        // New bin i takes old bins 2i and 2i + 1, for example bin 3 takes 6 and 7. Going upwards
        // in place works because the bins still to be read lie above the one being written.
        for (std::size_t i = 0; i < kBins / 2; ++i) {
            Bin merged = bins_[2 * i];
            const Bin& other = bins_[2 * i + 1];
            merged.accepted += other.accepted;
            merged.covered += other.covered;
            merged.smallest = std::fmin(merged.smallest, other.smallest);
            merged.largest = std::fmax(merged.largest, other.largest);
            for (std::size_t c = 0; c < kRefusalCauses; ++c) {
                // A smallest refused step means something only where the count is above zero, so
                // an empty side is left out of the minimum. The count is added after this test,
                // since the test needs the value from before the merge.
                if (other.refused[c] > 0) {
                    merged.refused_smallest[c] = merged.refused[c] > 0
                                                     ? std::fmin(merged.refused_smallest[c], other.refused_smallest[c])
                                                     : other.refused_smallest[c];
                }
                merged.refused[c] += other.refused[c];
            }
            bins_[i] = merged;
        }
        // The upper half has already been folded into the lower one; left in place, its counts
        // would appear twice.
        std::fill(bins_.begin() + kBins / 2, bins_.end(), Bin{});
        width_ *= 2.0;
    }
}

// Finds the bin of a time, widening the bins first if needed. A negative or non-finite time falls
// into bin 0, and the index is capped at the last bin in case the division rounds up. The
// reference is good only until the next Cover that merges, because merging moves the contents.
StepHistory::Bin& StepHistory::At(double time) {
    Cover(time);
    const double position = std::isfinite(time) && time > 0.0 ? time / width_ : 0.0;
    const std::size_t index = std::min(static_cast<std::size_t>(position), kBins - 1);
    return bins_[index];
}

// Takes the start of the step, not its end, and books the whole step in the bin where it starts,
// even if it reaches into the next. The bins are widened to the step's end before the reference is
// taken, so no merge can happen while it is in use.
void StepHistory::Accepted(double time, double step) {
    Cover(time + step);  // the bins reach as far as the run
    Bin& bin = At(time);
    ++bin.accepted;
    bin.covered += step;
    bin.smallest = std::fmin(bin.smallest, step);
    bin.largest = std::fmax(bin.largest, step);
}

// The first refusal of a cause sets the smallest step outright and later ones take the minimum, so
// the count has to be raised after the test.
void StepHistory::Refused(double time, double step, RefusalCause cause) {
    Bin& bin = At(time);
    const std::size_t c = static_cast<std::size_t>(cause);
    bin.refused_smallest[c] = bin.refused[c] == 0 ? step : std::fmin(bin.refused_smallest[c], step);
    ++bin.refused[c];
}

// Builds the message from the report's fields. The advice is chosen by comparing the cause with
// fixed texts that WatchForCrawl writes, so rewording one there without changing it here would
// drop it into the last branch, the advice on max_step.
std::string CrawlReport::Text() const {
    std::string text = "the run crawls: " + std::to_string(steps) + " steps from t = " + Short(from) + " s to t = " +
                       Short(to) + " s, " + Short(mean_step) + " s each on average";
    // The instance is empty when no element refused a step during the crawl; the cause is then the
    // integrator's own.
    if (!instance.empty()) {
        text += ", the element " + Quoted(instance) + " refusing larger ones by its " + cause;
    } else {
        text += ", " + cause + " refusing larger ones";
    }
    text += "; at this pace the end time is " + Short(projected_steps) + " steps away";
    if (step_limit > 0) text += " (the step limit is " + std::to_string(step_limit) + ")";
    text += ". ";
    if (cause == "change checks") {
        text += "Raise min_step (now " + Short(min_step) + " s) to " + Short(suggested_min_step) +
                " s; the element's change check fires on solver noise in steady phases (docs/parameters.md, step "
                "control in steady states)";
    } else if (cause == "backlash crossings" || cause == "second-step crossings") {
        text += "Raise min_step (now " + Short(min_step) + " s) to " + Short(suggested_min_step) +
                " s; DS keeps crossing a range limit (a contact that chatters at its limit), and the element refuses "
                "each crossing down to min_step";
    } else if (cause == "the error test") {
        text += "Loosen tolerance or absolute_tolerance, or look for a motion faster than intended";
    } else {
        text += "Lower max_step below the bound of the stiffest contact (docs/host.md, the step bound)";
    }
    return text;
}

// Turns "owner.quantity" into a column. Owners are searched in the order nodes, elements, named
// sources and then the word "network", so a node called "network" hides the network's sums. Once
// the owner matches, an unknown quantity fails at once with that owner's own list. On failure the
// column may be half filled and must not be used.
bool Simulation::ResolveColumn(const QuantityRef& ref, const PluginSession& session, Column& column,
                               ScenarioError& error) {
    const std::size_t dot = ref.name.find('.');
    auto fail = [&](const std::string& message) {
        error.at = ref.at;
        error.message = "unknown quantity " + Quoted(ref.name) + ": " + message;
        return false;
    };
    // Both sides of the first dot must hold something, so "m1", ".v" and "m1." are refused here,
    // while "a.b.c" goes on as owner "a" and quantity "b.c".
    if (dot == std::string::npos || dot == 0 || dot + 1 == ref.name.size()) {
        return fail("write it as node.v, node.x, node.a, node.EKIN, instance.OUTPUT, source.F, source.v, source.P or "
                    "network.QUANTITY");
    }
    const std::string owner = ref.name.substr(0, dot);
    const std::string what = ref.name.substr(dot + 1);
    // The name is kept as written, and AddColumn recognises a repeated quantity by it.
    column.name = ref.name;
    const std::vector<NetworkNode>& nodes = network_.nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name != owner) continue;
        column.owner = i;
        struct NodeQuantity {
            const char* name;
            Column::Source source;
            const char* unit;
            const char* description;
        };
        static const NodeQuantity kNodeQuantities[] = {
            {"v", Column::Source::Velocity, "m/s", "velocity"},
            {"x", Column::Source::Position, "m", "position"},
            {"a", Column::Source::Acceleration, "m/s^2", "acceleration"},
            {"EKIN", Column::Source::KineticEnergy, "J", "kinetic energy"},
        };
        for (const NodeQuantity& q : kNodeQuantities) {
            if (what != q.name) continue;
            column.source = q.source;
            column.unit = q.unit;
            column.description = q.description;
            return true;
        }
        return fail("a node has v, x, a and EKIN" + DidYouMean(NearestNames(what, {"v", "x", "a", "EKIN"})));
    }
    std::vector<NetworkInstance>& instances = network_.instances();
    for (std::size_t i = 0; i < instances.size(); ++i) {
        if (instances[i].element->name() != owner) continue;
        column.owner = i;
        // The unit holds for the four works the host computes itself; it is cleared further down
        // before an output of the element is looked up.
        column.unit = "J";
        // ESTF is the older name of WSTF.
        if (what == "WSTF" || what == "ESTF") {
            column.source = Column::Source::SpringWork;
            column.description = "spring work, the energy stored since the start, integral of FSTF dDS";
            return true;
        }
        if (what == "ESTO") {
            column.source = Column::Source::StoredEnergy;
            column.description = "stored energy counted from DS = 0, WSTF plus what the spring held at the start";
            return true;
        }
        if (what == "WFRC") {
            column.source = Column::Source::DissipatedWork;
            column.description = "dissipated work, integral of FFRC DV dt";
            return true;
        }
        if (what == "WEXT") {
            column.source = Column::Source::ExternalWork;
            column.description = "work of the external force";
            return true;
        }
        column.unit.clear();
        // An index of zero or less means that the element has no such output.
        const int index = instances[i].element->OutputIndex(what);
        if (index <= 0) {
            std::vector<std::string> outputs = {"WSTF", "ESTO", "WFRC", "WEXT"};
            for (const CatalogueRow& row : session.catalogue()) {
                if (row.kind == ENTRY_OUTPUT) outputs.push_back(row.name);
            }
            std::string hint = DidYouMean(NearestNames(what, outputs));
            // A hint loses its last character and the rest of the message carries on from it;
            // without a hint a parenthesis is opened here to match the one that ends the message.
            hint = hint.empty() ? " (" : hint.substr(0, hint.size() - 1) + " ";
            return fail("the element has no output " + Quoted(what) + hint +
                        "tevrak-host catalogue lists them; the host adds WSTF, ESTO, WFRC and WEXT)");
        }
        column.source = Column::Source::Output;
        column.output = index;
        // Unit and description come from the catalogue row of the same name. If there is none,
        // both stay empty and the column is still accepted.
        for (const CatalogueRow& row : session.catalogue()) {
            if (row.kind == ENTRY_OUTPUT && row.name == what) {
                column.unit = UnitOfDescription(row.description);
                column.description = DescriptionOf(row.description);
            }
        }
        return true;
    }
    for (const ElementDef& e : scenario_->elements) {
        if ((e.kind != ElementKind::Force && e.kind != ElementKind::Velocity) || e.name != owner) continue;
        // For a source the owner is the index of the node it acts on, not of the source, because
        // the power needs that node's velocity.
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (nodes[i].name == e.node) column.owner = i;
        }
        // The column keeps a pointer into the scenario, and scenario_ is a pointer too. The
        // scenario must therefore outlive the run, and its element list must not be changed
        // between Prepare and the end of Run.
        column.function = &e.function;
        column.force_source = e.kind == ElementKind::Force;
        const char* value = column.force_source ? "F" : "v";
        // The letter depends on the kind: a force source answers to F, an imposed velocity to v,
        // and asking for the other one is an error.
        if (what == value) {
            column.source = Column::Source::SourceValue;
            column.unit = column.force_source ? "N" : "m/s";
            column.description = column.force_source ? "source force" : "imposed velocity";
            return true;
        }
        if (what == "P") {
            column.source = Column::Source::SourcePower;
            column.unit = "W";
            column.description = "power delivered";
            return true;
        }
        return fail(std::string(column.force_source ? "a force source has F and P" : "a velocity source has v and P") +
                    DidYouMean(NearestNames(what, {value, "P"})));
    }
    if (owner == "network") {
        struct Term {
            const char* name;
            NetworkQuantity quantity;
            const char* description;
        };
        static const Term kTerms[] = {
            {"WSRC", NetworkQuantity::SourceWork, "work of the sources"},
            {"EKIN", NetworkQuantity::Kinetic, "kinetic energy"},
            {"ESPR", NetworkQuantity::Springs, "energy of the host's springs"},
            {"WDMP", NetworkQuantity::Dampers, "work of the host's dampers"},
            {"WSTF", NetworkQuantity::ElementSpring, "spring work of the elements"},
            {"WFRC", NetworkQuantity::ElementDissipated, "dissipated work of the elements"},
            {"EBAL", NetworkQuantity::Residual, "energy balance residual"},
            {"EMEC", NetworkQuantity::Mechanical, "mechanical energy, EKIN + ESPR + the elements' ESTO"},
        };
        for (const Term& term : kTerms) {
            if (what != term.name) continue;
            column.source = Column::Source::Network;
            column.quantity = term.quantity;
            column.unit = "J";
            column.description = term.description;
            return true;
        }
        std::vector<std::string> names;
        for (const Term& term : kTerms) names.emplace_back(term.name);
        return fail("the network has WSRC, EKIN, ESPR, WDMP, WSTF, WFRC, EBAL and EMEC" +
                    DidYouMean(NearestNames(what, names)));
    }
    // Nothing matched, so the names that would have been accepted are gathered for the suggestion.
    // Sources without a name are left out because no quantity can refer to them.
    std::vector<std::string> owners;
    for (const NetworkNode& node : nodes) owners.push_back(node.name);
    for (const NetworkInstance& instance : instances) owners.push_back(instance.element->name());
    for (const ElementDef& e : scenario_->elements) {
        if ((e.kind == ElementKind::Force || e.kind == ElementKind::Velocity) && !e.name.empty()) owners.push_back(e.name);
    }
    owners.emplace_back("network");
    return fail("the scenario has no node, rigidity element or named source " + Quoted(owner) +
                NearestOrKnown(owner, owners));
}

// Returns the place of the column in result_.columns, reusing one with the same name, so a
// quantity both recorded and plotted is held once. In a row the value sits one place further on,
// since entry 0 is the time. The match is by text: "e.WSTF" and "e.ESTF" give two columns with
// equal values.
std::size_t Simulation::AddColumn(const Column& column) {
    for (std::size_t i = 0; i < result_.columns.size(); ++i) {
        if (result_.columns[i].name == column.name) return i;
    }
    result_.columns.push_back(column);
    return result_.columns.size() - 1;
}

// Sets up everything Run needs and may be called again, since it starts from an empty result. The
// network is built first because names are resolved against its nodes and instances. The columns
// must be complete before the first row, as the row length follows from their number. On failure
// it returns false with the error filled in, and for a failed build or name the integrator is not
// renewed.
bool Simulation::Prepare(const Scenario& scenario, PluginSession& session, ScenarioError& error) {
    scenario_ = &scenario;
    result_ = SimulationResult{};
    panels_.clear();
    interval_ = scenario.output.interval;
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
    // velocities of the moving nodes and, per instance, its forces, its position
    // difference, and its force over the position difference.
    std::vector<PanelDef> panels = scenario.output.plot;
    if (panels.empty()) {
        // The named sources' values first: what drives the network.
        PanelDef drives;
        for (const ElementDef& e : scenario.elements) {
            // A source without a name cannot be written as a quantity, so it gets no curve.
            if (e.name.empty() || (e.kind != ElementKind::Force && e.kind != ElementKind::Velocity)) continue;
            drives.y.push_back({e.name + (e.kind == ElementKind::Force ? ".F" : ".v"), nowhere});
        }
        if (!drives.y.empty()) panels.push_back(drives);
        PanelDef velocities;
        for (const NetworkNode& node : network_.nodes()) {
            // A node with imposed motion is left out unless its list of forces has entries.
            if (node.imposed == nullptr || !node.forces.empty()) velocities.y.push_back({node.name + ".v", nowhere});
        }
        if (!velocities.y.empty()) panels.push_back(velocities);
        for (const NetworkInstance& instance : network_.instances()) {
            const std::string& name = instance.element->name();
            // An empty first member means that the panel is drawn over time. The third panel names
            // DS there, which draws DF over DS.
            panels.push_back(PanelDef{{}, {{name + ".DF", nowhere}, {name + ".FSTF", nowhere}, {name + ".FFRC", nowhere}}, nowhere});
            panels.push_back(PanelDef{{}, {{name + ".DS", nowhere}}, nowhere});
            panels.push_back(PanelDef{{name + ".DS", nowhere}, {{name + ".DF", nowhere}}, nowhere});
        }
    }
    // With `record` and no `plot`, the default panels draw what is recorded, and the CSV
    // holds only that: a quantity not recorded leaves its panel (an empty panel goes).
    if (scenario.output.plot.empty() && !scenario.output.record.empty()) {
        auto recorded = [&](const QuantityRef& ref) {
            for (const Column& c : result_.columns) {
                if (c.name == ref.name) return true;
            }
            return false;
        };
        std::vector<PanelDef> kept;
        std::vector<PanelDef> by_unit;
        for (PanelDef& panel : panels) {
            // Without its horizontal quantity a panel cannot be drawn, so it goes as a whole,
            // whereas a missing vertical quantity only loses its curve.
            if (!panel.x.name.empty() && !recorded(panel.x)) continue;
            std::vector<QuantityRef> y;
            for (const QuantityRef& ref : panel.y) {
                if (recorded(ref)) y.push_back(ref);
            }
            panel.y = y;
            if (!panel.y.empty()) kept.push_back(panel);
        }
        // None of them recorded: a panel per unit of what is.
        for (std::size_t c = 0; kept.empty() && c < result_.columns.size(); ++c) {
            // The first column of a unit opens the panel and collects the others of that unit;
            // later ones find it placed. Columns in m/s, m and m/s give two panels, the first with
            // columns 0 and 2, the second with column 1.
            bool placed = false;
            for (std::size_t k = 0; k < c && !placed; ++k) {
                placed = result_.columns[k].unit == result_.columns[c].unit;
            }
            if (!placed) {
                PanelDef panel;
                for (const Column& other : result_.columns) {
                    if (other.unit == result_.columns[c].unit) panel.y.push_back({other.name, nowhere});
                }
                by_unit.push_back(panel);
            }
        }
        panels = kept.empty() ? by_unit : kept;
    }
    // Names become column indexes here. A plotted quantity that was not recorded is added to the
    // columns, so it also enters the rows; with neither list given, this is how the sources'
    // values get in.
    for (const PanelDef& panel : panels) {
        PanelColumns columns;
        if (!panel.x.name.empty()) {
            Column column;
            if (!ResolveColumn(panel.x, session, column, error)) return false;
            columns.over_time = false;
            columns.x = AddColumn(column);
        }
        for (const QuantityRef& ref : panel.y) {
            Column column;
            if (!ResolveColumn(ref, session, column, error)) return false;
            columns.y.push_back(AddColumn(column));
        }
        panels_.push_back(columns);
    }

    // What the host reads of every instance at each accepted step.
    probes_.clear();
    result_.instances.clear();
    for (NetworkInstance& instance : network_.instances()) {
        ElementInstance& e = *instance.element;
        Probe probe;
        // The output indexes are looked up by name once, and the reads at accepted points and at
        // refusals then go by number. The probes stand in the same order as the network's
        // instances, which the callbacks rely on.
        probe.ds = e.OutputIndex("DS");
        probe.dv = e.OutputIndex("DV");
        probe.df = e.OutputIndex("DF");
        probe.fstf = e.OutputIndex("FSTF");
        probe.ffrc = e.OutputIndex("FFRC");
        probe.fext = e.OutputIndex("FEXT_VAL");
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
        // These values decide which ranges are tracked and stay in the report as the limits that
        // the first accepted point starts from.
        e.OutputValue(probe.bklu, report.bklu);
        e.OutputValue(probe.bkll, report.bkll);
        e.OutputValue(probe.stpu, report.stpu);
        e.OutputValue(probe.stpl, report.stpl);
        report.backlash = Contains(referenced, "DSBKLU") || Contains(referenced, "DSBKLL") || report.bklu > 0.0 ||
                          report.bkll < 0.0;
        report.second_step = Contains(referenced, "DSSTPU") || Contains(referenced, "DSSTPL") || report.stpu > 0.0 ||
                             report.stpl < 0.0;
        // A second step that does not enclose the backlash is not tracked: with an upper backlash
        // limit of 0.002 and an upper step limit of 0.001 it is switched off. Equal limits are
        // accepted.
        if (report.backlash && report.second_step && (report.bklu > report.stpu || report.bkll < report.stpl)) {
            report.second_step = false;
        }
        result_.instances.push_back(report);
    }
    readings_.assign(network_.instances().size(), ElementReading{});
    energy_.Prepare(network_, scenario);
    // What each spring holds at the start, counted from DS = 0: a fresh instance of the same
    // list walked alone from 0 to DS at the start (nothing to walk for DS = 0).
    for (std::size_t i = 0; i < network_.instances().size(); ++i) {
        ElementInstance& e = *network_.instances()[i].element;
        std::string reason;
        double stored = 0.0;
        // A failed walk does not stop the preparation. The stored energy counts as 0 and the
        // reason is kept in the report, so that this zero can be told from a spring that really
        // held nothing.
        if (!StoredSpringEnergy(network_.session(), e.name(), e.list(), 0.0, e.initial_values()[4], stored, reason)) {
            stored = 0.0;
            result_.instances[i].stored_at_start_unknown = reason;
        }
        result_.instances[i].stored_at_start = stored;
        energy_.SetStoredAtStart(i, stored);
    }

    integrator_ = std::make_unique<Integrator>(network_, scenario.solver);
    // The callbacks hold the address of this object, so it must not be moved or copied between
    // Prepare and Run.
    integrator_->on_accepted = [this](const SolutionPoint& p, const StepRecord& s) { OnAccepted(p, s); };
    integrator_->on_request = [this](const RequestRecord& r) { OnRequest(r); };
    return true;
}

// Reads the element's outputs at a point just accepted. The readings go to the energy sums, while
// the report keeps the latest values and the extremes. It has to run before the regions are worked
// out, because those use the position difference and limits stored here.
void Simulation::ReadInstance(std::size_t i) {
    ElementInstance& e = *network_.instances()[i].element;
    const Probe& p = probes_[i];
    InstanceReport& r = result_.instances[i];
    ElementReading& reading = readings_[i];
    e.OutputValue(p.ds, reading.ds);
    e.OutputValue(p.dv, reading.dv);
    e.OutputValue(p.df, reading.df);
    e.OutputValue(p.fstf, reading.fstf);
    e.OutputValue(p.ffrc, reading.ffrc);
    e.OutputValue(p.fext, reading.fext);
    r.ds = reading.ds;
    r.dv = reading.dv;
    r.fstf = reading.fstf;
    r.ffrc = reading.ffrc;
    r.ds_min = std::fmin(r.ds_min, r.ds);
    r.ds_max = std::fmax(r.ds_max, r.ds);
    // The force is kept by size, so a run between -8 and 5 reports 8.
    r.df_max_abs = std::fmax(r.df_max_abs, std::fabs(reading.df));
    // Limits are read again at each accepted point because they may change during the run; an
    // instance with no tracked range skips this.
    if (r.backlash || r.second_step) {
        const std::array<double, 4> before = {r.bklu, r.bkll, r.stpu, r.stpl};
        e.OutputValue(p.bklu, r.bklu);
        e.OutputValue(p.bkll, r.bkll);
        e.OutputValue(p.stpu, r.stpu);
        e.OutputValue(p.stpl, r.stpl);
        const std::array<double, 4> after = {r.bklu, r.bkll, r.stpu, r.stpl};
        // The first point is left out, as it compares against the values read in Prepare. After
        // that, any difference between two accepted points marks the limits as moved, and the mark
        // stays.
        if (!first_point_ && before != after) r.limits_moved = true;
    }
}

namespace {

// The value of a column that follows from the network's state and the time alone (a
// node's velocity, position, acceleration and kinetic energy, a source's value, a force
// source's power); false for the others (the element's outputs, the works, the energy
// balance, the power of an imposed velocity), which only an accepted point has.
bool StateValue(const Column& c, const std::vector<NetworkNode>& nodes, double time, const std::vector<double>& x,
                const std::vector<double>& xdot, double& value) {
    // x holds velocities and positions together, and a node knows its places in it; xdot at the
    // velocity's place is the acceleration. A mass of 2 kg at 3 m/s gives 0.5 * 2 * 9 = 9 J.
    switch (c.source) {
        case Column::Source::Velocity: value = x[nodes[c.owner].velocity]; return true;
        case Column::Source::Position: value = x[nodes[c.owner].position]; return true;
        case Column::Source::Acceleration: value = xdot[nodes[c.owner].velocity]; return true;
        case Column::Source::KineticEnergy: {
            const double v = x[nodes[c.owner].velocity];
            value = 0.5 * nodes[c.owner].mass * v * v;
            return true;
        }
        case Column::Source::SourceValue: value = c.function->Evaluate(time); return true;
        case Column::Source::SourcePower:
            // An imposed velocity delivers its power through the reaction force, which does not
            // follow from the state; BuildRow takes it from the energy sums instead.
            if (!c.force_source) return false;
            value = c.function->Evaluate(time) * x[nodes[c.owner].velocity];
            return true;
        default: return false;
    }
}

}  // namespace

// Fills row_ for an accepted point without writing it. The energy sums must already include this
// point, otherwise the work columns would lag by one step. The row stays pending until EmitRow
// takes it or the next accepted point overwrites it.
void Simulation::BuildRow(const SolutionPoint& point) {
    row_.resize(result_.columns.size() + 1);
    row_[0] = point.time;
    const std::vector<NetworkNode>& nodes = network_.nodes();
    const EnergyTerms& energy = energy_.terms();
    for (std::size_t k = 0; k < result_.columns.size(); ++k) {
        const Column& c = result_.columns[k];
        double value = 0.0;
        if (StateValue(c, nodes, point.time, point.x, point.xdot, value)) {
            row_[k + 1] = value;
            continue;
        }
        switch (c.source) {
            // StateValue has already answered these, so they do not get this far.
            case Column::Source::Velocity:
            case Column::Source::Position:
            case Column::Source::Acceleration:
            case Column::Source::KineticEnergy:
            case Column::Source::SourceValue: break;
            case Column::Source::Output: network_.instances()[c.owner].element->OutputValue(c.output, value); break;
            case Column::Source::SpringWork: value = energy_.elements()[c.owner].spring_work; break;
            case Column::Source::StoredEnergy: value = energy_.elements()[c.owner].Stored(); break;
            case Column::Source::DissipatedWork: value = energy_.elements()[c.owner].dissipated_work; break;
            case Column::Source::ExternalWork: value = energy_.elements()[c.owner].external_work; break;
            // Only the power of an imposed velocity arrives here: the reaction at the node times
            // the node's velocity.
            case Column::Source::SourcePower: value = energy_.reaction(c.owner) * point.x[nodes[c.owner].velocity]; break;
            case Column::Source::Network:
                switch (c.quantity) {
                    case NetworkQuantity::SourceWork: value = energy.source_work; break;
                    case NetworkQuantity::Kinetic: value = energy.kinetic; break;
                    case NetworkQuantity::Springs: value = energy.spring_energy; break;
                    case NetworkQuantity::Dampers: value = energy.damper_work; break;
                    case NetworkQuantity::ElementSpring: value = energy.element_spring_work; break;
                    case NetworkQuantity::ElementDissipated: value = energy.element_dissipated; break;
                    case NetworkQuantity::Residual: value = energy.Residual(); break;
                    case NetworkQuantity::Mechanical: value = energy.Mechanical(); break;
                }
                break;
        }
        row_[k + 1] = value;
    }
    row_pending_ = true;
}

// Writes the pending row at most once. Run can therefore call it after the end without doubling a
// last point that was already written.
void Simulation::EmitRow() {
    if (!row_pending_) return;
    row_pending_ = false;
    Record(row_);
}

// The common way out for accepted and interpolated rows. It counts the row and updates the largest
// size per column, which has no entry for the time and so sits one place before the row's value.
void Simulation::Record(const std::vector<double>& row) {
    ++result_.recorded_rows;
    result_.largest.resize(result_.columns.size(), 0.0);
    for (std::size_t k = 0; k < result_.columns.size() && k + 1 < row.size(); ++k) {
        const double size = std::fabs(row[k + 1]);
        // NaN and infinity are skipped, so one bad value does not spoil the column's largest size.
        if (std::isfinite(size) && size > result_.largest[k]) result_.largest[k] = size;
    }
    // With a listener the rows are handed on and not kept, so result_.rows stays empty; without
    // one they pile up in memory for the whole run.
    if (on_row) {
        on_row(row);
    } else {
        result_.rows.push_back(row);
    }
}

// The row at `time` between the last two accepted points: the state from the integrator's
// polynomial, and every column that does not follow from the state interpolated over the
// same points from their rows (only those since the last event, so that no polynomial
// reaches across a jump of a force at a region change or of a source).
void Simulation::EmitInterpolatedRow(double time) {
    integrator_->Interpolate(time, dense_x_, &dense_xdot_);
    // Takes as many of the newest rows as the integrator uses points, but no more than are kept.
    // With 3 points and 5 rows, first is 2 and rows 2 to 4 are used. OnAccepted limits the kept
    // rows to kLagrangePoints, so the arrays below cannot overflow.
    const std::size_t count = std::min(integrator_->InterpolationTimes().size(), recent_rows_.size());
    const std::size_t first = recent_rows_.size() - count;
    double times[kLagrangePoints];
    double weights[kLagrangePoints];
    for (std::size_t p = 0; p < count; ++p) times[p] = recent_rows_[first + p][0];
    // The weights turn the sum further down into the polynomial's value. For two points at 1 s and
    // 2 s and a time of 1.25 s they are 0.75 and 0.25, a straight line.
    LagrangeWeights(times, count, time, weights, nullptr);
    const std::vector<NetworkNode>& nodes = network_.nodes();
    dense_row_.resize(result_.columns.size() + 1);
    dense_row_[0] = time;
    for (std::size_t k = 0; k < result_.columns.size(); ++k) {
        double value = 0.0;
        if (!StateValue(result_.columns[k], nodes, time, dense_x_, dense_xdot_, value)) {
            for (std::size_t p = 0; p < count; ++p) value += weights[p] * recent_rows_[first + p][k + 1];
        }
        dense_row_[k + 1] = value;
    }
    Record(dense_row_);
}

// The rows on the grid that lie before the accepted point at `time` (and after the one
// before it); the grid point at `time` itself (within `margin`) is the accepted row's.
void Simulation::EmitGridRows(double time, double margin) {
    // The newest row is the point just accepted, so the one before it is the last but one. With a
    // single row there is nothing before it, and no grid point is filled in.
    const double previous = recent_rows_.size() >= 2 ? recent_rows_[recent_rows_.size() - 2][0] : time;
    // Grid points up to the previous accepted point had their rows: skip them at once.
    if (!(grid_index_ * interval_ > previous + margin)) grid_index_ = std::floor((previous + margin) / interval_) + 1.0;
    // With an interval of 0.1, a previous point at 0.57 and a new one at 0.83, the index starts at
    // 6, rows are written at 0.6, 0.7 and 0.8, and 9 is left for later. Times are computed as
    // index times interval, so rounding does not build up as it would by adding the interval.
    while (grid_index_ * interval_ < time - margin) {
        EmitInterpolatedRow(grid_index_ * interval_);
        grid_index_ += 1.0;
    }
}

// The integrator calls this after each accepted point, the starting point included. The order
// counts: readings, regions and breakpoints come first because the energy sums need them, the row
// needs the sums, and the exceptions come last so that a stopped run still holds a complete point.
void Simulation::OnAccepted(const SolutionPoint& point, const StepRecord& step) {
    bool event = false;
    for (std::size_t i = 0; i < result_.instances.size(); ++i) {
        InstanceReport& r = result_.instances[i];
        ReadInstance(i);
        // Compares the region now with the one at the last accepted point and reports a change. On
        // the first point the region is only stored, since there is nothing to compare it with.
        auto track = [&](bool second_step, double lower, double upper, int& current) {
            const int region = RangeRegion(r.ds, lower, upper);
            if (!first_point_ && region != current) {
                const RegionChange change{point.time, second_step, current, region};
                ++r.change_count;
                // The list stops growing at kKeptChanges, but the count goes on and the listener
                // still hears of every change.
                if (r.changes.size() < InstanceReport::kKeptChanges) r.changes.push_back(change);
                if (on_region_change) on_region_change(r.name, change);
                event = true;
            }
            current = region;
        };
        if (r.backlash) {
            track(false, r.bkll, r.bklu, r.backlash_region);
            // In contact the spring pushes the sides apart; a total force towards closing pulls.
            const double total = r.fstf + r.ffrc;
            const int region = r.backlash_region;
            // Above the range a negative total pulls, below it a positive one: region 1 with a
            // total of -5 N gives a pull of 5. Inside the range the pull is 0 and does not raise
            // the largest.
            const double pull = region > 0 ? -total : region < 0 ? total : 0.0;
            if (pull > r.largest_pull) {
                r.largest_pull = pull;
                r.largest_pull_time = point.time;
            }
        }
        if (r.second_step) track(true, r.stpl, r.stpu, r.step_region);
    }
    if (event) integrator_->RestartOrder();  // the solution has a corner here
    const double end = scenario_->solver.end_time;
    // Times closer than this count as equal: 1e-12 s for runs up to 1 s, and in proportion above
    // that, so 1e-10 s for a run of 100 s.
    const double margin = 1e-12 * std::fmax(1.0, end);
    const std::vector<double>& breakpoints = network_.breakpoints();
    bool change = false;  // a source or signal changes here
    // Passes the breakpoints up to this time, which needs them in ascending order. One that lies
    // within the margin of the point counts as a change here; one further back is merely skipped.
    while (next_breakpoint_ < breakpoints.size() && breakpoints[next_breakpoint_] <= point.time + margin) {
        change = change || std::fabs(breakpoints[next_breakpoint_] - point.time) <= margin;
        ++next_breakpoint_;
    }
    // The works along the integrator's polynomial (as many points as it takes), in straight
    // lines over a step that crossed a range limit.
    EnergyJoin join;
    // A polynomial of order n needs n + 1 points, so order 2 gives 3; an order below 1 is raised
    // to 1, giving 2.
    join.points = static_cast<std::size_t>(std::max(step.order, 1)) + 1;
    join.kink = event;
    join.fresh = change;
    energy_.Accept(point.time, point.x, point.xdot, readings_, join);
    // The starting point has no step and is not counted. The history wants the time at which the
    // step began, hence the subtraction.
    if (step.step > 0.0) result_.steps.Accepted(point.time - step.step, step.step);
    // The energy sums had region changes and source changes as separate flags; from here on either
    // one forces a row and cuts off the interpolation.
    event = event || change;

    // Which points become rows: all of them, or with an interval the first, one per
    // interval, each at a region change or a change of a source, and the last.
    BuildRow(point);
    bool record = true;
    // With no interval, or one shorter than min_step, the grid is not used and each accepted point
    // becomes a row.
    if (interval_ > 0.0 && interval_ >= scenario_->solver.min_step) {
        // The new row goes in before the grid rows are made, because they lie between the previous
        // point and this one and need both ends.
        recent_rows_.push_back(row_);
        if (recent_rows_.size() > kLagrangePoints) recent_rows_.erase(recent_rows_.begin());
        if (!first_point_) EmitGridRows(point.time, margin);
        // The accepted point is the row of a grid point within rounding of it.
        const bool due = std::fabs(grid_index_ * interval_ - point.time) <= margin;
        if (due) grid_index_ += 1.0;
        record = first_point_ || due || event || point.time >= end - margin;
        // Only the current point is kept after an event. The next interpolation starts from it,
        // with two points at first, and more join as the run goes on.
        if (event) recent_rows_.erase(recent_rows_.begin(), recent_rows_.end() - 1);
    }
    if (record) EmitRow();

    result_.reached_time = point.time;
    first_point_ = false;
    if (step.step > 0.0) WatchForCrawl(point.time);
    if (on_progress) on_progress(point.time, integrator_->stats().accepted);
    // A limit of 0 means none. The test comes after the row and the crawl watch, so the step that
    // reaches the limit is fully counted.
    if (step_limit_ > 0 && integrator_->stats().accepted >= step_limit_) throw StepLimitReached{};
    if (should_stop) {
        std::string reason = should_stop();
        if (!reason.empty()) throw StopAsked{std::move(reason)};
    }
}

// Judges the pace in blocks of crawl_block_ accepted steps and reports once crawl_blocks_ of them
// in a row have crawled. A single block at a normal pace starts the count over, so a short slow
// phase such as one impact does not have to raise a report.
void Simulation::WatchForCrawl(double time) {
    CrawlWatch& w = crawl_;
    const SolverSettings& settings = integrator_->settings();
    const IntegratorStats& stats = integrator_->stats();
    if (w.block_refusals.size() != result_.instances.size()) {
        w.block_refusals.assign(result_.instances.size(), {});
        w.refusals.assign(result_.instances.size(), {});
    }
    ++w.in_block;
    if (w.in_block < crawl_block_) return;

    // The average step of the block. For an end time of 1 s and a max_step of 1e-3 s, a hundred
    // runs are 1e5 steps, so the threshold is the least value of 1e6; an average step of 1e-8 s
    // near the start projects to about 1e8 steps and crawls. A block without progress projects to
    // infinity.
    const double pace = (time - w.block_start) / static_cast<double>(w.in_block);
    const double threshold = std::fmax(kCrawlLeast, kCrawlRuns * settings.end_time / settings.max_step);
    const double projected = pace > 0.0 ? (settings.end_time - time) / pace : std::numeric_limits<double>::infinity();
    const bool crawling = projected > threshold;
    if (crawling) {
        // The first crawling block of a row clears the totals, so that the cause is drawn from
        // this crawl and not from earlier ones.
        if (w.blocks == 0) {
            w.from = w.block_start;
            for (auto& counts : w.refusals) counts = {};
            w.error_tests = 0;
            w.failures = 0;
        }
        ++w.blocks;
        for (std::size_t i = 0; i < w.refusals.size(); ++i) {
            for (std::size_t c = 0; c < kRefusalCauses; ++c) w.refusals[i][c] += w.block_refusals[i][c];
        }
        // The integrator counts over the whole run, so the block's share is the difference from
        // the numbers saved at the end of the block before.
        w.error_tests += stats.rejected_error - w.rejected_error;
        w.failures += stats.newton_failures - w.newton_failures;
    } else {
        w.blocks = 0;
    }
    // The next block starts afresh whether or not this one crawled. This has to come after the
    // totals are taken, since it overwrites the saved numbers they need.
    w.in_block = 0;
    w.block_start = time;
    for (auto& counts : w.block_refusals) counts = {};
    w.rejected_error = stats.rejected_error;
    w.newton_failures = stats.newton_failures;

    // At most one report per result: once it is found, later crawls are still counted but not
    // announced.
    if (!crawling || w.blocks < crawl_blocks_ || result_.crawl.found) return;

    CrawlReport report;
    report.found = true;
    report.from = w.from;
    report.to = time;
    // Three crawling blocks of 1000 steps, for example, make 3000 steps, and the mean step is the
    // time since the first of them divided by that.
    report.steps = w.blocks * crawl_block_;
    report.mean_step = (time - w.from) / static_cast<double>(report.steps);
    report.projected_steps = (settings.end_time - time) / report.mean_step;
    report.step_limit = step_limit_;
    report.min_step = settings.min_step;
    // Looks for the one pair of instance and cause with the most refusals; on a tie the first
    // found stays. Any refusal at all outranks the integrator's own rejections, which are
    // consulted only when there was none.
    long most = 0;
    std::size_t cause = 0;
    for (std::size_t i = 0; i < w.refusals.size(); ++i) {
        for (std::size_t c = 0; c < kRefusalCauses; ++c) {
            if (w.refusals[i][c] > most) {
                most = w.refusals[i][c];
                report.instance = result_.instances[i].name;
                cause = c;
            }
        }
    }
    if (most > 0) {
        // The texts stand in the order of RefusalCause, whose value is the index, and
        // CrawlReport::Text compares against them word for word.
        static const char* const kCauses[] = {"backlash crossings", "second-step crossings", "change checks"};
        report.cause = kCauses[cause];
    } else {
        // A tie between the two, including zero for both, is put down to the error test.
        report.cause = w.error_tests >= w.failures ? "the error test" : "Newton iterations that did not converge";
    }
    // The host's default smallest step, 1e-6 of the largest, when min_step lies below it;
    // otherwise a hundred times min_step.
    const double usual = step::DefaultMinStep(settings.max_step);
    // With a max_step of 1e-3 s the default is 1e-9 s. A min_step of 1e-12 s leads to 1e-9 s, one
    // of 1e-8 s to 1e-6 s, and one of 1e-4 s to 1e-3 s, because the suggestion does not go above
    // max_step.
    report.suggested_min_step =
        settings.min_step < usual ? usual : std::fmin(100.0 * settings.min_step, settings.max_step);
    result_.crawl = report;
    if (on_crawl) on_crawl(report);
}

// The cause of a refusal, as the host can tell it: the position difference of the refused
// attempt lies in another region than at the last accepted step (a range crossing), or
// it does not (a change check of a nonlinear force).
void Simulation::OnRequest(const RequestRecord& request) {
    ElementInstance& e = *network_.instances()[request.instance].element;
    InstanceReport& r = result_.instances[request.instance];
    const Probe& p = probes_[request.instance];
    // The values of the refused attempt go into local variables. The report has to keep those of
    // the last accepted point, which the comparison below relies on.
    double ds = 0.0, lower = 0.0, upper = 0.0;
    e.OutputValue(p.ds, ds);
    RefusalCause cause = RefusalCause::ChangeCheck;
    // The backlash is tested first, so an attempt that leaves both ranges counts as a backlash
    // crossing. From region 0 with limits of -0.001 and 0.001, a ds of 0.0012 gives region 1 and
    // thus a crossing.
    if (r.backlash) {
        e.OutputValue(p.bkll, lower);
        e.OutputValue(p.bklu, upper);
        if (RangeRegion(ds, lower, upper) != r.backlash_region) cause = RefusalCause::BacklashCrossing;
    }
    if (cause == RefusalCause::ChangeCheck && r.second_step) {
        e.OutputValue(p.stpl, lower);
        e.OutputValue(p.stpu, upper);
        if (RangeRegion(ds, lower, upper) != r.step_region) cause = RefusalCause::SecondStepCrossing;
    }
    if (cause == RefusalCause::ChangeCheck) {
        ++r.change_requests;
    } else {
        ++r.crossing_requests;
    }
    // The attempt is booked at its starting time, as accepted steps are, so both kinds of the same
    // moment share a bin.
    result_.steps.Refused(request.time - request.step, request.step, cause);
    // The crawl watch sizes its counters by the number of instances; this test keeps an index
    // outside them from being written.
    if (request.instance < crawl_.block_refusals.size()) {
        ++crawl_.block_refusals[request.instance][static_cast<std::size_t>(cause)];
    }
    if (on_refusal) on_refusal(RequestEntry{request.time, request.step, request.requested_step, r.name, cause});
}

// Runs the prepared simulation to its end, a failure or a stop, and returns true only if the
// integrator finished. The counters of the run are reset here, but the columns and instance
// reports come from Prepare and are not. The result is filled in whatever way the run ended, so a
// stopped run still has its statistics and energies.
bool Simulation::Run() {
    const auto started = std::chrono::steady_clock::now();
    first_point_ = true;
    row_pending_ = false;
    // The grid starts at index 1, as the first accepted point is written in any case.
    grid_index_ = 1.0;
    recent_rows_.clear();
    next_breakpoint_ = 0;
    crawl_ = CrawlWatch{};
    crawl_.block_refusals.assign(result_.instances.size(), {});
    crawl_.refusals.assign(result_.instances.size(), {});
    // The first bins are narrow enough for a run that ends (or crawls) near its start.
    result_.steps.Reset(scenario_->solver.end_time / static_cast<double>(StepHistory::kBins) / 4294967296.0);
    result_.step_limit = step_limit_;
    std::string error;
    bool ok = false;
    // The two exceptions are the way out that OnAccepted uses for a wanted stop. They set stopped
    // or interrupted, which tells such an end from a failure reported through the error text
    // alone.
    try {
        ok = integrator_->Start(error);
        if (ok) ok = integrator_->Run(error);
    } catch (const StepLimitReached&) {
        ok = false;
        result_.stopped = true;
        error = "stopped at the step limit of " + std::to_string(step_limit_) + " steps";
    } catch (const StopAsked& stop) {
        ok = false;
        result_.interrupted = true;
        error = stop.reason;
    }
    // The last accepted point is a row, however the run ended.
    EmitRow();
    result_.completed = ok;
    result_.failure = error;
    result_.stats = integrator_->stats();
    result_.energy = energy_.terms();
    result_.element_energy = energy_.elements();
    result_.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ok;
}

}  // namespace tevrak_host
