/*
 * Builds plot layouts from finished sweeps and the parameter lists behind them, for one set in
 * CurvePlot or several in ComparisonPlot. Both fill three panels, FSTF and its slope over DS and
 * FFRC over DV, with series that refer to CSV columns by 1-based number rather than holding data.
 * Totals, shares and range limits are added in SI, then InUnits scales each panel in place, so it
 * must run once per panel and after the last mark or band. Arrange comes last: it sets the axis
 * spans, drops panels that are zero throughout and appends their names to a title that must
 * already be set.
 */
#include "design/curves.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "io/number_text.h"

namespace tevrak_host::design {

namespace {

const char* const kTotalColour = "#1f4e9c";
// A qualitative palette that reads on white and in print.
const char* const kPalette[] = {"#1f4e9c", "#d95f02", "#1b9e77", "#7570b3", "#e7298a", "#66a61e", "#a6761d", "#666666"};
// Leaves out kTotalColour, so a share cannot be taken for the total. Seven entries cover the six
// shares that CurvePlot passes at most; AddShares wraps round beyond that.
const char* const kShareColours[] = {"#d95f02", "#1b9e77", "#7570b3", "#e7298a", "#66a61e", "#a6761d", "#e6ab02"};
const char* const kGapColour = "#e6eef9";
const char* const kStepColour = "#fbeee0";

// Turns the table's 0-based index into the 1-based number that series and "$n" expressions use. A
// missing column gives 0, which AllZero counts as zero throughout, so a panel resting on it is
// dropped.
std::size_t Col(const SweepTable& table, const std::string& name) {
    const int c = table.Column(name);
    return c < 0 ? 0 : static_cast<std::size_t>(c) + 1;
}

// Row filter for the rising pass: with the branch column at index 4 it reads "$5 > 0".
std::string Rising(const SweepTable& table) { return "$" + std::to_string(Col(table, kBranchColumn)) + " > 0"; }
// The falling pass is kept only in rows marked as differing, so the dashed curve does not cover
// the solid one where both passes agree.
std::string FallingWhereDiffers(const SweepTable& table) {
    return "$" + std::to_string(Col(table, kBranchColumn)) + " < 0 && $" + std::to_string(Col(table, kDiffersColumn)) +
           " > 0";
}

bool AnyDiffers(const SweepTable& table) {
    const int d = table.Column(kDiffersColumn);
    // Without the column no second curve is drawn, and FallingWhereDiffers, which needs that
    // column, is not called.
    if (d < 0) return false;
    return std::any_of(table.rows.begin(), table.rows.end(),
                       [d](const std::vector<double>& r) { return r[static_cast<std::size_t>(d)] > 0.0; });
}

// A column that is not zero everywhere and is not the total (column 1) everywhere.
bool IsShare(const SweepTable& table, int column) {
    if (column < 0) return false;
    double scale = 0.0;
    // r[1] is the total: index 1 here is the same column that the series call 2.
    for (const std::vector<double>& r : table.rows) scale = std::fmax(scale, std::fabs(r[1]));
    // Relative to the largest total, so rounding noise does not count as a share: a peak of 2000 N
    // gives about 2e-6 N. The small constant keeps the tolerance above zero when the total is 0
    // throughout.
    const double tolerance = 1e-9 * scale + 1e-15;
    bool nonzero = false;
    bool total = true;
    for (const std::vector<double>& r : table.rows) {
        const double v = r[static_cast<std::size_t>(column)];
        nonzero = nonzero || std::fabs(v) > tolerance;
        total = total && std::fabs(v - r[1]) <= tolerance;
    }
    // A law acting alone equals the total and would only be drawn on top of it. An empty table
    // leaves nonzero false and so yields no share.
    return nonzero && !total;
}

PlotSeries Series(std::size_t column, const std::string& title, const std::string& only_if, const std::string& colour,
                  bool dashed, const std::string& csv = {}) {
    // CurvePlot leaves csv empty and sets the file on the panel; ComparisonPlot passes one per
    // series, because its sets come from different files.
    PlotSeries s = LineSeries(column, title, only_if);
    s.color = colour;
    s.dashed = dashed;
    s.csv = csv;
    return s;
}

// The units the plot shows (a reader's: mm or µm below a metre, kN from 10 kN); the tables
// stay in SI.
struct SweepUnits {
    ShownUnit length;    // DS, the range limits, the DS of the friction curve
    ShownUnit rigidity;  // FSTF and its shares
    ShownUnit friction;  // FFRC and its shares
};

// The largest size of the forces (columns in N) of a table.
double LargestForce(const SweepTable& table) {
    double largest = 0.0;
    // Starts at 1 to pass over the swept variable in the first column.
    for (std::size_t c = 1; c < table.columns.size(); ++c) {
        const std::string& name = table.columns[c];
        // The length test comes first because size() - 4 would wrap round for a shorter name. Only
        // names ending in " [N]" count, so a column in N/m does not affect the choice of force
        // unit.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, " [N]") != 0) continue;
        for (const std::vector<double>& r : table.rows) {
            // One infinite or NaN value must not decide the unit of the whole axis.
            if (std::isfinite(r[c])) largest = std::fmax(largest, std::fabs(r[c]));
        }
    }
    return largest;
}

// Takes the largest values over all sweeps, so that the sets of a comparison share one unit per
// axis. The length comes from the ends of the span: -0.2 mm to 0.5 mm gives 0.0005 m.
SweepUnits UnitsOf(const std::vector<const SweepResult*>& sweeps) {
    double length = 0.0, rigidity = 0.0, friction = 0.0;
    for (const SweepResult* s : sweeps) {
        length = std::fmax(length, std::fmax(std::fabs(s->ds_min), std::fabs(s->ds_max)));
        rigidity = std::fmax(rigidity, LargestForce(s->rigidity));
        friction = std::fmax(friction, LargestForce(s->friction));
    }
    return {ReaderUnit("m", length), ReaderUnit("N", rigidity), ReaderUnit("N", friction)};
}

// A length as the plot shows it: "0.15 mm".
std::string Length(double value, const ShownUnit& unit) { return WithUnit(value * unit.factor, unit.unit); }

// The panel's series drawn in the units shown: y times `y`, x (and the marks and bands
// across it) times `x`.
void InUnits(PlotPanel& panel, const ShownUnit& x, const ShownUnit& y) {
    // The series keep pointing at SI columns and only carry the factors.
    for (PlotSeries& series : panel.series) {
        series.scale = y.factor;
        series.x_scale = x.factor;
    }
    // Marks and bands hold their own values, so these are multiplied in place: a limit of 0.00015
    // m with factor 1000 becomes 0.15, and a second call would scale it again. A vertical mark
    // sits at an x value, a horizontal one at a y value.
    for (PlotMark& mark : panel.marks) mark.value *= mark.vertical ? x.factor : y.factor;
    for (PlotBand& band : panel.bands) {
        band.from *= x.factor;
        band.to *= x.factor;
    }
}

// The total of a table, rising, and falling where it differs.
void AddTotal(PlotPanel& panel, const SweepTable& table, std::size_t column, const std::string& title,
              const std::string& swept, const std::string& colour, const std::string& csv) {
    // The title says "rising" only when a falling curve is drawn beside it.
    const bool differs = AnyDiffers(table);
    panel.series.push_back(Series(column, differs ? title + ", " + swept + " rising" : title, Rising(table), colour,
                                  false, csv));
    if (differs) {
        panel.series.push_back(Series(column, title + ", " + swept + " falling", FallingWhereDiffers(table), colour,
                                      true, csv));
    }
}

// The share of each law in force, where it acts (rows where it is not 0), titled
// briefly so that the legend stays beside the plot.
void AddShares(PlotPanel& panel, const SweepTable& table, std::initializer_list<std::pair<const char*, const char*>> shares) {
    std::size_t colour = 0;
    for (const auto& [output, law] : shares) {
        const int c = table.Column(output);
        // Also rejects a missing column (negative c), so c + 1 below is a valid 1-based number.
        if (!IsShare(table, c)) continue;
        const std::string column = std::to_string(c + 1);
        // Only the rising pass of a share is drawn, even where the total shows both. The colour
        // index advances here and not for skipped laws, so the drawn shares take the colours in
        // sequence.
        panel.series.push_back(Series(static_cast<std::size_t>(c) + 1, std::string(output) + " (" + law + ")",
                                      Rising(table) + " && $" + column + " != 0",
                                      kShareColours[colour++ % std::size(kShareColours)], false));
    }
}

// The regions and limits of one set on a DS panel.
void AddRanges(PlotPanel& panel, const DecodedList& decoded, const SweepResult& sweep, const std::string& colour,
               bool named, bool shade, const ShownUnit& length) {
    const double lo = sweep.ds_min;
    const double hi = sweep.ds_max;
    auto band = [&](double from, double to, const std::string& label, const char* fill) {
        // Clips the band to the swept span: a gap from -5 mm to 0.2 mm in a sweep of ±1 mm is
        // shaded from -1 mm to 0.2 mm. A band wholly outside ends with from >= to and is dropped.
        from = std::fmax(from, lo);
        to = std::fmin(to, hi);
        if (!(from < to) || !shade) return;
        PlotBand b;
        b.from = from;
        b.to = to;
        b.label = label;
        b.color = fill;
        panel.bands.push_back(b);
    };
    auto mark = [&](const char* name, double at) {
        // A limit outside the span is left out rather than moved to the edge, where it would show
        // a false value. Written this way, the test also drops NaN.
        if (!(at >= lo && at <= hi)) return;
        PlotMark m;
        m.vertical = true;
        m.value = at;
        // The label converts the value itself, while m.value stays in metres until InUnits scales
        // it.
        if (named) m.label = std::string(name) + " = " + Length(at, length);
        m.color = colour;
        panel.marks.push_back(m);
    };
    if (decoded.laws[Law::Backlash]) {
        band(sweep.dsbkll, sweep.dsbklu, "backlash gap", kGapColour);
        mark("DSBKLL", sweep.dsbkll);
        mark("DSBKLU", sweep.dsbklu);
    }
    if (decoded.laws[Law::SecondStep]) {
        // The second step is shaded on both outer sides, from each limit to the end of the span.
        // An infinite limit leaves its band empty and gets no mark.
        band(lo, sweep.dsstpl, "2nd step", kStepColour);
        band(sweep.dsstpu, hi, "2nd step", kStepColour);
        mark("DSSTPL", sweep.dsstpl);
        mark("DSSTPU", sweep.dsstpu);
    }
}

// The friction curve is swept over DV at one fixed DS, so the axis label has to say which DS and
// how it was chosen.
std::string FrictionLabel(const SweepResult& sweep, const ShownUnit& length) {
    return "DV [m/s] at DS = " + Length(sweep.at_ds, length) + " (" + sweep.at_ds_where + ")";
}

// "DS [mm] (DV = 0)"
std::string DsLabel(const ShownUnit& length, const std::string& more = "") {
    return "DS [" + length.unit + "] (DV = 0" + more + ")";
}

std::string TimeNote(const SweepResult& sweep) {
    // With no signals listed, the title leaves the time out.
    if (sweep.signals.empty()) return "";
    std::string note = "; signals at t = " + WithUnit(sweep.at_time, "s") + ":";
    for (const SweepSignal& s : sweep.signals) note += " " + s.parameter + " = " + s.signal + " = " + WithUnit(s.value, "");
    return note;
}

// A number in few characters: "1e+08" as "1e8", "0.001" as "1e-3".
std::string Compact(double value) {
    // Builds both forms and returns the shorter, the plain one on a tie. For 1e8 the printed text
    // "1.000000e+08" gives the digits "1" and the exponent 8, so "1e8".
    std::string plain = ShortNumberText(value);
    char text[32];
    std::snprintf(text, sizeof text, "%.6e", value);
    std::string mantissa = text;
    const std::size_t e = mantissa.find('e');
    // The trimming below stops once the point is gone, so "1.500000" becomes "1.5" and "1.000000"
    // becomes "1", while zeros before the point stay.
    std::string digits = mantissa.substr(0, e);
    while (digits.find('.') != std::string::npos && (digits.back() == '0' || digits.back() == '.')) digits.pop_back();
    // Reading the exponent as an integer drops the plus sign and leading zeros: "+08" becomes 8,
    // "-03" becomes -3.
    const int exponent = std::atoi(mantissa.c_str() + e + 1);
    const std::string scientific = digits + "e" + std::to_string(exponent);
    return scientific.size() < plain.size() ? scientific : plain;
}

// Whether every value of the table's column (1-based) is 0: a panel of it shows nothing.
bool AllZero(const SweepTable& table, std::size_t column) {
    // An empty table, column 0 or a row too short for the column also count as zero. The
    // comparison is exact, so a tiny value or NaN keeps the panel.
    return std::all_of(table.rows.begin(), table.rows.end(), [column](const std::vector<double>& r) {
        return column == 0 || column > r.size() || r[column - 1] == 0.0;
    });
}

// The panels of a sweep: x over the swept span exactly, the legends above them; a panel
// whose values are all 0 (no friction law, say) is left out, its absence said in the title.
void Arrange(PlotLayout& layout, std::vector<std::pair<PlotPanel, bool>> panels, double ds_min, double ds_max,
             double dv_min, double dv_max, const SweepUnits& units) {
    layout.legend_above = true;
    layout.right_margin = 4;
    std::string left_out;
    for (auto& [panel, zero] : panels) {
        // The friction panel is recognised by the start of its y label, so rewording that label in
        // the callers would give it the DS span.
        const bool over_dv = panel.ylabel.rfind("FFRC", 0) == 0;
        if (zero) {
            // The label up to its first blank names the panel: "FFRC [kN]" gives "FFRC".
            left_out += (left_out.empty() ? "" : ", ") + panel.ylabel.substr(0, panel.ylabel.find(' '));
            continue;
        }
        // DS ends need the same factor that InUnits gave the series, or the axis would not match
        // the curves. DV is shown in m/s and needs none.
        panel.x_from = over_dv ? dv_min : ds_min * units.length.factor;
        panel.x_to = over_dv ? dv_max : ds_max * units.length.factor;
        layout.panels.push_back(panel);
    }
    if (!left_out.empty()) layout.title += " (" + left_out + " 0 throughout: not drawn)";
}

}  // namespace

std::string NamedValues(const DecodedList& decoded, const std::vector<std::string>& only) {
    std::string text;
    for (const SlotReading* slot : decoded.Given()) {
        // An empty `only` means no filter, so all given parameters are named.
        if (!only.empty() && std::find(only.begin(), only.end(), slot->name) == only.end()) continue;
        std::string value = Trimmed(slot->item);
        if (slot->reference) {
            value = "'" + value + "'";
        } else if (slot->letter == 0 && slot->read.has_value() && Compact(*slot->read).size() < value.size()) {
            // Shortens a plain number, for example "100000000" to "1e8". An item with a unit
            // letter keeps its written text, since the bare value would lose the letter.
            value = Compact(*slot->read);
        }
        text += (text.empty() ? "" : ", ") + slot->name + "=" + value;
    }
    return text;
}

std::vector<std::string> DifferingParameters(const std::vector<const DecodedList*>& sets) {
    std::vector<std::string> names;
    if (sets.empty()) return names;
    // Compares the slots of the first set with those of the same name in each set, so the result
    // follows the first set's slot order.
    for (const SlotReading& slot : sets.front()->slots) {
        bool differs = false;
        for (const DecodedList* other : sets) {
            const SlotReading& s = (*other)[slot.name];
            // Compares written text, not values: "1e3" and "1000" count as different, and so does
            // a parameter given in one set and left out in another.
            differs = differs || s.given != slot.given || Trimmed(s.item) != Trimmed(slot.item);
        }
        if (differs) names.push_back(slot.name);
    }
    return names;
}

PlotLayout CurvePlot(const CurveSet& set, const std::string& name, const std::string& base) {
    // Both pointers are dereferenced unchecked, so the caller must supply a sweep and a decoded
    // list.
    const SweepResult& sweep = *set.sweep;
    const DecodedList& decoded = *set.decoded;
    PlotLayout layout;
    const std::string values = NamedValues(decoded);
    layout.title = "Quasi-static characteristic" + (name.empty() ? std::string() : " of '" + name + "'") + ": " +
                   (values.empty() ? "all defaults" : values) + TimeNote(sweep);
    layout.script = base + ".gp";
    layout.png = base + ".png";
    layout.svg = base + ".svg";

    const SweepUnits units = UnitsOf({&sweep});
    const ShownUnit& length = units.length;
    const SweepTable& r = sweep.rigidity;
    PlotPanel force;
    force.csv = set.rigidity_csv;
    force.x_column = 1;
    force.xlabel = DsLabel(length);
    force.ylabel = "FSTF [" + units.rigidity.unit + "]";
    // Column 2 is the total, r[1] in the table's rows; column 1 is the swept DS.
    AddTotal(force, r, 2, "FSTF", "DS", kTotalColour, "");
    AddShares(force, r, {{"FSTFPOL", "poly."},
                         {"FSTFPGR", "progr."},
                         {"FSTFDGR", "degr."},
                         {"FSTFBKL", "gap"},
                         {"FSTFSTP", "2nd step"},
                         {"FSTFCH_VAL", "char."}});
    AddRanges(force, decoded, sweep, "#606060", true, true, length);
    InUnits(force, length, units.rigidity);

    PlotPanel stiffness;
    stiffness.csv = set.rigidity_csv;
    stiffness.x_column = 1;
    stiffness.xlabel = DsLabel(length);
    stiffness.ylabel = "dFSTF/dDS [N/m]";
    // Only the rising pass of the slope is drawn, even where the passes differ.
    stiffness.series.push_back(Series(Col(r, kStiffnessColumn), "dFSTF/dDS", Rising(r), kTotalColour, false));
    AddRanges(stiffness, decoded, sweep, "#606060", true, true, length);
    // Only the DS axis changes unit; the slope stays in N/m, as its label says.
    InUnits(stiffness, length, {"N/m", 1.0});

    const SweepTable& f = sweep.friction;
    PlotPanel friction;
    friction.csv = set.friction_csv;
    friction.x_column = 1;
    friction.xlabel = FrictionLabel(sweep, length);
    friction.ylabel = "FFRC [" + units.friction.unit + "]";
    AddTotal(friction, f, 2, "FFRC", "DV", kTotalColour, "");
    AddShares(friction, f, {{"FVSC", "viscous"},
                            {"FFRCPOL", "poly."},
                            {"FFRCPGR", "progr."},
                            {"FFRCDGR", "degr."},
                            {"FFRCCH_VAL", "char."}});
    // No ranges are added here: the limits are values of DS and this panel runs over DV.
    InUnits(friction, {"m/s", 1.0}, units.friction);
    Arrange(layout,
            {{force, AllZero(r, 2)}, {stiffness, AllZero(r, Col(r, kStiffnessColumn))}, {friction, AllZero(f, 2)}},
            sweep.ds_min, sweep.ds_max, sweep.dv_min, sweep.dv_max, units);
    return layout;
}

PlotLayout ComparisonPlot(const std::vector<CurveSet>& sets, const std::string& base) {
    PlotLayout layout;
    std::vector<const DecodedList*> decoded;
    for (const CurveSet& s : sets) decoded.push_back(s.decoded);
    const std::vector<std::string> differing = DifferingParameters(decoded);
    std::vector<std::string> common;
    if (!sets.empty()) {
        // Parameters given in the first set and not differing are given alike in all sets, so they
        // go in the title once.
        for (const SlotReading* slot : sets.front().decoded->Given()) {
            if (std::find(differing.begin(), differing.end(), slot->name) == differing.end()) {
                common.push_back(slot->name);
            }
        }
    }
    // The test for an empty `common` is needed because NamedValues would take an empty list as
    // "name all" and claim differing values as shared.
    const std::string shared = sets.empty() || common.empty() ? std::string() : NamedValues(*sets.front().decoded, common);
    layout.title = "Quasi-static characteristics of " + std::to_string(sets.size()) + " parameter sets" +
                   (shared.empty() ? std::string() : "; all with " + shared) +
                   (sets.empty() ? std::string() : TimeNote(*sets.front().sweep));
    layout.script = base + ".gp";
    layout.png = base + ".png";
    layout.svg = base + ".svg";

    // The ranges are drawn once when every set has the same, else per set in its colour.
    bool same_ranges = true;
    for (const CurveSet& s : sets) {
        const SweepResult& a = *s.sweep;
        const SweepResult& b = *sets.front().sweep;
        // Whether the laws are in force counts too: equal limits still draw differently when one
        // set has the law off.
        same_ranges = same_ranges && a.dsbklu == b.dsbklu && a.dsbkll == b.dsbkll && a.dsstpu == b.dsstpu &&
                      a.dsstpl == b.dsstpl && s.decoded->laws[Law::Backlash] == sets.front().decoded->laws[Law::Backlash] &&
                      s.decoded->laws[Law::SecondStep] == sets.front().decoded->laws[Law::SecondStep];
    }
    std::vector<const SweepResult*> sweeps;
    for (const CurveSet& s : sets) sweeps.push_back(s.sweep);
    const SweepUnits units = UnitsOf(sweeps);
    const ShownUnit& length = units.length;
    const std::string ds_label =
        same_ranges ? DsLabel(length) : DsLabel(length, "; each set's range limits dashed in its colour");
    PlotPanel force;
    force.xlabel = ds_label;
    force.ylabel = "FSTF [" + units.rigidity.unit + "]";
    PlotPanel stiffness;
    stiffness.xlabel = ds_label;
    stiffness.ylabel = "dFSTF/dDS [N/m]";
    PlotPanel friction;
    friction.ylabel = "FFRC [" + units.friction.unit + "]";
    bool same_friction_point = true;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const CurveSet& s = sets[i];
        // Colours repeat from the ninth set on.
        const std::string colour = kPalette[i % std::size(kPalette)];
        const SweepTable& r = s.sweep->rigidity;
        const SweepTable& f = s.sweep->friction;
        AddTotal(force, r, 2, s.label, "DS", colour, s.rigidity_csv);
        stiffness.series.push_back(Series(Col(r, kStiffnessColumn), s.label, Rising(r), colour, false, s.rigidity_csv));
        AddTotal(friction, f, 2, s.label, "DV", colour, s.friction_csv);
        // Shared ranges are shaded and their limits named once; the limits of sets whose
        // ranges differ are lines in the set's colour, unnamed (they would overlap).
        if (!same_ranges || i == 0) {
            AddRanges(force, *s.decoded, *s.sweep, same_ranges ? "#606060" : colour, same_ranges, same_ranges, length);
            AddRanges(stiffness, *s.decoded, *s.sweep, same_ranges ? "#606060" : colour, same_ranges, same_ranges,
                      length);
        }
        same_friction_point = same_friction_point && s.sweep->at_ds == sets.front().sweep->at_ds;
    }
    // With no sets there is no front() to read below; the layout returned has its title and file
    // names but no panels.
    if (sets.empty()) return layout;
    // These series read their own files, so each gets its x column, the swept variable, as well.
    for (PlotPanel* panel : {&force, &stiffness, &friction}) {
        for (PlotSeries& series : panel->series) series.x_column = 1;
    }
    friction.xlabel = same_friction_point ? FrictionLabel(*sets.front().sweep, length)
                                          : "DV [m/s] (each set in contact beyond its DSBKLU, or at its DS0)";
    // Scaling waits until the loop has added the ranges of all sets, so each mark and band is
    // multiplied once.
    InUnits(force, length, units.rigidity);
    InUnits(stiffness, length, {"N/m", 1.0});
    InUnits(friction, {"m/s", 1.0}, units.friction);
    // Every series names its own file; the panels' own data is the first set's.
    force.csv = stiffness.csv = sets.front().rigidity_csv;
    friction.csv = sets.front().friction_csv;
    force.x_column = stiffness.x_column = friction.x_column = 1;
    // A panel is left out only when it is zero in all sets; one set with friction keeps the
    // friction panel for the rest.
    bool zero_force = true, zero_stiffness = true, zero_friction = true;
    // The start values are replaced by the first set, and the axes then cover the union of the
    // spans: 0 to 1 mm and -2 to 0.5 mm give -2 to 1 mm.
    double ds_min = HUGE_VAL, ds_max = -HUGE_VAL, dv_min = HUGE_VAL, dv_max = -HUGE_VAL;
    for (const CurveSet& s : sets) {
        const SweepTable& r = s.sweep->rigidity;
        zero_force = zero_force && AllZero(r, 2);
        zero_stiffness = zero_stiffness && AllZero(r, Col(r, kStiffnessColumn));
        zero_friction = zero_friction && AllZero(s.sweep->friction, 2);
        ds_min = std::fmin(ds_min, s.sweep->ds_min);
        ds_max = std::fmax(ds_max, s.sweep->ds_max);
        dv_min = std::fmin(dv_min, s.sweep->dv_min);
        dv_max = std::fmax(dv_max, s.sweep->dv_max);
    }
    Arrange(layout, {{force, zero_force}, {stiffness, zero_stiffness}, {friction, zero_friction}}, ds_min, ds_max,
            dv_min, dv_max, units);
    return layout;
}

}  // namespace tevrak_host::design
