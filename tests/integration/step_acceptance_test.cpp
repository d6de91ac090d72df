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
    const CallResult r = host.Evaluate(time, step, 1.0, restart_mark, kHmin);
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
    ASSERT_EQ(host.Evaluate(0.1, kHmin, 1.0, 0.0, kHmin).rc, UDM_OK);
    ASSERT_EQ(host.Accept(), UDM_OK);
    const auto once = in.InstanceBytes();
    ASSERT_EQ(host.Accept(), UDM_OK);
    EXPECT_EQ(in.InstanceBytes(), once);
}

// ---- The committed law quantities -------------------------------------------------------------

// Each case has exactly one checked quantity that is not 0 (the others stay 0, so their
// checks pass). Against a committed 0 with a committed rate 0 any value fails; once that
// value and its rate are committed, the same value passes (change 0, rate change 100 %).
struct LawCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> items;
    double v1, v2, ds;
};

class CommittedLawValue : public HostTestWithParam<LawCase> {};

TEST_P(CommittedLawValue, IsWhatTheNextEvaluationComparesWith) {
    const LawCase& c = GetParam();
    host.resolve_replies["curve"] = {1.0, 2.0};
    host.characteristic_reply = [](double, double, double) { return 4.0; };
    ASSERT_EQ(host.Create(ParameterList(c.items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    in.SetValue(0, c.v1);
    in.SetValue(1, c.v2);
    in.SetValue(2, c.v1);
    in.SetValue(4, c.ds);

    // At hmin the large change is taken as it is.
    const CallResult first = host.Evaluate(0.0, kHmin, 1.0, 0.0, kHmin);
    ASSERT_EQ(first.rc, UDM_OK);
    ASSERT_EQ(first.reply[0], kReplySentinel);
    EXPECT_TRUE(Requests(host, 0.0, 1.0)) << "nothing committed yet";
    ASSERT_EQ(host.Accept(), UDM_OK);
    EXPECT_FALSE(Requests(host, 0.0, 1.0)) << "the value and its rate are committed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommittedLawValue,
    ::testing::Values(
        // fstf_laws = FSTFPOL = 10 * 0.5 + 3 * 0.25; the friction is plain linear.
        LawCase{"RigiditySum", {{"C", "10"}, {"KVSC", "2"}, {"CMUL", "3"}, {"CEXP", "2"}}, 0, 0, 0.5},
        // ffrc_laws = FFRCPOL = 0 * 2 + 1 * 2^2 with KVSC = 0, so KVSCRES = 0.
        LawCase{"FrictionSum", {{"C", "10"}, {"KMUL", "1"}, {"KEXP", "2"}}, 3, 1, 0.5},
        // KVSCRES = KVSC + KVSCPOL = 2 + 4 * 0.5 with DV = 0, so ffrc_laws = 0.
        LawCase{"ResultingCoefficient", {{"C", "10"}, {"KVSC", "2"}, {"KVSCMUL", "4"}, {"KVSCEXP", "1"}},
                0, 0, 0.5},
        // FSTFCH_VAL = 4 from the host's curve with C = 0, so fstf_laws = 0.
        LawCase{"RigidityCharacteristic", {{"FSTFCH", "curve"}}, 0, 0, 0.5},
        // FFRCCH_VAL = 4 from the host's curve with KVSC = 0, so the friction sums are 0.
        LawCase{"FrictionCharacteristic", {{"FFRCCH", "curve"}}, 3, 1, 0.5}),
    CaseLabel());

// The committed rate is judged too. FSTFPOL = 13 * DS (C = 10, CMUL = 3, CEXP = 1).
// Committed at DS = 0.5 with step 0.001: value 6.5, rate 6500. Then DS = 0.25 with the
// same step: the value changes by 50 %, the rate from 6500 to -3250, by 150 %: refused.
TEST_F(HostTest, TheCommittedRateIsJudgedByTheNextEvaluation) {
    ASSERT_EQ(host.Create(ParameterList({{"C", "10"}, {"KVSC", "2"}, {"CMUL", "3"}, {"CEXP", "1"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    in.SetValue(4, 0.5);
    ASSERT_EQ(host.Evaluate(0.0, 0.001, 1.0, 0.0, 0.001).reply[0], kReplySentinel);
    ASSERT_EQ(host.Output("FSTFPOL"), 6.5);
    ASSERT_EQ(host.Accept(), UDM_OK);
    in.SetValue(4, 0.25);
    const CallResult r = host.Evaluate(0.001, 0.001, 1.0, 0.0, 0.0005);
    EXPECT_EQ(r.reply[0], 1.0);
    EXPECT_EQ(r.reply[1], 0.0005);
    EXPECT_EQ(host.Output("FSTFPOL"), 3.25);
}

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
    ASSERT_EQ(host.Evaluate(0.1, kHmin, 1.0, 0.0, kHmin).reply[0], kReplySentinel);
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
    const CallResult refused = host.Evaluate(0.1, 0.02, 1.0, 0.0, kHmin);
    ASSERT_EQ(refused.reply[0], 1.0);
    ASSERT_EQ(refused.reply[1], 0.01);
    ASSERT_EQ(host.Accept(), UDM_OK);

    in.SetDerivative(0, 0.75);
    const CallResult again = host.Evaluate(0.1, 0.02, 1.0, 0.0, kHmin);
    EXPECT_EQ(again.reply[0], kReplySentinel) << "the region above is committed";
    EXPECT_EQ(host.Output("dDACC"), ((0.75 - 0.25) - (0.5 - 0.25)) / 0.02);
}

}  // namespace
}  // namespace tevrak_test
