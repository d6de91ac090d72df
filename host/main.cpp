// tevrak-host: the reference host of the tevrak plug-in.
//
//   tevrak-host [--plugin PATH] catalogue [--markdown [--update FILE]]
//
// Exit codes: 0 success, 1 a simulation that failed or bad input, 2 a plug-in that does
// not load, 64 a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "catalogue_doc.h"
#include "plugin_session.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitPlugin = 2;
constexpr int kExitUsage = 64;

const char* const kUsage =
    "usage: tevrak-host [--plugin PATH] COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  catalogue [--markdown [--update FILE]]\n"
    "      the pins, parameters and outputs; --markdown writes the generated part of\n"
    "      docs/parameters.md (to standard output, or into FILE with --update)\n";

std::string DirectoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string(".") : std::string(path, slash);
}

struct CommandLine {
    std::string plugin_path;
    std::string command;
    std::vector<std::string> arguments;
};

bool OptionValue(const std::vector<std::string>& args, std::size_t& i, std::string& value) {
    if (i + 1 >= args.size()) {
        std::fprintf(stderr, "tevrak-host: %s needs a value\n", args[i].c_str());
        return false;
    }
    value = args[++i];
    return true;
}

int RunCatalogue(tevrak_host::PluginSession& session, const std::vector<std::string>& args) {
    bool markdown = false;
    std::string update;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--markdown") {
            markdown = true;
        } else if (args[i] == "--update") {
            if (!OptionValue(args, i, update)) return kExitUsage;
        } else {
            std::fprintf(stderr, "tevrak-host: catalogue: unknown option '%s'\n%s", args[i].c_str(), kUsage);
            return kExitUsage;
        }
    }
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
    if (line.command.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (line.command != "catalogue") {
        std::fprintf(stderr, "tevrak-host: unknown command '%s'\n%s", line.command.c_str(), kUsage);
        return kExitUsage;
    }
    tevrak_host::PluginSession session;
    std::string error;
    if (!session.Open(line.plugin_path, error)) {
        std::fprintf(stderr, "tevrak-host: %s\n", error.c_str());
        return kExitPlugin;
    }
    return RunCatalogue(session, line.arguments);
}
