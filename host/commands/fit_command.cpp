// tevrak-host fit: free parameters fitted to measured data through the plug-in. The
// fitted parameter list alone goes to standard output, so it can be piped or pasted; the
// table, the statistics, the warnings and the files written go to standard error.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "design/checks.h"
#include "design/decoded_list.h"
#include "design/list_builder.h"
#include "fit/fit_data.h"
#include "fit/fit_problem.h"
#include "fit/fit_report.h"
#include "io/atomic_file.h"
#include "io/json_text.h"
#include "io/number_text.h"
#include "names/nearest_names.h"
#include "os/os.h"
#include "output/plot.h"

namespace tevrak_host::commands {

namespace {

struct FitOptions {
    std::string data_path;
    std::vector<std::string> fit;
    std::vector<std::string> settings;
    std::string columns;
    std::string quantity;
    std::string compare;
    double noise = 0.0;
    int starts = 16;
    bool json = false;
    OutputOptions output;
};

const CLI::Validator kQuantity(
    [](std::string& text) {
        fit::ForceQuantity ignored;
        return fit::QuantityFromName(text, ignored)
                   ? std::string()
                   : "takes DF, FSTF or FFRC" + DidYouMean(NearestNames(text, {"DF", "FSTF", "FFRC"}));
    },
    "");

// The number of intervals, not of points: the loop below includes both ends and so makes 401
// points.
constexpr int kCurvePoints = 400;

// Points over the data's span of DS (or DV), the other argument held at the data's value.
std::vector<fit::ModelPoint> CurvePoints(const fit::FitData& data, bool over_ds, std::vector<double>& x) {
    // The infinities give way to the first finite value of either sign. At least one row is
    // needed, since the loop below reads the first row for the argument that is held.
    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    for (const fit::DataRow& row : data.rows) {
        const double v = over_ds ? row.ds : row.dv;
        low = std::fmin(low, v);
        high = std::fmax(high, v);
    }
    std::vector<fit::ModelPoint> points;
    x.clear();
    for (int i = 0; i <= kCurvePoints; ++i) {
        // Evenly spaced with both ends included: for a span of -0.1 to 0.3, i = 0 gives -0.1, i =
        // 100 gives 0 and i = 400 gives 0.3. The product is taken first and in floating point, so
        // no integer division cuts it to zero.
        const double v = low + (high - low) * i / kCurvePoints;
        x.push_back(v);
        // The first row stands for all rows in the held argument. That holds because the caller
        // asks for a curve only when exactly one of ds_varies and dv_varies is set.
        points.push_back(over_ds ? fit::ModelPoint{v, data.rows.front().dv} : fit::ModelPoint{data.rows.front().ds, v});
    }
    return points;
}

// Whether consecutive rows lie close together, as in a record over time: on average
// less than a twentieth of the span apart in DS and DV.
bool FollowsOn(const fit::FitData& data) {
    // Two rows say nothing about a record, as their single step is the whole span. The early
    // return also keeps size() - 1 below from wrapping around when there are no rows.
    if (data.rows.size() < 3) return false;
    double ds_low = HUGE_VAL, ds_high = -HUGE_VAL, dv_low = HUGE_VAL, dv_high = -HUGE_VAL;
    double ds_steps = 0.0, dv_steps = 0.0;
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        const fit::DataRow& r = data.rows[i];
        ds_low = std::fmin(ds_low, r.ds);
        ds_high = std::fmax(ds_high, r.ds);
        dv_low = std::fmin(dv_low, r.dv);
        dv_high = std::fmax(dv_high, r.dv);
        if (i > 0) {
            ds_steps += std::fabs(r.ds - data.rows[i - 1].ds);
            dv_steps += std::fabs(r.dv - data.rows[i - 1].dv);
        }
    }
    // The mean step is the path length over the number of steps. DS rising evenly from 0 to 1 over
    // 101 rows gives 1 / 100 = 0.01, within 0.05 of the span, so it counts as a record. Eleven
    // rows that jump up and down between 0 and 1 give 10 / 10 = 1 and do not.
    const double steps = static_cast<double>(data.rows.size() - 1);
    // Both arguments must pass. One that stays constant compares 0 with 0 and passes, which is why
    // the test is "at most" and why data with only DS varying can still be a record.
    return ds_steps / steps <= 0.05 * (ds_high - ds_low) && dv_steps / steps <= 0.05 * (dv_high - dv_low);
}

// Looks a value up by name in two parallel vectors, where values[i] belongs to info[i]; the
// shorter one bounds the search. An unknown name gives 0, which the callers' tests for above or
// below zero treat as a limit that is not set, so nothing is drawn for it.
double ValueOf(const std::vector<fit::ParameterInfo>& info, const std::vector<double>& values, const char* name) {
    for (std::size_t i = 0; i < info.size() && i < values.size(); ++i) {
        if (info[i].name == name) return values[i];
    }
    return 0.0;
}

// The request and the column choice from the command line; false with the message printed.
bool ReadRequest(const FitOptions& options, fit::FitRequest& request, fit::ColumnChoice& columns) {
    std::string error;
    if (!options.columns.empty() && !fit::ParseColumnChoice(options.columns, columns, error)) {
        PrintError(error);
        return false;
    }
    for (const std::string& names : options.fit) {
        for (const std::string& name : SplitParameterList(names)) {
            if (!name.empty()) request.free.push_back(name);
        }
    }
    for (const std::string& text : options.settings) {
        design::Setting setting;
        if (!design::ParseSetting(text, setting, error)) {
            PrintError("--set " + error);
            return false;
        }
        request.settings.push_back({setting.parameter, setting.text});
    }
    request.noise = options.noise;
    request.max_starts = options.starts;
    return true;
}

// Runs the fit; on a terminal, a fit that takes a while shows which start it is at.
bool RunFit(fit::Fitter& fitter, std::size_t rows, fit::FitResult& result, std::string& error) {
    const auto began = std::chrono::steady_clock::now();
    bool shown = false;
    if (os::IsTerminal(stderr)) {
        fitter.on_start = [&](int start, int starts) {
            if (std::chrono::steady_clock::now() - began < std::chrono::seconds(2)) return;
            std::fprintf(stderr, "\r  fitting %zu rows: start %d of %d", rows, start, starts);
            std::fflush(stderr);
            shown = true;
        };
    }
    const bool done = fitter.Run(result, error);
    if (shown) std::fprintf(stderr, "\r%60s\r", "");
    return done;
}

// What `explain` says of the fitted list's meaning: laws without effect, a missing
// coefficient, the jump at a backlash limit. Decoded in a session of its own, so the
// fit's messages stay the fit's.
void AddListWarnings(const std::string& plugin_path, fit::FitResult& result) {
    PluginSession checks;
    design::DecodedList decoded;
    std::string error;
    if (!checks.Open(plugin_path, error) || !design::DecodeList(checks, "fit", result.list, decoded, error)) return;
    for (const design::Warning& w : design::CheckList(decoded, false)) {
        if (w.check == design::Check::NoEffect || w.check == design::Check::Missing ||
            w.check == design::Check::ConstantTerm || w.check == design::Check::Jump || w.check == design::Check::Limits) {
            result.warnings.push_back(w.text);
        }
    }
}

// The report on standard error: the table and statistics, the comparison, the warnings,
// the element's messages.
std::string ReportText(const FitOptions& options, const fit::FitData& data, const fit::FitResult& result,
                       const fit::Fitter& fitter, const PluginSession& session, const std::vector<double>& compare) {
    std::string report = fit::FitReport(data, result, fitter.held_list(), options.noise);
    if (!compare.empty()) {
        double sum = 0.0;
        for (std::size_t i = 0; i < compare.size(); ++i) sum += (compare[i] - data.rows[i].force) * (compare[i] - data.rows[i].force);
        report += "  compared with \"" + options.compare + "\": residual RMS " +
                  fit::Short(std::sqrt(sum / static_cast<double>(compare.size()))) + " N\n";
    }
    for (const std::string& warning : result.warnings) report += "  warning: " + warning + "\n";
    if (!session.messages().empty()) {
        report += "  the element sent " + std::to_string(session.messages().size()) +
                  " messages during the fit, the first: " + session.messages().front().text + "\n";
    }
    return report;
}

// The files of a fit: STEM.csv (the rows with the fitted force), STEM_curve.csv where the
// data is one curve, and the plot.
struct FitFiles {
    std::string base;
    std::string rows_csv;
    std::string curve_csv;
    bool curve = false;    // a curve over the one argument that varies
    bool over_ds = false;  // ... which is DS (else DV)
};

// The fitted (and compared) curve over the data's span, written to `curve_csv`.
bool WriteCurve(fit::Fitter& fitter, const FitOptions& options, const fit::FitData& data, const fit::FitResult& result,
                const FitFiles& files, PendingFiles& pending, std::string& error) {
    std::vector<double> x;
    const std::vector<fit::ModelPoint> points = CurvePoints(data, files.over_ds, x);
    std::vector<double> fitted;
    std::vector<double> compared;
    if (!fitter.Evaluate(result.list, points, fitted, error) ||
        (!options.compare.empty() && !fitter.Evaluate(options.compare, points, compared, error))) {
        error = "the fitted curve: " + error;
        return false;
    }
    return pending.Write(files.curve_csv,
                               fit::CurveCsv(files.over_ds ? "DS [m]" : "DV [m/s]", x, fitted, compared,
                                             fit::QuantityName(data.quantity)),
                               error);
}

// The units the plot shows, chosen for the data (a reader's: mm or µm below a metre, kN
// from 10 kN); the CSVs stay SI.
struct FitUnits {
    ShownUnit length;
    ShownUnit force;
};

FitUnits UnitsOf(const fit::FitData& data) {
    double ds = 0.0;
    double force = 0.0;
    for (const fit::DataRow& r : data.rows) {
        if (std::isfinite(r.ds)) ds = std::fmax(ds, std::fabs(r.ds));
        if (std::isfinite(r.force)) force = std::fmax(force, std::fabs(r.force));
    }
    return {ReaderUnit("m", ds), ReaderUnit("N", force)};
}

// A panel of the force over DS or DV: the measured points light, the fitted force over
// them: a curve where the data is one, a line through the rows where they follow each
// other as in a record, else the fitted force at each row. Over DS, the fitted backlash
// as a band and the second step's limits as marks.
PlotPanel ForcePanel(const FitOptions& options, const fit::FitData& data, const FitFiles& files,
                     const std::vector<fit::ParameterInfo>& info, const std::vector<double>& fitted_values, bool ds_axis) {
    const FitUnits units = UnitsOf(data);
    const double x_factor = ds_axis ? units.length.factor : 1.0;
    PlotPanel panel;
    panel.ylabel = std::string(fit::QuantityName(data.quantity)) + " [" + units.force.unit + "]";
    panel.x_column = ds_axis ? 2 : 3;
    panel.xlabel = ds_axis ? "DS [" + units.length.unit + "]" : "DV [m/s]";
    const bool record = FollowsOn(data);
    PlotSeries measured = LineSeries(4, "measured");
    measured.points = true;
    measured.color = "#5b8fd6";
    panel.series.push_back(measured);
    const bool as_curve = files.curve && files.over_ds == ds_axis;
    PlotSeries fitted = LineSeries(as_curve ? 2 : 5, "fitted");
    fitted.color = "#d62728";
    if (as_curve) {
        fitted.csv = files.curve_csv;
        fitted.x_column = 1;
    } else {
        fitted.points = !record;
    }
    // The compared line under the fitted one and wider, so that it shows where they agree.
    if (!options.compare.empty()) {
        PlotSeries other = LineSeries(as_curve ? 3 : 7, "compared: " + options.compare);
        other.color = "#2ca02c";
        other.width = 4.0;
        if (as_curve) {
            other.csv = files.curve_csv;
            other.x_column = 1;
        } else {
            other.points = !record;
            other.point_type = 6;
        }
        panel.series.push_back(other);
    }
    panel.series.push_back(fitted);
    if (ds_axis) {
        const double upper = ValueOf(info, fitted_values, "DSBKLU");
        const double lower = ValueOf(info, fitted_values, "DSBKLL");
        if (upper > 0.0 || lower < 0.0) {
            panel.bands.push_back({lower * x_factor, upper * x_factor, "backlash", "#eeeeee"});
        }
        const double step_upper = ValueOf(info, fitted_values, "DSSTPU");
        const double step_lower = ValueOf(info, fitted_values, "DSSTPL");
        if (step_upper > 0.0) panel.marks.push_back({true, step_upper * x_factor, "DSSTPU", "#808080"});
        if (step_lower < 0.0) panel.marks.push_back({true, step_lower * x_factor, "DSSTPL", "#808080"});
    }
    for (PlotSeries& series : panel.series) {
        series.scale = units.force.factor;
        series.x_scale = x_factor;
    }
    return panel;
}

// The residuals over DS (or DV), with the zero line and the noise level when given.
PlotPanel ResidualPanel(const FitOptions& options, const fit::FitData& data) {
    const ShownUnit length = UnitsOf(data).length;
    PlotPanel residuals;
    residuals.ylabel = "residual [N]";
    residuals.x_column = data.ds_varies ? 2 : 3;
    residuals.xlabel = data.ds_varies ? "DS [" + length.unit + "]" : "DV [m/s]";
    PlotSeries r = LineSeries(6, "fitted - measured");
    r.points = true;
    r.color = "#d62728";
    residuals.series.push_back(r);
    if (!options.compare.empty()) {
        PlotSeries c = LineSeries(8, "compared - measured");
        c.points = true;
        c.color = "#2ca02c";
        residuals.series.push_back(c);
    }
    if (data.ds_varies) {
        for (PlotSeries& series : residuals.series) series.x_scale = length.factor;
    }
    residuals.marks.push_back({false, 0.0, "", "#404040"});
    if (options.noise > 0.0) {
        residuals.marks.push_back({false, options.noise, "noise level", "#808080"});
        residuals.marks.push_back({false, -options.noise, "", "#808080"});
    }
    return residuals;
}

bool DrawFitPlot(fit::Fitter& fitter, const FitOptions& options, const fit::FitData& data,
                 const fit::FitResult& result, const FitFiles& files, const PendingFiles& pending,
                 std::vector<std::string>& written, std::string& plot_note) {
    std::vector<double> fitted_values;
    std::string error;
    fitter.ValuesInForce(result.list, fitted_values, error);
    PlotLayout layout;
    // The fitted parameters by name, value and unit; the whole list is in the report.
    std::string fitted;
    for (const fit::FreeParameter& p : result.parameters) {
        // Lengths below a metre in mm (below 10 µm in µm), as a reader writes them.
        const double size = std::fabs(p.value);
        const bool micro = p.unit == "m" && size > 0.0 && size < 1e-5;
        const bool milli = p.unit == "m" && size >= 1e-5 && size < 1.0;
        const std::string value = ShortNumberText(micro ? p.value * 1e6 : milli ? p.value * 1e3 : p.value);
        const std::string unit = micro ? "µm" : milli ? "mm" : p.unit;
        fitted += (fitted.empty() ? "" : ", ") + p.name + " = " + value + (unit.empty() ? "" : " " + unit);
    }
    layout.title = "Fit of " + std::string(fit::QuantityName(data.quantity)) + " to " + data.file + ": " +
                   (fitted.empty() ? result.list : fitted);
    layout.csv = files.rows_csv;
    layout.legend_above = true;
    layout.right_margin = options.noise > 0.0 ? 14 : 4;  // room for the label of the noise level
    layout.script = files.base + ".gp";
    layout.png = files.base + ".png";
    layout.svg = files.base + ".svg";
    if (data.ds_varies) layout.panels.push_back(ForcePanel(options, data, files, fitter.parameters(), fitted_values, true));
    if (data.dv_varies) layout.panels.push_back(ForcePanel(options, data, files, fitter.parameters(), fitted_values, false));
    layout.panels.push_back(ResidualPanel(options, data));
    // Drawn from this fit's own tables, before they are renamed into place.
    layout.read_from = pending.readable_paths();
    return DrawPlot(layout, written, plot_note);
}

// Writes the files; those written are added to `written`, a skipped or failed plot's
// explanation to `plot_note`. False (with the message printed) when one failed.
bool WriteFitFiles(fit::Fitter& fitter, FitOptions& options, const fit::FitData& data, const fit::FitResult& result,
                   const std::vector<double>& compare, std::vector<std::string>& written, std::string& plot_note) {
    OutputOptions& output = options.output;
    if (output.stem.empty()) {
        output.stem = options.data_path == "-" ? std::string("fit") : StemOf(options.data_path) + "_fit";
    }
    FitFiles files;
    files.base = OutputBase(output);
    files.rows_csv = files.base + ".csv";
    files.curve_csv = files.base + "_curve.csv";
    std::vector<NamedFile> outputs = {{"the CSV", files.rows_csv}, {"the curve's CSV", files.curve_csv}};
    if (output.plot) {
        for (const char* kind : {"PNG", "SVG"}) {
            outputs.push_back({std::string("the ") + kind, files.base + (kind[0] == 'P' ? ".png" : ".svg")});
        }
        outputs.push_back({"the plot script", files.base + ".gp"});
    }
    std::vector<NamedFile> inputs;
    if (options.data_path != "-") inputs.push_back({"the data", options.data_path});
    if (!DistinctFiles(outputs, inputs) || !MakeOutputDirectory(output.out_dir)) return false;
    // A curve over the one argument that varies; data that varies in both shows the
    // fitted force at its rows.
    files.curve = data.ds_varies != data.dv_varies;
    files.over_ds = data.ds_varies;
    std::string error;
    PendingFiles pending;
    if (!pending.Write(files.rows_csv, fit::RowsCsv(data, result, compare), error) ||
        (files.curve && !WriteCurve(fitter, options, data, result, files, pending, error))) {
        PrintError(error);
        return false;
    }
    std::vector<std::string> pictures;
    const bool drawn = !output.plot || DrawFitPlot(fitter, options, data, result, files, pending, pictures, plot_note);
    if (!pending.CommitAll(written, error)) {
        PrintError(error);
        return false;
    }
    written.insert(written.end(), pictures.begin(), pictures.end());
    return drawn;
}

// The result for programs (fit --json): the list, each free parameter, the residual
// statistics, the warnings and the files written.
std::string FitJson(const fit::FitResult& result, const std::vector<std::string>& written) {
    std::string out = "{\n  \"list\": " + JsonString(result.list) + ",\n  \"parameters\": [";
    for (std::size_t i = 0; i < result.parameters.size(); ++i) {
        const fit::FreeParameter& p = result.parameters[i];
        // The 95 % interval as the report prints it; null where there is none.
        const double half = result.interval_factor * p.standard_error;
        out += std::string(i == 0 ? "" : ",") + "\n    {\"name\": " + JsonString(p.name) + ", \"unit\": " +
               JsonString(p.unit) + ", \"value\": " + JsonNumber(p.value) + ", \"text\": " + JsonString(p.text) +
               ", \"stderr\": " + JsonNumber(p.standard_error) + ", \"start\": " + JsonNumber(p.start) +
               ", \"lower\": " + JsonNumber(p.lower) + ", \"upper\": " + JsonNumber(p.upper) +
               ", \"interval\": [" + JsonNumber(p.value - half) + ", " + JsonNumber(p.value + half) + "]" +
               ", \"at_bound\": " + std::to_string(p.at_bound) + ", \"no_effect\": " + JsonBool(p.no_effect) + "}";
    }
    out += "\n  ],\n  \"rms\": " + JsonNumber(result.rms) + ", \"largest\": " + JsonNumber(result.largest) +
           ", \"sigma\": " + JsonNumber(result.sigma) + ", \"sigma_estimated\": " + JsonBool(result.sigma_estimated) +
           ", \"degrees_of_freedom\": " + std::to_string(result.degrees_of_freedom) +
           ", \"interval_factor\": " + JsonNumber(result.interval_factor) +
           ",\n  \"runs\": " + std::to_string(result.runs) + ", \"runs_expected\": " +
           JsonNumber(result.runs_expected) + ", \"starts\": " + std::to_string(result.starts_run) +
           ", \"starts_at_best\": " + std::to_string(result.starts_at_best) + ",\n  \"coupled\": [";
    for (std::size_t i = 0; i < result.coupled.size(); ++i) {
        const fit::CoupledPair& c = result.coupled[i];
        out += std::string(i == 0 ? "" : ", ") + "[" + JsonString(result.parameters[c.a].name) + ", " +
               JsonString(result.parameters[c.b].name) + ", " + JsonNumber(c.correlation) + "]";
    }
    out += "],\n  \"warnings\": " + JsonStrings(result.warnings) + ",\n  \"written\": " + JsonStrings(written) +
           "\n}\n";
    return out;
}

int RunFitCommand(const GlobalOptions& global, FitOptions options) {
    fit::FitRequest request;
    fit::ColumnChoice columns;
    if (!ReadRequest(options, request, columns)) return kExitUsage;
    fit::ForceQuantity quantity = fit::ForceQuantity::DF;
    const bool quantity_given = !options.quantity.empty();
    if (quantity_given) fit::QuantityFromName(options.quantity, quantity);

    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    fit::FitData data;
    std::string error;
    if (!fit::ReadFitData(options.data_path, columns, quantity_given, quantity, data, error)) {
        PrintError(error);
        return kExitFailure;
    }
    fit::Fitter fitter(session, data);
    if (!fitter.Prepare(request, error)) {
        PrintError(error);
        return kExitFailure;
    }
    std::vector<double> ignored;
    if (!options.compare.empty() && !fitter.ValuesInForce(options.compare, ignored, error)) {
        PrintError("--compare: " + error);
        return kExitFailure;
    }
    fit::FitResult result;
    std::vector<double> compare;
    if (!RunFit(fitter, data.rows.size(), result, error)) {
        PrintError("the fit failed: " + error);
        return kExitFailure;
    }
    if (!options.compare.empty() && !fitter.EvaluateRows(options.compare, compare, error)) {
        PrintError("--compare: " + error);
        return kExitFailure;
    }
    result.warnings = fit::FitWarnings(data, result, options.noise);
    AddListWarnings(global.plugin_path, result);

    std::string report = ReportText(options, data, result, fitter, session, compare);
    std::vector<std::string> written;
    std::string plot_note;
    const bool ok = WriteFitFiles(fitter, options, data, result, compare, written, plot_note);
    for (const std::string& file : written) report += "  wrote " + file + "\n";
    if (!plot_note.empty()) report += "  " + plot_note + "\n";
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    if (options.json) {
        std::fputs(FitJson(result, written).c_str(), stdout);
    } else {
        std::printf("%s\n", result.list.c_str());
    }
    return ok ? 0 : kExitFailure;
}

}  // namespace

Command AddFitCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<FitOptions>();
    CLI::App* command = app.add_subcommand(
        "fit",
        "fit parameters to measured data (DS, optionally DV, and a force) through the element itself; prints the "
        "fitted parameter list on standard output, the table, statistics and warnings on standard error, and "
        "writes STEM.csv and its plot");
    command->add_option("data", options->data_path, "the measured data, a CSV table with a header line ('-': standard input)")
        ->type_name("DATA.csv")
        ->required();
    command->add_flag("--json", options->json,
                      "print the result as one JSON object on standard output in place of the list, for programs");
    command->add_option("--fit", options->fit, "the free parameters: --fit C,DSBKLU,DSBKLL (repeatable)")
        ->type_name("NAME[,NAME...]")
        ->required();
    command->add_option("--set", options->settings,
                        "a parameter held at a value, or the start of a free one (repeatable): --set KVSC=50")
        ->type_name("NAME=VALUE")
        ->check(kSettingValidator);
    command->add_option("--columns", options->columns,
                        "the columns to read, by header name or number (default: DS, DV, and DF, FSTF or FFRC)")
        ->type_name("ds=COL,dv=COL,force=COL");
    command->add_option("--force", options->quantity,
                        "what the force column measures: DF (the element force), FSTF (a pure spring curve) or FFRC "
                        "(a pure damper curve); default: the column's name, else DF")
        ->type_name("DF|FSTF|FFRC")
        ->check(kQuantity);
    TakesQuantity(command
                      ->add_option("--noise", options->noise,
                                   "the measurement's noise level (standard deviation), when known: the residual is "
                                   "judged against it and the standard errors assume it")
                      ->type_name("SIGMA"),
                  UnitKind::Force, Allowed::Positive);
    TakesWholeNumber(
        command->add_option("--starts", options->starts, "starts at most, for laws with local minima, from 1 to 1000")
            ->type_name("N")
            ->capture_default_str(),
        1, 1000);
    command->add_option("--compare", options->compare,
                        "a second parameter list, exactly as a host passes it, drawn and judged beside the fit")
        ->type_name("LIST");
    AddOutputOptions(*command, options->output, "DATA_fit");
    AddNumbersNote(*command, true);
    return {command, [&global, options] { return RunFitCommand(global, *options); }};
}

}  // namespace tevrak_host::commands
