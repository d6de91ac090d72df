// tevrak-host: the reference host of the tevrak plug-in.
//
//   tevrak-host [--plugin PATH] catalogue [--markdown [--update FILE]]
//   tevrak-host [--plugin PATH] simulate [SCENARIO] [--out DIR] [--name STEM] [--no-plot]
//                                        [--log FILE] [--trace FILE] [--quiet]
//   tevrak-host [--plugin PATH] sweep [SCENARIO [--instance NAME] | --list TEXT | --set NAME=VALUE ...]
//                                     [--ds MIN:MAX] [--dv MIN:MAX] [--points N] [--out DIR]
//                                     [--name STEM] [--no-plot]
//
// Exit codes: 0 success, 1 bad input or a simulation that failed, 2 a plug-in that does
// not load, 64 a wrong command line.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "atomic_file.h"
#include "catalogue_doc.h"
#include "default_scenario.h"
#include "plot.h"
#include "plugin_session.h"
#include "report.h"
#include "scenario.h"
#include "simulation.h"
#include "sweep.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitPlugin = 2;
constexpr int kExitUsage = 64;

const char* const kUsage =
    "usage: tevrak-host [--plugin PATH] COMMAND [OPTIONS]\n"
    "\n"
    "  --plugin PATH   the plug-in library (default: the one built next to the host)\n"
    "\n"
    "commands:\n"
    "  catalogue [--markdown [--update FILE]]\n"
    "      the pins, parameters and outputs as a host's dialog shows them; --markdown\n"
    "      writes the generated part of docs/parameters.md (to standard output, or in\n"
    "      place into FILE with --update)\n"
    "  simulate [SCENARIO] [--out DIR] [--name STEM] [--no-plot] [--log FILE]\n"
    "           [--trace FILE] [--quiet]\n"
    "      a transient simulation of SCENARIO (TOML), or of the built-in drivetrain;\n"
    "      writes STEM.csv, STEM.png and STEM.svg (and the plot script STEM.gp) into DIR\n"
    "      (default: the current directory; STEM: the scenario file's name) and prints a\n"
    "      summary; --log writes every step request, region change and message; --trace\n"
    "      every call into the plug-in\n";

struct CommandLine {
    std::string plugin_path;
    std::string command;
    std::vector<std::string> arguments;
};

std::string DirectoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string(".") : std::string(path, slash);
}

bool OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string& value) {
    if (i + 1 >= args.size()) {
        std::fprintf(stderr, "tevrak-host: %s needs a value\n", args[i].c_str());
        return false;
    }
    value = args[++i];
    return true;
}

int Usage(const std::string& problem) {
    std::fprintf(stderr, "tevrak-host: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

bool OpenPlugin(tevrak_host::PluginSession& session, const std::string& path) {
    std::string error;
    if (session.Open(path, error)) return true;
    std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
    return false;
}

int RunCatalogue(const CommandLine& line) {
    bool markdown = false;
    std::string update;
    const std::vector<std::string>& args = line.arguments;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--markdown") {
            markdown = true;
        } else if (args[i] == "--update") {
            if (!OptionValue(args, i, update)) return kExitUsage;
        } else {
            return Usage("catalogue: unknown option '" + args[i] + "'");
        }
    }
    tevrak_host::PluginSession session;
    if (!OpenPlugin(session, line.plugin_path)) return kExitPlugin;
    if (!markdown) {
        std::fputs(tevrak_host::CatalogueListing(session).c_str(), stdout);
        return 0;
    }
    std::string block;
    std::string error;
    if (!tevrak_host::CatalogueMarkdown(session, block, error)) {
        std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
        return kExitFailure;
    }
    if (update.empty()) {
        std::fputs(block.c_str(), stdout);
        return 0;
    }
    std::string document;
    std::string updated;
    if (!tevrak_host::ReadWholeFile(update, document, error)) {
        std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
        return kExitFailure;
    }
    if (!tevrak_host::ReplaceGeneratedBlock(document, block, updated)) {
        std::fprintf(stderr, "tevrak-host: %s: no generated block between the markers\n", update.c_str());
        return kExitFailure;
    }
    if (!tevrak_host::WriteFileAtomically(update, updated, error)) {
        std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
        return kExitFailure;
    }
    std::printf("updated %s\n", update.c_str());
    return 0;
}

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
    Progress(double end_time, bool enabled) : end_(end_time), enabled_(enabled && isatty(STDERR_FILENO) != 0) {}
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

std::string StemOf(const std::string& path) {
    std::string stem = std::filesystem::path(path).stem().string();
    return stem.empty() ? std::string("scenario") : stem;
}

int RunSimulate(const CommandLine& line) {
    std::string scenario_path;
    std::string out_dir = ".";
    std::string stem;
    std::string log_path;
    std::string trace_path;
    bool plot = true;
    bool quiet = false;
    const std::vector<std::string>& args = line.arguments;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out") {
            if (!OptionValue(args, i, out_dir)) return kExitUsage;
        } else if (args[i] == "--name") {
            if (!OptionValue(args, i, stem)) return kExitUsage;
        } else if (args[i] == "--log") {
            if (!OptionValue(args, i, log_path)) return kExitUsage;
        } else if (args[i] == "--trace") {
            if (!OptionValue(args, i, trace_path)) return kExitUsage;
        } else if (args[i] == "--no-plot") {
            plot = false;
        } else if (args[i] == "--quiet") {
            quiet = true;
        } else if (!args[i].empty() && args[i][0] == '-') {
            return Usage("simulate: unknown option '" + args[i] + "'");
        } else if (scenario_path.empty()) {
            scenario_path = args[i];
        } else {
            return Usage("simulate: one scenario at a time");
        }
    }

    tevrak_host::Scenario scenario;
    tevrak_host::ScenarioError problem;
    const bool read = scenario_path.empty()
                          ? tevrak_host::ParseScenario(tevrak_host::kDefaultScenarioText, "built-in drivetrain scenario",
                                                       scenario, problem)
                          : tevrak_host::ReadScenarioFile(scenario_path, scenario, problem);
    if (!read) {
        std::fprintf(stderr, "tevrak-host: %s\n", problem.Text().c_str());
        return kExitFailure;
    }
    if (stem.empty()) stem = scenario_path.empty() ? tevrak_host::kDefaultScenarioName : StemOf(scenario_path);

    tevrak_host::PluginSession session;
    if (!OpenPlugin(session, line.plugin_path)) return kExitPlugin;
    session.on_message = [quiet](const tevrak_host::ElementMessage& m) {
        if (quiet) return;
        const char* severity = m.severity == TEVRAK_SEVERITY_FATAL   ? "fatal"
                               : m.severity == TEVRAK_SEVERITY_ERROR ? "error"
                                                                     : "warning";
        std::fprintf(stderr, "tevrak-host: element %s: %s\n", severity, m.text.c_str());
    };
    std::string trace;
    if (!trace_path.empty()) {
        trace = "# instance action time step restart_mark hmin result request requested_step\n";
        session.on_call = [&trace](const tevrak_host::CallTrace& c) {
            char text[256];
            std::snprintf(text, sizeof text, "%s %s %.12g %.6g %g %.6g %d %d %.6g\n", c.instance.c_str(),
                          ActionName(c.action), c.time, c.step, c.restart_mark, c.hmin, c.result,
                          c.step_request ? 1 : 0, c.requested_step);
            trace += text;
        };
    }

    tevrak_host::Simulation simulation;
    if (!simulation.Prepare(scenario, session, problem)) {
        std::fprintf(stderr, "tevrak-host: %s\n", problem.Text().c_str());
        return kExitFailure;
    }
    std::error_code fs_error;
    std::filesystem::create_directories(out_dir, fs_error);
    if (fs_error) {
        std::fprintf(stderr, "tevrak-host: cannot create '%s': %s\n", out_dir.c_str(), fs_error.message().c_str());
        return kExitFailure;
    }
    Progress progress(scenario.solver.end_time, !quiet);
    simulation.on_progress = [&progress](double t) { progress.Show(t); };
    const bool completed = simulation.Run();
    progress.Clear();

    const std::string base = (std::filesystem::path(out_dir) / stem).string();
    std::string error;
    std::vector<std::string> written;
    const std::string csv = base + ".csv";
    // Nothing to write when not even the initial point was solved.
    bool files_ok = !simulation.result().rows.empty();
    if (files_ok) {
        files_ok = tevrak_host::WriteFileAtomically(csv, tevrak_host::CsvText(simulation.result()), error);
        if (files_ok) {
            written.push_back(csv);
        } else {
            std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
        }
    }
    std::string plot_note;
    if (plot && files_ok && simulation.result().rows.size() >= 2) {
        const std::string title = scenario.title.empty() ? stem : scenario.title;
        const tevrak_host::PlotLayout layout = tevrak_host::SimulationPlot(simulation, title, csv, base);
        std::string message;
        switch (tevrak_host::RenderPlot(layout, message)) {
            case tevrak_host::PlotOutcome::Written:
                written.push_back(layout.png);
                written.push_back(layout.svg);
                break;
            case tevrak_host::PlotOutcome::Skipped: plot_note = message; break;
            case tevrak_host::PlotOutcome::Failed:
                plot_note = message;
                files_ok = false;
                break;
        }
    }
    if (!log_path.empty()) {
        if (tevrak_host::WriteFileAtomically(log_path, tevrak_host::LogText(simulation.result(), session), error)) {
            written.push_back(log_path);
        } else {
            std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
            files_ok = false;
        }
    }
    if (!trace_path.empty()) {
        if (tevrak_host::WriteFileAtomically(trace_path, trace, error)) {
            written.push_back(trace_path);
        } else {
            std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
            files_ok = false;
        }
    }

    std::string summary = "tevrak-host: " + (scenario.title.empty() ? stem : scenario.title) + "\n";
    summary += tevrak_host::SummaryText(simulation.result(), session);
    for (const std::string& file : written) summary += "  wrote " + file + "\n";
    if (!plot_note.empty()) summary += "  " + plot_note + "\n";
    std::fputs(summary.c_str(), stdout);
    return completed && files_ok ? 0 : kExitFailure;
}

bool ParseRange(const std::string& text, double& low, double& high) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string a = text.substr(0, colon);
    const std::string b = text.substr(colon + 1);
    char* end = nullptr;
    low = std::strtod(a.c_str(), &end);
    if (a.empty() || *end != '\0') return false;
    high = std::strtod(b.c_str(), &end);
    if (b.empty() || *end != '\0') return false;
    return std::isfinite(low) && std::isfinite(high) && low < high;
}

int RunSweepCommand(const CommandLine& line) {
    std::string scenario_path;
    std::string instance;
    std::string list;
    bool list_given = false;
    std::vector<std::string> settings;
    tevrak_host::SweepSettings sweep;
    std::string out_dir = ".";
    std::string stem;
    bool plot = true;
    const std::vector<std::string>& args = line.arguments;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == "--instance") {
            if (!OptionValue(args, i, instance)) return kExitUsage;
        } else if (args[i] == "--list") {
            if (!OptionValue(args, i, list)) return kExitUsage;
            list_given = true;
        } else if (args[i] == "--set") {
            if (!OptionValue(args, i, value)) return kExitUsage;
            if (value.find('=') == std::string::npos) return Usage("sweep: --set takes NAME=VALUE");
            settings.push_back(value);
        } else if (args[i] == "--ds" || args[i] == "--dv") {
            const std::string option = args[i];
            if (!OptionValue(args, i, value)) return kExitUsage;
            double low = 0.0;
            double high = 0.0;
            if (!ParseRange(value, low, high)) return Usage("sweep: " + option + " takes MIN:MAX with MIN < MAX");
            if (option == "--ds") {
                sweep.ds_given = true;
                sweep.ds_min = low;
                sweep.ds_max = high;
            } else {
                sweep.dv_given = true;
                sweep.dv_min = low;
                sweep.dv_max = high;
            }
        } else if (args[i] == "--points") {
            if (!OptionValue(args, i, value)) return kExitUsage;
            char* end = nullptr;
            const long points = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || points < 4 || points > 1000000) {
                return Usage("sweep: --points takes a whole number from 4 to 1000000");
            }
            sweep.points = static_cast<int>(points);
        } else if (args[i] == "--out") {
            if (!OptionValue(args, i, out_dir)) return kExitUsage;
        } else if (args[i] == "--name") {
            if (!OptionValue(args, i, stem)) return kExitUsage;
        } else if (args[i] == "--no-plot") {
            plot = false;
        } else if (!args[i].empty() && args[i][0] == '-') {
            return Usage("sweep: unknown option '" + args[i] + "'");
        } else if (scenario_path.empty()) {
            scenario_path = args[i];
        } else {
            return Usage("sweep: one scenario at a time");
        }
    }
    const int sources = (scenario_path.empty() ? 0 : 1) + (list_given ? 1 : 0) + (settings.empty() ? 0 : 1);
    if (sources > 1) return Usage("sweep: give a scenario, --list or --set, not several");
    if (!instance.empty() && scenario_path.empty()) return Usage("sweep: --instance needs a scenario");

    tevrak_host::PluginSession session;
    if (!OpenPlugin(session, line.plugin_path)) return kExitPlugin;
    session.on_message = [](const tevrak_host::ElementMessage& m) {
        std::fprintf(stderr, "tevrak-host: element message (severity %d): %s\n", m.severity, m.text.c_str());
    };
    std::string name = "sweep";
    std::string error;
    if (!settings.empty()) {
        tevrak_host::ElementDef def;
        def.kind = tevrak_host::ElementKind::Rigidity;
        def.by_name = true;
        for (const std::string& setting : settings) {
            const std::size_t equals = setting.find('=');
            def.settings.push_back({setting.substr(0, equals), setting.substr(equals + 1), {"--set", 0}});
        }
        tevrak_host::ScenarioError problem;
        if (!tevrak_host::ParameterListOf(def, session, list, problem)) {
            std::fprintf(stderr, "tevrak-host: %s\n", problem.message.c_str());
            return kExitFailure;
        }
    } else if (!list_given) {
        tevrak_host::Scenario scenario;
        tevrak_host::ScenarioError problem;
        const bool read = scenario_path.empty()
                              ? tevrak_host::ParseScenario(tevrak_host::kDefaultScenarioText,
                                                           "built-in drivetrain scenario", scenario, problem)
                              : tevrak_host::ReadScenarioFile(scenario_path, scenario, problem);
        if (!read) {
            std::fprintf(stderr, "tevrak-host: %s\n", problem.Text().c_str());
            return kExitFailure;
        }
        if (!tevrak_host::SweepListFromScenario(scenario, instance, session, name, list, error)) {
            std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    if (stem.empty()) stem = name == "sweep" ? name : name + "_sweep";

    tevrak_host::SweepResult result;
    if (!tevrak_host::RunSweep(session, name, list, sweep, result, error)) {
        std::fprintf(stderr, "tevrak-host: sweep of '%s' with the list \"%s\": %s\n", name.c_str(), list.c_str(),
                     error.c_str());
        return kExitFailure;
    }
    std::error_code fs_error;
    std::filesystem::create_directories(out_dir, fs_error);
    if (fs_error) {
        std::fprintf(stderr, "tevrak-host: cannot create '%s': %s\n", out_dir.c_str(), fs_error.message().c_str());
        return kExitFailure;
    }
    const std::string base = (std::filesystem::path(out_dir) / stem).string();
    const std::string rigidity_csv = base + "_rigidity.csv";
    const std::string friction_csv = base + "_friction.csv";
    std::vector<std::string> written;
    for (const auto& [path, table] : {std::pair{rigidity_csv, &result.rigidity}, std::pair{friction_csv, &result.friction}}) {
        if (!tevrak_host::WriteFileAtomically(path, tevrak_host::SweepCsv(*table), error)) {
            std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
            return kExitFailure;
        }
        written.push_back(path);
    }
    std::string plot_note;
    bool ok = true;
    if (plot) {
        tevrak_host::PlotLayout layout;
        layout.title = "Quasi-static characteristic of '" + name + "': " + list;
        layout.script = base + ".gp";
        layout.png = base + ".png";
        layout.svg = base + ".svg";
        const std::size_t branch_rigidity = result.rigidity.columns.size();
        const std::size_t branch_friction = result.friction.columns.size();
        const std::string rising_r = "$" + std::to_string(branch_rigidity) + " > 0";
        const std::string falling_r = "$" + std::to_string(branch_rigidity) + " < 0";
        const std::string rising_f = "$" + std::to_string(branch_friction) + " > 0";
        const std::string falling_f = "$" + std::to_string(branch_friction) + " < 0";
        layout.panels.push_back({"FSTF [N]",
                               {{2, "FSTF, DS rising", false, rising_r}, {2, "FSTF, DS falling", false, falling_r}},
                               rigidity_csv, 1, "DS [m] (DV = 0)"});
        layout.panels.push_back({"FFRC [N]",
                               {{2, "FFRC, DV rising", false, rising_f}, {2, "FFRC, DV falling", false, falling_f}},
                               friction_csv, 1, "DV [m/s] (DS = DS0)"});
        std::string message;
        switch (tevrak_host::RenderPlot(layout, message)) {
            case tevrak_host::PlotOutcome::Written:
                written.push_back(layout.png);
                written.push_back(layout.svg);
                break;
            case tevrak_host::PlotOutcome::Skipped: plot_note = message; break;
            case tevrak_host::PlotOutcome::Failed:
                plot_note = message;
                ok = false;
                break;
        }
    }
    std::printf("tevrak-host: sweep of '%s' with the list \"%s\"\n", name.c_str(), list.c_str());
    std::printf("  DS from %s to %s m at DV = 0: %zu points; DV from %s to %s m/s at DS = DS0: %zu points\n",
                tevrak_host::FormatShort(result.ds_min).c_str(), tevrak_host::FormatShort(result.ds_max).c_str(),
                result.rigidity.rows.size(), tevrak_host::FormatShort(result.dv_min).c_str(),
                tevrak_host::FormatShort(result.dv_max).c_str(), result.friction.rows.size());
    std::printf("  step requests by the element %ld\n", result.step_requests);
    for (const tevrak_host::SweepJump& jump : result.jumps) {
        std::printf("  FSTF jumps from %s N to %s N (by %s N) at DS = %s m\n", tevrak_host::FormatShort(jump.before).c_str(),
                    tevrak_host::FormatShort(jump.after).c_str(), tevrak_host::FormatShort(jump.after - jump.before).c_str(),
                    tevrak_host::FormatShort(jump.ds).c_str());
    }
    std::printf("  messages from the element: %d\n", static_cast<int>(session.messages().size()));
    for (const std::string& file : written) std::printf("  wrote %s\n", file.c_str());
    if (!plot_note.empty()) std::printf("  %s\n", plot_note.c_str());
    return ok ? 0 : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    line.plugin_path = DirectoryOf(argv[0]) + "/../src/" TEVRAK_DEFAULT_PLUGIN_NAME;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (line.command.empty() && args[i] == "--plugin") {
            if (!OptionValue(args, i, line.plugin_path)) return kExitUsage;
        } else if (line.command.empty() && (args[i] == "--help" || args[i] == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (line.command.empty()) {
            line.command = args[i];
        } else {
            line.arguments.push_back(args[i]);
        }
    }
    if (line.command.empty()) return Usage("no command");
    if (line.command == "catalogue") return RunCatalogue(line);
    if (line.command == "simulate") return RunSimulate(line);
    if (line.command == "sweep") return RunSweepCommand(line);
    return Usage("unknown command '" + line.command + "'");
}
