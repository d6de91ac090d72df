/*
 * Drives the plug-in's exported functions as a host process would and turns each breach of the
 * memory rules into a GoogleTest failure. An action builds its call and reply records and passes
 * through MainWithHandles, which moves unlocked blocks, clears the lock log, calls the plug-in and
 * then has CheckAfter inspect locks, red zones and every instance's guard bytes. The plug-in's
 * callbacks carry no context pointer, so they find the recording host through g_current, and one
 * TestHost may exist at a time. The loaded library is shared by all hosts of the process, while
 * movable memory is reset for each.
 */
#include "test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host_blocks.h"

namespace tevrak_test {

namespace {

// Set before UDMInit and cleared at the very end of the destructor, so callbacks made during init
// and the final releases still reach their host.
TestHost* g_current = nullptr;  // the callbacks of the plug-in are process-wide

constexpr std::size_t kTextGuard = 16;          // bytes after a text handed to the plug-in
constexpr unsigned char kTextGuardByte = 0xEE;

// Guard pattern of the node and matrix blocks outside their arrays.
unsigned char GuardByte(std::size_t at) {
    // Since 29 is odd, the pattern takes 256 different values before it repeats, so a stray fill
    // or a copy shifted by a few bytes rarely matches it. Byte 0 is 0xA5, and byte 1 is 0xA5 ^
    // 0x1D = 0xB8.
    return static_cast<unsigned char>(0xA5u ^ ((at * 29u) & 0xFFu));
}

using tevrak_blocks::LoadAt;
using tevrak_blocks::StoreAt;

bool Within(std::size_t at, std::size_t start, std::size_t bytes) {
    // The range is half-open: start 13 with 48 bytes covers 13 to 60, and 61 is already outside.
    return at >= start && at < start + bytes;
}


std::vector<unsigned char> Copy(TevrakHandle handle) {
    const HostMemory& memory = HostMemory::Get();
    const unsigned char* data = memory.Bytes(handle);
    // An unknown handle gives an empty vector. The copy stays usable after Compact() has moved the
    // block, which a raw pointer would not.
    if (data == nullptr) return {};
    return std::vector<unsigned char>(data, data + memory.Size(handle));
}

// Tries the load once per process and remembers the outcome: after a failure, later calls return
// null at once and error_out still leads to the first error text. The plug-in lives in a static,
// so the returned exports outlast every TestHost.
const tevrak_host::PluginExports* LoadPluginOnce(std::string*& error_out) {
    static tevrak_host::LoadedPlugin plugin;
    static std::string error;
    static bool tried = false;
    error_out = &error;
    if (!tried) {
        tried = true;
        if (!plugin.Load(TestHost::PluginPath(), error)) return nullptr;
    }
    return plugin.loaded() ? &plugin.exports() : nullptr;
}

// A writable copy of a text for the plug-in, followed by guard bytes.
struct TextBuffer {
    // The whole buffer starts as guard bytes and the text with its NUL is laid over the front. For
    // "5,7" that is 4 text bytes and then 16 guard bytes, at 4 to 19.
    explicit TextBuffer(const std::string& text) : bytes(text.size() + 1 + kTextGuard, kTextGuardByte) {
        std::memcpy(bytes.data(), text.c_str(), text.size() + 1);
        length = text.size();
    }
    char* data() { return reinterpret_cast<char*>(bytes.data()); }
    bool GuardIntact() const {
        // Starts just past the original NUL, so the plug-in may rewrite or shorten the text in
        // place, but one byte beyond its first length counts as an overrun.
        for (std::size_t i = length + 1; i < bytes.size(); ++i) {
            if (bytes[i] != kTextGuardByte) return false;
        }
        return true;
    }
    // Reads up to the first NUL, so a text that the plug-in cut short comes back short.
    std::string Text() const { return std::string(reinterpret_cast<const char*>(bytes.data())); }
    std::vector<unsigned char> bytes;
    std::size_t length;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Instance

Instance::Instance(const BlockLayout& layout, const std::string& suffix) : layout_(layout) {
    HostMemory& memory = HostMemory::Get();
    const BlockLayout& l = layout_;
    // The literals are the array sizes in bytes: 6 doubles are 48, 16 int32 are 64, 16 doubles are
    // 128. With the defaults the last node array ends at 141 + 48 = 189 of 205, which leaves 16
    // guard bytes behind it.
    const bool fits = l.value_offset + 48u <= l.node_block_size &&
                      l.derivative_offset + 48u <= l.node_block_size &&
                      l.rhs_offset + 48u <= l.node_block_size &&
                      l.column_offset + 64u <= l.matrix_block_size &&
                      l.row_offset + 64u <= l.matrix_block_size &&
                      l.coefficient_offset + 128u <= l.matrix_block_size &&
                      l.flag_offset + 16u <= l.matrix_block_size &&
                      l.exchange_block_size >= TEVRAK_EXCHANGE_BLOCK_SIZE;
    if (!fits) ADD_FAILURE() << "test host: the block layout does not hold its arrays";

    // The instance and exchange blocks start as garbage rather than zeros, so code that relies on
    // cleared memory gives visibly wrong results.
    instance_ = memory.Allocate(TEVRAK_INSTANCE_SIZE, kGarbageByte, "instance" + suffix);
    exchange_ = memory.Allocate(l.exchange_block_size, kGarbageByte, "exchange" + suffix);
    node_ = memory.Allocate(l.node_block_size, 0, "node" + suffix);
    matrix_ = memory.Allocate(l.matrix_block_size, 0, "matrix" + suffix);

    unsigned char* node = Node();
    // The guard pattern goes over the whole block first and the arrays are set on top of it; in
    // the other order the pattern would overwrite the arrays.
    for (std::size_t i = 0; i < l.node_block_size; ++i) node[i] = GuardByte(i);
    for (int i = 0; i < TEVRAK_VARIABLE_COUNT; ++i) {
        SetValue(i, 0.0);
        SetDerivative(i, 0.0);
    }
    // Right-hand sides begin as garbage, unlike the values and derivatives, so an entry that the
    // plug-in fails to write does not pass for a computed zero.
    std::memset(node + l.rhs_offset, kGarbageByte, 48);

    unsigned char* matrix = Matrix();
    for (std::size_t i = 0; i < l.matrix_block_size; ++i) matrix[i] = GuardByte(i);
    std::memset(matrix + l.column_offset, kGarbageByte, 64);
    std::memset(matrix + l.row_offset, kGarbageByte, 64);
    std::memset(matrix + l.coefficient_offset, kGarbageByte, 128);
    // The flags alone among the matrix arrays start at zero; rows, columns and coefficients hold
    // garbage until they are written.
    std::memset(matrix + l.flag_offset, 0, 16);

    unsigned char* exchange = Exchange();
    tevrak_blocks::WriteExchangeLayout(exchange, {node_, l.value_offset, l.derivative_offset, l.rhs_offset, matrix_,
                                                  l.column_offset, l.row_offset, l.coefficient_offset, l.flag_offset});
    // Without this first snapshot the expected content would be empty, and CheckGuards would
    // compare no byte of the exchange block.
    AcceptExchange();
}

// Frees only the host's blocks and does not call the plug-in, so a live instance must be released
// before this runs, as ~TestHost does.
Instance::~Instance() {
    HostMemory& memory = HostMemory::Get();
    memory.Free(instance_);
    memory.Free(exchange_);
    memory.Free(node_);
    memory.Free(matrix_);
}

// The address is looked up on each use because Compact() moves blocks between calls; do not keep
// the pointer across a call into the plug-in.
unsigned char* Instance::Node() const { return HostMemory::Get().Bytes(node_); }
unsigned char* Instance::Matrix() const { return HostMemory::Get().Bytes(matrix_); }
unsigned char* Instance::Exchange() const { return HostMemory::Get().Bytes(exchange_); }

// The arrays may start at odd offsets, so elements go through LoadAt and StoreAt instead of a
// double pointer. With the defaults Value(2) reads at 13 + 16 = 29. The index is not range-checked
// here.
double Instance::Value(int i) const { return LoadAt<double>(Node(), layout_.value_offset + 8u * i); }
void Instance::SetValue(int i, double v) { StoreAt(Node(), layout_.value_offset + 8u * i, v); }
double Instance::Derivative(int i) const { return LoadAt<double>(Node(), layout_.derivative_offset + 8u * i); }
void Instance::SetDerivative(int i, double v) { StoreAt(Node(), layout_.derivative_offset + 8u * i, v); }
double Instance::Rhs(int i) const { return LoadAt<double>(Node(), layout_.rhs_offset + 8u * i); }
void Instance::SetRhs(int i, double v) { StoreAt(Node(), layout_.rhs_offset + 8u * i, v); }

// Same scheme with 4-byte steps: by default Row(3) sits at 85 + 12 = 97.
int32_t Instance::Row(int k) const { return LoadAt<int32_t>(Matrix(), layout_.row_offset + 4u * k); }
void Instance::SetRow(int k, int32_t v) { StoreAt(Matrix(), layout_.row_offset + 4u * k, v); }
int32_t Instance::Column(int k) const { return LoadAt<int32_t>(Matrix(), layout_.column_offset + 4u * k); }
void Instance::SetColumn(int k, int32_t v) { StoreAt(Matrix(), layout_.column_offset + 4u * k, v); }
double Instance::Coefficient(int k) const { return LoadAt<double>(Matrix(), layout_.coefficient_offset + 8u * k); }
void Instance::SetCoefficient(int k, double v) { StoreAt(Matrix(), layout_.coefficient_offset + 8u * k, v); }
uint8_t Instance::Flag(int k) const { return LoadAt<uint8_t>(Matrix(), layout_.flag_offset + k); }
void Instance::SetFlag(int k, uint8_t v) { StoreAt(Matrix(), layout_.flag_offset + k, v); }

uint16_t Instance::ExchangeWord(std::size_t offset) const { return LoadAt<uint16_t>(Exchange(), offset); }

// Changes only what the plug-in sees: node_ keeps the real handle, so the accessors and the
// destructor still reach the block. The new content is accepted at once, or the next check would
// blame the plug-in for the host's own write.
void Instance::SetNodeBlockField(TevrakHandle handle) {
    StoreAt<uint32_t>(Exchange(), TEVRAK_XB_NODE_BLOCK, handle);
    AcceptExchange();
}

void Instance::SetMatrixBlockField(TevrakHandle handle) {
    StoreAt<uint32_t>(Exchange(), TEVRAK_XB_MATRIX_BLOCK, handle);
    AcceptExchange();
}

std::vector<unsigned char> Instance::InstanceBytes() const { return Copy(instance_); }
std::vector<unsigned char> Instance::ExchangeBytes() const { return Copy(exchange_); }
std::vector<unsigned char> Instance::NodeBytes() const { return Copy(node_); }
std::vector<unsigned char> Instance::MatrixBytes() const { return Copy(matrix_); }
const unsigned char* Instance::InstanceData() const { return HostMemory::Get().Bytes(instance_); }

// Has to follow every write the host itself makes to the exchange block.
void Instance::AcceptExchange() { exchange_expected_ = ExchangeBytes(); }

// Whatever is not covered here counts as guard, so an array added to the layout must be added here
// as well as in the constructor.
bool Instance::IsNodeArrayByte(std::size_t at) const {
    return Within(at, layout_.value_offset, 48) || Within(at, layout_.derivative_offset, 48) ||
           Within(at, layout_.rhs_offset, 48);
}

bool Instance::IsMatrixArrayByte(std::size_t at) const {
    return Within(at, layout_.column_offset, 64) || Within(at, layout_.row_offset, 64) ||
           Within(at, layout_.coefficient_offset, 128) || Within(at, layout_.flag_offset, 16);
}

// Reports at most one damaged byte per block, the lowest, and joins the findings with "; ". One
// overrun therefore does not flood the failure message.
std::string Instance::CheckGuards(bool create) const {
    std::string damage;
    auto note = [&damage](const std::string& what) {
        if (!damage.empty()) damage += "; ";
        damage += what;
    };
    const unsigned char* node = Node();
    for (std::size_t i = 0; i < layout_.node_block_size; ++i) {
        if (!IsNodeArrayByte(i) && node[i] != GuardByte(i)) {
            note("node block guard byte " + std::to_string(i) + " written (value offset " +
                 std::to_string(layout_.value_offset) + ", derivative offset " +
                 std::to_string(layout_.derivative_offset) + ", rhs offset " +
                 std::to_string(layout_.rhs_offset) + ")");
            break;
        }
    }
    const unsigned char* matrix = Matrix();
    for (std::size_t i = 0; i < layout_.matrix_block_size; ++i) {
        if (!IsMatrixArrayByte(i) && matrix[i] != GuardByte(i)) {
            note("matrix block guard byte " + std::to_string(i) + " written (column offset " +
                 std::to_string(layout_.column_offset) + ", row offset " +
                 std::to_string(layout_.row_offset) + ", coefficient offset " +
                 std::to_string(layout_.coefficient_offset) + ", flag offset " +
                 std::to_string(layout_.flag_offset) + ")");
            break;
        }
    }
    const std::vector<unsigned char> exchange = ExchangeBytes();
    for (std::size_t i = 0; i < exchange.size() && i < exchange_expected_.size(); ++i) {
        // The three 16-bit counts are adjacent, so the range runs from the first count to two
        // bytes past the start of the last, offsets 2 to 7. Only a create may change them.
        const bool count = i >= TEVRAK_XB_INTERNAL_COUNT && i < TEVRAK_XB_AUX_COUNT + 2;
        if (create && count) continue;
        if (exchange[i] != exchange_expected_[i]) {
            note("exchange block byte " + std::to_string(i) + " written" +
                 (count ? " (a count, outside create)" : " (not an element field)"));
            break;
        }
    }
    return damage;
}

// ---------------------------------------------------------------------------------------
// TestHost

const char* TestHost::PluginPath() {
    // TEVRAK_TEST_PLUGIN names another build of the library to run the suite against.
    const char* other = std::getenv("TEVRAK_TEST_PLUGIN");
    // A variable that is set but empty counts as unset.
    return other != nullptr && other[0] != '\0' ? other : TEVRAK_PLUGIN_PATH;
}

// Goes through LoadPluginOnce, so it triggers the load itself if no host has been built yet; the
// text is kept in a static and the reference stays valid.
const std::string& TestHost::load_error() const {
    std::string* error = nullptr;
    LoadPluginOnce(error);
    return *error;
}

// The order matters: this host is registered before udm_init so that callbacks during init are
// recorded, and the memory is reset before the first instance allocates its blocks, which a later
// Reset() would free.
TestHost::TestHost() {
    if (g_current != nullptr) ADD_FAILURE() << "test host: two TestHost objects at once";
    g_current = this;
    HostMemory::Get().Reset();
    std::string* error = nullptr;
    exports_ = LoadPluginOnce(error);
    // Created even when the load failed, so instance() has an element to return.
    instances_.push_back(std::make_unique<Instance>());
    if (exports_ == nullptr) return;
    uint16_t model_info[TEVRAK_MODEL_INFO_WORDS] = {0, 0, 0};
    const int32_t rc = exports_->udm_init(&TestHost::OnMessage, &TestHost::OnService, model_info);
    if (rc != 0) ADD_FAILURE() << "test host: UDMInit returned " << rc;
}

// Scheduled lock failures are dropped first so that none of them hits a cleanup release. Each
// release is a fully checked call, and it needs the blocks, which is why the instances are
// destroyed only afterwards.
TestHost::~TestHost() {
    HostMemory::Get().ClearFailures();
    for (const auto& instance : instances_) {
        if (instance->live() && exports_ != nullptr) Release(*instance);
    }
    instances_.clear();
    HostMemory::Get().Reset();
    // Leaves the pointer alone if another host has registered itself in the meantime.
    if (g_current == this) g_current = nullptr;
}

TestHost* TestHost::Current() { return g_current; }

// The first instance has no suffix, so the first one added here becomes "#2". Instances are held
// by unique_ptr, so references handed out earlier survive the growth of the vector.
Instance& TestHost::AddInstance(const BlockLayout& layout) {
    instances_.push_back(
        std::make_unique<Instance>(layout, "#" + std::to_string(instances_.size() + 1)));
    return *instances_.back();
}

std::vector<ServiceRecord> TestHost::ServicesWithCode(int32_t code) const {
    std::vector<ServiceRecord> found;
    for (const ServiceRecord& record : services) {
        if (record.code == code) found.push_back(record);
    }
    return found;
}

// `in` is null when the call's handle belongs to no instance. All instances are checked, not just
// the one called, so a write into a neighbour's blocks is caught too; the allowance for the counts
// applies only to `in` during a create.
void TestHost::CheckAfter(const char* what, const Instance* in, bool create) {
    HostMemory& memory = HostMemory::Get();
    const std::vector<TevrakHandle> locked = memory.LockedHandles();
    if (!locked.empty()) {
        std::string list;
        for (TevrakHandle h : locked) {
            list += " " + memory.Name(h) + " (" + std::to_string(memory.LockCount(h)) + " locks)";
        }
        ADD_FAILURE() << what << ": handles still locked after the call:" << list
                      << "\n  lock log: " << DescribeLog(memory.Log());
    }
    // Stops at the first bad unlock, since the message already prints the whole log.
    for (const LockEvent& event : memory.Log()) {
        if (event.op == LockEvent::Op::Unlock && !event.ok) {
            ADD_FAILURE() << what << ": GlobalUnlock of " << memory.Name(event.handle)
                          << ", which was not locked\n  lock log: " << DescribeLog(memory.Log());
            break;
        }
    }
    if (const std::string damage = memory.CheckIntegrity(); !damage.empty()) {
        ADD_FAILURE() << what << ": " << damage;
    }
    for (const auto& instance : instances_) {
        const bool this_one = instance.get() == in;
        if (const std::string damage = instance->CheckGuards(create && this_one); !damage.empty()) {
            ADD_FAILURE() << what << ": " << damage;
        }
        // Accepting the block after the check keeps one stray write to it from being reported
        // again by every later call, and takes over the counts that a create wrote.
        instance->AcceptExchange();
    }
}

// The handles are passed separately from any Instance so that tests can hand over null, unknown or
// mismatched ones. Returns -1 with a failure when the plug-in is not loaded; otherwise the
// plug-in's own result is passed on.
int32_t TestHost::MainWithHandles(int32_t action, char* text, const double* call, double* reply,
                                  TevrakHandle instance_handle, TevrakHandle exchange_handle) {
    if (exports_ == nullptr) {
        ADD_FAILURE() << "test host: the plug-in is not loaded: " << load_error();
        return -1;
    }
    HostMemory& memory = HostMemory::Get();
    // Moving comes before the call so that pointers kept from the previous one now point at
    // poisoned storage. Pointers that a test got from InstanceData() go stale here as well.
    if (move_blocks_between_calls) memory.Compact();
    memory.ClearLog();
    const int32_t rc = exports_->udm_main(action, text, const_cast<double*>(call), reply,
                                          instance_handle, exchange_handle);
    Instance* in = nullptr;
    for (const auto& instance : instances_) {
        if (instance->instance_handle() == instance_handle) in = instance.get();
    }
    // The live mark follows successful calls with the instance's own pair of handles only. A
    // create that failed needs no release, and a release that failed leaves the mark set, so the
    // destructor tries again.
    if (in != nullptr && in->exchange_handle() == exchange_handle && rc == UDM_OK) {
        if (action == UDM_CREATE) in->set_live(true);
        if (action == UDM_RELEASE) in->set_live(false);
    }
    const std::string what = "UDMMain(action " + std::to_string(action) + ")";
    CheckAfter(what.c_str(), in, action == UDM_CREATE);
    return rc;
}

int32_t TestHost::Main(int32_t action, char* text, const double* call, double* reply,
                       Instance& in) {
    return MainWithHandles(action, text, call, reply, in.instance_handle(), in.exchange_handle());
}

int32_t TestHost::Create(const char* list) { return Create(instance(), list); }

// The reply starts as sentinels and the list is handed over as a guarded writable copy. What is
// left of that copy is stored for list_after_create(); a null list stores an empty text.
int32_t TestHost::Create(Instance& in, const char* list) {
    const double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
    if (list == nullptr) {
        const int32_t rc = Main(UDM_CREATE, nullptr, call, reply, in);
        in.set_list_after_create({});
        return rc;
    }
    TextBuffer text(list);
    const int32_t rc = Main(UDM_CREATE, text.data(), call, reply, in);
    if (!text.GuardIntact()) ADD_FAILURE() << "create wrote past the end of the list text";
    in.set_list_after_create(text.Text());
    return rc;
}

int32_t TestHost::Initialise(Instance& in) {
    const double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
    return Main(UDM_INITIALISE, nullptr, call, reply, in);
}

// Places each named number at its index in the call record and leaves any other entry at 0. A
// reply entry that still reads -7777.25 afterwards was not written by the plug-in.
CallResult TestHost::Evaluate(Instance& in, const EvaluateCall& e) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    call[TEVRAK_CALL_TIME] = e.time;
    call[TEVRAK_CALL_STEP] = e.step;
    call[TEVRAK_CALL_DERIVATIVE_COEFF] = e.derivative_coefficient;
    call[TEVRAK_CALL_RESTART_MARK] = e.restart_mark;
    call[TEVRAK_CALL_HMIN] = e.hmin;
    CallResult result{0, {kReplySentinel, kReplySentinel}};
    result.rc = Main(UDM_EVALUATE, nullptr, call, result.reply.data(), in);
    return result;
}

int32_t TestHost::Accept(Instance& in) {
    const double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
    return Main(UDM_ACCEPT_STEP, nullptr, call, reply, in);
}

// The name is passed in a writable buffer, so besides the guard bytes the text itself is compared:
// a lookup must leave it unchanged.
CallResult TestHost::OutputIndex(Instance& in, const std::string& name) {
    const double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    CallResult result{0, {kReplySentinel, kReplySentinel}};
    TextBuffer text(name);
    result.rc = Main(UDM_OUTPUT_INDEX, text.data(), call, result.reply.data(), in);
    if (!text.GuardIntact()) ADD_FAILURE() << "output index wrote past the end of the name";
    if (text.Text() != name) ADD_FAILURE() << "output index changed the name \"" << name << "\"";
    return result;
}

CallResult TestHost::OutputValue(Instance& in, double index) {
    // The index travels as a double in the first entry of the call record.
    const double call[TEVRAK_CALL_RECORD_DOUBLES] = {index, 0.0, 0.0, 0.0, 0.0, 0.0};
    CallResult result{0, {kReplySentinel, kReplySentinel}};
    result.rc = Main(UDM_OUTPUT_VALUE, nullptr, call, result.reply.data(), in);
    return result;
}

int32_t TestHost::Release(Instance& in) {
    const double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kReplySentinel, kReplySentinel};
    return Main(UDM_RELEASE, nullptr, call, reply, in);
}

// Two calls: the name gives an index, and the index gives the value.
double TestHost::Output(Instance& in, const std::string& name) {
    const CallResult index = OutputIndex(in, name);
    // Written as a negated comparison so that NaN is refused along with 0 and the sentinel; `index
    // < 1.0` would let NaN through.
    if (index.rc != UDM_OK || !(index.reply[0] >= 1.0)) {
        ADD_FAILURE() << "output \"" << name << "\": index by name gave " << index.reply[0]
                      << " with result " << index.rc;
        // NaN compares unequal to everything, so an equality check on the result fails too.
        return std::numeric_limits<double>::quiet_NaN();
    }
    const CallResult value = OutputValue(in, index.reply[0]);
    if (value.rc != UDM_OK) {
        ADD_FAILURE() << "output \"" << name << "\": value by index " << index.reply[0]
                      << " gave result " << value.rc;
    }
    // After a failed value call this is whatever the reply holds, the sentinel if nothing was
    // written.
    return value.reply[0];
}

// The text is copied, so the record does not depend on the plug-in's buffer. A null text is
// recorded as empty and then reported; with no current host the message is dropped.
void TEVRAK_CALL TestHost::OnMessage(int32_t severity, char* text) {
    TestHost* host = g_current;
    if (host == nullptr) return;
    host->messages.push_back({severity, text != nullptr ? std::string(text) : std::string()});
    if (text == nullptr) ADD_FAILURE() << "message callback with a null text, severity " << severity;
}

// Records the arguments first and then answers from the host's scripts. Without a current host it
// still fills the reply with zeros where the service has one, reports a failure and returns 1.
int32_t TEVRAK_CALL TestHost::OnService(int32_t code, char* text, void* request, void* reply) {
    TestHost* host = g_current;
    ServiceRecord record{};
    record.code = code;
    record.text_null = text == nullptr;
    record.request_null = request == nullptr;
    // Kept as a number because the query passes a size in this argument, so it must not be
    // dereferenced for that service.
    record.reply_value = reinterpret_cast<uintptr_t>(reply);
    int32_t result = 0;
    double answer[2] = {0.0, 0.0};
    switch (code) {
    case SVC_RESOLVE: {
        if (text != nullptr) record.text = text;
        result = 1;
        if (host != nullptr && text != nullptr) {
            if (auto it = host->resolve_replies.find(record.text); it != host->resolve_replies.end()) {
                answer[0] = it->second.first;
                answer[1] = it->second.second;
                result = 0;
            }
        }
        // An unknown text also overwrites the reply, with (0, 0), so the caller has only result 1
        // to tell it from a text scripted as (0, 0).
        if (reply != nullptr) std::memcpy(reply, answer, sizeof answer);
        break;
    }
    case SVC_VALUE:
    case SVC_CHARACTERISTIC: {
        // The copy length depends on the service: two doubles for a value, three for a
        // characteristic. Reading three for a value would run past its request.
        const std::size_t count = code == SVC_VALUE ? 2 : 3;
        if (text != nullptr) record.text = text;
        if (request != nullptr) {
            record.request.resize(count);
            std::memcpy(record.request.data(), request, count * sizeof(double));
        }
        // With a null request the script is not asked; the answer stays (0, 0) and the result is
        // still 0.
        if (host != nullptr && request != nullptr) {
            answer[0] = code == SVC_VALUE
                            ? host->value_reply(record.request[0], record.request[1])
                            : host->characteristic_reply(record.request[0], record.request[1],
                                                         record.request[2]);
        }
        if (reply != nullptr) std::memcpy(reply, answer, sizeof answer);
        break;
    }
    case SVC_QUERY: {
        if (request != nullptr) {
            std::memcpy(record.query_request.data(), request, TEVRAK_QUERY_REQUEST_SIZE);
        }
        if (text != nullptr) {
            // Both copies are taken before the scripted name is written, so the record shows the
            // buffer as the plug-in passed it. strnlen bounds the text because the buffer need not
            // contain a NUL.
            record.name_buffer.assign(text, text + TEVRAK_INSTANCE_NAME_SIZE);
            record.text.assign(text, strnlen(text, TEVRAK_INSTANCE_NAME_SIZE));
        }
        result = 1;
        if (host != nullptr) {
            const QueryScript& q = host->query;
            if (q.write && text != nullptr) {
                // A name that fills the buffer gets no NUL even when `terminate` is set. The
                // default "RIGID_1" takes 7 bytes and its NUL goes to index 7.
                const std::size_t n = std::min<std::size_t>(q.name.size(), TEVRAK_INSTANCE_NAME_SIZE);
                std::memcpy(text, q.name.data(), n);
                if (q.terminate && n < TEVRAK_INSTANCE_NAME_SIZE) text[n] = '\0';
            }
            // Independent of the write above, so a script can report success with an untouched
            // buffer, or failure with a name in it.
            result = q.result;
        }
        break;
    }
    default:
        result = 1;
        break;
    }
    if (host == nullptr) {
        ADD_FAILURE() << "service callback " << code << " with no test host";
        return 1;
    }
    // Unknown codes are recorded too, so a test can see a request that the host refused.
    host->services.push_back(std::move(record));
    return result;
}

// ---------------------------------------------------------------------------------------
// Helpers

int ParameterPosition(const char* name) {
    // Positions count from 0, so -1 rather than 0 has to mean that the name is unknown.
    for (int k = 0; k < kParameterCount; ++k) {
        if (std::strcmp(ParameterName(k), name) == 0) return k;
    }
    return -1;
}

int OutputIndexOf(const char* name) {
    // Outputs are numbered from 1, which leaves 0 free to mean that there is no such output.
    for (int k = 1; k <= kOutputCount; ++k) {
        if (std::strcmp(OutputName(k), name) == 0) return k;
    }
    return 0;
}

std::string ParameterList(const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<std::string> slots;
    for (const auto& [name, text] : items) {
        const int position = ParameterPosition(name.c_str());
        if (position < 0) {
            ADD_FAILURE() << "ParameterList: \"" << name << "\" is no parameter";
            continue;
        }
        // The list grows only as far as the highest position named, and skipped positions stay
        // empty. Texts a and b at positions 0 and 2 give "a,,b", in whatever order the items come;
        // if a name is given twice, the later text wins.
        if (slots.size() <= static_cast<std::size_t>(position)) slots.resize(position + 1);
        slots[position] = text;
    }
    std::string list;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (k != 0) list += ',';
        list += slots[k];
    }
    return list;
}

// Entries read like "lock node, unlock node". Names are looked up now rather than when the event
// was logged, so a block freed since then shows as its handle in hex.
std::string DescribeLog(const std::vector<LockEvent>& log) {
    if (log.empty()) return "(no lock calls)";
    std::string text;
    for (const LockEvent& event : log) {
        if (!text.empty()) text += ", ";
        text += event.op == LockEvent::Op::Lock ? "lock " : "unlock ";
        text += HostMemory::Get().Name(event.handle);
        text += event.ok ? "" : " FAILED";
    }
    return text;
}

}  // namespace tevrak_test
