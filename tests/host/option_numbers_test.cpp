// What a new user learns from --help about writing numbers: every command that takes a
// number says how letters and units are written, and each such option gives its unit.
// (What the options take and refuse is in the table of command_line_test.cpp.)
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;

struct HelpCase {
    std::vector<std::string> command;
    std::string phrase;  // of the help
};

TEST_F(CommandLineTest, EveryCommandsHelpSaysHowNumbersAndUnitsAreWritten) {
    const std::string note = "a lone m or M is milli, also for a length";
    const HelpCase cases[] = {
        {{"simulate"},
         "0: a row at every accepted step (default: the scenario's [output] interval, or 0) [in s: 0.5, 2ms"},
        {{"sweep"}, "the span of DS (default: twice the widest range limit) [in m: 0.002, 2mm, 5um]"},
        {{"fit"}, "the standard errors assume it [in N: 20, 5kN]"},
        {{"modes"}, "or the state of the run at TIME [a time in s: 0.5, 2ms, 10us]"},
        {{"frf"}, "the frequencies: N from MIN to MAX, :log in equal ratios [in Hz: 50, 2kHz]"},
        {{"describe"}, "the frequency F of the sine [in Hz: 50, 2kHz]"},
        {{"explain"}, "one mass: TR2 is held [in kg: 2, 500g]"},
        {{"study"}, note},
    };
    for (const HelpCase& c : cases) {
        std::vector<std::string> arguments = c.command;
        arguments.push_back("--help");
        const tevrak_host_test::Exit e = RunHost(arguments, directory_.string());
        EXPECT_EQ(e.status, 0) << e.output;
        EXPECT_NE(e.output.find(note), std::string::npos) << c.command[0] << ":\n" << e.output;
        EXPECT_NE(e.output.find("2ms, 10us, 2kHz, 0.3mm, 10mm/s, 5kN, 500g"), std::string::npos) << c.command[0];
        EXPECT_NE(e.output.find(c.phrase), std::string::npos) << c.command[0] << ":\n" << e.output;
    }
    // list takes no number of its own: its help says how the element reads a --set VALUE.
    const tevrak_host_test::Exit list = RunHost({"list", "--help"}, directory_.string());
    EXPECT_NE(list.output.find("(either case: M is milli, N nano; 0.15m is 0.15 mm), and no unit"), std::string::npos)
        << list.output;
}

}  // namespace
