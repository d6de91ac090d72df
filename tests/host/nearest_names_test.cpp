// The nearest names of a misspelt one: case first, then a few edits relative to the
// length, at most three, best first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "names/nearest_names.h"

namespace {

using tevrak_host::EditDistance;
using tevrak_host::NearestNames;

TEST(NearestNames, EditDistanceCountsTheOptimalAlignment) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    const Case cases[] = {
        {"", "", 0},          {"", "abc", 3},     {"abc", "", 3},          {"load", "load", 0},
        {"lod", "load", 1},   {"load", "lead", 1}, {"DSKBLU", "DSBKLU", 1},  // two neighbours swapped
        {"kitten", "sitting", 3}, {"load", "link", 3}, {"load", "guard", 3},
        {"ca", "abc", 3},  // an alignment edits each letter once: not 2, as with free transpositions
        {"Load", "load", 1},  // letters compared as they are
    };
    for (const Case& c : cases) EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

TEST(NearestNames, CaseFirstThenFewEditsBestFirstAtMostThree) {
    const std::vector<std::string> nodes = {"ground", "motor", "load", "link", "guard"};
    const std::vector<std::string> commands = {"catalogue", "list", "explain", "simulate", "sweep",
                                               "fit",       "modes", "frf",    "describe", "study"};
    struct Case {
        std::string name;
        std::vector<std::string> known;
        std::vector<std::string> nearest;
    };
    const Case cases[] = {
        {"c", {"CC", "C", "CMUL"}, {"C"}},                    // case alone, however short
        {"ds", {"DV", "DS", "DF"}, {"DS"}},                   // case beats one edit
        {"lod", nodes, {"load"}},                             // a letter missing
        {"load", {"link", "guard", "ground"}, {}},            // three edits in four letters: none near
        {"lnk", nodes, {"link"}},
        {"gaurd", nodes, {"guard"}},                          // two neighbours swapped
        {"simulat", commands, {"simulate"}},
        {"--intervall", {"--end-time", "--interval", "--max-step", "--name"}, {"--interval"}},
        {"DSKBLU", {"DSBKLL", "DSBKLU", "DSSTPU"}, {"DSBKLU", "DSBKLL"}},  // best first, then known order
        {"DX", {"DS", "DV", "DF", "DT"}, {"DS", "DV", "DF"}},              // at most three
        {"y", {"x", "v", "a"}, {}},                           // one letter: only its case
        {"X", {"x", "v", "a"}, {"x"}},
        {"lod", {"load", "load"}, {"load"}},                  // each name once
        {"", {"", "a"}, {}},
        {"mesh", {"motor", "load", "gear", "drive"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(NearestNames(c.name, c.known), c.nearest) << c.name;
}

TEST(NearestNames, DidYouMeanJoinsThemAndNearestOrKnownListsAFewWhenNoneIsNear) {
    EXPECT_EQ(tevrak_host::DidYouMean({}), "");
    EXPECT_EQ(tevrak_host::DidYouMean({"C"}), " (did you mean 'C'?)");
    EXPECT_EQ(tevrak_host::DidYouMean({"DS", "DV", "DF"}), " (did you mean 'DS', 'DV' or 'DF'?)");
    EXPECT_EQ(tevrak_host::NearestOrKnown("ger", {"gear", "link"}), " (did you mean 'gear'?)");
    EXPECT_EQ(tevrak_host::NearestOrKnown("mesh", {"gear", "link"}), " (known: gear, link)");
    EXPECT_EQ(tevrak_host::NearestOrKnown("mesh", {}), "");
    EXPECT_EQ(tevrak_host::NearestOrKnown("mesh", std::vector<std::string>(11, "gear")), "");
}

}  // namespace
