// The quasi-static sweep drives one instance through evaluate and accept step so that its
// range tracking follows: the characteristic of a plain spring-damper is its two lines,
// and with backlash and n nonlinear rigidity laws the force jumps at each limit by
// (n - 1) * CBKL * limit, met within the sweep's smallest step.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "plugin_session.h"
#include "sweep.h"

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
