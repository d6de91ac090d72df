// Finite forces for every accepted parameter set, as a host meets them: lists whose items
// lie inside their slots' bounds (tiny shape coefficients, steep or inverted blends, tiny
// conditioners) are created, initialised and evaluated once with a step that cannot shrink
// (step 1e-4, hmin 1e-3); every output, every stamped coefficient and every right-hand-side
// value must be finite, and no law's force may stand at the saturation bound unless the
// law's value is that large. The named cases give the value each law tends to; a seeded
// property test draws lists over the whole accepted range of every slot.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "finite_forces_check.h"
#include "motion_helpers.h"
#include "test_host.h"

namespace tevrak_test {
namespace {

using tevrak_finite::Observed;

constexpr double kStep = 1e-4;
constexpr double kHmin = 1e-3;  // above the step: no evaluation asks for a smaller one
// Where the bell passes through e^-1: its value formed in logarithms, a few ulp of ln
// amplified by the exponent.
constexpr double kBellTolerance = 1e-11;

// Evaluates at `time` with the motion (ds, dv) and reads every output, coefficient and
// right-hand-side value.
Observed EvaluateAt(TestHost& host, double time, double ds, double dv) {
    Instance& in = host.instance();
    SetMotion(in, ds, dv);
    MarkRhs(in);
    const CallResult r = host.Evaluate(
        {.time = time, .step = kStep, .derivative_coefficient = 1.0 / kStep, .restart_mark = 0.0, .hmin = kHmin});
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_FALSE(Refused(r)) << "a step request although the step cannot shrink";
    Observed o{};
    for (int i = 1; i <= tevrak_finite::kOutputs; ++i) o.outputs[i] = host.OutputValue(i).reply[0];
    for (int k = 0; k < 16; ++k) o.coefficients[k] = in.Coefficient(k);
    for (int i = 0; i < 6; ++i) o.rhs[i] = in.Rhs(i);
    return o;
}

double OutputNamed(const Observed& o, const std::string& name) {
    for (int i = 1; i <= kOutputCount; ++i) {
        if (name == kCatalogue[kFirstOutputEntry + i - 1].name) return o.outputs[i];
    }
    ADD_FAILURE() << "no output " << name;
    return 0.0;
}

tevrak_finite::InForce InForceOf(const Observed& o) {
    tevrak_finite::ParameterDraw none{};
    for (int k = 0; k < tevrak_finite::kSlots; ++k) none.intended[k] = tevrak_finite::kDefaults[k];
    return tevrak_finite::ValuesInForce(none, o.outputs);
}

// ---- The faults, one named case each ----------------------------------------------------

struct Expected {
    const char* output;
    double value;
    double rel_tol;  // 0: to the bit
};

struct NamedCase {
    std::string label;
    std::string list;
    double ds;
    double dv;
    std::vector<Expected> expected;
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.label; }

// Backlash from -1 mm to 1 mm, KVSC 10 outside, KBKL 50 inside.
const std::string kSteep = "1e5,10,,,,,,,,,,,1m,-1m,1e3,50,104";       // KBKLEXP = 104
const std::string kInverted = "1e5,10,,,,,,,,,,,1m,-1m,1e3,50,-110";    // KBKLEXP = -110
const std::string kNarrow = "1e5,10,,,,,,,,,,,1m,-1m,1e3,50,300,1e-300";  // KBKLCND = 1e-300
// Second step from -1 mm to 1 mm, KSTP 50 outside, KSTPEXP = 150.
const std::string kSecondStep = "1e5,10,,,,,,,,,,,,,,,,,1m,-1m,1e3,50,150";

std::vector<NamedCase> NamedCases() {
    const double kBellAtLimit = 10.0 + 40.0 * std::exp(-1.0);  // KVSC - (KVSC - KBKL) e^-1
    const double dv = 0.01;
    std::vector<NamedCase> cases = {
        // A steep bell (q overflows, |DS|^p underflows): KBKL well inside, KVSC beyond.
        {"SteepBellAtCentre", kSteep, 0.0, dv,
         {{"KVSCBKL", 50, 0}, {"KVSCRES", 50, 0}, {"FFRC", 50 * dv, 0}}},
        {"SteepBellInside", kSteep, 0.2e-3, dv,
         {{"KVSCBKL", 50, 0}, {"KVSCRES", 50, 0}, {"FFRC", 50 * dv, 0}}},
        {"SteepBellHalfway", kSteep, 0.5e-3, dv, {{"KVSCBKL", 50, 0}, {"FFRC", 50 * dv, 0}}},
        {"SteepBellAtLimit", kSteep, 1e-3, dv, {{"KVSCBKL", kBellAtLimit, kBellTolerance}}},
        {"SteepBellBeyond", kSteep, 2e-3, dv, {{"KVSCBKL", 10, 0}, {"FFRC", 10 * dv, 0}}},
        {"SteepBellBelow", kSteep, -2e-3, -dv, {{"KVSCBKL", 10, 0}, {"FFRC", -10 * dv, 0}}},
        // A negative exponent turns the bell over: KVSC inside, KBKL outside.
        {"InvertedBellAtCentre", kInverted, 0.0, dv, {{"KVSCBKL", 10, 0}, {"FFRC", 10 * dv, 0}}},
        {"InvertedBellInside", kInverted, 0.5e-3, dv, {{"KVSCBKL", 10, 0}}},
        {"InvertedBellBeyond", kInverted, 2e-3, dv, {{"KVSCBKL", 50, 0}, {"FFRC", 50 * dv, 0}}},
        // A bell 1e-153 m wide: KBKL at the very centre only.
        {"NarrowBellAtCentre", kNarrow, 0.0, dv, {{"KVSCBKL", 50, 0}}},
        {"NarrowBellInside", kNarrow, 0.5e-3, dv, {{"KVSCBKL", 10, 0}, {"FFRC", 10 * dv, 0}}},
        {"NarrowBellBeyond", kNarrow, 2e-3, dv, {{"KVSCBKL", 10, 0}}},
        // The second-step blend: KVSC inside, KSTP beyond.
        {"SecondStepBellAtCentre", kSecondStep, 0.0, dv, {{"KVSCSTP", 10, 0}, {"KVSCRES", 10, 0}}},
        {"SecondStepBellInside", kSecondStep, 0.5e-3, dv, {{"KVSCSTP", 10, 0}, {"FFRC", 10 * dv, 0}}},
        {"SecondStepBellBeyond", kSecondStep, 2e-3, dv, {{"KVSCSTP", 50, 0}, {"KVSCRES", 50, 0}}},
    };
    // Shape coefficients so small that C / p or KVSC / p overflows: the linear limit.
    const double c = 1e5;
    const std::pair<double, const char*> positions[] = {
        {0.0, "AtZero"}, {1e-3, "At1mm"}, {-2e-3, "AtMinus2mm"}, {1.0, "At1m"}};
    for (const auto& [ds, at] : positions) {
        cases.push_back({std::string("TinyCPGR") + at, "1e5,10,,,,,,,1e-304", ds, 0.0,
                         {{"FSTFPGR", c * ds, 0}, {"FSTF", c * ds, 0}}});
        cases.push_back({std::string("TinyCDGR") + at, "1e5,10,,,,,,,,,1e-304", ds, 0.0,
                         {{"FSTFDGR", c * ds, 0}, {"FSTF", c * ds, 0}}});
    }
    const std::pair<double, const char*> velocities[] = {
        {0.0, "AtRest"}, {0.01, "Forward"}, {-3.0, "Backward"}};
    for (const auto& [v, at] : velocities) {
        cases.push_back({std::string("TinyKPGR") + at, "1e5,10,,,,,,,,1e-309", 0.0, v,
                         {{"FFRCPGR", 10 * v, 0}, {"FFRC", 10 * v, 0}}});
        cases.push_back({std::string("TinyKDGR") + at, "1e5,10,,,,,,,,,,1e-309", 0.0, v,
                         {{"FFRCDGR", 10 * v, 0}, {"FFRC", 10 * v, 0}}});
    }
    return cases;
}

class FaultCase : public HostTestWithParam<NamedCase> {};

TEST_P(FaultCase, GivesTheLawsLimitAndFiniteStamps) {
    const NamedCase& c = GetParam();
    ASSERT_EQ(host.Create(c.list), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    const Observed o = EvaluateAt(host, kStep, c.ds, c.dv);
    EXPECT_EQ(tevrak_finite::CheckFinite(o), "");
    EXPECT_EQ(tevrak_finite::CheckBounds(o, InForceOf(o)), "");
    for (const Expected& e : c.expected) {
        const double actual = OutputNamed(o, e.output);
        if (e.rel_tol == 0.0) {
            EXPECT_EQ(actual, e.value) << e.output;
        } else {
            EXPECT_NEAR(actual, e.value, e.rel_tol * std::fabs(e.value)) << e.output;
        }
    }
    // The force sum on the right-hand side: S on the second row, -S on the third.
    EXPECT_EQ(o.rhs[2], -o.rhs[1]);
}

INSTANTIATE_TEST_SUITE_P(FiniteForces, FaultCase, ::testing::ValuesIn(NamedCases()), CaseLabel{});

// ---- The property test --------------------------------------------------------------------

constexpr int kFirstParameterOutput = 29;  // outputs 29..56 report the parameters in force
constexpr uint64_t kSeed = 0x7E5A11F1A17E0011ull;
constexpr int kCases = 1000;

// Each case: a drawn list (literals and references the host values), create, initialise,
// an evaluation at a drawn motion, accept, and a second evaluation at another.
TEST(FiniteForcesProperty, EveryAcceptedListGivesFiniteStampsAndHonestBounds) {
    tevrak_finite::SplitMix64 source{kSeed};
    int failures = 0;
    for (int n = 0; n < kCases && failures < 5; ++n) {
        const tevrak_finite::ParameterDraw draw = tevrak_finite::DrawParameters(source);
        TestHost host;
        ASSERT_TRUE(host.loaded()) << host.load_error();
        host.move_blocks_between_calls = false;  // the frame tests move them; here: many cases
        for (int k = 0; k < tevrak_finite::kSlots; ++k) {
            host.resolve_replies[tevrak_finite::ReferenceName(k)] = {static_cast<double>(k), 0.0};
        }
        host.value_reply = [&draw](double ref_a, double) {
            return tevrak_finite::ReferenceValue(draw, ref_a);
        };
        ASSERT_EQ(host.Create(draw.list), UDM_OK);
        ASSERT_EQ(host.Initialise(), UDM_OK);
        double time = 0.0;
        for (int evaluation = 0; evaluation < 2; ++evaluation) {
            // The parameters in force come with the outputs; the first call only reads them.
            Observed before{};
            for (int i = kFirstParameterOutput; i <= tevrak_finite::kOutputs; ++i) {
                before.outputs[i] = host.OutputValue(i).reply[0];
            }
            const tevrak_finite::InForce in_force = tevrak_finite::ValuesInForce(draw, before.outputs);
            const tevrak_finite::Motion m = tevrak_finite::DrawMotion(source, in_force);
            time += kStep;
            const Observed o = EvaluateAt(host, time, m.ds, m.dv);
            std::string fault = tevrak_finite::CheckFinite(o);
            if (fault.empty()) {
                fault = tevrak_finite::CheckBounds(o, tevrak_finite::ValuesInForce(draw, o.outputs));
            }
            if (!fault.empty()) {
                ++failures;
                ADD_FAILURE() << fault << "\n  case " << n << ", evaluation " << evaluation
                              << "\n  list \"" << draw.list << "\"\n  DS " << m.ds << " DV " << m.dv;
                break;
            }
            ASSERT_EQ(host.Accept(), UDM_OK);
        }
    }
}

// ---- Where the second-step coefficient is kept -------------------------------------------

// A backlash range of no width, in force because its lower limit is a reference of value 0,
// inside a second step from 0 to 1 mm. At DS = 0 the position stands above the backlash
// range and on the second step's lower limit, the far side, where KVSCSTP keeps its value:
// 0 at the first evaluation after initialise, and with it KVSCRES and FFRC. With a literal
// 0 there is no backlash range and KVSCSTP is KSTP. The property check knows that case and
// still holds the coefficient to its bounds wherever the element sets it.
TEST(KeptSecondStepCoefficient, AReferencedBacklashOfNoWidthKeepsItAtZero) {
    const std::pair<std::string, double> lists[] = {
        {"4.5,50,,,,,,,,,,,,r,,,,,1m,0,1e5,20", 0.0},  // DSBKLL a reference of value 0
        {"4.5,50,,,,,,,,,,,,0,,,,,1m,0,1e5,20", 20.0},
    };
    for (const auto& [list, kvscstp] : lists) {
        TestHost fresh;
        ASSERT_TRUE(fresh.loaded()) << fresh.load_error();
        fresh.resolve_replies["r"] = {13.0, 0.0};
        fresh.value_reply = [](double, double) { return 0.0; };
        ASSERT_EQ(fresh.Create(list), UDM_OK);
        ASSERT_EQ(fresh.Initialise(), UDM_OK);
        const Observed o = EvaluateAt(fresh, kStep, 0.0, 1.0);
        EXPECT_EQ(OutputNamed(o, "KVSCSTP"), kvscstp) << list;
        EXPECT_EQ(OutputNamed(o, "KVSCRES"), kvscstp) << list;
        EXPECT_EQ(OutputNamed(o, "FFRC"), kvscstp) << list;

        tevrak_finite::ParameterDraw draw{};
        for (int k = 0; k < tevrak_finite::kSlots; ++k) draw.intended[k] = tevrak_finite::kDefaults[k];
        draw.items[tevrak_finite::DSBKLL].kind =
            list.find(",r,") != std::string::npos ? tevrak_finite::Item::kReference : tevrak_finite::Item::kLiteral;
        EXPECT_EQ(tevrak_finite::CheckBounds(o, tevrak_finite::ValuesInForce(draw, o.outputs)), "") << list;
        // Away from DS = 0 a coefficient outside its bounds is still a fault.
        Observed moved = o;
        moved.outputs[tevrak_finite::OUT_DS] = 0.5e-3;
        moved.outputs[tevrak_finite::OUT_KVSCSTP] = 0.0;
        EXPECT_NE(tevrak_finite::CheckBounds(moved, tevrak_finite::ValuesInForce(draw, moved.outputs)), "");
    }
}

// ---- A block the host never created ------------------------------------------------------

// Whatever the block holds, evaluate refreshes at most the 31 slots: with the host's
// filling byte in every bit of the slot bookkeeping, one value request per slot bit that
// exists, none for the bit past the table.
TEST_F(HostTest, EvaluateOfABlockNeverCreatedStaysWithinTheSlots) {
    SetMotion(host.instance(), 0.0, 0.0);
    const CallResult r = host.Evaluate(
        {.time = kStep, .step = kStep, .derivative_coefficient = 1.0 / kStep, .restart_mark = 0.0, .hmin = kHmin});
    EXPECT_EQ(r.rc, UDM_OK);
    uint32_t filled = 0;
    for (int byte = 0; byte < 4; ++byte) filled |= static_cast<uint32_t>(kGarbageByte) << (8 * byte);
    const int slot_bits = std::popcount(filled & ((uint32_t{1} << kParameterCount) - 1));
    EXPECT_EQ(static_cast<int>(host.ServicesWithCode(SVC_VALUE).size()), slot_bits);
}

}  // namespace
}  // namespace tevrak_test
