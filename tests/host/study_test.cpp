// Parameter studies: values set by name (simulate --set), the summary for programs
// (simulate --summary), the designs, and `tevrak-host study` with its table, shards and
// merge, run through the built host on a linear oscillator whose peak is known.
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
#include "study/design.h"
#include "study/overrides.h"
#include "study/summary.h"
#include "study/table.h"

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

// The read's result and its error text are not passed on, so a caller notices a failed read only
// through the text it gets. Comparisons of two files therefore lean on the runs that wrote them
// having been checked for exit status 0 first.
std::string ReadText(const std::string& path) {
    std::string text, error;
    tevrak_host::ReadWholeFile(path, text, error);
    return text;
}

// Each test starts from a freshly written model, runs the host as a program and judges it by its
// exit status, its output and the files it leaves. Files are named through Path(), the tables are
// read back with the study's own parser, and quantities are looked up by column name, so the tests
// do not depend on the column order.
class StudyCommand : public CommandLineTest {
protected:
    void SetUp() override {
        CommandLineTest::SetUp();
        // The stream is a temporary, closed at the end of this statement, so the model is complete
        // on disk before a test starts the host.
        std::ofstream(Path("osc.toml")) << kOscillator;
    }
    // The study's table as read back.
    study::StudyTable Table(const std::string& dir) {
        study::StudyTable table;
        std::string error;
        // A fatal assertion cannot be used in a function that returns a value. A parse failure is
        // therefore recorded and the caller goes on with what was read, so check the number of
        // rows before indexing them.
        EXPECT_TRUE(study::ParseTableCsv(ReadText(Path(dir) + "/study.csv"), table, error)) << error;
        return table;
    }
    // The position of the name in table.kpis is also the position of the value in the row. An
    // unknown name fails the test and yields 0.0, so the message "no column" explains any
    // comparison that fails after it.
    static double Kpi(const study::StudyTable& table, const study::StudyRow& row, const std::string& name) {
        for (std::size_t k = 0; k < table.kpis.size(); ++k) {
            if (table.kpis[k] == name) return row.kpis[k];
        }
        ADD_FAILURE() << "no column " << name;
        return 0.0;
    }
};

// A constant force on a mass at rest makes it swing about F/C with that same amplitude, hence the
// peak of 2F/C: 2e-3 m at C = 1e4 and 5e-4 m at 4e4. The softest spring is the slowest, with half
// a period of pi * sqrt(1/1e4) = 0.031 s, so the end time of 0.05 s lets each case reach its peak.
// A shorter end time or a smaller C would break the formula.
TEST_F(StudyCommand, EachRowsPeakIsTwiceTheForceOverTheStiffnessAndEqualsSimulateToTheBit) {
    const auto exit = RunHost({"study", Path("osc.toml"), "--vary", "spring.C=1e4:4e4:4", "-j", "2", "--no-plot",
                               "--out", Path("out")},
                              directory_.string());
    ASSERT_EQ(exit.status, 0) << exit.output;
    const study::StudyTable table = Table("out");
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.factors, std::vector<std::string>{"spring.C"});
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        const study::StudyRow& row = table.rows[i];
        EXPECT_EQ(row.case_number, static_cast<long>(i + 1));
        EXPECT_EQ(row.status, "completed") << row.message;
        const double c = 1e4 * static_cast<double>(i + 1);
        // The table holds the factor's value as text, and the run by hand below feeds that text
        // back through --set. Both runs can thus start from the same number.
        EXPECT_EQ(row.values[0], tevrak_host::NumberText(c));
        EXPECT_NEAR(Kpi(table, row, "spring.DS_max"), 2.0 * 10.0 / c, 1e-4 * 2.0 * 10.0 / c) << "case " << i + 1;
    }
    // Case 3 again by hand: the same quantities, bit for bit.
    const auto single = RunHost({"simulate", Path("osc.toml"), "--set", "spring.C=" + table.rows[2].values[0],
                                 "--summary", Path("case3.json"), "--no-plot", "--quiet", "--out", Path("single")},
                                directory_.string());
    ASSERT_EQ(single.status, 0) << single.output;
    study::Summary summary;
    std::string error;
    ASSERT_TRUE(study::ParseSummaryJson(ReadText(Path("case3.json")), summary, error)) << error;
    EXPECT_EQ(summary.status, "completed");
    // Bit patterns are compared because equality of doubles would take 0.0 and -0.0 as the same
    // and a NaN as different from itself. The loop goes over the summary's names, so a quantity
    // that the table lacks fails as well.
    for (const auto& [name, value] : summary.values) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(Kpi(table, table.rows[2], name)), std::bit_cast<std::uint64_t>(value))
            << name;
    }
}

TEST_F(StudyCommand, TheTableIsTheSameWhateverTheJobsAndThreeShardsMergedAreTheWhole) {
    // Four stiffnesses times two forces make the eight cases that the shard and merge checks below
    // count on.
    const std::vector<std::string> study = {"study", Path("osc.toml"), "--vary", "spring.C=1e4:4e4:4:log",
                                            "--vary", "push.value=5:15:2"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = study;
        args.insert(args.end(), extra.begin(), extra.end());
        const auto exit = RunHost(args, directory_.string());
        EXPECT_EQ(exit.status, 0) << exit.output;
    };
    // The two runs differ in the number of jobs and in drawing: the second also makes the pictures
    // checked further down. Neither may influence the tables.
    run({"-j", "1", "--no-plot", "--out", Path("j1")});
    run({"-j", "4", "--out", Path("j4")});
    EXPECT_EQ(ReadText(Path("j1/study.csv")), ReadText(Path("j4/study.csv")));
    EXPECT_EQ(ReadText(Path("j1/study.txt")), ReadText(Path("j4/study.txt")));
    // Shard K of 3 takes every third case starting at K: 1, 4, 7, then 2, 5, 8, then 3, 6. With
    // eight cases the last shard is shorter, so the merge has to cope with unequal parts.
    for (int k = 1; k <= 3; ++k) run({"--shard", std::to_string(k) + "/3", "--no-plot", "--out", Path("s" + std::to_string(k))});
    EXPECT_EQ(Table("s2").rows.front().case_number, 2);
    EXPECT_EQ(Table("s2").rows.size(), 3u);  // cases 2, 5, 8 of 8
    // The shards are passed out of order on purpose: the merged table must follow the case numbers
    // and not the order of the arguments.
    const auto merged = RunHost({"study", "merge", Path("s3"), Path("s1"), Path("s2"), "--out", Path("merged")},
                                directory_.string());
    ASSERT_EQ(merged.status, 0) << merged.output;
    EXPECT_EQ(ReadText(Path("merged/study.csv")), ReadText(Path("j1/study.csv")));
    EXPECT_EQ(ReadText(Path("merged/study.txt")), ReadText(Path("j1/study.txt")));
    EXPECT_EQ(ReadText(Path("merged/study-plan.txt")), ReadText(Path("j1/study-plan.txt")));
    // The pictures of a two-value grid: the quantities against each value, the heat map, the tornado.
    for (const char* picture : {"study-spring.C.png", "study-push.value.png", "study-heatmap.png", "study-tornado.png"}) {
        EXPECT_TRUE(std::filesystem::exists(Path("j4") + "/" + picture)) << picture;
    }
    // A shard missing, or one given twice, is refused.
    const auto partial = RunHost({"study", "merge", Path("s1"), Path("s2"), "--out", Path("partial")}, directory_.string());
    EXPECT_EQ(partial.status, 1);
    // The missing cases are those of the third shard, and the message has to name them.
    EXPECT_NE(partial.output.find("2 missing (3, 6)"), std::string::npos) << partial.output;
    const auto twice = RunHost({"study", "merge", Path("s1"), Path("s1"), "--out", Path("twice")}, directory_.string());
    EXPECT_NE(twice.output.find("case 1 is in both"), std::string::npos) << twice.output;
}

// The factor given first varies slowest, so cases 1 and 2 have the push of 10 and cases 3 and 4
// the huge one. The study still exits with 0: a failed case is a result in its table and not a
// failure of the study.
TEST_F(StudyCommand, AFailingCaseIsMarkedAndTheOthersComplete) {
    // A push of 1e308 N overflows the Newton iteration at the first step.
    const auto exit = RunHost({"study", Path("osc.toml"), "--vary", "push.value=10:1e308:2", "--vary",
                               "spring.C=1e4:2e4:2", "--no-plot", "--out", Path("out")},
                              directory_.string());
    ASSERT_EQ(exit.status, 0) << exit.output;
    const study::StudyTable table = Table("out");
    ASSERT_EQ(table.rows.size(), 4u);
    for (const study::StudyRow& row : table.rows) {
        // The value is compared as the table writes it, with the sign in the exponent, although
        // the command line said 1e308.
        const bool huge = row.values[0] == "1e+308";
        EXPECT_EQ(row.status, huge ? "failed" : "completed") << row.case_number;
        // A message is present exactly when the case failed.
        EXPECT_EQ(row.message.empty(), !huge) << row.message;
    }
    EXPECT_NE(exit.output.find("cases that did not complete:\n  case 3 failed: at t ="), std::string::npos) << exit.output;
}

TEST_F(StudyCommand, AMonteCarloMeanOfALinearQuantityLiesWithinItsSamplingBound) {
    // DS_max = 2F/C with F normal(10, 1): mean 2e-3, standard deviation 2e-4 over 40 cases.
    const auto exit = RunHost({"study", Path("osc.toml"), "--design", "mc", "--cases", "40", "--seed", "7", "--vary",
                               "push.value=normal(10,1)", "--out", Path("out")},
                              directory_.string());
    ASSERT_EQ(exit.status, 0) << exit.output;
    const study::StudyTable table = Table("out");
    ASSERT_EQ(table.rows.size(), 40u);
    double sum = 0.0;
    for (const study::StudyRow& row : table.rows) sum += Kpi(table, row, "spring.DS_max");
    const double mean = sum / 40.0;
    // The standard error of the mean is 2e-4 / sqrt(40) = 3.2e-5, and four of them allow a
    // deviation of about 1.3e-4. A correct sampler would rarely exceed that, and the fixed seed
    // makes the result repeatable: a failure here comes from a change and not from chance.
    EXPECT_NEAR(mean, 2e-3, 4.0 * 2e-4 / std::sqrt(40.0));
    EXPECT_NE(exit.output.find("mean: 95 % interval"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Path("out/study-histograms.png")));
}

// Each row adds its arguments to the same study command and names a part of the message it must
// provoke. Refusal has to come before any output, so the checks cover the files as well as the
// exit status.
TEST_F(StudyCommand, BadInputIsRefusedBeforeAnyRunWithTheNearestName) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The table's last row has an empty message and must succeed, which shows that the common
    // arguments are not what gets the others refused. It has to stay last: it writes into the
    // shared output directory, and a refused row after it would find study.csv there. For the mass
    // drawn from normal(1,1), about one draw in six is negative, and the message shows the
    // offending value. Shard 3/3 of a two-case study is refused because it would hold no case.
    const std::vector<Case> cases = {
        {{"--vary", "sprng.C=1:2:2"}, "no rigidity element, node, named source or signal 'sprng' (did you mean 'spring'?"},
        {{"--vary", "spring.c=1:2:2"}, "no parameter 'c' (did you mean 'C'?"},
        {{"--vary", "push.valu=1:2:2"}, "has no 'valu' (did you mean 'value'?"},
        {{"--vary", "solver.end_tim=1:2:2"}, "[solver] has no 'end_tim' (did you mean 'end_time'?"},
        {{"--vary", "spring.C=4e4:1e4:3"}, "the range is empty"},
        {{"--vary", "spring.C=1e4:4e4:1"}, "2 or more"},
        {{"--vary", "spring.C=0:4e4:3:log"}, "a log scale needs A > 0"},
        {{"--vary", "spring.C=normal(1e4,1e3)"}, "distributions are for --design mc"},
        {{"--design", "mc", "--vary", "spring.C=normal(1e4,-1)"}, "the standard deviation must be positive"},
        {{"--design", "mc", "--vary", "spring.C=gauss(1,2)"}, "unknown distribution 'gauss'"},
        {{"--design", "mc", "--vary", "m.mass=normal(1,1)"}, "the mass -"},
        {{"--vary", "spring.C=1:2:2", "--shard", "4/3"}, "K must lie between 1 and N = 3"},
        {{"--vary", "spring.C=1:2:2", "--shard", "3/3"}, "none of them in this shard"},
        {{"--vary", "spring.C=1:2:2", "--cases", "5"}, "--cases is for lhs, sobol and mc"},
        {{"--vary", "spring.C=1:2:2", "--vary", "spring.C=1:3:2"}, "given twice"},
        {{"--design", "sobol", "--cases", "4", "--vary", "spring.C=1e4:2e4"}, ""},  // accepted: the control
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"study", Path("osc.toml"), "--no-plot", "--out", Path("out")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto exit = RunHost(args, directory_.string());
        if (*c.message == '\0') {
            EXPECT_EQ(exit.status, 0) << exit.output;
            continue;
        }
        EXPECT_EQ(exit.status, 1) << c.args.back() << ": " << exit.output;
        EXPECT_NE(exit.output.find(c.message), std::string::npos) << c.args.back() << ": " << exit.output;
        EXPECT_FALSE(std::filesystem::exists(Path("out/study.csv"))) << c.args.back();
        // The directory itself may have been created by then, but it must hold nothing.
        EXPECT_TRUE(!std::filesystem::exists(Path("out")) || OutEmpty()) << c.args.back();
    }
}

TEST_F(StudyCommand, ShardsRunThroughGnuParallelMergeIntoTheWhole) {
    // The version query is a probe: unless it runs to an exit, the test is skipped, since the tool
    // is optional on a development machine.
    if (tevrak_host::os::RunProgram("parallel", {"--version"}, Path("parallel-version.txt")).status !=
        tevrak_host::os::ProgramRun::Status::Exited) {
        GTEST_SKIP() << "GNU parallel is not installed (scripts/install-host-deps.sh installs it)";
    }
    // The list starts with the host's own path because parallel launches the program here, not
    // RunHost. Each shard runs with one job, which leaves the parallel work to the tool.
    const std::vector<std::string> study = {TEVRAK_HOST_PATH, "study", Path("osc.toml"), "--vary", "spring.C=1e4:4e4:5",
                                            "--no-plot", "-j", "1"};
    // parallel HOST study ... --shard {}/3 --out DIR/shard-{} ::: 1 2 3
    std::vector<std::string> args = {"--will-cite", "--halt", "now,fail=1"};
    args.insert(args.end(), study.begin(), study.end());
    // parallel puts each value after ::: in place of the braces, so the second job gets --shard
    // 2/3 and writes to shard-2. Its own options must come before the command, as what follows
    // belongs to the host. With fail=1 the first failing shard stops the rest and gives a non-zero
    // exit code, which the assertion below catches.
    args.insert(args.end(), {"--shard", "{}/3", "--out", Path("shard-{}"), ":::", "1", "2", "3"});
    const auto ran = tevrak_host::os::RunProgram("parallel", args, Path("parallel.txt"));
    ASSERT_EQ(ran.exit_code, 0) << ReadText(Path("parallel.txt"));
    const auto merged = RunHost({"study", "merge", Path("shard-1"), Path("shard-2"), Path("shard-3"), "--no-plot",
                                 "--out", Path("merged")},
                                directory_.string());
    ASSERT_EQ(merged.status, 0) << merged.output;
    // RunHost supplies the program itself, so the host's path at the front is left out. The five
    // cases then run unsharded as the reference for the merged table.
    std::vector<std::string> whole(study.begin() + 1, study.end());
    whole.insert(whole.end(), {"--out", Path("whole")});
    ASSERT_EQ(RunHost(whole, directory_.string()).status, 0);
    EXPECT_EQ(ReadText(Path("merged/study.csv")), ReadText(Path("whole/study.csv")));
}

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
    // Looks a quantity up by name; a missing one fails the test and returns 0.0, because the
    // lambda must return a value.
    auto value = [&](const std::string& name) {
        for (const auto& [n, v] : summary.values) {
            if (n == name) return v;
        }
        ADD_FAILURE() << "no " << name;
        return 0.0;
    };
    // 2F/C = 1e-3 m, reached at half the period pi sqrt(m/C) = 0.022 s, within the end time.
    EXPECT_NEAR(value("spring.DS_max"), 1e-3, 1e-7);
    // This can be compared exactly: the summary must give back the very number that was set, not
    // the time at which the integration happened to stop.
    EXPECT_EQ(value("end_time"), 0.08);
    // The spring has a single stiffness, so there is no other region for it to enter.
    EXPECT_EQ(value("spring.region_changes"), 0.0);
    EXPECT_GT(value("steps"), 0.0);
    // A run that fails says so, with its message.
    const auto failed = RunHost({"simulate", Path("osc.toml"), "--set", "push.value=1e308", "--summary",
                                 Path("f.json"), "--no-plot", "--quiet", "--out", Path("out")},
                                directory_.string());
    // A failed run exits with 1 and still writes its summary, so a calling program can read the
    // reason from the file.
    EXPECT_EQ(failed.status, 1);
    ASSERT_TRUE(study::ParseSummaryJson(ReadText(Path("f.json")), summary, error)) << error;
    EXPECT_EQ(summary.status, "failed");
    // The model sets no min_step, so the default of a millionth of max_step applies: 1e-4 * 1e-6 =
    // 1e-10 s. Changing max_step in the model changes this text.
    EXPECT_NE(summary.message.find("with the smallest step 1e-10 s: "), std::string::npos) << summary.message;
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

TEST(StudyDesign, SobolPointsAreTheSequenceAndStratifyEveryDimension) {
    const auto points = study::SobolPoints(study::kSobolDimensions, 256);
    // These are the first three coordinates of the first four points. They are sums of powers of
    // two, which a double holds exactly, so they are compared without a tolerance. The list starts
    // at 0.5 because the generator leaves out the origin.
    const std::vector<std::vector<double>> first = {{0.5, 0.5, 0.5}, {0.75, 0.25, 0.25}, {0.25, 0.75, 0.75},
                                                    {0.375, 0.375, 0.625}};
    for (std::size_t i = 0; i < first.size(); ++i) {
        for (std::size_t j = 0; j < first[i].size(); ++j) EXPECT_EQ(points[i][j], first[i][j]) << i << "," << j;
    }
    // Points 0 to 2^k - 1 (the origin and the first 2^k - 1 here) hit each interval of 2^-k once.
    for (std::size_t j = 0; j < study::kSobolDimensions; ++j) {
        std::vector<int> hits(256, 0);
        hits[0] = 1;  // the origin
        // Takes 255 points, which together with the origin make the full block of 256; the last
        // generated point already belongs to the next block. A coordinate of 0.375 falls into
        // interval 0.375 * 256 = 96. Scaling by a power of two is exact, so no point can slip into
        // a neighbouring interval.
        for (std::size_t i = 0; i + 1 < 256; ++i) hits[static_cast<std::size_t>(points[i][j] * 256.0)] += 1;
        for (int h : hits) ASSERT_EQ(h, 1) << "dimension " << j + 1;
    }
}

TEST(StudyDesign, PortableFunctionsAgreeWithTheRuntimesClosely) {
    for (double x : {1e-300, 0.001, 0.5, 0.7071, 1.0, 2.0, 3.5, 1e5, 1e300}) {
        // The relative part allows about two rounding units of a double. The small absolute part
        // is for x = 1, where the logarithm is 0 and a relative bound would leave no room at all.
        EXPECT_NEAR(study::PortableLog(x), std::log(x), 4e-16 * std::fabs(std::log(x)) + 1e-16) << x;
    }
    // The arguments stop at 700 in size because exp overflows a double a little above 709.
    for (double x : {-700.0, -3.0, -0.1, 0.0, 0.3, 1.0, 20.0, 700.0}) {
        EXPECT_NEAR(study::PortableExp(x), std::exp(x), 4e-16 * std::exp(x)) << x;
    }
    // The quantile is held to a relative error of roughly 1e-9, far looser than the logarithm and
    // the exponential above. The two tails are checked on both sides of the median, with one point
    // very far out.
    EXPECT_NEAR(study::NormalQuantile(0.975), 1.959963984540054, 2e-9);
    EXPECT_NEAR(study::NormalQuantile(0.01), -2.326347874040841, 3e-9);
    EXPECT_NEAR(study::NormalQuantile(1e-10), -6.361340902404056, 1e-8);
    // The median must be exactly 0, so that a normal factor sampled at 0.5 gives its mean without
    // any residue.
    EXPECT_EQ(study::NormalQuantile(0.5), 0.0);
}

TEST(StudyDesign, LatinHypercubeCasesTakeOneStratumEachAndRepeatWithTheirSeed) {
    std::vector<study::Factor> factors(2);
    std::string error;
    ASSERT_TRUE(study::ParseFactor("a.x=0:1", study::DesignKind::Lhs, factors[0], error)) << error;
    ASSERT_TRUE(study::ParseFactor("b.y=normal(5,2)", study::DesignKind::Lhs, factors[1], error)) << error;
    std::vector<std::vector<double>> cases, again, other;
    ASSERT_TRUE(study::BuildCases(study::DesignKind::Lhs, factors, 50, 3, cases, error));
    ASSERT_TRUE(study::BuildCases(study::DesignKind::Lhs, factors, 50, 3, again, error));
    ASSERT_TRUE(study::BuildCases(study::DesignKind::Lhs, factors, 50, 4, other, error));
    EXPECT_EQ(cases, again);
    EXPECT_NE(cases, other);
    std::vector<int> strata(50, 0);
    // The first factor runs uniformly from 0 to 1, so its value times 50 cut to an integer is its
    // stratum: 0.537 gives 26. The second factor is normal and cannot be binned this way.
    for (const auto& c : cases) strata[static_cast<std::size_t>(c[0] * 50.0)] += 1;
    for (int s : strata) EXPECT_EQ(s, 1);
}

TEST(StudyTable, ReadsBackWhatItWrites) {
    study::StudyTable table;
    table.factors = {"gear.C"};
    table.kpis = {"gear.DS_max", "steps"};
    table.rows.push_back({1, {"1e+05"}, "completed", {0.1, 12.0}, ""});
    // The second row holds what is hardest to carry through CSV: a NaN, an infinity, and a message
    // with commas and quotation marks, which must be quoted to stay one field.
    table.rows.push_back({2, {"2e+05"}, "failed", {std::nan(""), -HUGE_VAL}, "at t = 0.1 s, \"x\", y"});
    const std::string csv = study::TableCsv(table);
    study::StudyTable back;
    std::string error;
    ASSERT_TRUE(study::ParseTableCsv(csv, back, error)) << error;
    // The texts are compared and not the structures, because a NaN is unequal to itself and would
    // make equal tables differ.
    EXPECT_EQ(study::TableCsv(back), csv);
    EXPECT_EQ(back.rows[1].message, table.rows[1].message);
    EXPECT_TRUE(std::isnan(back.rows[1].kpis[0]));
    // Equal values share the mean of their ranks: 10, 20, 20, 40 rank as 1, 2.5, 2.5, 4. The
    // covariance sum is 4.5 and the squared deviations are 5 and 4.5, so the result is 4.5 /
    // sqrt(22.5) = 0.9487.
    EXPECT_DOUBLE_EQ(study::RankCorrelation({1, 2, 3, 4}, {10, 20, 20, 40}), 0.9486832980505138);
    // A constant column has no spread to divide by, so the correlation is NaN and not 0.
    EXPECT_TRUE(std::isnan(study::RankCorrelation({1, 2, 3}, {5, 5, 5})));
}

// The plots draw lengths in mm (the table stays SI), with the unit in every label: the
// quantities against each value, and the heat map's axes, boxes and titles.
TEST(StudyTable, PlotsNameTheirUnitsAndDrawLengthsInMillimetres) {
    study::Factor stiffness;
    stiffness.name = "gear.C";
    stiffness.a = 1e5;
    stiffness.b = 2e5;
    stiffness.levels = 2;
    stiffness.unit = "N/m";
    study::Factor gap;
    gap.name = "gear.DSBKLU";
    gap.a = 0.5e-3;
    gap.b = 1.4e-3;
    gap.levels = 2;
    // The unit decides the scaling: a factor in m is drawn in mm, while one in N/m keeps its
    // numbers.
    gap.unit = "m";
    study::StudyTable table;
    table.factors = {"gear.C", "gear.DSBKLU"};
    table.kpis = {"gear.DS_max", "gear.DF_max_abs", "steps"};
    table.rows.push_back({1, {"1e+05", "0.0005"}, "completed", {0.8e-3, 200.0, 100.0}, ""});
    table.rows.push_back({2, {"1e+05", "0.0014"}, "completed", {1.7e-3, 300.0, 150.0}, ""});
    table.rows.push_back({3, {"2e+05", "0.0005"}, "completed", {0.7e-3, 180.0, 120.0}, ""});
    table.rows.push_back({4, {"2e+05", "0.0014"}, "completed", {1.6e-3, 280.0, 170.0}, ""});
    study::StudyPlan plan;
    plan.title = "t";
    // The plots come in a fixed order that the indices below rely on: one for each factor in the
    // order given, then the heat map.
    const std::vector<tevrak_host::PlotLayout> plots = study::StudyPlots(plan, {stiffness, gap}, table, "d", "study.csv");
    ASSERT_GE(plots.size(), 3u);
    const tevrak_host::PlotLayout& over_c = plots[0];
    const tevrak_host::PlotLayout& over_gap = plots[1];
    const tevrak_host::PlotLayout& heat = plots[2];
    EXPECT_EQ(over_c.xlabel, "gear.C [N/m]");
    ASSERT_EQ(over_c.panels.size(), 3u);
    EXPECT_EQ(over_c.panels[0].ylabel, "gear.DS_max [mm]");
    // The curves keep reading the SI table and apply a scale when drawn, separately for the
    // quantity and for the value on the x axis.
    EXPECT_EQ(over_c.panels[0].series[0].scale, 1e3);
    EXPECT_EQ(over_c.panels[0].series[0].x_scale, 1.0);
    EXPECT_EQ(over_c.panels[1].ylabel, "gear.DF_max_abs [N]");
    EXPECT_EQ(over_c.panels[2].ylabel, "steps");
    EXPECT_EQ(over_gap.xlabel, "gear.DSBKLU [mm]");
    EXPECT_EQ(over_gap.panels[0].series[0].x_scale, 1e3);
    ASSERT_EQ(over_gap.panels[0].xtics.size(), 2u);
    // A tic is its label and its position, and both must be in mm: 1.4e-3 m gives the text "1.4"
    // at 1.4. Were the position left in metres, the tic would sit near zero, away from its points.
    EXPECT_EQ(over_gap.panels[0].xtics[1].first, "1.4");
    EXPECT_DOUBLE_EQ(over_gap.panels[0].xtics[1].second, 1.4);
    // The axis reaches slightly past the largest value, so the last point does not lie on the
    // frame.
    EXPECT_GT(over_gap.panels[0].x_to, 1.4);
    EXPECT_LT(over_gap.panels[0].x_to, 1.5);
    ASSERT_EQ(heat.panels.size(), 3u);
    EXPECT_EQ(heat.xlabel, "gear.C [N/m]");
    EXPECT_EQ(heat.panels[0].title, "gear.DS_max [mm]");
    EXPECT_EQ(heat.panels[0].ylabel, "gear.DSBKLU [mm]");
    // The axis has to extend beyond 0.5 and 1.4 on both sides, which leaves room for boxes drawn
    // around those values.
    EXPECT_LT(heat.panels[0].y_from, 0.5);
    EXPECT_GT(heat.panels[0].y_to, 1.4);
    EXPECT_LT(heat.panels[0].y_to, 2.0) << "in mm";
    ASSERT_EQ(heat.data.size(), 3u);
    // The first box: case 1 at C = 1e5, DSBKLU = 0.5 mm, DS_max = 0.8 mm.
    const std::string& boxes = heat.data[0].text;
    // Cuts out the second line of the data, the text between the first and the second line break.
    const std::string first = boxes.substr(boxes.find('\n') + 1, boxes.find('\n', boxes.find('\n') + 1) - boxes.find('\n') - 1);
    std::vector<double> values;
    for (std::size_t from = 0; from <= first.size();) {
        // After the last comma find returns npos, which min turns into the length of the line;
        // from then moves past the end and stops the loop. The condition includes equality, so an
        // empty last field would reach stod and throw instead of going unnoticed.
        const std::size_t comma = std::min(first.find(',', from), first.size());
        values.push_back(std::stod(first.substr(from, comma - from)));
        from = comma + 1;
    }
    ASSERT_EQ(values.size(), 7u) << first;
    // Unlike the curves, the heat map's data already holds the scaled numbers, so 0.5e-3 m stands
    // in the text as 0.5. The first two fields are the case's factor values and the seventh is the
    // quantity; the four between them are not compared here.
    EXPECT_DOUBLE_EQ(values[0], 1e5);
    EXPECT_DOUBLE_EQ(values[1], 0.5);
    EXPECT_DOUBLE_EQ(values[6], 0.8);
    EXPECT_EQ(heat.panels[2].title, "steps");
}

}  // namespace
