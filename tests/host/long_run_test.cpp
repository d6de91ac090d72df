// Runs that are long, crawl or fail: the rows go to a sink as they are taken (one per
// interval and at every event with an interval), a step limit ends a run with the rows so
// far, a crawl is reported once with the instance, the cause and what to do, and the
// command line says that a run failed in one line on standard error.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "io/atomic_file.h"
#include "output/report.h"
#include "scenario/default_scenario.h"

namespace {

using tevrak_host_test::CommandLineTest;
using tevrak_host_test::RunHost;
using tevrak_host_test::ScenarioRun;

// The default scenario with another smallest step.
std::string DrivetrainWithMinStep(const std::string& min_step) {
    std::string text = tevrak_host::kDefaultScenarioText;
    // The search text is 15 characters long, the same 15 that the replace below removes, so both
    // must change together. The check is non-fatal because a fatal gtest assertion cannot be used
    // in a function that returns a value. The guard after it is needed since replace at npos would
    // throw; the text then goes back unchanged and the test is already marked failed.
    const std::size_t at = text.find("min_step = 1e-8");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, 15, "min_step = " + min_step);
    return text;
}

// A mass that hits a stiff contact with steps far too long for it: the Newton iteration
// diverges at the smallest step, in the second step.
const char* const kFailing =
    "[solver]\nend_time = 0.01\nmax_step = 1e-3\nmin_step = 1e-3\n"
    "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = 1.0\n"
    "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
    "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n"
    "[[element]]\nkind = \"rigidity\"\nname = \"stop\"\ntr1 = \"m\"\ntr2 = \"ground\"\n"
    "set = { C = 1e9, DSBKLU = 1e-3, DSBKLL = -1e-3 }\n";

// Counts occurrences that do not overlap, since each search resumes behind the previous hit. The
// part must not be empty: an empty one is found again at the same place and the loop would not
// end.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Splits at newlines, without keeping them. A final newline adds no empty line, so "a\nb\n" gives
// two lines, while blank lines in between are kept. The row counts of the CSV checks below depend
// on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(LongRuns, RowsGoToTheSinkAsTheyComeAndAreNotKept) {
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(tevrak_host::kDefaultScenarioText)) << run.error.Text();
    long rows = 0;
    // Starts below the initial time 0, so that the first row already counts as an increase.
    double last = -1.0;
    bool increasing = true;
    // With a sink set before Run, the rows reach only this callback and the result's own list
    // stays empty. The lambda therefore keeps what the checks need: the count, the last time and
    // whether time rose strictly, which a row delivered twice would break.
    run.simulation.on_row = [&](const std::vector<double>& row) {
        ++rows;
        increasing = increasing && row[0] > last;
        last = row[0];
    };
    ASSERT_TRUE(run.simulation.Run()) << run.result().failure;
    EXPECT_TRUE(run.result().rows.empty());
    EXPECT_EQ(rows, run.result().stats.accepted + 1) << "a row per accepted step and the initial point";
    EXPECT_EQ(rows, run.result().recorded_rows);
    EXPECT_TRUE(increasing);
    EXPECT_DOUBLE_EQ(last, 0.6);
}

TEST(LongRuns, AnIntervalRecordsOnceAnIntervalAtEveryEventAndAtTheEnd) {
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(tevrak_host::kDefaultScenarioText)) << run.error.Text();
    const double interval = 0.01;
    run.simulation.set_interval(interval);
    ASSERT_TRUE(run.simulation.Run()) << run.result().failure;
    const std::vector<double> t = run.Column("time");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), 0.0);
    EXPECT_DOUBLE_EQ(t.back(), 0.6);
    // A row at every multiple of the interval, on it to rounding.
    for (int k = 1; k < 60; ++k) {
        const double due = k * interval;
        const bool found = std::any_of(t.begin(), t.end(), [&](double time) { return std::fabs(time - due) <= 1e-15; });
        EXPECT_TRUE(found) << "no row at t = " << due;
    }
    // Every region change and every change of the drive force is a row; no other row is
    // off the grid, and the rows come in the order of time.
    const tevrak_host::InstanceReport& gear = run.result().instances[0];
    ASSERT_GT(gear.change_count, 0);
    ASSERT_LT(gear.change_count, static_cast<long>(tevrak_host::InstanceReport::kKeptChanges));
    std::vector<double> events = {0.02, 0.2, 0.23, 0.42, 0.45};
    for (const tevrak_host::RegionChange& c : gear.changes) {
        EXPECT_NE(std::find(t.begin(), t.end(), c.time), t.end()) << "no row at the region change at " << c.time;
        events.push_back(c.time);
    }
    for (double b : {0.02, 0.2, 0.23, 0.42, 0.45}) {
        const bool found = std::any_of(t.begin(), t.end(), [&](double time) { return std::fabs(time - b) < 1e-12; });
        EXPECT_TRUE(found) << "no row at the change of the drive at " << b;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(t[i - 1], t[i]) << "row " << i;
        }
        const double k = std::round(t[i] / interval);
        const bool on_grid = std::fabs(t[i] - k * interval) <= 1e-15;
        const bool event = std::any_of(events.begin(), events.end(), [&](double e) { return std::fabs(t[i] - e) < 1e-12; });
        EXPECT_TRUE(on_grid || event) << "a row at t = " << t[i] << " is neither on the grid nor at an event";
    }
    EXPECT_LE(t.size(), 1u + 60u + static_cast<std::size_t>(gear.change_count) + 5u);
}

TEST(LongRuns, TheStepLimitStopsTheRunWithTheLastAcceptedPointAmongTheRows) {
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(tevrak_host::kDefaultScenarioText)) << run.error.Text();
    run.simulation.set_step_limit(100);
    run.simulation.set_interval(1.0);  // a row at the start and the events only, and the last point
    EXPECT_FALSE(run.simulation.Run());
    const tevrak_host::SimulationResult& r = run.result();
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.stats.accepted, 100);
    ASSERT_FALSE(r.rows.empty());
    // No interval falls due within the run, so this holds only if the last accepted point is
    // recorded when the limit strikes. Otherwise the last row would be the start or an earlier
    // event.
    EXPECT_EQ(r.rows.back()[0], r.reached_time);
    EXPECT_NE(tevrak_host::FailureText(r).find("stopped after 100 steps"), std::string::npos) << tevrak_host::FailureText(r);
}

TEST(LongRuns, ACrawlIsReportedOnceWithTheInstanceTheCauseAndWhatToDo) {
    // At order 2 the drivetrain at min_step 1e-14 crawls from t = 0.071 s on (at the
    // default variable order it gets through in about 10,000 steps).
    std::string crawling = DrivetrainWithMinStep("1e-14");
    crawling.insert(crawling.find("[solver]\n") + 9, "order = 2\n");
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(crawling)) << run.error.Text();
    run.simulation.set_crawl_watch(100, 5);
    run.simulation.set_step_limit(10000);
    int reports = 0;
    tevrak_host::CrawlReport seen;
    run.simulation.on_crawl = [&](const tevrak_host::CrawlReport& c) {
        ++reports;
        seen = c;
    };
    EXPECT_FALSE(run.simulation.Run());
    EXPECT_TRUE(run.result().stopped);
    ASSERT_EQ(reports, 1);
    EXPECT_TRUE(run.result().crawl.found);
    EXPECT_EQ(seen.instance, "gear");
    EXPECT_EQ(seen.cause, "change checks");
    EXPECT_LT(seen.from, seen.to);
    EXPECT_EQ(seen.steps, 500);
    EXPECT_GT(seen.projected_steps, 10000.0);
    // The host's usual smallest step, 1e-6 of max_step.
    EXPECT_DOUBLE_EQ(seen.suggested_min_step, 2e-10);
    const std::string text = seen.Text();
    EXPECT_NE(text.find("Raise min_step (now 1e-14 s) to 2e-10 s"), std::string::npos) << text;
    EXPECT_NE(text.find("the element's change check fires on solver noise in steady phases"), std::string::npos);
}

// From rest at tiny steps every Newton update lies within the tolerance of the absolute
// error weight: the motion must come through all the same. Inside the gap the drive of
// 2000 t N accelerates the free 1 kg motor alone, so its velocity is 1000 t^2, to the
// tolerance (1e-4).
TEST(LongRuns, AMotionFromRestAtTinyStepsIsNotLost) {
    for (const char* min_step : {"1e-11", "1e-12"}) {
        std::string text = DrivetrainWithMinStep(min_step);
        const std::size_t at = text.find("end_time = 0.6 ");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 14, "end_time = 2e-5");
        ScenarioRun run;
        ASSERT_TRUE(run.Prepare(text)) << run.error.Text();
        run.simulation.set_interval(0.0);  // a row at every step
        ASSERT_TRUE(run.simulation.Run()) << run.result().failure;
        const std::vector<double> t = run.Column("time");
        const std::vector<double> v = run.Column("motor.v");
        ASSERT_GT(t.back(), 1e-5);
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] < 1e-6) continue;
            const double exact = 1000.0 * t[i] * t[i];
            EXPECT_NEAR(v[i], exact, 1e-4 * exact) << "t = " << t[i] << " s, min_step " << min_step;
        }
        EXPECT_LT(run.result().stats.accepted, 1000) << "min_step " << min_step;
    }
}

TEST(LongRuns, TheDefaultRunDoesNotCrawl) {
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(tevrak_host::kDefaultScenarioText)) << run.error.Text();
    // The same watch as in the crawl test, so the smallest step of the scenario is what separates
    // the two outcomes: 1e-8 here, 1e-12 there.
    run.simulation.set_crawl_watch(100, 5);
    ASSERT_TRUE(run.simulation.Run()) << run.result().failure;
    EXPECT_FALSE(run.result().crawl.found) << run.result().crawl.Text();
}

// One input to FailureText and the whole text it must give; stopped and failure are copied into an
// otherwise nearly empty result.
struct FailureCase {
    const char* name;
    bool stopped;
    const char* failure;
    const char* expected;
};

TEST(LongRuns, TheFailureTextHoldsOneTime) {
    // The four cases fix where the time comes from. A failure that begins with its time is joined
    // directly to "the run failed"; one with a time further inside follows a colon. Only a failure
    // without a time gets the reached time added, here 0.0019. A stopped run ignores the empty
    // failure and is described by its accepted steps and reached time.
    const FailureCase cases[] = {
        {"TimeFirst", false, "at t = 0.002 s, with the smallest step 1e-08 s: the Newton iteration diverges",
         "the run failed at t = 0.002 s, with the smallest step 1e-08 s: the Newton iteration diverges"},
        {"TimeInside", false, "no progress at t = 0.5 s: 400 attempts in a row failed",
         "the run failed: no progress at t = 0.5 s: 400 attempts in a row failed"},
        {"NoTime", false, "instance 'gear': evaluate returned 28003",
         "the run failed after t = 0.0019 s: instance 'gear': evaluate returned 28003"},
        {"Stopped", true, "", "stopped after 7 steps at t = 0.0019 s, the step limit (--max-steps)"},
    };
    for (const FailureCase& c : cases) {
        tevrak_host::SimulationResult r;
        // Differs from the times inside the failure strings, so a text that used the wrong one
        // would show it.
        r.reached_time = 0.0019;
        r.stats.accepted = 7;
        r.stopped = c.stopped;
        r.failure = c.failure;
        const std::string text = tevrak_host::FailureText(r);
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(Count(text, "t = "), 1u) << c.name;
    }
}

// When the absolute tolerance sets the accuracy, the warning names the unknowns and gives
// the table per kind that hands it back to the tolerance: 1e-10 times the free vibration's
// largest DS (1 mm) and velocity (0.1 m/s), each down to a power of ten. With that table
// there is no warning.
TEST_F(CommandLineTest, TheAbsoluteToleranceWarningGivesATablePerKind) {
    const std::string example = std::string(TEVRAK_SOURCE_DIR) + "/examples/free_vibration.toml";
    const std::vector<std::string> common = {"simulate", example, "--out", Path("out"), "--no-plot", "--quiet",
                                             "--set", "solver.tolerance=1e-10", "--set", "solver.end_time=0.02"};
    const tevrak_host_test::Exit floored = RunHost(common, directory_.string());
    EXPECT_EQ(floored.status, 0) << floored.output;
    EXPECT_NE(floored.output.find("warning: absolute_tolerance 1e-09 lies above tolerance 1e-10 times the largest value "
                                  "of m.v, m.x, spring.DS and 1 more: it, not the tolerance, sets their accuracy; give "
                                  "[solver] absolute_tolerance = { position = 1e-13, velocity = 1e-12 }"),
              std::string::npos)
        << floored.output;
    std::string text, error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(example, text, error)) << error;
    text.insert(text.find("[[node]]"), "[solver.absolute_tolerance]\nposition = 1e-13\nvelocity = 1e-12\n");
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("per_kind.toml"), text, error)) << error;
    std::vector<std::string> arguments = common;
    arguments[1] = Path("per_kind.toml");
    const tevrak_host_test::Exit matched = RunHost(arguments, directory_.string());
    EXPECT_EQ(matched.status, 0) << matched.output;
    EXPECT_EQ(matched.output.find("absolute_tolerance"), std::string::npos) << matched.output;
}

TEST_F(CommandLineTest, AFailedRunSaysSoInOneLineOnStandardErrorAndKeepsItsRows) {
    std::string error;
    ASSERT_TRUE(tevrak_host::WriteFileAtomically(Path("fail.toml"), kFailing, error)) << error;
    // RunHost sends both output streams to one log, so the failure line and the summary are both
    // found in e.output. The scenario's max_step equals its min_step, which leaves no smaller step
    // to retry with: the mass moves 1.0 * 1e-3 = 1e-3 in the first step, just to the edge of the
    // backlash, and the second drives it into the stiff contact.
    const tevrak_host_test::Exit e =
        RunHost({"simulate", Path("fail.toml"), "--out", Path("out"), "--no-plot", "--quiet"}, directory_.string());
    EXPECT_EQ(e.status, 1) << e.output;
    // Exactly one match also ensures that the loop below checks a line rather than skipping them
    // all.
    ASSERT_EQ(Count(e.output, "the run failed"), 1u) << e.output;
    for (const std::string& line : Lines(e.output)) {
        if (line.find("the run failed") == std::string::npos) continue;
        EXPECT_EQ(line.rfind("tevrak-host: the run failed at t = ", 0), 0u) << line;
        EXPECT_EQ(Count(line, "t = "), 1u) << line;
        EXPECT_NE(line.find("the Newton iteration diverges"), std::string::npos) << line;
    }
    EXPECT_NE(e.output.find("not completed: accepted up to t = 0.001 s"), std::string::npos) << e.output;
    std::string csv;
    // The CSV takes its name from the scenario file, fail.toml, and is written although the run
    // failed.
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/fail.csv"), csv, error)) << error;
    EXPECT_EQ(Lines(csv).size(), 3u) << "the header, the initial point and the one accepted step";
}

TEST_F(CommandLineTest, MaxStepsEndsTheRunWithExitOneAndTheRowsSoFar) {
    // No scenario file is given, so the host runs its default one and writes drivetrain.csv.
    // Without an interval each accepted step is a row, which the line count below relies on.
    const tevrak_host_test::Exit e =
        RunHost({"simulate", "--out", Path("out"), "--no-plot", "--max-steps", "500"}, directory_.string());
    EXPECT_EQ(e.status, 1) << e.output;
    EXPECT_NE(e.output.find("tevrak-host: stopped after 500 steps at t = "), std::string::npos) << e.output;
    EXPECT_NE(e.output.find("the step limit (--max-steps); the rows so far are kept"), std::string::npos) << e.output;
    std::string csv;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/drivetrain.csv"), csv, error)) << error;
    EXPECT_EQ(Lines(csv).size(), 502u) << "the header, the initial point and 500 steps";
}

TEST_F(CommandLineTest, StepLimitAndIntervalAreChecked) {
    const std::vector<std::vector<std::string>> bad = {
        {"--max-steps", "0"}, {"--max-steps", "-3"}, {"--max-steps", "many"},
        {"--interval", "-1"}, {"--interval", "inf"}, {"--interval", "3N"},
    };
    for (const std::vector<std::string>& option : bad) {
        std::vector<std::string> arguments = {"simulate", "--out", Path("out")};
        arguments.insert(arguments.end(), option.begin(), option.end());
        const tevrak_host_test::Exit e = RunHost(arguments, directory_.string());
        EXPECT_EQ(e.status, 64) << option[0] << " " << option[1] << ": " << e.output;
        EXPECT_NE(e.output.find(option[0]), std::string::npos) << e.output;
        EXPECT_TRUE(OutEmpty());
    }
}

TEST_F(CommandLineTest, TheLogHasEveryRequestAndRegionChange) {
    ScenarioRun run;
    ASSERT_TRUE(run.Prepare(tevrak_host::kDefaultScenarioText)) << run.error.Text();
    // The same scenario run in this process supplies the expected counts for the log that the
    // separate host process writes.
    ASSERT_TRUE(run.simulation.Run());
    const tevrak_host_test::Exit e = RunHost(
        {"simulate", "--out", Path("out"), "--no-plot", "--log", Path("out/run.log")}, directory_.string());
    ASSERT_EQ(e.status, 0) << e.output;
    EXPECT_NE(e.output.find("(all of them in " + Path("out/run.log") + ")"), std::string::npos) << e.output;
    std::string log;
    std::string error;
    ASSERT_TRUE(tevrak_host::ReadWholeFile(Path("out/run.log"), log, error)) << error;
    long refused = 0;
    long regions = 0;
    for (const std::string& line : Lines(log)) {
        if (line.empty() || line[0] == '#') continue;
        // Adds 1 for each matching line, as the comparison converts to 0 or 1. Comment lines were
        // skipped above, so a header that mentions these words cannot raise the counts.
        refused += line.find(" gear refused ") != std::string::npos;
        regions += line.find(" gear region ") != std::string::npos;
    }
    EXPECT_EQ(refused, run.result().stats.step_requests);
    EXPECT_EQ(regions, run.result().instances[0].change_count);
    EXPECT_NE(log.find("gear region backlash inside -> above"), std::string::npos);
    EXPECT_NE(log.find("gear refused backlash crossing, step "), std::string::npos);
}

}  // namespace
