// Numbers in options as a new user writes them: a table of command lines with the exit
// code and a phrase of what they print, and what --help says about letters and units.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;

struct NumberCase {
    std::vector<std::string> arguments;
    int status;
    std::string phrase;  // of standard output and standard error together
};

TEST_F(CommandLineTest, OptionNumbersTakeLettersAndUnitsAndAreRefusedInWords) {
    const NumberCase cases[] = {
        {{"simulate", "--max-steps", "0"}, 64, "tevrak-host: --max-steps: must be a whole number of at least 1, not '0'"},
        {{"simulate", "--max-steps", "2.5"}, 64, "must be a whole number of at least 1, not '2.5'"},
        {{"simulate", "--max-steps", "1e3", "--no-plot"}, 1, "stopped after 1000 steps"},
        {{"simulate", "--interval", "3N"}, 64,
         "--interval: '3N' is a force (N); this option takes a time in s (2.5, 2ms, 10us); for nano write n"},
        {{"simulate", "--interval", "0,5"}, 64, "'0,5' holds a comma: the decimal separator is a point"},
        {{"simulate", "--interval", "-1ms"}, 64, "--interval: '-1ms' must be 0 or more (a time in s)"},
        {{"simulate", "--interval", "100ms", "--no-plot", "--record", "load.v"}, 0, "simulated to t = 0.6 s"},
        {{"sweep", "--ds", "-0.3m:0.3m", "--no-plot"}, 0, "tevrak-host: --ds -0.3m:0.3m reads as -0.0003:0.0003 m\n"},
        {{"sweep", "--ds", "-0.3mm:0.3mm", "--dv", "-10mm/s:10mm/s", "--no-plot"}, 0,
         "DS from -0.0003 to 0.0003 m at DV = 0: 802 points; DV from -0.01 to 0.01 m/s"},
        {{"sweep", "--ds", "0.3mm:-0.3mm"}, 64, "--ds: '0.3mm:-0.3mm' is no span: MIN must be below MAX"},
        {{"sweep", "--points", "3"}, 64, "--points: must be a whole number from 4 to 1000000, not '3'"},
        {{"fit", "data.csv", "--fit", "C", "--noise", "-1"}, 64, "--noise: '-1' must be above 0 (a force in N)"},
        {{"describe", "--amplitude", "1um:1mm:3", "--frequency", "2kHz", "--no-plot"}, 0, "A sin(2 pi 2000 Hz t)"},
        {{"describe", "--amplitude", "1um:1ms:3"}, 64, "--amplitude: '1ms' is a time (s); this option takes a length"},
        {{"frf", "--input", "motor", "--output", "load.v", "--f", "1:1MHz:5"}, 64,
         "'1MHz' has an upper-case M before the unit"},
        {{"frf", "--input", "motor", "--output", "load.v", "--f", "2kHz:1k:5"}, 64, "'2kHz:1k:5' is an empty range"},
        {{"frf", "--input", "motor", "--output", "load.v", "--f", "1:10:2", "--amplitude", "10mm/s"}, 64,
         "--amplitude is in m/s, but the input 'motor' is in N: give the amplitude in N or without a unit"},
        {{"frf", "--input", "motor", "--output", "load.v", "--f", "1:10:2", "--amplitude", "3s"}, 64,
         "--amplitude: '3s' is no number in N or m/s"},
        {{"modes", "--at", "10ms", "--no-plot"}, 0, "linearised at the state of the run at t = 0.01 s"},
        {{"explain", "1e5", "--mass", "2kg,500g"}, 0, "TR1 2 kg, TR2 0.5 kg"},
        {{"study", "--cases", "1e2.5"}, 64, "--cases: must be a whole number of at least 1, not '1e2.5'"},
    };
    for (const NumberCase& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin() + 1, {"--out", directory_.string()});
        if (c.arguments[0] == "explain") arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
        const tevrak_host_test::Exit e = RunHost(arguments, directory_.string());
        EXPECT_EQ(e.status, c.status) << c.arguments[0] << " " << c.arguments[1] << " " << c.arguments[2] << ":\n"
                                      << e.output;
        EXPECT_NE(e.output.find(c.phrase), std::string::npos) << c.arguments[1] << " " << c.arguments[2] << ":\n"
                                                              << e.output;
    }
}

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
