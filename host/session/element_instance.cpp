/*
 * Owns the memory blocks of one element instance and passes everything exchanged with the plug-in
 * through them. The constructor allocates the blocks, records handles and offsets in the exchange
 * block and registers the instance; Create and Initialise must follow in that order, after which
 * SetVariables, Evaluate and AcceptStep repeat step by step. Values and derivatives go out in the
 * node block, the right-hand side comes back in it, and the coefficients come back in the matrix
 * block. A block is locked only while the host reads or writes it, never across a call into the
 * plug-in.
 */
#include "session/element_instance.h"

#include <cstring>

#include "host_blocks.h"
#include "host_memory.h"
#include "session/parameter_list.h"

namespace tevrak_host {

namespace {

// Where this host places one instance's arrays inside its node and matrix blocks.
constexpr uint16_t kValueOffset = 16;        // 6 doubles
// The arrays lie end to end: six doubles from 16 end at 64, the next six at 112, and the
// right-hand side ends at 160, the block size.
constexpr uint16_t kDerivativeOffset = 64;   // 6 doubles
constexpr uint16_t kRhsOffset = 112;         // 6 doubles
constexpr std::size_t kNodeBlockSize = 160;
constexpr uint16_t kColumnOffset = 16;       // 16 int32
constexpr uint16_t kRowOffset = 80;          // 16 int32
// 80 + 16 * 4 = 144 and 144 + 16 * 8 = 272; the 16 flag bytes then end at 288, the block size.
constexpr uint16_t kCoefficientOffset = 144; // 16 doubles
constexpr uint16_t kFlagOffset = 272;        // 16 bytes
constexpr std::size_t kMatrixBlockSize = 288;
constexpr std::size_t kExchangeBlockSize = 48;
// These stop the build when a larger variable or entry count, or a moved offset, would make two
// arrays overlap or run past their block.
static_assert(kDerivativeOffset >= kValueOffset + 8 * kElementVariables);
static_assert(kRhsOffset >= kDerivativeOffset + 8 * kElementVariables);
static_assert(kNodeBlockSize >= kRhsOffset + 8 * kElementVariables);
static_assert(kRowOffset >= kColumnOffset + 4 * kElementEntries);
static_assert(kCoefficientOffset >= kRowOffset + 4 * kElementEntries);
static_assert(kFlagOffset >= kCoefficientOffset + 8 * kElementEntries);
static_assert(kMatrixBlockSize >= kFlagOffset + kElementEntries);
static_assert(kExchangeBlockSize >= TEVRAK_EXCHANGE_BLOCK_SIZE);

using tevrak_blocks::LoadAt;
using tevrak_blocks::StoreAt;

// A block locked for the lifetime of the guard.
class Locked {
public:
    // The memory is movable, so bytes() may be used only while the guard lives. It is null when
    // the lock failed, which each user has to check; the destructor then skips the unlock.
    explicit Locked(TevrakHandle handle)
        : handle_(handle), bytes_(tevrak_platform::LockBlock(handle)) {}
    ~Locked() {
        if (bytes_ != nullptr) tevrak_platform::UnlockBlock(handle_);
    }
    // A copy would unlock the same block a second time.
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    unsigned char* bytes() const { return bytes_; }

private:
    TevrakHandle handle_;
    unsigned char* bytes_;
};

}  // namespace

// A constructor has no error text to fill, so a failed allocation only leaves a zero handle, which
// Create reports later.
ElementInstance::ElementInstance(PluginSession& session, std::string name, std::string list)
    : session_(session), name_(std::move(name)), list_(std::move(list)) {
    instance_ = tevrak_platform::AllocateBlock(session_.instance_size());
    exchange_ = tevrak_platform::AllocateBlock(kExchangeBlockSize);
    node_ = tevrak_platform::AllocateBlock(kNodeBlockSize);
    matrix_ = tevrak_platform::AllocateBlock(kMatrixBlockSize);
    if (exchange_ != 0) {
        Locked x(exchange_);
        if (x.bytes() != nullptr) {
            // Tells the plug-in where this host put each array; the element finds its node and
            // matrix data through these handles and offsets alone.
            tevrak_blocks::WriteExchangeLayout(x.bytes(), {node_, kValueOffset, kDerivativeOffset, kRhsOffset, matrix_,
                                                           kColumnOffset, kRowOffset, kCoefficientOffset, kFlagOffset});
        }
    }
    // Done before the first call into the plug-in, so the session already knows the instance and
    // its split list when create runs.
    session_.RegisterInstance(instance_, name_, SplitParameterList(list_));
}

ElementInstance::~ElementInstance() {
    // Goes first because the release call still passes the instance and exchange handles and runs
    // in a scope of the registered instance; only then may the registration and the blocks go.
    Release();
    session_.UnregisterInstance(instance_);
    for (TevrakHandle h : {matrix_, node_, exchange_, instance_}) tevrak_platform::FreeBlock(h);
}

// The one way into the plug-in. `call` and `reply` must be full records for every action, since
// the trace of an evaluation reads from both.
int32_t ElementInstance::Call(int32_t action, char* text, double* call, double* reply) {
    PluginSession::CallScope scope(session_, instance_);
    const int32_t rc = session_.exports().udm_main(action, text, call, reply, instance_, exchange_);
    session_.ThrowIfOutOfMemory();
    if (session_.on_call) {
        CallTrace trace;
        trace.instance = name_;
        trace.action = action;
        trace.result = rc;
        // Only an evaluation fills these slots. Other actions leave them at zero or use the record
        // differently, as OutputValue does for its index, so they are traced with the session's
        // time.
        if (action == UDM_EVALUATE) {
            trace.time = call[TEVRAK_CALL_TIME];
            trace.step = call[TEVRAK_CALL_STEP];
            trace.restart_mark = call[TEVRAK_CALL_RESTART_MARK];
            trace.hmin = call[TEVRAK_CALL_HMIN];
            trace.step_request = reply[TEVRAK_REPLY_REPEAT_REQUEST] == 1.0;
            trace.requested_step = reply[TEVRAK_REPLY_REQUESTED_STEP];
        } else {
            trace.time = session_.time();
        }
        session_.on_call(trace);
    }
    return rc;
}

bool ElementInstance::Create(std::string& error) {
    if (instance_ == 0 || exchange_ == 0 || node_ == 0 || matrix_ == 0) {
        error = "instance '" + name_ + "': no memory for its blocks";
        return false;
    }
    // The plug-in gets a writable, null-terminated copy, so nothing it writes there can change
    // list_.
    std::vector<char> text(list_.begin(), list_.end());
    text.push_back('\0');
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    const int32_t rc = Call(UDM_CREATE, text.data(), call, reply);
    // Set before the result is looked at, so that a create that failed is still followed by a
    // release.
    created_ = true;
    if (rc != UDM_OK) {
        error = "instance '" + name_ + "': create returned " + std::to_string(rc);
        return false;
    }
    Locked x(exchange_);
    if (x.bytes() == nullptr) {
        error = "instance '" + name_ + "': cannot lock the exchange block";
        return false;
    }
    const tevrak_blocks::ExchangeCounts counts = tevrak_blocks::ReadExchangeCounts(x.bytes());
    const uint16_t internal = counts.internal;
    const uint16_t entries = counts.entries;
    // The entry and variable arrays have a fixed size, and ReadPattern reads exactly that many
    // entries; an element with other counts cannot be handled and is refused here.
    if (internal != TEVRAK_INTERNAL_COUNT || entries != TEVRAK_ENTRY_COUNT) {
        error = "instance '" + name_ + "': the element announced " + std::to_string(internal) +
                " internal variables and " + std::to_string(entries) + " matrix entries, this host handles " +
                std::to_string(TEVRAK_INTERNAL_COUNT) + " and " + std::to_string(TEVRAK_ENTRY_COUNT);
        return false;
    }
    return true;
}

bool ElementInstance::Initialise(std::string& error) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    const int32_t rc = Call(UDM_INITIALISE, nullptr, call, reply);
    if (rc != UDM_OK) {
        error = "instance '" + name_ + "': initialise returned " + std::to_string(rc);
        return false;
    }
    // Rows, columns and flags are read just this once. Later evaluations refresh only the
    // coefficients, so the pattern has to stay as it is after initialise.
    if (!ReadPattern(error)) return false;
    Locked node(node_);
    if (node.bytes() == nullptr) {
        error = "instance '" + name_ + "': cannot lock the node block";
        return false;
    }
    // The element has written its starting values into the node block by now; AloneWalk takes its
    // initial DS from index 4.
    for (int i = 0; i < kElementVariables; ++i) {
        initial_values_[static_cast<std::size_t>(i)] =
            LoadAt<double>(node.bytes(), kValueOffset + 8 * static_cast<std::size_t>(i));
    }
    return true;
}

bool ElementInstance::ReadPattern(std::string& error) {
    Locked matrix(matrix_);
    if (matrix.bytes() == nullptr) {
        error = "instance '" + name_ + "': cannot lock the matrix block";
        return false;
    }
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        StampedEntry& e = entries_[k];
        e.row = LoadAt<int32_t>(matrix.bytes(), kRowOffset + 4 * k);
        e.column = LoadAt<int32_t>(matrix.bytes(), kColumnOffset + 4 * k);
        e.coefficient = LoadAt<double>(matrix.bytes(), kCoefficientOffset + 8 * k);
        // Only this one bit of the flag byte is looked at.
        e.derivative = (LoadAt<uint8_t>(matrix.bytes(), kFlagOffset + k) & DERIVATIVE_ENTRY) != 0;
        // Checked once here, so that code using entries() can index the six variables by row and
        // column without a test of its own.
        if (e.row < 0 || e.row >= kElementVariables || e.column < 0 || e.column >= kElementVariables) {
            error = "instance '" + name_ + "': matrix entry " + std::to_string(k) + " names row " +
                    std::to_string(e.row) + ", column " + std::to_string(e.column) + ", outside 0..5";
            return false;
        }
    }
    return true;
}

void ElementInstance::SetVariables(const std::array<double, kElementVariables>& values,
                                   const std::array<double, kElementVariables>& derivatives) {
    Locked node(node_);
    if (node.bytes() == nullptr) return;
    // Variable 4, for example, has its value at 16 + 32 = 48 and its derivative at 64 + 32 = 96.
    for (std::size_t i = 0; i < values.size(); ++i) {
        StoreAt<double>(node.bytes(), kValueOffset + 8 * i, values[i]);
        StoreAt<double>(node.bytes(), kDerivativeOffset + 8 * i, derivatives[i]);
    }
}

// Ends in one of three ways: an error code, a request for another step, or a completed evaluation.
// Only the last one updates entries() and rhs(); after the other two they still hold what was read
// before.
EvaluateResult ElementInstance::Evaluate(double time, double step, double derivative_coefficient,
                                         double restart_mark, double hmin) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    call[TEVRAK_CALL_TIME] = time;
    call[TEVRAK_CALL_STEP] = step;
    call[TEVRAK_CALL_DERIVATIVE_COEFF] = derivative_coefficient;
    call[TEVRAK_CALL_RESTART_MARK] = restart_mark;
    call[TEVRAK_CALL_HMIN] = hmin;
    // Starts at zero, so a plug-in that writes no reply counts as making no request.
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {0.0, 0.0};
    EvaluateResult result;
    result.result = Call(UDM_EVALUATE, nullptr, call, reply);
    if (result.result != UDM_OK) return result;
    if (reply[TEVRAK_REPLY_REPEAT_REQUEST] == 1.0) {
        result.step_request = true;
        result.requested_step = reply[TEVRAK_REPLY_REQUESTED_STEP];
        return result;
    }
    ReadStamps();
    return result;
}

void ElementInstance::ReadStamps() {
    {
        // The inner scope unlocks the matrix block before the node block is locked.
        Locked matrix(matrix_);
        if (matrix.bytes() != nullptr) {
            for (std::size_t k = 0; k < entries_.size(); ++k) {
                entries_[k].coefficient = LoadAt<double>(matrix.bytes(), kCoefficientOffset + 8 * k);
            }
        }
    }
    Locked node(node_);
    if (node.bytes() == nullptr) return;
    for (std::size_t i = 0; i < rhs_.size(); ++i) rhs_[i] = LoadAt<double>(node.bytes(), kRhsOffset + 8 * i);
}

int32_t ElementInstance::AcceptStep() {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    // The code goes back unjudged. AloneWalk calls this only after an evaluation that succeeded
    // without a step request, and reads the outputs of the new position afterwards.
    return Call(UDM_ACCEPT_STEP, nullptr, call, reply);
}

int ElementInstance::OutputIndex(const std::string& output) {
    std::vector<char> text(output.begin(), output.end());
    text.push_back('\0');
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    if (Call(UDM_OUTPUT_INDEX, text.data(), call, reply) != UDM_OK) return 0;
    const double index = reply[0];
    // The index arrives as a double. The negated range test also turns away NaN, which would pass
    // a plain comparison against the limits, and keeps the cast to int defined: 12.0 gives 12, 0.0
    // and NaN give 0.
    if (!(index >= 1.0 && index <= 1000.0)) return 0;
    return static_cast<int>(index);
}

bool ElementInstance::OutputValue(int index, double& value) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    call[TEVRAK_CALL_OUTPUT_INDEX] = static_cast<double>(index);
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    // `value` is left alone on failure, so a default set by the caller survives, such as the 0 in
    // AloneWalk::Output.
    if (Call(UDM_OUTPUT_VALUE, nullptr, call, reply) != UDM_OK) return false;
    value = reply[0];
    return true;
}

void ElementInstance::Release() {
    // Makes a repeated release harmless, as when the destructor follows an explicit one, and sends
    // nothing for an instance whose create was never called.
    if (!created_ || released_) return;
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    Call(UDM_RELEASE, nullptr, call, reply);
    released_ = true;
}

bool StartAlone(PluginSession& session, ElementInstance& element, double time, std::string& error) {
    // The list belongs to the session and may already hold entries of other instances, so only
    // growth counts. With two entries before and three after, index 2 is the first new one.
    const std::size_t unresolved = session.unresolved().size();
    // Set before create, so that both calls already run at the requested time.
    session.set_time(time);
    if (!element.Create(error) || !element.Initialise(error)) return false;
    if (session.unresolved().size() > unresolved) {
        const UnresolvedReference& bad = session.unresolved()[unresolved];
        // Gathered only for the message: the signals first, then the characteristics.
        std::vector<std::string> names;
        for (const auto& s : session.tables().signals) names.push_back(s.name);
        for (const auto& c : session.tables().characteristics) names.push_back(c.name);
        error = UnresolvedReferenceText(bad, names, !names.empty());
        return false;
    }
    return true;
}

}  // namespace tevrak_host
