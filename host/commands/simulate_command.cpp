// tevrak-host simulate: a transient simulation of a scenario, with its CSV, plot, summary
// and the optional log and call trace. The CSV, the log and the trace are written as the
// run goes (into temporary files renamed into place at the end), so a long run keeps
// nothing of its past in memory but counts.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "design/checks.h"
#include "design/sweep.h"
#include "io/atomic_file.h"
#include "io/number_text.h"
#include "os/os.h"
#include "output/plot.h"
#include "output/report.h"
#include "solver/simulation.h"
#include "study/overrides.h"
#include "study/summary.h"

namespace tevrak_host::commands {

namespace {

constexpr long kLeastStepLimit = 10000000;     // the default step limit is never below this
constexpr double kStepLimitPerLargestStep = 10.0;  // ... and ten times the steps of max_step to the end
constexpr int kMessagesShown = 20;              // element messages printed on standard error

struct SimulateOptions {
    std::string scenario_path;
    OutputOptions output;
    std::string log_path;
    std::string trace_path;
    bool quiet = false;
    long max_steps = 0;     // 0: the default
    double interval = -1.0;  // < 0: the scenario's
    std::vector<std::string> record;  // --record: in place of the scenario's [output] record and plot
    std::vector<std::string> settings;  // --set NAME.KEY=VALUE
    std::string summary_path;           // --summary FILE.json
};

// The summary for programs, when one was asked for; false (with the error printed) when
// it could not be written.
bool WriteSummary(const std::string& path, const study::Summary& summary, std::vector<std::string>& written) {
    if (path.empty()) return true;
    std::string error;
    if (!WriteFileAtomically(path, study::SummaryJson(summary), error)) {
        PrintError(error);
        return false;
    }
    written.push_back(path);
    return true;
}

// The word for an action in the trace. An unknown action becomes "?" and not an empty string, so
// the line keeps its number of columns.
const char* ActionName(int32_t action) {
    switch (action) {
        case UDM_CREATE: return "create";
        case UDM_INITIALISE: return "initialise";
        case UDM_EVALUATE: return "evaluate";
        case UDM_ACCEPT_STEP: return "accept";
        case UDM_OUTPUT_INDEX: return "output-index";
        case UDM_OUTPUT_VALUE: return "output-value";
        case UDM_RELEASE: return "release";
        default: return "?";
    }
}

// The progress of a long run on standard error: after two seconds, redrawn in place on a
// terminal, otherwise a line every five seconds.
class Progress {
public:
    Progress(double end_time, bool enabled) : end_(end_time), enabled_(enabled), terminal_(os::IsTerminal(stderr)) {}
    void Show(double time, long steps) {
        // The counter passes the test at calls 64, 128 and so on; the other calls return without
        // reading the clock, which keeps this cheap enough to call at each step.
        if (!enabled_ || (++calls_ & 63) != 0) return;  // the clock is read every 64 steps
        const auto now = std::chrono::steady_clock::now();
        const auto every = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
        // Both limits must have passed: two seconds since the start, so short runs stay silent,
        // and the interval since the last output. shown_ starts at the clock's zero point, so as a
        // rule only the first limit holds back the first line.
        if (now - started_ < std::chrono::seconds(2) || now - shown_ < every) return;
        shown_ = now;
        char text[160];
        std::snprintf(text, sizeof text, "t = %.6g s of %.6g s (%.0f %%), %ld steps, %.0f s", time, end_,
                      100.0 * time / end_, steps, std::chrono::duration<double>(now - started_).count());
        if (terminal_) {
            // Padding to 70 characters lets a shorter text cover the rest of a longer one before
            // it, since the line is redrawn and not erased.
            std::fprintf(stderr, "\r  %-70s", text);
            visible_ = true;
        } else {
            std::fprintf(stderr, "tevrak-host: %s\n", text);
        }
        std::fflush(stderr);
    }
    // Wipes the progress line so that the next message starts on a clean one. Calling it when
    // nothing is drawn, or twice in a row, prints nothing.
    void Clear() {
        if (visible_) std::fprintf(stderr, "\r%74s\r", "");
        visible_ = false;
    }

private:
    double end_;
    bool enabled_;
    bool terminal_;
    bool visible_ = false;
    unsigned calls_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
};

// A streamed file whose first lines may come before it can be opened (the messages of
// create and initialise): they wait in memory until then.
class LateFile {
public:
    bool wanted() const { return wanted_; }
    void Want() { wanted_ = true; }
    // Text goes one of three ways: dropped when the file is not wanted, straight to the file once
    // it is open, and into memory before that. Callers can therefore write without asking which
    // stage the run is in.
    void Write(const std::string& text) {
        if (!wanted_) return;
        if (file_.is_open()) {
            file_.Write(text);
        } else {
            early_ += text;
        }
    }
    // The waiting text is written first, so the file keeps the order in which the lines arose. If
    // opening fails, the text stays in memory and the caller gets the reason in `error`.
    bool Open(const std::string& path, std::string& error) {
        if (!file_.Open(path, error)) return false;
        file_.Write(early_);
        early_.clear();
        return true;
    }
    StreamedFile& file() { return file_; }

private:
    bool wanted_ = false;
    std::string early_;
    StreamedFile file_;
};

// The quasi-static curve of an instance over the DS span that its plot shows, swept
// through a new instance of the element with the same list.
StaticCurve SweepCurve(PluginSession& session, const ElementInstance& element, const InstanceReport& report) {
    const std::array<double, 2> span = PlottedDsSpan(report);
    // An empty curve means "none to draw". The same is returned when the sweep fails, so a missing
    // curve never fails the run.
    if (!std::isfinite(span[0]) || !std::isfinite(span[1])) return {};  // a run that diverged
    SweepSettings settings;
    settings.ds_given = true;
    settings.ds_min = span[0];
    settings.ds_max = span[1];
    settings.dv_given = true;
    // The DV span is kept narrow because only the sweep's rigidity rows are used below.
    settings.dv_min = -1e-3;
    settings.dv_max = 1e-3;
    settings.points = 400;
    SweepResult sweep;
    std::string error;
    if (!RunSweep(session, element.name(), element.list(), settings, sweep, error)) return {};
    StaticCurve curve;
    curve.reserve(sweep.rigidity.rows.size());
    // The first two entries of a row become the point of the curve, so each row must have at least
    // two.
    for (const std::vector<double>& row : sweep.rigidity.rows) curve.push_back({row[0], row[1]});
    return curve;
}

// The files a run streams into as it goes, and what its callbacks keep.
struct RunFiles {
    LateFile log;
    LateFile trace;
    StreamedFile csv;
    std::string csv_path;
    std::string base;  // the output path without its extension
    std::string line;  // the CSV row being written
    int shown = 0;     // element messages shown on standard error
};

// The log and the trace take what comes from the first call into the element on; the
// element's messages go to the log and, the first kMessagesShown of them, to standard error.
void Listen(PluginSession& session, const SimulateOptions& options, RunFiles& files) {
    LateFile& log = files.log;
    LateFile& trace = files.trace;
    if (!options.log_path.empty()) {
        log.Want();
        log.Write(LogHeader());
    }
    if (!options.trace_path.empty()) {
        trace.Want();
        trace.Write("# instance action time step restart_mark hmin result request requested_step\n");
        session.on_call = [&trace](const CallTrace& c) {
            std::string line = c.instance + " " + ActionName(c.action) + " ";
            AppendNumber(line, c.time);
            line += " ";
            AppendNumber(line, c.step);
            line += " ";
            AppendNumber(line, c.restart_mark);
            line += " ";
            AppendNumber(line, c.hmin);
            line += " " + std::to_string(c.result) + " " + (c.step_request ? "1 " : "0 ");
            AppendNumber(line, c.requested_step);
            trace.Write(line + "\n");
        };
    }
    const bool quiet = options.quiet;
    int& shown = files.shown;
    session.on_message = [quiet, &shown, &log](const ElementMessage& m) {
        log.Write(LogMessageLine(m));
        if (quiet || shown > kMessagesShown) return;
        if (shown++ == kMessagesShown) {
            std::fprintf(stderr, "tevrak-host: further element messages are not shown (the summary counts them%s)\n",
                         log.wanted() ? ", the log has them all" : "; simulate --log FILE keeps them all");
            return;
        }
        const char* severity = m.severity == TEVRAK_SEVERITY_FATAL   ? "fatal"
                               : m.severity == TEVRAK_SEVERITY_ERROR ? "error"
                                                                     : "warning";
        std::fprintf(stderr, "tevrak-host: element %s: %s\n", severity, m.text.c_str());
    };
}

// The step limit (--max-steps, by default ten times the steps of max_step to the end
// time and at least kLeastStepLimit) and the interval of the rows.
void Limit(Simulation& simulation, const SolverSettings& solver, const SimulateOptions& options) {
    long max_steps = options.max_steps;
    if (max_steps <= 0) {
        const double largest_steps = kStepLimitPerLargestStep * std::ceil(solver.end_time / solver.max_step);
        max_steps = largest_steps > static_cast<double>(kLeastStepLimit) ? static_cast<long>(largest_steps)
                                                                         : kLeastStepLimit;
    }
    simulation.set_step_limit(max_steps);
    if (options.interval >= 0.0) simulation.set_interval(options.interval);
}

// Refuses two outputs of the run that are one file, and an output over the scenario.
bool DistinctOutputs(const SimulateOptions& options) {
    const std::string base = OutputBase(options.output);
    std::vector<NamedFile> outputs = {{"the CSV", base + ".csv"}};
    if (options.output.plot) {
        outputs.push_back({"the PNG", base + ".png"});
        outputs.push_back({"the SVG", base + ".svg"});
        outputs.push_back({"the plot script", base + ".gp"});
    }
    if (!options.log_path.empty()) outputs.push_back({"--log", options.log_path});
    if (!options.trace_path.empty()) outputs.push_back({"--trace", options.trace_path});
    if (!options.summary_path.empty()) outputs.push_back({"--summary", options.summary_path});
    std::vector<NamedFile> inputs;
    if (!options.scenario_path.empty()) inputs.push_back({"the scenario", options.scenario_path});
    return DistinctFiles(outputs, inputs);
}

// The output folder made and the streamed files opened: the CSV with its header, the log
// and the trace with what they took so far.
bool OpenFiles(const SimulateOptions& options, const Simulation& simulation, RunFiles& files) {
    if (!MakeOutputDirectory(options.output.out_dir)) return false;
    files.base = OutputBase(options.output);
    files.csv_path = files.base + ".csv";
    std::string error;
    if (!files.csv.Open(files.csv_path, error) || (files.log.wanted() && !files.log.Open(options.log_path, error)) ||
        (files.trace.wanted() && !files.trace.Open(options.trace_path, error))) {
        PrintError(error);
        return false;
    }
    files.csv.Write(CsvHeader(simulation.result().columns));
    return true;
}

// The run's rows into the CSV, its refusals and region changes into the log, its progress
// and a crawl on standard error.
void Stream(Simulation& simulation, RunFiles& files, Progress& progress) {
    simulation.on_row = [&files](const std::vector<double>& row) {
        files.line.clear();
        AppendCsvRow(files.line, row);
        files.csv.Write(files.line);
    };
    if (files.log.wanted()) {
        LateFile& log = files.log;
        simulation.on_refusal = [&log](const RequestEntry& e) { log.Write(LogRefusalLine(e)); };
        simulation.on_region_change = [&log](const std::string& instance, const RegionChange& c) {
            log.Write(LogRegionLine(instance, c));
        };
    }
    simulation.on_progress = [&progress](double t, long steps) { progress.Show(t, steps); };
    simulation.should_stop = [] {
        const int interrupt = os::InterruptReceived();
        return interrupt == 0 ? std::string() : std::string("interrupted by ") + os::InterruptName(interrupt);
    };
    simulation.on_crawl = [&progress](const CrawlReport& crawl) {
        progress.Clear();
        PrintError("warning: " + crawl.Text());
    };
}

// A warning when the absolute tolerance, not the tolerance, set the accuracy of unknowns
// that moved above it, with the absolute tolerance of each kind that would hand it back:
// the tolerance times the smallest of their largest values, a power of ten.
void AbsoluteToleranceWarning(Simulation& simulation) {
    const Integrator& integrator = simulation.integrator();
    const std::vector<std::size_t> floored = integrator.FlooredUnknowns();
    if (floored.empty()) return;
    const SolverSettings& settings = integrator.settings();
    const Network& network = simulation.network();
    std::string names;
    for (std::size_t k = 0; k < floored.size() && k < 3; ++k) names += (k == 0 ? "" : ", ") + network.unknown_name(floored[k]);
    if (floored.size() > 3) names += " and " + std::to_string(floored.size() - 3) + " more";
    // Per kind (position, velocity, force), the smallest largest value among them.
    double smallest[3] = {0.0, 0.0, 0.0};
    for (const std::size_t i : floored) {
        double& s = smallest[static_cast<int>(network.unknown_kind(i))];
        const double peak = integrator.peaks()[i];
        s = s == 0.0 ? peak : std::fmin(s, peak);
    }
    std::string kinds;
    static const char* const kNames[] = {"velocity", "position", "force"};
    for (const int k : {1, 0, 2}) {
        if (smallest[k] == 0.0) continue;
        const double suggested = std::pow(10.0, std::floor(std::log10(settings.tolerance * smallest[k])));
        char item[64];
        std::snprintf(item, sizeof item, "%s%s = %.0e", kinds.empty() ? "" : ", ", kNames[k], suggested);
        kinds += item;
    }
    char text[160];
    std::snprintf(text, sizeof text, "absolute_tolerance %.3g lies above tolerance %.3g times the largest value of ",
                  integrator.AbsoluteTolerance(floored.front()), settings.tolerance);
    PrintError("warning: " + std::string(text) + names +
               ": it, not the tolerance, sets their accuracy; give [solver] absolute_tolerance = { " + kinds +
               " } (the tolerance times their largest values), or lower it with the tolerance (docs/host.md, the solver)");
}

// The plot of the run, with the quasi-static curve of each instance whose force is shown
// over DS (swept without the run's callbacks).
bool Plot(const std::string& title, PluginSession& session, Simulation& simulation, const RunFiles& files,
          std::vector<std::string>& written, std::string& plot_note) {
    const SimulationResult& result = simulation.result();
    session.on_message = nullptr;
    session.on_call = nullptr;
    std::vector<StaticCurve> curves(result.instances.size());
    const std::vector<bool> wanted = InstancesWithForceOverDs(simulation);
    for (std::size_t i = 0; i < curves.size(); ++i) {
        if (wanted[i]) curves[i] = SweepCurve(session, *simulation.network().instances()[i].element, result.instances[i]);
    }
    PlotLayout layout = SimulationPlot(simulation, title, files.csv_path, files.base, curves);
    layout.read_from = {{files.csv_path, files.csv.readable_path()}};
    return DrawPlot(layout, written, plot_note);
}

// The files put in place when the run has ended: the CSV when it has rows (nothing when
// not even the initial point was solved), the plot, the log and the trace. False when
// one of them failed.
bool FinishFiles(const SimulateOptions& options, const std::string& title, PluginSession& session,
                 Simulation& simulation, RunFiles& files, std::vector<std::string>& written,
                 std::string& plot_note) {
    const SimulationResult& result = simulation.result();
    std::string error;
    bool files_ok = true;
    bool csv_ok = result.recorded_rows > 0;
    if (csv_ok && !files.csv.Finish(error)) {
        PrintError(error);
        csv_ok = files_ok = false;
    }
    if (result.recorded_rows == 0) files.csv.Discard();
    // The plot is drawn from this run's own rows, before they are renamed into place: a
    // run into the same names at the same time cannot mix its rows into this picture.
    if (options.output.plot && csv_ok && result.recorded_rows >= 2) {
        if (files.csv.readable_path().empty()) {
            plot_note = "plot skipped: " + files.csv_path + " is not a regular file, which keeps no rows to draw from";
        } else if (os::InterruptReceived() == 0 && !Plot(title, session, simulation, files, written, plot_note)) {
            files_ok = false;
        }
        // An interrupt before the plot skips it, one while gnuplot draws ends gnuplot.
        if (const int interrupt = os::InterruptReceived()) {
            plot_note = std::string("plot not drawn: interrupted by ") + os::InterruptName(interrupt);
        }
    }
    // The rows are kept also when the plot failed.
    if (csv_ok) {
        if (files.csv.Commit(error)) {
            written.insert(written.begin(), files.csv_path);
        } else {
            PrintError(error);
            files_ok = false;
        }
    }
    for (LateFile* file : {&files.log, &files.trace}) {
        if (!file->wanted()) continue;
        if (file->file().Commit(error)) {
            written.push_back(file->file().path());
        } else {
            PrintError(error);
            files_ok = false;
        }
    }
    return files_ok;
}

int RunSimulate(const GlobalOptions& global, SimulateOptions options) {
    Scenario scenario;
    if (!ReadScenarioOrDefault(options.scenario_path, scenario)) return kExitFailure;
    if (!options.record.empty()) {
        // Exactly these columns after time, each drawn over time in a panel of its own.
        scenario.output.record.clear();
        scenario.output.plot.clear();
        for (const std::string& name : options.record) {
            const SourceLine at{"--record", 0};
            scenario.output.record.push_back(QuantityRef{name, at});
            scenario.output.plot.push_back(PanelDef{QuantityRef{"", at}, {QuantityRef{name, at}}, at});
        }
    }
    if (options.output.stem.empty()) options.output.stem = StemOf(options.scenario_path);
    const std::string title = scenario.title.empty() ? options.output.stem : scenario.title;

    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    if (!options.settings.empty() && !ReadScenarioWithSettings(options.scenario_path, options.settings, session, scenario)) {
        return kExitFailure;
    }
    RunFiles files;
    Listen(session, options, files);
    Simulation simulation;
    ScenarioError problem;
    if (!simulation.Prepare(scenario, session, problem)) {
        PrintError(problem.Text());
        std::vector<std::string> written;
        WriteSummary(options.summary_path, study::FailedSummary(problem.Text()), written);
        return kExitFailure;
    }
    design::PrintScenarioWarnings(session.path(), scenario);
    Limit(simulation, scenario.solver, options);
    // Nothing is written before the scenario has been read and prepared whole.
    if (!DistinctOutputs(options)) return kExitUsage;
    if (!OpenFiles(options, simulation, files)) return kExitFailure;
    Progress progress(scenario.solver.end_time, !options.quiet);
    Stream(simulation, files, progress);

    // From here on an interrupt stops the run at its next step and the files are finished
    // as a failed run's are; a second one ends the program at once.
    os::DeferInterrupts(true);
    const bool completed = simulation.Run();
    progress.Clear();
    AbsoluteToleranceWarning(simulation);
    const SimulationResult& result = simulation.result();
    // The summary counts the run's messages only, not those of the sweeps for the plot.
    std::string summary = "tevrak-host: " + title + "\n" + SummaryText(result, session, options.log_path);
    if (!completed) PrintError(FailureText(result) + (result.recorded_rows > 0 ? "; the rows so far are kept" : ""));
    std::vector<std::string> written;
    std::string plot_note;
    bool files_ok = FinishFiles(options, title, session, simulation, files, written, plot_note);
    if (!WriteSummary(options.summary_path, study::SummaryOf(result), written)) files_ok = false;
    os::DeferInterrupts(false);
    for (const std::string& file : written) summary += "  wrote " + file + "\n";
    if (!plot_note.empty()) summary += "  " + plot_note + "\n";
    std::fputs(summary.c_str(), stdout);
    if (const int interrupt = os::InterruptReceived()) {
        if (completed) PrintError(std::string("interrupted by ") + os::InterruptName(interrupt) + " after the run ended");
        return os::InterruptExitCode(interrupt);
    }
    return completed && files_ok ? 0 : kExitFailure;
}

// A number of seconds: finite and not negative.

}  // namespace

Command AddSimulateCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<SimulateOptions>();
    CLI::App* command = app.add_subcommand(
        "simulate",
        "a transient simulation of SCENARIO (TOML), or of the built-in drivetrain; writes STEM.csv, STEM.png, "
        "STEM.svg and the plot script STEM.gp, and prints a summary");
    command->add_option("scenario", options->scenario_path, "the scenario file (default: the built-in drivetrain)")
        ->type_name("SCENARIO");
    AddOutputOptions(*command, options->output, "the scenario file's name");
    command->add_option("--log", options->log_path,
                        "write every step request, region change and element message to FILE as the run goes")
        ->type_name("FILE");
    command->add_option("--trace", options->trace_path, "write every call into the plug-in to FILE as the run goes")
        ->type_name("FILE");
    TakesWholeNumber(command
                         ->add_option("--max-steps", options->max_steps,
                                      "end the run after N accepted steps with exit code 1, keeping the rows so far "
                                      "(default: ten times the steps of max_step to the end time, at least 10000000)")
                         ->type_name("N"),
                     1, kAnyCount);
    TakesQuantity(command
                      ->add_option("--interval", options->interval,
                                   "a CSV row at every multiple of SECONDS of simulated time, interpolated between the "
                                   "accepted steps, and at every event (a region change, a change of a source), the "
                                   "last at the end time; 0: a row at every accepted step (default: the scenario's "
                                   "[output] interval, or 0)")
                      ->type_name("SECONDS"),
                  UnitKind::Time, Allowed::NonNegative);
    command
        ->add_option("--record", options->record,
                     "record these quantities (node.v, instance.DF, ...; repeatable or comma-separated) in place of "
                     "the scenario's [output] record and plot: the CSV holds time and exactly these")
        ->type_name("NAME[,NAME...]")
        ->delimiter(',');
    command
        ->add_option("--set", options->settings,
                     "a value of the scenario (repeatable): INSTANCE.PARAM for a rigidity element's parameter "
                     "(gear.C=5e6, gear.DSBKLU=1.2m), NODE.mass, SOURCE.KEY for a key of a named source's or "
                     "signal's time function (drive.to=50), solver.KEY for a key of [solver]")
        ->type_name("NAME.KEY=VALUE")
        ->check(kSettingValidator);
    command
        ->add_option("--summary", options->summary_path,
                     "write the run's summary for programs to FILE.json: status, end time, steps, refusals, energy "
                     "residual and per rigidity instance DS_max, DS_min, DF_max_abs, pull_max, region_changes, WSTF, "
                     "WFRC")
        ->type_name("FILE.json");
    command->add_flag("--quiet", options->quiet,
                      "print no element messages and no progress while the run goes (the summary, warnings about "
                      "the run and errors are still printed)");
    AddNumbersNote(*command, true);
    return {command, [&global, options] { return RunSimulate(global, *options); }};
}

}  // namespace tevrak_host::commands
