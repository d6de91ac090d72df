// The quasi-static sweep drives one instance through evaluate and accept step so that its
// range tracking follows: the characteristic of a plain spring-damper is its two lines,
// and with backlash and n nonlinear rigidity laws the force jumps at each limit by
// (n - 1) * CBKL * limit, met within the sweep's smallest step.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "design/sweep.h"
#include "session/plugin_session.h"

namespace {

using tevrak_host::SweepResult;

class Sweep : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error; }
    tevrak_host::PluginSession session;
    std::string error;
};

TEST_F(Sweep, PlainSpringDamperGivesItsTwoLines) {
    tevrak_host::SweepSettings settings;
    settings.points = 50;
    SweepResult r;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "lin", "1e4,5", settings, r, error)) << error;
    ASSERT_FALSE(r.rigidity.rows.empty());
    EXPECT_EQ(r.rigidity.columns.front(), "DS [m]");
    EXPECT_EQ(r.rigidity.columns[1], "FSTF [N]");
    EXPECT_DOUBLE_EQ(r.ds_min, -1e-2);  // no range: +-10 mm
    for (const auto& row : r.rigidity.rows) EXPECT_NEAR(row[1], 1e4 * row[0], 1e-9) << row[0];
    for (const auto& row : r.friction.rows) EXPECT_NEAR(row[1], 5.0 * row[0], 1e-9) << row[0];
    EXPECT_TRUE(r.jumps.empty());
    // Both branches cover the range.
    EXPECT_EQ(r.rigidity.rows.front()[0], r.ds_min);
    EXPECT_EQ(r.rigidity.rows.back()[0], r.ds_min);
}

struct JumpCase {
    const char* name;
    const char* list;
    int laws;  // nonlinear rigidity laws in force
};

void PrintTo(const JumpCase& c, std::ostream* out) { *out << c.name; }

class SweepJump : public ::testing::TestWithParam<JumpCase> {
protected:
    void SetUp() override { ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error; }
    tevrak_host::PluginSession session;
    std::string error;
};

constexpr double kLimit = 1e-3;  // DSBKLU = -DSBKLL
constexpr double kCbkl = 2e4;

TEST_P(SweepJump, AtEachLimitByTheOffsetOfEveryFurtherLaw) {
    tevrak_host::SweepSettings settings;
    settings.ds_given = true;
    settings.ds_min = -2e-3;
    settings.ds_max = 2e-3;
    settings.points = 80;
    SweepResult r;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "jump", GetParam().list, settings, r, error)) << error;
    const double expected = (GetParam().laws - 1) * kCbkl * kLimit;
    if (GetParam().laws == 1) {
        EXPECT_TRUE(r.jumps.empty()) << "one law continues the inside force";
        return;
    }
    ASSERT_EQ(r.jumps.size(), 2u);
    const double increment = (settings.ds_max - settings.ds_min) / settings.points;
    for (const tevrak_host::SweepJump& jump : r.jumps) {
        const double limit = jump.ds > 0.0 ? kLimit : -kLimit;
        // Met within the smallest step's share (1e-6) of an increment past the limit.
        EXPECT_NEAR(jump.ds, limit, 1e-6 * increment + 1e-15);
        EXPECT_NEAR(std::fabs(jump.after - jump.before), expected, 1e-6 * expected) << jump.ds;
        // Rising through the lower limit the sweep comes from outside, through the upper from inside.
        const double inside = limit > 0.0 ? jump.before : jump.after;
        EXPECT_NEAR(inside, kCbkl * limit, 1e-6 * expected) << "the inside force at the limit";
    }
    EXPECT_GT(r.step_requests, 0);
}

// C, CMUL (2), CEXP (3), CPGR (8), CDGR (10), DSBKLU (12), DSBKLL (13), CBKL (14).
INSTANTIATE_TEST_SUITE_P(Laws, SweepJump,
                         ::testing::Values(JumpCase{"OneLaw", "1e5,,1e8,2,,,,,,,,,1m,-1m,2e4", 1},
                                           JumpCase{"TwoLaws", "1e5,,1e8,2,,,,,500,,,,1m,-1m,2e4", 2},
                                           JumpCase{"ThreeLaws", "1e5,,1e8,2,,,,,500,,300,,1m,-1m,2e4", 3}),
                         [](const ::testing::TestParamInfo<JumpCase>& param) { return std::string(param.param.name); });

TEST_F(Sweep, UnknownReferenceNamesTheParameter) {
    SweepResult r;
    EXPECT_FALSE(tevrak_host::RunSweep(session, "bad", "1e4,damping", tevrak_host::SweepSettings{}, r, error));
    EXPECT_NE(error.find("parameter KVSC refers to 'damping'"), std::string::npos) << error;
}

}  // namespace

// ---------------------------------------------------------------- bounded sweeps

// A sweep takes its number of increments whatever the resolution of the numbers: an
// increment below half a unit in the last place of DS, or DV, makes no progress and is
// skipped, not repeated.
struct BoundedCase {
    const char* name;
    const char* list;
    bool ds_given;
    double ds_min, ds_max;
    bool dv_given;
    double dv_min, dv_max;
    int points;
};

void PrintTo(const BoundedCase& c, std::ostream* out) { *out << c.name; }

class SweepBounded : public ::testing::TestWithParam<BoundedCase> {
protected:
    void SetUp() override { ASSERT_TRUE(session.Open(TEVRAK_PLUGIN_PATH, error)) << error; }
    tevrak_host::PluginSession session;
    std::string error;
};

TEST_P(SweepBounded, EndsWithinItsIncrements) {
    const BoundedCase& c = GetParam();
    tevrak_host::SweepSettings settings;
    settings.ds_given = c.ds_given;
    settings.ds_min = c.ds_min;
    settings.ds_max = c.ds_max;
    settings.dv_given = c.dv_given;
    settings.dv_min = c.dv_min;
    settings.dv_max = c.dv_max;
    settings.points = c.points;
    SweepResult r;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "bounded", c.list, settings, r, error)) << error;
    // One row per accepted step: at most the increments of both branches and their starts
    // (a plain spring refuses no step).
    EXPECT_LE(r.rigidity.rows.size(), 2u * static_cast<std::size_t>(c.points) + 2);
    EXPECT_LE(r.friction.rows.size(), 2u * static_cast<std::size_t>(c.points) + 2);
    EXPECT_EQ(r.rigidity.rows.back()[0], r.ds_min);
    EXPECT_EQ(r.friction.rows.back()[0], r.dv_min);
    for (const auto& row : r.rigidity.rows) EXPECT_NEAR(row[1], 1e5 * row[0], 1e-9 * std::fabs(1e5 * row[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepBounded,
    ::testing::Values(
        // DS0 = 1e12: the default span of +-10 mm is 80 units in the last place wide.
        BoundedCase{"FarInitialPosition", "1e5,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,1e12", false, 0, 0, false, 0, 0, 400},
        // 1e-14 m in 1000 increments of 1e-17 m, a twentieth of a unit in the last place of 1.
        BoundedCase{"IncrementBelowResolution", "1e5", true, 1.0, 1.00000000000001, false, 0, 0, 1000},
        // DV around 100 m/s: the old walk could step over its target by a unit in the last place.
        BoundedCase{"NarrowVelocitySpan", "1e5", false, 0, 0, true, 100.0, 100.00000001, 400}),
    [](const ::testing::TestParamInfo<BoundedCase>& p) { return std::string(p.param.name); });

TEST_F(Sweep, FarInitialPositionSaysHowFewPointsItResolves) {
    SweepResult r;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "far", "1e5,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,1e12", tevrak_host::SweepSettings{},
                                      r, error))
        << error;
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes.front().find("resolved in steps of 0.00012207 m"), std::string::npos) << r.notes.front();
}

TEST_F(Sweep, NonFiniteSpanIsRefused) {
    tevrak_host::SweepSettings settings;
    settings.ds_given = true;
    settings.ds_min = -1e308;
    settings.ds_max = 1e308;
    SweepResult r;
    EXPECT_FALSE(tevrak_host::RunSweep(session, "wide", "1e5", settings, r, error));
    EXPECT_NE(error.find("is not a finite interval"), std::string::npos) << error;
    settings = tevrak_host::SweepSettings{};
    settings.at_ds_given = true;
    settings.at_ds = std::nan("");
    EXPECT_FALSE(tevrak_host::RunSweep(session, "nan", "1e5", settings, r, error));
}

// With backlash the friction is taken in contact, where KVSC acts, not in the gap (KBKL).
TEST_F(Sweep, FrictionInContactUnlessAskedElsewhere) {
    const char* list = "1e5,20,1e8,2,,,,,500,,,,1m,-1m,2e4,2";
    tevrak_host::SweepSettings settings;
    settings.points = 40;
    SweepResult r;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "mesh", list, settings, r, error)) << error;
    EXPECT_DOUBLE_EQ(r.at_ds, 1.5e-3);
    EXPECT_EQ(r.at_ds_where, "in contact beyond DSBKLU");
    const int slope = r.friction.Column(tevrak_host::kFrictionSlopeColumn);
    ASSERT_GT(slope, 0);
    for (const auto& row : r.friction.rows) EXPECT_NEAR(row[static_cast<std::size_t>(slope)], 20.0, 1e-9);
    settings.at_ds_given = true;
    settings.at_ds = 0.0;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "mesh", list, settings, r, error)) << error;
    for (const auto& row : r.friction.rows) EXPECT_NEAR(row[1], 2.0 * row[0], 1e-12) << "KBKL in the gap";
}

// A referenced KVSC follows its signal; the sweep takes it at one stated time.
TEST_F(Sweep, SignalsAreTakenAtTheStatedTime) {
    tevrak_host::TimeFunction ramp;
    ramp.kind = tevrak_host::TimeFunctionKind::Ramp;
    ramp.value = 10.0;
    ramp.final_value = 30.0;
    ramp.start = 0.0;
    ramp.duration = 1.0;
    session.tables().signals.push_back({"damping", ramp});
    tevrak_host::SweepSettings settings;
    settings.points = 40;
    settings.at_time = 0.5;
    SweepResult r;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "ref", "1e4,damping", settings, r, error)) << error;
    ASSERT_EQ(r.signals.size(), 1u);
    EXPECT_EQ(r.signals[0].parameter, "KVSC");
    EXPECT_EQ(r.signals[0].signal, "damping");
    EXPECT_DOUBLE_EQ(r.signals[0].value, 20.0);
    for (const auto& row : r.friction.rows) EXPECT_NEAR(row[1], 20.0 * row[0], 1e-9);
}

// The stiffness of a polynomial law C + CMUL * CEXP * |DS|^(CEXP - 1), and its share.
TEST_F(Sweep, StiffnessAndLawShares) {
    tevrak_host::SweepSettings settings;
    settings.points = 200;
    SweepResult r;
    ASSERT_TRUE(tevrak_host::RunSweep(session, "poly", "1e5,,1e8,2", settings, r, error)) << error;
    const int stiffness = r.rigidity.Column(tevrak_host::kStiffnessColumn);
    const int share = r.rigidity.Column("FSTFPOL");
    const int differs = r.rigidity.Column(tevrak_host::kDiffersColumn);
    ASSERT_GT(stiffness, 0);
    ASSERT_GT(share, 0);
    ASSERT_GT(differs, 0);
    // A secant over one increment h of C*x + CMUL*x^2 is off by CMUL*h at most (next to
    // the kink at 0 and at the ends, where only one side is used); elsewhere the mean of
    // both is exact.
    const double h = (r.ds_max - r.ds_min) / settings.points;
    for (const auto& row : r.rigidity.rows) {
        const double ds = row[0];
        const double exact = 1e5 + 2e8 * std::fabs(ds);
        const bool one_sided = std::fabs(ds) < 1.5 * h || std::fabs(ds) > r.ds_max - 1.5 * h;
        const double tolerance = one_sided ? 1e8 * h * (1.0 + 1e-9) : 1e-8 * exact;
        EXPECT_NEAR(row[static_cast<std::size_t>(stiffness)], exact, tolerance) << ds;
        EXPECT_EQ(row[static_cast<std::size_t>(share)], row[1]) << "the one law is the whole force";
        EXPECT_EQ(row[static_cast<std::size_t>(differs)], 0.0) << "rising and falling agree";
    }
}
