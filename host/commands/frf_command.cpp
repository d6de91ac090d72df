// tevrak-host frf: the frequency response from a source of a scenario to a quantity of
// its network, linear (from the linearisation at an operating point) or by stepped-sine
// simulation at an amplitude, with its CSV and Bode plot.
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/frequency_common.h"
#include "frequency/range.h"
#include "frequency/response.h"
#include "io/atomic_file.h"
#include "io/number_text.h"
#include "output/plot.h"

namespace tevrak_host::commands {

namespace {

// AddFrfCommand binds the parser to these fields and RunFrfCommand works on a copy of them. An
// amplitude above 0 selects the stepped-sine path, and any other value the linear one, which
// leaves periods and settle unused.
struct FrfOptions {
    std::string scenario_path;
    std::string input;
    std::string output_quantity;
    std::string frequencies;
    OperatingOptions operating;
    double amplitude = 0.0;  // 0: the linear response
    std::string amplitude_unit;  // the unit written after it, or ""
    int periods = 10;
    // A negative value means that --settle was not given. The option accepts non-negative times
    // only, so -1 cannot come from the command line, and an explicit 0 stays a real request for no
    // settling time.
    double settle = -1.0;
    OutputOptions output;
};

// "m/N", "(m/s)/N".
std::string RatioUnit(const std::string& out, const std::string& in) {
    // A unit gets parentheses only when it holds a slash itself, so m over m/s becomes "m/(m/s)"
    // rather than the ambiguous "m/m/s", while m over N stays "m/N".
    const auto wrap = [](const std::string& u) { return u.find('/') != std::string::npos ? "(" + u + ")" : u; };
    return wrap(out) + "/" + wrap(in);
}

// The linear response drawn under the stepped sine's points, at 400 frequencies of the range.
PlotLayout BodePlot(const std::string& title, const std::string& csv, const std::string& base, const std::string& unit,
                    const frequency::PointRange& range, bool stepped, const std::string& stepped_title,
                    const std::string& linear_curve) {
    const bool log_x = range.log;
    PlotLayout layout;
    layout.title = title;
    layout.csv = csv;
    layout.script = base + ".gp";
    layout.png = base + ".png";
    layout.svg = base + ".svg";
    layout.xlabel = "frequency [Hz]";
    layout.legend_above = true;
    PlotPanel magnitude;
    magnitude.ylabel = "magnitude [" + unit + "]";
    magnitude.log_y = true;
    magnitude.log_x = log_x;
    PlotPanel phase;
    phase.ylabel = "phase [deg]";
    phase.log_x = log_x;
    // With a single frequency min equals max, and setting both limits would give an axis of zero
    // width, so the panels then keep their default limits.
    if (range.max > range.min) {
        magnitude.x_from = phase.x_from = range.min;
        magnitude.x_to = phase.x_to = range.max;
    }
    magnitude.xtics = phase.xtics = frequency::LogTicks(range);
    // The curve is empty when the linear model has no response for this input or quantity, and the
    // stepped points are then drawn alone.
    if (stepped && !linear_curve.empty()) {
        layout.data.push_back(PlotData{"$linear", linear_curve});
        for (PlotPanel* panel : {&magnitude, &phase}) {
            // The columns follow the text RunFrfCommand builds for the curve: 1 is the frequency,
            // 2 the magnitude, 3 the phase. A change of order there must be made here too.
            PlotSeries line = LineSeries(panel == &magnitude ? 2 : 3, "linear");
            line.csv = "$linear";
            line.x_column = 1;
            line.color = "#808080";
            panel->series.push_back(line);
        }
    }
    // Both branches read columns 2 and 3 of the CSV, because those hold the stepped response in a
    // stepped run and the linear one otherwise. The CSV's own linear columns, 4 and 5, are not
    // drawn; the finer $linear data stands in for them.
    if (stepped) {
        PlotSeries m = LineSeries(2, stepped_title);
        m.points = true;
        m.color = "#c03030";
        magnitude.series.push_back(m);
        PlotSeries p = LineSeries(3, stepped_title);
        p.points = true;
        p.color = "#c03030";
        phase.series.push_back(p);
    } else {
        magnitude.series.push_back(LineSeries(2, "magnitude"));
        phase.series.push_back(LineSeries(3, "phase"));
    }
    // The panels are copied into the layout here, so anything set on magnitude or phase after this
    // line would be lost.
    layout.panels = {magnitude, phase};
    return layout;
}

// Linearises first, even for a stepped run, which needs the model for its default settling time
// and for the linear response set beside it. The input, output and their combination are then
// checked before any stepped simulation starts, and files are written only after the response is
// complete. Each failure returns its exit code at once, except that of the plot, which is held
// back until the report has been printed.
int RunFrfCommand(const GlobalOptions& global, FrfOptions options) {
    frequency::PointRange range;
    std::string error;
    frequency::ParseRange(options.frequencies, true, range, error);
    const std::vector<double> frequencies = range.Values();
    const bool stepped = options.amplitude > 0.0;

    auto run = std::make_unique<LinearisedScenario>();
    if (const int code = LineariseScenario(global, options.scenario_path, options.operating, *run); code != 0) {
        return code;
    }
    frequency::InputSource input;
    frequency::OutputQuantity quantity;
    // The flag !stepped tells FindOutput whether the quantity has to suit the linear response; a
    // stepped run may ask for more quantities. The first lookup to fail stops the test and leaves
    // its text in error.
    if (!frequency::FindInput(run->scenario, run->simulation, options.input, input, error) ||
        !frequency::FindOutput(run->simulation, options.output_quantity, !stepped, quantity, error)) {
        PrintError(error);
        return kExitFailure;
    }
    // The parser accepts both force and velocity units, since the input's own unit is known only
    // once the scenario has been read. An amplitude written in m/s for an input in N is therefore
    // refused here, while a bare number passes and counts in the input's unit.
    if (stepped && !options.amplitude_unit.empty() && options.amplitude_unit != input.unit) {
        PrintError("--amplitude is in " + options.amplitude_unit + ", but the input '" + input.name + "' is in " +
                   input.unit + ": give the amplitude in " + input.unit + " or without a unit");
        return kExitUsage;
    }
    if (!stepped && !input.other_use.empty()) {
        PrintError("--input '" + input.name + "': the signal sets " + input.other_use +
                   ", which the linear response cannot take as an input; --amplitude simulates it");
        return kExitFailure;
    }
    // A stepped run may go on without a linear response. The vector linear then stays empty, so
    // every later use that indexes it has to test linear_known first.
    const bool linear_known = quantity.kind != frequency::OutputQuantity::Kind::Other && input.other_use.empty();
    std::vector<std::complex<double>> linear;
    if (linear_known) linear = frequency::LinearResponse(run->model, run->simulation, input, quantity, frequencies);

    std::vector<frequency::SteppedSinePoint> points;
    std::string settle_note;
    double settle = options.settle;
    if (stepped) {
        // Only a missing --settle gets here. The model's settling time is raised to at least the
        // length of the fitted periods at the first frequency. With 10 periods from 2 Hz, least is
        // 5 s: a model time of 3 s becomes 5 s, 8 s is kept, and one that is not finite becomes 25
        // s with a note in the report.
        if (settle < 0.0) {
            settle = frequency::SettlingTime(run->model);
            const double least = options.periods / frequencies.front();
            if (!std::isfinite(settle)) {
                settle = 5.0 * least;
                settle_note = "a mode of the linear model is not damped and does not settle: each run settles for " +
                              ShortNumberText(settle) + " s (--settle sets it)";
            } else if (settle < least) {
                settle = least;
            }
        }
        frequency::SteppedSineSettings settings;
        settings.amplitude = options.amplitude;
        settings.periods = options.periods;
        // The runs start from the scenario's own start, in a session of their own.
        PluginSession session;
        if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
        if (!frequency::SteppedSine(run->scenario, session, input, quantity, frequencies, settings, settle, points,
                                    error)) {
            PrintError(error);
            return kExitFailure;
        }
    }

    const std::string unit = RatioUnit(quantity.unit, input.unit);
    // From here on shown is the response the user asked for: it fills CSV columns 2 and 3 and is
    // searched for peaks. It is indexed together with frequencies, so points must hold one entry
    // per frequency in the same order.
    std::vector<std::complex<double>> shown = linear;
    if (stepped) {
        shown.clear();
        for (const frequency::SteppedSinePoint& p : points) shown.push_back(p.response);
    }
    // Unwrapping works along the whole sequence, so the phase is computed for all points before
    // the rows are written and not row by row.
    const std::vector<double> phase = frequency::UnwrappedPhase(shown);
    const std::vector<double> linear_phase = frequency::UnwrappedPhase(linear);
    std::string csv = "frequency [Hz],magnitude [" + unit + "],phase [deg]";
    if (stepped) csv += ",linear magnitude [" + unit + "],linear phase [deg]";
    csv += "\n";
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        AppendNumber(csv, frequencies[i]);
        for (const double v : {std::abs(shown[i]), phase[i]}) {
            csv += ",";
            AppendNumber(csv, v);
        }
        if (stepped) {
            // Without a linear response both columns are still written, as NaN, so that each row
            // keeps the five fields of the header. The conditions also keep the empty vectors from
            // being indexed.
            for (const double v : {linear_known ? std::abs(linear[i]) : NAN, linear_known ? linear_phase[i] : NAN}) {
                csv += ",";
                if (std::isnan(v)) {
                    csv += "NaN";
                } else {
                    AppendNumber(csv, v);
                }
            }
        }
        csv += "\n";
    }

    OutputOptions& output = options.output;
    // A stem from the options wins; otherwise it comes from the scenario's path. The change stays
    // in this function's copy of the options.
    if (output.stem.empty()) output.stem = StemOf(options.scenario_path);
    if (!MakeOutputDirectory(output.out_dir)) return kExitFailure;
    const std::string base = OutputBase(output) + "_frf";
    std::vector<std::string> written;
    // The CSV has to exist before DrawPlot runs, since the plot's layout refers to it by name. It
    // stays on disk if the plot fails.
    if (!WriteFileAtomically(base + ".csv", csv, error)) {
        PrintError(error);
        return kExitFailure;
    }
    written.push_back(base + ".csv");
    std::string plot_note;
    bool ok = true;
    // Uses the input's unit rather than the typed one, so an amplitude given as a bare 20 for a
    // force reads "20 N".
    const std::string amplitude_text = ShortNumberText(options.amplitude) + " " + input.unit;
    if (output.plot) {
        const std::string title = "From " + input.name + " to " + quantity.name + ": " +
                                  (stepped ? "stepped sine of " + amplitude_text + " over the linear response at " +
                                                 PointText(run->model)
                                           : "linearised at " + PointText(run->model));
        std::string curve;
        if (stepped && linear_known) {
            // Only the count changes; the limits and the log spacing are those of --f. A range of
            // 12 points thus still gets a smooth curve of 400, and a single frequency gets one
            // point.
            frequency::PointRange fine = range;
            fine.count = range.max > range.min ? 400 : 1;
            const std::vector<double> at = fine.Values();
            const std::vector<std::complex<double>> h =
                frequency::LinearResponse(run->model, run->simulation, input, quantity, at);
            const std::vector<double> p = frequency::UnwrappedPhase(h);
            curve = "frequency,magnitude,phase\n";
            for (std::size_t i = 0; i < at.size(); ++i) {
                curve += NumberText(at[i]) + "," + NumberText(std::abs(h[i])) + "," + NumberText(p[i]) + "\n";
            }
        }
        ok = DrawPlot(BodePlot(title, base + ".csv", base, unit, range, stepped, "stepped sine, " + amplitude_text, curve),
                      written, plot_note);
    }

    std::printf("tevrak-host: frequency response of %s from %s (%s) to %s\n", run->scenario.file.c_str(),
                input.name.c_str(), input.what.c_str(), quantity.name.c_str());
    if (stepped) {
        long steps = 0;
        for (const frequency::SteppedSinePoint& p : points) steps += p.steps;
        std::printf("  stepped sine of amplitude %s at %zu frequencies: each run settles for %s s, then %d periods "
                    "are fitted; %ld steps in all\n",
                    amplitude_text.c_str(), frequencies.size(), ShortNumberText(settle).c_str(), options.periods, steps);
        if (!settle_note.empty()) std::printf("  %s\n", settle_note.c_str());
        std::printf("  the linear response beside it, linearised at %s:\n", run->model.at.c_str());
    } else {
        std::printf("  linearised at %s:\n", run->model.at.c_str());
    }
    PrintLinearisation(run->model);
    if (stepped && !linear_known) std::printf("  (the linear model has no response of this quantity or input)\n");
    // The peaks inside the range (local maxima of the magnitude), where resonances show.
    int peaks = 0;
    // The end points are left out because they lack a neighbour on one side. The comparison is
    // strict on the left only, so for magnitudes 1, 3, 3, 2 the flat top is reported once, at its
    // first point. Peaks are listed in order of frequency, not height, and the search stops after
    // four. Writing the bound as i + 1 < size keeps it from wrapping round on an empty response.
    for (std::size_t i = 1; i + 1 < shown.size() && peaks < 4; ++i) {
        const double m = std::abs(shown[i]);
        if (!(m > std::abs(shown[i - 1]) && m >= std::abs(shown[i + 1]))) continue;
        std::printf("  %s %s %s at %s Hz (phase %s deg)\n", peaks == 0 ? "peak" : "    ", ShortNumberText(m).c_str(),
                    unit.c_str(), ShortNumberText(frequencies[i]).c_str(), ShortNumberText(phase[i]).c_str());
        ++peaks;
    }
    // With fewer than three points there is no interior to search, so nothing is said about peaks.
    if (peaks == 0 && shown.size() > 2) std::printf("  no peak of the magnitude inside the range\n");
    PrintWrittenFiles(written, plot_note);
    return ok ? 0 : kExitFailure;
}

}  // namespace

// The parser fills the options after this function has returned, so they live in a shared_ptr that
// the returned handler holds too. The global options are captured by reference and must outlive
// the command.
Command AddFrfCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<FrfOptions>();
    CLI::App* command = app.add_subcommand(
        "frf",
        "the frequency response from a source to a quantity: linear, from the network linearised at an operating "
        "point, or with --amplitude by stepped-sine simulation; writes STEM_frf.csv and a Bode plot");
    command->add_option("scenario", options->scenario_path, "the scenario (default: the built-in drivetrain)")
        ->type_name("SCENARIO");
    command
        ->add_option("--input", options->input,
                     "the source whose value is the input: a force or velocity source by its name (or its node's), "
                     "or a signal an instance takes as FEXT")
        ->type_name("SOURCE")
        ->required();
    command
        ->add_option("--output", options->output_quantity,
                     "the quantity, as [output] record names it (node.x, node.v, node.a, instance.DS, DV, DF; any with "
                     "--amplitude)")
        ->type_name("QUANTITY")
        ->required();
    TakesPointRange(
        command->add_option("--f", options->frequencies, "the frequencies: N from MIN to MAX, :log in equal ratios")
            ->type_name("MIN:MAX:N[:log]")
            ->required(),
        UnitKind::Frequency, true);
    AddOperatingOptions(*command, options->operating);
    // Whether the amplitude is a force or a velocity depends on the source, which is not known
    // while parsing. The unit is therefore kept in amplitude_unit for RunFrfCommand to compare.
    TakesQuantityOfEither(command
                              ->add_option("--amplitude", options->amplitude,
                                           "simulate a stepped sine of this amplitude instead of the linear response "
                                           "[in the input's unit, N or m/s: 20, 5kN, 10mm/s]")
                              ->type_name("A"),
                          {UnitKind::Force, UnitKind::Velocity}, options->amplitude_unit);
    // The lower bound of 1 also keeps the least settling time in RunFrfCommand above zero.
    TakesWholeNumber(command
                         ->add_option("--periods", options->periods,
                                      "with --amplitude: the whole periods fitted at each frequency, from 1 to 10000")
                         ->type_name("N")
                         ->capture_default_str(),
                     1, 10000);
    // No default is captured for the help, unlike --periods, because the stored -1 is a marker and
    // not a time.
    TakesQuantity(command
                      ->add_option("--settle", options->settle,
                                   "with --amplitude: the time each run settles before the fit (default: eight time "
                                   "constants of the linear model's slowest decaying mode)")
                      ->type_name("T"),
                  UnitKind::Time, Allowed::NonNegative);
    AddOutputOptions(*command, options->output, "the scenario's name");
    AddNumbersNote(*command, false);
    return {command, [&global, options] { return RunFrfCommand(global, *options); }};
}

}  // namespace tevrak_host::commands
