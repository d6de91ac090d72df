/*
 * Turns a finished simulation into what a person reads: CSV text, a plot layout for gnuplot, a
 * summary, a failure sentence and log lines. CSV and plot are tied by column numbers: time is
 * column 1, so result column c is CSV column c + 2 wherever a series is built. SimulationPlot
 * walks the simulation's panels, picks a unit per panel from the largest values, adds range limits
 * and swept curves, and ends with the step panel. Values stay in SI throughout; unit factors are
 * applied as series scales and to marks and axis ranges. The rest builds strings from the result
 * and keeps no state between calls.
 */
#include "output/report.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "io/number_text.h"

namespace tevrak_host {

namespace {

// `format` must take exactly one double. snprintf cuts the text to the 63 characters that fit
// beside the terminating zero.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A severity outside the three named codes reads as a plain "message", so an unknown code still
// gives a readable log line.
const char* SeverityName(int32_t severity) {
    switch (severity) {
        case TEVRAK_SEVERITY_WARNING: return "warning";
        case TEVRAK_SEVERITY_ERROR: return "error";
        case TEVRAK_SEVERITY_FATAL: return "fatal";
        default: return "message";
    }
}

// Replaces line breaks by spaces, so that a message stays one line of the log; a CR LF pair
// becomes two spaces.
std::string OneLine(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// The unit in a CSV header is the SI unit of the data, not the one a plot shows; a column without
// a unit gets no brackets.
std::string Header(const Column& column) {
    return column.unit.empty() ? column.name : column.name + " [" + column.unit + "]";
}

// The units of a panel's columns, each chosen for the largest value of that unit in the panel
// (`also`: a further extent per unit, the limits drawn across, say).
struct PanelUnits {
    // One entry per distinct SI unit, in the order in which the panel's columns first name it.
    std::vector<std::pair<std::string, ShownUnit>> units;
    ShownUnit Of(const std::string& unit) const {
        for (const auto& [si, shown] : units) {
            if (si == unit) return shown;
        }
        // A unit that no column of the panel has is shown unchanged, with factor 1.
        return {unit, 1.0};
    }
};

// Works in two passes: the largest size per SI unit first, then the shown unit for it, so that
// columns of one unit share one scale. `also_m` widens metres alone, and has no effect when no
// column is in metres. Example: a largest value of 5e-5 m alone would give µm, but with also_m =
// 2e-4 the maximum is 2e-4 and ReaderUnit picks mm, factor 1e3.
PanelUnits UnitsOfPanel(const SimulationResult& r, const std::vector<std::size_t>& indices, double also_m = 0.0) {
    PanelUnits out;
    std::vector<std::pair<std::string, double>> largest;
    for (std::size_t c : indices) {
        // A column with no recorded extent counts as 0, for which ReaderUnit leaves the unit as it
        // is.
        const double size = c < r.largest.size() ? r.largest[c] : 0.0;
        bool found = false;
        for (auto& [unit, value] : largest) {
            if (unit != r.columns[c].unit) continue;
            // fmax returns the other operand when one is NaN, so a NaN extent does not displace a
            // number already found.
            value = std::fmax(value, size);
            found = true;
        }
        if (!found) largest.emplace_back(r.columns[c].unit, size);
    }
    for (auto& [unit, value] : largest) {
        if (unit == "m") value = std::fmax(value, also_m);
        out.units.emplace_back(unit, ReaderUnit(unit, value));
    }
    return out;
}

// "gear.DF  difference force [N]", in the unit shown
std::string Legend(const Column& column, const std::string& shown) {
    // The description and the unit are left out, with their separators, when they are empty.
    std::string text = column.name;
    if (!column.description.empty()) text += "  " + column.description;
    if (!shown.empty()) text += " [" + shown + "]";
    return text;
}

// Builds the y label from the shown units, each written once in order of appearance, "[mm] [kN]"
// for instance. A column without a unit gives "[-]".
std::string Units(const std::vector<Column>& columns, const std::vector<std::size_t>& indices, const PanelUnits& shown) {
    std::string units;
    for (std::size_t c : indices) {
        const std::string name = shown.Of(columns[c].unit).unit;
        const std::string unit = "[" + (name.empty() ? std::string("-") : name) + "]";
        // The brackets take part in the search: "[N]" is not found inside "[kN]", where a bare "N"
        // would be.
        if (units.find(unit) == std::string::npos) units += (units.empty() ? "" : " ") + unit;
    }
    return units;
}

constexpr std::size_t kChangesShown = 8;  // region changes listed per instance in the summary

// Both limits of one range share a colour, so the pair is recognised in a panel that shows both
// ranges.
const char* const kBacklashColour = "#c03000";
const char* const kSecondStepColour = "#5030b0";
const char* const kCurveColour = "#a0a0a0";
// The refusals by cause, in the order of RefusalCause.
const char* const kRefusalColours[] = {"#d62728", "#ff7f0e", "#1f77b4"};
// gnuplot point types, indexed by cause like the colours; both arrays need an entry for each of
// the kRefusalCauses causes, because StepPanel indexes them without a check.
const int kRefusalPoints[] = {7, 5, 9};

// The limits of instance `r`'s ranges as reference lines.
void AddLimitMarks(const InstanceReport& r, bool vertical, const ShownUnit& length, std::vector<PlotMark>& marks) {
    // The marks stand at the limits held in the report, which for a limit that moved during the
    // run is its value at the end; the label says so.
    const std::string moved = r.limits_moved ? " (at the end; it moved)" : "";
    auto add = [&](const char* name, double value, const char* colour) {
        PlotMark mark;
        mark.vertical = vertical;
        // The limits are in SI. The position and the number in the label take the same factor as
        // the curves, or the line would stand at the wrong place on the scaled axis.
        mark.value = value * length.factor;
        mark.label = std::string(name) + " = " + ShortNumberText(value * length.factor) + " " + length.unit + moved;
        mark.color = colour;
        marks.push_back(mark);
    };
    // An instance without a range gets no marks for it, so its limit fields are not read here.
    if (r.backlash) {
        add("DSBKLU", r.bklu, kBacklashColour);
        add("DSBKLL", r.bkll, kBacklashColour);
    }
    if (r.second_step) {
        add("DSSTPU", r.stpu, kSecondStepColour);
        add("DSSTPL", r.stpl, kSecondStepColour);
    }
}

// Finds the instance whose output `what` this column holds, by comparing the column's name with
// "INSTANCE.what". Returns its index in result.instances, or -1 when the column is not an output
// or belongs to no instance; callers must test for -1 before using it as an index.
long InstanceOfColumn(const SimulationResult& result, const Column& column, const char* what) {
    for (std::size_t i = 0; i < result.instances.size(); ++i) {
        if (column.source == Column::Source::Output && column.name == result.instances[i].name + "." + what) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The step panel: the accepted steps per bin of time (their mean and the smallest) and the
// smallest refused step of each cause, between lines at min_step and max_step.
PlotPanel StepPanel(const Simulation& simulation, PlotLayout& layout) {
    const SimulationResult& r = simulation.result();
    const StepHistory& history = r.steps;
    // Column 1 is the time, 2 the mean and 3 the smallest step. The header line is required, since
    // the plot commands skip one line of whatever data they read.
    std::string steps = "time,mean,smallest\n";
    std::string refusals = "time";
    for (std::size_t c = 0; c < kRefusalCauses; ++c) refusals += ",count,smallest";
    refusals += "\n";
    for (std::size_t k = 0; k < history.bins().size(); ++k) {
        const StepHistory::Bin& bin = history.bins()[k];
        // A bin is drawn at its middle: with a width of 0.1 s, bin 3 stands at 0.35 s.
        const double time = (static_cast<double>(k) + 0.5) * history.width();
        // A bin without accepted steps gets no row: its mean would divide by zero, and a 0 cannot
        // be drawn on the logarithmic axis.
        if (bin.accepted > 0) {
            AppendNumber(steps, time);
            steps += ",";
            // The mean step is the time the bin's steps covered divided by their number: 0.02 s in
            // 40 steps gives 5e-4 s.
            AppendNumber(steps, bin.covered / static_cast<double>(bin.accepted));
            steps += ",";
            AppendNumber(steps, bin.smallest);
            steps += "\n";
        }
        long refused = 0;
        for (long n : bin.refused) refused += n;
        // One refusal of whatever cause is enough for a row. Causes with count 0 in that row still
        // fill their two columns, to keep the column numbers fixed, and are filtered out by the
        // series' condition below.
        if (refused == 0) continue;
        AppendNumber(refusals, time);
        for (std::size_t c = 0; c < kRefusalCauses; ++c) {
            refusals += "," + std::to_string(bin.refused[c]) + ",";
            AppendNumber(refusals, bin.refused_smallest[c]);
        }
        refusals += "\n";
    }
    // The blocks go into the layout, not the panel, because the script defines its data before the
    // first plot command. The names must match the `csv` of the series below.
    layout.data.push_back({"$steps", steps});
    layout.data.push_back({"$refusals", refusals});

    const SolverSettings& solver = simulation.scenario().solver;
    PlotPanel p;
    p.ylabel = "step [s]";
    p.log_y = true;
    // A factor of 4 on both sides keeps the lines at min_step and max_step off the frame of the
    // logarithmic axis: steps from 1e-8 to 1e-4 s give a range of 2.5e-9 to 4e-4.
    p.y_from = solver.min_step / 4.0;
    p.y_to = solver.max_step * 4.0;
    PlotSeries mean = LineSeries(2, "accepted step, the mean of each bin of time");
    mean.csv = "$steps";
    mean.x_column = 1;
    mean.color = "#2ca02c";
    PlotSeries smallest = LineSeries(3, "the smallest of each bin");
    smallest.csv = "$steps";
    smallest.x_column = 1;
    smallest.color = "#2ca02c";
    smallest.points = true;
    smallest.point_type = 1;
    p.series = {mean, smallest};
    // Totals over the whole run, needed before the series are made: they decide which causes
    // appear in the legend.
    std::array<long, kRefusalCauses> refused{};
    for (const StepHistory::Bin& bin : history.bins()) {
        for (std::size_t c = 0; c < kRefusalCauses; ++c) refused[c] += bin.refused[c];
    }
    for (std::size_t c = 0; c < kRefusalCauses; ++c) {
        if (refused[c] == 0) continue;  // a cause that never came has no legend
        // Cause c has its count in column 2 + 2c and its smallest step in column 3 + 2c of
        // $refusals. For c = 1 that is "$4 > 0" as the condition and column 5 as the value; a
        // change to the header or row order above must be followed here.
        const std::string count = "$" + std::to_string(2 + 2 * c);
        PlotSeries s = LineSeries(3 + 2 * c, std::string("refused: ") + RefusalCauseName(static_cast<RefusalCause>(c)),
                                  count + " > 0");
        s.csv = "$refusals";
        s.x_column = 1;
        s.points = true;
        s.point_type = kRefusalPoints[c];
        s.color = kRefusalColours[c];
        p.series.push_back(s);
    }
    PlotMark hmin;
    hmin.vertical = false;
    hmin.value = solver.min_step;
    hmin.label = "min_step " + ShortNumberText(solver.min_step) + " s";
    // The copy carries over that the line is horizontal; value and label are then replaced.
    PlotMark hmax = hmin;
    hmax.value = solver.max_step;
    hmax.label = "max_step " + ShortNumberText(solver.max_step) + " s";
    // With a fixed step the two lines would coincide and their labels overprint each other, so one
    // line carries a joint label.
    if (solver.min_step < solver.max_step) {
        p.marks = {hmin, hmax};
    } else {
        hmin.label = "min/max_step " + ShortNumberText(solver.min_step) + " s";
        p.marks = {hmin};
    }
    // The time the run reached, as on the other panels over time.
    if (r.reached_time > 0.0) {
        // When no time was reached both ends stay 0, which the plot takes as an automatic range.
        p.x_from = 0.0;
        p.x_to = r.reached_time;
    }
    return p;
}

// The k-th of n curves of a panel, told apart where they lie on each other (DF on FSTF
// wherever the friction is 0): each is drawn narrower than the one before, on top of it, and
// the third and later dashed, each in a dash of its own.
PlotSeries Distinct(PlotSeries s, std::size_t k, std::size_t n) {
    // A curve alone in its panel has nothing to be told apart from and keeps the default width and
    // a solid line.
    if (n < 2) return s;
    // Widths run 3.5, 2.25, then 1.5 for the third and later ones, where the lower bound takes
    // over (3.5 - 2.5 = 1.0).
    s.width = std::fmax(1.5, 3.5 - 1.25 * static_cast<double>(k));
    s.dashed = k >= 2;
    // The dash types 2 to 5 repeat after four curves: k = 2 gives 2, k = 5 gives 5, k = 6 gives 2
    // again.
    if (s.dashed) s.dash_type = 2 + static_cast<int>((k - 2) % 4);
    return s;
}

std::string Joule(double value) { return ShortNumberText(value) + " J"; }


}  // namespace

// The time comes first, which shifts the result's columns: column 0 of `columns` is CSV column 2.
// SimulationPlot counts on this order.
std::string CsvHeader(const std::vector<Column>& columns) {
    std::string out = "time [s]";
    for (const Column& column : columns) out += "," + Header(column);
    return out + "\n";
}

// Writes the values as they come, without adding a time: a row under CsvHeader must already begin
// with it. SimulationPlot also uses this for the two-value points of a swept curve.
void AppendCsvRow(std::string& out, const std::vector<double>& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        AppendNumber(out, row[i]);
    }
    out += '\n';
}

std::string CsvText(const SimulationResult& result) {
    std::string out = CsvHeader(result.columns);
    for (const std::vector<double>& row : result.rows) AppendCsvRow(out, row);
    return out;
}

// The interval of DS a plot should show, in SI: the values of the run widened to the limits of the
// instance's ranges, plus a margin. An infinite extent or limit makes the result non-finite, so
// callers test both ends with isfinite before using them.
std::array<double, 2> PlottedDsSpan(const InstanceReport& report) {
    double low = report.ds_min;
    double high = report.ds_max;
    // Written as a negation so that NaN is caught as well as a minimum above the maximum; either
    // falls back to 0.
    if (!(low <= high)) low = high = 0.0;
    if (report.backlash) {
        low = std::fmin(low, report.bkll);
        high = std::fmax(high, report.bklu);
    }
    if (report.second_step) {
        low = std::fmin(low, report.stpl);
        high = std::fmax(high, report.stpu);
    }
    // The margin is 5 % of the width: -1e-4 to 3e-4 becomes -1.2e-4 to 3.2e-4. When the width is
    // 0, the lower bounds (1e-12, or 1e-9 of the larger magnitude) still give a non-empty
    // interval, since the plot would treat equal ends as automatic.
    const double margin = 0.05 * std::fmax(high - low, std::fmax(1e-12, 1e-9 * std::fmax(std::fabs(low), std::fabs(high))));
    return {low - margin, high + margin};
}

// Marks the instances that have a panel of their DF or FSTF over their own DS. SimulationPlot
// draws a swept curve under the same condition, so the flags tell which entries of its `curves`
// are of use; the two tests must stay alike.
std::vector<bool> InstancesWithForceOverDs(const Simulation& simulation) {
    const SimulationResult& r = simulation.result();
    std::vector<bool> wanted(r.instances.size(), false);
    for (const PanelColumns& panel : simulation.panels()) {
        if (panel.over_time) continue;
        const long i = InstanceOfColumn(r, r.columns[panel.x], "DS");
        if (i < 0) continue;
        for (std::size_t c : panel.y) {
            // The force must belong to the instance on the x axis; another instance's force over
            // this DS does not count.
            if (InstanceOfColumn(r, r.columns[c], "DF") == i || InstanceOfColumn(r, r.columns[c], "FSTF") == i) {
                wanted[static_cast<std::size_t>(i)] = true;
            }
        }
    }
    return wanted;
}

// `csv` must hold the columns of CsvHeader in that order. `curves` is indexed by instance, and a
// missing or empty entry simply leaves that curve out. The script, PNG and SVG names are `stem`
// with their endings.
PlotLayout SimulationPlot(const Simulation& simulation, const std::string& title, const std::string& csv,
                          const std::string& stem, const std::vector<StaticCurve>& curves) {
    PlotLayout layout;
    layout.title = title;
    layout.csv = csv;
    layout.xlabel = "time [s]";
    layout.script = stem + ".gp";
    layout.png = stem + ".png";
    layout.svg = stem + ".svg";
    layout.width = 1100;
    layout.panel_height = 320;
    layout.right_margin = 22;
    layout.legend_above = true;
    // Beyond this many rows a plot shows no more, but takes long and makes a huge SVG.
    constexpr long kDrawnRows = 200000;
    if (simulation.result().recorded_rows > kDrawnRows) {
        // Rounded up, so that no more than kDrawnRows rows are left to draw: 500000 rows give
        // 699999 / 200000 = 3, every third row. The thinning applies to the CSV file, not to the
        // data blocks in the script.
        layout.every = static_cast<std::size_t>((simulation.result().recorded_rows + kDrawnRows - 1) / kDrawnRows);
    }
    const SimulationResult& r = simulation.result();
    const std::vector<Column>& columns = r.columns;
    for (const PanelColumns& panel : simulation.panels()) {
        PlotPanel p;
        // A panel of DS shows the limits of its ranges too: its unit is chosen for them as well.
        double limits = 0.0;
        // Collects, still in metres, the farthest point the DS axis will reach, because the unit
        // has to be known before the series and marks are scaled. Non-finite spans are passed
        // over.
        for (std::size_t c : panel.y) {
            const long i = InstanceOfColumn(r, columns[c], "DS");
            if (i < 0) continue;
            const std::array<double, 2> span = PlottedDsSpan(r.instances[static_cast<std::size_t>(i)]);
            if (std::isfinite(span[0]) && std::isfinite(span[1])) {
                limits = std::fmax(limits, std::fmax(std::fabs(span[0]), std::fabs(span[1])));
            }
        }
        const PanelUnits shown = UnitsOfPanel(r, panel.y, limits);
        p.ylabel = Units(columns, panel.y, shown);
        // Builds the series of result column `c`, scaled and named in the panel's unit; `k` is its
        // place among the panel's curves and decides width and dash.
        auto series = [&](std::size_t c, std::size_t k) {
            const ShownUnit unit = shown.Of(columns[c].unit);
            PlotSeries s = Distinct(LineSeries(c + 2, Legend(columns[c], unit.unit)), k, panel.y.size());
            s.scale = unit.factor;
            return s;
        };
        if (panel.over_time) {
            // A panel of position differences only shows the limits of their ranges, too.
            bool only_ds = true;
            // Starting with low above high marks the range as empty: a panel that meets no DS
            // column fails the test low < high below and keeps its automatic range.
            double low = std::numeric_limits<double>::infinity();
            double high = -low;
            for (std::size_t c : panel.y) {
                p.series.push_back(series(c, p.series.size()));
                const long i = InstanceOfColumn(r, columns[c], "DS");
                // One column that is not a DS output clears this for good. The marks are still
                // drawn then, but the y range stays automatic, as it must fit the other quantities
                // too.
                only_ds = only_ds && i >= 0;
                if (i < 0) continue;
                const InstanceReport& report = r.instances[static_cast<std::size_t>(i)];
                const ShownUnit length = shown.Of("m");
                AddLimitMarks(report, false, length, p.marks);
                const std::array<double, 2> span = PlottedDsSpan(report);
                low = std::fmin(low, span[0] * length.factor);
                high = std::fmax(high, span[1] * length.factor);
            }
            if (only_ds && low < high && std::isfinite(low) && std::isfinite(high)) {
                p.y_from = low;
                p.y_to = high;
            }
        } else {
            // x_column is a CSV column, hence the same shift by 2 as for the y columns.
            p.x_column = panel.x + 2;
            const long i = InstanceOfColumn(r, columns[panel.x], "DS");
            double x_extent = 0.0;
            std::array<double, 2> span{0.0, 0.0};
            if (i >= 0) {
                span = PlottedDsSpan(r.instances[static_cast<std::size_t>(i)]);
                if (std::isfinite(span[0]) && std::isfinite(span[1])) {
                    x_extent = std::fmax(std::fabs(span[0]), std::fabs(span[1]));
                }
            }
            // The x axis gets a unit of its own, independent of the y columns, chosen from that
            // single column and, for a DS, the span with its limits.
            const ShownUnit x_unit = UnitsOfPanel(r, {panel.x}, x_extent).Of(columns[panel.x].unit);
            p.xlabel = Legend(columns[panel.x], x_unit.unit);
            if (i >= 0) {
                const std::size_t instance = static_cast<std::size_t>(i);
                AddLimitMarks(r.instances[instance], true, x_unit, p.marks);
                if (std::isfinite(span[0]) && std::isfinite(span[1])) {
                    p.x_from = span[0] * x_unit.factor;
                    p.x_to = span[1] * x_unit.factor;
                }
                bool force = false;
                for (std::size_t c : panel.y) {
                    force = force || InstanceOfColumn(r, columns[c], "DF") == i ||
                            InstanceOfColumn(r, columns[c], "FSTF") == i;
                }
                // The swept curve belongs under the forces of the same instance; `curves` may be
                // shorter than the list of instances, so the index is tested first.
                if (force && instance < curves.size() && !curves[instance].empty()) {
                    const std::string name = "$curve" + std::to_string(instance + 1);
                    std::string text = "DS,FSTF\n";
                    for (const std::array<double, 2>& point : curves[instance]) AppendCsvRow(text, {point[0], point[1]});
                    // Several panels may show the same instance. They share one data block, which
                    // is written to the script once, while each panel gets its own series of it.
                    bool known = false;
                    for (const PlotData& d : layout.data) known = known || d.name == name;
                    if (!known) layout.data.push_back({name, text});
                    PlotSeries curve = LineSeries(2, r.instances[instance].name + ".FSTF at DV = 0 (quasi-static, swept)");
                    curve.csv = name;
                    curve.x_column = 1;
                    curve.color = kCurveColour;
                    curve.width = 3.0;
                    // The swept force takes the factor chosen for the panel's own columns in N, so
                    // that it lies on the same scale as the DF or FSTF it is compared with.
                    curve.scale = shown.Of("N").factor;
                    curve.x_scale = x_unit.factor;
                    // Added before the panel's own curves: gnuplot draws in the order given, so
                    // the wide grey line lies beneath them.
                    p.series.push_back(curve);
                }
            }
            for (std::size_t k = 0; k < panel.y.size(); ++k) {
                // `k` counts the panel's own columns, not p.series, so a swept curve in front does
                // not shift their widths and dashes.
                PlotSeries s = series(panel.y[k], k);
                s.x_scale = x_unit.factor;
                p.series.push_back(s);
            }
        }
        layout.panels.push_back(p);
    }
    // The step panel comes last, and StepPanel also adds its two data blocks to `layout`.
    layout.panels.push_back(StepPanel(simulation, layout));
    return layout;
}

// Run and step counts come first, then the energy balance of the whole network, then a section per
// instance. `log_path` affects just the hint on where the unlisted region changes are found; an
// empty one suggests the option that writes them.
std::string SummaryText(const SimulationResult& result, const PluginSession& session, const std::string& log_path) {
    const IntegratorStats& s = result.stats;
    std::string out;
    const std::string computing = " in " + Format("%.2f", result.wall_seconds) + " s of computing\n";
    if (result.completed) {
        out += "simulated to t = " + ShortNumberText(result.reached_time) + " s" + computing;
    } else if (result.stopped) {
        out += "stopped at the step limit: accepted up to t = " + ShortNumberText(result.reached_time) + " s" + computing;
    } else {
        out += "not completed: accepted up to t = " + ShortNumberText(result.reached_time) + " s" + computing;
    }
    out += "  steps accepted " + std::to_string(s.accepted) + ", rejected by the error test " +
           std::to_string(s.rejected_error) + ", not converged " + std::to_string(s.newton_failures) + "\n";
    // The element's requests by kind are kept per instance, so the totals are summed here.
    long crossing = 0;
    long change = 0;
    for (const InstanceReport& r : result.instances) {
        crossing += r.crossing_requests;
        change += r.change_requests;
    }
    out += "  step requests by the element " + std::to_string(s.step_requests) + " (range crossings " +
           std::to_string(crossing) + ", change checks " + std::to_string(change) + ")\n";
    out += "  smallest step " + ShortNumberText(s.smallest_step) + " s at t = " + ShortNumberText(s.smallest_step_time) +
           " s, largest " + ShortNumberText(s.largest_step) + " s\n";
    // The iterations of refused attempts count too: they are work the accepted steps cost.
    out += "  evaluations " + std::to_string(s.evaluations) + ", Newton iterations " +
           (s.accepted > 0 ? Format("%.2f", static_cast<double>(s.iterations) / static_cast<double>(s.accepted)) : "0") +
           " per accepted step with those of refused attempts (most " + std::to_string(s.most_iterations) +
           " in an accepted step)";
    if (s.over_tolerance_at_hmin > 0) {
        out += ", " + std::to_string(s.over_tolerance_at_hmin) + " steps accepted at the smallest step above tolerance";
    }
    out += "\n";
    if (result.crawl.found) out += "  " + result.crawl.Text() + "\n";
    out += "  messages from the element: " + std::to_string(session.message_count(TEVRAK_SEVERITY_FATAL)) + " fatal, " +
           std::to_string(session.message_count(TEVRAK_SEVERITY_ERROR)) + " errors, " +
           std::to_string(session.message_count(TEVRAK_SEVERITY_WARNING)) + " warnings\n";

    // The energy balance: the work put in, and where it went.
    const EnergyTerms& e = result.energy;
    // Reads as an equation: source work on the left, and on the right the terms it went into, with
    // the residual closing the sum. Host spring and damper terms that are 0 are left out.
    out += "  energy: work of the sources " + Joule(e.source_work) + " = kinetic energy gained " +
           Joule(e.kinetic - e.kinetic_start);
    // Tests both ends, so that springs which started loaded and ended at 0 still show their loss
    // as a negative gain.
    if (e.spring_energy != 0.0 || e.spring_energy_start != 0.0) {
        out += " + host springs gained " + Joule(e.spring_energy - e.spring_energy_start);
    }
    if (e.damper_work != 0.0) out += " + host dampers " + Joule(e.damper_work);
    if (!result.instances.empty()) {
        out += "\n          + element spring work " + Joule(e.element_spring_work) + " + dissipated in the element " +
               Joule(e.element_dissipated);
    }
    out += "\n          + residual " + Joule(e.Residual()) + " (" + Format("%.2g", std::fabs(e.RelativeResidual())) +
           " of the " + Joule(e.exchanged) + " exchanged";
    // Against the element's own works, which are often a small part of what the network
    // exchanges: the residual is about the error of those works too.
    double works = 0.0;
    // Magnitudes are added, since works of opposite sign would cancel: 5 J and -5 J count as 10 J.
    // A sum of 0 drops the ratio instead of dividing by it.
    for (const ElementEnergy& w : result.element_energy) {
        works += std::fabs(w.spring_work) + std::fabs(w.dissipated_work) + std::fabs(w.external_work);
    }
    if (works > 0.0) {
        out += ", " + Format("%.2g", std::fabs(e.Residual()) / works) + " of the element's works " + Joule(works);
    }
    out += ")\n";

    for (std::size_t k = 0; k < result.instances.size(); ++k) {
        const InstanceReport& r = result.instances[k];
        // The energy list may be shorter than the instances; such an instance is reported with a
        // default ElementEnergy.
        const ElementEnergy energy = k < result.element_energy.size() ? result.element_energy[k] : ElementEnergy{};
        out += "  " + r.name + ": ";
        if (energy.stored_at_start != 0.0) out += "stored at the start " + Joule(energy.stored_at_start) + ", ";
        out += "spring work " + Joule(energy.spring_work) + ", dissipated work " + Joule(energy.dissipated_work);
        if (energy.external_work != 0.0) out += ", work of its external force " + Joule(energy.external_work);
        out += "; step requests: " + std::to_string(r.crossing_requests) + " range crossings, " +
               std::to_string(r.change_requests) + " change checks\n";
        if (!r.stored_at_start_unknown.empty()) {
            out += "    the energy stored at the start is taken as 0 (" + r.stored_at_start_unknown +
                   "): its ESTO and network.EMEC count from the start\n";
        }
        // An instance with neither range has no regions or contact to report, and its section ends
        // here.
        if (!r.backlash && !r.second_step) continue;
        std::string ranges;
        if (r.backlash) ranges += "backlash";
        if (r.second_step) ranges += ranges.empty() ? "second step" : " and second step";
        out += "    " + ranges + ": " + std::to_string(r.change_count) + " region changes";
        out += r.change_count == 0 ? "\n" : ":\n";
        std::size_t shown = 0;
        for (const RegionChange& c : r.changes) {
            // Compares before counting up, so eight changes are printed and the ninth ends the
            // loop.
            if (shown++ == kChangesShown) break;
            out += "      t = " + Format("%.9f", c.time) + " s  " + (c.second_step ? "second step " : "backlash    ") +
                   RegionName(c.from) + " -> " + RegionName(c.to) + "\n";
        }
        // The remainder comes from the full count, not the length of the list: 20 changes read
        // "... 12 more".
        if (r.change_count > static_cast<long>(kChangesShown)) {
            const std::string more = std::to_string(r.change_count - static_cast<long>(kChangesShown)) + " more";
            out += "      ... " + more +
                   (log_path.empty() ? " (simulate --log FILE lists them all)\n" : " (all of them in " + log_path + ")\n");
        }
        if (r.backlash) {
            out += "    largest pull in contact " + ShortNumberText(r.largest_pull) + " N";
            if (r.largest_pull > 0.0) {
                out += " at t = " + ShortNumberText(r.largest_pull_time) +
                       " s (the damping force outweighs the spring force while the contact opens)";
            }
            out += "\n";
        }
    }
    return out;
}

// Returns an empty text for a completed run. The order of the tests matters: the step limit is
// reported ahead of an interruption, and what is left is a failure of the solver.
std::string FailureText(const SimulationResult& result) {
    if (result.completed) return {};
    if (result.stopped) {
        return "stopped after " + std::to_string(result.stats.accepted) + " steps at t = " +
               ShortNumberText(result.reached_time) + " s, the step limit (--max-steps)";
    }
    if (result.interrupted) {
        // For an interrupted run `failure` is set into the middle of the sentence, so it has to
        // read on after "the run was".
        return "the run was " + result.failure + " after " + std::to_string(result.stats.accepted) + " steps at t = " +
               ShortNumberText(result.reached_time) + " s";
    }
    // The solver's reasons name the time of the failed attempt when they know it.
    if (result.failure.rfind("at t = ", 0) == 0) return "the run failed " + result.failure;
    // The reason already names a time further inside its text; adding the reached time would put
    // two different times into one sentence.
    if (result.failure.find("t = ") != std::string::npos) return "the run failed: " + result.failure;
    return "the run failed after t = " + ShortNumberText(result.reached_time) + " s: " + result.failure;
}

std::string LogHeader() {
    return "# time [s], instance, what happened: step requests (refused attempts with their step and the requested\n"
           "# step), region changes of the backlash and second-step ranges, and the element's messages, in order\n";
}

// The log lines share their first fields, time then instance, followed by the kind of event. Here
// both the refused step and the one requested instead are given.
std::string LogRefusalLine(const RequestEntry& entry) {
    return NumberText(entry.time) + " " + entry.instance + " refused " + RefusalCauseName(entry.cause) + ", step " +
           NumberText(entry.step) + " s, requested " + NumberText(entry.requested_step) + " s\n";
}

std::string LogRegionLine(const std::string& instance, const RegionChange& change) {
    return NumberText(change.time) + " " + instance + " region " + (change.second_step ? "second-step " : "backlash ") +
           RegionName(change.from) + " -> " + RegionName(change.to) + "\n";
}

// A message tied to no instance gets "-" in its place, so that the fields after it keep their
// position.
std::string LogMessageLine(const ElementMessage& message) {
    return NumberText(message.time) + " " + (message.instance.empty() ? "-" : message.instance) + " " +
           SeverityName(message.severity) + " " + OneLine(message.text) + "\n";
}

}  // namespace tevrak_host
