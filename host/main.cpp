// tevrak-host: the reference host of the tevrak plug-in. `tevrak-host --help` lists the
// commands, `tevrak-host COMMAND --help` the options of one.
//
// Exit codes: 0 success, 1 bad input or a run that failed, 2 a plug-in that does not
// load, 64 a wrong command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/commands.h"
#include "os/os.h"

namespace {

// The plug-in beside the host executable, or where the build tree puts it.
std::string DefaultPluginPath(const char* argv0) {
    namespace fs = std::filesystem;
    const fs::path host = tevrak_host::os::PathFromUtf8(argv0 == nullptr ? "" : argv0);
    const fs::path folder = host.has_parent_path() ? host.parent_path() : fs::path(".");
    const fs::path beside = folder / TEVRAK_DEFAULT_PLUGIN_NAME;
    std::error_code error;
    if (fs::exists(beside, error)) return tevrak_host::os::PathToUtf8(beside);
    return tevrak_host::os::PathToUtf8(folder / ".." / "src" / TEVRAK_DEFAULT_PLUGIN_NAME);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tevrak_host::commands;
    CLI::App app{"tevrak-host: the reference host of the tevrak rigidity element. It loads the plug-in through its "
                 "five exports, as a host simulator does, and simulates, sweeps and documents it."};
    app.name("tevrak-host");
    app.footer("Exit codes: 0 success, 1 bad input or a run that failed, 2 a plug-in that does not load, "
               "64 a wrong command line.\n`tevrak-host COMMAND --help` lists the options of a command.");
    GlobalOptions global;
    global.plugin_path = DefaultPluginPath(argc > 0 ? argv[0] : nullptr);
    app.add_option("--plugin", global.plugin_path, "the plug-in library")->type_name("PATH")->capture_default_str();
    app.require_subcommand(1);
    app.fallthrough();

    const std::vector<Command> commands = {
        AddCatalogueCommand(app, global),
        AddListCommand(app, global),
        AddExplainCommand(app, global),
        AddSimulateCommand(app, global),
        AddSweepCommand(app, global),
        AddFitCommand(app, global),
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string where = "tevrak-host";
        for (const Command& command : commands) {
            if (command.app->parsed()) where += " " + command.app->get_name();
        }
        const std::vector<std::string> rest = app.remaining();
        const std::string problem =
            where == "tevrak-host" && !rest.empty() ? "unknown command '" + rest.front() + "'" : std::string(e.what());
        std::fprintf(stderr, "tevrak-host: %s\nRun '%s --help' for the commands and options.\n", problem.c_str(),
                     where.c_str());
        return kExitUsage;
    }
    for (const Command& command : commands) {
        if (command.app->parsed()) return command.run();
    }
    return kExitUsage;
}
