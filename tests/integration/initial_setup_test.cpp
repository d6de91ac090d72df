// Initialise decides once which laws and ranges are in force and places DS0 in the
// regions. The flags are not visible to the host; each is observed through what it
// changes: the stamps of the first evaluate (entries 4 and 9 carry C and KVSC only in
// the plain linear regimes), which per-law outputs are computed, and whether a range is
// tracked (a crossing with a step above hmin asks for a smaller step).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// sinh, asinh (through log and sqrt), exp and pow come from the C library on both sides;
// the order of the operations is the same, so only the last bits may differ.
constexpr double kTranscendentalTolerance = 1e-12;

// Hands the host's answers for referenced parameters: text -> value. Each text gets its
// own reference pair (k, 0), and SVC_VALUE of that pair answers the value.
void ScriptReferences(TestHost& host, const std::map<std::string, double>& references) {
    std::map<double, double> by_ref;
    double k = 1.0;
    for (const auto& [text, value] : references) {
        host.resolve_replies[text] = {k, 0.0};
        by_ref[k] = value;
        k += 1.0;
    }
    host.value_reply = [by_ref](double ref_a, double) {
        const auto it = by_ref.find(ref_a);
        return it != by_ref.end() ? it->second : 0.0;
    };
}

// The motion of every evaluation of the enable-flag table: V1 = 3, V2 = 1 (DV = 2), the
// internal velocity equal to V1, DS = 0.5.
void SetMotion(Instance& in, double ds) {
    in.SetValue(0, 3.0);
    in.SetValue(1, 1.0);
    in.SetValue(2, 3.0);
    in.SetValue(3, 0.0);
    in.SetValue(4, ds);
}

// True when an evaluation at time 0 with DS = ds and a step above hmin asks for a smaller
// step. At time 0 nothing is restored and the transition is judged against the committed
// region, so probes do not disturb each other.
bool Requests(TestHost& host, double ds) {
    host.instance().SetValue(4, ds);
    const CallResult r =
        host.Evaluate({.time = 0.0, .step = 0.02, .derivative_coefficient = 1.0, .restart_mark = 1.0, .hmin = 0.001});
    EXPECT_EQ(r.rc, UDM_OK);
    return r.reply[0] == 1.0;
}

struct Expected {
    const char* output;
    double value;
    double tolerance;  // 0: exact
};

struct EnableCase {
    const char* label;
    Items items;                              // added to C = 10, KVSC = 2
    std::map<std::string, double> references; // text -> the value the host answers
    double entry4;                            // stiffness stamp of the first evaluate
    double entry9;                            // damping stamp of the first evaluate
    std::vector<Expected> outputs;
};

// Printed by its label: the case holds padding bytes that a byte dump would read.
void PrintTo(const EnableCase& c, std::ostream* os) { *os << c.label; }

class EnableFlags : public HostTestWithParam<EnableCase> {};

// Every case evaluates once with step == hmin, so neither a range crossing nor a change
// of a law can end the evaluation before the stamps.
TEST_P(EnableFlags, ShowInTheStampsAndTheComputedOutputs) {
    const EnableCase& c = GetParam();
    Items items = {{"C", "10"}, {"KVSC", "2"}};
    items.insert(items.end(), c.items.begin(), c.items.end());
    ScriptReferences(host, c.references);
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    SetMotion(in, 0.5);
    const CallResult r =
        host.Evaluate({.time = 0.0, .step = 1e-3, .derivative_coefficient = 1.0, .restart_mark = 0.0, .hmin = 1e-3});
    ASSERT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(r.reply[0], kReplySentinel) << "no step request at step == hmin";
    EXPECT_EQ(in.Coefficient(4), c.entry4);
    EXPECT_EQ(in.Coefficient(6), -c.entry4);
    EXPECT_EQ(in.Coefficient(9), c.entry9);
    EXPECT_EQ(in.Coefficient(12), c.entry9);
    for (const Expected& e : c.outputs) {
        const double value = host.Output(e.output);
        if (e.tolerance == 0.0) {
            EXPECT_EQ(value, e.value) << e.output;
        } else {
            EXPECT_NEAR(value, e.value, e.tolerance * std::fabs(e.value)) << e.output;
        }
    }
    EXPECT_EQ(host.Release(), UDM_OK);
}

// ExponentialBlendLaw(x, y_out, y_in, p, cnd, x_hi, x_lo) in the order of its steps.
double Blend(double x, double y_out, double y_in, double p, double cnd, double x_hi, double x_lo) {
    const double w = x_hi - x_lo;
    const double q = std::pow(1.0 / (std::sqrt(cnd) * w * 0.5), p);
    const double centre = x_hi - 0.5 * w;
    const double l = std::exp(-std::pow(x - centre, p) * q);
    return y_out - (y_out - y_in) * l;
}

// asinh as the element forms it: ln(|x| + sqrt(x*x + 1)) with the sign of x.
double Asinh(double x) { return std::log(std::fabs(x) + std::sqrt(x * x + 1.0)); }

// DS = 0.5, DV = 2, C = 10, KVSC = 2 in every case. Expected values by hand:
//   polynomial rigidity C*d + CMUL*d^CEXP with d = |DS|; polynomial friction
//   KVSC*DV + KMUL*DV^KEXP; KVSCPOL = KVSCMUL*|DS|^KVSCEXP;
//   KVSCRES = (KVSCBKL - KVSC) + KVSC + (KVSCSTP - KVSC) + KVSCPOL.
const EnableCase kEnableCases[] = {
    {"OnlyLinearLaws", {}, {}, 10.0, 2.0,
     {{"FSTF", 5.0, 0}, {"FFRC", 4.0, 0}, {"KVSCRES", 0.0, 0}, {"FSTFPOL", 0.0, 0}}},
    {"CmulGiven", {{"CMUL", "3"}, {"CEXP", "2"}}, {}, 0.0, 2.0,
     {{"FSTFPOL", 10.0 * 0.5 + 3.0 * 0.25, 0}, {"FSTF", 10.0 * 0.5 + 3.0 * 0.25, 0},
      {"FFRC", 4.0, 0}}},
    // A reference enables its law whatever it resolves to: the polynomial law runs with
    // CMUL = 0 and the rigidity leaves the plain linear regime.
    {"CmulTextResolvingToZero", {{"CMUL", "cmul_signal"}, {"CEXP", "2"}}, {{"cmul_signal", 0.0}},
     0.0, 2.0, {{"FSTFPOL", 5.0, 0}, {"FSTF", 5.0, 0}, {"CMUL", 0.0, 0}}},
    {"NegativeCmulIsBoundedToZero", {{"CMUL", "-3"}, {"CEXP", "2"}}, {}, 10.0, 2.0,
     {{"FSTFPOL", 0.0, 0}}},
    {"KmulGiven", {{"KMUL", "1"}, {"KEXP", "2"}}, {}, 10.0, 0.0,
     {{"FFRCPOL", 2.0 * 2.0 + 1.0 * 4.0, 0}, {"FVSC", 8.0, 0}, {"FFRC", 8.0, 0},
      {"KVSCRES", 2.0, 0}, {"FSTF", 5.0, 0}}},
    {"KmulTextResolvingToZero", {{"KMUL", "kmul_signal"}, {"KEXP", "2"}}, {{"kmul_signal", 0.0}},
     10.0, 0.0, {{"FFRCPOL", 4.0, 0}, {"FFRC", 4.0, 0}}},
    // The position-dependent coefficient clears only the friction's linear regime.
    {"OnlyKvscmul", {{"KVSCMUL", "4"}, {"KVSCEXP", "1"}}, {}, 10.0, 0.0,
     {{"KVSCPOL", 2.0, 0}, {"KVSCRES", 4.0, 0}, {"FVSC", 8.0, 0}, {"FSTF", 5.0, 0}}},
    {"KvscmulTextResolvingToZero", {{"KVSCMUL", "kv"}}, {{"kv", 0.0}}, 10.0, 0.0,
     {{"KVSCRES", 2.0, 0}, {"FVSC", 4.0, 0}}},
    {"CpgrGiven", {{"CPGR", "1"}}, {}, 0.0, 2.0,
     {{"FSTFPGR", std::sinh(0.5) * (10.0 / 1.0), kTranscendentalTolerance}}},
    // Enabled but skipped for its coefficient: no output is formed, and no linear
    // rigidity either, since the progressive law counts as present.
    {"CpgrTextResolvingToZero", {{"CPGR", "cp"}}, {{"cp", 0.0}}, 0.0, 2.0,
     {{"FSTFPGR", 0.0, 0}, {"FSTF", 0.0, 0}}},
    {"NegativeCpgrIsBoundedToZero", {{"CPGR", "-1"}}, {}, 10.0, 2.0, {{"FSTF", 5.0, 0}}},
    {"KpgrGiven", {{"KPGR", "0.5"}}, {}, 10.0, 0.0,
     {{"FFRCPGR", std::sinh(2.0 * 0.5) * (2.0 / 0.5), kTranscendentalTolerance}}},
    {"CdgrGiven", {{"CDGR", "2"}}, {}, 0.0, 2.0,
     {{"FSTFDGR", Asinh(0.5 * 2.0) * (10.0 / 2.0), kTranscendentalTolerance}}},
    {"KdgrGiven", {{"KDGR", "1"}}, {}, 10.0, 0.0,
     {{"FFRCDGR", Asinh(2.0) * (2.0 / 1.0), kTranscendentalTolerance}}},
    // Backlash [0, 1]: DS0 = 0 starts below, DS = 0.5 enters the range at hmin.
    {"UpperBacklashLimitOnly", {{"DSBKLU", "1"}, {"KBKL", "7"}}, {}, 0.0, 0.0,
     {{"KVSCBKL", 7.0, 0}, {"KVSCRES", 7.0, 0}, {"FFRCBKL", 14.0, 0}, {"FSTFBKL", 0.0, 0}}},
    // Backlash [-1, 0]: DS0 = 0 starts above and stays there.
    {"LowerBacklashLimitOnly", {{"DSBKLL", "-1"}, {"KBKL", "7"}}, {}, 0.0, 0.0,
     {{"KVSCBKL", 2.0, 0}, {"FSTF", 10.0 * (0.5 - 0.0) + 0.0 * 0.0, 0}}},
    {"BacklashLimitAsTextResolvingToZero", {{"DSBKLU", "bu"}, {"KBKL", "7"}}, {{"bu", 0.0}},
     0.0, 0.0, {{"KVSCBKL", 2.0, 0}, {"DSBKLU", 0.0, 0}}},
    {"KbklexpWithoutBacklashDoesNothing", {{"KBKLEXP", "2"}, {"KBKL", "7"}}, {}, 10.0, 2.0,
     {{"KVSCBKL", 0.0, 0}, {"KVSCRES", 0.0, 0}}},
    {"KbklexpWithBacklashBlends",
     {{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"KBKL", "7"}, {"KBKLEXP", "2"}}, {}, 0.0, 0.0,
     {{"KVSCBKL", Blend(0.5, 2.0, 7.0, 2.0, 1.0, 1.0, -1.0), kTranscendentalTolerance}}},
    {"KbklexpAsTextResolvingToZeroBlends",
     {{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"KBKL", "7"}, {"KBKLEXP", "kx"}}, {{"kx", 0.0}},
     0.0, 0.0,
     {{"KVSCBKL", Blend(0.5, 2.0, 7.0, 0.0, 1.0, 1.0, -1.0), kTranscendentalTolerance}}},
    // Second step [0, 1]: DS0 = 0 starts below, DS = 0.5 enters the range at hmin.
    {"UpperSecondStepLimitOnly", {{"DSSTPU", "1"}, {"KSTP", "9"}}, {}, 0.0, 0.0,
     {{"KVSCSTP", 2.0, 0}, {"FFRCSTP", 4.0, 0}, {"KVSCRES", 2.0, 0}}},
    // Second step [-1, 0]: DS0 = 0 starts above and stays there.
    {"LowerSecondStepLimitOnly", {{"DSSTPL", "-1"}, {"KSTP", "9"}}, {}, 0.0, 0.0,
     {{"KVSCSTP", 9.0, 0}, {"KVSCRES", 9.0, 0}}},
    {"SecondStepLimitAsText", {{"DSSTPL", "sl"}, {"KSTP", "9"}}, {{"sl", -1.0}}, 0.0, 0.0,
     {{"KVSCSTP", 9.0, 0}, {"DSSTPL", -1.0, 0}}},
    {"SecondStepLimitAsTextResolvingToZero", {{"DSSTPU", "su"}, {"KSTP", "9"}}, {{"su", 0.0}},
     0.0, 0.0, {{"KVSCSTP", 9.0, 0}, {"DSSTPU", 0.0, 0}}},
    {"KstpexpWithSecondStepBlends",
     {{"DSSTPU", "1"}, {"DSSTPL", "-1"}, {"KSTP", "9"}, {"KSTPEXP", "2"}}, {}, 0.0, 0.0,
     {{"KVSCSTP", Blend(0.5, 9.0, 2.0, 2.0, 1.0, 1.0, -1.0), kTranscendentalTolerance}}},
    {"KstpexpAsTextResolvingToZeroBlends",
     {{"DSSTPU", "1"}, {"DSSTPL", "-1"}, {"KSTP", "9"}, {"KSTPEXP", "kx"}}, {{"kx", 0.0}},
     0.0, 0.0,
     {{"KVSCSTP", Blend(0.5, 9.0, 2.0, 0.0, 1.0, 1.0, -1.0), kTranscendentalTolerance}}},
    // DSBKLU = 2 > DSSTPU = 1: the second step is switched off, KSTPEXP has no effect,
    // and the backlash range alone clears both linear regimes.
    {"BacklashBeyondSecondStepUpper",
     {{"DSBKLU", "2"}, {"DSBKLL", "-1"}, {"KBKL", "7"}, {"DSSTPU", "1"}, {"DSSTPL", "-5"},
      {"KSTP", "9"}, {"KSTPEXP", "2"}},
     {}, 0.0, 0.0,
     {{"KVSCSTP", 0.0, 0}, {"FFRCSTP", 0.0, 0}, {"KVSCBKL", 7.0, 0}, {"KVSCRES", 7.0, 0}}},
    {"BacklashBeyondSecondStepLower",
     {{"DSBKLU", "1"}, {"DSBKLL", "-2"}, {"KBKL", "7"}, {"DSSTPU", "5"}, {"DSSTPL", "-1"},
      {"KSTP", "9"}},
     {}, 0.0, 0.0, {{"KVSCSTP", 0.0, 0}, {"KVSCBKL", 7.0, 0}}},
    {"EqualLimitsKeepBothRanges",
     {{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"KBKL", "7"}, {"DSSTPU", "1"}, {"DSSTPL", "-1"},
      {"KSTP", "9"}},
     {}, 0.0, 0.0, {{"KVSCBKL", 7.0, 0}, {"KVSCSTP", 2.0, 0}, {"KVSCRES", 7.0, 0}}},
    {"RigidityCharacteristicAsNumber", {{"FSTFCH", "5"}}, {}, 0.0, 2.0, {}},
    {"RigidityCharacteristicAsText", {{"FSTFCH", "curve"}}, {{"curve", 0.0}}, 0.0, 2.0, {}},
    {"FrictionCharacteristicAsNumber", {{"FFRCCH", "5"}}, {}, 10.0, 0.0, {}},
    {"FrictionCharacteristicAsText", {{"FFRCCH", "fcurve"}}, {{"fcurve", 0.0}}, 10.0, 0.0, {}},
    // The external force keeps both linear regimes and reaches the solver through S.
    {"OnlyFext", {{"FEXT", "3"}}, {}, 10.0, 2.0, {{"FEXT_VAL", 3.0, 0}, {"FSTF", 5.0, 0}}},
    {"FextAsTextResolvingToZero", {{"FEXT", "fx"}}, {{"fx", 0.0}}, 10.0, 2.0,
     {{"FEXT_VAL", 0.0, 0}}},
    {"WeightsAndExponentsEnableNothing",
     {{"CEXP", "2"}, {"KEXP", "2"}, {"KVSCEXP", "2"}, {"CBKL", "3"}, {"KBKL", "4"},
      {"KBKLCND", "2"}, {"CSTP", "5"}, {"KSTP", "6"}, {"KSTPCND", "2"}, {"KSTFCH", "2"},
      {"KFRCCH", "2"}, {"KEXT", "2"}},
     {}, 10.0, 2.0,
     {{"FSTF", 5.0, 0}, {"KVSCBKL", 0.0, 0}, {"KVSCSTP", 0.0, 0}, {"FSTFPOL", 0.0, 0}}},
    {"WeightsAsTextEnableNothing",
     {{"CEXP", "w1"}, {"CBKL", "w2"}, {"KBKL", "w3"}, {"CSTP", "w4"}, {"KSTP", "w5"},
      {"KBKLCND", "w6"}, {"KSTFCH", "w7"}, {"KEXT", "w8"}},
     {{"w1", 2.0}, {"w2", 3.0}, {"w3", 4.0}, {"w4", 5.0}, {"w5", 6.0}, {"w6", 2.0},
      {"w7", 2.0}, {"w8", 2.0}},
     10.0, 2.0, {{"FSTF", 5.0, 0}, {"KVSCBKL", 0.0, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EnableFlags, ::testing::ValuesIn(kEnableCases), CaseLabel());

// ---- Every parameter at its default -------------------------------------------------------

TEST_F(HostTest, DefaultsEnableNothing) {
    Items items;
    for (int k = 0; k < kParameterCount; ++k) {
        items.emplace_back(ParameterName(k), kCatalogue[kFirstParameterEntry + k].extra);
    }
    ASSERT_EQ(host.Create(ParameterList(items)), UDM_OK);
    Instance& in = host.instance();
    in.SetValue(4, 123.0);
    in.SetValue(5, 456.0);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    for (int k : {4, 6, 9, 10, 11, 12}) EXPECT_EQ(in.Coefficient(k), 0.0) << "entry " << k;
    EXPECT_EQ(in.Coefficient(13), 1.0);
    EXPECT_EQ(in.Coefficient(14), -1.0);
    EXPECT_EQ(in.Value(4), 0.0);
    EXPECT_EQ(in.Value(5), 0.0);

    // No range is tracked and no law is checked: DS may jump anywhere with a large step.
    for (double ds : {5.0, -5.0, 0.0}) {
        EXPECT_FALSE(Requests(host, ds)) << "DS = " << ds;
    }
    for (int k : {4, 6, 9, 10, 11, 12}) EXPECT_EQ(in.Coefficient(k), 0.0) << "entry " << k;
    EXPECT_TRUE(host.messages.empty());
}

// ---- Containment of the backlash range in the second-step range -----------------------------

// DSBKLU = 2, DSBKLL = -1, DSSTPU = 1, DSSTPL = -5: the second step is off for the whole
// run, so DS crossing DSSTPU inside the backlash range asks for nothing, and the limits are
// never corrected (the second-step stage does not run).
TEST_F(HostTest, ASecondStepThatDoesNotContainTheBacklashIsNeverTracked) {
    ASSERT_EQ(host.Create(ParameterList({{"DSBKLU", "2"}, {"DSBKLL", "-1"}, {"DSSTPU", "1"},
                                         {"DSSTPL", "-5"}, {"KSTPEXP", "2"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_FALSE(Requests(host, 1.5)) << "beyond DSSTPU, inside the backlash range";
    EXPECT_FALSE(Requests(host, -1.0 + 0.5)) << "inside both";
    EXPECT_TRUE(Requests(host, 2.5)) << "the backlash range is tracked";
    EXPECT_EQ(host.Output("DSSTPU"), 1.0);
    EXPECT_EQ(host.Output("DSSTPL"), -5.0);
    EXPECT_TRUE(host.messages.empty());
}

// ---- DS0 in the regions ---------------------------------------------------------------------

enum class Range { Backlash, SecondStep };
enum class Region { Below, Inside, Above, None };

struct PlacementCase {
    const char* label;
    Range range;
    double ds0;
    Region expected;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.label; }

class InitialRegion : public HostTestWithParam<PlacementCase> {};

// The range is [-1, 1] with every force coefficient 0 (no change check can ask for a
// step). The committed region shows in which probes ask for a smaller step: from below
// only DS >= 1, from above only DS <= -1, from inside both, from no region neither.
TEST_P(InitialRegion, IsPlacedFromDS0) {
    const PlacementCase& c = GetParam();
    const bool bkl = c.range == Range::Backlash;
    ScriptReferences(host, {{"ds0", c.ds0}});
    const std::string ds0 = std::isnan(c.ds0) ? "ds0" : std::to_string(c.ds0);
    ASSERT_EQ(host.Create(ParameterList({{bkl ? "DSBKLU" : "DSSTPU", "1"},
                                         {bkl ? "DSBKLL" : "DSSTPL", "-1"},
                                         {"DS0", ds0}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    Instance& in = host.instance();
    if (std::isnan(c.ds0)) {
        EXPECT_TRUE(std::isnan(in.Value(4)));
        EXPECT_TRUE(std::isnan(in.Value(5)));
    } else {
        EXPECT_EQ(in.Value(4), c.ds0);
        EXPECT_EQ(in.Value(5), c.ds0);
    }
    EXPECT_EQ(host.Output("DS"), 0.0) << "DS is read back only by the first evaluate";

    const bool up = Requests(host, 2.0);
    const bool down = Requests(host, -2.0);
    const bool centre = Requests(host, 0.0);
    switch (c.expected) {
        case Region::Below:
            EXPECT_TRUE(up);
            EXPECT_FALSE(down);
            EXPECT_TRUE(centre);
            break;
        case Region::Inside:
            EXPECT_TRUE(up);
            EXPECT_TRUE(down);
            EXPECT_FALSE(centre);
            break;
        case Region::Above:
            EXPECT_FALSE(up);
            EXPECT_TRUE(down);
            EXPECT_TRUE(centre);
            break;
        case Region::None:
            EXPECT_FALSE(up);
            EXPECT_FALSE(down);
            EXPECT_FALSE(centre);
            break;
    }
    EXPECT_EQ(host.Release(), UDM_OK);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, InitialRegion,
    ::testing::Values(PlacementCase{"BacklashOnLowerLimitIsBelow", Range::Backlash, -1.0, Region::Below},
                      PlacementCase{"BacklashOnUpperLimitIsAbove", Range::Backlash, 1.0, Region::Above},
                      PlacementCase{"BacklashZeroIsInside", Range::Backlash, 0.0, Region::Inside},
                      PlacementCase{"BacklashFarBelow", Range::Backlash, -3.0, Region::Below},
                      PlacementCase{"BacklashFarAbove", Range::Backlash, 3.0, Region::Above},
                      PlacementCase{"BacklashNotANumberIsNowhere", Range::Backlash, kNaN, Region::None},
                      PlacementCase{"SecondStepOnLowerLimitIsBelow", Range::SecondStep, -1.0, Region::Below},
                      PlacementCase{"SecondStepOnUpperLimitIsAbove", Range::SecondStep, 1.0, Region::Above},
                      PlacementCase{"SecondStepZeroIsInside", Range::SecondStep, 0.0, Region::Inside},
                      PlacementCase{"SecondStepNotANumberIsNowhere", Range::SecondStep, kNaN, Region::None}),
    CaseLabel());

// Both ranges are placed from the same DS0: [-1, 1] inside [-2, 2], DS0 = 1.5 is above the
// backlash range and inside the second step. A move to 2.5 crosses only the second-step
// limit, a move to 0 only the backlash limit.
TEST_F(HostTest, BothRangesArePlacedFromTheSameDS0) {
    ASSERT_EQ(host.Create(ParameterList({{"DSBKLU", "1"}, {"DSBKLL", "-1"}, {"DSSTPU", "2"},
                                         {"DSSTPL", "-2"}, {"DS0", "1.5"}})),
              UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_FALSE(Requests(host, 1.25));
    EXPECT_TRUE(Requests(host, 2.5)) << "second step: inside -> above";
    EXPECT_TRUE(Requests(host, 0.0)) << "backlash: above -> inside";
}

}  // namespace
}  // namespace tevrak_test
