// The change checks of the non-linear forces as a host meets them: a law sum, the
// resulting viscous coefficient or a referenced characteristic that changes by more than
// 120 % of its committed value within one step (or whose rate does) turns the evaluation
// into a request to repeat the step with half the step size, down to the minimum step,
// where the change is accepted silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "motion_helpers.h"
#include "test_host.h"

namespace tevrak_test {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// A created and initialised element; references resolve to the pairs given.
class ChangeCheckTest : public HostTest {
protected:
    void Start(const Items& items,
               const std::vector<std::pair<std::string, std::pair<double, double>>>& refs = {}) {
        for (const auto& [text, pair] : refs) host.resolve_replies[text] = pair;
        ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
        ASSERT_EQ(host.Initialise(), UDM_OK);
        host.ClearRecords();
    }

    // One evaluation at the next time; hmin equal to the step makes any change acceptable.
    CallResult Step(double ds, double dv, StepSize size) {
        time_ += size.step;
        SetMotion(host.instance(), ds, dv);
        return host.Evaluate({.time = time_,
                              .step = size.step,
                              .derivative_coefficient = 1.0 / size.step,
                              .restart_mark = 0.0,
                              .hmin = size.hmin});
    }

    // An accepted step at (ds, dv) whatever the checks say.
    void Commit(double ds, double dv, double step) {
        const CallResult r = Step(ds, dv, {.step = step, .hmin = step});
        ASSERT_EQ(r.rc, UDM_OK);
        ASSERT_FALSE(Refused(r)) << "a step at hmin is never refused";
        ASSERT_EQ(host.Accept(), UDM_OK);
    }

    double time_ = 0.0;
};

// ---- The relative change of a characteristic, value and rate ------------------------
//
// The characteristic is the host's reply (weight 1) and its rate (value - committed)/step.
// Each committed value is reached by an accepted step of kCommitStep, so committing v twice
// leaves committed value v with committed rate 0, and committing v once after 0 leaves the
// committed rate v / kCommitStep.

constexpr double kCommitStep = 0.25;  // a power of two: every rate below is exact

struct RelativeCase {
    const char* label;
    std::vector<double> committed;  // host replies of the accepted steps, in order
    double current;
    double current_step;
    bool refused;
    friend void PrintTo(const RelativeCase& c, std::ostream* os) { *os << c.label; }
};

const RelativeCase kRelativeCases[] = {
    // committed 10, rate 0: only the value pair counts.
    {"TenToTwentyTwoIsExactly120PercentAndPasses", {10, 10}, 22, kCommitStep, false},
    {"TenToTwentyTwoAndAHalfFails", {10, 10}, 22.5, kCommitStep, true},
    {"TenToMinusThreeCountsByMagnitudeAndFails", {10, 10}, -3, kCommitStep, true},
    {"TenToMinusTwoIsExactly120PercentAndPasses", {10, 10}, -2, kCommitStep, false},
    {"TenToZeroPasses", {10, 10}, 0, kCommitStep, false},
    // nothing committed yet: value and rate both 0.
    {"NonZeroAfterAllZeroFails", {}, 1e-300, kCommitStep, true},
    {"ZeroAfterAllZeroPasses", {}, 0, kCommitStep, false},
    // committed value 0 with committed rate -40: the value pair is skipped, the rate
    // pair (v / 0.25 against -40) is judged alone.
    {"ValueZeroRateJudgedJumpToMinusTwentyPasses", {10, 0}, -20, kCommitStep, false},
    {"ValueZeroRateJudgedExactly120PercentPasses", {10, 0}, 2, kCommitStep, false},
    {"ValueZeroRateJudgedThreeFails", {10, 0}, 3, kCommitStep, true},
    {"ValueZeroRateJudgedLargeJumpFails", {10, 0}, -100, kCommitStep, true},
    // committed 10 with rate 40.
    {"ValuePassesButRateReversesAndFails", {10}, 0, kCommitStep, true},
    {"SameRateOverTheSameStepPasses", {10}, 20, kCommitStep, false},
    {"SameMoveOverAnEighthOfTheStepFailsOnTheRate", {10}, 20, kCommitStep / 8, true},
    // a value that is not a number
    {"NaNAgainstACommittedValuePasses", {10, 10}, kNaN, kCommitStep, false},
    {"NaNAfterAllZeroFails", {}, kNaN, kCommitStep, true},
    {"AnythingAfterACommittedNaNPasses", {kNaN}, 1e6, kCommitStep, false},
};

enum class Channel { Rigidity, Friction };

struct ChannelCase {
    const char* label;
    Channel channel;
};

const ChannelCase kChannels[] = {{"RigidityCharacteristic", Channel::Rigidity},
                                 {"FrictionCharacteristic", Channel::Friction}};

class RelativeChangeOfACharacteristic
    : public HostTestWithParam<std::tuple<RelativeCase, ChannelCase>> {};

TEST_P(RelativeChangeOfACharacteristic, RefusesExactlyWhenTheChangeIsTooLarge) {
    const auto& [c, channel] = GetParam();
    const bool rigidity = channel.channel == Channel::Rigidity;
    // Nothing else of the element moves: no C, no KVSC, no other law.
    host.resolve_replies["CURVE"] = {3.0, 4.0};
    ASSERT_EQ(host.Create(ParameterList({{rigidity ? "FSTFCH" : "FFRCCH", "CURVE"}})), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    double reply = 0.0;
    host.characteristic_reply = [&reply](double, double, double) { return reply; };
    Instance& in = host.instance();
    double time = 0.0;
    for (const double v : c.committed) {
        reply = v;
        time += kCommitStep;
        SetMotion(in, 0.25, 0.5);
        ASSERT_FALSE(Refused(host.Evaluate({.time = time,
                                            .step = kCommitStep,
                                            .derivative_coefficient = 4.0,
                                            .restart_mark = 0.0,
                                            .hmin = kCommitStep})));
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
    reply = c.current;
    host.ClearRecords();
    MarkRhs(in);
    SetMotion(in, 0.25, 0.5);
    const CallResult r = host.Evaluate({.time = time + c.current_step,
                                        .step = c.current_step,
                                        .derivative_coefficient = 1.0,
                                        .restart_mark = 0.0,
                                        .hmin = kTinyHmin});
    ASSERT_EQ(r.rc, UDM_OK);
    EXPECT_TRUE(host.messages.empty()) << "a change check never reports";
    EXPECT_TRUE(SameDouble(host.Output(rigidity ? "FSTFCH_VAL" : "FFRCCH_VAL"), c.current));
    if (c.refused) {
        EXPECT_EQ(r.reply[0], 1.0);
        EXPECT_EQ(r.reply[1], c.current_step * 0.5);
        EXPECT_EQ(in.Rhs(1), kRhsSentinel) << "a refused step stamps nothing";
    } else {
        EXPECT_EQ(r.reply[0], kReplySentinel) << "no request: the reply is not written";
        EXPECT_EQ(r.reply[1], kReplySentinel);
        // S is the characteristic alone: every law sum of this element is 0.
        EXPECT_TRUE(SameDouble(in.Rhs(1), c.current)) << in.Rhs(1);
        EXPECT_TRUE(SameDouble(in.Rhs(2), -c.current)) << in.Rhs(2);
    }
}

std::string RelativeCaseName(
    const ::testing::TestParamInfo<std::tuple<RelativeCase, ChannelCase>>& info) {
    return std::string(std::get<1>(info.param).label) + "_" + std::get<0>(info.param).label;
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeChangeOfACharacteristic,
                         ::testing::Combine(::testing::ValuesIn(kRelativeCases),
                                            ::testing::ValuesIn(kChannels)),
                         RelativeCaseName);

// ---- Which law quantities are checked -------------------------------------------------
//
// The element is settled at `from` (two accepted steps there: committed rate 0) and then
// moved to `to` in one step.

struct LawCase {
    const char* label;
    Items items;
    double from_ds, from_dv;
    double to_ds, to_dv;
    bool refused;
    friend void PrintTo(const LawCase& c, std::ostream* os) { *os << c.label; }
};

const LawCase kLawCases[] = {
    // 100*DS + 1000*DS^3: 11 -> 57
    {"PolynomialRigidityJumpFails", {{"C", "100"}, {"CMUL", "1000"}, {"CEXP", "3"}},
     0.1, 0.0, 0.3, 0.0, true},
    // 11 -> 13.728
    {"PolynomialRigiditySmallMovePasses", {{"C", "100"}, {"CMUL", "1000"}, {"CEXP", "3"}},
     0.1, 0.0, 0.12, 0.0, false},
    // 20*sinh(50*DS): sinh(1) -> sinh(3)
    {"ProgressiveRigidityJumpFails", {{"C", "1000"}, {"CPGR", "50"}}, 0.02, 0.0, 0.06, 0.0, true},
    // CBKL*DS inside the backlash range: 1 -> 10
    {"BacklashRigidityJumpFails", {{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"CBKL", "100"}},
     0.01, 0.0, 0.1, 0.0, true},
    // a plain spring with a non-linear friction: the spring force is not checked
    {"LinearRigidityIsNotChecked", {{"C", "1000"}, {"KMUL", "1"}, {"KEXP", "2"}},
     0.001, 0.5, 1.0, 0.5, false},
    // DV + DV^3: 0.625 -> 10
    {"PolynomialFrictionJumpFails", {{"KVSC", "1"}, {"KMUL", "1"}, {"KEXP", "3"}},
     0.0, 0.5, 0.0, 2.0, true},
    // 2*asinh(5*DV): 0.96 -> 6.8
    {"DegressiveFrictionJumpFails", {{"KVSC", "10"}, {"KDGR", "5"}}, 0.0, 0.1, 0.0, 3.0, true},
    // DV = 0 keeps the friction force at 0; KVSCRES = 1 + 10*|DS|: 1.1 -> 6
    {"ResultingViscousCoefficientJumpAloneFails", {{"KVSC", "1"}, {"KVSCMUL", "10"}, {"KVSCEXP", "1"}},
     0.01, 0.0, 0.5, 0.0, true},
    // a plain damper with a non-linear spring: the damper force is not checked
    {"LinearFrictionIsNotChecked", {{"KVSC", "1000"}, {"CMUL", "10"}, {"CEXP", "2"}},
     0.1, 0.001, 0.1, 5.0, false},
};

class LawChange : public HostTestWithParam<LawCase> {};

TEST_P(LawChange, RefusesExactlyWhenACheckedQuantityJumps) {
    const LawCase& c = GetParam();
    ASSERT_EQ(host.Create(ParameterList(c.items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    constexpr double step = 0.01;
    for (int k = 1; k <= 2; ++k) {
        SetMotion(in, c.from_ds, c.from_dv);
        ASSERT_FALSE(Refused(host.Evaluate(
            {.time = k * step, .step = step, .derivative_coefficient = 100.0, .restart_mark = 0.0, .hmin = step})));
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
    host.ClearRecords();
    MarkRhs(in);
    SetMotion(in, c.to_ds, c.to_dv);
    const CallResult r = host.Evaluate(
        {.time = 3 * step, .step = step, .derivative_coefficient = 100.0, .restart_mark = 0.0, .hmin = kTinyHmin});
    ASSERT_EQ(r.rc, UDM_OK);
    EXPECT_TRUE(host.messages.empty());
    if (c.refused) {
        EXPECT_EQ(r.reply[0], 1.0);
        EXPECT_EQ(r.reply[1], step * 0.5);
        EXPECT_EQ(in.Rhs(1), kRhsSentinel);
    } else {
        EXPECT_EQ(r.reply[0], kReplySentinel);
        EXPECT_NE(in.Rhs(1), kRhsSentinel) << "an evaluation without request stamps";
    }
}

INSTANTIATE_TEST_SUITE_P(Laws, LawChange, ::testing::ValuesIn(kLawCases), CaseLabel());

// The friction sum and KVSCRES are both checked, and both rates formed, even when the
// first of them fails. Polynomial friction DV + DV^3 and KVSCRES = 1 + |DS|, steps of 0.25:
//   step 1 (DS 0, DV 0): friction 0 passes; KVSCRES 1, rate 4; accepted at hmin.
//   step 2 (DS 2, DV 3): friction 30 fails; KVSCRES 3, rate 8; accepted at hmin.
//   step 3 (DS 5, DV 3): friction unchanged; KVSCRES 6, rate 12: against the committed
//   rate 8 that is +50 % and passes, against a stale rate 4 it would be +200 %.
TEST_F(ChangeCheckTest, TheViscousCoefficientRateIsFormedWhenTheFrictionFails) {
    Start({{"KVSC", "1"}, {"KMUL", "1"}, {"KEXP", "3"}, {"KVSCMUL", "1"}, {"KVSCEXP", "1"}});
    Commit(0.0, 0.0, 0.25);
    EXPECT_EQ(host.Output("KVSCRES"), 1.0);
    EXPECT_EQ(host.Output("FFRC"), 0.0);
    SetMotion(host.instance(), 2.0, 3.0);
    time_ += 0.25;
    const CallResult failing = host.Evaluate(
        {.time = time_, .step = 0.25, .derivative_coefficient = 4.0, .restart_mark = 0.0, .hmin = kTinyHmin});
    ASSERT_TRUE(Refused(failing)) << "the friction sum leaves 0";
    time_ -= 0.25;
    Commit(2.0, 3.0, 0.25);  // the same step again, now at hmin
    EXPECT_EQ(host.Output("KVSCRES"), 3.0);
    EXPECT_EQ(host.Output("FFRC"), 30.0);
    const CallResult r = Step(5.0, 3.0, {.step = 0.25, .hmin = kTinyHmin});
    EXPECT_EQ(host.Output("KVSCRES"), 6.0);
    EXPECT_FALSE(Refused(r)) << "the rate of KVSCRES was not formed in the step whose friction failed";
}

// ---- Halving down to the minimum step ------------------------------------------------

struct HalvingCase {
    const char* label;
    Items items;
    double ds, dv;
    double characteristic;  // the host's reply for a referenced characteristic
    const char* force_output;  // the output that equals the stamped force S
    friend void PrintTo(const HalvingCase& c, std::ostream* os) { *os << c.label; }
};

const HalvingCase kHalvingCases[] = {
    {"PolynomialRigidity", {{"CMUL", "1000"}, {"CEXP", "3"}}, 0.1, 0.0, 0.0, "FSTF"},
    {"ReferencedRigidityCharacteristic", {{"FSTFCH", "CURVE"}}, 0.1, 0.0, 5.0, "FSTFCH_VAL"},
    {"ReferencedFrictionCharacteristic", {{"FFRCCH", "CURVE"}}, 0.1, 0.3, -2.0, "FFRCCH_VAL"},
    {"ProgressiveFriction", {{"KVSC", "1"}, {"KPGR", "2"}}, 0.0, 0.5, 0.0, "FFRC"},
    // DV = 0: the force is 0, only KVSCRES = 10*0.1 moves away from 0.
    {"PositionDependentViscosity", {{"KVSCMUL", "10"}, {"KVSCEXP", "1"}}, 0.1, 0.0, 0.0, "FFRC"},
};

class HalvingToHmin : public HostTestWithParam<HalvingCase> {};

// Right after create everything committed is 0, so any non-zero current value fails: the
// step halves, repeated from the last accepted time, until it reaches hmin, where the
// change is accepted without a message and the evaluation stamps.
TEST_P(HalvingToHmin, HalvesUntilTheStepReachesHminThenAcceptsSilently) {
    const HalvingCase& c = GetParam();
    host.resolve_replies["CURVE"] = {1.0, 2.0};
    host.characteristic_reply = [&c](double, double, double) { return c.characteristic; };
    ASSERT_EQ(host.Create(ParameterList(c.items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    host.ClearRecords();
    Instance& in = host.instance();
    constexpr double hmin = 1.0 / 8192;  // powers of two: the halvings are exact
    const double accepted_time = 0.5;
    double step = 1.0 / 1024;
    std::vector<double> refused_steps;
    CallResult r{};
    for (int attempt = 0; attempt < 10; ++attempt) {
        MarkRhs(in);
        SetMotion(in, c.ds, c.dv);
        r = host.Evaluate({.time = accepted_time + step,
                           .step = step,
                           .derivative_coefficient = 1.0 / step,
                           .restart_mark = 0.0,
                           .hmin = hmin});
        ASSERT_EQ(r.rc, UDM_OK);
        if (!Refused(r)) break;
        EXPECT_EQ(r.reply[1], step * 0.5);
        EXPECT_EQ(in.Rhs(1), kRhsSentinel) << "refused at step " << step;
        refused_steps.push_back(step);
        step = r.reply[1];
    }
    EXPECT_EQ(refused_steps, (std::vector<double>{1.0 / 1024, 1.0 / 2048, 1.0 / 4096}));
    EXPECT_EQ(step, hmin) << "a step equal to hmin is not refused";
    EXPECT_EQ(r.reply[0], kReplySentinel);
    EXPECT_TRUE(host.messages.empty());
    const double force = host.Output(c.force_output);
    EXPECT_EQ(in.Rhs(1), force);
    EXPECT_EQ(in.Rhs(2), -force);
    EXPECT_EQ(in.Rhs(0), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Laws, HalvingToHmin, ::testing::ValuesIn(kHalvingCases), CaseLabel());

// ---- Several failures, one request; nothing carries over -----------------------------

struct ManyCase {
    const char* label;
    Items items;
    friend void PrintTo(const ManyCase& c, std::ostream* os) { *os << c.label; }
};

const ManyCase kManyCases[] = {
    {"RigidityLawAndCharacteristic", {{"CMUL", "1000"}, {"CEXP", "3"}, {"FSTFCH", "CURVE"}}},
    {"FrictionSumAndViscousCoefficient", {{"KVSC", "1"}, {"KMUL", "1"}, {"KEXP", "3"}}},
    {"EveryCheck",
     {{"KVSC", "1"}, {"CMUL", "1000"}, {"CEXP", "3"}, {"KMUL", "1"}, {"KEXP", "3"},
      {"FSTFCH", "CURVE"}, {"FFRCCH", "CURVE"}}},
};

class SeveralFailures : public HostTestWithParam<ManyCase> {};

TEST_P(SeveralFailures, GiveOneHalvingPerEvaluation) {
    host.resolve_replies["CURVE"] = {1.0, 2.0};
    host.characteristic_reply = [](double, double, double x) { return 1.0 + x; };
    ASSERT_EQ(host.Create(ParameterList(GetParam().items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    double step = 0.01;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SetMotion(in, 0.1, 0.5);
        const CallResult r = host.Evaluate({.time = 1.0 + step,
                                            .step = step,
                                            .derivative_coefficient = 1.0 / step,
                                            .restart_mark = 0.0,
                                            .hmin = kTinyHmin});
        ASSERT_EQ(r.rc, UDM_OK);
        EXPECT_EQ(r.reply[0], 1.0);
        EXPECT_EQ(r.reply[1], step * 0.5) << "attempt " << attempt;
        step = r.reply[1];
    }
    EXPECT_TRUE(host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Checks, SeveralFailures, ::testing::ValuesIn(kManyCases), CaseLabel());

// A failure accepted at hmin clears the collected outcome: the next step, which changes
// nothing, is not refused.
TEST_F(ChangeCheckTest, AFailureAcceptedAtHminDoesNotCarryOver) {
    host.characteristic_reply = [](double, double, double) { return 7.0; };
    Start({{"CMUL", "1000"}, {"CEXP", "3"}, {"FSTFCH", "CURVE"}}, {{"CURVE", {1.0, 2.0}}});
    ASSERT_TRUE(Refused(Step(0.1, 0.0, {.step = 0.01, .hmin = kTinyHmin})));
    time_ -= 0.01;
    Commit(0.1, 0.0, 0.01);
    const CallResult r = Step(0.1, 0.0, {.step = 0.01, .hmin = kTinyHmin});
    EXPECT_EQ(r.reply[0], kReplySentinel);
}

// ---- Elements from which no request can come -----------------------------------------

struct QuietCase {
    const char* label;
    Items items;
    friend void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.label; }
};

const QuietCase kQuietCases[] = {
    {"PlainLinearLawsWithReferencedParameters",
     {{"C", "C_SIG"}, {"KVSC", "K_SIG"}, {"FEXT", "F_SIG"}, {"KEXT", "W_SIG"}}},
    {"PlainLinearLawsWithLiterals", {{"C", "1e4"}, {"KVSC", "30"}, {"FEXT", "7"}}},
    // Literal characteristics are constant forces and get no check; no law moves.
    {"LiteralRigidityCharacteristic", {{"FSTFCH", "5"}, {"KSTFCH", "2"}}},
    {"LiteralFrictionCharacteristic", {{"FFRCCH", "4"}, {"KFRCCH", "2.5"}}},
    {"BothLiteralCharacteristicsClamped",
     {{"FSTFCH", "-5"}, {"KSTFCH", "1e20"}, {"FFRCCH", "1e10"}, {"KFRCCH", "1e10"}}},
};

class NoRequest : public HostTestWithParam<QuietCase> {};

TEST_P(NoRequest, WhateverTheMotionAndTheHostsValues) {
    host.resolve_replies = {{"C_SIG", {1.0, 0.0}}, {"K_SIG", {2.0, 0.0}},
                            {"F_SIG", {3.0, 0.0}}, {"W_SIG", {4.0, 0.0}}};
    const double wild[] = {1.0, 1e6, -5.0, 0.0, 3e3, 1e-12, -1e9, 2.0};
    double factor = 1.0;
    host.value_reply = [&factor](double a, double) { return a * factor; };
    ASSERT_EQ(host.Create(ParameterList(GetParam().items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    const double ds[] = {0.0, 1.0, -1e3, 0.5, 1e-9, 100.0, -0.25, 3.0};
    const double dv[] = {0.0, 5.0, -5.0, 1e4, 0.0, 1.0, -300.0, 0.125};
    const double step = 1e-3;
    for (int k = 0; k < 8; ++k) {
        factor = wild[k];
        MarkRhs(in);
        SetMotion(in, ds[k], dv[k]);
        const CallResult r = host.Evaluate({.time = (k + 1) * step,
                                            .step = step,
                                            .derivative_coefficient = 1.0 / step,
                                            .restart_mark = 0.0,
                                            .hmin = 1e-15});
        ASSERT_EQ(r.rc, UDM_OK);
        EXPECT_EQ(r.reply[0], kReplySentinel) << "evaluation " << k;
        EXPECT_NE(in.Rhs(1), kRhsSentinel) << "evaluation " << k;
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
    EXPECT_TRUE(host.ServicesWithCode(SVC_CHARACTERISTIC).empty());
    EXPECT_TRUE(host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Elements, NoRequest, ::testing::ValuesIn(kQuietCases), CaseLabel());

// ---- A host run over a strongly progressive spring -------------------------------------
//
// Rigidity (C/CPGR)*sinh(CPGR*DS) with C = 1000, CPGR = 50, driven at DS' = 1 m/s. The host
// repeats a refused step from the last accepted time with restart_mark 0 and the requested
// step, and after each accepted step doubles the step again up to its maximum.

// The rule of the checks for one quantity: a committed value that is not 0 allows a change
// of at most 120 % of it, pair by pair (value, rate); all committed 0 allows only 0.
bool ChangeTooLarge(double value, double previous, double rate, double rate_previous) {
    const double limit = 1.2;
    if (previous != 0.0 && std::fabs((value - previous) / previous) > limit) return true;
    if (rate_previous != 0.0 && std::fabs((rate - rate_previous) / rate_previous) > limit) {
        return true;
    }
    if (previous == 0.0 && rate_previous == 0.0) return value != 0.0 || rate != 0.0;
    return false;
}

TEST_F(ChangeCheckTest, AProgressiveSpringIsSteppedBelow120PercentPerStep) {
    Start({{"C", "1000"}, {"CPGR", "50"}, {"DS0", "0.02"}});
    constexpr double hmax = 0.08;
    constexpr double hmin = 1e-6;
    constexpr double start_ds = 0.02;
    constexpr double end_ds = 0.2;
    constexpr double speed = 1.0;
    // Settle at DS0: two accepted steps leave the committed rate at 0.
    Commit(start_ds, 0.0, hmax);
    Commit(start_ds, 0.0, hmax);
    double accepted_time = time_;
    double committed = host.Output("FSTF");
    double committed_rate = 0.0;
    const double settled_tolerance = 1e-12 * committed;  // sinh, order of the factors open
    EXPECT_NEAR(committed, 20.0 * std::sinh(1.0), settled_tolerance);

    Instance& in = host.instance();
    double step = hmax;
    double ds = start_ds;
    int refusals = 0;
    int accepted = 0;
    std::vector<double> first_move;  // the steps tried until the first acceptance
    while (ds < end_ds && accepted + refusals < 400) {
        const double time = accepted_time + step;
        const double next_ds = start_ds + speed * (time - 2 * hmax);
        host.ClearRecords();
        MarkRhs(in);
        SetMotion(in, next_ds, speed);
        const CallResult r = host.Evaluate(
            {.time = time, .step = step, .derivative_coefficient = 1.0 / step, .restart_mark = 0.0, .hmin = hmin});
        ASSERT_EQ(r.rc, UDM_OK);
        ASSERT_TRUE(host.messages.empty());
        const double value = host.Output("FSTFPGR");
        const double rate = (value - committed) / step;
        const bool too_large = ChangeTooLarge(value, committed, rate, committed_rate);
        if (accepted == 0) first_move.push_back(step);
        if (Refused(r)) {
            ++refusals;
            EXPECT_TRUE(too_large) << "refused at t = " << time << " with step " << step;
            EXPECT_EQ(r.reply[1], step * 0.5);
            EXPECT_EQ(in.Rhs(1), kRhsSentinel);
            step = r.reply[1];
            continue;
        }
        EXPECT_TRUE(!too_large || step <= hmin)
            << "accepted t = " << time << " with step " << step << ": " << committed << " -> "
            << value;
        EXPECT_EQ(host.Output("FSTF"), value);
        EXPECT_EQ(in.Rhs(1), value) << "the whole force travels through S";
        EXPECT_EQ(in.Coefficient(4), 0.0);
        ASSERT_EQ(host.Accept(), UDM_OK);
        ++accepted;
        accepted_time = time;
        committed = value;
        committed_rate = rate;
        ds = next_ds;
        step = std::min(2 * step, hmax);
    }
    // sinh(5), sinh(3), sinh(2) against sinh(1) are +6200 %, +750 %, +210 %; sinh(1.5) is +81 %.
    EXPECT_EQ(first_move, (std::vector<double>{0.08, 0.04, 0.02, 0.01}));
    EXPECT_GE(ds, end_ds);
    EXPECT_GT(refusals, 3) << "the steepening spring keeps refusing doubled steps";
    EXPECT_NEAR(committed, 20.0 * std::sinh(50.0 * ds), 1e-12 * committed);
}

}  // namespace
}  // namespace tevrak_test
