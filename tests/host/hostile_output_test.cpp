// Outputs under hostile names and targets: no text that reaches a plot script runs a
// command, only regular files are ever replaced (a device, a FIFO or a link's target is
// written into), a plot gnuplot left incomplete is a failure, a plot is drawn from its own
// run's data, and two outputs never share a file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;

// A small run; TITLE and NAME are replaced by each case's texts.
const char* const kScenario =
    "title = \"TITLE\"\n"
    "[solver]\nend_time = 0.02\nmax_step = 1e-3\n"
    "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\n"
    "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
    "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
    "[[element]]\nkind = \"rigidity\"\nname = \"NAME\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
    "set = { C = 1e4, KVSC = 5, DS0 = 1e-3, DSBKLU = 2e-3, DSBKLL = -2e-3 }\n";

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// A TOML basic string's content for `text`.
std::string Toml(const std::string& text) { return Replace(Replace(text, "\\", "\\\\"), "\"", "\\\""); }

std::string Read(const fs::path& path) {
    std::string content;
    std::string error;
    tevrak_host::ReadWholeFile(path.string(), content, error);
    return content;
}

bool Written(const std::string& path, const std::string& content) {
    std::string error;
    return tevrak_host::WriteFileAtomically(path, content, error);
}

bool CompletePng(const fs::path& path) {
    const std::string png = Read(path);
    return png.rfind("\x89PNG\r\n", 0) == 0 && png.size() > 12 && png.compare(png.size() - 8, 4, "IEND") == 0;
}

// Every file below `directory` whose name starts with "PWNED": what a command run from a
// name would have left.
std::vector<std::string> Planted(const fs::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.path().filename().string().rfind("PWNED", 0) == 0) found.push_back(entry.path().string());
    }
    return found;
}

std::vector<std::string> Temporaries(const fs::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

// Texts that gnuplot would run or misread if they reached a script unquoted: a shell
// escape on a line of its own, command substitution, backquotes, macros, quotes that end
// a string, a backslash that continues a line, separators.
struct HostileName {
    const char* what;
    const char* file;   // the scenario file's name: the output stem derives from it
    const char* title;  // the scenario's title (instance names are identifiers: they hold none of these)
};

const HostileName kHostileNames[] = {
    {"newline and shell escape in the file name", "vib\n!touch PWNED1\n#.toml", "plain"},
    {"quotes in every text", "it's \"q\".toml", "it's a \"title\"'"},
    {"backquotes and substitution", "`touch PWNED2`$(touch PWNED3).toml", "`touch PWNED4` $(touch PWNED5)"},
    {"shell escape and separators", "a; !touch PWNED7 #.toml", "x'; !touch PWNED8; system('touch PWNED9'); '"},
    {"backslashes", "back\\slash\\.toml", "ends in a backslash \\"},
    {"macros and special files", "<touch PWNED10 @x.toml", "@title |touch PWNED11"},
};

class HostileNames : public CommandLineTest, public ::testing::WithParamInterface<HostileName> {};

TEST_P(HostileNames, NothingRunsAndThePlotStillDraws) {
    const HostileName& c = GetParam();
    const std::string scenario =
        Replace(Replace(kScenario, "TITLE", Toml(c.title)), "NAME", "spring");
    ASSERT_TRUE(Written(Path(c.file), scenario));
    const tevrak_host_test::Exit e =
        RunHost({"simulate", c.file, "--out", "out"}, directory_.string(), {}, /*in_directory=*/true);
    ASSERT_EQ(e.status, 0) << e.output;
    EXPECT_EQ(Planted(directory_), std::vector<std::string>{}) << e.output;
    if (e.output.find("plot skipped") != std::string::npos) GTEST_SKIP() << "gnuplot is not installed here";
    // The stem keeps the name, with '_' for a control character.
    std::string stem = fs::path(c.file).stem().string();
    for (char& ch : stem) ch = ch == '\n' ? '_' : ch;
    EXPECT_TRUE(CompletePng(directory_ / "out" / (stem + ".png"))) << e.output;
    // The kept script redraws the plot, and runs nothing either.
    const std::string script = (directory_ / "out" / (stem + ".gp")).string();
    ASSERT_TRUE(fs::exists(script));
    fs::remove(directory_ / "out" / (stem + ".png"));
    const std::string redraw = "cd '" + directory_.string() + "' && gnuplot '" + Replace(script, "'", "'\\''") +
                               "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(redraw.c_str()), 0);
    EXPECT_TRUE(CompletePng(directory_ / "out" / (stem + ".png")));
    EXPECT_EQ(Planted(directory_), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Names, HostileNames, ::testing::ValuesIn(kHostileNames),
                         [](const ::testing::TestParamInfo<HostileName>& param) {
                             return "case" + std::to_string(param.index);
                         });

// The other commands' names: a sweep's --name, a fit's data file, an output folder that
// starts with gnuplot's pipe and command characters.
TEST_F(CommandLineTest, SweepFitAndFolderNamesRunNothing) {
    const std::string data = Read(fs::path(TEVRAK_SOURCE_DIR) / "examples/fit/mesh_quasistatic.csv");
    ASSERT_TRUE(Written(Path("m\n!touch PWNED1\n#.csv"), data));
    const std::vector<std::vector<std::string>> commands = {
        {"sweep", "--set", "C=1e5", "--name", "s'; !touch PWNED2 #`touch PWNED3`"},
        {"fit", "m\n!touch PWNED1\n#.csv", "--fit", "C,DSBKLU,DSBKLL", "--starts", "2"},
        {"sweep", "--set", "C=1e5", "--out", "|touch PWNED4"},
        {"sweep", "--set", "C=1e5", "--out", "<touch PWNED5"},
    };
    for (const std::vector<std::string>& command : commands) {
        const tevrak_host_test::Exit e = RunHost(command, directory_.string(), {}, true);
        EXPECT_EQ(e.status, 0) << command[0] << " " << command.back() << ": " << e.output;
        EXPECT_EQ(e.output.find("plot failed"), std::string::npos) << e.output;
    }
    EXPECT_EQ(Planted(directory_), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(directory_ / "m_!touch PWNED1_#_fit.csv")) << "a control character in a stem becomes '_'";
}

// A control character in a name the user gives for the outputs is refused.
TEST_F(CommandLineTest, ControlCharactersInOutputNamesAreRefused) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"simulate", "--name", "a\nb", "--out", Path("out")},
          std::vector<std::string>{"sweep", "--set", "C=1e5", "--out", Path("o\tut")}}) {
        const tevrak_host_test::Exit e = RunHost(command, directory_.string());
        EXPECT_EQ(e.status, 64) << e.output;
        EXPECT_NE(e.output.find("control character"), std::string::npos) << e.output;
    }
    EXPECT_TRUE(OutEmpty());
}

// Outputs to what is not a regular file: written into, never replaced.
TEST_F(CommandLineTest, OnlyRegularFilesAreReplaced) {
    // A link: its target gets the log, the link stays.
    ASSERT_TRUE(Written(Path("target.log"), "old"));
    fs::create_symlink(Path("target.log"), Path("link.log"));
    // A link to nothing yet: writing through it creates the file it names.
    fs::create_symlink(Path("new.trace"), Path("dangling.trace"));
    tevrak_host_test::Exit e = RunHost({"simulate", "--out", Path("out"), "--no-plot", "--log", Path("link.log"),
                                        "--trace", Path("dangling.trace")},
                                       directory_.string());
    ASSERT_EQ(e.status, 0) << e.output;
    EXPECT_TRUE(fs::is_symlink(Path("link.log")));
    EXPECT_EQ(Read(Path("target.log")).rfind("# time [s], instance", 0), 0u);
    EXPECT_TRUE(fs::is_symlink(Path("dangling.trace")));
    EXPECT_EQ(Read(Path("new.trace")).rfind("# instance action", 0), 0u);
    EXPECT_EQ(Temporaries(directory_), std::vector<std::string>{});

    // A character device: written into; a failed write is reported.
    e = RunHost({"simulate", "--out", Path("out"), "--no-plot", "--log", "/dev/null", "--trace", "/dev/full"},
                directory_.string());
    EXPECT_EQ(e.status, 1) << e.output;
    EXPECT_NE(e.output.find("cannot write '/dev/full': No space left on device"), std::string::npos) << e.output;
    EXPECT_NE(e.output.find("wrote /dev/null"), std::string::npos) << e.output;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // A folder is refused with a message, before the run.
    e = RunHost({"simulate", "--out", Path("out"), "--no-plot", "--log", Path("out")}, directory_.string());
    EXPECT_EQ(e.status, 1) << e.output;
    EXPECT_NE(e.output.find("it is a folder"), std::string::npos) << e.output;
}

// A FIFO gets the log as the run goes; it is still a FIFO afterwards.
TEST_F(CommandLineTest, AFifoIsWrittenIntoAsTheRunGoes) {
    ASSERT_EQ(mkfifo(Path("log.fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::string error;
        tevrak_host::ReadWholeFile(Path("log.fifo"), received, error);
    });
    const tevrak_host_test::Exit e =
        RunHost({"simulate", "--out", Path("out"), "--no-plot", "--log", Path("log.fifo")}, directory_.string());
    reader.join();
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_EQ(received.rfind("# time [s], instance", 0), 0u);
    EXPECT_NE(received.find(" gear region backlash"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(lstat(Path("log.fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(Temporaries(directory_), std::vector<std::string>{});
}

// gnuplot exits with 0 after a write that failed (a full disk): a picture it left
// incomplete is a failed plot, never renamed into place nor reported as written. The
// stand-in gnuplot here writes the first bytes of each picture only.
TEST_F(CommandLineTest, AnIncompletePlotIsAFailure) {
    fs::create_directories(directory_ / "bin");
    const std::string fake = Path("bin/gnuplot");
    ASSERT_TRUE(Written(fake,
                        "#!/bin/sh\n"
                        "while IFS= read -r line; do\n"
                        "  case \"$line\" in \"set output '\"*) f=${line#set output \\'}; f=${f%\\'};"
                        " printf '\\211PNG\\r\\n' > \"$f\";; esac\n"
                        "done < \"$1\"\nexit 0\n"));
    fs::permissions(fake, fs::perms::owner_all);
    const tevrak_host_test::Exit e =
        RunHost({"simulate", "--out", Path("out")}, directory_.string(), {"PATH=" + Path("bin")});
    EXPECT_EQ(e.status, 1) << e.output;
    EXPECT_NE(e.output.find("gnuplot wrote an incomplete file"), std::string::npos) << e.output;
    EXPECT_EQ(e.output.find("wrote " + Path("out/drivetrain.png")), std::string::npos) << e.output;
    EXPECT_NE(e.output.find("wrote " + Path("out/drivetrain.csv")), std::string::npos) << "the rows are kept";
    EXPECT_FALSE(fs::exists(directory_ / "out" / "drivetrain.png"));
    EXPECT_EQ(Temporaries(directory_), std::vector<std::string>{});
}

// The plot is drawn from the run's own rows, not from STEM.csv, which another run into the
// same stem may have replaced meanwhile: the script gnuplot runs reads the run's temporary
// CSV; the kept one names STEM.csv.
TEST_F(CommandLineTest, APlotIsDrawnFromItsOwnRunsData) {
    if (!fs::exists("/usr/bin/gnuplot")) GTEST_SKIP() << "gnuplot is not installed here";
    fs::create_directories(directory_ / "bin");
    const std::string fake = Path("bin/gnuplot");
    ASSERT_TRUE(Written(fake, "#!/bin/sh\nwhile IFS= read -r l; do printf '%s\\n' \"$l\"; done < \"$1\" > '" +
                                  Path("seen.gp") + "'\nexec /usr/bin/gnuplot \"$1\"\n"));
    fs::permissions(fake, fs::perms::owner_all);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"simulate", "--out", Path("out"), "--name", "same"},
          std::vector<std::string>{"sweep", "--set", "C=1e5", "--out", Path("out"), "--name", "same"}}) {
        const tevrak_host_test::Exit e = RunHost(command, directory_.string(), {"PATH=" + Path("bin")});
        ASSERT_EQ(e.status, 0) << e.output;
        const std::string seen = Read(Path("seen.gp"));
        const std::string kept = Read(Path("out/same.gp"));
        const std::string csv = command[0] == "simulate" ? "same.csv" : "same_rigidity.csv";
        EXPECT_NE(seen.find("/out/." + csv + ".tmp."), std::string::npos) << seen;
        EXPECT_EQ(seen.find("/out/" + csv + "'"), std::string::npos) << seen;
        EXPECT_NE(kept.find("/out/" + csv + "'"), std::string::npos) << kept;
        EXPECT_TRUE(CompletePng(directory_ / "out" / "same.png"));
    }
    EXPECT_EQ(Temporaries(directory_), std::vector<std::string>{});
}

// Two outputs to one file (by whatever path), or an output over the scenario: refused
// before anything is written.
TEST_F(CommandLineTest, TwoOutputsToOneFileAreRefused) {
    ASSERT_TRUE(Written(Path("s.toml"), Replace(Replace(kScenario, "TITLE", "t"), "NAME", "e")));
    fs::create_symlink(Path("out/x.log"), Path("alias.log"));
    struct Case {
        std::vector<std::string> extra;
        std::string message;  // "": allowed
    };
    const Case cases[] = {
        {{"--log", Path("out/s.csv")}, "the CSV and --log are both"},
        {{"--log", Path("f"), "--trace", Path("f")}, "--log and --trace are both"},
        {{"--log", Path("out/x.log"), "--trace", Path("out/../out/./x.log")}, "--log and --trace are both"},
        {{"--log", Path("out/x.log"), "--trace", Path("alias.log")}, "--log and --trace are both"},
        {{"--trace", Path("out/s.png")}, "the PNG and --trace are both"},
        {{"--log", Path("out/s.gp")}, "the plot script and --log are both"},
        {{"--log", Path("s.toml")}, "--log '" + Path("s.toml") + "' is the scenario"},
        {{"--name", "../s", "--no-plot", "--log", Path("x.log")}, ""},  // s.csv beside s.toml

    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {"simulate", Path("s.toml"), "--out", Path("out")};
        command.insert(command.end(), c.extra.begin(), c.extra.end());
        const tevrak_host_test::Exit e = RunHost(command, directory_.string());
        if (c.message.empty()) {
            EXPECT_EQ(e.status, 0) << e.output;
            continue;
        }
        EXPECT_EQ(e.status, 64) << e.output;
        EXPECT_NE(e.output.find(c.message), std::string::npos) << e.output;
        EXPECT_TRUE(OutEmpty()) << c.message;
        EXPECT_FALSE(fs::exists(Path("f")));
    }
    EXPECT_EQ(Read(Path("s.toml")).rfind("title = \"t\"", 0), 0u) << "the scenario is untouched";
}

}  // namespace
