// The built-in default scenario runs to its end through the whole call protocol, and
// what the host writes of it (the CSV, the summary) has the agreed form.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "output/report.h"
#include "scenario/default_scenario.h"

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

TEST(DefaultScenario, CsvNumbersReadBackToTheSameDoubles) {
    auto run = RunScenario(tevrak_host::kDefaultScenarioText);
    const std::string csv = tevrak_host::CsvText(run->result());
    const char* p = csv.c_str() + csv.find('\n') + 1;
    std::size_t checked = 0;
    for (const std::vector<double>& row : run->result().rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            char* end = nullptr;
            const double value = std::strtod(p, &end);
            ASSERT_NE(end, p);
            EXPECT_EQ(std::memcmp(&value, &row[i], sizeof value), 0) << std::string(p, static_cast<std::size_t>(end - p)) << " for " << row[i];
            ASSERT_EQ(*end, i + 1 < row.size() ? ',' : '\n');
            p = end + 1;
            ++checked;
        }
    }
    EXPECT_GT(checked, 10000u);
    // Shortest texts: a 0 is "0", a step's time "1.46484375e-08", no padding digits.
    EXPECT_NE(csv.find("\n0,0,0,"), std::string::npos);
}

TEST(DefaultScenario, SummaryNamesTheSpringWorkAndSaysWhereTheRegionChangesAre) {
    auto run = RunScenario(tevrak_host::kDefaultScenarioText);
    const std::string without = tevrak_host::SummaryText(run->result(), run->session, "");
    EXPECT_EQ(without.find("stored energy"), std::string::npos) << without;
    EXPECT_NE(without.find("gear: spring work "), std::string::npos) << without;
    EXPECT_NE(without.find("... 15 more (simulate --log FILE lists them all)"), std::string::npos) << without;
    EXPECT_EQ(without.find("in the log"), std::string::npos) << without;
    const std::string with = tevrak_host::SummaryText(run->result(), run->session, "out/run.log");
    EXPECT_NE(with.find("... 15 more (all of them in out/run.log)"), std::string::npos) << with;
    // The balance: the work of the drive, where it went, the residual and its share.
    EXPECT_NE(without.find("  energy: work of the sources "), std::string::npos) << without;
    EXPECT_NE(without.find("host dampers "), std::string::npos) << without;
    EXPECT_NE(without.find("          + residual "), std::string::npos) << without;
}

}  // namespace

// A run far shorter than a second ends at its end time, not a fixed 1e-12 s before it,
// with the tiny steps its defaults give (end_time/100 and a millionth of that).
TEST(ShortRuns, EndAtTheirEndTime) {
    for (const char* end_time : {"1e-11", "1e-100"}) {
        auto run = RunScenario(std::string("[solver]\nend_time = ") + end_time +
                               "\n[[node]]\nname = \"m\"\n[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1\n"
                               "[[element]]\nkind = \"force\"\nnode = \"m\"\nforce = 1\n");
        const tevrak_host::SimulationResult& r = run->result();
        ASSERT_TRUE(r.completed) << r.failure;
        EXPECT_EQ(r.reached_time, run->scenario.solver.end_time) << end_time;
        EXPECT_GE(r.stats.accepted, 100) << end_time;
    }
}
