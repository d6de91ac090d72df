// Shared helpers of the host tests: a scenario run from a TOML text through the host's
// own session, network and integrator, and access to its recorded columns.
#ifndef TEVRAK_TESTS_HOST_HOST_TEST_SUPPORT_H
#define TEVRAK_TESTS_HOST_HOST_TEST_SUPPORT_H

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "io/atomic_file.h"

#include "scenario/scenario.h"
#include "session/plugin_session.h"
#include "solver/simulation.h"

extern "C" char** environ;

namespace tevrak_host_test {

// One scenario, prepared and (by Run) simulated. The members stay alive together because
// the simulation refers to the scenario and the session.
struct ScenarioRun {
    tevrak_host::PluginSession session;
    tevrak_host::Scenario scenario;
    tevrak_host::Simulation simulation;
    tevrak_host::ScenarioError error;
    std::string open_error;

    // Reads the text and prepares the simulation; false with `error` (or `open_error`).
    bool Prepare(const std::string& text, const std::string& name = "test.toml") {
        if (!session.Open(TEVRAK_PLUGIN_PATH, open_error)) return false;
        if (!tevrak_host::ParseScenario(text, name, scenario, error)) return false;
        return simulation.Prepare(scenario, session, error);
    }

    const tevrak_host::SimulationResult& result() const { return simulation.result(); }

    // The recorded column of that name (time is "time"); fails the test when it is missing.
    std::vector<double> Column(const std::string& name) const {
        const tevrak_host::SimulationResult& r = result();
        std::size_t index = 0;
        bool found = name == "time";
        for (std::size_t i = 0; i < r.columns.size() && !found; ++i) {
            if (r.columns[i].name == name) {
                index = i + 1;
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no recorded column " << name;
        std::vector<double> values;
        if (!found) return values;
        for (const std::vector<double>& row : r.rows) values.push_back(row[index]);
        return values;
    }
};

// Prepares and runs; a failure to prepare or to complete fails the test.
inline std::unique_ptr<ScenarioRun> RunScenario(const std::string& text) {
    auto run = std::make_unique<ScenarioRun>();
    if (!run->Prepare(text)) {
        ADD_FAILURE() << (run->open_error.empty() ? run->error.Text() : run->open_error);
        return run;
    }
    EXPECT_TRUE(run->simulation.Run()) << run->result().failure;
    return run;
}

// A number with every digit, for scenario texts built in a test.
inline std::string Num(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A recorded column at time `at` from the cubic Hermite polynomial on the rows around it,
// with `rates` its time derivative (DS with DV): the steps of a higher order lie so far
// apart that a straight line between the rows would be off by more than the solution.
inline double HermiteAt(const std::vector<double>& time, const std::vector<double>& values,
                        const std::vector<double>& rates, double at) {
    std::size_t i = 1;
    while (i + 1 < time.size() && time[i] < at) ++i;
    if (time.size() < 2) return values.empty() ? 0.0 : values.front();
    const double h = time[i] - time[i - 1];
    const double s = h > 0.0 ? std::fmin(1.0, std::fmax(0.0, (at - time[i - 1]) / h)) : 0.0;
    return (1.0 + 2.0 * s) * (1.0 - s) * (1.0 - s) * values[i - 1] + s * (1.0 - s) * (1.0 - s) * h * rates[i - 1] +
           s * s * (3.0 - 2.0 * s) * values[i] + s * s * (s - 1.0) * h * rates[i];
}

// Times at which `values` changes sign, linearly interpolated between the rows.
inline std::vector<double> SignChanges(const std::vector<double>& time, const std::vector<double>& values) {
    std::vector<double> crossings;
    for (std::size_t i = 1; i < values.size(); ++i) {
        if ((values[i - 1] > 0.0) != (values[i] > 0.0)) {
            crossings.push_back(time[i - 1] + (time[i] - time[i - 1]) * values[i - 1] / (values[i - 1] - values[i]));
        }
    }
    return crossings;
}

// Runs tevrak-host with `arguments` (and `environment` instead of ours when given), its
// standard output into `out_path` and its standard error into `err_path`, or into
// `out_path` too when `err_path` is empty. Returns the exit status.
inline int SpawnHost(const std::vector<std::string>& arguments, const std::string& out_path,
                     const std::string& err_path, const std::vector<std::string>& environment = {},
                     const std::string& working_directory = {}) {
    std::vector<std::string> args = {TEVRAK_HOST_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    if (err_path.empty()) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<std::string> env_strings = environment;
    std::vector<char*> envp;
    for (std::string& v : env_strings) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int result = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.empty() ? environ : envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// The command line: runs tevrak-host (with `environment` instead of ours when given) and
// returns its exit status with what it printed.
struct Exit {
    int status = -1;
    std::string output;
};

// With `in_directory`, the host runs in `directory` (its relative paths are below it).
inline Exit RunHost(const std::vector<std::string>& arguments, const std::string& directory,
                    const std::vector<std::string>& environment = {}, bool in_directory = false) {
    const std::string log = directory + "/host-output.txt";
    Exit exit;
    exit.status = SpawnHost(arguments, log, "", environment, in_directory ? directory : std::string());
    std::string ignored;
    tevrak_host::ReadWholeFile(log, exit.output, ignored);
    std::remove(log.c_str());
    return exit;
}

// The same with standard output and standard error kept apart.
struct Streams {
    int status = -1;
    std::string out;
    std::string err;
};

inline Streams RunHostApart(const std::vector<std::string>& arguments, const std::string& directory) {
    const std::string out = directory + "/stdout.txt";
    const std::string err = directory + "/stderr.txt";
    Streams streams;
    streams.status = SpawnHost(arguments, out, err);
    std::string ignored;
    tevrak_host::ReadWholeFile(out, streams.out, ignored);
    tevrak_host::ReadWholeFile(err, streams.err, ignored);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return streams;
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("tevrak-host-test-" + std::to_string(getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_ / "out");
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
    std::string Path(const std::string& name) const { return (directory_ / name).string(); }
    bool OutEmpty() const { return std::filesystem::is_empty(directory_ / "out"); }
    std::filesystem::path directory_;
};

}  // namespace tevrak_host_test

#endif
