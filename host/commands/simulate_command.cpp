// tevrak-host simulate: a transient simulation of a scenario, with its CSV, plot, summary
// and the optional log and call trace.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "commands/commands.h"
#include "design/checks.h"
#include "os/os.h"
#include "plot.h"
#include "report.h"
#include "simulation.h"

namespace tevrak_host::commands {

namespace {

struct SimulateOptions {
    std::string scenario_path;
    OutputOptions output;
    std::string log_path;
    std::string trace_path;
    bool quiet = false;
};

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

// Shows the time on a terminal once a run has taken longer than a couple of seconds.
class Progress {
public:
    Progress(double end_time, bool enabled) : end_(end_time), enabled_(enabled && os::IsTerminal(stderr)) {}
    void Show(double time) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - started_ < std::chrono::seconds(2) || now - shown_ < std::chrono::milliseconds(200)) return;
        shown_ = now;
        std::fprintf(stderr, "\r  t = %.6f s (%3.0f %%)", time, 100.0 * time / end_);
        std::fflush(stderr);
        visible_ = true;
    }
    void Clear() {
        if (visible_) std::fprintf(stderr, "\r%60s\r", "");
        visible_ = false;
    }

private:
    double end_;
    bool enabled_;
    bool visible_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
};

int RunSimulate(const GlobalOptions& global, SimulateOptions options) {
    Scenario scenario;
    if (!ReadScenarioOrDefault(options.scenario_path, scenario)) return kExitFailure;
    OutputOptions& output = options.output;
    if (output.stem.empty()) output.stem = StemOf(options.scenario_path);

    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    const bool quiet = options.quiet;
    session.on_message = [quiet](const ElementMessage& m) {
        if (quiet) return;
        const char* severity = m.severity == TEVRAK_SEVERITY_FATAL   ? "fatal"
                               : m.severity == TEVRAK_SEVERITY_ERROR ? "error"
                                                                     : "warning";
        std::fprintf(stderr, "tevrak-host: element %s: %s\n", severity, m.text.c_str());
    };
    std::string trace;
    if (!options.trace_path.empty()) {
        trace = "# instance action time step restart_mark hmin result request requested_step\n";
        session.on_call = [&trace](const CallTrace& c) {
            char text[256];
            std::snprintf(text, sizeof text, "%s %s %.12g %.6g %g %.6g %d %d %.6g\n", c.instance.c_str(),
                          ActionName(c.action), c.time, c.step, c.restart_mark, c.hmin, c.result,
                          c.step_request ? 1 : 0, c.requested_step);
            trace += text;
        };
    }

    Simulation simulation;
    ScenarioError problem;
    if (!simulation.Prepare(scenario, session, problem)) {
        PrintError(problem.Text());
        return kExitFailure;
    }
    design::PrintScenarioWarnings(session.path(), scenario);
    if (!MakeOutputDirectory(output.out_dir)) return kExitFailure;
    Progress progress(scenario.solver.end_time, !quiet);
    simulation.on_progress = [&progress](double t) { progress.Show(t); };
    const bool completed = simulation.Run();
    progress.Clear();

    const std::string base = OutputBase(output);
    std::string error;
    std::vector<std::string> written;
    const std::string csv = base + ".csv";
    // Nothing to write when not even the initial point was solved.
    bool files_ok = !simulation.result().rows.empty();
    if (files_ok) {
        files_ok = WriteFileAtomically(csv, CsvText(simulation.result()), error);
        if (files_ok) {
            written.push_back(csv);
        } else {
            PrintError(error);
        }
    }
    std::string plot_note;
    if (output.plot && files_ok && simulation.result().rows.size() >= 2) {
        const std::string title = scenario.title.empty() ? output.stem : scenario.title;
        const PlotLayout layout = SimulationPlot(simulation, title, csv, base);
        std::string message;
        switch (RenderPlot(layout, message)) {
            case PlotOutcome::Written:
                written.push_back(layout.png);
                written.push_back(layout.svg);
                break;
            case PlotOutcome::Skipped: plot_note = message; break;
            case PlotOutcome::Failed:
                plot_note = message;
                files_ok = false;
                break;
        }
    }
    if (!options.log_path.empty()) {
        if (WriteFileAtomically(options.log_path, LogText(simulation.result(), session), error)) {
            written.push_back(options.log_path);
        } else {
            PrintError(error);
            files_ok = false;
        }
    }
    if (!options.trace_path.empty()) {
        if (WriteFileAtomically(options.trace_path, trace, error)) {
            written.push_back(options.trace_path);
        } else {
            PrintError(error);
            files_ok = false;
        }
    }

    std::string summary = "tevrak-host: " + (scenario.title.empty() ? output.stem : scenario.title) + "\n";
    summary += SummaryText(simulation.result(), session);
    for (const std::string& file : written) summary += "  wrote " + file + "\n";
    if (!plot_note.empty()) summary += "  " + plot_note + "\n";
    std::fputs(summary.c_str(), stdout);
    return completed && files_ok ? 0 : kExitFailure;
}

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
    command->add_option("--log", options->log_path, "write every step request, region change and message to FILE")
        ->type_name("FILE");
    command->add_option("--trace", options->trace_path, "write every call into the plug-in to FILE")->type_name("FILE");
    command->add_flag("--quiet", options->quiet, "print no element messages and no progress while the run goes");
    return {command, [&global, options] { return RunSimulate(global, *options); }};
}

}  // namespace tevrak_host::commands
