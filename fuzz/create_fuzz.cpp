// Any byte string, NUL-terminated, as the parameter list of create through UDMMain,
// followed by initialise, one evaluate, the parameter outputs and two releases, on
// blocks of a small movable-memory table of this fuzzer. The host's answers do not
// depend on the input: every text resolves, every reference reads 0.5.
//
// Checked on every input: each call returns UDM_OK and leaves no handle locked (and no
// unlock of a handle that was not locked); create writes the three counts and cuts the
// text at its first comma; no null text reaches SVC_RESOLVE (the instance block held
// zeros before create); only resolved references are valued, and evaluate values the
// same ones initialise did; every message fits its buffer; every parameter output lies
// within the bounds of the parameters. The sanitizers catch any read past a block or the text,
// a double free at the second release and any text left unfreed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

// ---- Movable memory: four blocks per input ------------------------------------------------

enum Block : std::size_t { kInstance, kExchange, kNode, kMatrix, kBlocks };

constexpr TevrakHandle kFirstHandle = 0x00F10010u;
constexpr std::size_t kSizes[kBlocks] = {TEVRAK_INSTANCE_SIZE, 48, 205, 337};

// The arrays of the node and matrix blocks, at odd offsets.
constexpr uint16_t kValueOffset = 13;
constexpr uint16_t kDerivativeOffset = 77;
constexpr uint16_t kRhsOffset = 141;
constexpr uint16_t kColumnOffset = 7;
constexpr uint16_t kRowOffset = 85;
constexpr uint16_t kCoefficientOffset = 163;
constexpr uint16_t kFlagOffset = 305;

struct Memory {
    std::unique_ptr<unsigned char[]> bytes[kBlocks];
    int locks[kBlocks] = {};
    bool bad_unlock = false;
};

Memory* g_memory = nullptr;

TevrakHandle HandleOf(std::size_t block) {
    return kFirstHandle + static_cast<TevrakHandle>(block);
}

// The block of a handle, or kBlocks for an unknown one.
std::size_t BlockOf(TevrakHandle handle) {
    if (g_memory == nullptr || handle < kFirstHandle) return kBlocks;
    const std::size_t block = handle - kFirstHandle;
    return block < kBlocks ? block : kBlocks;
}

using tevrak_blocks::LoadAt;
using tevrak_blocks::StoreAt;

void Prepare(Memory& memory) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
        memory.bytes[b] = std::make_unique<unsigned char[]>(kSizes[b]);  // zeros
    }
    unsigned char* exchange = memory.bytes[kExchange].get();
    tevrak_blocks::WriteExchangeLayout(
        exchange, {HandleOf(kNode), kValueOffset, kDerivativeOffset, kRhsOffset, HandleOf(kMatrix), kColumnOffset,
                   kRowOffset, kCoefficientOffset, kFlagOffset});
}

// ---- The host's callbacks: answers that do not depend on the input -------------------------

constexpr std::size_t kMessageBufferSize = 255;
constexpr double kRefA = 3.0;  // the reference numbers of every resolved text
constexpr double kRefB = 4.0;

// Service calls of the current action.
struct Services {
    int resolves = 0;
    int values = 0;
    int characteristics = 0;
};
Services g_services;

// A value or characteristic request names a resolved reference.
void CheckResolvedRequest(const void* request) {
    Check(request != nullptr);
    Check(LoadAt<double>(static_cast<const unsigned char*>(request), 0) == kRefA);
    Check(LoadAt<double>(static_cast<const unsigned char*>(request), 8) == kRefB);
}

void TEVRAK_CALL OnMessage(int32_t severity, char* text) {
    Check(text != nullptr);
    Check(severity >= 1 && severity <= 3);
    Check(strnlen(text, kMessageBufferSize) < kMessageBufferSize);
}

int32_t TEVRAK_CALL OnService(int32_t code, char* text, void* request, void* reply) {
    double answer[2] = {0.0, 0.0};
    switch (code) {
    case SVC_RESOLVE:
        Check(text != nullptr);
        Check(std::strlen(text) < (std::size_t{1} << 31));  // reads the whole text
        ++g_services.resolves;
        answer[0] = kRefA;
        answer[1] = kRefB;
        break;
    case SVC_VALUE:
        CheckResolvedRequest(request);
        ++g_services.values;
        answer[0] = 0.5;
        break;
    case SVC_CHARACTERISTIC:
        CheckResolvedRequest(request);
        ++g_services.characteristics;
        answer[0] = 0.25;
        break;
    case SVC_QUERY:
        Check(text != nullptr);
        std::memcpy(text, "FUZZ", 5);
        return 0;
    default:
        return 1;
    }
    Check(reply != nullptr);
    std::memcpy(reply, answer, sizeof answer);
    return 0;
}

// ---- One call ------------------------------------------------------------------------------

int32_t Call(int32_t action, char* text, double* call_record, double* reply) {
    g_services = Services{};
    const int32_t rc = UDMMain(action, text, call_record, reply, HandleOf(kInstance),
                               HandleOf(kExchange));
    for (const int locks : g_memory->locks) Check(locks == 0);
    Check(!g_memory->bad_unlock);
    return rc;
}

constexpr double kLimit = 1e16;  // bound of every parameter

}  // namespace

extern "C" void* GlobalLock(TevrakHandle handle) {
    const std::size_t block = BlockOf(handle);
    if (block == kBlocks) return nullptr;
    ++g_memory->locks[block];
    return g_memory->bytes[block].get();
}

extern "C" int GlobalUnlock(TevrakHandle handle) {
    const std::size_t block = BlockOf(handle);
    if (block == kBlocks || g_memory->locks[block] == 0) {
        if (g_memory != nullptr) g_memory->bad_unlock = true;
        return 0;
    }
    return --g_memory->locks[block];
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Memory memory;
    Prepare(memory);
    g_memory = &memory;
    uint16_t model_info[TEVRAK_MODEL_INFO_WORDS] = {0, 0, 0};
    Check(UDMInit(&OnMessage, &OnService, model_info) == 0);

    std::vector<char> text(size + 1, '\0');
    if (size > 0) std::memcpy(text.data(), data, size);
    const std::size_t length = strnlen(text.data(), size + 1);
    const void* comma = std::memchr(text.data(), ',', length);
    const std::size_t cut = comma != nullptr
                                ? static_cast<std::size_t>(static_cast<const char*>(comma) - text.data())
                                : length;

    double call_record[TEVRAK_CALL_RECORD_DOUBLES] = {0.0, 1e-3, 1e-3, 1000.0, 0.0, 1e-9};
    double reply[TEVRAK_REPLY_RECORD_DOUBLES] = {0.0, 0.0};

    Check(Call(UDM_CREATE, text.data(), call_record, reply) == UDM_OK);
    const unsigned char* exchange = memory.bytes[kExchange].get();
    const tevrak_blocks::ExchangeCounts counts = tevrak_blocks::ReadExchangeCounts(exchange);
    Check(counts.internal == 4 && counts.entries == 16 && counts.aux == 0);
    Check(strnlen(text.data(), size + 1) == cut);

    Check(Call(UDM_INITIALISE, nullptr, call_record, reply) == UDM_OK);
    const Services resolved = g_services;
    Check(resolved.resolves <= 31 && resolved.values <= resolved.resolves);
    Check(resolved.characteristics == 0);
    Check(Call(UDM_EVALUATE, nullptr, call_record, reply) == UDM_OK);
    // Evaluate refreshes exactly the references that initialise valued (first thing, so
    // also when it ends with a step request), and asks at most for the characteristics
    // that were only resolved.
    Check(g_services.resolves == 0);
    Check(g_services.values == resolved.values);
    Check(g_services.characteristics <= resolved.resolves - resolved.values);
    for (int index = 29; index <= 56; ++index) {
        call_record[0] = index;
        Check(Call(UDM_OUTPUT_VALUE, nullptr, call_record, reply) == UDM_OK);
        Check(reply[0] >= -kLimit && reply[0] <= kLimit);  // NaN fails too
    }
    Check(Call(UDM_RELEASE, nullptr, call_record, reply) == UDM_OK);
    Check(Call(UDM_RELEASE, nullptr, call_record, reply) == UDM_OK);
    g_memory = nullptr;
    return 0;
}
