// The frame of the plug-in as a host meets it: the five exports, the lock protocol of
// UDMMain on every way out, create on a garbage block, the matrix pattern and the
// instance-name query of initialise, and the stamps of a plain linear element.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "test_host.h"

namespace tevrak_test {
namespace {

using Op = LockEvent::Op;

// Builds an expected lock log from a short list of steps: 'L' stands for a lock and whatever other
// letter is given for an unlock. Each event is marked as successful, so tests that expect a failed
// lock write their LockEvent list out by hand.
std::vector<LockEvent> Sequence(std::initializer_list<std::pair<char, TevrakHandle>> steps) {
    std::vector<LockEvent> events;
    for (const auto& [op, handle] : steps) {
        events.push_back({op == 'L' ? Op::Lock : Op::Unlock, handle, true});
    }
    return events;
}

// The lock log as text. The tests compare logs in this form so that a mismatch prints the whole
// sequence. After create, initialise and one more action the expected text holds that last
// action's locks alone, so the log covers one call to the plug-in, not the life of the instance.
std::string LastLog() { return DescribeLog(HostMemory::Get().Log()); }

// The records an action is called with: output index 1 in [0], a small evaluate step.
constexpr double kCallRecord[TEVRAK_CALL_RECORD_DOUBLES] = {1.0, 1e-3, 1e-3, 1000.0, 0.0, 1e-9};

// Runs `action` on the instance with the texts the action expects (create: none).
int32_t RunAction(TestHost& host, Instance& in, int32_t action, double* reply) {
    // A writable array and not a literal, because the text is handed over as a char pointer.
    // Create gets null instead: its text is the parameter list, and "DS" would be read as one.
    char name[] = "DS";
    return host.Main(action, action == UDM_CREATE ? nullptr : name, kCallRecord, reply, in);
}

// One action code with the label that names its test. GoogleTest finds PrintTo by
// argument-dependent lookup; without it a failure would show the struct as raw bytes.
struct ActionCase {
    const char* label;
    int32_t action;
    friend void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.label; }
};

// The seven actions of the plug-in and three codes that are none of them: the neighbours 0 and 8
// and a negative one. The checks of the prologue hold for unknown codes too, since the outer
// blocks are locked before the code matters.
const ActionCase kEveryAction[] = {
    {"Create", UDM_CREATE},        {"Initialise", UDM_INITIALISE},
    {"Evaluate", UDM_EVALUATE},    {"AcceptStep", UDM_ACCEPT_STEP},
    {"OutputIndex", UDM_OUTPUT_INDEX}, {"OutputValue", UDM_OUTPUT_VALUE},
    {"Release", UDM_RELEASE},      {"Action0", 0},
    {"Action8", 8},                {"ActionMinus1", -1},
};

// ---- The exports ------------------------------------------------------------------------

TEST(Exports, TheLibraryLoadsWithAllFiveExports) {
    TestHost host;
    ASSERT_TRUE(host.loaded()) << host.load_error();
    EXPECT_NE(host.exports().udm_init, nullptr);
    EXPECT_NE(host.exports().udm_main, nullptr);
    EXPECT_NE(host.exports().list_node_info, nullptr);
    EXPECT_EQ(host.exports().model_opt(), 9);
    EXPECT_EQ(host.exports().version_number(), 2);
}

// Every defined dynamic symbol of the library, from the system's symbol lister.
std::set<std::string> DefinedDynamicSymbols(const char* library, std::string& error) {
    // Runs nm on the library and returns one "name type" string per symbol, such as "UDMMain T".
    // Errors come back through the error text, which the caller must check before it trusts the
    // set, because a failed run can return an empty or partial one.
    std::set<std::string> names;
    // The error stream is joined to the output, so that what nm complains about lands in the
    // collected text and can be shown when the command fails. The quotes keep a path with spaces
    // in one piece.
    const std::string command = std::string("nm -D --defined-only '") + library + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        error = "cannot run: " + command;
        return names;
    }
    char line[1024];
    std::string all;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        all += line;
        // Each width in the scan below is one less than its array, which leaves room for the
        // terminating NUL: 255 for 256, 7 for 8 and 699 for 700.
        char address[256], type[8], name[700];
        // A line with fewer than three fields is not a symbol and is passed over. An error message
        // of three words would get through, but then nm also exits with a failure and the caller
        // stops on the error text.
        if (std::sscanf(line, "%255s %7s %699s", address, type, name) == 3) {
            std::string symbol = name;
            // Where a symbol carries a version, nm prints it after an @ sign. Cutting there turns
            // a name like "UDMMain@@V" into "UDMMain", so the comparison does not depend on symbol
            // versioning.
            if (const auto at = symbol.find('@'); at != std::string::npos) symbol.resize(at);
            names.insert(symbol + " " + type);
        }
    }
    if (pclose(pipe) != 0) error = command + " failed:\n" + all;
    return names;
}

// The two sets must be equal, so a sixth exported symbol fails the test just as a missing one
// does. The letter T, a global symbol in the code section, is part of the comparison: an export
// that turned weak or became data would show another letter.
TEST(Exports, TheDynamicSymbolTableHoldsExactlyTheFiveFunctions) {
    std::string error;
    const std::set<std::string> symbols = DefinedDynamicSymbols(TestHost::PluginPath(), error);
    ASSERT_TRUE(error.empty()) << error;
    const std::set<std::string> expected = {"GetVersionNumber T", "ListNodeInfo2 T", "UDCmodelOpt T",
                                            "UDMInit T", "UDMMain T"};
    std::string listed;
    for (const std::string& s : symbols) listed += "  " + s + "\n";
    EXPECT_EQ(symbols, expected) << "defined dynamic symbols (name type):\n" << listed;
}

// Callbacks of a second host, to see that a second UDMInit replaces both.
int g_other_messages = 0;
// The callbacks are plain function pointers and cannot carry state, so the counts are globals. The
// test that uses them must set them to 0 first.
int g_other_services = 0;
void TEVRAK_CALL OtherMessage(int32_t, char*) { ++g_other_messages; }
int32_t TEVRAK_CALL OtherService(int32_t, char*, void*, void*) {
    ++g_other_services;
    return 1;  // every query fails, so initialise sends a message
}

class InitTest : public HostTest {};

TEST_F(InitTest, WritesExactlyTheThreeModelInfoWords) {
    // The outer two words are guards: the call gets a pointer to the second word and may fill the
    // middle three. A write before or after them would change a 0xBEEF. The expected 2600 agrees
    // with the record layout used further down, where the name starts at byte 2340 and is 260
    // bytes long.
    uint16_t words[5] = {0xBEEF, 0xCDCD, 0xCDCD, 0xCDCD, 0xBEEF};
    EXPECT_EQ(host.exports().udm_init(&TestHost::OnMessage, &TestHost::OnService, words + 1), 0);
    EXPECT_EQ(words[0], 0xBEEF);
    EXPECT_EQ(words[1], 2);
    EXPECT_EQ(words[2], 2600);
    EXPECT_EQ(words[3], 0);
    EXPECT_EQ(words[4], 0xBEEF);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.services.empty());
    EXPECT_TRUE(HostMemory::Get().Log().empty()) << LastLog();
}

TEST_F(InitTest, ASecondCallReplacesBothCallbacks) {
    uint16_t words[3] = {};
    g_other_messages = 0;
    g_other_services = 0;
    // From here to the next udm_init the plug-in talks to the other pair of functions. The failing
    // service makes initialise send its error message, so one run exercises both callbacks, and
    // the empty lists of the test host at the end show that neither old callback was still called.
    ASSERT_EQ(host.exports().udm_init(&OtherMessage, &OtherService, words), 0);
    EXPECT_EQ(host.Create(nullptr), UDM_OK);
    EXPECT_EQ(host.Initialise(), UDM_OK);
    // Put the test host's callbacks back before anything can fail.
    ASSERT_EQ(host.exports().udm_init(&TestHost::OnMessage, &TestHost::OnService, words), 0);
    EXPECT_GE(g_other_services, 1) << "the instance-name query goes to the second service callback";
    EXPECT_EQ(g_other_messages, 1) << "the failed query's message goes to the second message callback";
    EXPECT_TRUE(host.services.empty());
    EXPECT_TRUE(host.messages.empty());
}

// ---- Prologue and epilogue of UDMMain ---------------------------------------------------

class Prologue : public HostTestWithParam<ActionCase> {};

// With either handle null the call must return before it locks anything, so the log stays empty
// even in the two cases where the other handle is good. MainWithHandles is used because it takes
// the handles one by one and not from the instance.
TEST_P(Prologue, NullHandlesGiveNullHandleWithNoLock) {
    Instance& in = host.instance();
    char name[] = "DS";
    const struct {
        TevrakHandle instance, exchange;
    } cases[] = {{0, in.exchange_handle()}, {in.instance_handle(), 0}, {0, 0}};
    const std::vector<unsigned char> before = in.InstanceBytes();
    for (const auto& c : cases) {
        // Both reply values start at a sentinel, so that a write to the reply on a failing path
        // shows up. The same device is used in the tests that follow.
        double reply[2] = {kReplySentinel, kReplySentinel};
        EXPECT_EQ(host.MainWithHandles(GetParam().action, name, kCallRecord, reply, c.instance,
                                       c.exchange),
                  UDM_NULL_HANDLE)
            << "instance " << c.instance << ", exchange " << c.exchange;
        EXPECT_TRUE(HostMemory::Get().Log().empty()) << LastLog();
        EXPECT_EQ(reply[0], kReplySentinel);
    }
    EXPECT_EQ(in.InstanceBytes(), before);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.services.empty());
}

// When the first lock fails, the log holds that one failed attempt: the exchange block is not
// tried, and nothing is unlocked because nothing is held. An unlock here would upset the lock
// count of a block the plug-in does not hold.
TEST_P(Prologue, AFailedInstanceLockGivesLockFailed) {
    Instance& in = host.instance();
    const std::vector<unsigned char> instance_before = in.InstanceBytes();
    const std::vector<unsigned char> exchange_before = in.ExchangeBytes();
    HostMemory::Get().FailNextLockOf(in.instance_handle());
    double reply[2] = {kReplySentinel, kReplySentinel};
    EXPECT_EQ(RunAction(host, in, GetParam().action, reply), UDM_LOCK_FAILED);
    const std::vector<LockEvent> expected = {{Op::Lock, in.instance_handle(), false}};
    EXPECT_EQ(LastLog(), DescribeLog(expected));
    EXPECT_EQ(in.InstanceBytes(), instance_before);
    EXPECT_EQ(in.ExchangeBytes(), exchange_before);
    EXPECT_EQ(reply[0], kReplySentinel);
}

// The second lock fails while the first is held, so exactly one unlock must follow, for the
// instance. The exchange block must not be unlocked, since its lock was never obtained.
TEST_P(Prologue, AFailedExchangeLockUnlocksTheInstance) {
    Instance& in = host.instance();
    const std::vector<unsigned char> instance_before = in.InstanceBytes();
    const std::vector<unsigned char> exchange_before = in.ExchangeBytes();
    HostMemory::Get().FailNextLockOf(in.exchange_handle());
    double reply[2] = {kReplySentinel, kReplySentinel};
    EXPECT_EQ(RunAction(host, in, GetParam().action, reply), UDM_LOCK_FAILED);
    const std::vector<LockEvent> expected = {{Op::Lock, in.instance_handle(), true},
                                             {Op::Lock, in.exchange_handle(), false},
                                             {Op::Unlock, in.instance_handle(), true}};
    EXPECT_EQ(LastLog(), DescribeLog(expected));
    EXPECT_EQ(in.InstanceBytes(), instance_before);
    EXPECT_EQ(in.ExchangeBytes(), exchange_before);
    EXPECT_EQ(reply[0], kReplySentinel);
    EXPECT_TRUE(host.services.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryAction, Prologue, ::testing::ValuesIn(kEveryAction), CaseLabel());

// The lock calls of each action on a set-up instance, in order.
struct SequenceCase {
    // Which blocks an action locks besides the instance and exchange blocks. With both flags false
    // it locks those two alone; inner is tested first, so node_only has a meaning just when inner
    // is false.
    const char* label;
    int32_t action;
    bool inner;         // node and matrix block
    bool node_only;     // node block alone
    friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.label; }
};

class LockSequence : public HostTestWithParam<SequenceCase> {};

// The outer blocks are unlocked in the reverse of their locking order, but the inner pair is not:
// node is locked before matrix and also unlocked before it. The test fixes this exact order, so
// changing the epilogue to a strict reverse order would fail it.
TEST_P(LockSequence, LocksAndUnlocksInTheProtocolsOrder) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    double reply[2] = {kReplySentinel, kReplySentinel};
    RunAction(host, in, GetParam().action, reply);
    const TevrakHandle i = in.instance_handle(), x = in.exchange_handle();
    const TevrakHandle n = in.node_handle(), m = in.matrix_handle();
    std::vector<LockEvent> expected;
    if (GetParam().inner) {
        expected = Sequence({{'L', i}, {'L', x}, {'L', n}, {'L', m}, {'U', n}, {'U', m}, {'U', x}, {'U', i}});
    } else if (GetParam().node_only) {
        expected = Sequence({{'L', i}, {'L', x}, {'L', n}, {'U', n}, {'U', x}, {'U', i}});
    } else {
        expected = Sequence({{'L', i}, {'L', x}, {'U', x}, {'U', i}});
    }
    EXPECT_EQ(LastLog(), DescribeLog(expected));
}

const SequenceCase kSequences[] = {
    {"Create", UDM_CREATE, false, false},        {"Initialise", UDM_INITIALISE, true, false},
    {"Evaluate", UDM_EVALUATE, true, false},     {"AcceptStep", UDM_ACCEPT_STEP, true, false},
    {"OutputIndex", UDM_OUTPUT_INDEX, false, false}, {"OutputValue", UDM_OUTPUT_VALUE, false, true},
    {"Release", UDM_RELEASE, false, false},      {"Action0", 0, false, false},
    {"Action8", 8, false, false},
};

INSTANTIATE_TEST_SUITE_P(EveryAction, LockSequence, ::testing::ValuesIn(kSequences), CaseLabel());

// Unknown action codes lock both blocks, unlock them and change nothing.
class UnknownAction : public HostTestWithParam<int32_t> {};

// Copies of all four blocks are taken after a normal create and initialise, so the comparison runs
// against real contents. An unknown code still returns UDM_OK: it is accepted and ignored, not
// reported as an error.
TEST_P(UnknownAction, ChangesNothing) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    host.ClearRecords();
    const auto instance = in.InstanceBytes(), exchange = in.ExchangeBytes();
    const auto node = in.NodeBytes(), matrix = in.MatrixBytes();
    char text[] = "DS";
    double reply[2] = {kReplySentinel, kReplySentinel};
    EXPECT_EQ(host.Main(GetParam(), text, kCallRecord, reply, in), UDM_OK);
    EXPECT_EQ(LastLog(), DescribeLog(Sequence({{'L', in.instance_handle()},
                                               {'L', in.exchange_handle()},
                                               {'U', in.exchange_handle()},
                                               {'U', in.instance_handle()}})));
    EXPECT_EQ(in.InstanceBytes(), instance);
    EXPECT_EQ(in.ExchangeBytes(), exchange);
    EXPECT_EQ(in.NodeBytes(), node);
    EXPECT_EQ(in.MatrixBytes(), matrix);
    EXPECT_EQ(reply[0], kReplySentinel);
    EXPECT_EQ(reply[1], kReplySentinel);
    EXPECT_STREQ(text, "DS");
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.services.empty());
}

std::string CodeName(const ::testing::TestParamInfo<int32_t>& p) {
    // The code is widened before it is negated, because -INT32_MIN does not fit in 32 bits. The
    // sign becomes a word since GoogleTest allows only letters, digits and underscores in these
    // names: INT32_MIN gives "Minus2147483648".
    const int64_t code = p.param;
    return code < 0 ? "Minus" + std::to_string(-code) : std::to_string(code);
}

INSTANTIATE_TEST_SUITE_P(Codes, UnknownAction, ::testing::Values(0, 8, -1, INT32_MAX, INT32_MIN),
                         CodeName);

// ---- The inner blocks -------------------------------------------------------------------

struct InnerCase {
    // One action with one fault in an inner block and the return code it must give. The order of
    // the Fault values matters: InnerName uses the value as an index into its table of names, so a
    // new fault has to be added in both places.
    const char* label;
    int32_t action;
    enum Fault { NullNode, NullMatrix, FailNode, FailMatrix } fault;
    int32_t expected;
    friend void PrintTo(const InnerCase& c, std::ostream* os) { *os << c.label << " " << c.fault; }
};

class InnerBlocks : public HostTestWithParam<InnerCase> {};

TEST_P(InnerBlocks, AMissingOrUnlockableBlockStopsTheActionAndReleasesEverything) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    // Initialise is tested on an instance that has been created and no more, so the faulty call is
    // its first. The other actions get a fully initialised instance, so that the fault is the one
    // reason for them to stop.
    if (GetParam().action != UDM_INITIALISE) {
        ASSERT_EQ(host.Initialise(), UDM_OK);
    }
    host.ClearRecords();
    const TevrakHandle node = in.node_handle(), matrix = in.matrix_handle();
    switch (GetParam().fault) {
    case InnerCase::NullNode: in.SetNodeBlockField(0); break;
    case InnerCase::NullMatrix: in.SetMatrixBlockField(0); break;
    case InnerCase::FailNode: HostMemory::Get().FailNextLockOf(node); break;
    case InnerCase::FailMatrix: HostMemory::Get().FailNextLockOf(matrix); break;
    }
    // Variable 4 is the position that the output DS reports. With a value other than 0 in it, an
    // action that carried on past the fault and stored the position would change the instance
    // record. It must be set before the copies below are taken.
    in.SetValue(4, 0.5);  // a position the element would see
    const auto instance_before = in.InstanceBytes(), node_before = in.NodeBytes();
    const auto matrix_before = in.MatrixBytes();
    double reply[2] = {kReplySentinel, kReplySentinel};
    EXPECT_EQ(RunAction(host, in, GetParam().action, reply), GetParam().expected) << LastLog();
    EXPECT_EQ(in.InstanceBytes(), instance_before) << "the instance record changed";
    EXPECT_EQ(in.NodeBytes(), node_before) << "the node block changed";
    EXPECT_EQ(in.MatrixBytes(), matrix_before) << "the matrix block changed";
    EXPECT_EQ(reply[0], kReplySentinel);
    EXPECT_EQ(reply[1], kReplySentinel);
    EXPECT_TRUE(host.services.empty()) << "no host service before the blocks are held";
    EXPECT_TRUE(host.messages.empty());
    // Whatever was locked was unlocked (the host checks the counts after each call);
    // a null inner handle is never passed to GlobalLock.
    for (const LockEvent& event : HostMemory::Get().Log()) {
        EXPECT_NE(event.handle, 0u) << LastLog();
    }
    // The failed matrix lock is logged with false, which is how it is told from a successful one.
    // Both searches run over the same log, so comparing the two iterators compares the order of
    // the calls.
    if (GetParam().fault == InnerCase::FailMatrix) {
        const auto& log = HostMemory::Get().Log();
        const auto node_lock = std::find(log.begin(), log.end(), LockEvent{Op::Lock, node, true});
        const auto matrix_lock = std::find(log.begin(), log.end(), LockEvent{Op::Lock, matrix, false});
        EXPECT_TRUE(node_lock != log.end() && matrix_lock != log.end() && node_lock < matrix_lock)
            << "the node block is locked first, then the matrix block: " << LastLog();
    }
}

// Three actions with four faults each and two cases for the output value make 14. The output value
// action has no matrix faults because it does not lock that block.
std::vector<InnerCase> InnerCases() {
    std::vector<InnerCase> cases;
    const struct {
        const char* label;
        int32_t action;
    } actions[] = {{"Initialise", UDM_INITIALISE}, {"Evaluate", UDM_EVALUATE},
                   {"AcceptStep", UDM_ACCEPT_STEP}};
    for (const auto& a : actions) {
        cases.push_back({a.label, a.action, InnerCase::NullNode, UDM_NULL_HANDLE});
        cases.push_back({a.label, a.action, InnerCase::NullMatrix, UDM_NULL_HANDLE});
        cases.push_back({a.label, a.action, InnerCase::FailNode, UDM_LOCK_FAILED});
        cases.push_back({a.label, a.action, InnerCase::FailMatrix, UDM_LOCK_FAILED});
    }
    cases.push_back({"OutputValue", UDM_OUTPUT_VALUE, InnerCase::NullNode, UDM_NULL_HANDLE});
    cases.push_back({"OutputValue", UDM_OUTPUT_VALUE, InnerCase::FailNode, UDM_LOCK_FAILED});
    return cases;
}

// The label alone repeats for each fault, and GoogleTest needs unique names, so the fault is
// added: "Evaluate_NullMatrix".
std::string InnerName(const ::testing::TestParamInfo<InnerCase>& p) {
    static const char* const kFaults[] = {"NullNode", "NullMatrix", "FailedNodeLock",
                                          "FailedMatrixLock"};
    return std::string(p.param.label) + "_" + kFaults[p.param.fault];
}

INSTANTIATE_TEST_SUITE_P(Faults, InnerBlocks, ::testing::ValuesIn(InnerCases()), InnerName);

// Whichever lock of an action fails, the action stops with 28003 and every lock taken
// before it is released (the host checks the counts after each call).
class EveryLockPoint : public HostTestWithParam<ActionCase> {};

// A first run without faults counts the locks the action takes, and the loop then repeats the
// action and fails the first, second and each later lock in turn. By the sequences above this
// gives four rounds for evaluate, three for the output value and two for release. An action that
// gains a lock is covered without a change here.
TEST_P(EveryLockPoint, AFailedLockAnywhereGivesLockFailed) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    double reply[2] = {kReplySentinel, kReplySentinel};
    ASSERT_EQ(RunAction(host, in, GetParam().action, reply), UDM_OK);
    const auto& log = HostMemory::Get().Log();
    // Unlocks are left out of the count. With them evaluate would give 8 instead of 4, and rounds
    // 5 to 8 would ask for the failure of a lock that is never made. The count is also taken
    // before the loop, as log is a reference to a record that later calls rewrite.
    const auto locks = std::count_if(log.begin(), log.end(),
                                     [](const LockEvent& e) { return e.op == Op::Lock; });
    for (int n = 1; n <= locks; ++n) {
        HostMemory::Get().FailLockCall(n);
        EXPECT_EQ(RunAction(host, in, GetParam().action, reply), UDM_LOCK_FAILED)
            << "lock call " << n << " failed: " << LastLog();
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, EveryLockPoint,
                         ::testing::Values(ActionCase{"Initialise", UDM_INITIALISE},
                                           ActionCase{"Evaluate", UDM_EVALUATE},
                                           ActionCase{"AcceptStep", UDM_ACCEPT_STEP},
                                           ActionCase{"OutputValue", UDM_OUTPUT_VALUE},
                                           ActionCase{"Release", UDM_RELEASE}),
                         CaseLabel());

// The matrix field is null and the instance has not been initialised, yet the value of a parameter
// must be available: create alone has set it. Were the matrix block needed, the call would return
// UDM_NULL_HANDLE.
TEST_F(HostTest, OutputValueNeedsOnlyTheNodeBlock) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    in.SetMatrixBlockField(0);
    const CallResult r = host.OutputValue(46.0);  // KBKLCND, 1 by default
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(r.reply[0], 1.0);
    EXPECT_EQ(LastLog(), DescribeLog(Sequence({{'L', in.instance_handle()},
                                               {'L', in.exchange_handle()},
                                               {'L', in.node_handle()},
                                               {'U', in.node_handle()},
                                               {'U', in.exchange_handle()},
                                               {'U', in.instance_handle()}})));
}

// Both inner fields are null, so a lookup of either block would end the action with an error. The
// index of "DS" comes back as 4, counted from 1 as the output value action expects it.
TEST_F(HostTest, OutputIndexAndReleaseNeedNoInnerBlock) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    in.SetNodeBlockField(0);
    in.SetMatrixBlockField(0);
    const CallResult r = host.OutputIndex("DS");
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(r.reply[0], 4.0);
    EXPECT_EQ(host.Release(), UDM_OK);
}

// ---- Create -----------------------------------------------------------------------------

class CreateOnGarbage : public HostTestWithParam<unsigned char> {};

TEST_P(CreateOnGarbage, WritesEveryFieldButTheName) {
    Instance& in = host.instance();
    // The whole record is filled before create, so a field that create forgets keeps the fill.
    // With 0xFF a forgotten double is a NaN and equals nothing; with 0x00 a forgotten field may
    // look right, but a name byte that create overwrites with something else shows up.
    std::memset(HostMemory::Get().Bytes(in.instance_handle()), GetParam(), TEVRAK_INSTANCE_SIZE);
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    EXPECT_EQ(in.ExchangeWord(TEVRAK_XB_INTERNAL_COUNT), 4);
    EXPECT_EQ(in.ExchangeWord(TEVRAK_XB_ENTRY_COUNT), 16);
    EXPECT_EQ(in.ExchangeWord(TEVRAK_XB_AUX_COUNT), 0);
    const std::vector<unsigned char> record = in.InstanceBytes();
    // The name occupies the record from byte 2340 to its end. Create must leave it alone, because
    // initialise clears it and asks the host for it.
    for (int i = 2340; i < TEVRAK_INSTANCE_SIZE; ++i) {
        ASSERT_EQ(record[i], GetParam()) << "instance name byte " << i - 2340 << " written by create";
    }
    EXPECT_TRUE(host.messages.empty());
    EXPECT_TRUE(host.services.empty());
    // Every state output starts at 0, every parameter at its catalogue default.
    for (int k = 1; k <= kOutputCount; ++k) {
        const CallResult r = host.OutputValue(k);
        EXPECT_EQ(r.rc, UDM_OK) << OutputName(k);
        // Outputs up to 28 are state and start at 0; from 29 on they report parameters. Their
        // defaults are kept as text in the extra field of the catalogue, where the parameters
        // start after two other entries. Output 46, KBKLCND, for example, has to read 1.
        const double start =
            k <= 28 ? 0.0 : std::strtod(kCatalogue[ParameterPosition(OutputName(k)) + 2].extra, nullptr);
        EXPECT_EQ(r.reply[0], start) << "output " << k << " " << OutputName(k);
    }
}

std::string FillName(const ::testing::TestParamInfo<unsigned char>& p) {
    char name[8];
    std::snprintf(name, sizeof name, "x%02X", p.param);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Fills, CreateOnGarbage,
                         ::testing::Values<unsigned char>(0xCD, 0xFF, 0x7F, 0x00), FillName);

TEST_F(HostTest, CreateTouchesNoInnerBlock) {
    Instance& in = host.instance();
    const auto node = in.NodeBytes(), matrix = in.MatrixBytes();
    ASSERT_EQ(host.Create("1000,5"), UDM_OK);
    EXPECT_EQ(in.NodeBytes(), node);
    EXPECT_EQ(in.MatrixBytes(), matrix);
    EXPECT_EQ(host.Release(), UDM_OK);
}

// ---- Initialise -------------------------------------------------------------------------

constexpr int kPattern[16][2] = {{0, 3}, {3, 0}, {2, 3}, {3, 2}, {2, 4}, {4, 2}, {1, 4}, {4, 1},
                                 {4, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}, {5, 0}, {5, 1}, {5, 5}};

// A parameter list with the values it must lead to: c and kvsc in the matrix, ds0 as the start of
// variables 4 and 5.
struct PatternCase {
    const char* label;
    std::string list;  // "" for a null list
    double c, kvsc, ds0;
    friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.label; }
};

class InitialisePattern : public HostTestWithParam<PatternCase> {};

TEST_P(InitialisePattern, WritesTheEntriesFlagsAndStartValues) {
    Instance& in = host.instance();
    const PatternCase& p = GetParam();
    ASSERT_EQ(host.Create(p.list.empty() ? nullptr : p.list.c_str()), UDM_OK);
    // Flag bytes with other bits set, which the element must keep.
    for (int k = 0; k < 16; ++k) in.SetFlag(k, static_cast<uint8_t>(0x40 | (k << 1)));
    // Entries 8 and 15 are the derivative entries. Initialise flags them but must not write their
    // coefficients, which evaluate sets from the derivative coefficient of the step, so these odd
    // values have to survive.
    in.SetCoefficient(8, 808.5);
    in.SetCoefficient(15, 1515.5);
    // Variables 0 to 3 and the whole right-hand side belong to the solver at this point. Different
    // values in each place show not only a write but also where it went.
    for (int i = 0; i < 4; ++i) in.SetValue(i, 10.0 + i);
    for (int i = 0; i < 6; ++i) in.SetRhs(i, 20.0 + i);
    const auto derivatives_before = in.NodeBytes();

    ASSERT_EQ(host.Initialise(), UDM_OK);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(in.Row(k), kPattern[k][0]) << "entry " << k;
        EXPECT_EQ(in.Column(k), kPattern[k][1]) << "entry " << k;
        const uint8_t preset = static_cast<uint8_t>(0x40 | (k << 1));
        EXPECT_EQ(in.Flag(k), (k == 8 || k == 15) ? (preset | DERIVATIVE_ENTRY) : preset)
            << "flag of entry " << k;
    }
    // Read with kPattern, row 2 says C * x4 + KVSC * (x2 - x1) - x3 = 0, so x3 is the force, and
    // row 1 holds the same terms with opposite sign. Row 4 says x2 - x1 less the derivative of x4,
    // which makes x4 the displacement. The order must follow kPattern, since a coefficient is tied
    // to its row and column by its index alone.
    const double expected[16] = {1, 1, -1, -1, p.c, 1, -p.c, -1, 808.5, p.kvsc, -p.kvsc, -p.kvsc,
                                 p.kvsc, 1, -1, 1515.5};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(in.Coefficient(k), expected[k]) << "coefficient " << k;
    EXPECT_EQ(in.Value(4), p.ds0);
    EXPECT_EQ(in.Value(5), p.ds0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(in.Value(i), 10.0 + i) << "variable " << i;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(in.Rhs(i), 20.0 + i) << "right-hand side " << i;
        EXPECT_EQ(in.Derivative(i), 0.0) << "derivative " << i;
    }
    if (!p.list.empty()) {
        EXPECT_EQ(host.Release(), UDM_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InitialisePattern,
    ::testing::Values(PatternCase{"NullList", "", 0.0, 0.0, 0.0},
                      PatternCase{"LinearElement",
                                  ParameterList({{"C", "1000"}, {"KVSC", "5"}, {"DS0", "0.25"}}),
                                  1000.0, 5.0, 0.25}),
    CaseLabel());

TEST_F(HostTest, TheNameQueryPassesTheAgreedArguments) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    ASSERT_EQ(host.services.size(), 1u) << "one query and nothing else for a list of numbers";
    const ServiceRecord& q = host.services[0];
    EXPECT_EQ(q.code, SVC_QUERY);
    EXPECT_FALSE(q.text_null);
    EXPECT_EQ(q.reply_value, 260u) << "the buffer size passed in place of a reply pointer";
    ASSERT_FALSE(q.request_null);
    // The request is kept as bytes, so its fields are copied out with memcpy; their offsets need
    // not be aligned for a double.
    double selector;
    uint32_t handle;
    std::memcpy(&selector, q.query_request.data() + TEVRAK_QUERY_SELECTOR_OFFSET, sizeof selector);
    std::memcpy(&handle, q.query_request.data() + TEVRAK_QUERY_HANDLE_OFFSET, sizeof handle);
    EXPECT_EQ(selector, QUERY_INSTANCE_NAME);
    EXPECT_EQ(handle, in.instance_handle());
    ASSERT_EQ(q.name_buffer.size(), 260u);
    // Create leaves old bytes in the name, so initialise has to clear all 260 before it asks. A
    // query that fails without writing then yields an empty name, which the case NothingWritten
    // relies on.
    for (std::size_t i = 0; i < q.name_buffer.size(); ++i) {
        ASSERT_EQ(q.name_buffer[i], 0) << "name buffer byte " << i << " not cleared before the query";
    }
    EXPECT_TRUE(host.messages.empty()) << "a successful query sends nothing";
}

// The letters run from a to z and start again, so a name that is shifted or cut in the wrong place
// differs from the expected one, which a run of equal letters would hide.
std::string NameOfLength(std::size_t n) {
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += static_cast<char>('a' + i % 26);
    return name;
}

// Reads the name straight from the record. The search for the NUL stops after 260 bytes, so a name
// without one cannot lead past the end of the record.
std::string InstanceName(const Instance& in) {
    const unsigned char* record = in.InstanceData();
    return std::string(reinterpret_cast<const char*>(record + 2340),
                       strnlen(reinterpret_cast<const char*>(record + 2340), 260));
}

constexpr const char* kNameError = " : Error retrieving model instance name !";
constexpr std::size_t kLongestMessage = 254;  // the 255-byte message buffer with its NUL

// 259 characters and the NUL fill the 260 bytes exactly: the last one is byte 2340 + 259 = 2599.
// This is the longest name that must come through whole.
TEST_F(HostTest, TheNameBufferHolds259Characters) {
    Instance& in = host.instance();
    host.query.name = NameOfLength(259);
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_EQ(InstanceName(in), host.query.name);
    EXPECT_EQ(in.InstanceData()[2599], 0);
    EXPECT_TRUE(host.messages.empty());
}

// What the host does with the name in a failing query: whether it writes it at all, whether it
// ends it with a NUL, and which part of it the message must then show.
struct QueryFailureCase {
    const char* label;
    std::string name;
    bool terminate;
    bool write;
    std::string shown;  // the name the message carries
    friend void PrintTo(const QueryFailureCase& c, std::ostream* os) { *os << c.label; }
};

class FailedQuery : public HostTestWithParam<QueryFailureCase> {};

TEST_P(FailedQuery, SendsOneErrorMessageAndInitialiseGoesOn) {
    Instance& in = host.instance();
    const QueryFailureCase& c = GetParam();
    // The last value is the service's return code. Anything but 0 counts as a failed query, even
    // when a name was written; the test of the unterminated name further down uses 0 for success.
    host.query = QueryScript{c.name, c.terminate, c.write, 3};
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    EXPECT_EQ(host.Initialise(), UDM_OK);
    // The text is cut at 254 characters. For "Elem_7" it is 9 + 6 + 41 = 56 long and stays whole.
    // With 259 characters of name, the prefix leaves room for 254 - 9 = 245 of them, so the
    // message ends inside the name and the words about the error are lost.
    const std::string full = "Tevrak - " + c.shown + kNameError;
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].severity, 2);
    EXPECT_EQ(host.messages[0].text, full.substr(0, kLongestMessage));
    EXPECT_EQ(in.Row(15), 5) << "initialise goes on after the message";
    EXPECT_EQ(in.Coefficient(13), 1.0);
    EXPECT_EQ(in.InstanceData()[2599], 0) << "the name's last byte is a NUL after the query";
}

INSTANTIATE_TEST_SUITE_P(
    Names, FailedQuery,
    ::testing::Values(
        QueryFailureCase{"ShortName", "Elem_7", true, true, "Elem_7"},
        QueryFailureCase{"NothingWritten", "", true, false, ""},
        QueryFailureCase{"LongNameIsCut", NameOfLength(259), true, true, NameOfLength(259)},
        QueryFailureCase{"Unterminated260Bytes", std::string(260, 'y'), false, true,
                         std::string(259, 'y')}),
    CaseLabel());

// The host fills all 260 bytes and reports success. Initialise must still put a NUL in the last
// byte, on the successful path as well as on the failing one, which leaves 259 characters.
TEST_F(HostTest, Unterminated260ByteNameIsCutAtItsLastByte) {
    Instance& in = host.instance();
    host.query = QueryScript{std::string(260, 'y'), false, true, 0};
    ASSERT_EQ(host.Create(nullptr), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_EQ(InstanceName(in), std::string(259, 'y'));
}

// ---- Evaluate of a plain linear element -------------------------------------------------

TEST_F(HostTest, PlainLinearElementStampsItsCoefficientsAndForce) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create("1000,5"), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    // These entries hold the constant 1 or -1 that initialise wrote. Evaluate relies on them
    // staying in place and does not write them again, so the values set here must still be there
    // afterwards.
    const int kept[] = {0, 1, 2, 3, 5, 7, 13, 14};
    for (int k : kept) in.SetCoefficient(k, 9000.0 + k);  // evaluate must leave these alone
    for (int i = 0; i < 6; ++i) in.SetRhs(i, 77.0 + i);
    in.SetValue(0, 0.3);
    in.SetValue(1, 0.1);
    in.SetValue(2, 0.3);
    in.SetValue(3, 2.0);
    in.SetValue(4, 0.002);
    in.SetDerivative(0, 1.5);
    in.SetDerivative(1, 0.5);
    const auto rows_before = in.MatrixBytes();

    // Chosen to differ from 1 / step, which is 1000 here. An element that worked out the
    // coefficient from the step, instead of using the one it is given, would stamp the wrong value
    // in entries 8 and 15.
    const double derivative_coefficient = 2000.0;
    const CallResult r = host.Evaluate({.time = 1e-3,
                                        .step = 1e-3,
                                        .derivative_coefficient = derivative_coefficient,
                                        .restart_mark = 0.0,
                                        .hmin = 1e-9});
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(r.reply[0], kReplySentinel) << "no step request";
    EXPECT_EQ(r.reply[1], kReplySentinel);

    for (int k : kept) EXPECT_EQ(in.Coefficient(k), 9000.0 + k) << "entry " << k << " rewritten";
    EXPECT_EQ(in.Coefficient(4), 1000.0);
    EXPECT_EQ(in.Coefficient(6), -1000.0);
    EXPECT_EQ(in.Coefficient(8), -derivative_coefficient);
    EXPECT_EQ(in.Coefficient(9), 5.0);
    EXPECT_EQ(in.Coefficient(10), -5.0);
    EXPECT_EQ(in.Coefficient(11), -5.0);
    EXPECT_EQ(in.Coefficient(12), 5.0);
    EXPECT_EQ(in.Coefficient(15), -derivative_coefficient);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(in.Row(k), kPattern[k][0]);
        EXPECT_EQ(in.Column(k), kPattern[k][1]);
    }
    // The plain linear laws travel in the matrix: the force sum is 0.
    const double s = 0.0;
    // The spring part is 1000 * 0.002 = 2 and the damping part 5 * (0.3 - 0.1) = 1, and the matrix
    // entries already carry both. Stamping them here as well would count the force twice. All six
    // rows were preset to 77 and up, so the zeros prove that evaluate writes each of them.
    const double rhs[6] = {0.0, s, -s, 0.0, 0.0, 0.0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(in.Rhs(i), rhs[i]) << "right-hand side " << i;
    EXPECT_EQ(in.Value(4), 0.002) << "evaluate reads the variables, never writes them";
    EXPECT_EQ(in.Derivative(0), 1.5);
    EXPECT_EQ(host.Release(), UDM_OK);
}

// Arrays above 32 KiB, in reverse order: the offsets are unsigned 16-bit numbers.
TEST_F(HostTest, ArraysAtHighOffsetsInAnyOrder) {
    // Every offset lies above 32767, so one read as a signed number would turn negative: 40001
    // would become -25535. They are odd as well, which leaves the doubles unaligned. The arrays do
    // not overlap: the six right-hand-side doubles, for example, end at 40001 + 48 = 40049, before
    // the derivatives at 40061.
    BlockLayout far;
    far.rhs_offset = 40001;
    far.derivative_offset = 40061;
    far.value_offset = 40123;
    far.node_block_size = 40200;
    far.flag_offset = 33001;
    far.coefficient_offset = 33019;
    far.row_offset = 33155;
    far.column_offset = 65001;
    far.matrix_block_size = 65100;
    Instance& in = host.AddInstance(far);
    ASSERT_EQ(host.Create(in, "1000,5"), UDM_OK);
    ASSERT_EQ(host.Initialise(in), UDM_OK);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(in.Row(k), kPattern[k][0]) << "entry " << k;
        EXPECT_EQ(in.Column(k), kPattern[k][1]) << "entry " << k;
    }
    EXPECT_EQ(in.Flag(8), DERIVATIVE_ENTRY);
    const CallResult r = host.Evaluate(
        in, {.time = 1e-3, .step = 1e-3, .derivative_coefficient = 2000.0, .restart_mark = 0.0, .hmin = 1e-9});
    EXPECT_EQ(r.rc, UDM_OK);
    EXPECT_EQ(in.Coefficient(4), 1000.0);
    EXPECT_EQ(in.Coefficient(12), 5.0);
    EXPECT_EQ(in.Coefficient(15), -2000.0);
    EXPECT_EQ(in.Rhs(0), 0.0);
    EXPECT_EQ(host.Release(in), UDM_OK);
}

// A host whose blocks are not aligned for doubles: every block starts 1, 3 or 4 bytes
// past a 16-byte boundary.
class MisalignedBlocks : public HostTestWithParam<std::size_t> {};

TEST_P(MisalignedBlocks, TheLifeCycleWorksAsOnAlignedBlocks) {
    Instance& in = host.instance();
    // The new offset takes effect when the blocks next move, that is with the create below; the
    // check on the record's address confirms that the test really runs on misaligned memory.
    HostMemory::Get().set_misalignment(GetParam());  // blocks move before every call
    host.query.name = "UNALIGNED_1";
    ASSERT_EQ(host.Create("1000,5"), UDM_OK);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(in.InstanceData()) % 16, GetParam());
    EXPECT_EQ(in.ExchangeWord(TEVRAK_XB_ENTRY_COUNT), 16);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    EXPECT_EQ(InstanceName(in), "UNALIGNED_1");
    EXPECT_EQ(in.Row(15), 5);
    in.SetValue(4, 0.25);
    ASSERT_EQ(
        host.Evaluate({.time = 1e-3, .step = 1e-3, .derivative_coefficient = 2000.0, .restart_mark = 0.0, .hmin = 1e-9})
            .rc,
        UDM_OK);
    EXPECT_EQ(in.Coefficient(4), 1000.0);
    EXPECT_EQ(in.Coefficient(8), -2000.0);
    EXPECT_EQ(host.Output("C"), 1000.0);
    EXPECT_EQ(host.Output("DS"), 0.25);
    EXPECT_EQ(host.Output("FSTF"), 250.0);  // C * DS
    EXPECT_EQ(host.Accept(), UDM_OK);
    EXPECT_EQ(host.Output("DS"), 0.25);
    EXPECT_EQ(host.Release(), UDM_OK);
}

// Offsets 1 and 3 break the alignment of everything wider than a byte. Offset 4 suits 32-bit
// integers but not 8-byte doubles, so it catches code that aligns for the former only.
INSTANTIATE_TEST_SUITE_P(Offsets, MisalignedBlocks, ::testing::Values<std::size_t>(1, 3, 4));

TEST_F(HostTest, AcceptStepReadsAndWritesNothingInTheInnerBlocks) {
    Instance& in = host.instance();
    ASSERT_EQ(host.Create("1000,5"), UDM_OK);
    ASSERT_EQ(host.Initialise(), UDM_OK);
    in.SetValue(4, 0.002);
    ASSERT_EQ(
        host.Evaluate({.time = 1e-3, .step = 1e-3, .derivative_coefficient = 2000.0, .restart_mark = 0.0, .hmin = 1e-9})
            .rc,
        UDM_OK);
    // Taken after evaluate, so the blocks hold real stamps. Accept locks both inner blocks, as the
    // lock sequences above show, but must leave them byte for byte as evaluate left them.
    const auto node = in.NodeBytes(), matrix = in.MatrixBytes();
    EXPECT_EQ(host.Accept(), UDM_OK);
    EXPECT_EQ(in.NodeBytes(), node);
    EXPECT_EQ(in.MatrixBytes(), matrix);
    EXPECT_EQ(host.Release(), UDM_OK);
}

}  // namespace
}  // namespace tevrak_test
