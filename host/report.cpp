/*
 * Turns the result of a simulation into text and into a plot description, without writing a file
 * itself. CsvText and SimulationPlot belong together: the plot refers to the CSV by column number,
 * so both must keep time in the first column and the recorded columns after it in the same order.
 * SummaryText gives totals and a shortened list of region changes, while LogText writes every
 * request, change and message as one line each. Numbers are printed with a fixed count of digits
 * suited to each place, 12 significant ones where the values may be read back.
 */
#include "report.h"

#include <cstdio>
#include <map>

namespace tevrak_host {

namespace {

// `format` must hold exactly one conversion for a double. Text beyond 63 characters is cut, which
// a %f format can reach with a very large value.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A severity without a case of its own is printed as "message".
const char* SeverityName(int32_t severity) {
    switch (severity) {
        case TEVRAK_SEVERITY_WARNING: return "warning";
        case TEVRAK_SEVERITY_ERROR: return "error";
        case TEVRAK_SEVERITY_FATAL: return "fatal";
        default: return "message";
    }
}

// Line breaks become blanks, so a message of several lines stays one record of the log. A CR LF
// pair leaves two blanks.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// A quantity without a unit gets no empty brackets: a column F in N gives "F [N]", one without a
// unit just its name.
std::string Header(const Column& column) {
    return column.unit.empty() ? column.name : column.name + " [" + column.unit + "]";
}

constexpr std::size_t kChangesShown = 8;  // region changes listed per instance in the summary

}  // namespace

std::string FormatShort(double value) { return Format("%.6g", value); }

// Each row is expected to hold the time and then one value per column. The lengths are not
// compared here, so a row of another length would shift against the header.
std::string CsvText(const SimulationResult& result) {
    std::string out = "time [s]";
    for (const Column& column : result.columns) out += "," + Header(column);
    out += "\n";
    char text[32];
    for (const std::vector<double>& row : result.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // The comma belongs to the format of every value but the first, so the row { 0.5, 3 }
            // becomes "0.5,3" with no comma at the end.
            std::snprintf(text, sizeof text, i == 0 ? "%.12g" : ",%.12g", row[i]);
            out += text;
        }
        out += "\n";
    }
    return out;
}

// Only describes the plot; RenderPlot does the drawing. A stem "run" gives run.gp, run.png and
// run.svg, and x_column keeps its default 1, the time.
PlotLayout SimulationPlot(const Simulation& simulation, const std::string& title, const std::string& csv,
                        const std::string& stem) {
    PlotLayout layout;
    layout.title = title;
    layout.csv = csv;
    layout.xlabel = "time [s]";
    layout.script = stem + ".gp";
    layout.png = stem + ".png";
    layout.svg = stem + ".svg";
    const std::vector<Column>& columns = simulation.result().columns;
    for (const std::vector<std::size_t>& panel : simulation.panels()) {
        PlotPanel p;
        std::string units;
        for (std::size_t c : panel) {
            // Panels hold 0-based indices into the recorded columns, while plot columns count from
            // 1 and the first is the time. Recorded column 0 is therefore CSV column 2.
            p.series.push_back(LineSeries(c + 2, columns[c].name));
            const std::string unit = "[" + columns[c].unit + "]";
            // Each unit appears once in the label. The brackets are part of the search, so "[m]"
            // is not taken as present because "[mm]" is.
            if (units.find(unit) == std::string::npos) units += (units.empty() ? "" : " ") + unit;
        }
        p.ylabel = units;
        layout.panels.push_back(p);
    }
    return layout;
}

std::string SummaryText(const SimulationResult& result, const PluginSession& session) {
    const IntegratorStats& s = result.stats;
    std::string out;
    out += result.completed ? "simulated to t = " + FormatShort(result.reached_time) + " s"
                            : "FAILED at t = " + FormatShort(result.reached_time) + " s: " + result.failure;
    out += " in " + Format("%.2f", result.wall_seconds) + " s of computing\n";
    out += "  steps accepted " + std::to_string(s.accepted) + ", rejected by the error test " +
           std::to_string(s.rejected_error) + ", not converged " + std::to_string(s.newton_failures) + "\n";
    // The causes are counted per instance, so they are added up here to stand beside the total
    // from the integrator's statistics.
    long crossing = 0;
    long change = 0;
    for (const InstanceReport& r : result.instances) {
        crossing += r.crossing_requests;
        change += r.change_requests;
    }
    out += "  step requests by the element " + std::to_string(s.step_requests) + " (range crossings " +
           std::to_string(crossing) + ", change checks " + std::to_string(change) + ")\n";
    out += "  smallest step " + FormatShort(s.smallest_step) + " s at t = " + FormatShort(s.smallest_step_time) +
           " s, largest " + FormatShort(s.largest_step) + " s\n";
    // The mean is total iterations over accepted steps, so 30 iterations in 12 steps print 2.50. A
    // run that failed before its first accepted step prints 0 instead of dividing by zero.
    out += "  evaluations " + std::to_string(s.evaluations) + ", Newton iterations per accepted step " +
           (s.accepted > 0 ? Format("%.2f", static_cast<double>(s.iterations) / static_cast<double>(s.accepted)) : "0") +
           " (most " + std::to_string(s.most_iterations) + ")";
    if (s.over_tolerance_at_hmin > 0) {
        out += ", " + std::to_string(s.over_tolerance_at_hmin) + " steps accepted at the smallest step above tolerance";
    }
    out += "\n";
    out += "  messages from the element: " + std::to_string(session.message_count(TEVRAK_SEVERITY_FATAL)) + " fatal, " +
           std::to_string(session.message_count(TEVRAK_SEVERITY_ERROR)) + " errors, " +
           std::to_string(session.message_count(TEVRAK_SEVERITY_WARNING)) + " warnings\n";
    for (const InstanceReport& r : result.instances) {
        out += "  " + r.name + ": stored energy " + FormatShort(r.stored_energy) + " J, dissipated work " +
               FormatShort(r.dissipated_work) + " J; step requests: " + std::to_string(r.crossing_requests) +
               " range crossings, " + std::to_string(r.change_requests) + " change checks\n";
        // An instance with neither range has no regions and no contact to report, so its energy
        // line is all it gets.
        if (!r.backlash && !r.second_step) continue;
        std::size_t shown = 0;
        std::string ranges;
        if (r.backlash) ranges += "backlash";
        if (r.second_step) ranges += ranges.empty() ? "second step" : " and second step";
        out += "    " + ranges + ": " + std::to_string(r.changes.size()) + " region changes";
        out += r.changes.empty() ? "\n" : ":\n";
        for (const RegionChange& c : r.changes) {
            // The ninth change prints the pointer to the log and ends the list. With exactly eight
            // changes all are shown and the pointer does not appear.
            if (shown++ == kChangesShown) {
                out += "      ... (all of them in the log)\n";
                break;
            }
            // Both range names are padded to 12 characters so that the regions line up.
            out += "      t = " + Format("%.9f", c.time) + " s  " + (c.second_step ? "second step " : "backlash    ") +
                   RegionName(c.from) + " -> " + RegionName(c.to) + "\n";
        }
        if (r.backlash) {
            out += "    largest pull in contact " + FormatShort(r.largest_pull) + " N";
            // A pull of zero never happened at a particular time, so no time is given for it.
            if (r.largest_pull > 0.0) {
                out += " at t = " + FormatShort(r.largest_pull_time) +
                       " s (the damping force outweighs the spring force while the contact opens)";
            }
            out += "\n";
        }
    }
    return out;
}

// Each section has its heading even when it is empty. Region changes are grouped by instance, so
// their times increase within an instance at most, not over the whole section.
std::string LogText(const SimulationResult& result, const PluginSession& session) {
    std::string out = "# step requests: time of the refused attempt [s], its step [s], requested step [s], instance, cause\n";
    for (const RequestEntry& r : result.requests) {
        out += Format("%.12g", r.time) + " " + Format("%.6g", r.step) + " " + Format("%.6g", r.requested_step) + " " +
               r.instance + " " + r.cause + "\n";
    }
    out += "# region changes: time [s], instance, range, from, to\n";
    for (const InstanceReport& r : result.instances) {
        for (const RegionChange& c : r.changes) {
            out += Format("%.12g", c.time) + " " + r.name + " " + (c.second_step ? "second-step " : "backlash ") +
                   RegionName(c.from) + " " + RegionName(c.to) + "\n";
        }
    }
    out += "# messages: time [s], severity, instance, text\n";
    for (const ElementMessage& m : session.messages()) {
        // The "-" keeps the instance field filled when a message has none, and the free text comes
        // last because it may hold blanks.
        out += Format("%.12g", m.time) + " " + SeverityName(m.severity) + " " + (m.instance.empty() ? "-" : m.instance) +
               " " + OneLine(m.text) + "\n";
    }
    return out;
}

}  // namespace tevrak_host
