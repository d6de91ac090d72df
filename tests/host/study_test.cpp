// Values set by name (simulate --set) and the summary for programs (simulate --summary),
// on a linear oscillator whose peak is known.
#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/number_text.h"
#include "os/os.h"
#include "study/overrides.h"
#include "study/summary.h"

namespace {

using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;
namespace study = tevrak_host::study;

// A mass of 1 kg on the element (only C) to ground, pushed by a constant force of 10 N:
// undamped, it swings between 0 and 2F/C.
const char* const kOscillator = R"(title = "A mass on a linear spring, pushed by a constant force"

[solver]
end_time = 0.05
max_step = 1e-4
tolerance = 1e-6

[[node]]
name = "ground"

[[node]]
name = "m"

[[element]]
kind = "fixed"
node = "ground"

[[element]]
kind = "mass"
node = "m"
mass = 1.0

[[element]]
kind = "force"
name = "push"
node = "m"
force = 10.0

[[element]]
kind = "rigidity"
name = "spring"
tr1 = "m"
tr2 = "ground"
parameters = "1e4"
)";

std::string ReadText(const std::string& path) {
    std::string text, error;
    tevrak_host::ReadWholeFile(path, text, error);
    return text;
}

class StudyCommand : public CommandLineTest {
protected:
    void SetUp() override {
        CommandLineTest::SetUp();
        std::ofstream(Path("osc.toml")) << kOscillator;
    }
};

TEST_F(StudyCommand, SimulateSetsValuesByNameAndWritesItsSummary) {
    // The mass, the source and the solver by name, the element's parameter with a unit letter.
    const auto exit = RunHost({"simulate", Path("osc.toml"), "--set", "m.mass=2", "--set", "push.value=20", "--set",
                               "spring.C=40k", "--set", "solver.end_time=0.08", "--summary", Path("s.json"),
                               "--no-plot", "--quiet", "--out", Path("out")},
                              directory_.string());
    ASSERT_EQ(exit.status, 0) << exit.output;
    study::Summary summary;
    std::string error;
    ASSERT_TRUE(study::ParseSummaryJson(ReadText(Path("s.json")), summary, error)) << error;
    EXPECT_EQ(summary.status, "completed");
    auto value = [&](const std::string& name) {
        for (const auto& [n, v] : summary.values) {
            if (n == name) return v;
        }
        ADD_FAILURE() << "no " << name;
        return 0.0;
    };
    // 2F/C = 1e-3 m, reached at half the period pi sqrt(m/C) = 0.022 s, within the end time.
    EXPECT_NEAR(value("spring.DS_max"), 1e-3, 1e-7);
    EXPECT_EQ(value("end_time"), 0.08);
    EXPECT_EQ(value("spring.region_changes"), 0.0);
    EXPECT_GT(value("steps"), 0.0);
    // A run that fails says so, with its message.
    const auto failed = RunHost({"simulate", Path("osc.toml"), "--set", "push.value=1e308", "--summary",
                                 Path("f.json"), "--no-plot", "--quiet", "--out", Path("out")},
                                directory_.string());
    EXPECT_EQ(failed.status, 1);
    ASSERT_TRUE(study::ParseSummaryJson(ReadText(Path("f.json")), summary, error)) << error;
    EXPECT_EQ(summary.status, "failed");
    EXPECT_NE(summary.message.find("Newton"), std::string::npos) << summary.message;
    // Unknown names are refused with the nearest, before anything is written.
    const auto unknown = RunHost({"simulate", Path("osc.toml"), "--set", "m.mas=2", "--summary", Path("u.json"),
                                  "--out", Path("none")},
                                 directory_.string());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("m.mas: a node's value to set is its mass (m.mass)"), std::string::npos)
        << unknown.output;
    EXPECT_FALSE(std::filesystem::exists(Path("u.json")));
    EXPECT_FALSE(std::filesystem::exists(Path("none")));
}

}  // namespace
