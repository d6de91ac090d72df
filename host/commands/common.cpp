#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "frequency/range.h"
#include "io/atomic_file.h"
#include "os/os.h"
#include "scenario/default_scenario.h"
#include "study/overrides.h"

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

namespace {

// The length of the control character at `text[i]` (U+0000 to U+001F, U+007F to U+009F
// in UTF-8), or 0.
std::size_t ControlCharacterAt(const std::string& text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && i + 1 < text.size()) {
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

}  // namespace

bool HasControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ControlCharacterAt(text, i) > 0) return true;
    }
    return false;
}

bool ScenarioText(const std::string& path, std::string& text, std::string& file, std::string& error) {
    if (path.empty()) {
        text = kDefaultScenarioText;
        file = "built-in drivetrain scenario";
        return true;
    }
    file = path;
    return ReadWholeFile(path, text, error);
}

bool ReadScenarioWithSettings(const std::string& path, const std::vector<std::string>& settings,
                              PluginSession& session, Scenario& scenario) {
    std::string text, file, error;
    std::vector<study::Setting> parsed(settings.size());
    bool ok = ScenarioText(path, text, file, error);
    for (std::size_t i = 0; ok && i < settings.size(); ++i) ok = study::ParseSetting(settings[i], parsed[i], error);
    Scenario base;
    ScenarioError problem;
    if (ok && !ParseScenario(text, file, base, problem)) {
        error = problem.Text();
        ok = false;
    }
    ok = ok && study::ReadWithSettings(text, file, base, parsed, session, scenario, error);
    if (!ok) PrintError(error);
    return ok;
}

std::string StemOf(const std::string& path) {
    if (path.empty()) return kDefaultScenarioName;
    const std::string name = os::PathToUtf8(os::PathFromUtf8(path).stem());
    // A control character in a file name (a newline, say) becomes '_' in the names derived from it.
    std::string stem;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::size_t length = ControlCharacterAt(name, i);
        if (length == 0) {
            stem += name[i];
        } else {
            stem += '_';
            i += length - 1;
        }
    }
    return stem.empty() ? std::string("scenario") : stem;
}

const CLI::Validator kNoControlCharacters(
    [](std::string& text) {
        return HasControlCharacter(text) ? std::string("must not hold a control character (a newline, a tab, ...)")
                                         : std::string();
    },
    "");

void AddOutputOptions(CLI::App& command, OutputOptions& options, const std::string& stem_default) {
    command.add_option("--out", options.out_dir, "the folder the files are written into (created when missing)")
        ->type_name("DIR")
        ->check(kNoControlCharacters)
        ->capture_default_str();
    command.add_option("--name", options.stem, "the files' common stem (default: " + stem_default + ")")
        ->type_name("STEM")
        ->check(kNoControlCharacters);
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

namespace {

// One text per file, whatever the path that names it: absolute, normal, its links resolved.
std::string PathKey(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    fs::path p = fs::absolute(os::PathFromUtf8(path), failed);
    if (failed) p = os::PathFromUtf8(path);
    // A link is followed also where it leads to nothing yet (writing through it creates that).
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, failed)); ++hops) {
        const fs::path target = fs::read_symlink(p, failed);
        if (failed) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(p, failed);
    return os::PathToUtf8((failed ? p : resolved).lexically_normal());
}

}  // namespace

bool DistinctFiles(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
    std::vector<std::string> keys;
    for (const NamedFile& f : outputs) keys.push_back(PathKey(f.path));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (keys[i] != keys[j]) continue;
            PrintError(outputs[j].what + " and " + outputs[i].what + " are both '" + outputs[i].path +
                       "': give each output a file of its own");
            return false;
        }
        for (const NamedFile& input : inputs) {
            if (keys[i] != PathKey(input.path)) continue;
            PrintError(outputs[i].what + " '" + outputs[i].path + "' is " + input.what +
                       ": an output must not replace what the command reads");
            return false;
        }
    }
    return true;
}

const CLI::Validator kPointRange(
    [](std::string& text) {
        frequency::PointRange range;
        std::string error;
        return frequency::ParseRange(text, true, range, error) ? std::string() : error;
    },
    "");

void PrintWrittenFiles(const std::vector<std::string>& written, const std::string& plot_note) {
    for (const std::string& file : written) std::printf("  wrote %s\n", file.c_str());
    if (!plot_note.empty()) std::printf("  %s\n", plot_note.c_str());
}

std::string OutputBase(const OutputOptions& options) {
    return os::PathToUtf8(os::PathFromUtf8(options.out_dir) / os::PathFromUtf8(options.stem));
}

}  // namespace tevrak_host::commands
