// tevrak-host fit on the command line: the fitted list alone on standard output, so it
// can be piped; the report on standard error; bad data and bad options stop with a
// message and the exit codes of the host, and write nothing.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host_test_support.h"

namespace {

using tevrak_host_test::Streams;

// tevrak-host on the plug-in of this build, its standard output and error kept apart.
Streams RunFit(std::vector<std::string> arguments, const std::string& directory) {
    arguments.insert(arguments.begin(), {"--plugin", TEVRAK_PLUGIN_PATH});
    return tevrak_host_test::RunHostApart(arguments, directory);
}

class FitCommand : public tevrak_host_test::CommandLineTest {
protected:
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A spring of 2e4 N/m with 0.5 mm of backlash on either side, measured without noise.
    std::string SpringData() {
        std::string text = "DS [m],FSTF [N]\n";
        for (int i = -20; i <= 20; ++i) {
            const double ds = i * 1e-4;
            const double f = ds > 5e-4 ? 2e4 * (ds - 5e-4) : ds < -5e-4 ? 2e4 * (ds + 5e-4) : 0.0;
            text += std::to_string(ds) + "," + std::to_string(f) + "\n";
        }
        return Write("spring.csv", text);
    }
};

TEST_F(FitCommand, PrintsTheFittedListAloneOnStandardOutput) {
    const std::string data = SpringData();
    const Streams s = RunFit({"fit", data, "--fit", "C,DSBKLU", "--fit", "DSBKLL", "--out", Path("out")}, directory_.string());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "2e4,,,,,,,,,,,,0.0005,-0.0005\n");
    EXPECT_NE(s.err.find("fit of FSTF to 41 rows of " + data + " (DS), 3 free parameters"), std::string::npos) << s.err;
    for (const char* file : {"spring_fit.csv", "spring_fit_curve.csv"}) {
        EXPECT_TRUE(std::filesystem::exists(directory_ / "out" / file)) << file;
    }
    // The list goes straight into the other commands.
    const Streams sweep = RunFit({"sweep", "--list", s.out.substr(0, s.out.size() - 1), "--no-plot", "--out", Path("out")},
                                directory_.string());
    EXPECT_EQ(sweep.status, 0) << sweep.err << sweep.out;
}

// The plot's title gives the fitted parameters by name, value and unit (lengths in mm); the
// compared list is drawn wider, under the fitted line, and named in its legend.
TEST_F(FitCommand, ThePlotNamesTheFittedParametersAndShowsTheComparedLine) {
    const std::string data = SpringData();
    const Streams s = RunFit({"fit", data, "--fit", "C,DSBKLU,DSBKLL", "--compare", "1e4,,,,,,,,,,,,1m,-1m", "--out",
                              Path("out")},
                             directory_.string());
    ASSERT_EQ(s.status, 0) << s.err;
    if (s.err.find("plot skipped") != std::string::npos) GTEST_SKIP() << "gnuplot is not installed here";
    std::string script;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/spring_fit.gp"), script, error)) << error;
    EXPECT_NE(script.find(": C = 20000 N/m, DSBKLU = 0.5 mm, DSBKLL = -0.5 mm'"), std::string::npos) << script;
    const std::size_t compared = script.find("lw 4 linecolor rgb '#2ca02c' title 'compared: 1e4,,,,,,,,,,,,1m,-1m'");
    const std::size_t fitted = script.find("title 'fitted'");
    ASSERT_NE(compared, std::string::npos) << script;
    EXPECT_LT(compared, fitted) << "the compared line first, under the fitted one";
    // DS in mm on both panels, the backlash band with it; the CSVs stay SI.
    EXPECT_NE(script.find("set xlabel 'DS [mm]'\nset ylabel 'FSTF [N]'"), std::string::npos) << script;
    EXPECT_NE(script.find("set xlabel 'DS [mm]'\nset ylabel 'residual [N]'"), std::string::npos) << script;
    EXPECT_NE(script.find("using ($2*1000):4 with points"), std::string::npos) << script;
    EXPECT_NE(script.find("using ($1*1000):2 with lines"), std::string::npos) << script;
    EXPECT_NE(script.find("set object 1 rect from -0.5, graph 0 to 0.5, graph 1"), std::string::npos) << script;
    std::string curve;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/spring_fit_curve.csv"), curve, error)) << error;
    EXPECT_EQ(curve.rfind("DS [m],", 0), 0u) << curve.substr(0, 80);
}

// The same spring measured in mm and kN, under other names: the same list, and the
// report says what it converted.
TEST_F(FitCommand, ReadsTheHeadersUnitsAndSaysSo) {
    std::string text = "Zeit (s);Weg (mm);Kraft (kN)\n";
    for (int i = -20; i <= 20; ++i) {
        const double ds = i * 0.1;
        const double f = ds > 0.5 ? 0.02 * (ds - 0.5) : ds < -0.5 ? 0.02 * (ds + 0.5) : 0.0;
        std::string row = std::to_string(i) + ";" + std::to_string(ds) + ";" + std::to_string(f);
        std::replace(row.begin(), row.end(), '.', ',');
        text += row + "\n";
    }
    const std::string data = Write("rig.csv", text);
    const Streams s = RunFit({"fit", data, "--columns", "ds=Weg,force=Kraft", "--force", "FSTF", "--fit",
                              "C,DSBKLU,DSBKLL", "--no-plot", "--out", Path("out")},
                             directory_.string());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "2e4,,,,,,,,,,,,0.0005,-0.0005\n");
    EXPECT_NE(s.err.find("  units: DS from mm to m, the force from kN to N, as the header names them\n"),
              std::string::npos)
        << s.err;
}

TEST_F(FitCommand, BadDataAndBadOptionsStopBeforeAnythingIsWritten) {
    const std::string bad = Write("bad.csv", "DS,DF\n0.001,1\n0.002,x\n");
    const std::string good = SpringData();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"fit", bad, "--fit", "C"}, 1, "tevrak-host: " + bad + ":3: column 'DF' holds 'x', which is not a number\n"},
        {{"fit", Path("missing.csv"), "--fit", "C"}, 1, "tevrak-host: cannot read '" + Path("missing.csv") + "'"},
        {{"fit", good, "--fit", "C", "--columns", "ds"}, 64, "tevrak-host: --columns takes ds=NAME"},
        {{"fit", good, "--fit", "C", "--force", "FX"}, 64, "tevrak-host: --force: takes DF, FSTF or FFRC"},
        {{"fit", good}, 64, "tevrak-host: --fit is required"},
        {{"fit", good, "--fit", "C", "--compare", "1,nothing"}, 1,
         "tevrak-host: --compare: KVSC=nothing: the element does not read 'nothing' as a number"},
        // A fit that is no result says so and prints no list: a force saturated by a
        // held constant term, a residual far above the data's forces.
        {{"fit", good, "--fit", "C", "--set", "CMUL=1e30"}, 1,
         "tevrak-host: the fit failed: the element's force saturates at +-1e16 N at 40 of 41 rows, the first " + good +
             ":2 (DS = -0.002 m, measured -30 N, fitted -1e+16 N): the list \",,1e30\" is no result"},
        {{"fit", good, "--fit", "C", "--force", "DF", "--set", "FEXT=1", "--set", "KEXT=1e6"}, 1,
         "tevrak-host: the fit failed: the residual RMS 1e+06 N is above every measured force (at most 30 N)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--out", Path("out")});
        const Streams s = RunFit(arguments, directory_.string());
        EXPECT_EQ(s.status, c.status) << s.err;
        EXPECT_EQ(s.err.rfind(c.message, 0), 0u) << s.err;
        EXPECT_EQ(s.out, "");
        EXPECT_TRUE(OutEmpty());
    }
}

// The fitted list is checked as `explain` checks a list: a law that is switched on but
// changes nothing is named.
TEST_F(FitCommand, WarnsOfALawTheFittedListSwitchesOnWithoutEffect) {
    const std::string data = SpringData();
    const Streams s = RunFit({"fit", data, "--fit", "C,DSBKLU,DSBKLL", "--set", "KSTPEXP=2", "--no-plot", "--out",
                              Path("out")},
                             directory_.string());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.err.find("warning: KSTPEXP = 2 has no effect"), std::string::npos) << s.err;
}

// Every table in examples/fit names its fit in a comment line; it runs without a warning.
TEST_F(FitCommand, EveryExampleFitsWithoutWarning) {
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TEVRAK_SOURCE_DIR) + "/examples/fit")) {
        if (entry.path().extension() != ".csv") continue;
        std::ifstream in(entry.path());
        std::string line;
        std::vector<std::string> arguments;
        while (std::getline(in, line)) {
            const std::string prefix = "# tevrak-host ";
            if (line.rfind(prefix, 0) != 0) continue;
            std::istringstream words(line.substr(prefix.size()));
            for (std::string word; words >> word;) {
                arguments.push_back(word.rfind("examples/", 0) == 0 ? std::string(TEVRAK_SOURCE_DIR) + "/" + word : word);
            }
            break;
        }
        ASSERT_FALSE(arguments.empty()) << entry.path() << " names no fit";
        arguments.insert(arguments.end(), {"--no-plot", "--out", Path("out")});
        const Streams s = RunFit(arguments, directory_.string());
        EXPECT_EQ(s.status, 0) << entry.path() << "\n" << s.err;
        EXPECT_EQ(s.err.find("warning"), std::string::npos) << entry.path() << "\n" << s.err;
        ++examples;
    }
    EXPECT_GE(examples, 3);
}

}  // namespace
