// The host's own pieces: the time functions and tables behind sources, signals and
// characteristics, and the built-in elements of the network (velocity sources, springs,
// dampers) against closed forms and against the plug-in's linear element.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_test_support.h"
#include "scenario/time_function.h"

namespace {

using tevrak_host_test::Num;

using tevrak_host::TimeFunction;
using tevrak_host::TimeFunctionKind;

// One row of the parameterised test. The name becomes the suffix of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct FunctionCase {
    const char* name;
    TimeFunction function;
    double t;
    double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FunctionCase; without it a parameter would be printed as raw bytes.
void PrintTo(const FunctionCase& c, std::ostream* out) { *out << c.name; }

TimeFunction Step() {
    TimeFunction f;
    f.kind = TimeFunctionKind::Step;
    f.value = 1.0;
    f.final_value = 5.0;
    f.start = 0.5;
    return f;
}

// Holds 2 until t = 1, then climbs by 4 over 2 s: at t = 2 it is 2 + 4 * (2 - 1) / 2 = 4, and from
// t = 3 on it stays at 6.
TimeFunction Ramp() {
    TimeFunction f;
    f.kind = TimeFunctionKind::Ramp;
    f.value = 2.0;
    f.final_value = 6.0;
    f.start = 1.0;
    f.duration = 2.0;
    return f;
}

// The angle counts from start, not from zero: with a period of 1 / 0.25 = 4 s, t = 2 is a quarter
// period in and gives 1 + 2 * 1 = 3. Before start the value is that of the phase alone, here the
// offset.
TimeFunction Sine() {
    TimeFunction f;
    f.kind = TimeFunctionKind::Sine;
    f.amplitude = 2.0;
    f.frequency = 0.25;
    f.phase = 0.0;
    f.offset = 1.0;
    f.start = 1.0;
    return f;
}

// Linear between points: t = 2 lies halfway from 10 down to 0, hence 5.
TimeFunction Table() {
    TimeFunction f;
    f.kind = TimeFunctionKind::Table;
    f.times = {0.0, 1.0, 3.0};
    f.values = {0.0, 10.0, 0.0};
    return f;
}

class TimeFunctions : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(TimeFunctions, Evaluate) { EXPECT_DOUBLE_EQ(GetParam().function.Evaluate(GetParam().t), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, TimeFunctions,
    ::testing::Values(FunctionCase{"StepAtItsTimeStillBefore", Step(), 0.5, 1.0},  // continuous from the left
                      FunctionCase{"StepAfter", Step(), 0.5000001, 5.0},
                      FunctionCase{"RampBefore", Ramp(), 0.0, 2.0}, FunctionCase{"RampMiddle", Ramp(), 2.0, 4.0},
                      FunctionCase{"RampAfter", Ramp(), 9.0, 6.0},
                      FunctionCase{"SineHoldsItsStartValueBefore", Sine(), 0.0, 1.0},
                      FunctionCase{"SineQuarterPeriodAfterStart", Sine(), 2.0, 3.0},
                      FunctionCase{"TableBetweenPoints", Table(), 2.0, 5.0},
                      FunctionCase{"TableHoldsItsEnds", Table(), 7.0, 0.0}),
    [](const ::testing::TestParamInfo<FunctionCase>& param) { return std::string(param.param.name); });

TEST(TimeFunctions, BreakpointsAreTheChangesAfterZero) {
    std::vector<double> b;
    // The call appends and neither sorts nor removes duplicates, so 1 and 3 come once from the
    // ramp (its start and its end, 1 + 2) and once more from the table.
    Ramp().AppendBreakpoints(b);
    Table().AppendBreakpoints(b);  // its point at 0 is no breakpoint
    EXPECT_EQ(b, (std::vector<double>{1.0, 3.0, 1.0, 3.0}));
}

TEST(Characteristics, ExtrapolateLinearlyOrHold) {
    tevrak_host::Table1D table;
    table.xs = {-1.0, 0.0, 2.0};
    table.ys = {-3.0, 0.0, 4.0};
    // The end segments go on with their own slopes: 2 on the right, so 4 + 2 * 2 = 8 at x = 4, and
    // 3 on the left, so -3 - 3 * 1 = -6 at x = -2.
    EXPECT_DOUBLE_EQ(table.Evaluate(1.0), 2.0);
    EXPECT_DOUBLE_EQ(table.Evaluate(4.0), 8.0);
    EXPECT_DOUBLE_EQ(table.Evaluate(-2.0), -6.0);
    table.extrapolate_linearly = false;
    EXPECT_DOUBLE_EQ(table.Evaluate(4.0), 4.0);
    EXPECT_DOUBLE_EQ(table.Evaluate(-2.0), -3.0);
}

TEST(BuiltInElements, VelocitySourceImposesTheVelocityAndItsIntegral) {
    // v(t) = A sin(2 pi f t), so x(t) = A / (2 pi f) (1 - cos(2 pi f t)).
    const double a = 0.3, f = 20.0;
    // The element between drive and ground gives a second integral of the same velocity, e.DS, to
    // hold against the node's own drive.x.
    auto run = tevrak_host_test::RunScenario(
        "[solver]\nend_time = 0.1\nmax_step = 1e-3\nmin_step = 1e-9\ntolerance = 1e-7\n"
        "[[node]]\nname = \"ground\"\n[[node]]\nname = \"drive\"\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
        "[[element]]\nkind = \"velocity\"\nnode = \"drive\"\nvelocity = { kind = \"sine\", amplitude = " + Num(a) +
        ", frequency = " + Num(f) + " }\n"
        "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"drive\"\ntr2 = \"ground\"\nparameters = \"1e4\"\n"
        "[output]\nrecord = [\"drive.v\", \"drive.x\", \"e.DS\", \"e.DF\"]\n");
    const std::vector<double> t = run->Column("time");
    const std::vector<double> v = run->Column("drive.v");
    const std::vector<double> x = run->Column("drive.x");
    const std::vector<double> ds = run->Column("e.DS");
    const std::vector<double> force = run->Column("e.DF");
    const double w = 2.0 * std::numbers::pi * f;
    double worst = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // The velocity is imposed, so it must match to rounding; the position is integrated and
        // gets the wider bound after the loop.
        EXPECT_NEAR(v[i], a * std::sin(w * t[i]), 1e-12) << t[i];
        worst = std::max(worst, std::fabs(x[i] - a / w * (1.0 - std::cos(w * t[i]))));
        EXPECT_NEAR(ds[i], x[i], 1e-12) << "the element integrates the same difference";
        EXPECT_NEAR(force[i], 1e4 * ds[i], 1e-9);
    }
    EXPECT_LT(worst, 1e-3 * a / w);  // local error control at 1e-7: the global error sums it over the steps
}

TEST(BuiltInElements, SpringAndDamperMoveLikeTheLinearElement) {
    // Both runs share this text, so they can differ only through the elements appended to it.
    const std::string head =
        "[solver]\nend_time = 0.1\nmax_step = 1e-3\nmin_step = 1e-9\ntolerance = 1e-7\n"
        "[[node]]\nname = \"ground\"\n[[node]]\nname = \"m\"\nvelocity = 0.5\n"
        "[[element]]\nkind = \"fixed\"\nnode = \"ground\"\n"
        "[[element]]\nkind = \"mass\"\nnode = \"m\"\nmass = 1.0\n";
    // The damper names no second node; the comparison needs it to act against standstill, as the
    // element to ground does.
    auto builtin = tevrak_host_test::RunScenario(
        head + "[[element]]\nkind = \"spring\"\na = \"m\"\nb = \"ground\"\nstiffness = 1e4\n"
               "[[element]]\nkind = \"damper\"\na = \"m\"\ncoefficient = 8\n");
    auto element = tevrak_host_test::RunScenario(
        head + "[[element]]\nkind = \"rigidity\"\nname = \"e\"\ntr1 = \"m\"\ntr2 = \"ground\"\nparameters = \"1e4,8\"\n");
    const std::vector<double> v1 = builtin->Column("m.v");
    const std::vector<double> v2 = element->Column("m.v");
    // The rows are compared by index, so unequal lengths must end the test before the loop.
    ASSERT_EQ(v1.size(), v2.size()) << "the same linear equations take the same steps";
    for (std::size_t i = 0; i < v1.size(); ++i) EXPECT_NEAR(v1[i], v2[i], 1e-9) << i;
    // With 1 kg and 8 N s/m the amplitude decays as exp(-4 t), to about 0.34 after 0.1 s, well
    // below the initial 0.5.
    EXPECT_LT(std::fabs(v2.back()), 0.5);
}

}  // namespace
