// Accept step commits the values that later evaluations compare with: DACC (seen in
// dDACC), the law sums, the resulting coefficient and the characteristics with their
// rates (seen in the change checks: a value that changed from its committed value by
// more than 120 % asks for a smaller step), and the region of each enabled range (seen
// in the transition of the next evaluation).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

constexpr double kHmin = 0.001;

// An evaluation with a step above hmin; true when it asks for a smaller step.
bool Requests(TestHost& host, double time, double restart_mark, double step = 0.004) {
    const CallResult r = host.Evaluate(
        {.time = time, .step = step, .derivative_coefficient = 1.0, .restart_mark = restart_mark, .hmin = kHmin});
    EXPECT_EQ(r.rc, UDM_OK);
    if (r.reply[0] == 1.0) {
        EXPECT_EQ(r.reply[1], step * 0.5);
        return true;
    }
    EXPECT_EQ(r.reply[0], kReplySentinel);
    return false;
}

// ---- Right after initialise ----------------------------------------------------------------

// Every committed value equals its current value after initialise (0.0 for the doubles,
// the placed region for the flags), so accept changes no byte of the record.
TEST_F(HostTest, AcceptRightAfterInitialiseChangesNothing) {
    ASSERT_EQ(host.Create(ParameterList({{"C", "10"}, {"KVSC", "2"}, {"CMUL", "1"},
                                         {"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"DSSTPU", "2"},
                                         {"DSSTPL", "-2"}, {"FSTFCH", "5"}, {"FFRCCH", "3"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    const auto before = in.InstanceBytes();
    ASSERT_EQ(host.Accept(), UDM_OK);
    EXPECT_EQ(in.InstanceBytes(), before);

    // dDACC runs from the committed 0.0; the committed backlash region is inside.
    in.SetDerivative(0, 0.75);
    in.SetDerivative(1, 0.25);
    in.SetValue(4, 1.5);
    EXPECT_TRUE(Requests(host, 0.0, 1.0, 0.25));
    EXPECT_EQ(host.Output("dDACC"), (0.75 - 0.25 - 0.0) / 0.25);
    EXPECT_EQ(host.Output("FSTF"), 0.0) << "refused by the range tracking before any force";
}

TEST_F(HostTest, ARepeatedAcceptChangesNothing) {
    ASSERT_EQ(host.Create(ParameterList({{"C", "10"}, {"KVSC", "2"}, {"KMUL", "1"},
                                         {"DSBKLU", "1"}, {"DSBKLL", "-1"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    in.SetValue(0, 3.0);
    in.SetValue(1, 1.0);
    in.SetValue(4, 2.0);
    in.SetDerivative(0, 0.5);
    ASSERT_EQ(
        host.Evaluate({.time = 0.1, .step = kHmin, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = kHmin})
            .rc,
        UDM_OK);
    ASSERT_EQ(host.Accept(), UDM_OK);
    const auto once = in.InstanceBytes();
    ASSERT_EQ(host.Accept(), UDM_OK);
    EXPECT_EQ(in.InstanceBytes(), once);
}

// ---- The committed law quantities -------------------------------------------------------------

// Each case has exactly one checked quantity that is not 0, and it is proportional to the
// motion (DS and DV scaled together); the other checked quantities stay 0, so their checks
// pass. With value v and rate r = v / 0.001 committed:
//  - the same motion with step 0.001 passes (change 0, rate change 100 %);
//  - the same motion with step 0.0002 passes as well (rate 0); had v not been committed,
//    the rate v / 0.0002 = 5 r would fail;
//  - half the motion with step 0.001 fails: the value changes by 50 %, the rate from r to
//    -r / 2, by 150 %; had r not been committed, only the value would be judged.
struct LawCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> items;
    double ds, dv;  // the full motion
};

class CommittedLawValue : public HostTestWithParam<LawCase> {
protected:
    CallResult Run(double scale, double step, double hmin) {
        const LawCase& c = GetParam();
        Instance& in = host.instance();
        in.SetValue(0, 1.0 + c.dv * scale);
        in.SetValue(1, 1.0);
        in.SetValue(2, 1.0 + c.dv * scale);
        in.SetValue(4, c.ds * scale);
        const CallResult r = host.Evaluate(
            {.time = 0.0, .step = step, .derivative_coefficient = 1.0, .restart_mark = 1.0, .hmin = hmin});
        EXPECT_EQ(r.rc, UDM_OK);
        return r;
    }
};

TEST_P(CommittedLawValue, IsWhatTheNextEvaluationComparesWith) {
    host.resolve_replies["curve"] = {1.0, 2.0};
    host.characteristic_reply = [](double, double, double x) { return 8.0 * x; };
    ASSERT_EQ(host.Create(ParameterList(GetParam().items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);

    // At hmin the large change is taken as it is; above it, nothing is committed yet.
    EXPECT_EQ(Run(1.0, 0.001, 0.001).reply[0], kReplySentinel);
    EXPECT_EQ(Run(1.0, 0.001, 0.0005).reply[0], 1.0) << "nothing committed yet";
    ASSERT_EQ(host.Accept(), UDM_OK);  // v and v / 0.001 of the refused evaluation

    EXPECT_EQ(Run(1.0, 0.001, 0.0005).reply[0], kReplySentinel) << "no change";
    EXPECT_EQ(Run(1.0, 0.0002, 0.0001).reply[0], kReplySentinel) << "the value is committed";
    const CallResult half = Run(0.5, 0.001, 0.0005);
    EXPECT_EQ(half.reply[0], 1.0) << "the rate is committed";
    EXPECT_EQ(half.reply[1], 0.0005);
    EXPECT_EQ(host.Release(), UDM_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommittedLawValue,
    ::testing::Values(
        // fstf_laws = FSTFPOL = 10 * DS + 3 * DS; the friction is plain linear.
        LawCase{"RigiditySum", {{"C", "10"}, {"KVSC", "2"}, {"CMUL", "3"}, {"CEXP", "1"}}, 0.5, 0.0},
        // ffrc_laws = FFRCPOL = 0 * DV + 1 * DV with KVSC = 0, so KVSCRES = 0.
        LawCase{"FrictionSum", {{"C", "10"}, {"KMUL", "1"}, {"KEXP", "1"}}, 0.5, 2.0},
        // KVSCRES = KVSC + KVSCPOL = 0 + 4 * DS with DV = 0, so ffrc_laws = 0.
        LawCase{"ResultingCoefficient", {{"C", "10"}, {"KVSCMUL", "4"}, {"KVSCEXP", "1"}}, 0.5, 0.0},
        // FSTFCH_VAL = 8 * DS from the host's curve with C = 0, so fstf_laws = 0.
        LawCase{"RigidityCharacteristic", {{"FSTFCH", "curve"}}, 0.5, 0.0},
        // FFRCCH_VAL = 8 * DV from the host's curve with KVSC = 0, so the friction sums are 0.
        LawCase{"FrictionCharacteristic", {{"FFRCCH", "curve"}}, 0.5, 2.0}),
    CaseLabel());

// ---- The committed regions ----------------------------------------------------------------------

struct RangeCase {
    const char* label;
    const char* upper;
    const char* lower;
};

class CommittedRegion : public HostTestWithParam<RangeCase> {};

// Range [-1, 1], DS0 = 0 (inside), no force coefficient (no change check can refuse).
// A move to DS = 2 at hmin stands as the current region; only accept makes it the
// region the next evaluation's transition starts from.
TEST_P(CommittedRegion, MovesOnlyThroughAccept) {
    const RangeCase& c = GetParam();
    ASSERT_EQ(host.Create(ParameterList({{c.upper, "1"}, {c.lower, "-1"}})), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    in.SetValue(4, 2.0);
    ASSERT_EQ(
        host.Evaluate({.time = 0.1, .step = kHmin, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = kHmin})
            .reply[0],
        kReplySentinel);
    EXPECT_TRUE(Requests(host, 0.2, 0.0)) << "still committed inside";
    ASSERT_EQ(host.Accept(), UDM_OK);
    EXPECT_FALSE(Requests(host, 0.2, 0.0)) << "committed above";
    in.SetValue(4, 0.0);
    EXPECT_TRUE(Requests(host, 0.2, 0.0)) << "above -> inside";
}

INSTANTIATE_TEST_SUITE_P(Ranges, CommittedRegion,
                         ::testing::Values(RangeCase{"Backlash", "DSBKLU", "DSBKLL"},
                                           RangeCase{"SecondStep", "DSSTPU", "DSSTPL"}),
                         CaseLabel());

// Accept does not look at how the evaluation ended: after a refused crossing it commits
// that evaluation's DACC and its new region, which the refusal was meant to refine.
TEST_F(HostTest, AcceptAfterAStepRequestCommitsThatEvaluation) {
    ASSERT_EQ(host.Create(ParameterList({{"DSBKLU", "1"}, {"DSBKLL", "-1"}})), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    in.SetValue(4, 2.0);
    in.SetDerivative(0, 0.5);
    in.SetDerivative(1, 0.25);
    const CallResult refused =
        host.Evaluate({.time = 0.1, .step = 0.02, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = kHmin});
    ASSERT_EQ(refused.reply[0], 1.0);
    ASSERT_EQ(refused.reply[1], 0.01);
    ASSERT_EQ(host.Accept(), UDM_OK);

    in.SetDerivative(0, 0.75);
    const CallResult again =
        host.Evaluate({.time = 0.1, .step = 0.02, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = kHmin});
    EXPECT_EQ(again.reply[0], kReplySentinel) << "the region above is committed";
    EXPECT_EQ(host.Output("dDACC"), ((0.75 - 0.25) - (0.5 - 0.25)) / 0.02);
}

}  // namespace
}  // namespace tevrak_test
