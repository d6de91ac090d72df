// The commands of tevrak-host. Each adds its subcommand, with every option, to the one
// command-line definition, and hands back what runs it once the line is parsed; what is
// shared between commands (exit codes, opening the plug-in, reading a scenario, the
// output options) is here too.
#ifndef TEVRAK_HOST_COMMANDS_COMMANDS_H
#define TEVRAK_HOST_COMMANDS_COMMANDS_H

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "io/quantity_text.h"
#include "output/plot.h"
#include "scenario/scenario.h"
#include "session/plugin_session.h"

namespace tevrak_host::commands {

inline constexpr int kExitFailure = 1;  // bad input, or a run that failed
inline constexpr int kExitPlugin = 2;   // the plug-in does not load
inline constexpr int kExitUsage = 64;   // a wrong command line

struct GlobalOptions {
    std::string plugin_path;
    std::string host_program;  // this program, for the runs a study starts
};

// A subcommand and what runs it.
struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

Command AddCatalogueCommand(CLI::App& app, const GlobalOptions& global);
Command AddExplainCommand(CLI::App& app, const GlobalOptions& global);
Command AddListCommand(CLI::App& app, const GlobalOptions& global);
Command AddSimulateCommand(CLI::App& app, const GlobalOptions& global);
Command AddSweepCommand(CLI::App& app, const GlobalOptions& global);
Command AddFitCommand(CLI::App& app, const GlobalOptions& global);
Command AddStudyCommand(CLI::App& app, const GlobalOptions& global);
Command AddModesCommand(CLI::App& app, const GlobalOptions& global);
Command AddFrfCommand(CLI::App& app, const GlobalOptions& global);
Command AddDescribeCommand(CLI::App& app, const GlobalOptions& global);

// --- shared by the commands ---

// `option` and `other` are not given together (and --help says so); `advice` says what to
// do instead, in the message that refuses both: it follows "--set and --list do not go
// together" (": put the settings into the list ...").
void Excludes(CLI::Option* option, CLI::Option* other, std::function<std::string()> advice);
// `option` only with `needed`; `advice` says why, or how to give it, after "--instance
// needs --from" (", the scenario whose element it names: ...").
void Needs(CLI::Option* option, CLI::Option* needed, std::function<std::string()> advice);
// An option as it was given, for an advice to repeat: "--set KVSC=2 --set C=1e5", or the
// value of a positional argument ("drivetrain.toml"); a value with a blank or another
// character a shell reads is quoted.
std::string AsGiven(const CLI::Option* option);

// Prints what is wrong with a command line CLI11 refused: a misspelt command or option
// with the nearest names there are, options that do not go together with the advice of
// Excludes or Needs, and the --help to run. Returns the exit code of a wrong command line.
int ReportUsageError(const CLI::App& app, const CLI::ParseError& error);

// "tevrak-host: TEXT" on standard error.
void PrintError(const std::string& text);

// Opens the plug-in; on failure prints why and returns false.
bool OpenPlugin(PluginSession& session, const std::string& path);

// Reads the scenario file, or the built-in drivetrain when `path` is empty; on failure
// prints the problem with its file and line and returns false.
bool ReadScenarioOrDefault(const std::string& path, Scenario& scenario);

// Reads the scenario as ReadScenarioOrDefault does, with the settings NAME.KEY=VALUE
// (simulate --set) applied; on failure prints the problem and returns false.
bool ReadScenarioWithSettings(const std::string& path, const std::vector<std::string>& settings,
                              PluginSession& session, Scenario& scenario);

// The scenario's text and the name its messages give it: the file's, or the built-in
// drivetrain's when `path` is empty. False with `error` when the file cannot be read.
bool ScenarioText(const std::string& path, std::string& text, std::string& file, std::string& error);

// The stem of the output files: the scenario file's name without its extension, or the
// built-in scenario's name when `path` is empty; a control character in it becomes '_'.
std::string StemOf(const std::string& path);

// Whether the text holds a control character (U+0000 to U+001F, U+007F to U+009F).
bool HasControlCharacter(const std::string& text);

// Where a command writes its files and whether it draws plots.
struct OutputOptions {
    std::string out_dir = ".";
    std::string stem;  // "" = the command's default
    bool plot = true;
};
void AddOutputOptions(CLI::App& command, OutputOptions& options, const std::string& stem_default);

// Checks a --set argument: NAME=VALUE with a name before the '='.
extern const CLI::Validator kSettingValidator;

// --- options that take numbers ---
//
// Each reads its text as the element reads numbers, with the option's unit after the
// letter (io/quantity_text.h: "2ms", "0.3mm", "5kN"), checks what is allowed, and hands
// the option the value in SI units; a refusal names the option, the text and what is
// allowed in words. The option's description gets its unit and an example.

enum class Allowed { Finite, Positive, NonNegative };

// A physical number of `kind`.
CLI::Option* TakesQuantity(CLI::Option* option, UnitKind kind, Allowed allowed);
// A whole number from `least` to `most` ("1e3" and "2k" are whole); kAnyCount as `most` is
// no bound of its own (the option's type still holds it).
inline constexpr unsigned long long kAnyCount = 1000000000000000ULL;
CLI::Option* TakesWholeNumber(CLI::Option* option, unsigned long long least, unsigned long long most);
// A physical number of one of `kinds` (the first that reads the text), above 0: the unit
// written after it goes to `unit_given` ("" when none), for the command to check against
// what the number is of.
CLI::Option* TakesQuantityOfEither(CLI::Option* option, const std::vector<UnitKind>& kinds, std::string& unit_given);
// MIN:MAX:N[:log] of `kind`: N points from MIN to MAX (above 0 with `positive` or :log).
CLI::Option* TakesPointRange(CLI::Option* option, UnitKind kind, bool positive);
// MIN:MAX of `kind`, MIN below MAX.
CLI::Option* TakesSpan(CLI::Option* option, UnitKind kind);
// M1 or M1,M2 of `kind`, each above 0.
CLI::Option* TakesOneOrTwo(CLI::Option* option, UnitKind kind);
// TIME in s above 0, or one of the words (`start|static` for an operating point).
CLI::Option* TakesTimeOrWord(CLI::Option* option, const std::vector<std::string>& words, const std::string& refusal);

// The note of a command's help on how numbers are written (letters and units); with
// `settings`, also how the values of --set and --vary are read.
void AddNumbersNote(CLI::App& command, bool settings);

// Each option value read with a lone letter ("--ds -0.3m:0.3m"), with its value in SI units,
// on standard error, so that a lone m read as milli shows; printed once the line is parsed.
void PrintLetterReadings();

// Creates the output directory; on failure prints why and returns false.
bool MakeOutputDirectory(const std::string& directory);

// Draws `layout`: the pictures written are added to `written`, a skipped or failed plot's
// explanation goes to `note`. False when the plot failed (a skipped one is no failure).
bool DrawPlot(const PlotLayout& layout, std::vector<std::string>& written, std::string& note);
// The closing lines of a command's summary on standard output: each file written, then the
// plot's note (why it was skipped or failed) when there is one.
void PrintWrittenFiles(const std::vector<std::string>& written, const std::string& plot_note);

// A file a command writes or reads, with what it is for messages ("--log", "the CSV").
struct NamedFile {
    std::string what;
    std::string path;
};

// Refuses two outputs that are one file, and an output that is one of the inputs, by
// whatever paths they are named: false with the message printed.
bool DistinctFiles(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

// OUT_DIR/STEM as a path text.
std::string OutputBase(const OutputOptions& options);

}  // namespace tevrak_host::commands

#endif
