// Tracking of the backlash and second-step ranges: the region transitions against the
// committed region, the step requests while the step can still shrink, the "not hit due
// to hmin" messages, the limit checks, and a host's accept/reject loop around a limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

const std::string kName = "Spring_3";  // what the host answers to the name query

std::string Timed(const char* what, double t) {
    char time[64];
    std::snprintf(time, sizeof time, "%.18g", t);
    return "Tevrak - " + kName + " : " + what + " at t = " + time + " s!";
}

constexpr const char* kBacklashHmin = "Backlash range not hit due to hmin";
constexpr const char* kSecondStepHmin = "Second c-step range not hit due to hmin";
constexpr const char* kSecondStepInvalid = "Second c-step parameters became invalid";

enum class Range { Backlash, SecondStep };

const char* UpperName(Range r) { return r == Range::Backlash ? "DSBKLU" : "DSSTPU"; }
const char* LowerName(Range r) { return r == Range::Backlash ? "DSBKLL" : "DSSTPL"; }
const char* HminText(Range r) { return r == Range::Backlash ? kBacklashHmin : kSecondStepHmin; }
const char* RangeLabel(Range r) { return r == Range::Backlash ? "Backlash" : "SecondStep"; }

std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// One evaluation; returns the reply.
CallResult Step(TestHost& host, Instance& in, double time, double step, double restart_mark,
                double hmin, double ds) {
    in.SetValue(4, ds);
    const CallResult r = host.Evaluate(
        in, {.time = time, .step = step, .derivative_coefficient = 1.0, .restart_mark = restart_mark, .hmin = hmin});
    EXPECT_EQ(r.rc, UDM_OK);
    return r;
}

bool IsRequest(const CallResult& r, double step) {
    if (r.reply[0] == kReplySentinel && r.reply[1] == kReplySentinel) return false;
    EXPECT_EQ(r.reply[0], 1.0);
    EXPECT_EQ(r.reply[1], step * 0.5);
    return true;
}

class RangeTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host.query.name = kName;
    }
};

// ---- The transition table ------------------------------------------------------------------

enum class Region { Below, Inside, Above };

struct TransitionRow {
    const char* label;
    double ds0;  // places the committed region
    double ds;   // of the evaluation
    Region region;  // the new current region
    bool crosses;
    bool skips;
};

class Transition
    : public HostTestWithParam<std::tuple<Range, TransitionRow>> {};

// Range [-1, 1]. Each row runs twice, on two instances:
//  - no force coefficient (nothing but a crossing can ask for a step), step 0.02 above
//    hmin 0.001: a crossing gives the reply {1.0, 0.01} with UDM_OK, writes no coefficient
//    and no right-hand side, and has the kinematic outputs already updated;
//  - with forces, step == hmin: the new region stands and its forces are composed at once;
//    a skipped range is reported once.
// Forces with DV = 0 (C = 10, KVSC = 2):
//   backlash (CBKL = 3, KBKL = 1): inside FSTF = 3 * DS, KVSCBKL = 1;
//     above FSTF = 10 * (DS - 1) + 1 * 3, below 10 * (DS + 1) + (-1) * 3, KVSCBKL = 2;
//   second step (CSTP = 4, KSTP = 5): inside FSTF = 10 * DS, KVSCSTP = 2; above
//     FSTF = 4 * (DS - 1) + held force, below 4 * (DS + 1) + held force (0 on a fresh
//     instance), KVSCSTP = 5.
TEST_P(Transition, FollowsTheTable) {
    const auto& [range, row] = GetParam();
    host.query.name = kName;
    const Items limits = {{UpperName(range), "1"}, {LowerName(range), "-1"}, {"DS0", Number(row.ds0)}};
    constexpr double kTime = 0.1;

    // Requests.
    Instance& a = host.instance();
    ASSERT_EQ(host.Create(a, ParameterList(limits).c_str()), UDM_OK);
    ASSERT_EQ(host.Initialise(a), UDM_OK);
    a.SetValue(0, 3.0);
    a.SetValue(1, 1.0);
    a.SetValue(3, 4.0);
    a.SetDerivative(0, 0.5);
    a.SetDerivative(1, 0.25);
    a.SetValue(4, row.ds);
    const auto node_before = a.NodeBytes();
    const auto matrix_before = a.MatrixBytes();
    const CallResult r = host.Evaluate(
        a, {.time = kTime, .step = 0.02, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = 0.001});
    ASSERT_EQ(r.rc, UDM_OK);
    if (row.crosses) {
        EXPECT_EQ(r.reply[0], 1.0);
        EXPECT_EQ(r.reply[1], 0.01);
        EXPECT_EQ(a.NodeBytes(), node_before) << "no right-hand side written";
        EXPECT_EQ(a.MatrixBytes(), matrix_before) << "no coefficient written";
    } else {
        EXPECT_EQ(r.reply[0], kReplySentinel);
        EXPECT_EQ(r.reply[1], kReplySentinel);
        EXPECT_EQ(a.Rhs(0), 0.0) << "stamped";
        EXPECT_EQ(a.Coefficient(8), -1.0) << "stamped";
    }
    EXPECT_EQ(host.Output(a, "DS"), row.ds);
    EXPECT_EQ(host.Output(a, "V1"), 3.0);
    EXPECT_EQ(host.Output(a, "V2"), 1.0);
    EXPECT_EQ(host.Output(a, "DV"), 2.0);
    EXPECT_EQ(host.Output(a, "DF"), 4.0);
    EXPECT_EQ(host.Output(a, "DACC"), 0.25);
    EXPECT_EQ(host.Output(a, "dDACC"), (0.5 - 0.25) / 0.02);
    EXPECT_TRUE(host.messages.empty()) << "nothing is reported while the step can shrink";

    // The new region at hmin.
    Instance& b = host.AddInstance();
    Items items = limits;
    if (range == Range::Backlash) {
        items.insert(items.end(), {{"C", "10"}, {"KVSC", "2"}, {"CBKL", "3"}, {"KBKL", "1"}});
    } else {
        items.insert(items.end(), {{"C", "10"}, {"KVSC", "2"}, {"CSTP", "4"}, {"KSTP", "5"}});
    }
    ASSERT_EQ(host.Create(b, ParameterList(items).c_str()), UDM_OK);
    ASSERT_EQ(host.Initialise(b), UDM_OK);
    host.ClearRecords();
    const CallResult at_hmin = Step(host, b, kTime, 0.001, 0.0, 0.001, row.ds);
    EXPECT_EQ(at_hmin.reply[0], kReplySentinel);
    const double ds = row.ds;
    double fstf = 0.0;
    double coefficient = 0.0;
    if (range == Range::Backlash) {
        switch (row.region) {
            case Region::Inside: fstf = 3.0 * ds; coefficient = 1.0; break;
            case Region::Above: fstf = 10.0 * (ds - 1.0) + 1.0 * 3.0; coefficient = 2.0; break;
            case Region::Below: fstf = 10.0 * (ds - -1.0) + -1.0 * 3.0; coefficient = 2.0; break;
        }
        EXPECT_EQ(host.Output(b, "KVSCBKL"), coefficient);
    } else {
        switch (row.region) {
            case Region::Inside: fstf = 10.0 * ds; coefficient = 2.0; break;
            case Region::Above: fstf = 4.0 * (ds - 1.0) + 0.0; coefficient = 5.0; break;
            case Region::Below: fstf = 4.0 * (ds - -1.0) + 0.0; coefficient = 5.0; break;
        }
        EXPECT_EQ(host.Output(b, "KVSCSTP"), coefficient);
    }
    EXPECT_EQ(host.Output(b, "FSTF"), fstf);
    if (row.skips) {
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].severity, 1);
        EXPECT_EQ(host.messages[0].text, Timed(HminText(range), kTime));
    } else {
        EXPECT_TRUE(host.messages.empty());
    }
}

const TransitionRow kTransitionRows[] = {
    {"AboveToInside", 3.0, 0.0, Region::Inside, true, false},
    {"AboveToJustInside", 3.0, std::nextafter(1.0, 0.0), Region::Inside, true, false},
    {"BelowToInside", -3.0, 0.5, Region::Inside, true, false},
    {"BelowToJustInside", -3.0, std::nextafter(-1.0, 0.0), Region::Inside, true, false},
    {"InsideToAbove", 0.0, 2.0, Region::Above, true, false},
    {"InsideToAboveOnTheLimit", 0.0, 1.0, Region::Above, true, false},
    {"InsideToBelow", 0.0, -2.0, Region::Below, true, false},
    {"InsideToBelowOnTheLimit", 0.0, -1.0, Region::Below, true, false},
    {"AboveToBelowSkips", 3.0, -2.0, Region::Below, true, true},
    {"AboveToBelowOnTheLimitSkips", 3.0, -1.0, Region::Below, true, true},
    {"BelowToAboveSkips", -3.0, 2.0, Region::Above, true, true},
    {"BelowToAboveOnTheLimitSkips", -3.0, 1.0, Region::Above, true, true},
    {"AboveStaysAbove", 3.0, 2.0, Region::Above, false, false},
    {"AboveStaysAboveOnTheLimit", 3.0, 1.0, Region::Above, false, false},
    {"StartedOnTheUpperLimitStaysAbove", 1.0, 1.0, Region::Above, false, false},
    {"BelowStaysBelow", -3.0, -2.0, Region::Below, false, false},
    {"BelowStaysBelowOnTheLimit", -3.0, -1.0, Region::Below, false, false},
    {"InsideStaysInside", 0.0, 0.5, Region::Inside, false, false},
};

std::string TransitionName(const ::testing::TestParamInfo<std::tuple<Range, TransitionRow>>& info) {
    return std::string(RangeLabel(std::get<0>(info.param))) + "_" + std::get<1>(info.param).label;
}

INSTANTIATE_TEST_SUITE_P(Rows, Transition,
                         ::testing::Combine(::testing::Values(Range::Backlash, Range::SecondStep),
                                            ::testing::ValuesIn(kTransitionRows)),
                         TransitionName);

// ---- Skips and their messages ----------------------------------------------------------------

class RangeKind : public HostTestWithParam<Range> {
protected:
    void SetUp() override {
        HostTestWithParam<Range>::SetUp();
        host.query.name = kName;
    }
};

std::string RangeName(const ::testing::TestParamInfo<Range>& info) { return RangeLabel(info.param); }

// A jump over the range accepted at hmin is reported once; once accepted, the next
// evaluation in the new region reports nothing.
TEST_P(RangeKind, ASkipAtHminIsReportedOnce) {
    const Range range = GetParam();
    ASSERT_EQ(host.Create(ParameterList({{UpperName(range), "1"}, {LowerName(range), "-1"},
                                         {"DS0", "-3"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    host.ClearRecords();
    const double t = 0.30000000000000004;
    EXPECT_FALSE(IsRequest(Step(host, in, t, 0.001, 0.0, 0.001, 2.0), 0.001));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].severity, 1);
    EXPECT_EQ(host.messages[0].text, Timed(HminText(range), t));
    EXPECT_EQ(host.messages[0].text.find("0.300000000000000044"), host.messages[0].text.size() - 23)
        << host.messages[0].text;
    ASSERT_EQ(host.Accept(), UDM_OK);
    EXPECT_FALSE(IsRequest(Step(host, in, 0.301, 0.001, 0.0, 0.001, 2.5), 0.001));
    EXPECT_FALSE(IsRequest(Step(host, in, 0.301, 0.02, 1.0, 0.001, 2.5), 0.02));
    EXPECT_EQ(host.messages.size(), 1u);
}

// The longest name the host can give (259 bytes and the NUL) does not fit the message
// buffer: the text is cut to the buffer's 254 characters.
TEST_P(RangeKind, AMessageWithTheLongestNameIsCutToTheBuffer) {
    const Range range = GetParam();
    const std::string name(TEVRAK_INSTANCE_NAME_SIZE - 1, 'N');
    host.query.name = name;
    ASSERT_EQ(host.Create(ParameterList({{UpperName(range), "1"}, {LowerName(range), "-1"},
                                         {"DS0", "-3"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    host.ClearRecords();
    EXPECT_FALSE(IsRequest(Step(host, host.instance(), 0.5, 0.001, 0.0, 0.001, 2.0), 0.001));
    ASSERT_EQ(host.messages.size(), 1u);
    const std::string full = "Tevrak - " + name + " : " + HminText(range) + " at t = 0.5 s!";
    EXPECT_EQ(host.messages[0].text, full.substr(0, 254));
}

// A jump over the whole range seen first with a larger step sets the skip; the halved
// retries cross only one limit, and the crossing accepted at hmin still reports the skip.
TEST_P(RangeKind, ASkipSurvivesHalvingAndIsReportedAtHmin) {
    const Range range = GetParam();
    ASSERT_EQ(host.Create(ParameterList({{UpperName(range), "1"}, {LowerName(range), "-1"},
                                         {"DS0", "-3"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    host.ClearRecords();
    constexpr double kHmin = 0.0078125;
    EXPECT_TRUE(IsRequest(Step(host, in, 0.03125, 0.03125, 0.0, kHmin, 2.0), 0.03125));
    EXPECT_TRUE(IsRequest(Step(host, in, 0.015625, 0.015625, 0.0, kHmin, 0.5), 0.015625));
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(IsRequest(Step(host, in, 0.0078125, kHmin, 0.0, kHmin, 0.25), kHmin));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].severity, 1);
    EXPECT_EQ(host.messages[0].text, Timed(HminText(range), 0.0078125));
}

// With L == U the inside region is empty, and DS on that limit jumps across the range from
// either side. Only references can make the limits equal (the bounds put both at 0).
TEST_P(RangeKind, EqualLimitsMakeEveryCrossingASkip) {
    const Range range = GetParam();
    host.resolve_replies["upper"] = {1.0, 0.0};
    ASSERT_EQ(host.Create(ParameterList({{UpperName(range), "upper"}})), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);  // the host answers 0: L = U = 0, DS0 = 0 is below
    Instance& in = host.instance();
    host.ClearRecords();
    EXPECT_TRUE(IsRequest(Step(host, in, 0.1, 0.02, 0.0, 0.001, 0.0), 0.02)) << "below -> above";
    const std::vector<std::pair<double, double>> moves = {
        {0.1, 0.0},    // below -> above
        {0.2, 0.0},    // above -> below
        {0.3, 0.5},    // below -> above
        {0.4, -0.5}};  // above -> below
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const auto [t, ds] = moves[k];
        EXPECT_FALSE(IsRequest(Step(host, in, t, 0.001, 0.0, 0.001, ds), 0.001));
        ASSERT_EQ(host.messages.size(), k + 1) << "t = " << t;
        EXPECT_EQ(host.messages[k].text, Timed(HminText(range), t));
        ASSERT_EQ(host.Accept(), UDM_OK);
    }
    EXPECT_TRUE(IsRequest(Step(host, in, 0.5, 0.02, 0.0, 0.001, 0.0), 0.02)) << "below -> above";
    EXPECT_EQ(host.Release(), UDM_OK);
}

// A range that is not enabled is never examined. The other range's limits are 0 and 0
// given as numbers (off); DS crossing 0 with a large step asks for nothing.
TEST_P(RangeKind, ADisabledRangeIsNeverExamined) {
    const Range range = GetParam();
    const Range other = range == Range::Backlash ? Range::SecondStep : Range::Backlash;
    ASSERT_EQ(host.Create(ParameterList({{UpperName(range), "1"}, {LowerName(range), "-1"},
                                         {UpperName(other), "0"}, {LowerName(other), "0"},
                                         {"DS0", "0.5"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    for (double ds : {-0.5, 0.0, 0.5, -0.25}) {
        EXPECT_FALSE(IsRequest(Step(host, in, 0.0, 0.02, 1.0, 0.001, ds), 0.02)) << "DS = " << ds;
    }
    EXPECT_TRUE(IsRequest(Step(host, in, 0.0, 0.02, 1.0, 0.001, 1.5), 0.02)) << "the enabled range";
    EXPECT_TRUE(host.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Ranges, RangeKind,
                         ::testing::Values(Range::Backlash, Range::SecondStep), RangeName);

// ---- Both ranges --------------------------------------------------------------------------------

// Backlash [-1, 1] inside the second step [-2, 2], DS0 = -3: below both. A jump to 3 skips
// both ranges, but the backlash stage refuses the step first and the second-step stage does
// not run, so the second step's skip is never recorded. The halved retries enter both
// ranges; at hmin both crossings stand and only the backlash skip is reported.
TEST_F(RangeTest, ACrossingOfBothRangesIsCutForTheBacklashFirst) {
    ASSERT_EQ(host.Create(ParameterList({{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"DSSTPU", "2"},
                                         {"DSSTPL", "-2"}, {"DS0", "-3"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    host.ClearRecords();
    constexpr double kHmin = 0.0078125;
    EXPECT_TRUE(IsRequest(Step(host, in, 0.03125, 0.03125, 0.0, kHmin, 3.0), 0.03125));
    EXPECT_TRUE(IsRequest(Step(host, in, 0.015625, 0.015625, 0.0, kHmin, 0.0), 0.015625));
    EXPECT_FALSE(IsRequest(Step(host, in, 0.0078125, kHmin, 0.0, kHmin, 0.0), kHmin));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, Timed(kBacklashHmin, 0.0078125));
    ASSERT_EQ(host.Accept(), UDM_OK);

    // Both ranges were entered: nothing moves at DS = 0.5, the backlash limit is the next.
    EXPECT_FALSE(IsRequest(Step(host, in, 0.04, 0.03125, 0.0, kHmin, 0.5), 0.03125));
    EXPECT_TRUE(IsRequest(Step(host, in, 0.04, 0.03125, 1.0, kHmin, 1.5), 0.03125));
}

// With both ranges inside at hmin, a jump beyond both limits crosses both in one
// evaluation: the backlash stage lets it stand and the second-step stage runs after it.
TEST_F(RangeTest, AtHminBothStagesRunInOneEvaluation) {
    ASSERT_EQ(host.Create(ParameterList({{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"DSSTPU", "2"},
                                         {"DSSTPL", "-2"}, {"DS0", "-3"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    host.ClearRecords();
    EXPECT_FALSE(IsRequest(Step(host, in, 0.25, 0.001, 0.0, 0.001, 3.0), 0.001));
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[0].text, Timed(kBacklashHmin, 0.25));
    EXPECT_EQ(host.messages[1].text, Timed(kSecondStepHmin, 0.25));
}

// ---- The limit checks ---------------------------------------------------------------------

// A referenced limit that moves during the run. The host answers `value` for the
// reference; the test changes it between calls.
struct MovingLimitCase {
    const char* label;
    const char* moving;        // the referenced parameter
    double at_initialise;      // contained: both ranges enabled
    double at_evaluate;        // the second step no longer contains the backlash range
    double stpu, stpl;         // DSSTPU and DSSTPL after the check
    bool fires_again;          // a referenced DSSTPU/DSSTPL comes back wrong at every refresh
};

// Printed by its label: the case holds padding bytes that a byte dump would read.
void PrintTo(const MovingLimitCase& c, std::ostream* os) { *os << c.label; }

class MovingLimit : public HostTestWithParam<MovingLimitCase> {};

// Backlash [-1, 1] in the second step [-2, 2]; one limit is a reference. The
// containment check raises DSSTPU to DSBKLU or lowers DSSTPL to DSBKLL, whichever was
// violated, the other keeping its value, and reports it once per check.
TEST_P(MovingLimit, FiresTheContainmentCheck) {
    const MovingLimitCase& c = GetParam();
    host.query.name = kName;
    Items items = {{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"DSSTPU", "2"}, {"DSSTPL", "-2"}};
    for (auto& [name, text] : items) {
        if (name == c.moving) text = "moving";
    }
    double value = c.at_initialise;
    host.resolve_replies["moving"] = {5.0, 6.0};
    host.value_reply = [&value](double, double) { return value; };
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    host.ClearRecords();

    value = c.at_evaluate;
    EXPECT_FALSE(IsRequest(Step(host, in, 0.1, 0.001, 0.0, 0.001, 0.0), 0.001));
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].severity, 1);
    EXPECT_EQ(host.messages[0].text, Timed(kSecondStepInvalid, 0.1));
    EXPECT_EQ(host.Output("DSSTPU"), c.stpu);
    EXPECT_EQ(host.Output("DSSTPL"), c.stpl);

    // The next evaluation: a literal keeps its corrected value, a reference is fetched
    // again and corrected again.
    EXPECT_FALSE(IsRequest(Step(host, in, 0.2, 0.001, 0.0, 0.001, 0.0), 0.001));
    EXPECT_EQ(host.messages.size(), c.fires_again ? 2u : 1u);
    EXPECT_EQ(host.Output("DSSTPU"), c.stpu);
    EXPECT_EQ(host.Output("DSSTPL"), c.stpl);
    EXPECT_EQ(host.Release(), UDM_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovingLimit,
    ::testing::Values(
        MovingLimitCase{"BacklashUpperRises", "DSBKLU", 1.0, 3.0, 3.0, -2.0, false},
        MovingLimitCase{"BacklashLowerFalls", "DSBKLL", -1.0, -3.0, 2.0, -3.0, false},
        MovingLimitCase{"SecondStepUpperFalls", "DSSTPU", 2.0, 0.5, 1.0, -2.0, true},
        MovingLimitCase{"SecondStepLowerRises", "DSSTPL", -2.0, -0.5, 2.0, -1.0, true}),
    CaseLabel());

// The sign checks look for an upper limit below 0 or a lower limit above 0. Every value
// passes the parameter bounds first (upper limits to [0, 1e16], lower limits to
// [-1e16, 0]), so with these bounds in force the sign checks have nothing to find: a host
// answering wrong signs gets limits of 0 and no message.
TEST_F(RangeTest, TheSignChecksFindNothingBehindTheBounds) {
    host.resolve_replies = {{"bu", {1.0, 0.0}}, {"bl", {2.0, 0.0}}, {"su", {3.0, 0.0}}, {"sl", {4.0, 0.0}}};
    host.value_reply = [](double ref, double) { return ref == 1.0 || ref == 3.0 ? -5.0 : 5.0; };
    ASSERT_EQ(host.Create(ParameterList({{"DSBKLU", "bu"}, {"DSBKLL", "bl"}, {"DSSTPU", "su"},
                                         {"DSSTPL", "sl"}, {"DS0", "-1"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    host.ClearRecords();
    EXPECT_FALSE(IsRequest(Step(host, in, 0.1, 0.001, 0.0, 0.001, -1.0), 0.001));
    EXPECT_TRUE(host.messages.empty());
    for (const char* name : {"DSBKLU", "DSBKLL", "DSSTPU", "DSSTPL"}) {
        EXPECT_EQ(host.Output(name), 0.0) << name;
    }
    EXPECT_EQ(host.Release(), UDM_OK);
}

// ---- A host's accept/reject loop ---------------------------------------------------------------

// DS grows as 20 * t from DS0 = 0 through the backlash limit 1 (reached at t = 0.05). The
// host starts with step 1/16 and hmin 1/128; each attempt starts from the last accepted
// time with restart_mark 0 and iterates once more at the same time with restart_mark 1. A
// refused attempt is retried with the requested step; an accepted one keeps its step.
// No force coefficient is given, so every request comes from the range tracking.
TEST_F(RangeTest, AHostHalvesTheStepUntilTheLimitIsHitAtHmin) {
    ASSERT_EQ(host.Create(ParameterList({{"DSBKLU", "1"}, {"DSBKLL", "-1"}})), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    host.ClearRecords();
    constexpr double kHmin = 0.0078125;
    double accepted_time = 0.0;
    double step = 0.0625;
    std::vector<double> requested;
    std::vector<double> accepted;
    for (int attempt = 0; attempt < 20 && accepted.size() < 3; ++attempt) {
        const double t = accepted_time + step;
        bool refused = false;
        for (double restart_mark : {0.0, 1.0}) {
            const CallResult r = Step(host, in, t, step, restart_mark, kHmin, 20.0 * t);
            if (IsRequest(r, step)) {
                requested.push_back(r.reply[1]);
                step = r.reply[1];
                refused = true;
                break;
            }
        }
        if (refused) continue;
        ASSERT_EQ(host.Accept(), UDM_OK);
        accepted.push_back(t);
        accepted_time = t;
    }
    EXPECT_EQ(requested, (std::vector<double>{0.03125, 0.015625, 0.0078125}));
    EXPECT_EQ(accepted, (std::vector<double>{0.03125, 0.046875, 0.0546875}));
    EXPECT_TRUE(host.messages.empty()) << "a single crossing is no skip";

    // The committed region is above: a long step further up asks for nothing, a step back
    // into the range does.
    const double t = accepted_time + 0.0625;
    EXPECT_FALSE(IsRequest(Step(host, in, t, 0.0625, 0.0, kHmin, 20.0 * t), 0.0625));
    EXPECT_TRUE(IsRequest(Step(host, in, t, 0.0625, 1.0, kHmin, 0.5), 0.0625));
}

}  // namespace
}  // namespace tevrak_test
