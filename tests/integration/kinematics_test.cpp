// Time and kinematics at the start of every evaluate: V1, V2, DV, DS, DF, DACC and dDACC
// from the node block, and the restore of the committed regions when the host repeats a
// step.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

// A plain linear element: no range and no change check can end an evaluation early.
const std::string kLinear = ParameterList({{"C", "10"}, {"KVSC", "2"}});

void SetDerivatives(Instance& in, double a1, double a2) {
    in.SetDerivative(0, a1);
    in.SetDerivative(1, a2);
}

TEST_F(HostTest, KinematicsComeFromTheNodeBlock) {
    ASSERT_EQ(host.Create(kLinear), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();

    // Commit DACC = 0.05 exactly (0.05 - 0).
    SetDerivatives(in, 0.05, 0.0);
    ASSERT_EQ(
        host.Evaluate({.time = 0.0, .step = 0.01, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = 1e-6}).rc,
        UDM_OK);
    ASSERT_EQ(host.Accept(), UDM_OK);

    in.SetValue(0, 3.0);
    in.SetValue(1, 1.0);
    in.SetValue(2, 7.0);    // internal velocity: not part of DV
    in.SetValue(3, 12.5);   // element force
    in.SetValue(4, 0.125);  // position difference
    in.SetValue(5, 99.0);   // never read
    SetDerivatives(in, 0.5, 0.25);
    in.SetDerivative(2, 40.0);  // only derivatives 0 and 1 are read
    const CallResult r =
        host.Evaluate({.time = 0.01, .step = 0.01, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = 1e-6});
    ASSERT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(host.Output("V1"), 3.0);
    EXPECT_EQ(host.Output("V2"), 1.0);
    EXPECT_EQ(host.Output("DV"), 2.0);
    EXPECT_EQ(host.Output("DS"), 0.125);
    EXPECT_EQ(host.Output("DF"), 12.5);
    EXPECT_EQ(host.Output("DACC"), 0.25);
    const double dacc = 0.5 - 0.25;
    const double dacc_prev = 0.05 - 0.0;
    EXPECT_EQ(host.Output("dDACC"), (dacc - dacc_prev) / 0.01);
    EXPECT_NEAR(host.Output("dDACC"), 20.0, 1e-12) << "about 20 m/s^3";
}

TEST_F(HostTest, OutputsHoldZeroUntilTheFirstEvaluate) {
    ASSERT_EQ(host.Create(ParameterList({{"C", "10"}, {"DS0", "0.5"}})), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_EQ(host.instance().Value(4), 0.5);
    for (const char* name : {"dDACC", "DACC", "DV", "DS", "DF", "V1", "V2"}) {
        EXPECT_EQ(host.Output(name), 0.0) << name;
    }
    // The first evaluate divides by its own step: nothing is committed yet.
    SetDerivatives(host.instance(), 0.75, 0.25);
    ASSERT_EQ(
        host.Evaluate({.time = 0.0, .step = 0.25, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = 1e-6}).rc,
        UDM_OK);
    EXPECT_EQ(host.Output("DS"), 0.5);
    EXPECT_EQ(host.Output("dDACC"), (0.75 - 0.25 - 0.0) / 0.25);
}

// Two evaluations at the same time with different steps: the rate uses the step of each.
TEST_F(HostTest, JerkUsesTheCurrentStepOnARepeatedTime) {
    ASSERT_EQ(host.Create(kLinear), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    SetDerivatives(in, 0.05, 0.0);
    ASSERT_EQ(
        host.Evaluate({.time = 0.0, .step = 0.01, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = 1e-6}).rc,
        UDM_OK);
    ASSERT_EQ(host.Accept(), UDM_OK);

    SetDerivatives(in, 0.5, 0.25);
    ASSERT_EQ(
        host.Evaluate({.time = 0.1, .step = 0.01, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = 1e-6}).rc,
        UDM_OK);
    EXPECT_EQ(host.Output("dDACC"), (0.25 - 0.05) / 0.01);
    ASSERT_EQ(
        host.Evaluate({.time = 0.1, .step = 0.005, .derivative_coefficient = 1.0, .restart_mark = 1.0, .hmin = 1e-6})
            .rc,
        UDM_OK);
    EXPECT_EQ(host.Output("dDACC"), (0.25 - 0.05) / 0.005);
    // Not committed: the rate still runs from the accepted DACC.
    ASSERT_EQ(
        host.Evaluate({.time = 0.105, .step = 0.005, .derivative_coefficient = 1.0, .restart_mark = 1.0, .hmin = 1e-6})
            .rc,
        UDM_OK);
    EXPECT_EQ(host.Output("dDACC"), (0.25 - 0.05) / 0.005);
}

// ---- Restore of the committed regions --------------------------------------------------------

// Backlash [-1, 1], C = 10, CBKL = 0, KBKL = 1, KVSC = 2, DS0 = 0: committed inside. Every
// evaluation runs with step == hmin, so a crossing stands at once. The prelude moves DS to
// 2 (current region above); the final evaluation at DS = 0.5 then shows which region it
// worked in:
//   restored (inside):  FSTF = CBKL * DS = 0,            KVSCBKL = KBKL = 1
//   kept (above):       FSTF = C * (DS - 1) + CBKL * 1 = -5, KVSCBKL = KVSC = 2
struct Call {
    double time;
    double restart_mark;
};

struct RestoreCase {
    const char* label;
    std::vector<Call> prelude;  // at DS = 2
    Call last;                  // at DS = 0.5
    bool restores;
};

// Printed by its label: the case holds padding bytes that a byte dump would read.
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.label; }

class RegionRestore : public HostTestWithParam<RestoreCase> {};

TEST_P(RegionRestore, FollowsTimeAndRestartMark) {
    const RestoreCase& c = GetParam();
    ASSERT_EQ(host.Create(ParameterList({{"C", "10"}, {"KVSC", "2"}, {"DSBKLU", "1"},
                                         {"DSBKLL", "-1"}, {"KBKL", "1"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    constexpr double kStep = 1e-3;
    for (const Call& call : c.prelude) {
        in.SetValue(4, 2.0);
        const CallResult r = host.Evaluate({.time = call.time,
                                            .step = kStep,
                                            .derivative_coefficient = 1.0,
                                            .restart_mark = call.restart_mark,
                                            .hmin = kStep});
        ASSERT_EQ(r.rc, UDM_OK);
        ASSERT_EQ(r.reply[0], kReplySentinel);
    }
    ASSERT_EQ(host.Output("FSTF"), 10.0 * (2.0 - 1.0) + 1.0 * 0.0) << "the prelude ends above";
    in.SetValue(4, 0.5);
    const CallResult r = host.Evaluate({.time = c.last.time,
                                        .step = kStep,
                                        .derivative_coefficient = 1.0,
                                        .restart_mark = c.last.restart_mark,
                                        .hmin = kStep});
    ASSERT_EQ(r.rc, UDM_OK);
    ASSERT_EQ(r.reply[0], kReplySentinel);
    if (c.restores) {
        EXPECT_EQ(host.Output("FSTF"), 0.0 * 0.5);
        EXPECT_EQ(host.Output("KVSCBKL"), 1.0);
    } else {
        EXPECT_EQ(host.Output("FSTF"), 10.0 * (0.5 - 1.0) + 1.0 * 0.0);
        EXPECT_EQ(host.Output("KVSCBKL"), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionRestore,
    ::testing::Values(
        RestoreCase{"TimeZeroNeverRestores", {{0.0, 0.0}}, {0.0, 0.0}, false},
        RestoreCase{"NegativeTimeNeverRestores", {{-0.5, 0.0}}, {-0.5, 0.0}, false},
        RestoreCase{"NegativeNewTimeNeverRestores", {{-0.5, 0.0}}, {-0.25, 0.0}, false},
        RestoreCase{"SameTimeWithRestartMarkRestores", {{0.1, 1.0}}, {0.1, 1.0}, true},
        RestoreCase{"SameTimeWithoutRestartMarkRestores", {{0.1, 1.0}}, {0.1, 0.0}, true},
        RestoreCase{"NewTimeWithRestartMarkKeeps", {{0.1, 1.0}}, {0.2, 1.0}, false},
        RestoreCase{"NewTimeWithFractionalRestartMarkKeeps", {{0.1, 1.0}}, {0.2, 0.5}, false},
        RestoreCase{"NewTimeWithNegativeRestartMarkKeeps", {{0.1, 1.0}}, {0.2, -1.0}, false},
        RestoreCase{"NewTimeWithoutRestartMarkRestores", {{0.1, 1.0}}, {0.2, 0.0}, true},
        RestoreCase{"MinusZeroRestartMarkRestores", {{0.1, 1.0}}, {0.2, -0.0}, true},
        RestoreCase{"EarlierTimeWithoutRestartMarkRestores", {{0.2, 1.0}}, {0.1, 0.0}, true},
        RestoreCase{"FromTimeZeroWithoutRestartMarkRestores", {{0.0, 1.0}}, {0.1, 0.0}, true},
        RestoreCase{"FromTimeZeroWithRestartMarkKeeps", {{0.0, 1.0}}, {0.1, 1.0}, false},
        // Same time means the time of the previous evaluation, not of an earlier one.
        RestoreCase{"SameTimeIsTheTimeOfThePreviousEvaluation", {{0.1, 1.0}, {0.2, 1.0}},
                    {0.1, 1.0}, false},
        RestoreCase{"RepeatAfterAnotherTimeRestores", {{0.1, 1.0}, {0.2, 1.0}}, {0.2, 1.0}, true}),
    CaseLabel());

}  // namespace
}  // namespace tevrak_test
