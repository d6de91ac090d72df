// tevrak-host catalogue: the element's pins, parameters and outputs as a host's dialog
// shows them, or the generated part of docs/parameters.md.
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "io/atomic_file.h"
#include "session/catalogue_doc.h"

namespace tevrak_host::commands {

namespace {

// An empty `update` sends the Markdown block to standard output instead of into a file.
struct CatalogueOptions {
    bool markdown = false;
    std::string update;
};

// The plug-in is opened first because both the listing and the Markdown are made from its session.
// OpenPlugin prints its own failure; the later steps hand back `error`, which is printed here.
int RunCatalogue(const GlobalOptions& global, const CatalogueOptions& options) {
    PluginSession session;
    if (!OpenPlugin(session, global.plugin_path)) return kExitPlugin;
    if (!options.markdown) {
        std::fputs(CatalogueListing(session).c_str(), stdout);
        return 0;
    }
    std::string block;
    std::string error;
    if (!CatalogueMarkdown(session, block, error)) {
        PrintError(error);
        return kExitFailure;
    }
    if (options.update.empty()) {
        std::fputs(block.c_str(), stdout);
        return 0;
    }
    std::string document;
    std::string updated;
    if (!ReadWholeFile(options.update, document, error)) {
        PrintError(error);
        return kExitFailure;
    }
    // The new text is built in memory before anything is written, so a document without the
    // markers stays unchanged.
    if (!ReplaceGeneratedBlock(document, block, updated)) {
        PrintError(options.update + ": no generated block between the markers");
        return kExitFailure;
    }
    if (!WriteFileAtomically(options.update, updated, error)) {
        PrintError(error);
        return kExitFailure;
    }
    std::printf("updated %s\n", options.update.c_str());
    return 0;
}

}  // namespace

Command AddCatalogueCommand(CLI::App& app, const GlobalOptions& global) {
    // The parser writes into these fields after this function has returned, so they live on the
    // heap, and the copy of the pointer held by the returned lambda keeps them alive.
    auto options = std::make_shared<CatalogueOptions>();
    CLI::App* command = app.add_subcommand("catalogue", "the pins, parameters and outputs as a host's dialog shows them");
    CLI::Option* markdown = command->add_flag(
        "--markdown", options->markdown,
        "write the generated part of docs/parameters.md (pins, parameters with units, defaults and bounds, outputs)");
    CLI::Option* update =
        command->add_option("--update", options->update, "with --markdown: replace the generated block of FILE in place")
            ->type_name("FILE");
    // The advice completes the refusal: "--update needs --markdown", then this text, ending in the
    // --update argument as the user typed it. It is a callback because that argument is known only
    // after parsing.
    Needs(update, markdown, [update] {
        return ", which writes the block it replaces: tevrak-host catalogue --markdown " + AsGiven(update);
    });
    // `global` is held by reference and its plug-in path read only when the command runs, so it
    // must outlive the returned Command.
    return {command, [&global, options] { return RunCatalogue(global, *options); }};
}

}  // namespace tevrak_host::commands
