// Every scenario in examples/ (the built-in default among them) reads, prepares and runs
// to its end time without an error message from the element.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"

namespace {

std::vector<std::string> ExampleFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TEVRAK_SOURCE_DIR) + "/examples")) {
        if (entry.path().extension() == ".toml") files.push_back(entry.path().string());
    }
    return files;
}

TEST(Examples, EveryScenarioRunsToItsEnd) {
    const std::vector<std::string> files = ExampleFiles();
    ASSERT_GE(files.size(), 2u);
    for (const std::string& file : files) {
        std::string text;
        std::string error;
        ASSERT_TRUE(tevrak_host::ReadWholeFile(file, text, error)) << error;
        tevrak_host_test::ScenarioRun run;
        ASSERT_TRUE(run.Prepare(text, file)) << run.error.Text() << run.open_error;
        ASSERT_TRUE(run.simulation.Run()) << file << ": " << run.result().failure;
        EXPECT_DOUBLE_EQ(run.result().reached_time, run.scenario.solver.end_time) << file;
        EXPECT_EQ(run.session.message_count(TEVRAK_SEVERITY_ERROR) + run.session.message_count(TEVRAK_SEVERITY_FATAL), 0)
            << file;
    }
}

}  // namespace
