// The IDA host's call protocol as the element sees it, its failures, and the pure pieces of
// the comparison: the CSV reader, region changes, interpolated differences and the work
// integrals of the energy balance.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ida_host.h"

namespace {

using tevrak_ida::Trajectory;

std::string ExamplePath(const std::string& name) { return std::string(TEVRAK_SOURCE_DIR) + "/examples/" + name + ".toml"; }

// Every evaluate and accept step of the default drivetrain, as the element receives them.
TEST(IdaProtocol, EveryAcceptFollowsAnEvaluationAtTheAcceptedPoint) {
    tevrak_host::PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    tevrak_host::Scenario scenario;
    tevrak_host::ScenarioError problem;
    ASSERT_TRUE(tevrak_host::ReadScenarioFile(ExamplePath("drivetrain"), scenario, problem)) << problem.Text();
    std::vector<tevrak_host::CallTrace> calls;
    session.on_call = [&calls](const tevrak_host::CallTrace& c) {
        if (c.action == UDM_EVALUATE || c.action == UDM_ACCEPT_STEP) calls.push_back(c);
    };
    tevrak_ida::IdaHost host;
    const tevrak_ida::IdaSettings settings = tevrak_ida::IdaSettingsFromScenario(scenario.solver);
    ASSERT_TRUE(host.Prepare(scenario, session, settings, problem)) << problem.Text();
    ASSERT_TRUE(host.Run(error)) << error;

    const Trajectory& trajectory = host.trajectory();
    std::vector<tevrak_ida::RegionChange> changes;
    ASSERT_TRUE(tevrak_ida::RegionChanges(trajectory, host.ranges(), changes, error)) << error;
    ASSERT_EQ(changes.size(), 23u);
    std::size_t accepted = 0;
    std::size_t next_change = 0;
    double accepted_time = 0.0;
    bool first_after_accept = false;
    long refusals = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const tevrak_host::CallTrace& c = calls[k];
        if (c.action == UDM_ACCEPT_STEP) {
            // The element saw the accepted point last, and did not refuse it.
            ASSERT_GT(k, 0u);
            const tevrak_host::CallTrace& seen = calls[k - 1];
            ASSERT_EQ(seen.action, UDM_EVALUATE) << "two accepts in a row at t = " << seen.time;
            EXPECT_FALSE(seen.step_request) << "accepted a refused point at t = " << seen.time;
            ASSERT_LT(accepted, trajectory.rows.size());
            EXPECT_EQ(seen.time, trajectory.rows[accepted][0]) << "accept " << accepted;
            // A region change is accepted only at a step no longer than hmin.
            if (next_change < changes.size() && seen.time == changes[next_change].time) {
                EXPECT_LE(seen.step, settings.min_step) << tevrak_ida::RegionChangeText(changes[next_change]);
                ++next_change;
            }
            accepted_time = seen.time;
            ++accepted;
            first_after_accept = true;
            continue;
        }
        EXPECT_EQ(c.hmin, settings.min_step);
        if (c.step_request) {
            ++refusals;
            EXPECT_GT(c.step, settings.min_step) << "a refusal at hmin, t = " << c.time;
        }
        if (accepted == 0) continue;  // the initial point: time 0, the step halved from the first guess
        // The step of the attempt, or the smallest step just after a change of a source.
        const double since = c.time - accepted_time;
        if (since > 1e-15) {
            EXPECT_EQ(c.step, since) << "t = " << c.time;
        } else {
            EXPECT_EQ(c.step, settings.min_step) << "t = " << c.time;
        }
        if (first_after_accept) {
            EXPECT_EQ(c.restart_mark, 0.0) << "the first evaluation after the accept at t = " << accepted_time;
            EXPECT_GT(c.time, accepted_time);
            first_after_accept = false;
        }
    }
    EXPECT_EQ(accepted, trajectory.rows.size());
    EXPECT_EQ(next_change, changes.size());
    EXPECT_EQ(refusals, host.stats().refusals + host.stats().late_refusals + host.stats().probe_refusals);
    EXPECT_GT(host.stats().refusals, 0);
}

TEST(IdaProtocol, AStartThatCannotBeSolvedIsReportedByTheUnknown) {
    // A node without mass that only the element holds, and the element has no force at rest
    // inside its backlash: nothing determines the node's velocity.
    const std::string text = R"(
[solver]
end_time = 0.01
[[node]]
name = "ground"
[[node]]
name = "float"
[[element]]
kind = "fixed"
node = "ground"
[[element]]
kind = "rigidity"
name = "gap"
tr1 = "float"
tr2 = "ground"
set = { C = 1e4, DSBKLU = 1e-3, DSBKLL = -1e-3 }
)";
    tevrak_host::PluginSession session;
    std::string error;
    ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error;
    tevrak_host::Scenario scenario;
    tevrak_host::ScenarioError problem;
    ASSERT_TRUE(tevrak_host::ParseScenario(text, "float.toml", scenario, problem)) << problem.Text();
    tevrak_ida::IdaHost host;
    ASSERT_TRUE(host.Prepare(scenario, session, tevrak_ida::IdaSettingsFromScenario(scenario.solver), problem))
        << problem.Text();
    EXPECT_FALSE(host.Run(error));
    EXPECT_NE(error.find("the initial point"), std::string::npos) << error;
    EXPECT_NE(error.find("singular at the unknown gap."), std::string::npos) << error;
    EXPECT_TRUE(host.trajectory().rows.empty());
    std::string again;
    EXPECT_FALSE(host.Run(again));
    EXPECT_NE(again.find("once"), std::string::npos) << again;
}

TEST(IdaPieces, TheCsvReaderTakesNamesAndUnitsAndRefusesBrokenRows) {
    Trajectory t;
    std::string error;
    ASSERT_TRUE(tevrak_ida::ParseCsv("time [s],m.v [m/s],gear.DS [m]\n0,0,1e-3\n1.5e-8,-2.5,0.001\n", t, error))
        << error;
    EXPECT_EQ(t.names, (std::vector<std::string>{"time", "m.v", "gear.DS"}));
    EXPECT_EQ(t.units, (std::vector<std::string>{"s", "m/s", "m"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[1][1], -2.5);
    EXPECT_EQ(t.Column("gear.DS"), 2);
    EXPECT_EQ(t.Column("gear.DF"), -1);
    // Written and read back, every number the same.
    Trajectory back;
    ASSERT_TRUE(tevrak_ida::ParseCsv(tevrak_ida::CsvText(t), back, error)) << error;
    EXPECT_EQ(back.rows, t.rows);
    EXPECT_EQ(back.names, t.names);

    for (const char* bad : {"time [s],a\n0,1,2\n", "time [s],a\n0,x\n", "a,time\n1,2\n", ""}) {
        EXPECT_FALSE(tevrak_ida::ParseCsv(bad, t, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(IdaPieces, RegionChangesAreTheRegionsOfDsAgainstTheLimitsInForce) {
    Trajectory t;
    t.names = {"time", "e.DS", "e.DV", "e.DSBKLU", "e.DSBKLL", "e.DSSTPU", "e.DSSTPL"};
    // DS rises through the upper backlash limit (met exactly: above) and the second step,
    // then falls back below the lower limit.
    const double ds[] = {0.0, 1e-3, 1.2e-3, 2e-3, 1.2e-3, 0.0, -1e-3};
    for (int k = 0; k < 7; ++k) t.rows.push_back({0.1 * k, ds[k], k < 4 ? 1.0 : -1.0, 1e-3, -1e-3, 1.5e-3, -1.5e-3});
    std::vector<tevrak_ida::RegionChange> changes;
    std::string error;
    ASSERT_TRUE(tevrak_ida::RegionChanges(t, {{"e", true, true}}, changes, error)) << error;
    ASSERT_EQ(changes.size(), 5u);
    const struct {
        bool second_step;
        int from, to;
        double time;
    } expected[] = {{false, 0, 1, 0.1}, {true, 0, 1, 0.3}, {true, 1, 0, 0.4}, {false, 1, 0, 0.5}, {false, 0, -1, 0.6}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(changes[i].second_step, expected[i].second_step) << i;
        EXPECT_EQ(changes[i].from, expected[i].from) << i;
        EXPECT_EQ(changes[i].to, expected[i].to) << i;
        EXPECT_DOUBLE_EQ(changes[i].time, expected[i].time) << i;
    }
    // A range the element does not track shows no changes; a missing column is an error.
    ASSERT_TRUE(tevrak_ida::RegionChanges(t, {{"e", false, false}}, changes, error));
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(tevrak_ida::RegionChanges(t, {{"f", true, false}}, changes, error));
}

TEST(IdaPieces, DifferencesAreTakenAgainstTheHermiteCubicOfTheDenseRun) {
    // A cubic and its derivative on an uneven coarse grid, the points on a fine one: the
    // Hermite interpolation reproduces the cubic, the linear one does not.
    auto x = [](double t) { return 2.0 * t * t * t - t * t + 0.5; };
    auto dx = [](double t) { return 6.0 * t * t - 2.0 * t; };
    Trajectory dense, points;
    dense.names = points.names = {"time", "q", "dq"};
    for (const double t : {0.0, 0.3, 0.45, 1.0}) dense.rows.push_back({t, x(t), dx(t)});
    for (int k = 0; k <= 20; ++k) points.rows.push_back({0.05 * k, x(0.05 * k), 0.0});
    tevrak_ida::Difference hermite, linear;
    std::string error;
    ASSERT_TRUE(tevrak_ida::LargestDifference(points, dense, "q", "dq", hermite, error)) << error;
    ASSERT_TRUE(tevrak_ida::LargestDifference(points, dense, "q", "", linear, error)) << error;
    EXPECT_LT(hermite.largest, 1e-14);
    EXPECT_GT(linear.largest, 1e-2);
    EXPECT_DOUBLE_EQ(hermite.peak, 1.5);
    EXPECT_FALSE(tevrak_ida::LargestDifference(points, dense, "q", "dq2", hermite, error));
}

TEST(IdaPieces, WorkIntegralsAreExactForQuinticsAndTakeTheTrapezoidOverAKink) {
    auto power = [](double t) { return 1.0 + t - 3.0 * t * t + t * t * t * t * t; };
    auto work = [](double t) { return t + t * t / 2.0 - t * t * t + t * t * t * t * t * t / 6.0; };
    tevrak_ida::EnergyBalance::WorkIntegral integral;
    const double times[] = {0.0, 0.1, 0.25, 0.3, 0.5, 0.7, 0.8, 1.1, 1.2};
    integral.Restart(times[0], power(times[0]));
    double sum = 0.0;
    for (std::size_t k = 1; k < std::size(times); ++k) {
        const double w = integral.Add(times[k], power(times[k]), false);
        sum += w;
        if (k >= 5) {
            EXPECT_NEAR(w, work(times[k]) - work(times[k - 1]), 1e-14) << "interval " << k;
        }
    }
    EXPECT_NEAR(sum, work(1.2), 1e-3);  // the first intervals have fewer points
    // Over a kink: the trapezoid, and half the jump times the step counted as its error.
    const double before = integral.error();
    EXPECT_DOUBLE_EQ(integral.Add(1.3, 10.0, true), 0.5 * (power(1.2) + 10.0) * 0.1);
    EXPECT_NEAR(integral.error() - before, 0.5 * (10.0 - power(1.2)) * 0.1, 1e-12);
    // After it the polynomial starts afresh: a constant is integrated exactly.
    EXPECT_DOUBLE_EQ(integral.Add(1.5, 10.0, false), 2.0);
}

}  // namespace
