#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "os/os.h"
#include "scenario/default_scenario.h"

namespace tevrak_host::commands {

void PrintError(const std::string& text) { std::fprintf(stderr, "tevrak-host: %s\n", text.c_str()); }

bool OpenPlugin(PluginSession& session, const std::string& path) {
    std::string error;
    if (session.Open(path, error)) return true;
    PrintError(error);
    return false;
}

bool ReadScenarioOrDefault(const std::string& path, Scenario& scenario) {
    ScenarioError problem;
    const bool read = path.empty()
                          ? ParseScenario(kDefaultScenarioText, "built-in drivetrain scenario", scenario, problem)
                          : ReadScenarioFile(path, scenario, problem);
    if (!read) PrintError(problem.Text());
    return read;
}

std::string StemOf(const std::string& path) {
    if (path.empty()) return kDefaultScenarioName;
    std::string stem = os::PathToUtf8(os::PathFromUtf8(path).stem());
    return stem.empty() ? std::string("scenario") : stem;
}

void AddOutputOptions(CLI::App& command, OutputOptions& options, const std::string& stem_default) {
    command.add_option("--out", options.out_dir, "the folder the files are written into (created when missing)")
        ->type_name("DIR")
        ->capture_default_str();
    command.add_option("--name", options.stem, "the files' common stem (default: " + stem_default + ")")
        ->type_name("STEM");
    command.add_flag_callback(
        "--no-plot", [&options] { options.plot = false; }, "write no plot (PNG, SVG and the gnuplot script)");
}

const CLI::Validator kSettingValidator(
    [](std::string& text) {
        const std::size_t equals = text.find('=');
        return equals == std::string::npos || equals == 0 ? std::string("takes NAME=VALUE") : std::string();
    },
    "");

bool MakeOutputDirectory(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(os::PathFromUtf8(directory), error);
    if (!error) return true;
    PrintError("cannot create '" + directory + "': " + error.message());
    return false;
}

bool DrawPlot(const PlotLayout& layout, std::vector<std::string>& written, std::string& note) {
    std::string message;
    switch (RenderPlot(layout, message)) {
        case PlotOutcome::Written:
            written.push_back(layout.png);
            written.push_back(layout.svg);
            return true;
        case PlotOutcome::Skipped: note = message; return true;
        case PlotOutcome::Failed: note = message; return false;
    }
    return false;
}

std::string OutputBase(const OutputOptions& options) {
    return os::PathToUtf8(os::PathFromUtf8(options.out_dir) / os::PathFromUtf8(options.stem));
}

}  // namespace tevrak_host::commands
