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

// Guards the default scenario as much as the solver: it has to keep exercising backlash, the
// second step and step requests, or this test fails even though the run completes.
TEST(DefaultScenario, RunsToTheEndWithContactsLimitsAndStepRequests) {
    auto run = RunScenario(tevrak_host::kDefaultScenarioText);
    const tevrak_host::SimulationResult& r = run->result();
    ASSERT_TRUE(r.completed) << r.failure;
    EXPECT_DOUBLE_EQ(r.reached_time, run->scenario.solver.end_time);
    EXPECT_GT(r.stats.step_requests, 0);
    EXPECT_EQ(r.stats.newton_failures, 0);
    // ASSERT, because the next line indexes the first instance.
    ASSERT_EQ(r.instances.size(), 1u);
    const tevrak_host::InstanceReport& gear = r.instances[0];
    EXPECT_TRUE(gear.backlash);
    EXPECT_TRUE(gear.second_step);
    EXPECT_GT(gear.crossing_requests, 0);
    bool both_flanks = false;
    bool second_step = false;
    // The changes show what the run really entered. A change to -1 counts as the lower flank only
    // outside the second step; one with second_step set counts for the other flag, whatever its
    // `to` is.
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
    EXPECT_EQ(header.rfind("time [s],drive.F [N],drive.P [W],motor.v [m/s],load.v [m/s],", 0), 0u) << header;
    EXPECT_NE(header.find("gear.DF [N]"), std::string::npos);
    EXPECT_NE(header.find("gear.WSTF [J]"), std::string::npos);
    std::size_t lines = 0;
    for (char c : csv) lines += c == '\n';
    EXPECT_EQ(lines, run->result().rows.size() + 1);
}

// Walks the text and the rows in step, with `p` at the start of the next field.
TEST(DefaultScenario, CsvNumbersReadBackToTheSameDoubles) {
    auto run = RunScenario(tevrak_host::kDefaultScenarioText);
    const std::string csv = tevrak_host::CsvText(run->result());
    const char* p = csv.c_str() + csv.find('\n') + 1;
    std::size_t checked = 0;
    for (const std::vector<double>& row : run->result().rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            char* end = nullptr;
            const double value = std::strtod(p, &end);
            // strtod leaves `end` at `p` when it finds no number. The walk cannot go on from
            // there, hence ASSERT here and for the separator.
            ASSERT_NE(end, p);
            // Compares the bits, so that a -0 written as 0 fails; == would let it pass.
            EXPECT_EQ(std::memcmp(&value, &row[i], sizeof value), 0) << std::string(p, static_cast<std::size_t>(end - p)) << " for " << row[i];
            // In a row of three values a comma follows the first two and a line end the third.
            ASSERT_EQ(*end, i + 1 < row.size() ? ',' : '\n');
            p = end + 1;
            ++checked;
        }
    }
    // Without rows the loops would compare nothing and pass.
    EXPECT_GT(checked, 10000u);
    // Shortest texts: a 0 is "0", a step's time "1.46484375e-08", no padding digits.
    EXPECT_NE(csv.find("\n0,0,0,"), std::string::npos);
}

// The two summaries come from one run and differ only in the log path passed, which changes the
// hint after the listed changes. The 15 depends on how many region changes this run has, so an
// edit of the default scenario can move it.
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

namespace {

// Named sources are recorded by name: a force source's F, a velocity source's v, and the
// power each delivers. A mass of 1 kg pushed from rest by 2 N: v = 2t, P = F v = 4t; a belt
// imposing 0.5 m/s on a damper of 10 Ns/m holds it with 5 N, delivering 2.5 W.
TEST(Sources, ValueAndPowerAreRecordedByName) {
    auto run = tevrak_host_test::RunScenario(
        "[solver]\nend_time = 0.1\nmax_step = 1e-3\n"
        "[[node]]\nname = \"m\"\n[[node]]\nname = \"b\"\n"
        "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1\n"
        "[[element]]\nkind = \"force\"\nname = \"push\"\nnode = \"m\"\nforce = 2\n"
        "[[element]]\nkind = \"velocity\"\nname = \"belt\"\nnode = \"b\"\nvelocity = 0.5\n"
        "[[element]]\nkind = \"damper\"\na = \"b\"\ncoefficient = 10\n"
        "[output]\nrecord = [\"push.F\", \"push.P\", \"belt.v\", \"belt.P\"]\n");
    const tevrak_host::SimulationResult& r = run->result();
    ASSERT_TRUE(r.completed) << r.failure;
    ASSERT_EQ(r.columns.size(), 4u) << "only what record names";
    EXPECT_EQ(r.columns[0].unit, "N");
    EXPECT_EQ(r.columns[1].unit, "W");
    EXPECT_EQ(r.columns[2].unit, "m/s");
    const std::vector<double> time = run->Column("time");
    const std::vector<double> push_p = run->Column("push.P");
    const std::vector<double> belt_p = run->Column("belt.P");
    for (std::size_t i = 0; i < time.size(); ++i) {
        EXPECT_EQ(run->Column("push.F")[i], 2.0);
        EXPECT_NEAR(push_p[i], 4.0 * time[i], 1e-6);
        EXPECT_NEAR(belt_p[i], 2.5, 1e-9);
        EXPECT_EQ(run->Column("belt.v")[i], 0.5);
    }
}

// With `record` and no `plot`, the CSV holds only what record names: the default panels
// keep their recorded quantities, the named drive first; with none of theirs recorded, a
// panel per unit.
TEST(Sources, TheCsvHoldsOnlyWhatRecordNames) {
    struct Case {
        const char* record;
        std::vector<std::string> columns;
        std::size_t panels;
    };
    const Case cases[] = {
        {"[\"push.F\", \"m.v\", \"e.DF\", \"e.DS\"]", {"push.F", "m.v", "e.DF", "e.DS"}, 5},  // F, v, DF, DS, DF(DS)
        {"[\"m.x\", \"e.WSTF\", \"e.WFRC\"]", {"m.x", "e.WSTF", "e.WFRC"}, 2},
    };
    for (const Case& c : cases) {
        tevrak_host_test::ScenarioRun run;
        ASSERT_TRUE(run.Prepare(std::string("[solver]\nend_time = 0.01\n"
                                            "[[node]]\nname = \"m\"\n[[node]]\nname = \"g\"\n"
                                            "[[element]]\nkind = \"fixed\"\nnode = \"g\"\n"
                                            "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1\n"
                                            "[[element]]\nkind = \"force\"\nname = \"push\"\nnode = \"m\"\nforce = 2\n"
                                            "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"g\"\n"
                                            "parameters = \"1e4\"\n"
                                            "[output]\nrecord = ") +
                                c.record + "\n"))
            << run.error.Text() << run.open_error;
        std::vector<std::string> names;
        for (const tevrak_host::Column& column : run.result().columns) names.push_back(column.name);
        EXPECT_EQ(names, c.columns) << c.record;
        EXPECT_EQ(run.simulation.panels().size(), c.panels) << c.record;
    }
}

// A source's quantity it does not have, and a name used twice, are refused.
TEST(Sources, UnknownQuantitiesAndSharedNamesAreRefused) {
    const char* base =
        "[solver]\nend_time = 0.01\n[[node]]\nname = \"m\"\n[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1\n"
        "[[element]]\nkind = \"force\"\nname = \"NAME\"\nnode = \"m\"\nforce = 2\n[output]\nrecord = [\"QUANTITY\"]\n";
    struct Case {
        const char* name;
        const char* quantity;
        const char* says;
    };
    const Case cases[] = {
        {"push", "push.v", "a force source has F and P"},
        {"m", "m.v", "is used twice (nodes, rigidity elements and sources share names)"},
    };
    for (const Case& c : cases) {
        std::string text = base;
        text.replace(text.find("NAME"), 4, c.name);
        text.replace(text.find("QUANTITY"), 8, c.quantity);
        tevrak_host_test::ScenarioRun run;
        EXPECT_FALSE(run.Prepare(text));
        EXPECT_NE(run.error.Text().find(c.says), std::string::npos) << run.error.Text();
    }
}

}  // namespace
