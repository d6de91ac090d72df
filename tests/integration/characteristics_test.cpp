// The forces whose shape the host supplies, as a host meets them: the rigidity
// characteristic asked for at DS, the friction characteristic at DV, the external force,
// each weighted and limited to +-1e16; literal characteristics as constant forces; the
// order of the service calls of one evaluation; what a refused step updates and what not.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "motion_helpers.h"
#include "test_host.h"

namespace tevrak_test {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

constexpr double kStep = 1e-3;

// The stamped force S, summed in the element's order.
double ForceSum(double fstfch, double fstf_laws, double ffrc_laws, double ffrcch, double fext) {
    return fstfch + fstf_laws + ffrc_laws + ffrcch + fext;
}

// S at right-hand side 1 and -S at 2.
void ExpectStamped(const Instance& in, double s) {
    EXPECT_TRUE(SameDouble(in.Rhs(1), s)) << in.Rhs(1) << " vs " << s;
    EXPECT_TRUE(SameDouble(in.Rhs(2), -s)) << in.Rhs(2) << " vs " << -s;
}

class CharacteristicTest : public HostTest {
protected:
    void Start(const Items& items) {
        ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
        ASSERT_EQ(host.Initialise(), UDM_OK);
        host.ClearRecords();
    }

    // One evaluation at the next time; hmin equal to the step accepts every change, so the
    // checks do not interfere where they are not the subject.
    CallResult Step(double ds, double dv, StepSize size = {.step = kStep, .hmin = kStep}) {
        time_ += size.step;
        SetMotion(host.instance(), ds, dv);
        return host.Evaluate({.time = time_,
                              .step = size.step,
                              .derivative_coefficient = 1.0 / size.step,
                              .restart_mark = 0.0,
                              .hmin = size.hmin});
    }

    double time_ = 0.0;
};

// ---- Literal characteristics: constant forces ----------------------------------------
//
// A literal characteristic that is not 0 is the weighted, limited number at every
// evaluation, whatever DS or DV; it is never asked of the host and takes its kind of force
// out of the plain linear regime. With C = 100 and KVSC = 3 the other law is the plain one.

struct LiteralCase {
    const char* label;
    bool friction;  // FFRCCH / KFRCCH instead of FSTFCH / KSTFCH
    const char* value;
    const char* weight;  // "" for the default 1
    double expected;
    friend void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.label; }
};

const LiteralCase kLiteralCases[] = {
    {"RigidityFiveWeightedTwo", false, "5", "2", 10.0},
    {"RigidityNegativeUnweighted", false, "-2.5", "", -2.5},
    {"RigidityNegativeWeight", false, "5", "-3", -15.0},
    {"RigidityLimitedAfterWeighting", false, "1e10", "1e10", 1e16},
    {"RigidityZeroIsNoCharacteristic", false, "0", "2", 0.0},
    // A literal friction characteristic acts like the rigidity one: KFRCCH * FFRCCH.
    {"FrictionFourWeightedTwoAndAHalf", true, "4", "2.5", 10.0},
    {"FrictionNegativeUnweighted", true, "-2", "", -2.0},
    {"FrictionLimitedAfterWeighting", true, "-1e10", "1e10", -1e16},
    {"FrictionZeroIsNoCharacteristic", true, "0", "5", 0.0},
};

class LiteralCharacteristic : public HostTestWithParam<LiteralCase> {};

TEST_P(LiteralCharacteristic, IsAConstantForceAtEveryEvaluation) {
    const LiteralCase& c = GetParam();
    Items items = {{"C", "100"}, {"KVSC", "3"}};
    items.emplace_back(c.friction ? "FFRCCH" : "FSTFCH", c.value);
    if (*c.weight != '\0') items.emplace_back(c.friction ? "KFRCCH" : "KSTFCH", c.weight);
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    const bool enabled = c.expected != 0.0;
    Instance& in = host.instance();
    const double ds[] = {-0.5, 0.0, 0.02, 3.0};
    const double dv[] = {2.0, -7.0, 0.0, 0.125};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("DS " + std::to_string(ds[k]) + ", DV " + std::to_string(dv[k]));
        SetMotion(in, ds[k], dv[k]);
        const CallResult r = host.Evaluate({.time = (k + 1) * kStep,
                                            .step = kStep,
                                            .derivative_coefficient = 1.0 / kStep,
                                            .restart_mark = 0.0,
                                            .hmin = kStep});
        ASSERT_EQ(r.rc, UDM_OK);
        ASSERT_FALSE(Refused(r));
        const double spring = 100.0 * ds[k];
        const double damper = 3.0 * dv[k];
        if (!c.friction) {
            EXPECT_EQ(host.Output("FSTFCH_VAL"), c.expected);
            EXPECT_EQ(host.Output("FFRCCH_VAL"), 0.0);
            EXPECT_EQ(host.Output("FSTF"), spring + c.expected);
            EXPECT_EQ(host.Output("FFRC"), damper);
            EXPECT_EQ(in.Coefficient(4), enabled ? 0.0 : 100.0) << "the spring leaves the matrix";
            EXPECT_EQ(in.Coefficient(9), 3.0);
            ExpectStamped(in, enabled ? ForceSum(c.expected, spring, 0.0, 0.0, 0.0) : 0.0);
        } else {
            EXPECT_EQ(host.Output("FFRCCH_VAL"), c.expected);
            EXPECT_EQ(host.Output("FSTFCH_VAL"), 0.0);
            EXPECT_EQ(host.Output("FFRC"), damper + c.expected);
            EXPECT_EQ(host.Output("FSTF"), spring);
            EXPECT_EQ(in.Coefficient(9), enabled ? 0.0 : 3.0) << "the damper leaves the matrix";
            EXPECT_EQ(in.Coefficient(4), 100.0);
            ExpectStamped(in, enabled ? ForceSum(0.0, 0.0, damper, c.expected, 0.0) : 0.0);
        }
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
    EXPECT_TRUE(host.ServicesWithCode(SVC_CHARACTERISTIC).empty());
    EXPECT_TRUE(host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Values, LiteralCharacteristic, ::testing::ValuesIn(kLiteralCases),
                         CaseLabel());

// ---- A referenced rigidity characteristic, weighted and limited ---------------------

struct WeightCase {
    const char* label;
    const char* weight;  // KSTFCH, "" for the default 1
    double reply;
    double expected;
    friend void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.label; }
};

const WeightCase kWeightCases[] = {
    {"HugeReplyLimited", "", 1e20, 1e16},
    {"HugeNegativeReplyLimited", "", -1e20, -1e16},
    {"LimitedAfterWeighting", "1e10", 1e7, 1e16},
    {"NegativeWeight", "-2", 3.5, -7.0},
    {"WeightedReplyUnderTheLimit", "1e8", 1e7, 1e15},
    {"ZeroWeightGivesZero", "0", 123.0, 0.0},
    {"NaNReplyPassesTheLimit", "", kNaN, kNaN},
};

class WeightedRigidityCharacteristic : public HostTestWithParam<WeightCase> {};

TEST_P(WeightedRigidityCharacteristic, IsTheWeightedReplyLimited) {
    const WeightCase& c = GetParam();
    host.resolve_replies["SPRING_CURVE"] = {17.0, -4.0};
    host.characteristic_reply = [&c](double, double, double) { return c.reply; };
    Items items = {{"C", "100"}, {"FSTFCH", "SPRING_CURVE"}};
    if (*c.weight != '\0') items.emplace_back("KSTFCH", c.weight);
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    const double ds[] = {0.25, -0.5, 0.0};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("DS " + std::to_string(ds[k]));
        host.ClearRecords();
        SetMotion(in, ds[k], 0.0);
        ASSERT_FALSE(Refused(host.Evaluate({.time = (k + 1) * kStep,
                                            .step = kStep,
                                            .derivative_coefficient = 1.0 / kStep,
                                            .restart_mark = 0.0,
                                            .hmin = kStep})));
        const auto asked = host.ServicesWithCode(SVC_CHARACTERISTIC);
        ASSERT_EQ(asked.size(), 1u) << "asked at every evaluation, also with weight 0";
        EXPECT_TRUE(asked[0].text_null);
        EXPECT_EQ(asked[0].request, (std::vector<double>{17.0, -4.0, ds[k]}));
        EXPECT_TRUE(SameDouble(host.Output("FSTFCH_VAL"), c.expected));
        const double spring = 100.0 * ds[k];
        EXPECT_TRUE(SameDouble(host.Output("FSTF"), spring + c.expected));
        EXPECT_EQ(in.Coefficient(4), 0.0) << "a referenced characteristic: never the plain spring";
        EXPECT_EQ(in.Coefficient(6), 0.0);
        ExpectStamped(in, ForceSum(c.expected, spring, 0.0, 0.0, 0.0));
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Weights, WeightedRigidityCharacteristic, ::testing::ValuesIn(kWeightCases),
                         CaseLabel());

// ---- The external force ----------------------------------------------------------------

struct ExternalCase {
    const char* label;
    Items items;
    std::vector<double> host_values;  // the referenced FEXT at each evaluation
    std::vector<double> expected;     // FEXT_VAL at each evaluation
    friend void PrintTo(const ExternalCase& c, std::ostream* os) { *os << c.label; }
};

const ExternalCase kExternalCases[] = {
    {"LiteralThreeWeightedMinusOne", {{"FEXT", "3"}, {"KEXT", "-1"}}, {0, 0, 0}, {-3, -3, -3}},
    {"LiteralLimitedAfterWeighting", {{"FEXT", "1e10"}, {"KEXT", "-1e10"}}, {0, 0, 0},
     {-1e16, -1e16, -1e16}},
    {"LiteralZeroIsNoForce", {{"FEXT", "0"}, {"KEXT", "5"}}, {0, 0, 0}, {0, 0, 0}},
    {"ReferencedFollowsTheHost", {{"FEXT", "LOAD"}, {"KEXT", "4"}}, {2.5, -7.0, 1e20},
     {10.0, -28.0, 1e16}},
};

class ExternalForce : public HostTestWithParam<ExternalCase> {};

// On a plain linear spring-damper the external force is the whole of S, and neither the
// rigidity nor the friction force contains it.
TEST_P(ExternalForce, EntersOnlyTheStampedForce) {
    const ExternalCase& c = GetParam();
    host.resolve_replies["LOAD"] = {9.0, 1.0};
    int k = 0;
    host.value_reply = [&c, &k](double, double) { return c.host_values[static_cast<std::size_t>(k)]; };
    Items items = {{"C", "100"}, {"KVSC", "2"}};
    items.insert(items.end(), c.items.begin(), c.items.end());
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    const double ds[] = {0.5, -0.25, 2.0};
    const double dv[] = {1.0, -3.0, 0.0};
    for (k = 0; k < 3; ++k) {
        SCOPED_TRACE("evaluation " + std::to_string(k));
        SetMotion(in, ds[k], dv[k]);
        const CallResult r = host.Evaluate({.time = (k + 1) * kStep,
                                            .step = kStep,
                                            .derivative_coefficient = 1.0 / kStep,
                                            .restart_mark = 0.0,
                                            .hmin = kTinyHmin});
        ASSERT_EQ(r.rc, UDM_OK);
        EXPECT_FALSE(Refused(r)) << "the external force has no change check";
        const double fext = c.expected[static_cast<std::size_t>(k)];
        EXPECT_EQ(host.Output("FEXT_VAL"), fext);
        EXPECT_EQ(host.Output("FSTF"), 100.0 * ds[k]);
        EXPECT_EQ(host.Output("FFRC"), 2.0 * dv[k]);
        EXPECT_EQ(in.Coefficient(4), 100.0);
        EXPECT_EQ(in.Coefficient(9), 2.0);
        ExpectStamped(in, ForceSum(0.0, 0.0, 0.0, 0.0, fext));
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Forces, ExternalForce, ::testing::ValuesIn(kExternalCases), CaseLabel());

// With non-linear laws the law sums travel through S too, and the external force still
// stays out of FSTF and FFRC.
TEST_F(CharacteristicTest, TheExternalForceStaysOutOfTheNonLinearForces) {
    Start({{"C", "100"}, {"CMUL", "50"}, {"CEXP", "2"}, {"KVSC", "2"}, {"KMUL", "1"},
           {"KEXP", "3"}, {"FEXT", "3"}});
    ASSERT_FALSE(Refused(Step(0.2, 0.5)));
    const double fstf = host.Output("FSTF");
    const double ffrc = host.Output("FFRC");
    EXPECT_EQ(fstf, host.Output("FSTFPOL"));
    EXPECT_EQ(ffrc, host.Output("FFRCPOL"));
    EXPECT_EQ(host.Output("FEXT_VAL"), 3.0);
    ExpectStamped(host.instance(), ForceSum(0.0, fstf, ffrc, 0.0, 3.0));
}

// ---- Characteristics given as functions --------------------------------------------
//
// The host's rigidity curve is a cubic of DS and its friction curve a saturating tanh of
// DV; the element takes both at its current DS and DV, weighted by KSTFCH = 2 and
// KFRCCH = -0.5, and adds them to FSTF and FFRC.

double Cubic(double x) { return 4000.0 * x * x * x + 50.0 * x; }
double Saturating(double v) { return 80.0 * std::tanh(v / 0.02); }

struct Point {
    const char* label;
    double ds, dv;
};

const Point kPoints[] = {
    {"Rest", 0.0, 0.0},           {"SmallPositive", 0.01, 0.001}, {"SmallNegative", -0.02, -0.005},
    {"Large", 0.3, 2.0},          {"LargeNegative", -0.5, -10.0}, {"Mixed", 0.125, -0.03},
};

TEST_F(CharacteristicTest, HostFunctionsAreTakenAtTheCurrentDsAndDv) {
    host.resolve_replies = {{"CUBIC", {5.0, 6.0}}, {"TANH", {8.0, 9.0}}};
    host.characteristic_reply = [](double a, double, double x) {
        return a == 5.0 ? Cubic(x) : Saturating(x);
    };
    Start({{"FSTFCH", "CUBIC"}, {"KSTFCH", "2"}, {"FFRCCH", "TANH"}, {"KFRCCH", "-0.5"}});
    for (const Point& p : kPoints) {
        SCOPED_TRACE(p.label);
        host.ClearRecords();
        ASSERT_FALSE(Refused(Step(p.ds, p.dv)));
        const auto asked = host.ServicesWithCode(SVC_CHARACTERISTIC);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].request, (std::vector<double>{5.0, 6.0, p.ds})) << "DS first";
        EXPECT_EQ(asked[1].request, (std::vector<double>{8.0, 9.0, p.dv})) << "then DV";
        const double fstfch = 2.0 * Cubic(p.ds);
        const double ffrcch = -0.5 * Saturating(p.dv);
        EXPECT_EQ(host.Output("FSTFCH_VAL"), fstfch);
        EXPECT_EQ(host.Output("FFRCCH_VAL"), ffrcch);
        // No law of the element's own: C = KVSC = 0, so the law sums are 0.
        EXPECT_EQ(host.Output("FSTF"), fstfch);
        EXPECT_EQ(host.Output("FFRC"), ffrcch);
        ExpectStamped(host.instance(), ForceSum(fstfch, 0.0, 0.0, ffrcch, 0.0));
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
}

// ---- The order of the service calls ------------------------------------------------

// The value the host gives a referenced parameter resolved to (a, b).
double Weight(double a, double b) { return a + b / 10.0; }

// Every reference resolves to its own pair; a value reply and a characteristic reply
// tell the caller apart.
class ServiceOrderTest : public CharacteristicTest {
protected:
    void SetUp() override {
        CharacteristicTest::SetUp();
        host.resolve_replies = {{"C_SIG", {11.0, 1.0}},   {"K_SIG", {12.0, 2.0}},
                                {"WS", {25.0, 5.0}},      {"WF", {27.0, 7.0}},
                                {"FE", {28.0, 8.0}},      {"CH_S", {7.9, -3.9}},
                                {"CH_F", {-9.99, 4.5}}};
        host.value_reply = [](double a, double b) { return Weight(a, b); };
        host.characteristic_reply = [this](double a, double, double x) {
            return a * 100.0 + x + offset;
        };
    }

    double offset = 0.0;  // moves the characteristic replies between evaluations
};

struct Call {
    int32_t code;
    std::vector<double> request;
};

std::vector<Call> Calls(const std::vector<ServiceRecord>& services) {
    std::vector<Call> calls;
    for (const ServiceRecord& s : services) calls.push_back({s.code, s.request});
    return calls;
}

bool operator==(const Call& a, const Call& b) { return a.code == b.code && a.request == b.request; }

void PrintTo(const Call& c, std::ostream* os) {
    *os << "code " << c.code << " (";
    for (const double d : c.request) *os << d << " ";
    *os << ")";
}

TEST_F(ServiceOrderTest, RefreshInSlotOrderThenTheRigidityThenTheFrictionCharacteristic) {
    Start({{"C", "C_SIG"}, {"KVSC", "K_SIG"}, {"FSTFCH", "CH_S"}, {"KSTFCH", "WS"},
           {"FFRCCH", "CH_F"}, {"KFRCCH", "WF"}, {"FEXT", "FE"}});
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("evaluation " + std::to_string(k));
        host.ClearRecords();
        const double ds = 0.125 * (k + 1);
        const double dv = -0.5 * (k + 1);
        ASSERT_FALSE(Refused(Step(ds, dv)));
        // The characteristics' references were truncated toward zero at initialise.
        const std::vector<Call> expected = {
            {SVC_VALUE, {11.0, 1.0}},       {SVC_VALUE, {12.0, 2.0}},
            {SVC_VALUE, {25.0, 5.0}},       {SVC_VALUE, {27.0, 7.0}},
            {SVC_VALUE, {28.0, 8.0}},       {SVC_CHARACTERISTIC, {7.0, -3.0, ds}},
            {SVC_CHARACTERISTIC, {-9.0, 4.0, dv}},
        };
        EXPECT_EQ(Calls(host.services), expected);
        for (const ServiceRecord& s : host.services) EXPECT_TRUE(s.text_null);
        EXPECT_EQ(host.Output("FSTFCH_VAL"), Weight(25.0, 5.0) * (700.0 + ds));
        EXPECT_EQ(host.Output("FFRCCH_VAL"), Weight(27.0, 7.0) * (-900.0 + dv));
        EXPECT_EQ(host.Output("FEXT_VAL"), Weight(28.0, 8.0));
    }
    // No characteristic is asked for in any other action.
    host.ClearRecords();
    ASSERT_EQ(host.Accept(), UDM_OK);
    (void)host.Output("FSTFCH_VAL");
    ASSERT_EQ(host.Release(), UDM_OK);
    EXPECT_TRUE(host.services.empty());
}

TEST_F(ServiceOrderTest, InitialiseResolvesTheCharacteristicsButAsksForNoValueOfThem) {
    ASSERT_EQ(host.Create(ParameterList({{"FSTFCH", "CH_S"}, {"FFRCCH", "CH_F"}})), UDM_OK);
    host.ClearRecords();
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_EQ(host.ServicesWithCode(SVC_RESOLVE).size(), 2u);
    EXPECT_TRUE(host.ServicesWithCode(SVC_VALUE).empty());
    EXPECT_TRUE(host.ServicesWithCode(SVC_CHARACTERISTIC).empty());
}

// A step refused by the range tracking ends before the forces: the references are
// refreshed, no characteristic is asked for and the characteristic outputs keep their
// values.
TEST_F(ServiceOrderTest, NoCharacteristicInAnEvaluationEndedByTheRangeTracking) {
    Start({{"DSBKLU", "0.1"}, {"DSBKLL", "-0.1"}, {"CBKL", "10"}, {"FSTFCH", "CH_S"},
           {"KSTFCH", "WS"}, {"FFRCCH", "CH_F"}});
    ASSERT_FALSE(Refused(Step(0.05, 0.25)));  // inside the backlash range, at hmin
    ASSERT_EQ(host.Accept(), UDM_OK);
    const double fstfch = host.Output("FSTFCH_VAL");
    const double ffrcch = host.Output("FFRCCH_VAL");
    EXPECT_EQ(fstfch, Weight(25.0, 5.0) * (700.0 + 0.05));
    EXPECT_EQ(ffrcch, -900.0 + 0.25);
    offset = 1000.0;
    host.ClearRecords();
    MarkRhs(host.instance());
    const CallResult r = Step(0.5, 0.25, {.step = kStep, .hmin = kTinyHmin});  // leaves the range above
    ASSERT_TRUE(Refused(r));
    EXPECT_EQ(r.reply[1], kStep * 0.5);
    EXPECT_EQ(Calls(host.services), (std::vector<Call>{{SVC_VALUE, {25.0, 5.0}}}));
    EXPECT_EQ(host.Output("FSTFCH_VAL"), fstfch);
    EXPECT_EQ(host.Output("FFRCCH_VAL"), ffrcch);
    EXPECT_EQ(host.instance().Rhs(1), kRhsSentinel);
}

// ---- What a step refused by the change checks updates -----------------------------
//
// The characteristic and external outputs are updated by the refused evaluation; the
// forces taken into FSTF, FFRC and the stamps are not, until an evaluation is accepted.

struct RefusalCase {
    const char* label;
    bool law_cause;  // a polynomial rigidity jump refuses, the characteristics pass
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }
};

const RefusalCase kRefusalCases[] = {{"RefusedForTheCharacteristic", false},
                                     {"RefusedForTheRigidityLaw", true}};

class RefusedStep : public HostTestWithParam<RefusalCase> {};

TEST_P(RefusedStep, UpdatesTheOutputsButNotTheAppliedForcesOrTheStamps) {
    const bool law = GetParam().law_cause;
    host.resolve_replies = {{"CH_S", {1.0, 0.0}}, {"CH_F", {2.0, 0.0}}, {"FE", {3.0, 0.0}}};
    double rigidity = 8.0;
    double friction = -4.0;
    double load = 3.0;
    host.characteristic_reply = [&](double a, double, double) { return a == 1.0 ? rigidity : friction; };
    host.value_reply = [&](double, double) { return load; };
    Items items = {{"FSTFCH", "CH_S"}, {"FFRCCH", "CH_F"}, {"FEXT", "FE"}};
    if (law) items.insert(items.end(), {{"CMUL", "1000"}, {"CEXP", "3"}});
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();

    SetMotion(in, 0.1, 0.5);
    ASSERT_FALSE(Refused(host.Evaluate(
        {.time = kStep, .step = kStep, .derivative_coefficient = 1.0 / kStep, .restart_mark = 0.0, .hmin = kStep})));
    ASSERT_EQ(host.Accept(), UDM_OK);
    const double fstf_laws_1 = host.Output("FSTFPOL");  // 0 without the polynomial law
    const double fstf_1 = host.Output("FSTF");
    const double ffrc_1 = host.Output("FFRC");
    EXPECT_EQ(fstf_1, fstf_laws_1 + 8.0);
    EXPECT_EQ(ffrc_1, -4.0);
    const double s_1 = ForceSum(8.0, fstf_laws_1, 0.0, -4.0, 3.0);
    ExpectStamped(in, s_1);

    // Refused: the characteristics grow 10-fold, or they grow 10 % while DS triples.
    rigidity = law ? 8.8 : 80.0;
    friction = law ? -4.4 : -40.0;
    load = 5.0;
    const double ds_2 = law ? 0.3 : 0.1;
    host.ClearRecords();
    SetMotion(in, ds_2, 0.5);
    const CallResult r = host.Evaluate({.time = 2 * kStep,
                                        .step = kStep,
                                        .derivative_coefficient = 1.0 / kStep,
                                        .restart_mark = 0.0,
                                        .hmin = kTinyHmin});
    ASSERT_TRUE(Refused(r));
    EXPECT_EQ(host.ServicesWithCode(SVC_CHARACTERISTIC).size(), 2u)
        << "the characteristics are asked for before the verdict";
    EXPECT_EQ(host.Output("FSTFCH_VAL"), rigidity);
    EXPECT_EQ(host.Output("FFRCCH_VAL"), friction);
    EXPECT_EQ(host.Output("FEXT_VAL"), 5.0);
    EXPECT_EQ(host.Output("FSTF"), fstf_1) << "the applied characteristic is the old one";
    EXPECT_EQ(host.Output("FFRC"), ffrc_1);
    ExpectStamped(in, s_1);

    // The same step at hmin is accepted and takes the new values over.
    SetMotion(in, ds_2, 0.5);
    ASSERT_FALSE(Refused(host.Evaluate({.time = 2 * kStep,
                                        .step = kStep,
                                        .derivative_coefficient = 1.0 / kStep,
                                        .restart_mark = 0.0,
                                        .hmin = kStep})));
    const double fstf_laws_2 = host.Output("FSTFPOL");
    EXPECT_EQ(host.Output("FSTF"), fstf_laws_2 + rigidity);
    EXPECT_EQ(host.Output("FFRC"), friction);
    ExpectStamped(in, ForceSum(rigidity, fstf_laws_2, 0.0, friction, 5.0));
}

INSTANTIATE_TEST_SUITE_P(Causes, RefusedStep, ::testing::ValuesIn(kRefusalCases), CaseLabel());

// ---- Accept commits the characteristic -------------------------------------------------
//
// Until a step is accepted the characteristic is judged against the committed 0: a host
// value of 10 keeps failing. Accepting commits 10 (and its rate), after which 10 again,
// and then 22 (+120 %), pass.

struct CommitCase {
    const char* label;
    bool friction;
    friend void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.label; }
};

class AcceptCommitsTheCharacteristic : public HostTestWithParam<CommitCase> {};

TEST_P(AcceptCommitsTheCharacteristic, OnlyAnAcceptedValueIsComparedWith) {
    const bool friction = GetParam().friction;
    host.resolve_replies["CURVE"] = {1.0, 2.0};
    double reply = 10.0;
    host.characteristic_reply = [&reply](double, double, double) { return reply; };
    ASSERT_EQ(host.Create(ParameterList({{friction ? "FFRCCH" : "FSTFCH", "CURVE"}})), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    SetMotion(in, 0.1, 0.1);
    // Accepted at hmin but not committed: still compared with 0.
    ASSERT_FALSE(Refused(host.Evaluate(
        {.time = kStep, .step = kStep, .derivative_coefficient = 1.0 / kStep, .restart_mark = 0.0, .hmin = kStep})));
    EXPECT_TRUE(Refused(host.Evaluate({.time = kStep,
                                       .step = kStep,
                                       .derivative_coefficient = 1.0 / kStep,
                                       .restart_mark = 0.0,
                                       .hmin = kTinyHmin})));
    ASSERT_EQ(host.Accept(), UDM_OK);
    // Committed 10 with rate 10 / step: 10 again has rate 0, a change of -100 %.
    EXPECT_FALSE(Refused(host.Evaluate({.time = 2 * kStep,
                                        .step = kStep,
                                        .derivative_coefficient = 1.0 / kStep,
                                        .restart_mark = 0.0,
                                        .hmin = kTinyHmin})));
    ASSERT_EQ(host.Accept(), UDM_OK);
    reply = 22.0;
    EXPECT_FALSE(Refused(host.Evaluate({.time = 3 * kStep,
                                        .step = kStep,
                                        .derivative_coefficient = 1.0 / kStep,
                                        .restart_mark = 0.0,
                                        .hmin = kTinyHmin})));
    reply = 22.5;
    EXPECT_TRUE(Refused(host.Evaluate({.time = 3 * kStep,
                                       .step = kStep,
                                       .derivative_coefficient = 1.0 / kStep,
                                       .restart_mark = 0.0,
                                       .hmin = kTinyHmin})));
}

INSTANTIATE_TEST_SUITE_P(Characteristics, AcceptCommitsTheCharacteristic,
                         ::testing::Values(CommitCase{"Rigidity", false},
                                           CommitCase{"Friction", true}),
                         CaseLabel());

}  // namespace
}  // namespace tevrak_test
