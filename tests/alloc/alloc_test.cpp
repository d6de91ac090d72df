// The plug-in's allocations as the process's allocator sees them: one block per
// reference text at create, all of them freed at release, and a text that cannot be
// copied turning its slot into a literal that holds its default.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "alloc_host.h"
#include "test_host.h"

namespace tevrak_test {
namespace {

const char* const kNoMemoryText = "Tevrak: Cannot allocate memory !\n Please check the UDC !";

constexpr double kCallRecord[TEVRAK_CALL_RECORD_DOUBLES] = {};

// A writable copy of a list text, made before any switch is set.
std::vector<char> Writable(const std::string& text) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    return bytes;
}

std::string Numbered(const std::string& prefix, int count) {
    std::string list;
    for (int k = 0; k < count; ++k) list += (k == 0 ? "" : ",") + prefix + std::to_string(k);
    return list;
}

class AllocTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (HasFatalFailure()) return;
        UsePausingCallbacks(host);
    }

    void TearDown() override {
        FailNextAllocations(0);
        StopCounting();
        if (created_) {
            EXPECT_EQ(host.Release(), UDM_OK);
        }
    }

    // UDMMain directly on the instance; every lock is released afterwards.
    int32_t Direct(int32_t action, char* text) {
        double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
        const int32_t rc = CallDirect(host, host.instance(), action, text, kCallRecord, reply);
        const PauseAllocationSwitches pause;  // the test's own bookkeeping
        locks_left_ += HostMemory::Get().LockedHandles().size();
        // The counts create writes are the host's to expect from now on.
        if (action == UDM_CREATE) host.instance().AcceptExchange();
        return rc;
    }

    std::size_t locks_left_ = 0;
    bool created_ = false;
};

// ---- Create allocates one block per reference, release frees them all ------------------

struct CountCase {
    const char* label;
    bool null_list;
    std::string list;
    std::size_t references;  // texts create copies
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.label; }
};

class TextBlocks : public AllocTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TextBlocks, OnePerReferenceAllFreedAtRelease) {
    const CountCase& c = GetParam();
    std::vector<char> list = Writable(c.list);
    char* text = c.null_list ? nullptr : list.data();

    StartCounting();
    const int32_t create_rc = Direct(UDM_CREATE, text);
    const std::size_t created = Count();
    const std::size_t live_after_create = Outstanding();
    const std::size_t freed_by_create = FreeCount();
    const int32_t release_rc = Direct(UDM_RELEASE, nullptr);
    const std::size_t allocated_by_release = Count() - created;
    const std::size_t freed_by_release = FreeCount() - freed_by_create;
    const std::size_t live_after_release = Outstanding();
    const int32_t second_rc = Direct(UDM_RELEASE, nullptr);
    const std::size_t freed_by_second = FreeCount() - freed_by_create - freed_by_release;
    StopCounting();

    EXPECT_EQ(create_rc, UDM_OK);
    EXPECT_EQ(release_rc, UDM_OK);
    EXPECT_EQ(second_rc, UDM_OK);
    EXPECT_EQ(locks_left_, 0u);
    EXPECT_EQ(created, c.references) << "create: one block per reference text";
    EXPECT_EQ(live_after_create, c.references);
    EXPECT_EQ(freed_by_create, 0u);
    EXPECT_EQ(allocated_by_release, 0u);
    EXPECT_EQ(freed_by_release, c.references) << "release frees every text";
    EXPECT_EQ(live_after_release, 0u) << "release frees exactly the blocks create allocated";
    EXPECT_EQ(freed_by_second, 0u) << "a second release frees nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TextBlocks,
    ::testing::Values(CountCase{"NullList", true, "", 0},
                      CountCase{"EmptyList", false, "", 0},
                      CountCase{"NumbersOnly", false, "1,2k,3m,-4,.5", 0},
                      CountCase{"EmptyItems", false, ",,,,", 0},
                      CountCase{"ThreeReferences", false, "a,1k, b ,,c", 3},
                      CountCase{"BlankItem", false, " ", 1},
                      CountCase{"FortyReferencesCopyThirtyOne", false, Numbered("r", 40), 31},
                      CountCase{"OneMegabyteReference", false, std::string(1u << 20, 'a'), 1}),
    CaseLabel());

// ---- A text that cannot be copied --------------------------------------------------------

struct CopyFailureCase {
    const char* label;
    std::string list;
    int failures;                           // the first `failures` text copies fail
    std::vector<std::pair<std::string, double>> outputs;  // after evaluate
    std::vector<std::string> resolved;      // texts resolved at initialise, in order
    friend void PrintTo(const CopyFailureCase& c, std::ostream* os) { *os << c.label; }
};

class CopyFailure : public AllocTest, public ::testing::WithParamInterface<CopyFailureCase> {};

// The severity-3 message is sent once per failed copy; the slot is a literal holding its
// default (never resolved, never refreshed), create returns UDM_OK and reads the rest.
// The block held zeros before create, so only create's own setting makes the slot a
// literal.
TEST_P(CopyFailure, LeavesALiteralHoldingTheDefault) {
    const CopyFailureCase& c = GetParam();
    host.resolve_replies = {{"a", {1, 0}}, {"b", {2, 0}}, {"c", {3, 0}}, {"cnd", {18, 0}}};
    host.value_reply = [](double ref_a, double) { return 0.25 * ref_a; };
    Instance& in = host.instance();
    std::memset(HostMemory::Get().Bytes(in.instance_handle()), 0, TEVRAK_INSTANCE_SIZE);
    std::vector<char> list = Writable(c.list);

    created_ = true;
    StartCounting();
    FailNextAllocations(c.failures);
    const int32_t rc = Direct(UDM_CREATE, list.data());
    const int unused_failures = PendingFailures();
    FailNextAllocations(0);
    const std::size_t copies = Count();
    StopCounting();

    EXPECT_EQ(rc, UDM_OK);
    EXPECT_EQ(locks_left_, 0u);
    EXPECT_EQ(unused_failures, 0) << "create made fewer allocations than the failures set";
    EXPECT_EQ(copies, c.resolved.size()) << "only the texts that were copied hold a block";
    ASSERT_EQ(host.messages.size(), static_cast<std::size_t>(c.failures));
    for (const MessageRecord& m : host.messages) {
        EXPECT_EQ(m.severity, TEVRAK_SEVERITY_FATAL);
        EXPECT_EQ(m.text, kNoMemoryText);
    }

    host.ClearRecords();
    ASSERT_EQ(host.Initialise(), UDM_OK);
    std::vector<std::string> resolved;
    for (const ServiceRecord& s : host.ServicesWithCode(SVC_RESOLVE)) {
        EXPECT_FALSE(s.text_null) << "a null text reached the host";
        resolved.push_back(s.text);
    }
    EXPECT_EQ(resolved, c.resolved);
    host.ClearRecords();
    ASSERT_EQ(
        host.Evaluate({.time = 1e-3, .step = 1e-3, .derivative_coefficient = 1000.0, .restart_mark = 0.0, .hmin = 1e-9})
            .rc,
        UDM_OK);
    EXPECT_EQ(host.ServicesWithCode(SVC_VALUE).size(), c.resolved.size())
        << "a failed slot is not refreshed";
    for (const auto& [name, value] : c.outputs) EXPECT_EQ(host.Output(name), value) << name;

    created_ = false;
    EXPECT_EQ(Direct(UDM_RELEASE, nullptr), UDM_OK);
    EXPECT_EQ(Outstanding(), 0u) << "release frees every text that was copied";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CopyFailure,
    ::testing::Values(
        CopyFailureCase{"BetweenTwoNumbers", "1k,b,3", 1,
                        {{"C", 1000.0}, {"KVSC", 0.0}, {"CMUL", 3.0}}, {}},
        CopyFailureCase{"FirstOfTwo", "a,b", 1, {{"C", 0.0}, {"KVSC", 0.5}}, {"b"}},
        CopyFailureCase{"TwoOfThree", "a,b,c", 2, {{"C", 0.0}, {"KVSC", 0.0}, {"CMUL", 0.75}},
                        {"c"}},
        CopyFailureCase{"ConditionerKeepsItsDefaultOne", ParameterList({{"KBKLCND", "cnd"}}), 1,
                        {{"KBKLCND", 1.0}}, {}}),
    CaseLabel());

}  // namespace
}  // namespace tevrak_test
