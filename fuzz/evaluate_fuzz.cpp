// Evaluate and accept step with arbitrary call records and node values, on an instance
// created from a fuzzed parameter list, through UDMMain and over blocks of a
// movable-memory table of this fuzzer.
//
// Input:
//   <parameter list>\n<instance name>\n<flags byte><operations...>
// The list and the name are taken as they stand (the name may hold up to 300 bytes; the
// host writes at most 260 of them into the buffer). Flags: bit 0 places the instance
// block at an odd address (the plug-in then works on a copy), bit 1 leaves the name
// unterminated, bit 2 makes the name query fail, bit 3 makes every other service call
// report a failure, bits 4-5 choose one of four layouts of the arrays, bit 6 selects the
// property mode below. Then create and initialise, then up to kMaxOperations operations,
// one byte each followed by what it reads (see Operation), then release. Every double of
// the input is read by Reader::Double: a byte selects a special value (NaN, infinities,
// huge, tiny, zero ...), a scaled 16-bit integer or eight raw bytes, so NaN, +-Inf, huge,
// zero and negative steps and an hmin above the step all come easily.
//
// The host's answers come from the input too: eight answer values, set by an operation,
// serve SVC_RESOLVE (the two reference numbers), SVC_VALUE and SVC_CHARACTERISTIC in turn.
//
// Checked after every call: no handle left locked and no unlock of a handle that was not
// locked; the result code is the one the call must give (a lock made to fail or an inner
// handle set to 0 included); no byte of the node or matrix block outside the element's
// arrays and no byte of the exchange block other than the three counts of create is
// written; the matrix pattern of initialise is never rewritten; evaluate asks for no
// resolve and no name, at most two characteristics, and either stamps or writes a step
// request of exactly 1.0 and half the step, leaving the matrix and right-hand side as they
// were; an output index reads 0 to 56, an output value 0.0 with UDM_BAD_OUTPUT_INDEX
// outside 1 to 56; every message is a NUL-terminated text of the module within its 255-byte
// buffer. Blocks can be moved between calls (the old storage freed), so a pointer kept
// past a call is a use after free. The sanitizers catch the rest.
//
// Property mode (flags bit 6): the list line is not used; the bytes after the flags drive
// the draws of tests/support/finite_forces_check.h, four bytes to a choice: a list over
// the whole accepted range of every slot, literals and references that this host values,
// then two evaluations (accepted in between) with step 1e-4 and hmin 1e-3 at drawn
// motions. After each: no step request, every output, stamped coefficient and
// right-hand-side value finite, no law's force at the bound 1e16 unless the law's value is
// that large, and each blended coefficient between its two coefficients.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/finite_forces_check.h"
#include "host_blocks.h"
#include "tevrak/tevrak_functions.h"
#include "tevrak/tevrak_memory.h"

// The exports under test, linked in with the plug-in's code.
extern "C" {
UDMInitType UDMInit;
UDMMainType UDMMain;
}

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

using tevrak_blocks::LoadAt;
using tevrak_blocks::StoreAt;

// Bit-exact equality, so that NaN compares equal to the same NaN.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- The input ------------------------------------------------------------------------------

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    // Bytes up to the next '\n' (not included, consumed) or the end, at most `limit`.
    std::vector<char> Line(std::size_t limit) {
        std::vector<char> line;
        while (at_ < size_ && data_[at_] != '\n' && line.size() < limit) {
            line.push_back(static_cast<char>(data_[at_++]));
        }
        if (at_ < size_ && data_[at_] == '\n') ++at_;
        return line;
    }

    double Double() {
        static constexpr double kInf = std::numeric_limits<double>::infinity();
        static constexpr double kSpecial[] = {
            0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-3, -1e-3, 1e-9, 0.01, -0.01, 0.02, -0.02,
            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
            kInf, -kInf, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(), 1e16, -1e16, 1e-16, 1e300, -1e300, 1e20,
            -1e20, 100.0, 1000.0, 37.5};
        constexpr unsigned kSpecialCount = sizeof kSpecial / sizeof kSpecial[0];
        const unsigned selector = Byte();
        if (selector < kSpecialCount) return kSpecial[selector];
        if (selector < 224) {
            // A 16-bit integer times a power of ten from 1e-12 to 1e6.
            const int exponent = static_cast<int>((selector - kSpecialCount) % 19) - 12;
            const auto high = static_cast<uint16_t>(Byte() << 8);
            const auto mantissa = static_cast<int16_t>(high | Byte());
            return static_cast<double>(mantissa) * std::pow(10.0, exponent);
        }
        uint8_t raw[8];
        for (uint8_t& b : raw) b = Byte();
        double value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// ---- Movable memory: the four blocks of one instance --------------------------------------

enum Block : std::size_t { kInstance, kExchange, kNode, kMatrix, kBlocks };

constexpr TevrakHandle kFirstHandle = 0x00E10010u;
constexpr std::size_t kExchangeSize = 48;

struct Layout {
    uint16_t value, derivative, rhs;                  // node block: 6 doubles each
    uint16_t column, row, coefficient, flag;          // matrix block: 16 int32, 16 int32, 16 doubles, 16 bytes
    std::size_t node_size, matrix_size;
};

// Odd offsets with gaps, packed arrays from 0, arrays high in 16-bit offsets, and
// arrays in reverse order.
constexpr Layout kLayouts[4] = {
    {13, 77, 141, 7, 85, 163, 305, 205, 337},
    {0, 48, 96, 0, 64, 128, 256, 144, 272},
    {65001, 65100, 65200, 64000, 64100, 65000, 65300, 65300, 65400},
    {150, 90, 3, 290, 210, 50, 11, 211, 371},
};

unsigned char GuardByte(std::size_t at) { return static_cast<unsigned char>(0x5Au ^ ((at * 31u) & 0xFFu)); }

struct Range {
    std::size_t start;
    std::size_t length;
};

// The guard bytes of a block: all bytes outside the arrays in a small block, in a large
// one those within kGuardWindow bytes of an array (a write further off leaves the block,
// where the sanitizer sees it).
constexpr std::size_t kSmallBlock = 1024;
constexpr std::size_t kGuardWindow = 64;

std::vector<Range> GuardRanges(std::size_t size, std::initializer_list<Range> arrays) {
    std::vector<bool> guard(size, size <= kSmallBlock);
    for (const Range& a : arrays) {
        const std::size_t from = a.start > kGuardWindow ? a.start - kGuardWindow : 0;
        for (std::size_t i = from; i < a.start + a.length + kGuardWindow && i < size; ++i) guard[i] = true;
    }
    for (const Range& a : arrays) {
        for (std::size_t i = a.start; i < a.start + a.length; ++i) guard[i] = false;
    }
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < size; ++i) {
        if (!guard[i]) continue;
        if (!ranges.empty() && ranges.back().start + ranges.back().length == i) {
            ++ranges.back().length;
        } else {
            ranges.push_back({i, 1});
        }
    }
    return ranges;
}

struct Memory {
    Layout layout{};
    std::vector<Range> guards[kBlocks];
    std::vector<unsigned char> pattern[kBlocks];   // the host's bytes: guard pattern, arrays 0
    std::size_t sizes[kBlocks] = {};
    std::size_t shift[kBlocks] = {};               // the block starts this far into its storage
    std::unique_ptr<unsigned char[]> storage[kBlocks];
    int locks[kBlocks] = {};
    bool bad_unlock = false;
    int lock_calls = 0;
    int fail_lock_call = 0;                        // this lock call of the call fails (1 = first)
    bool failed_a_lock = false;

    unsigned char* Data(std::size_t block) const { return storage[block].get() + shift[block]; }

    void Allocate(std::size_t block) {
        storage[block] = std::make_unique<unsigned char[]>(sizes[block] + shift[block]);
    }

    // Fresh storage for every block, contents kept; the old storage is freed.
    void Move() {
        for (std::size_t b = 0; b < kBlocks; ++b) {
            std::unique_ptr<unsigned char[]> old = std::move(storage[b]);
            Allocate(b);
            std::memcpy(Data(b), old.get() + shift[b], sizes[b]);
        }
    }

};

Memory* g_memory = nullptr;

TevrakHandle HandleOf(std::size_t block) { return kFirstHandle + static_cast<TevrakHandle>(block); }

std::size_t BlockOf(TevrakHandle handle) {
    if (g_memory == nullptr || handle < kFirstHandle) return kBlocks;
    const std::size_t block = handle - kFirstHandle;
    return block < kBlocks ? block : kBlocks;
}

void Prepare(Memory& memory, const Layout& layout, bool odd_instance) {
    memory.layout = layout;
    memory.sizes[kInstance] = TEVRAK_INSTANCE_SIZE;
    memory.sizes[kExchange] = kExchangeSize;
    memory.sizes[kNode] = layout.node_size;
    memory.sizes[kMatrix] = layout.matrix_size;
    memory.shift[kInstance] = odd_instance ? 1 : 0;
    for (std::size_t b = 0; b < kBlocks; ++b) memory.Allocate(b);
    std::memset(memory.Data(kInstance), 0xCD, TEVRAK_INSTANCE_SIZE);
    memory.guards[kNode] = GuardRanges(layout.node_size, {{layout.value, 48}, {layout.derivative, 48}, {layout.rhs, 48}});
    memory.guards[kMatrix] = GuardRanges(layout.matrix_size, {{layout.column, 64},
                                                              {layout.row, 64},
                                                              {layout.coefficient, 128},
                                                              {layout.flag, 16}});
    for (const std::size_t block : {kNode, kMatrix}) {
        // Guard pattern everywhere, then the arrays cleared.
        std::vector<unsigned char>& bytes = memory.pattern[block];
        bytes.resize(memory.sizes[block]);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = GuardByte(i);
        std::size_t at = 0;
        for (const Range& r : memory.guards[block]) {
            if (r.start > at) std::memset(bytes.data() + at, 0, r.start - at);
            at = r.start + r.length;
        }
        if (at < bytes.size()) std::memset(bytes.data() + at, 0, bytes.size() - at);
        std::memcpy(memory.Data(block), bytes.data(), bytes.size());
    }
    unsigned char* exchange = memory.Data(kExchange);
    std::memset(exchange, 0xCD, kExchangeSize);
    tevrak_blocks::WriteExchangeLayout(
        exchange, {HandleOf(kNode), layout.value, layout.derivative, layout.rhs, HandleOf(kMatrix), layout.column,
                   layout.row, layout.coefficient, layout.flag});
}

// ---- The host's callbacks -----------------------------------------------------------------

constexpr std::size_t kMessageBufferSize = 255;
constexpr std::size_t kAnswers = 8;

struct Host {
    double answers[kAnswers] = {1.0, 2.0, 0.5, 1000.0, -3.0, 0.0, 1e-3, 7.0};
    std::size_t next_answer = 0;
    std::vector<char> name;      // what the name query writes
    bool terminate_name = true;
    int32_t query_result = 0;
    int32_t service_result = 0;  // what the other services return
    // Property mode: references are named by their position and valued from the draw.
    const tevrak_finite::ParameterDraw* draw = nullptr;
    // Service calls of the current UDMMain call.
    int resolves = 0;
    int values = 0;
    int characteristics = 0;
    int queries = 0;
};

Host* g_host = nullptr;

double NextAnswer() {
    const double answer = g_host->answers[g_host->next_answer % kAnswers];
    ++g_host->next_answer;
    return answer;
}

void TEVRAK_CALL OnMessage(int32_t severity, char* text) {
    Check(text != nullptr);
    Check(severity >= 1 && severity <= 3);
    Check(strnlen(text, kMessageBufferSize) < kMessageBufferSize);
    Check(std::strncmp(text, "Tevrak", 6) == 0);
}

int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply) {
    Check(g_host != nullptr);
    double answer[2] = {0.0, 0.0};
    switch (code) {
    case SVC_RESOLVE:
        Check(text != nullptr && request == nullptr);
        Check(std::strlen(text) < (std::size_t{1} << 31));  // reads the whole text
        ++g_host->resolves;
        if (g_host->draw != nullptr) {
            answer[0] = tevrak_finite::ReferencePosition(text);
            break;
        }
        answer[0] = NextAnswer();
        answer[1] = NextAnswer();
        break;
    case SVC_VALUE: {
        Check(text == nullptr && request != nullptr);
        double in[2];
        std::memcpy(in, request, sizeof in);  // both doubles readable
        ++g_host->values;
        answer[0] = g_host->draw != nullptr ? tevrak_finite::ReferenceValue(*g_host->draw, in[0])
                                            : NextAnswer();
        break;
    }
    case SVC_CHARACTERISTIC: {
        Check(text == nullptr && request != nullptr);
        double in[3];
        std::memcpy(in, request, sizeof in);
        ++g_host->characteristics;
        answer[0] = NextAnswer() * (std::isfinite(in[2]) ? 1.0 + std::fabs(in[2]) : 1.0);
        break;
    }
    case SVC_QUERY: {
        Check(text != nullptr && request != nullptr);
        Check(reinterpret_cast<uintptr_t>(reply) == TEVRAK_INSTANCE_NAME_SIZE);
        Check(LoadAt<double>(static_cast<const unsigned char*>(request), TEVRAK_QUERY_SELECTOR_OFFSET) ==
              QUERY_INSTANCE_NAME);
        ++g_host->queries;
        const std::size_t n = g_host->name.size() < TEVRAK_INSTANCE_NAME_SIZE ? g_host->name.size()
                                                                               : TEVRAK_INSTANCE_NAME_SIZE;
        if (n > 0) std::memcpy(text, g_host->name.data(), n);
        if (g_host->terminate_name && n < TEVRAK_INSTANCE_NAME_SIZE) text[n] = '\0';
        return g_host->query_result;
    }
    default:
        Check(false);  // the plug-in uses no other service
    }
    Check(reply != nullptr);
    std::memcpy(reply, answer, sizeof answer);
    return g_host->service_result;
}

}  // namespace

extern "C" void* GlobalLock(TevrakHandle handle) {
    const std::size_t block = BlockOf(handle);
    if (block == kBlocks) return nullptr;
    ++g_memory->lock_calls;
    if (g_memory->lock_calls == g_memory->fail_lock_call) {
        g_memory->failed_a_lock = true;
        return nullptr;
    }
    ++g_memory->locks[block];
    return g_memory->Data(block);
}

extern "C" int GlobalUnlock(TevrakHandle handle) {
    const std::size_t block = BlockOf(handle);
    if (block == kBlocks || g_memory->locks[block] == 0) {
        if (g_memory != nullptr) g_memory->bad_unlock = true;
        return 0;
    }
    return --g_memory->locks[block];
}

namespace {

// ---- One call with its checks ---------------------------------------------------------------

// What the next call meets: a lock that fails, an inner handle set to 0.
struct Trouble {
    int fail_lock_call = 0;
    bool null_node = false;
    bool null_matrix = false;
};

struct Run {
    Memory& memory;
    Host& host;
    std::vector<unsigned char> pattern;  // rows and columns after initialise
    bool initialised = false;
    Trouble trouble;
};

std::vector<unsigned char> Bytes(const unsigned char* at, std::size_t count) {
    return std::vector<unsigned char>(at, at + count);
}

std::vector<unsigned char> PatternBytes(const Memory& m) {
    std::vector<unsigned char> bytes = Bytes(m.Data(kMatrix) + m.layout.row, 64);
    const std::vector<unsigned char> columns = Bytes(m.Data(kMatrix) + m.layout.column, 64);
    bytes.insert(bytes.end(), columns.begin(), columns.end());
    return bytes;
}

// Every array of the node and matrix blocks.
std::vector<unsigned char> ArrayBytes(const Memory& m) {
    const Layout& l = m.layout;
    std::vector<unsigned char> bytes;
    auto add = [&bytes](const unsigned char* at, std::size_t count) { bytes.insert(bytes.end(), at, at + count); };
    add(m.Data(kNode) + l.value, 48);
    add(m.Data(kNode) + l.derivative, 48);
    add(m.Data(kNode) + l.rhs, 48);
    add(m.Data(kMatrix) + l.column, 64);
    add(m.Data(kMatrix) + l.row, 64);
    add(m.Data(kMatrix) + l.coefficient, 128);
    add(m.Data(kMatrix) + l.flag, 16);
    return bytes;
}

std::vector<unsigned char> StampBytes(const Memory& m) {
    std::vector<unsigned char> bytes = Bytes(m.Data(kMatrix) + m.layout.coefficient, 128);
    const std::vector<unsigned char> rhs = Bytes(m.Data(kNode) + m.layout.rhs, 48);
    bytes.insert(bytes.end(), rhs.begin(), rhs.end());
    return bytes;
}

void CheckGuards(const Memory& m, const std::vector<unsigned char>& exchange_before, bool create) {
    for (const std::size_t block : {kNode, kMatrix}) {
        for (const Range& r : m.guards[block]) {
            Check(std::memcmp(m.Data(block) + r.start, m.pattern[block].data() + r.start, r.length) == 0);
        }
    }
    const unsigned char* exchange = m.Data(kExchange);
    for (std::size_t i = 0; i < kExchangeSize; ++i) {
        const bool count = i >= TEVRAK_XB_INTERNAL_COUNT && i < TEVRAK_XB_AUX_COUNT + 2;
        if (!(create && count)) Check(exchange[i] == exchange_before[i]);
    }
}

// Which inner blocks an action locks: 0 none, 1 the node block, 2 both.
int InnerNeed(int32_t action) {
    switch (action) {
    case UDM_INITIALISE:
    case UDM_EVALUATE:
    case UDM_ACCEPT_STEP: return 2;
    case UDM_OUTPUT_VALUE: return 1;
    default: return 0;
    }
}

// UDMMain on the instance with the trouble of the run; returns the result code after
// checking the locks, the guards and the code the trouble gives.
int32_t Call(Run& run, int32_t action, char* text, double* call_record, double* reply) {
    Memory& m = run.memory;
    Host& h = run.host;
    h.resolves = h.values = h.characteristics = h.queries = 0;
    m.lock_calls = 0;
    m.failed_a_lock = false;
    m.fail_lock_call = run.trouble.fail_lock_call;
    unsigned char* exchange = m.Data(kExchange);
    if (run.trouble.null_node) StoreAt<uint32_t>(exchange, TEVRAK_XB_NODE_BLOCK, 0);
    if (run.trouble.null_matrix) StoreAt<uint32_t>(exchange, TEVRAK_XB_MATRIX_BLOCK, 0);
    const std::vector<unsigned char> exchange_before = Bytes(exchange, kExchangeSize);

    const int32_t rc = UDMMain(action, text, call_record, reply, HandleOf(kInstance), HandleOf(kExchange));

    for (const int locks : m.locks) Check(locks == 0);
    Check(!m.bad_unlock);
    CheckGuards(m, exchange_before, action == UDM_CREATE);
    if (m.failed_a_lock) {
        Check(rc == UDM_LOCK_FAILED);
    } else if (InnerNeed(action) >= 1 && run.trouble.null_node) {
        Check(rc == UDM_NULL_HANDLE);
    } else if (InnerNeed(action) == 2 && run.trouble.null_matrix) {
        Check(rc == UDM_NULL_HANDLE);
    } else if (action != UDM_OUTPUT_VALUE) {
        Check(rc == UDM_OK);
    }
    StoreAt<uint32_t>(exchange, TEVRAK_XB_NODE_BLOCK, HandleOf(kNode));
    StoreAt<uint32_t>(exchange, TEVRAK_XB_MATRIX_BLOCK, HandleOf(kMatrix));
    if (run.initialised) Check(PatternBytes(m) == run.pattern);
    run.trouble = Trouble{};
    return rc;
}

// A step request or none, and the stamps as the rule for each says. True when it stamped.
bool Evaluate(Run& run, const double (&call_record)[TEVRAK_CALL_RECORD_DOUBLES]) {
    double call[TEVRAK_CALL_RECORD_DOUBLES];
    std::memcpy(call, call_record, sizeof call);
    constexpr double kSentinel = -7777.25;
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {kSentinel, kSentinel};
    const std::vector<unsigned char> stamps_before = StampBytes(run.memory);
    const int32_t rc = Call(run, UDM_EVALUATE, nullptr, call, reply);
    Check(std::memcmp(call, call_record, sizeof call) == 0);  // the call record is read only
    Check(run.host.resolves == 0 && run.host.queries == 0);
    Check(run.host.characteristics <= 2);
    if (rc != UDM_OK) {
        Check(SameBits(reply[0], kSentinel) && SameBits(reply[1], kSentinel));
        Check(StampBytes(run.memory) == stamps_before);
        return false;
    }
    if (SameBits(reply[0], kSentinel)) {
        // Stamped: the derivative entries carry -derivative_coefficient, the right-hand
        // side {0, S, -S, 0, 0, 0}.
        Check(SameBits(reply[1], kSentinel));
        const Memory& m = run.memory;
        const double derivative = -call[TEVRAK_CALL_DERIVATIVE_COEFF];
        Check(SameBits(LoadAt<double>(m.Data(kMatrix), m.layout.coefficient + 8u * 8), derivative));
        Check(SameBits(LoadAt<double>(m.Data(kMatrix), m.layout.coefficient + 8u * 15), derivative));
        const unsigned char* node = m.Data(kNode);
        for (const unsigned zero : {0u, 3u, 4u, 5u})
            Check(SameBits(LoadAt<double>(node, m.layout.rhs + 8u * zero), 0.0));
        Check(SameBits(LoadAt<double>(node, m.layout.rhs + 16u), -LoadAt<double>(node, m.layout.rhs + 8u)));
        return true;
    }
    Check(reply[0] == 1.0);
    Check(SameBits(reply[1], call[TEVRAK_CALL_STEP] * 0.5));
    Check(StampBytes(run.memory) == stamps_before);
    return false;
}

void Accept(Run& run) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {-5.0, -5.0};
    const std::vector<unsigned char> arrays = ArrayBytes(run.memory);
    Call(run, UDM_ACCEPT_STEP, nullptr, call, reply);
    Check(run.host.resolves + run.host.values + run.host.characteristics + run.host.queries == 0);
    Check(reply[0] == -5.0 && reply[1] == -5.0);
    Check(ArrayBytes(run.memory) == arrays);  // accept reads and writes nothing in them
}

// The output index of a double as UDMMain takes it: truncated toward zero into 32 bits (a
// value outside or NaN gives INT32_MIN), the low 16 bits.
unsigned OutputIndexOf(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    const auto bits = static_cast<uint32_t>(static_cast<int32_t>(value));
    return bits & 0xFFFFu;
}

void OutputValue(Run& run, double index) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {index, 0.0, 0.0, 0.0, 0.0, 0.0};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {-5.0, -5.0};
    const bool inner_trouble = run.trouble.null_node || run.trouble.fail_lock_call > 0;
    const int32_t rc = Call(run, UDM_OUTPUT_VALUE, nullptr, call, reply);
    Check(run.host.resolves + run.host.values + run.host.characteristics + run.host.queries == 0);
    Check(reply[1] == -5.0);
    if (rc == UDM_NULL_HANDLE || rc == UDM_LOCK_FAILED) {
        Check(inner_trouble);
        Check(reply[0] == -5.0);
        return;
    }
    const unsigned expected = OutputIndexOf(index);
    if (expected >= 1 && expected <= 56) {
        Check(rc == UDM_OK);
    } else {
        Check(rc == UDM_BAD_OUTPUT_INDEX);
        Check(SameBits(reply[0], 0.0));
    }
}

void OutputIndex(Run& run, Reader& in) {
    char name[17] = {};
    const std::size_t length = in.Byte() % 17;
    for (std::size_t i = 0; i < length && i < 16; ++i) name[i] = static_cast<char>(in.Byte());
    char copy[sizeof name];
    std::memcpy(copy, name, sizeof name);
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {-5.0, -5.0};
    const int32_t rc = Call(run, UDM_OUTPUT_INDEX, name, call, reply);
    Check(std::memcmp(name, copy, sizeof name) == 0);
    Check(reply[1] == -5.0);
    if (rc != UDM_OK) {
        Check(reply[0] == -5.0);  // a lock that failed
        return;
    }
    Check(reply[0] >= 0.0 && reply[0] <= 56.0 && reply[0] == std::floor(reply[0]));
}

void Plain(Run& run, int32_t action, char* text) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {};
    Call(run, action, text, call, reply);
}

// Create with a fresh copy of the list, then initialise.
void StartLifeCycle(Run& run, const std::vector<char>& list) {
    std::vector<char> text(list);
    text.push_back('\0');
    run.initialised = false;
    Plain(run, UDM_CREATE, text.data());
    const unsigned char* exchange = run.memory.Data(kExchange);
    const tevrak_blocks::ExchangeCounts counts = tevrak_blocks::ReadExchangeCounts(exchange);
    Check(counts.internal == 4 && counts.entries == 16 && counts.aux == 0);
    Plain(run, UDM_INITIALISE, nullptr);
    Check(run.host.queries == 1 && run.host.characteristics == 0);
    run.pattern = PatternBytes(run.memory);
    run.initialised = true;
}

// ---- Operations -------------------------------------------------------------------------------

enum Operation : uint8_t {
    kEvaluateFree,      // time, step, derivative coefficient, restart mark, hmin: five doubles
    kEvaluateNext,      // the next step: step (double), hmin choice (byte), restart mark (byte)
    kEvaluateAgain,     // the latest call record once more (a solver iteration)
    kAccept,
    kSetValue,          // variable (byte), value (double)
    kAddToValue,        // variable (byte), increment (double)
    kSetDerivative,     // variable (byte), value (double)
    kSetAnswer,         // answer slot (byte), value (double)
    kOutputValue,       // index (double)
    kOutputByIndex,     // index 0 to 63 (byte)
    kOutputIndex,       // length (byte), name bytes
    kFailLock,          // which lock call of the next call fails (byte)
    kNullInner,         // byte: bit 0 node block, bit 1 matrix block, for the next call
    kMoveBlocks,
    kOtherAction,       // an action code outside 1..7 (byte)
    kRestart,           // release, then create and initialise again
    kOperations
};

constexpr int kMaxOperations = 2000;

void Operate(Run& run, Reader& in, const std::vector<char>& list, double (&last)[TEVRAK_CALL_RECORD_DOUBLES],
             double& accepted_time) {
    Memory& m = run.memory;
    switch (static_cast<Operation>(in.Byte() % kOperations)) {
    case kEvaluateFree: {
        for (int i = 1; i < TEVRAK_CALL_RECORD_DOUBLES; ++i) last[i] = in.Double();
        Evaluate(run, last);
        break;
    }
    case kEvaluateNext: {
        const double step = in.Double();
        const uint8_t choice = in.Byte();
        const double hmin = choice % 4 == 0 ? step : choice % 4 == 1 ? step * 0.5 : choice % 4 == 2 ? step * 2.0 : 1e-9;
        last[TEVRAK_CALL_TIME] = accepted_time + step;
        last[TEVRAK_CALL_STEP] = step;
        last[TEVRAK_CALL_DERIVATIVE_COEFF] = step != 0.0 ? 1.0 / step : 0.0;
        last[TEVRAK_CALL_RESTART_MARK] = (in.Byte() & 1) != 0 ? 1.0 : 0.0;
        last[TEVRAK_CALL_HMIN] = hmin;
        Evaluate(run, last);
        break;
    }
    case kEvaluateAgain: Evaluate(run, last); break;
    case kAccept:
        Accept(run);
        accepted_time = last[TEVRAK_CALL_TIME];
        break;
    case kSetValue: {
        const int variable = in.Byte() % 6;
        StoreAt<double>(m.Data(kNode), m.layout.value + 8u * variable, in.Double());
        break;
    }
    case kAddToValue: {
        const int variable = in.Byte() % 6;
        const std::size_t at = m.layout.value + 8u * variable;
        StoreAt<double>(m.Data(kNode), at, LoadAt<double>(m.Data(kNode), at) + in.Double());
        break;
    }
    case kSetDerivative: {
        const int variable = in.Byte() % 6;
        StoreAt<double>(m.Data(kNode), m.layout.derivative + 8u * variable, in.Double());
        break;
    }
    case kSetAnswer: {
        const std::size_t slot = in.Byte() % kAnswers;
        run.host.answers[slot] = in.Double();
        break;
    }
    case kOutputValue: OutputValue(run, in.Double()); break;
    case kOutputByIndex: OutputValue(run, static_cast<double>(in.Byte() % 64)); break;
    case kOutputIndex: OutputIndex(run, in); break;
    case kFailLock: run.trouble.fail_lock_call = 1 + in.Byte() % 4; break;
    case kNullInner: {
        const uint8_t which = in.Byte();
        run.trouble.null_node = (which & 1) != 0;
        run.trouble.null_matrix = (which & 2) != 0;
        break;
    }
    case kMoveBlocks: m.Move(); break;
    case kOtherAction: {
        static constexpr int32_t kCodes[] = {0, 8, 9, -1, 255, INT32_MIN, INT32_MAX};
        const int32_t action = kCodes[in.Byte() % (sizeof kCodes / sizeof kCodes[0])];
        const std::vector<unsigned char> instance = Bytes(m.Data(kInstance), TEVRAK_INSTANCE_SIZE);
        Plain(run, action, nullptr);
        Check(Bytes(m.Data(kInstance), TEVRAK_INSTANCE_SIZE) == instance);
        break;
    }
    case kRestart: {
        run.trouble = Trouble{};
        Plain(run, UDM_RELEASE, nullptr);
        StartLifeCycle(run, list);
        accepted_time = 0.0;
        break;
    }
    case kOperations: break;
    }
}

// ---- Property mode ------------------------------------------------------------------------

// The draws' choices from the input: four bytes each, spread over 64 bits.
struct ByteSource {
    Reader& in;
    uint64_t Next() {
        uint64_t z = 0;
        for (int i = 0; i < 4; ++i) z = (z << 8) | in.Byte();
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

double ReadOutput(Run& run, int index) {
    double call[TEVRAK_CALL_RECORD_DOUBLES] = {static_cast<double>(index), 0.0, 0.0, 0.0, 0.0, 0.0};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {-5.0, -5.0};
    Check(Call(run, UDM_OUTPUT_VALUE, nullptr, call, reply) == UDM_OK);
    return reply[0];
}

void Fail(const std::string& fault, const tevrak_finite::ParameterDraw& draw, double ds, double dv) {
    std::fprintf(stderr, "finite forces: %s\n  list \"%s\"\n  DS %.17g DV %.17g\n", fault.c_str(),
                 draw.list.c_str(), ds, dv);
    std::abort();
}

void RunProperty(Run& run, Reader& in) {
    ByteSource source{in};
    const tevrak_finite::ParameterDraw draw = tevrak_finite::DrawParameters(source);
    run.host.draw = &draw;
    StartLifeCycle(run, std::vector<char>(draw.list.begin(), draw.list.end()));
    Memory& m = run.memory;
    constexpr double kStep = 1e-4;
    for (int evaluation = 0; evaluation < 2; ++evaluation) {
        double outputs[tevrak_finite::kOutputs + 1] = {};
        for (int i = 29; i <= tevrak_finite::kOutputs; ++i) outputs[i] = ReadOutput(run, i);
        const tevrak_finite::Motion motion =
            tevrak_finite::DrawMotion(source, tevrak_finite::ValuesInForce(draw, outputs));
        const double values[TEVRAK_VARIABLE_COUNT] = {motion.dv, 0.0, motion.dv, 0.0, motion.ds, 0.0};
        for (int i = 0; i < TEVRAK_VARIABLE_COUNT; ++i) {
            StoreAt<double>(m.Data(kNode), m.layout.value + 8u * i, values[i]);
            StoreAt<double>(m.Data(kNode), m.layout.derivative + 8u * i, 0.0);
        }
        const double call[TEVRAK_CALL_RECORD_DOUBLES] = {0.0, kStep * (evaluation + 1), kStep,
                                                         1.0 / kStep, 0.0, 1e-3};
        Check(Evaluate(run, call));  // stamped: the step cannot shrink
        tevrak_finite::Observed o{};
        for (int i = 1; i <= tevrak_finite::kOutputs; ++i) o.outputs[i] = ReadOutput(run, i);
        for (int k = 0; k < 16; ++k) {
            o.coefficients[k] = LoadAt<double>(m.Data(kMatrix), m.layout.coefficient + 8u * k);
        }
        for (int i = 0; i < 6; ++i) o.rhs[i] = LoadAt<double>(m.Data(kNode), m.layout.rhs + 8u * i);
        std::string fault = tevrak_finite::CheckFinite(o);
        if (fault.empty()) {
            fault = tevrak_finite::CheckBounds(o, tevrak_finite::ValuesInForce(draw, o.outputs));
        }
        if (!fault.empty()) Fail(fault, draw, motion.ds, motion.dv);
        Accept(run);
    }
    Plain(run, UDM_RELEASE, nullptr);
    run.host.draw = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::vector<char> list = in.Line(size);
    Host host;
    host.name = in.Line(300);
    const uint8_t flags = in.Byte();
    host.terminate_name = (flags & 2) == 0;
    host.query_result = (flags & 4) != 0 ? 1 : 0;
    host.service_result = (flags & 8) != 0 ? 1 : 0;

    Memory memory;
    Prepare(memory, kLayouts[(flags >> 4) & 3], (flags & 1) != 0);
    g_memory = &memory;
    g_host = &host;
    uint16_t model_info[TEVRAK_MODEL_INFO_WORDS] = {0, 0, 0};
    Check(UDMInit(&OnMessage, &OnService, model_info) == 0);

    Run run{memory, host, {}, false, {}};
    if ((flags & 0x40) != 0) {
        RunProperty(run, in);
        g_memory = nullptr;
        g_host = nullptr;
        return 0;
    }
    StartLifeCycle(run, list);
    double last[TEVRAK_CALL_RECORD_DOUBLES] = {0.0, 1e-3, 1e-3, 1000.0, 0.0, 1e-9};
    double accepted_time = 0.0;
    for (int k = 0; k < kMaxOperations && !in.empty(); ++k) Operate(run, in, list, last, accepted_time);
    run.trouble = Trouble{};
    Plain(run, UDM_RELEASE, nullptr);

    g_memory = nullptr;
    g_host = nullptr;
    return 0;
}
