// docs/parameters.md carries a block that `tevrak-host catalogue --markdown` writes from
// the plug-in's catalogue and the bounds it holds its parameters in. The committed block
// must be exactly what the built plug-in gives today.
#include <string>

#include <gtest/gtest.h>

#include "io/atomic_file.h"
#include "session/catalogue_doc.h"
#include "session/plugin_session.h"

namespace {

// Both strings are compared whole, so a difference in spacing or in the last newline fails as
// surely as a changed bound. Extraction and generation must therefore agree on where the block
// begins and ends.
TEST(ParametersDoc, CommittedBlockMatchesThePlugin) {
    tevrak_host::PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    std::string generated;
    ASSERT_TRUE(tevrak_host::CatalogueMarkdown(session, generated, error)) << error;

    const std::string path = std::string(TEVRAK_SOURCE_DIR) + "/docs/parameters.md";
    std::string document;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(path, document, error)) << error;
    std::string committed;
    // Stops here when the markers are missing, so that this is not reported as a block that is out
    // of date.
    ASSERT_TRUE(tevrak_host::ExtractGeneratedBlock(document, committed))
        << path << " lacks the markers of the generated block";
    EXPECT_EQ(committed, generated)
        << path << " disagrees with the plug-in; regenerate it with\n"
        << "  tevrak-host catalogue --markdown --update docs/parameters.md";
}

TEST(ParametersDoc, BlockListsEveryParameterAndOutputOnce) {
    tevrak_host::PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    std::string block;
    ASSERT_TRUE(tevrak_host::CatalogueMarkdown(session, block, error)) << error;
    int parameters = 0;
    int outputs = 0;
    for (const tevrak_host::CatalogueRow& row : session.catalogue()) {
        // The backticks and bars make the search match a whole name: the cell of `C` is not found
        // in the row of `CBKL`.
        const std::string cell = "| `" + row.name + "` |";
        EXPECT_NE(block.find(cell), std::string::npos) << row.name;
        // Each comparison adds 1 or 0, so a row of another kind counts in neither total.
        parameters += row.kind == ENTRY_PARAMETER;
        outputs += row.kind == ENTRY_OUTPUT;
    }
    // A parameter or output added to the plug-in changes these totals, which then have to be
    // updated along with the document.
    EXPECT_EQ(parameters, 31);
    EXPECT_EQ(outputs, 56);
    // A bound found by probing: KBKLCND is held at or above 1e-16.
    EXPECT_NE(block.find("| 17 | `KBKLCND` | Backlash viscous friction conditioner | — | 1 | 1e-16 | 1e+16 |"),
              std::string::npos);
}

TEST(ParametersDoc, ReplacingTheBlockKeepsTheHandWrittenParts) {
    const std::string document = std::string("intro\n") + tevrak_host::kGeneratedBegin + "\nold\n" +
                                 tevrak_host::kGeneratedEnd + "\noutro\n";
    // The block brings its own markers and final newline, so the replacement must take out the old
    // ones too, or they would appear twice before "outro".
    const std::string block = std::string(tevrak_host::kGeneratedBegin) + "\nnew\n" + tevrak_host::kGeneratedEnd + "\n";
    std::string result;
    ASSERT_TRUE(tevrak_host::ReplaceGeneratedBlock(document, block, result));
    EXPECT_EQ(result, "intro\n" + block + "outro\n");
    // Without markers there is no place for the block, and the call reports failure.
    EXPECT_FALSE(tevrak_host::ReplaceGeneratedBlock("no markers", block, result));
}

}  // namespace
