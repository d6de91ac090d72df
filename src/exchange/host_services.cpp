/*
 * Keeps the two host callbacks and turns each message or request into one call on them. Messages
 * are formatted into a local buffer and handed to Deliver, while requests pack their arguments
 * into a local array and read the answer from a local reply. Without a stored callback, messages
 * are dropped and numeric requests return zeros, so callers cannot tell that case from a real
 * zero.
 */
#include "exchange/host_services.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "exchange/byte_access.h"

namespace tevrak {

namespace {

// Process-wide: set by UDMInit, shared by all instances.
TevrakMessageCallback g_message = nullptr;
TevrakServiceCallback g_service = nullptr;

// A NUL-terminated copy of the instance name, at most TEVRAK_INSTANCE_NAME_SIZE - 1 bytes.
struct BoundedName {
    char text[TEVRAK_INSTANCE_NAME_SIZE];
    explicit BoundedName(const char* name) noexcept {
        std::size_t length = 0;
        while (length < sizeof text - 1 && name[length] != '\0') ++length;
        std::memcpy(text, name, length);
        text[length] = '\0';
    }
};

// The text lives in the sender's stack buffer, so its pointer is valid only until the callback
// returns.
void Deliver(int32_t severity, char* text) noexcept {
    if (g_message != nullptr) g_message(severity, text);
}

}  // namespace

void StoreCallbacks(TevrakMessageCallback message, TevrakServiceCallback service) noexcept {
    g_message = message;
    g_service = service;
}

void SendMessage(int32_t severity, const char* text) noexcept {
    char buffer[MESSAGE_BUFFER_SIZE];
    // Going through "%s" keeps a percent sign in the text from being taken as a conversion; at
    // most 254 characters remain.
    std::snprintf(buffer, sizeof buffer, "%s", text);
    Deliver(severity, buffer);
}

void SendNamedMessage(int32_t severity, const char* format, const char* name) noexcept {
    const BoundedName bounded(name);
    char buffer[MESSAGE_BUFFER_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format must hold a single %s and no other conversion, which the compiler cannot check
    // for a non-literal.
    std::snprintf(buffer, sizeof buffer, format, bounded.text);
#pragma GCC diagnostic pop
    Deliver(severity, buffer);
}

void SendTimedMessage(const char* format, const char* name, double time) noexcept {
    const BoundedName bounded(name);
    char buffer[MESSAGE_BUFFER_SIZE];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The name is passed before the time, so %s must precede the floating-point conversion in the
    // format.
    std::snprintf(buffer, sizeof buffer, format, bounded.text, time);
#pragma GCC diagnostic pop
    Deliver(TEVRAK_SEVERITY_WARNING, buffer);
}

int32_t TruncateToInt32(double value) noexcept {
    // The open interval (-2^31 - 1, 2^31) truncates into [INT32_MIN, INT32_MAX].
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    // The range test must come first, since casting an unrepresentable double is undefined, and
    // its negated form also catches NaN. For example, 2147483647.9 gives 2147483647, but
    // 2147483648.0 gives INT32_MIN.
    return static_cast<int32_t>(value);
}

ResolvedReference ServiceResolve(char* text) noexcept {
    // Zeroed so that both references come out as 0 when nothing fills the reply.
    double reply[2] = {0.0, 0.0};
    if (g_service != nullptr) g_service(SVC_RESOLVE, text, nullptr, reply);
    return {TruncateToInt32(reply[0]), TruncateToInt32(reply[1])};
}

double ServiceValue(int32_t ref_a, int32_t ref_b) noexcept {
    // A double holds every 32-bit integer exactly, so the references lose nothing on the way.
    double request[2] = {static_cast<double>(ref_a), static_cast<double>(ref_b)};
    double reply[2] = {0.0, 0.0};
    if (g_service != nullptr) g_service(SVC_VALUE, nullptr, request, reply);
    return reply[0];
}

double ServiceCharacteristic(int32_t ref_a, int32_t ref_b, double x) noexcept {
    double request[3] = {static_cast<double>(ref_a), static_cast<double>(ref_b), x};
    double reply[2] = {0.0, 0.0};
    if (g_service != nullptr) g_service(SVC_CHARACTERISTIC, nullptr, request, reply);
    return reply[0];
}

int32_t ServiceQueryName(char* name_buffer, TevrakHandle instance_handle) noexcept {
    if (g_service == nullptr) return -1;
    alignas(8) unsigned char request[TEVRAK_QUERY_REQUEST_SIZE] = {};
    StoreAt<double>(request, TEVRAK_QUERY_SELECTOR_OFFSET, QUERY_INSTANCE_NAME);
    StoreAt<uint32_t>(request, TEVRAK_QUERY_HANDLE_OFFSET, instance_handle);
    // The fourth argument carries the buffer size as a number in pointer form; it is not an
    // address and must not be dereferenced.
    void* size_as_pointer = reinterpret_cast<void*>(static_cast<uintptr_t>(TEVRAK_INSTANCE_NAME_SIZE));
    return g_service(SVC_QUERY, name_buffer, request, size_as_pointer);
}

}  // namespace tevrak
