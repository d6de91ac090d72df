// tevrak-host: the reference host of the tevrak plug-in. `tevrak-host --help` lists the
// commands, `tevrak-host COMMAND --help` the options of one.
//
// Exit codes: 0 success, 1 bad input or a run that failed, 2 a plug-in that does not
// load, 64 a wrong command line, 130 and 143 interrupted (SIGINT, SIGTERM).
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <cstring>

#include "commands/commands.h"
#include "install/install_layout.h"
#include "io/atomic_file.h"
#include "os/os.h"

namespace {

// An interrupt that the command does not wait for (all but a simulation's run): the files
// not yet complete are removed and a line says so. Runs inside the signal handler: no
// allocation, no stdio.
void EndOnInterrupt(int interrupt) {
    tevrak_host::RemoveLiveTemporaries();
    char text[160] = "tevrak-host: interrupted by ";
    std::strncat(text, tevrak_host::os::InterruptName(interrupt), 60);
    std::strcat(text, ": stopped, the files not yet complete removed\n");
    tevrak_host::os::WriteErrorNow(text);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tevrak_host::commands;
    // UTF-8 texts in and out, also on Windows.
    tevrak_host::os::PrepareConsoleOutput();
    tevrak_host::os::InstallInterruptHandler(EndOnInterrupt);
    const std::vector<std::string> arguments = tevrak_host::os::CommandLineArguments(argc, argv);
    std::vector<const char*> argument_texts;
    for (const std::string& argument : arguments) argument_texts.push_back(argument.c_str());
    if (argument_texts.empty()) argument_texts.push_back("tevrak-host");
    CLI::App app{"tevrak-host: the reference host of the tevrak rigidity element. It loads the plug-in through its "
                 "five exports, as a host simulator does, and simulates, sweeps and documents it."};
    app.name("tevrak-host");
    const std::string footer =
        "Exit codes: 0 success, 1 bad input or a run that failed, 2 a plug-in that does not load, "
        "64 a wrong command line, 130 and 143 interrupted (SIGINT or Ctrl-C, SIGTERM).\n`tevrak-host COMMAND "
        "--help` lists the options of a command.";
    app.footer(footer);
    GlobalOptions global;
    // Options are written as on Linux everywhere: a "/" starts a path, not an option.
    app.allow_windows_style_options(false);
    global.host_program = tevrak_host::os::ExecutablePath(arguments.empty() ? std::string() : arguments.front());
    global.plugin_path = tevrak_host::install::DefaultPluginPath(global.host_program, TEVRAK_DEFAULT_PLUGIN_NAME);
    // The places the default plug-in is looked for, said in --help as they are on this machine.
    const auto candidates = tevrak_host::install::PluginCandidates(
        tevrak_host::os::PathFromUtf8(global.host_program), TEVRAK_DEFAULT_PLUGIN_NAME);
    std::string places = candidates.size() > 1 ? "the first found of " : "";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        places += (i > 0 ? ", " : "") + tevrak_host::os::PathToUtf8(candidates[i]);
    }
    app.add_option("--plugin", global.plugin_path,
                   "the plug-in library; by default " + places + " (never the current folder or a search path)")
        ->type_name("PATH")
        ->capture_default_str();
    const std::string examples = tevrak_host::install::ExamplesFolder(global.host_program);
    if (!examples.empty()) app.footer(footer + "\nExample scenarios to start from: " + examples);
    app.require_subcommand(1);
    app.fallthrough();

    const std::vector<Command> commands = {
        AddCatalogueCommand(app, global),
        AddListCommand(app, global),
        AddExplainCommand(app, global),
        AddSimulateCommand(app, global),
        AddSweepCommand(app, global),
        AddFitCommand(app, global),
        AddModesCommand(app, global),
        AddFrfCommand(app, global),
        AddDescribeCommand(app, global),
        AddStudyCommand(app, global),
    };
    try {
        app.parse(static_cast<int>(argument_texts.size()), argument_texts.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return ReportUsageError(app, e);
    }
    PrintLetterReadings();
    for (const Command& command : commands) {
        if (!command.app->parsed()) continue;
        // Memory runs out as a network or a run outgrows the machine; nothing is written then.
        try {
            return command.run();
        } catch (const std::bad_alloc&) {
            PrintError("out of memory: the network or the run needs more memory than this machine gives");
        } catch (const std::length_error&) {
            PrintError("out of memory: the network or the run needs more memory than can be addressed");
        }
        return kExitFailure;
    }
    return kExitUsage;
}
