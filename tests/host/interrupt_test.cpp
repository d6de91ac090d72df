// SIGINT and SIGTERM: a run stops cleanly at its next step and keeps its rows as a failed
// run does, a gnuplot that draws is ended, no temporary file stays behind, and the exit
// code (130, 143) and a line say so. A command that does not wait for the interrupt, and
// a second interrupt, end at once, with the same care for the files and the child.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using tevrak_host_test::CommandLineTest;

// The default drivetrain at order 2 with a smallest step that makes it crawl for minutes
// (from t = 0.071 s on, on the element's change checks).
std::string SlowScenario() {
    std::string text;
    std::string error;
    EXPECT_TRUE(tevrak_host::ReadWholeFile(std::string(TEVRAK_SOURCE_DIR) + "/examples/drivetrain.toml", text, error))
        << error;
    const std::size_t at = text.find("min_step = ");
    EXPECT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at) - at, "min_step = 1e-14\norder = 2");
    return text;
}

// A gnuplot that writes its process id and then waits: ended by SIGTERM, or ignoring it.
void WriteFakeGnuplot(const fs::path& folder, bool ignores_term) {
    fs::create_directories(folder);
    const fs::path program = folder / "gnuplot";
    std::string error;
    const std::string pid_file = (folder / "gnuplot.pid").string();
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(
        program.string(),
        std::string("#!/bin/sh\n") + (ignores_term ? "trap '' TERM\n" : "") + "echo $$ > '" + pid_file +
            "'\nwhile :; do sleep 0.05; done\n",
        error))
        << error;
    fs::permissions(program, fs::perms::owner_all);
}

// The host started in the background; Signal sends it a signal, Wait collects its exit.
class Background {
public:
    Background(const std::vector<std::string>& arguments, const std::string& directory, const std::string& path_dir) {
        std::vector<std::string> args = {TEVRAK_HOST_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"PATH=" + path_dir + ":/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        out_ = directory + "/stdout.txt";
        err_ = directory + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    bool started() const { return pid_ > 0; }
    void Signal(int signal) const { kill(pid_, signal); }
    // The exit code (128 + the signal for a process that a signal ended).
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
        std::string ignored;
        tevrak_host::ReadWholeFile(out_, out, ignored);
        tevrak_host::ReadWholeFile(err_, err, ignored);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out;
    std::string err;

private:
    pid_t pid_ = 0;
    std::string out_;
    std::string err_;
};

// Waits up to 20 s for `ready`.
template <typename Ready>
bool WaitFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The hidden temporaries of the host's outputs, in `folder`.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp.") != std::string::npos) found.push_back(name);
    }
    return found;
}

// A hidden temporary of the CSV with rows in it: the run is under way.
bool RunUnderWay(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.rfind(".slow.csv.tmp.", 0) == 0 && fs::file_size(entry.path(), error) > 100000) return true;
    }
    return false;
}

// Whether the process whose id the file holds has ended (a zombie that no parent waits for
// any more has ended too).
bool ProcessGone(const fs::path& pid_file) {
    std::string text;
    std::string error;
    if (!tevrak_host::ReadWholeFile(pid_file.string(), text, error)) return true;
    const std::string stat = "/proc/" + std::to_string(std::stol(text)) + "/stat";
    return WaitFor([&stat] {
        std::string line;
        std::string ignored;
        if (!tevrak_host::ReadWholeFile(stat, line, ignored)) return true;
        const std::size_t state = line.rfind(") ");
        return state != std::string::npos && line.compare(state + 2, 1, "Z") == 0;
    });
}

struct InterruptCase {
    const char* name;
    bool during_plot;     // while gnuplot draws (a short run), else during the run (the slow one)
    const char* command;  // simulate or sweep
    int signal;
    int exit_code;
    const char* message;  // on standard error, or in the summary for the plot note
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class Interrupts : public CommandLineTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(Interrupts, StopCleanly) {
    const InterruptCase& c = GetParam();
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("slow.toml"), SlowScenario(), error)) << error;
    const fs::path bin = directory_ / "bin";
    WriteFakeGnuplot(bin, false);
    std::vector<std::string> arguments;
    if (std::string(c.command) == "simulate") {
        arguments = {"simulate", "--quiet", "--log", "slow.log", "--trace", "slow.trace"};
        if (!c.during_plot) arguments.push_back("slow.toml");  // else the built-in drivetrain
    } else {
        arguments = {"sweep"};
    }
    Background host(arguments, directory_.string(), bin.string());
    ASSERT_TRUE(host.started());
    if (c.during_plot) {
        ASSERT_TRUE(WaitFor([&] { return fs::exists(bin / "gnuplot.pid"); }));
    } else {
        ASSERT_TRUE(WaitFor([&] { return RunUnderWay(directory_); }));
    }
    host.Signal(c.signal);
    EXPECT_EQ(host.Wait(), c.exit_code) << host.err;
    EXPECT_NE((host.err + host.out).find(c.message), std::string::npos) << host.err << host.out;
    EXPECT_EQ(Temporaries(directory_), std::vector<std::string>{});
    EXPECT_TRUE(ProcessGone(bin / "gnuplot.pid"));
    if (std::string(c.command) == "simulate") {
        // The rows so far, whole, with the log and the trace; no picture.
        const std::string stem = c.during_plot ? "drivetrain" : "slow";
        std::string csv;
        ASSERT_TRUE(tevrak_host::ReadWholeFile(Path(stem + ".csv"), csv, error)) << error;
        EXPECT_EQ(csv.rfind("time [s],", 0), 0u);
        EXPECT_EQ(csv.back(), '\n');
        EXPECT_TRUE(fs::exists(directory_ / "slow.log"));
        EXPECT_TRUE(fs::exists(directory_ / "slow.trace"));
        EXPECT_FALSE(fs::exists(directory_ / (stem + ".png")));
        EXPECT_NE(host.out.find("plot not drawn: interrupted by "), std::string::npos) << host.out;
    }
}

const InterruptCase kInterruptCases[] = {
    {"SigintDuringTheRun", false, "simulate", SIGINT, 130,
     "tevrak-host: the run was interrupted by SIGINT after "},
    {"SigtermDuringTheRun", false, "simulate", SIGTERM, 143,
     "tevrak-host: the run was interrupted by SIGTERM after "},
    {"SigtermWhileGnuplotDraws", true, "simulate", SIGTERM, 143,
     "tevrak-host: interrupted by SIGTERM after the run ended"},
    {"SigintWhileTheSweepIsDrawn", true, "sweep", SIGINT, 130,
     "tevrak-host: interrupted by SIGINT: stopped, the files not yet complete removed"},
};

INSTANTIATE_TEST_SUITE_P(Table, Interrupts, ::testing::ValuesIn(kInterruptCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& param) { return std::string(param.param.name); });

// A gnuplot that ignores SIGTERM keeps the first interrupt waiting; the second ends the
// host at once, and the child with it.
TEST_F(CommandLineTest, ASecondInterruptEndsAtOnce) {
    const fs::path bin = directory_ / "bin";
    WriteFakeGnuplot(bin, true);
    Background host({"simulate", "--quiet"}, directory_.string(), bin.string());
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(bin / "gnuplot.pid"); }));
    host.Signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(), 130) << host.err;
    EXPECT_NE(host.err.find("tevrak-host: interrupted by SIGINT: stopped, the files not yet complete removed"),
              std::string::npos)
        << host.err;
    EXPECT_EQ(Temporaries(directory_), std::vector<std::string>{});
    EXPECT_TRUE(ProcessGone(bin / "gnuplot.pid"));
}

// An interrupted study ends its running cases, starts no more, and leaves neither its
// scratch folder nor a table behind.
TEST_F(CommandLineTest, AnInterruptedStudyLeavesNothingBehind) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("slow.toml"), SlowScenario(), error)) << error;
    std::set<std::string> before;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
        before.insert(entry.path().filename().string());
    }
    Background host({"study", "slow.toml", "--vary", "gear.C=1e5:4e5:4", "-j", "2", "--no-plot"},
                    directory_.string(), "/usr/bin");
    ASSERT_TRUE(host.started());
    auto case_running = [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
            if (entry.path().filename().string().rfind(".study-", 0) != 0) continue;
            // The hidden temporary of a case's CSV: that case has started its run.
            for (const fs::directory_entry& inner : fs::directory_iterator(entry.path())) {
                if (inner.path().filename().string().find(".csv.tmp.") != std::string::npos) return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(case_running));
    host.Signal(SIGINT);
    EXPECT_EQ(host.Wait(), 130) << host.err;
    EXPECT_NE(host.err.find("tevrak-host: the study was interrupted by SIGINT with 0 of its 4 cases completed; "
                            "nothing written"),
              std::string::npos)
        << host.err;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
        const std::string name = entry.path().filename().string();
        if (before.count(name) == 0 && name != "stdout.txt" && name != "stderr.txt") left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
