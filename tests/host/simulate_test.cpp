// The built-in default scenario runs to its end through the whole call protocol, and
// what the host writes of it (the CSV) has the agreed form.
#include <string>

#include <gtest/gtest.h>

#include "default_scenario.h"
#include "host_test_support.h"
#include "report.h"

namespace {

using tevrak_host_test::RunScenario;

TEST(DefaultScenario, RunsToTheEndWithContactsLimitsAndStepRequests) {
    auto run = RunScenario(tevrak_host::kDefaultScenarioText);
    const tevrak_host::SimulationResult& r = run->result();
    ASSERT_TRUE(r.completed) << r.failure;
    EXPECT_DOUBLE_EQ(r.reached_time, run->scenario.solver.end_time);
    EXPECT_GT(r.stats.step_requests, 0);
    EXPECT_EQ(r.stats.newton_failures, 0);
    ASSERT_EQ(r.instances.size(), 1u);
    const tevrak_host::InstanceReport& gear = r.instances[0];
    EXPECT_TRUE(gear.backlash);
    EXPECT_TRUE(gear.second_step);
    EXPECT_GT(gear.crossing_requests, 0);
    bool both_flanks = false;
    bool second_step = false;
    for (const tevrak_host::RegionChange& c : gear.changes) {
        both_flanks = both_flanks || (!c.second_step && c.to == -1);
        second_step = second_step || c.second_step;
    }
    EXPECT_TRUE(both_flanks) << "the mesh never reached its lower flank";
    EXPECT_TRUE(second_step) << "the second step was never entered";
    // The smallest step the host took is hmin: range limits are met within it.
    EXPECT_DOUBLE_EQ(r.stats.smallest_step, run->scenario.solver.min_step);
}

TEST(DefaultScenario, CsvHasTimeFirstAndUnitsInTheHeader) {
    auto run = RunScenario(tevrak_host::kDefaultScenarioText);
    const std::string csv = tevrak_host::CsvText(run->result());
    const std::string header = csv.substr(0, csv.find('\n'));
    EXPECT_EQ(header.rfind("time [s],motor.v [m/s],load.v [m/s],", 0), 0u) << header;
    EXPECT_NE(header.find("gear.DF [N]"), std::string::npos);
    EXPECT_NE(header.find("gear.WSTF [J]"), std::string::npos);
    std::size_t lines = 0;
    for (char c : csv) lines += c == '\n';
    EXPECT_EQ(lines, run->result().rows.size() + 1);
}

}  // namespace
