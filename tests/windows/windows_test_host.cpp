// tevrak_windows_test: the plug-in on its own platform. Loads tevrak.dll with
// LoadLibrary/GetProcAddress (host/loader), gives each instance Win32 movable
// memory (GlobalAlloc(GMEM_MOVEABLE)) with every array at an odd offset, lets the blocks
// move between calls (GlobalReAlloc) and checks after every call that GlobalFlags reports
// no lock left on any block, also when the call ends early.
//
//   tevrak_windows_test [path of tevrak.dll]     (default: tevrak.dll beside the program)
//
// Plain checks, one test case per function; the last line is "N passed, N failed" over
// the cases, and the exit code is 1 when a case failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_table.h"
#include "instance_blocks.h"
#include "loader/plugin_loader.h"
#include "tevrak/tevrak_functions.h"

namespace {

using tevrak_blocks::InstanceBlocks;
using tevrak_test::kCatalogue;

#if defined(TEVRAK_USE_STDCALL)
constexpr const char* kConvention = "__stdcall";
constexpr uint32_t kCalleePoppedBytes = 4;  // ListNodeInfo2 removes its one argument
#else
constexpr const char* kConvention = "__cdecl";
constexpr uint32_t kCalleePoppedBytes = 0;  // the caller removes the arguments
#endif

constexpr double kSentinel = -7777.25;  // reply and array doubles the plug-in must not write
// OnService writes this name into the plug-in's buffer, and the messages expected in
// ParameterLists and MessageTexts contain it as a literal, so a new name has to be changed there
// too.
constexpr const char* kInstanceName = "RIGID_W";

// ---- Checks ---------------------------------------------------------------------------

int g_case_failures = 0;

// Reports and carries on: a failed check does not end its case, so one cause can print several
// lines. main clears the counter before each case and takes a non-zero count as a failed case.
void Fail(int line, const std::string& what) {
    ++g_case_failures;
    std::printf("  line %d: %s\n", line, what.c_str());
}

// One overload per exact type that the checks compare. Windows DWORD is unsigned long, a different
// type from uint32_t even at the same width, and uint8_t goes through to_string so that it prints
// as a number and not as a character.
std::string Show(int32_t v) { return std::to_string(v); }
std::string Show(uint32_t v) { return std::to_string(v); }
std::string Show(uint16_t v) { return std::to_string(v); }
std::string Show(uint8_t v) { return std::to_string(v); }
std::string Show(unsigned long v) { return std::to_string(v); }
std::string Show(const std::string& v) { return "\"" + v + "\""; }
// 17 significant digits tell any two different finite doubles apart, so a mismatch in the last bit
// does not print as two equal numbers.
std::string Show(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The two sides may differ in type, for example an int32_t result against a plain 0. Doubles are
// compared exactly, without a tolerance, so expected values must be written in a way that rounds
// as the plug-in's own arithmetic does.
template <class A, class B>
void CheckEqual(const A& actual, const B& expected, const char* expression, int line) {
    if (!(actual == expected)) {
        Fail(line, std::string(expression) + ": " + Show(actual) + ", expected " + Show(expected));
    }
}

#define CHECK(condition)                                           \
    do {                                                           \
        if (!(condition)) Fail(__LINE__, "CHECK(" #condition ")"); \
    } while (0)
// Both arguments become function parameters and are evaluated once, so a call that changes state,
// such as host.Initialise(), may stand inside the macro.
#define CHECK_EQ(actual, expected) CheckEqual((actual), (expected), #actual, __LINE__)

// ---- The plug-in and the host's side of the callbacks ---------------------------------

tevrak_host::LoadedPlugin g_plugin;
// Kept beyond main because LoadingAndThreads loads the same file a second time.
std::string g_plugin_path;

// The table is usable only after main has loaded the plug-in; main returns before running a case
// when that load fails.
const tevrak_host::PluginExports& Plugin() { return g_plugin.exports(); }

struct MessageRecord {
    int32_t severity;
    std::string text;
};

// One recorded service call. Which fields are filled depends on the code: query for SVC_QUERY,
// text for SVC_RESOLVE, request for SVC_VALUE (two doubles) and SVC_CHARACTERISTIC (three). The
// others keep their zero or empty state.
struct ServiceRecord {
    int32_t code;
    bool text_null;
    std::string text;
    std::vector<double> request;
    unsigned char query[TEVRAK_QUERY_REQUEST_SIZE];
    // Held as an integer and not as a pointer because SVC_QUERY passes a size in this argument;
    // LifeCycle compares it with TEVRAK_INSTANCE_NAME_SIZE.
    uintptr_t reply_value;
};

// What the host answers. References resolve through `refs`; values and characteristics
// come from the two functions of the first reference number.
struct HostModel {
    std::vector<MessageRecord> messages;
    std::vector<ServiceRecord> services;
    // Returned to the plug-in for SVC_QUERY. ParameterLists sets it to 1 to provoke the message
    // about the instance name.
    int32_t query_result = 0;
    // Maps the text of a reference to its two reference numbers. A text that is not in the map is
    // answered with return code 1 and two zeros.
    std::map<std::string, std::pair<double, double>> refs;
    std::function<double(double ref_a)> value = [](double) { return 0.0; };

    // Returns copies in the order of the calls, so the result stays valid while later calls add to
    // services.
    std::vector<ServiceRecord> WithCode(int32_t code) const {
        std::vector<ServiceRecord> found;
        for (const ServiceRecord& s : services) {
            if (s.code == code) found.push_back(s);
        }
        return found;
    }
    // Counts exact matches of both severity and full text; a message that differs in a single
    // character is not counted.
    int CountMessage(int32_t severity, const std::string& text) const {
        int n = 0;
        for (const MessageRecord& m : messages) n += (m.severity == severity && m.text == text);
        return n;
    }
};

// The callbacks receive no pointer of the host's own, so they find their model here. The Host
// constructed last owns it and any Host destructor clears it; when two exist at once, only the
// newer one may be driven.
HostModel* g_model = nullptr;

// A null text is recorded as an empty string, since a std::string must not be built from a null
// pointer. Without a live Host the message is dropped.
void TEVRAK_CALL OnMessage(int32_t severity, char* text) {
    if (g_model != nullptr) g_model->messages.push_back({severity, text != nullptr ? text : ""});
}

// Answers by service code. Query returns from inside the switch; resolve, value and characteristic
// fall through to the common end, which writes two doubles to reply and records the call. An
// unknown code returns 1 with nothing recorded or written.
int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply) {
    if (g_model == nullptr) return 1;
    ServiceRecord record{};
    record.code = code;
    record.text_null = text == nullptr;
    record.reply_value = reinterpret_cast<uintptr_t>(reply);
    double answer[2] = {0.0, 0.0};
    int32_t result = 0;
    switch (code) {
    case SVC_QUERY: {
        std::memcpy(record.query, request, sizeof record.query);
        // The terminating zero is counted in: seven characters and the zero make eight bytes.
        const std::size_t length = std::strlen(kInstanceName) + 1;
        // For a query, text is an output buffer. It is filled whatever query_result says, which is
        // why the error message expected in ParameterLists still contains the name.
        if (text != nullptr) std::memcpy(text, kInstanceName, length);
        g_model->services.push_back(record);
        // Must return before the copy at the end of the function: reply holds a size here, and
        // writing through it as an address would crash.
        return g_model->query_result;
    }
    case SVC_RESOLVE: {
        // The text is copied now because the plug-in owns the buffer. A null text leaves the
        // record empty and is then looked up as an empty name.
        if (text != nullptr) record.text = text;
        const auto found = g_model->refs.find(record.text);
        if (found != g_model->refs.end()) {
            answer[0] = found->second.first;
            answer[1] = found->second.second;
        } else {
            // Not found is still recorded, and the two zeros are still written to reply. The blank
            // item of ParameterLists takes this way.
            result = 1;
        }
        break;
    }
    case SVC_VALUE:
        record.request.resize(2);
        std::memcpy(record.request.data(), request, 2 * sizeof(double));
        // Only the first reference number selects the value; the second is recorded for the checks
        // but has no effect on the answer.
        answer[0] = g_model->value(record.request[0]);
        break;
    // No characteristic is modelled: the request is recorded and the answer stays at two zeros.
    case SVC_CHARACTERISTIC:
        record.request.resize(3);
        std::memcpy(record.request.data(), request, 3 * sizeof(double));
        break;
    default:
        return 1;
    }
    std::memcpy(reply, answer, sizeof answer);
    g_model->services.push_back(record);
    return result;
}

// ---- The host -------------------------------------------------------------------------

struct Reply {
    int32_t rc;
    // Callers fill this with kSentinel before the call, so an element the plug-in did not write
    // can be told from one it set to zero.
    double value[TEVRAK_REPLY_RECORD_DOUBLES];
};

int g_blocks_moved = 0;  // moves between calls that changed a block's address

// A parameter list with the given items at their list positions, empty items elsewhere.
std::string ParameterList(const std::vector<std::pair<std::string, std::string>>& items) {
    // One slot per parameter, all empty at first. A name given twice keeps its later text, and a
    // name that is not in the catalogue adds nothing to the list and raises no failure.
    std::vector<std::string> slots(tevrak_test::kParameterCount);
    int last = -1;
    for (const auto& [name, text] : items) {
        for (int k = 0; k < tevrak_test::kParameterCount; ++k) {
            if (name == kCatalogue[tevrak_test::kFirstParameterEntry + k].name) {
                slots[k] = text;
                // Tracks the highest position and not the last item given, so the items may be
                // passed in any order.
                if (k > last) last = k;
            }
        }
    }
    std::string list;
    // Stops at the last filled slot: with C and KVSC in the first two positions, KVSC = 5 alone
    // gives ",5" and C = 1k alone gives "1k". No comma may follow the last item, because the
    // plug-in counts another item after it.
    for (int k = 0; k <= last; ++k) list += (k > 0 ? "," : "") + slots[k];
    return list;
}

// One instance in Win32 movable memory, driven through UDMMain; UDMInit with the
// recording callbacks on construction.
class Host {
public:
    // The model is connected before udm_init is called, so a message sent during initialisation
    // would be recorded too.
    Host() {
        g_model = &model;
        uint16_t words[TEVRAK_MODEL_INFO_WORDS] = {};
        CHECK_EQ(Plugin().udm_init(&OnMessage, &OnService, words), 0);
    }
    ~Host() { g_model = nullptr; }
    // Not copyable: g_model points at the model inside this very object.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HostModel model;
    InstanceBlocks blocks;
    bool move_blocks = true;
    // The buffer as the plug-in left it, read up to its first zero byte. Create writes into the
    // text it is given: LifeCycle passes a list of several items and finds only "1k" here.
    std::string list_after_create;

    // The one way through which this class calls udm_main: move the blocks, copy the call record,
    // call, then look for locks left behind. The handles are parameters so that
    // EarlyExitsReleaseLocks can pass null or discarded ones in place of the instance's own.
    int32_t MainWith(int32_t action, char* text, const double* call, double* reply,
                     TevrakHandle instance, TevrakHandle exchange) {
        // Done before the call, so that an address the plug-in kept from an earlier call may no
        // longer point at the block.
        if (move_blocks) MoveBlocks();
        // The plug-in gets a full record in any case: zeros when the caller has none, otherwise a
        // copy, so the caller's array cannot be changed by the call.
        double call_copy[TEVRAK_CALL_RECORD_DOUBLES] = {};
        if (call != nullptr) std::memcpy(call_copy, call, sizeof call_copy);
        const int32_t rc = Plugin().udm_main(action, text, call_copy, reply, instance, exchange);
        // The handles passed in and the instance's own blocks are both examined, since they differ
        // when a case substitutes a handle. The check does not depend on rc, so failing calls are
        // covered as well.
        CheckUnlocked(action, instance);
        CheckUnlocked(action, exchange);
        CheckUnlocked(action, blocks.instance());
        CheckUnlocked(action, blocks.exchange());
        CheckUnlocked(action, blocks.node());
        CheckUnlocked(action, blocks.matrix());
        return rc;
    }
    int32_t Main(int32_t action, char* text, const double* call, double* reply) {
        return MainWith(action, text, call, reply, blocks.instance(), blocks.exchange());
    }

    int32_t Create(const std::string& list) {
        // Create needs a writable, zero-terminated buffer, which the constant list cannot offer.
        // An empty list becomes a single zero byte.
        std::vector<char> text(list.begin(), list.end());
        text.push_back('\0');
        const int32_t rc = Main(UDM_CREATE, text.data(), nullptr, nullptr);
        list_after_create = text.data();
        return rc;
    }
    int32_t Initialise() { return Main(UDM_INITIALISE, nullptr, nullptr, nullptr); }
    int32_t Accept() { return Main(UDM_ACCEPT_STEP, nullptr, nullptr, nullptr); }
    int32_t Release() { return Main(UDM_RELEASE, nullptr, nullptr, nullptr); }

    // Value 2 repeats v1 and value 5 repeats ds; only derivatives 0 and 1 are set. With (3, 1, 7,
    // 0.002, 0.5, 0.25), LifeCycle reads DV = 3 - 1 = 2, DS = 0.002, DF = 7 and DACC = 0.5 - 0.25
    // = 0.25.
    void SetNodes(double v1, double v2, double force, double ds, double acc1, double acc2) {
        blocks.SetValue(0, v1);
        blocks.SetValue(1, v2);
        blocks.SetValue(2, v1);
        blocks.SetValue(3, force);
        blocks.SetValue(4, ds);
        blocks.SetValue(5, ds);
        blocks.SetDerivative(0, acc1);
        blocks.SetDerivative(1, acc2);
    }

    Reply Evaluate(double time, double step, double derivative_coefficient, double restart_mark,
                   double hmin) {
        // The position in this array is the meaning: element 0 is the output index, which
        // evaluation is given as 0, and the time starts at element 1.
        const double call[TEVRAK_CALL_RECORD_DOUBLES] = {0.0,          time, step, derivative_coefficient,
                                                         restart_mark, hmin};
        // If value[0] still holds the sentinel afterwards, the step was accepted; a refused step
        // shows as value[0] = 1 with a proposed step in value[1]. The return code is UDM_OK in
        // both cases.
        Reply r{0, {kSentinel, kSentinel}};
        r.rc = Main(UDM_EVALUATE, nullptr, call, r.value);
        return r;
    }

    // Asks for the index of an output by name. An unknown name also returns UDM_OK and is
    // recognised by index 0.
    Reply OutputIndex(const std::string& name) {
        std::vector<char> text(name.begin(), name.end());
        text.push_back('\0');
        Reply r{0, {kSentinel, kSentinel}};
        r.rc = Main(UDM_OUTPUT_INDEX, text.data(), nullptr, r.value);
        return r;
    }
    // Here element 0 of the call record carries the index, passed as a double; the remaining
    // elements are zero.
    Reply OutputValue(double index) {
        const double call[TEVRAK_CALL_RECORD_DOUBLES] = {index};
        Reply r{0, {kSentinel, kSentinel}};
        r.rc = Main(UDM_OUTPUT_VALUE, nullptr, call, r.value);
        return r;
    }
    // Looks up the index and then reads the value, which makes two calls of udm_main, each with
    // its own block moves and lock checks. An unknown name fails the first check and, with index
    // 0, the second one too.
    double Output(const std::string& name) {
        const Reply index = OutputIndex(name);
        CHECK(index.value[0] >= 1.0);
        const Reply value = OutputValue(index.value[0]);
        CHECK_EQ(value.rc, UDM_OK);
        return value.value[0];
    }

private:
    void CheckUnlocked(int32_t action, TevrakHandle handle) {
        // Null handles are passed on purpose by some cases and have no block to examine.
        if (handle == 0) return;
        const UINT flags = GlobalFlags(tevrak_blocks::Native(handle));
        if ((flags & GMEM_LOCKCOUNT) != 0) {
            // The line number printed is that of this helper and not of the calling case, so the
            // text carries the action and the handle.
            Fail(__LINE__, "action " + std::to_string(action) + " left handle " +
                               std::to_string(handle) + " locked " +
                               std::to_string(flags & GMEM_LOCKCOUNT) + " times");
        }
    }

    // Grows every block a little, which lets the system move it; the handle stays.
    void MoveBlocks() {
        for (TevrakHandle handle : {blocks.instance(), blocks.exchange(), blocks.node(), blocks.matrix()}) {
            const HGLOBAL native = tevrak_blocks::Native(handle);
            // The lock is taken only to learn the address and is given back at once: a block that
            // is still locked cannot be moved by GlobalReAlloc.
            void* before = GlobalLock(native);
            GlobalUnlock(native);
            // Each call of udm_main makes every block at least 16 bytes larger. The old contents
            // are kept; the added bytes are not initialised.
            const HGLOBAL moved = GlobalReAlloc(native, GlobalSize(native) + 16, GMEM_MOVEABLE);
            // The four handles are used again for the whole life of the instance, so a changed
            // handle, or null from a failed reallocation, has to show up here.
            CHECK(moved == native);
            void* after = GlobalLock(native);
            GlobalUnlock(native);
            // The system may also grow a block in place. That is no failure, so real moves are
            // only counted, and main prints the total to show whether the run exercised them.
            if (after != before) ++g_blocks_moved;
        }
    }
};

// A handle whose block is discarded: GlobalLock returns null for it.
class DiscardedBlock {
public:
    DiscardedBlock() : handle_(tevrak_blocks::FromNative(GlobalAlloc(GMEM_MOVEABLE, 0))) {}
    ~DiscardedBlock() { GlobalFree(tevrak_blocks::Native(handle_)); }
    // Not copyable: the destructor frees the handle, and a copy would free it a second time.
    DiscardedBlock(const DiscardedBlock&) = delete;
    DiscardedBlock& operator=(const DiscardedBlock&) = delete;
    TevrakHandle handle() const { return handle_; }
    bool locks() const { return GlobalLock(tevrak_blocks::Native(handle_)) != nullptr; }

private:
    TevrakHandle handle_;
};

// Bytes the callee removed from the stack when called with one 32-bit argument.
uint32_t CalleePoppedBytes(void* function) {
    // For 32-bit x86 only. Both stack readings and the function address sit in ebx, esi and edi,
    // which a callee must preserve under cdecl and stdcall, so they survive the call; eax, ecx and
    // edx are declared as clobbered. Setting esp back to the first reading balances the stack
    // under either convention.
    uint32_t before = 0;
    uint32_t after = 0;
    __asm__ volatile(
        "movl %%esp, %0\n\t"
        "pushl $0\n\t"
        "call *%2\n\t"
        "movl %%esp, %1\n\t"
        "movl %0, %%esp\n\t"
        : "=&b"(before), "=&S"(after)
        : "D"(function)
        : "eax", "ecx", "edx", "memory", "cc");
    // The push lowers the stack by 4, so the difference is what the callee took off. With before =
    // 1000 the call starts at 996: a cdecl callee leaves 996 and gives 0, a stdcall callee leaves
    // 1000 and gives 4.
    return after - (before - 4u);
}

// ---- The cases ------------------------------------------------------------------------

void ExportsAndCalling() {
    const tevrak_host::PluginExports& p = Plugin();
    CHECK(p.udm_init != nullptr && p.udm_main != nullptr && p.list_node_info != nullptr &&
          p.model_opt != nullptr && p.version_number != nullptr);
    // The module is found by its base name, so a plug-in path given on the command line must end
    // in tevrak.dll for this case to pass.
    const HMODULE module = GetModuleHandleA("tevrak.dll");
    CHECK(module != nullptr);
    // The functions are to be found under their plain names; none of these other spellings may be
    // exported.
    for (const char* decorated : {"_UDMMain@24", "UDMMain@24", "_UDMMain", "_UDMInit@12", "DllMain"}) {
        if (GetProcAddress(module, decorated) != nullptr) Fail(__LINE__, std::string("export ") + decorated);
    }
    CHECK_EQ(p.model_opt(), 9);
    CHECK_EQ(p.version_number(), 2);
    // One word more than the plug-in may fill. The last keeps its 0xAAAA pattern unless udm_init
    // writes past the end.
    uint16_t words[TEVRAK_MODEL_INFO_WORDS + 1] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    CHECK_EQ(p.udm_init(&OnMessage, &OnService, words), 0);
    CHECK_EQ(words[0], uint16_t{2});
    CHECK_EQ(words[1], uint16_t{2600});
    CHECK_EQ(words[2], uint16_t{0});
    CHECK_EQ(words[3], uint16_t{0xAAAA});
    // list_node_info serves for the measurement because it takes a single 32-bit argument; the 0
    // that is pushed is a valid index.
    CHECK_EQ(CalleePoppedBytes(reinterpret_cast<void*>(p.list_node_info)), kCalleePoppedBytes);
}

void Catalogue() {
    const tevrak_host::PluginExports& p = Plugin();
    // The plug-in hands out the same record for every index and refills it on each call. The loop
    // compares each pointer with this one, and anyone who needs an entry later must copy it before
    // asking for the next.
    TevrakCatalogueEntry* first = p.list_node_info(0);
    CHECK(first != nullptr);
    for (const tevrak_test::CatalogueRow& row : kCatalogue) {
        TevrakCatalogueEntry* entry = p.list_node_info(row.index);
        if (entry == nullptr) {
            Fail(__LINE__, "entry " + std::to_string(row.index) + " is null");
            continue;
        }
        CHECK(entry == first);
        unsigned char bytes[TEVRAK_CATALOGUE_ENTRY_SIZE];
        std::memcpy(bytes, entry, sizeof bytes);
        int32_t kind = 0;
        std::memcpy(&kind, bytes + TEVRAK_CATALOGUE_KIND_OFFSET, sizeof kind);
        const std::string at = " at " + std::to_string(row.index);
        // Looks for the terminating zero within the field alone, so a field without one is
        // reported and not read on into its neighbour.
        auto text = [&](std::size_t offset, std::size_t size) {
            const void* end = std::memchr(bytes + offset, 0, size);
            return end == nullptr ? std::string("(unterminated)")
                                  : std::string(reinterpret_cast<const char*>(bytes + offset));
        };
        CheckEqual(text(TEVRAK_CATALOGUE_NAME_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE), std::string(row.name),
                   ("name" + at).c_str(), __LINE__);
        CheckEqual(kind, row.kind, ("kind" + at).c_str(), __LINE__);
        CheckEqual(text(TEVRAK_CATALOGUE_DESCRIPTION_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE),
                   std::string(row.description), ("description" + at).c_str(), __LINE__);
        // The column extra of the expected table has two meanings: the nature for a pin and the
        // default text for a parameter. For other kinds it is not compared.
        if (row.kind == ENTRY_PIN) {
            CheckEqual(text(TEVRAK_CATALOGUE_NATURE_OFFSET, TEVRAK_CATALOGUE_TEXT_SIZE),
                       std::string(row.extra), ("nature" + at).c_str(), __LINE__);
        }
        if (row.kind == ENTRY_PARAMETER) {
            CheckEqual(text(TEVRAK_CATALOGUE_DEFAULT_OFFSET, TEVRAK_CATALOGUE_DEFAULT_SIZE),
                       std::string(row.extra), ("default" + at).c_str(), __LINE__);
        }
        for (std::size_t reserved : {51u, 363u, 415u}) {
            if (bytes[reserved] != 0) Fail(__LINE__, "reserved byte " + std::to_string(reserved) + at);
        }
    }
    // Beyond the last entry: null, and the record as the last call left it.
    unsigned char before[TEVRAK_CATALOGUE_ENTRY_SIZE];
    // Valid indices run from 0 to 88. Once the catalogue grows, this number and the 89 below have
    // to follow.
    std::memcpy(before, p.list_node_info(88), sizeof before);
    for (int32_t index : {89, -1, INT32_MIN, INT32_MAX}) CHECK(p.list_node_info(index) == nullptr);
    // first points at the shared record, so this compares its present content with the copy made
    // before the four calls that were out of range.
    CHECK(std::memcmp(before, first, sizeof before) == 0);
}

void LifeCycle() {
    Host host;
    // The instrument: GlobalFlags counts a lock of a movable block.
    CHECK(tevrak_blocks::Lock(host.blocks.node()) != nullptr);
    // Proves that the instrument can see a lock at all; without this, a GlobalFlags that reported
    // zero throughout would let all lock checks pass.
    CHECK_EQ(tevrak_blocks::LockCount(host.blocks.node()), 1u);
    tevrak_blocks::Unlock(host.blocks.node());
    CHECK_EQ(tevrak_blocks::LockCount(host.blocks.node()), 0u);
    // Presets a bit that the plug-in has to leave alone. Initialise is expected to set bit 0 on
    // entries 8 and 15 only, giving 0x40 + 0x01 = 0x41 there and 0x40 elsewhere.
    for (int k = 0; k < TEVRAK_ENTRY_COUNT; ++k) host.blocks.SetFlag(k, 0x40);
    // Entries 8 and 15 get no coefficient at initialise, so the sentinel must still be there
    // afterwards; the first evaluation writes them.
    host.blocks.SetCoefficient(8, kSentinel);
    host.blocks.SetCoefficient(15, kSentinel);

    // Each value comes back below: C = 1k as the coefficients 1000 and -1000, KVSC = 5 as the four
    // entries of size 5, FEXT times KEXT as 3 * -1 = -3, and DS0 = 1m as 0.001 in values 4 and 5.
    CHECK_EQ(host.Create(ParameterList({{"C", "1k"}, {"KVSC", "5"}, {"FEXT", "3"}, {"KEXT", "-1"},
                                        {"DS0", "1m"}})),
             UDM_OK);
    CHECK_EQ(host.list_after_create, std::string("1k"));
    CHECK_EQ(host.blocks.ExchangeWord(TEVRAK_XB_INTERNAL_COUNT), uint16_t{4});
    CHECK_EQ(host.blocks.ExchangeWord(TEVRAK_XB_ENTRY_COUNT), uint16_t{16});
    CHECK_EQ(host.blocks.ExchangeWord(TEVRAK_XB_AUX_COUNT), uint16_t{0});
    CHECK(host.model.messages.empty());

    CHECK_EQ(host.Initialise(), UDM_OK);
    const std::vector<ServiceRecord> queries = host.model.WithCode(SVC_QUERY);
    CHECK_EQ(static_cast<int32_t>(queries.size()), 1);
    // Keeps the indexing below valid when no query arrived; the count check above has then already
    // failed.
    if (!queries.empty()) {
        double selector = 0.0;
        uint32_t handle = 0;
        std::memcpy(&selector, queries[0].query + TEVRAK_QUERY_SELECTOR_OFFSET, sizeof selector);
        std::memcpy(&handle, queries[0].query + TEVRAK_QUERY_HANDLE_OFFSET, sizeof handle);
        CHECK_EQ(selector, QUERY_INSTANCE_NAME);
        CHECK_EQ(handle, host.blocks.instance());
        CHECK(queries[0].reply_value == TEVRAK_INSTANCE_NAME_SIZE);
        CHECK(!queries[0].text_null);
    }
    // Row and column of each matrix entry, in the same order as kInitial: entry 4 sits at row 2,
    // column 4 and starts at 1000. The order is part of what is tested, so the two tables must be
    // changed together.
    constexpr int32_t kPattern[TEVRAK_ENTRY_COUNT][2] = {{0, 3}, {3, 0}, {2, 3}, {3, 2}, {2, 4}, {4, 2},
                                                         {1, 4}, {4, 1}, {4, 4}, {2, 2}, {2, 1}, {1, 2},
                                                         {1, 1}, {5, 0}, {5, 1}, {5, 5}};
    constexpr double kInitial[TEVRAK_ENTRY_COUNT] = {1, 1, -1, -1, 1000, 1, -1000, -1, kSentinel,
                                                     5, -5, -5, 5, 1, -1, kSentinel};
    for (int k = 0; k < TEVRAK_ENTRY_COUNT; ++k) {
        const std::string at = " of entry " + std::to_string(k);
        CheckEqual(host.blocks.Row(k), kPattern[k][0], ("row" + at).c_str(), __LINE__);
        CheckEqual(host.blocks.Column(k), kPattern[k][1], ("column" + at).c_str(), __LINE__);
        CheckEqual(host.blocks.Flag(k), uint8_t(k == 8 || k == 15 ? 0x41 : 0x40), ("flag" + at).c_str(), __LINE__);
        CheckEqual(host.blocks.Coefficient(k), kInitial[k], ("coefficient" + at).c_str(), __LINE__);
    }
    CHECK_EQ(host.blocks.Value(4), 0.001);
    CHECK_EQ(host.blocks.Value(5), 0.001);

    host.SetNodes(3.0, 1.0, 7.0, 0.002, 0.5, 0.25);
    Reply r = host.Evaluate(0.01, 0.01, 0.005, 0.0, 1e-6);
    CHECK_EQ(r.rc, UDM_OK);
    CHECK_EQ(r.value[0], kSentinel);
    CHECK_EQ(host.blocks.Coefficient(4), 1000.0);
    CHECK_EQ(host.blocks.Coefficient(6), -1000.0);
    // Entries 8 and 15 follow the derivative coefficient with its sign reversed: 0.005 was passed
    // to Evaluate.
    CHECK_EQ(host.blocks.Coefficient(8), -0.005);
    CHECK_EQ(host.blocks.Coefficient(15), -0.005);
    CHECK_EQ(host.blocks.Coefficient(12), 5.0);
    // The external force of -3 enters with opposite signs in rows 1 and 2; the other rows stay at
    // zero.
    constexpr double kRhs[TEVRAK_VARIABLE_COUNT] = {0, -3, 3, 0, 0, 0};
    for (int i = 0; i < TEVRAK_VARIABLE_COUNT; ++i) CHECK_EQ(host.blocks.Rhs(i), kRhs[i]);
    CHECK_EQ(host.Output("DV"), 2.0);
    CHECK_EQ(host.Output("DS"), 0.002);
    CHECK_EQ(host.Output("DF"), 7.0);
    CHECK_EQ(host.Output("DACC"), 0.25);
    // Change of DACC since the committed value, divided by the step: (0.25 - 0) / 0.01 = 25.
    CHECK_EQ(host.Output("dDACC"), 25.0);
    // Written as a product so that the expected value is rounded like the plug-in's, since the
    // comparison is exact.
    CHECK_EQ(host.Output("FSTF"), 1000.0 * 0.002);
    CHECK_EQ(host.Output("FVSC"), 10.0);
    CHECK_EQ(host.Output("FFRC"), 10.0);
    CHECK_EQ(host.Output("FEXT_VAL"), -3.0);
    CHECK_EQ(host.Output("KVSCRES"), 0.0);
    CHECK_EQ(host.Output("C"), 1000.0);

    // Commits DACC = 0.25, the value the next evaluation measures its change against.
    CHECK_EQ(host.Accept(), UDM_OK);
    host.SetNodes(3.0, 1.0, 7.0, 0.0025, 0.6, 0.25);
    r = host.Evaluate(0.02, 0.01, 0.005, 0.0, 1e-6);
    CHECK_EQ(r.rc, UDM_OK);
    // The new DACC is 0.6 - 0.25 = 0.35, so the result is about (0.35 - 0.25) / 0.01 = 10. The
    // order of the operations is kept because regrouping them could change the last bit.
    CHECK_EQ(host.Output("dDACC"), ((0.6 - 0.25) - 0.25) / 0.01);

    struct IndexCase {
        const char* name;
        double index;
    };
    // Names match exactly: lower case or a trailing blank gives index 0. FEXT is a parameter but
    // not an output name, while its computed value FEXT_VAL is one.
    for (const IndexCase& c : {IndexCase{"DS", 4.0}, IndexCase{"DS0", 56.0}, IndexCase{"ds", 0.0},
                               IndexCase{"DS ", 0.0}, IndexCase{"FEXT", 0.0}, IndexCase{"FEXT_VAL", 28.0}}) {
        const Reply index = host.OutputIndex(c.name);
        CheckEqual(index.rc, int32_t{UDM_OK}, c.name, __LINE__);
        CheckEqual(index.value[0], c.index, c.name, __LINE__);
    }
    // Outputs are numbered from 1 to 56, so these lie just outside or below. The reply is set to 0
    // here, unlike the handle errors, which leave it untouched.
    for (double bad : {0.0, 57.0, -1.0}) {
        const Reply value = host.OutputValue(bad);
        CHECK_EQ(value.rc, UDM_BAD_OUTPUT_INDEX);
        CHECK_EQ(value.value[0], 0.0);
    }
    // Only the low 16 bits of the index count: 65537 - 65536 = 1, the index of dDACC.
    CHECK_EQ(host.OutputValue(65537.0).value[0], host.Output("dDACC"));
    CHECK_EQ(host.Release(), UDM_OK);
}

// Every early way out of UDMMain releases what it locked.
void EarlyExitsReleaseLocks() {
    // kNull... puts 0 in place of a handle, kDead... the handle of a discarded block. The first
    // has to give UDM_NULL_HANDLE and the second UDM_LOCK_FAILED, except where an action does not
    // need the block.
    enum class Break { kNone, kNullInstance, kNullExchange, kDeadInstance, kDeadExchange,
                       kNullNode, kNullMatrix, kDeadNode, kDeadMatrix };
    struct Case {
        const char* name;
        int32_t action;
        Break what;
        int32_t rc;
    };
    // Reading an output needs the node block but not the matrix block, hence UDM_OK for the null
    // matrix block with UDM_OUTPUT_VALUE. Unknown actions return UDM_OK as well.
    constexpr Case kCases[] = {
        {"null instance handle", UDM_EVALUATE, Break::kNullInstance, UDM_NULL_HANDLE},
        {"null exchange handle", UDM_EVALUATE, Break::kNullExchange, UDM_NULL_HANDLE},
        {"instance block cannot be locked", UDM_EVALUATE, Break::kDeadInstance, UDM_LOCK_FAILED},
        {"exchange block cannot be locked", UDM_EVALUATE, Break::kDeadExchange, UDM_LOCK_FAILED},
        {"exchange block cannot be locked, create", UDM_CREATE, Break::kDeadExchange, UDM_LOCK_FAILED},
        {"null node block, initialise", UDM_INITIALISE, Break::kNullNode, UDM_NULL_HANDLE},
        {"null node block, evaluate", UDM_EVALUATE, Break::kNullNode, UDM_NULL_HANDLE},
        {"null node block, accept", UDM_ACCEPT_STEP, Break::kNullNode, UDM_NULL_HANDLE},
        {"null node block, output value", UDM_OUTPUT_VALUE, Break::kNullNode, UDM_NULL_HANDLE},
        {"null matrix block, initialise", UDM_INITIALISE, Break::kNullMatrix, UDM_NULL_HANDLE},
        {"null matrix block, evaluate", UDM_EVALUATE, Break::kNullMatrix, UDM_NULL_HANDLE},
        {"null matrix block, accept", UDM_ACCEPT_STEP, Break::kNullMatrix, UDM_NULL_HANDLE},
        {"null matrix block, output value", UDM_OUTPUT_VALUE, Break::kNullMatrix, UDM_OK},
        {"node block cannot be locked, initialise", UDM_INITIALISE, Break::kDeadNode, UDM_LOCK_FAILED},
        {"node block cannot be locked, evaluate", UDM_EVALUATE, Break::kDeadNode, UDM_LOCK_FAILED},
        {"node block cannot be locked, accept", UDM_ACCEPT_STEP, Break::kDeadNode, UDM_LOCK_FAILED},
        {"node block cannot be locked, output value", UDM_OUTPUT_VALUE, Break::kDeadNode, UDM_LOCK_FAILED},
        {"matrix block cannot be locked, initialise", UDM_INITIALISE, Break::kDeadMatrix, UDM_LOCK_FAILED},
        {"matrix block cannot be locked, evaluate", UDM_EVALUATE, Break::kDeadMatrix, UDM_LOCK_FAILED},
        {"matrix block cannot be locked, accept", UDM_ACCEPT_STEP, Break::kDeadMatrix, UDM_LOCK_FAILED},
        {"unknown action 0", 0, Break::kNone, UDM_OK},
        {"unknown action 8", 8, Break::kNone, UDM_OK},
    };
    Host host;
    DiscardedBlock dead;
    // Makes sure that the discarded block really refuses a lock; the kDead... cases rest on it.
    CHECK(!dead.locks());
    CHECK_EQ(host.Create(ParameterList({{"C", "1e4"}, {"DSBKLU", "1m"}, {"DSBKLL", "-1m"}, {"CBKL", "100"}})),
             UDM_OK);
    CHECK_EQ(host.Initialise(), UDM_OK);
    host.SetNodes(1.0, 0.5, 0.0, 0.0005, 0.0, 0.0);
    for (const Case& c : kCases) {
        const int failures_before = g_case_failures;
        TevrakHandle instance = host.blocks.instance();
        TevrakHandle exchange = host.blocks.exchange();
        switch (c.what) {
        case Break::kNullInstance: instance = 0; break;
        case Break::kNullExchange: exchange = 0; break;
        case Break::kDeadInstance: instance = dead.handle(); break;
        case Break::kDeadExchange: exchange = dead.handle(); break;
        case Break::kNullNode: host.blocks.SetNodeField(0); break;
        case Break::kNullMatrix: host.blocks.SetMatrixField(0); break;
        case Break::kDeadNode: host.blocks.SetNodeField(dead.handle()); break;
        case Break::kDeadMatrix: host.blocks.SetMatrixField(dead.handle()); break;
        case Break::kNone: break;
        }
        // One record serves all actions: element 0 is a valid output index for UDM_OUTPUT_VALUE,
        // and the rest are the time, step and further inputs of an evaluation.
        const double call[TEVRAK_CALL_RECORD_DOUBLES] = {1.0, 0.01, 0.01, 0.005, 0.0, 1e-6};
        double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kSentinel, kSentinel};
        // Made anew for each case because create writes into its text. The other actions get a
        // null text.
        char list[] = "1e4";
        const int32_t rc = host.MainWith(c.action, c.action == UDM_CREATE ? list : nullptr, call,
                                         reply, instance, exchange);
        CheckEqual(rc, c.rc, c.name, __LINE__);
        if (c.rc != UDM_OK) CheckEqual(reply[0], kSentinel, c.name, __LINE__);
        // Checked separately because a discarded node or matrix block reaches the plug-in through
        // the fields set above and not as an argument, so MainWith does not look at it.
        CheckEqual(GlobalFlags(tevrak_blocks::Native(dead.handle())) & GMEM_LOCKCOUNT, UINT{0},
                   c.name, __LINE__);
        // Both fields are put back after every case, whichever was changed, so that the next one
        // starts from a working instance.
        host.blocks.SetNodeField(host.blocks.node());
        host.blocks.SetMatrixField(host.blocks.matrix());
        // Names the case after its failures, since the lock messages from CheckUnlocked give only
        // the action and the handle.
        if (g_case_failures != failures_before) std::printf("  (in \"%s\")\n", c.name);
    }
}

// A step request ends the evaluation early: the locks are released, the stamps kept.
void StepRequestsReleaseLocks() {
    Host host;
    CHECK_EQ(host.Create(ParameterList({{"C", "1e4"}, {"DSBKLU", "1m"}, {"DSBKLL", "-1m"}, {"CBKL", "100"}})),
             UDM_OK);
    CHECK_EQ(host.Initialise(), UDM_OK);
    host.SetNodes(1.0, 0.5, 0.0, 0.0005, 0.0, 0.0);
    // The first law force against a committed zero: the change check refuses the step.
    Reply r = host.Evaluate(0.01, 0.01, 0.005, 0.0, 1e-6);
    CHECK_EQ(r.rc, UDM_OK);
    CHECK_EQ(r.value[0], 1.0);
    // The proposal is half of the step tried: 0.01 / 2 = 0.005.
    CHECK_EQ(r.value[1], 0.005);
    // At the smallest step it is taken.
    r = host.Evaluate(0.01, 1e-6, 0.005, 0.0, 1e-6);
    // The step of 1e-6 equals hmin and cannot be cut further, so no request is written and the
    // sentinel stays.
    CHECK_EQ(r.value[0], kSentinel);
    // Commits the state inside the backlash range. The next evaluation is judged against it.
    CHECK_EQ(host.Accept(), UDM_OK);
    // Leaving the backlash range refuses the step: nothing is stamped.
    std::vector<double> stamps;
    // Snapshots of the matrix and the right-hand side after an accepted step; the refused
    // evaluation below must leave both exactly like this.
    for (int k = 0; k < TEVRAK_ENTRY_COUNT; ++k) stamps.push_back(host.blocks.Coefficient(k));
    std::vector<double> rhs;
    for (int i = 0; i < TEVRAK_VARIABLE_COUNT; ++i) rhs.push_back(host.blocks.Rhs(i));
    // Moves the displacement from 0.0005 to 0.002, beyond the upper limit DSBKLU = 1m.
    host.SetNodes(1.0, 0.5, 0.0, 0.002, 0.0, 0.0);
    // The derivative coefficient is changed to 0.007 so that a stamp, if one were made, would
    // differ from the snapshot. It also shows that the proposed 0.005 comes from the step and not
    // from this coefficient.
    r = host.Evaluate(0.02, 0.01, 0.007, 0.0, 1e-6);
    CHECK_EQ(r.rc, UDM_OK);
    CHECK_EQ(r.value[0], 1.0);
    CHECK_EQ(r.value[1], 0.005);
    for (int k = 0; k < TEVRAK_ENTRY_COUNT; ++k) CHECK_EQ(host.blocks.Coefficient(k), stamps[k]);
    for (int i = 0; i < TEVRAK_VARIABLE_COUNT; ++i) CHECK_EQ(host.blocks.Rhs(i), rhs[i]);
    // The outputs follow the refused evaluation even though its stamps are held back.
    CHECK_EQ(host.Output("DS"), 0.002);
}

void ParameterLists() {
    struct Case {
        const char* name;
        std::string list;
        const char* output;
        double value;
    };
    // Each row names a list, the output to read and the value expected. Numbers outside a
    // parameter's bounds are moved to the nearest bound, as with C = -5 giving 0 and C = 1e20
    // giving 1e16.
    const std::vector<Case> kCases = {
        {"kilo", "1k,0.5", "C", 1000.0},
        {"plain decimal", "1k,0.5", "KVSC", 0.5},
        {"below the lower bound", "-5", "C", 0.0},
        {"above the upper bound", "1e20", "C", 1e16},
        {"blanks before the unit", " 2 K", "C", 2000.0},
        {"blanks inside", " 1 000 ", "C", 1000.0},
        {"exponent with sign", "2.5E+3", "C", 2500.0},
        {"blanks around the exponent letter", "1 e 2", "C", 100.0},
        {"leading zeros", "0001", "C", 1.0},
        {"milli", ".5m", "C", 0.5e-3},
        {"sign after the digits", ParameterList({{"KBKLEXP", "2-"}}), "KBKLEXP", -2.0},
        {"conditioner lower bound", ParameterList({{"KBKLCND", "0"}}), "KBKLCND", 1e-16},
        {"lower limit not positive", ParameterList({{"DSBKLL", "3"}}), "DSBKLL", 0.0},
        {"empty item keeps the default", ParameterList({{"KSTFCH", ""}, {"DS0", "1"}}), "KSTFCH", 1.0},
    };
    for (const Case& c : kCases) {
        Host host;
        CheckEqual(host.Create(c.list), int32_t{UDM_OK}, c.name, __LINE__);
        // Read without an initialise: literal parameter values are available as outputs straight
        // after create.
        CheckEqual(host.Output(c.output), c.value, c.name, __LINE__);
        // Clamping a value and skipping blanks are silent; none of these lists may produce a
        // message.
        CheckEqual(static_cast<int32_t>(host.model.messages.size()), 0, c.name, __LINE__);
        CHECK_EQ(host.Release(), UDM_OK);
    }

    const std::string too_many = "Tevrak: Too many parameters in model definition!";
    std::string list31;
    // As many items as there are parameters, the longest list accepted without a message.
    for (int k = 0; k < tevrak_test::kParameterCount; ++k) list31 += (k > 0 ? ",1" : "1");
    struct CountCase {
        const char* name;
        std::string list;
        int messages;
    };
    // The text after a final comma counts as an item even when empty, so 31 items and a comma make
    // 32.
    for (const CountCase& c : {CountCase{"31 items", list31, 0}, CountCase{"32 items", list31 + ",1", 1},
                               CountCase{"31 items and a final comma", list31 + ",", 1}}) {
        Host host;
        CheckEqual(host.Create(c.list), int32_t{UDM_OK}, c.name, __LINE__);
        // Together with the next check this asks for the message exactly once and for no other
        // beside it. Create still returns UDM_OK.
        CheckEqual(host.model.CountMessage(TEVRAK_SEVERITY_ERROR, too_many), c.messages, c.name, __LINE__);
        CheckEqual(static_cast<int32_t>(host.model.messages.size()), c.messages, c.name, __LINE__);
        CHECK_EQ(host.Release(), UDM_OK);
    }

    // References: resolved at initialise with truncated reference numbers, fetched again at
    // every evaluation, clamped to the slot's bounds; a blank item is a reference too.
    Host host;
    // Fractions on both sides of zero show the direction of the truncation: 4.75 becomes 4 and
    // -2.5 becomes -2, where rounding down would give -3.
    host.model.refs["KVSC_SIG"] = {4.75, -2.5};
    double kvsc = 12.5;
    // Captures kvsc by reference, so each assignment below changes what the next evaluation is
    // told. The value is given only for reference number 4, so an untruncated 4.75 would read 0.
    host.model.value = [&kvsc](double ref_a) { return ref_a == 4.0 ? kvsc : 0.0; };
    CHECK_EQ(host.Create(ParameterList({{"C", "100"}, {"KVSC", "KVSC_SIG"}, {"KMUL", " "}})), UDM_OK);
    CHECK_EQ(host.Initialise(), UDM_OK);
    const std::vector<ServiceRecord> resolves = host.model.WithCode(SVC_RESOLVE);
    CHECK_EQ(static_cast<int32_t>(resolves.size()), 2);
    if (resolves.size() == 2) {
        CHECK_EQ(resolves[0].text, std::string("KVSC_SIG"));
        CHECK_EQ(resolves[1].text, std::string(" "));
    }
    const std::vector<ServiceRecord> values = host.model.WithCode(SVC_VALUE);
    CHECK(!values.empty());
    if (!values.empty()) {
        CHECK_EQ(values[0].request[0], 4.0);
        CHECK_EQ(values[0].request[1], -2.0);
    }
    // Already fetched by initialise, before the first evaluation.
    CHECK_EQ(host.Output("KVSC"), 12.5);
    host.SetNodes(1.0, 0.5, 0.0, 0.0, 0.0, 0.0);
    // Below the lower bound of KVSC, so the output must read 0; the 2e16 further down lies above
    // the upper bound and must read 1e16.
    kvsc = -3.0;
    host.Evaluate(0.01, 1e-6, 0.005, 0.0, 1e-6);
    CHECK_EQ(host.Output("KVSC"), 0.0);
    kvsc = 2e16;
    host.Evaluate(0.02, 1e-6, 0.005, 0.0, 1e-6);
    CHECK_EQ(host.Output("KVSC"), 1e16);
    CHECK_EQ(host.Release(), UDM_OK);

    // A failed name query is reported, and initialise completes.
    Host failing;
    // From here on the callbacks write into failing.model, so the earlier host must not be driven
    // any more.
    failing.model.query_result = 1;
    CHECK_EQ(failing.Create("1k"), UDM_OK);
    CHECK_EQ(failing.Initialise(), UDM_OK);
    CHECK_EQ(failing.model.CountMessage(TEVRAK_SEVERITY_ERROR,
                                        "Tevrak - RIGID_W : Error retrieving model instance name !"),
             1);
    CHECK_EQ(failing.Release(), UDM_OK);
}

// The "%.18g" time of the evaluate messages is printed as the C99 formatter prints it, not
// as the system runtime would (other digits, three-digit exponents).
void MessageTexts() {
    struct Case {
        double time;
        const char* printed;
    };
    // 18 significant digits show the nearest double and not the decimal typed, hence
    // 0.100000000000000006 for 0.1. 1e22 is exactly representable and stays short because %g drops
    // trailing zeros.
    constexpr Case kCases[] = {
        {0.1, "0.100000000000000006"},
        {0.3, "0.299999999999999989"},
        {2.5e-7, "2.49999999999999989e-07"},
        {1e22, "1e+22"},
        {123456.789, "123456.789000000004"},
    };
    Host host;
    // DS0 = -2m starts the instance below the lower limit of -1m, and the node values set after
    // initialise put it at 2m, above the upper limit of 1m.
    CHECK_EQ(host.Create(ParameterList({{"C", "1e4"}, {"DSBKLU", "1m"}, {"DSBKLL", "-1m"}, {"CBKL", "100"},
                                        {"DS0", "-2m"}})),
             UDM_OK);
    CHECK_EQ(host.Initialise(), UDM_OK);
    // From below the backlash range to above it within the smallest step: every evaluation
    // starts from the committed region below and reports the jump.
    host.SetNodes(1.0, 0.5, 0.0, 0.002, 0.0, 0.0);
    for (const Case& c : kCases) {
        // Emptied for each time, so that the count below covers this evaluation alone.
        host.model.messages.clear();
        const Reply r = host.Evaluate(c.time, 1e-6, 0.005, 0.0, 1e-6);
        CHECK_EQ(r.rc, UDM_OK);
        const std::string expected = std::string("Tevrak - RIGID_W : Backlash range not hit due to hmin at t = ") +
                                     c.printed + " s!";
        const int count = host.model.CountMessage(TEVRAK_SEVERITY_WARNING, expected);
        CheckEqual(count, 1, c.printed, __LINE__);
        // Prints what did arrive, which shows a wrong digit or an extra message directly.
        if (count != 1 || host.model.messages.size() != 1) {
            for (const MessageRecord& m : host.model.messages) std::printf("  message: %s\n", m.text.c_str());
        }
    }
    CHECK_EQ(host.Release(), UDM_OK);
}

// Packs two results into one number, version * 100 + kind of entry 0, because the thread has a
// single place to report to. A null entry counts as kind 0.
DWORD WINAPI CallFromThread(LPVOID out) {
    auto* result = static_cast<int32_t*>(out);
    const TevrakCatalogueEntry* entry = Plugin().list_node_info(0);
    *result = Plugin().version_number() * 100 + (entry != nullptr ? entry->kind : 0);
    return 0;
}

// The library's entry reports success on every load, and calls from another thread
// work (no per-thread notification is needed).
void LoadingAndThreads() {
    int32_t result = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CallFromThread, &result, 0, nullptr);
    CHECK(thread != nullptr);
    if (thread != nullptr) {
        // The result may be read only after the thread has ended; the wait is limited to ten
        // seconds so that a hanging call fails the case.
        CHECK_EQ(WaitForSingleObject(thread, 10000), DWORD{WAIT_OBJECT_0});
        CloseHandle(thread);
    }
    CHECK_EQ(result, 2 * 100 + ENTRY_PIN);
    // A second load of a DLL already in the process only raises its reference count. Unloading
    // this one therefore must leave g_plugin working, which the last check confirms.
    tevrak_host::LoadedPlugin second;
    std::string error;
    CHECK(second.Load(g_plugin_path, error));
    second.Unload();
    CHECK(second.Load(g_plugin_path, error));
    CHECK_EQ(Plugin().version_number(), 2);
}

struct TestCase {
    const char* name;
    void (*run)();
};
// main runs only what is listed here, in this order; a new case function needs its own row.
constexpr TestCase kTests[] = {
    {"exports and calling convention", &ExportsAndCalling},
    {"catalogue", &Catalogue},
    {"life cycle", &LifeCycle},
    {"early exits release every lock", &EarlyExitsReleaseLocks},
    {"step requests release every lock", &StepRequestsReleaseLocks},
    {"parameter lists", &ParameterLists},
    {"message texts", &MessageTexts},
    {"loading and threads", &LoadingAndThreads},
};

// Takes the path of the running program and replaces the file name after the last separator, so
// the default does not depend on the current folder. Without a separator it falls back to the
// current folder.
std::string DefaultPluginPath() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string own(path, length);
    const std::size_t slash = own.find_last_of("\\/");
    return (slash == std::string::npos ? std::string(".") : own.substr(0, slash)) + "\\tevrak.dll";
}

}  // namespace

int main(int argc, char** argv) {
    g_plugin_path = argc > 1 ? argv[1] : DefaultPluginPath();
    std::string error;
    if (!g_plugin.Load(g_plugin_path, error)) {
        // Ends with the same kind of summary line as a full run, so whatever reads the last line
        // finds a failure here too.
        std::printf("tevrak_windows_test: %s\n0 passed, 1 failed\n", error.c_str());
        return 1;
    }
    std::printf("tevrak_windows_test: %s, built for %s\n", g_plugin_path.c_str(), kConvention);
    int passed = 0;
    int failed = 0;
    for (const TestCase& test : kTests) {
        // Cleared for each case because the count left afterwards decides between OK and FAILED.
        g_case_failures = 0;
        test.run();
        if (g_case_failures == 0) {
            ++passed;
            std::printf("[  OK  ] %s\n", test.name);
        } else {
            ++failed;
            std::printf("[FAILED] %s (%d checks)\n", test.name, g_case_failures);
        }
    }
    std::printf("blocks moved between calls: %d times\n", g_blocks_moved);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
