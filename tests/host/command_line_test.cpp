// The command line as a user meets it: one table of command lines, each with the exit code
// it gives and a phrase of what it prints (standard output and standard error together).
// Each case runs tevrak-host in a folder of its own, which holds the example drivetrain
// (drivetrain.toml), measured data (data.csv) and, when the case edits the drivetrain,
// the edited copy (case.toml).
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"

namespace {

namespace fs = std::filesystem;

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string phrase;
    // case.toml: the drivetrain with `from` replaced by `to` (nothing when `from` is empty).
    std::string from = {};
    std::string to = {};
};

const CommandLineCase kCases[] = {
    // Misspelt names: the nearest ones the program has.
    {"UnknownCommand", {"simulat"}, 64, "unknown command 'simulat' (did you mean 'simulate'?)"},
    {"UnknownOption", {"simulate", "--intervall", "1ms"}, 64,
     "simulate has no option '--intervall' (did you mean '--interval'?)\nRun 'tevrak-host simulate --help'"},
    {"UnknownOptionWithItsValue", {"simulate", "--intervall=1ms"}, 64, "no option '--intervall' (did you mean"},
    {"OptionOfAnotherCommand", {"sweep", "--interval", "1ms"}, 64, "sweep has no option '--interval' (simulate takes it)"},
    {"OptionBeforeTheCommand", {"--intervall", "1ms"}, 64, "'--intervall' comes before any command"},
    {"NoCommand", {}, 64, "a command is needed: catalogue, list, explain, simulate"},
    {"ArgumentTooMany", {"simulate", "drivetrain.toml", "more.toml"}, 64,
     "simulate takes SCENARIO and options; 'more.toml' is an argument too many"},
    {"ArgumentToACommandWithoutArguments", {"catalogue", "x"}, 64, "catalogue takes only options; 'x' is an argument"},
    {"MissingData", {"fit", "--fit", "C"}, 64, "fit needs DATA.csv (the measured data"},
    {"UnknownOptionOfASubcommand", {"study", "merge", "a", "--no-plots"}, 64,
     "study merge has no option '--no-plots' (did you mean '--no-plot'?)\nRun 'tevrak-host study merge --help'"},
    {"ParameterInTheWrongCase", {"list", "--set", "c=5e6"}, 1, "no parameter 'c' (did you mean 'C'?"},
    {"ParameterByName", {"list", "--set", "C=5e6", "--set", "DSBKLU=0.15m"}, 0, "5e6,,,,,,,,,,,,0.15m"},
};

// A failure names the case.
void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tevrak-command-line-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

std::string Read(const fs::path& path) {
    std::string text, error;
    EXPECT_TRUE(tevrak_host::ReadWholeFile(path.string(), text, error)) << error;
    return text;
}

void Write(const fs::path& path, const std::string& text) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(path.string(), text, error)) << error;
}

TEST_P(CommandLine, ExitsWithItsCodeAndSaysThePhrase) {
    const CommandLineCase& c = GetParam();
    const fs::path examples = fs::path(TEVRAK_SOURCE_DIR) / "examples";
    const std::string drivetrain = Read(examples / "drivetrain.toml");
    Write(folder_ / "drivetrain.toml", drivetrain);
    Write(folder_ / "data.csv", Read(examples / "fit" / "mesh_quasistatic.csv"));
    if (!c.from.empty()) {
        const std::size_t at = drivetrain.find(c.from);
        ASSERT_NE(at, std::string::npos) << "the drivetrain has no '" << c.from << "'";
        std::string edited = drivetrain;
        Write(folder_ / "case.toml", edited.replace(at, c.from.size(), c.to));
    }
    const tevrak_host_test::Exit e = tevrak_host_test::RunHost(c.arguments, folder_.string(), {}, true);
    EXPECT_EQ(e.status, c.status) << e.output;
    EXPECT_NE(e.output.find(c.phrase), std::string::npos) << e.output;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& param) { return param.param.name; });

}  // namespace
