// The actions the host calls all the time — evaluate, accept step, output value and output
// index by name — allocate nothing and free nothing, and call the host only for what they
// need: evaluate one SVC_VALUE per referenced parameter (the two characteristics aside),
// then one SVC_CHARACTERISTIC per characteristic given as a reference; accept step and
// the outputs none. Shown in every configuration that takes another path through
// evaluate: the plain linear element, all laws at once, references, characteristics,
// refused steps, and the warnings of evaluate (whose formatting must not allocate either).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "alloc_host.h"
#include "catalogue_table.h"
#include "test_host.h"

namespace tevrak_test {
namespace {

// One evaluation: the call record's time, step and minimum step, the position difference
// in the node block; accepted afterwards when `accept` is set.
struct Step {
    double time;
    double step;
    double hmin;
    double ds;
    bool accept;
};

struct HotCase {
    const char* label;
    std::string list;
    std::vector<std::string> references;     // texts, resolved to (1, 0), (2, 0), ... in this order
    std::map<int, double> initial_answers;   // SVC_VALUE at initialise by ref_a (others 0.5)
    std::map<int, double> answers;           // SVC_VALUE at evaluate by ref_a (others 0.5)
    std::vector<Step> steps;
    int values;           // SVC_VALUE calls of every evaluate
    int characteristics;  // SVC_CHARACTERISTIC calls of an evaluate that reaches the characteristics
    bool requests;        // some evaluations end with a step request
    bool messages;        // some evaluations send a warning
    friend void PrintTo(const HotCase& c, std::ostream* os) { *os << c.label; }
};

// Allocations and frees seen while one kind of action ran.
struct Tally {
    std::size_t allocations = 0;
    std::size_t frees = 0;
    int calls = 0;
};

constexpr double kDerivativeCoefficient = 1000.0;

class HotPaths : public HostTestWithParam<HotCase> {
protected:
    void SetUp() override {
        HostTestWithParam<HotCase>::SetUp();
        if (HasFatalFailure()) return;
        UsePausingCallbacks(host);
    }
    void TearDown() override { StopCounting(); }

    // One direct call, its allocations and frees added to `tally`; then, with the switches
    // paused, the locks are checked. Returns the result code and the reply.
    CallResult Call(Tally& tally, int32_t action, char* text, const double* call) {
        CallResult result{0, {kReplySentinel, kReplySentinel}};
        const std::size_t allocations = Count();
        const std::size_t frees = FreeCount();
        result.rc = CallDirect(host, host.instance(), action, text, call, result.reply.data());
        tally.allocations += Count() - allocations;
        tally.frees += FreeCount() - frees;
        ++tally.calls;
        const PauseAllocationSwitches pause;
        EXPECT_TRUE(HostMemory::Get().LockedHandles().empty()) << "action " << action << " left a lock";
        return result;
    }
};

// The plug-in binds to this executable's allocator: a counted create copies its one
// reference text, and release frees it.
TEST_F(HostTest, CountingSeesThePluginsAllocations) {
    UsePausingCallbacks(host);
    std::vector<char> list = {'r', 'e', 'f', '\0'};
    const double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    StartCounting();
    EXPECT_EQ(CallDirect(host, host.instance(), UDM_CREATE, list.data(), call, reply), UDM_OK);
    const std::size_t created = Count();
    EXPECT_EQ(CallDirect(host, host.instance(), UDM_RELEASE, nullptr, call, reply), UDM_OK);
    const std::size_t freed = FreeCount();
    StopCounting();
    EXPECT_EQ(created, 1u);
    EXPECT_EQ(freed, 1u);
}

TEST_P(HotPaths, AllocateNothingAndCallOnlyTheNamedServices) {
    const HotCase& c = GetParam();
    for (std::size_t k = 0; k < c.references.size(); ++k) {
        host.resolve_replies[c.references[k]] = {static_cast<double>(k + 1), 0.0};
    }
    const std::map<int, double>* answers = &c.initial_answers;
    host.value_reply = [&answers](double ref_a, double) {
        const auto it = answers->find(static_cast<int>(ref_a));
        return it != answers->end() ? it->second : 0.5;
    };
    host.characteristic_reply = [](double ref_a, double, double x) { return 1000.0 * ref_a * x; };
    host.query.name = std::string(TEVRAK_INSTANCE_NAME_SIZE - 1, 'N');  // the longest name
    ASSERT_EQ(host.Create(c.list), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    answers = &c.answers;
    Instance& in = host.instance();
    in.SetValue(0, 0.3);
    in.SetValue(1, 0.1);
    in.SetValue(2, 0.3);
    in.SetValue(3, 12.0);
    in.SetDerivative(0, 2.0);
    in.SetDerivative(1, 1.0);

    // Everything the calls take, made before counting starts.
    std::vector<std::vector<char>> names;
    for (int k = 1; k <= kOutputCount; ++k) {
        const std::string name = OutputName(k);
        names.emplace_back(name.begin(), name.end());
    }
    names.push_back({'n', 'o', 'p', 'e'});
    names.push_back({});
    for (std::vector<char>& name : names) name.push_back('\0');
    std::vector<double> indices;
    for (int k = 0; k <= kOutputCount + 2; ++k) indices.push_back(k);
    for (const double odd : {-1.0, 65537.0, 1.9, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        indices.push_back(odd);
    }
    host.ClearRecords();
    host.services.reserve(4096);
    host.messages.reserve(1024);
    const double no_call[TEVRAK_CALL_RECORD_DOUBLES] = {};

    Tally evaluate, accept, output_value, output_index;
    int requests = 0;
    std::size_t messages = 0;
    StartCounting();
    for (const Step& s : c.steps) {
        {
            const PauseAllocationSwitches pause;
            in.SetValue(4, s.ds);
            host.ClearRecords();
        }
        const double call[TEVRAK_CALL_RECORD_DOUBLES] = {0.0, s.time, s.step, kDerivativeCoefficient, 1.0, s.hmin};
        const CallResult r = Call(evaluate, UDM_EVALUATE, nullptr, call);
        {
            const PauseAllocationSwitches pause;
            EXPECT_EQ(r.rc, UDM_OK);
            const bool request = r.reply[TEVRAK_REPLY_REPEAT_REQUEST] == 1.0;
            requests += request ? 1 : 0;
            messages += host.messages.size();
            // The refresh first, then the characteristics, unless the range tracking ended
            // the evaluation before them.
            std::vector<int32_t> codes;
            for (const ServiceRecord& service : host.services) codes.push_back(service.code);
            std::vector<int32_t> expected(static_cast<std::size_t>(c.values), SVC_VALUE);
            if (codes.size() > expected.size()) {
                expected.insert(expected.end(), static_cast<std::size_t>(c.characteristics), SVC_CHARACTERISTIC);
            }
            EXPECT_EQ(codes, expected) << "evaluate at t = " << s.time;
            host.ClearRecords();
        }
        if (s.accept) Call(accept, UDM_ACCEPT_STEP, nullptr, no_call);
        for (const double index : indices) {
            const double call_index[TEVRAK_CALL_RECORD_DOUBLES] = {index, 0.0, 0.0, 0.0, 0.0, 0.0};
            Call(output_value, UDM_OUTPUT_VALUE, nullptr, call_index);
        }
        for (std::vector<char>& name : names) Call(output_index, UDM_OUTPUT_INDEX, name.data(), no_call);
        const PauseAllocationSwitches pause;
        EXPECT_TRUE(host.services.empty()) << "accept step and the outputs call no service";
        EXPECT_TRUE(host.messages.empty()) << "accept step and the outputs send no message";
    }
    StopCounting();

    const std::pair<const char*, const Tally*> tallies[] = {
        {"evaluate", &evaluate}, {"accept step", &accept}, {"output value", &output_value},
        {"output index", &output_index}};
    for (const auto& [action, tally] : tallies) {
        EXPECT_EQ(tally->allocations, 0u) << action << ": allocations in " << tally->calls << " calls";
        EXPECT_EQ(tally->frees, 0u) << action << ": frees in " << tally->calls << " calls";
    }
    EXPECT_GT(accept.calls, 0);
    // The case takes the path it is named for.
    EXPECT_EQ(requests > 0, c.requests) << requests << " step requests";
    EXPECT_EQ(messages > 0, c.messages) << messages << " messages";
    EXPECT_EQ(host.Release(), UDM_OK);
}

// Steps at hmin: every evaluation runs to the stamping.
std::vector<Step> Walk(double from, double by, int count) {
    std::vector<Step> steps;
    for (int k = 0; k < count; ++k) steps.push_back({1e-3 * (k + 1), 1e-3, 1e-3, from + by * k, true});
    return steps;
}

std::string AllLaws(const char* ds0) {
    return ParameterList(
    {{"C", "1000"}, {"KVSC", "5"}, {"CMUL", "100"}, {"CEXP", "2.5"}, {"KMUL", "10"}, {"KEXP", "1.5"},
     {"KVSCMUL", "3"}, {"KVSCEXP", "2"}, {"CPGR", "50"}, {"KPGR", "0.5"}, {"CDGR", "20"},
     {"KDGR", "0.5"}, {"DSBKLU", "0.01"}, {"DSBKLL", "-0.01"}, {"CBKL", "200"}, {"KBKL", "8"},
     {"KBKLEXP", "2"}, {"KBKLCND", "1"}, {"DSSTPU", "0.02"}, {"DSSTPL", "-0.02"}, {"CSTP", "5000"},
     {"KSTP", "12"}, {"KSTPEXP", "2"}, {"KSTPCND", "1"}, {"DS0", ds0}});
}
const std::string kAllLaws = AllLaws("0.015");

// The second-step upper limit, a reference, falls below the backlash limit after
// initialise: every evaluation corrects it and warns; a jump across the backlash range at
// hmin warns too. The times are printed with all their digits.
const std::string kWarnings = ParameterList({{"C", "1000"}, {"KVSC", "5"}, {"DSBKLU", "0.01"},
                                             {"DSBKLL", "-0.01"}, {"DSSTPU", "stpu"},
                                             {"DSSTPL", "-0.03"}, {"DS0", "-0.015"}});
const std::vector<Step> kWarningSteps = {
    {1e300, 1e-3, 1e-3, 0.015, true},
    {std::numeric_limits<double>::denorm_min(), 1e-3, 1e-3, -0.015, true},
    {-1.2345678901234567e-300, 1e-3, 1e-3, 0.015, true},
    {std::numeric_limits<double>::quiet_NaN(), 1e-3, 1e-3, -0.015, true},
    {-std::numeric_limits<double>::infinity(), 1e-3, 1e-3, 0.015, true}};

// A crossing of the backlash limit with a step above hmin is refused; a change of the
// law sums from committed zeros is refused while the step can shrink.
const std::vector<Step> kRefusedSteps = {
    {1e-3, 1e-3, 1e-6, 0.005, false}, {1e-3, 1e-3, 1e-6, 0.02, false}, {1e-3, 5e-4, 1e-6, 0.02, false},
    {1e-3, 1e-6, 1e-6, 0.02, true},   {2e-3, 1e-3, 1e-6, 0.03, false}, {2e-3, 1e-3, 1e-3, 0.03, true}};

INSTANTIATE_TEST_SUITE_P(
    Configurations, HotPaths,
    ::testing::Values(
        HotCase{"LinearOnly", "1000,5", {}, {}, {}, Walk(0.001, 0.001, 5), 0, 0, false, false},
        HotCase{"AllLaws", kAllLaws, {}, {}, {}, Walk(0.015, 0.002, 12), 0, 0, false, false},
        HotCase{"AllLawsBelowTheRanges", AllLaws("-0.015"), {}, {}, {}, Walk(-0.015, -0.003, 5), 0, 0, false, false},
        HotCase{"References",
                ParameterList({{"C", "c"}, {"KVSC", "k"}, {"CMUL", "m"}, {"CEXP", "e"}, {"CPGR", "p"},
                               {"DSBKLU", "u"}, {"DSBKLL", "l"}, {"KEXT", "w"}, {"DS0", "s0"}}),
                {"c", "k", "m", "e", "p", "u", "l", "w", "s0"},
                {{1, 1000.0}, {2, 5.0}, {3, 10.0}, {4, 2.0}, {5, 3.0}, {6, 0.01}, {7, -0.01}, {8, 1.0}, {9, 0.0}},
                {{1, 1000.0}, {2, 5.0}, {3, 10.0}, {4, 2.0}, {5, 3.0}, {6, 0.01}, {7, -0.01}, {8, 1.0}, {9, 0.0}},
                Walk(0.0, 0.001, 6), 9, 0, false, false},
        HotCase{"Characteristics",
                ParameterList({{"C", "1000"}, {"KVSC", "5"}, {"FSTFCH", "curve_ds"}, {"KSTFCH", "gain"},
                               {"FFRCCH", "curve_dv"}, {"FEXT", "force"}}),
                {"curve_ds", "gain", "curve_dv", "force"}, {{2, 2.0}, {4, 3.0}}, {{2, 2.0}, {4, 3.0}},
                Walk(0.001, 0.001, 6), 2, 2, false, false},
        HotCase{"StepRequests", kAllLaws, {}, {}, {}, kRefusedSteps, 0, 0, true, false},
        HotCase{"CharacteristicsWithStepRequests",
                ParameterList({{"C", "1000"}, {"DSBKLU", "0.01"}, {"DSBKLL", "-0.01"},
                               {"FSTFCH", "curve_ds"}, {"FFRCCH", "curve_dv"}, {"FEXT", "force"}}),
                {"curve_ds", "curve_dv", "force"}, {{3, 2.0}}, {{3, 2.0}}, kRefusedSteps, 1, 2, true, false},
        HotCase{"Warnings", kWarnings, {"stpu"}, {{1, 0.02}}, {{1, 0.005}}, kWarningSteps, 1, 0, false, true}),
    CaseLabel());

}  // namespace
}  // namespace tevrak_test
