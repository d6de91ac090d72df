// The two host callbacks, stored once for the whole library by UDMInit, and the helpers
// through which every other part of the plug-in sends messages and asks for services.
#ifndef TEVRAK_EXCHANGE_HOST_SERVICES_H
#define TEVRAK_EXCHANGE_HOST_SERVICES_H

#include <cstdint>

#include "tevrak/tevrak_types.h"

namespace tevrak {

inline constexpr int MESSAGE_BUFFER_SIZE = 255;

// The system's message texts.
inline constexpr const char* MSG_NO_MEMORY = "Tevrak: Cannot allocate memory !\n Please check the UDC !";
inline constexpr const char* MSG_TOO_MANY = "Tevrak: Too many parameters in model definition!";
inline constexpr const char* MSG_NAME_FAILED = "Tevrak - %s : Error retrieving model instance name !";
inline constexpr const char* MSG_BKL_INVALID = "Tevrak - %s : Backlash parameters became invalid at t = %.18g s!";
inline constexpr const char* MSG_BKL_HMIN = "Tevrak - %s : Backlash range not hit due to hmin at t = %.18g s!";
inline constexpr const char* MSG_STP_INVALID = "Tevrak - %s : Second c-step parameters became invalid at t = %.18g s!";
inline constexpr const char* MSG_STP_HMIN = "Tevrak - %s : Second c-step range not hit due to hmin at t = %.18g s!";

void StoreCallbacks(TevrakMessageCallback message, TevrakServiceCallback service) noexcept;

// Sends a fixed text.
void SendMessage(int32_t severity, const char* text) noexcept;

// Formats `format` ("...%s..." or "...%s...%.18g...") with the instance name and the time
// into the MESSAGE_BUFFER_SIZE buffer (a longer text is cut) and sends it. The name is
// read up to its NUL or its buffer's last byte, whichever comes first.
void SendNamedMessage(int32_t severity, const char* format, const char* name) noexcept;
void SendTimedMessage(const char* format, const char* name, double time) noexcept;

// Truncates toward zero into 32 bits; NaN and values outside the range give INT32_MIN.
[[nodiscard]] int32_t TruncateToInt32(double value) noexcept;

struct ResolvedReference {
    int32_t ref_a;
    int32_t ref_b;
};

// SVC_RESOLVE with the parameter's text.
[[nodiscard]] ResolvedReference ServiceResolve(char* text) noexcept;
// SVC_VALUE: the referenced quantity's current value.
[[nodiscard]] double ServiceValue(int32_t ref_a, int32_t ref_b) noexcept;
// SVC_CHARACTERISTIC: the referenced characteristic at x.
[[nodiscard]] double ServiceCharacteristic(int32_t ref_a, int32_t ref_b, double x) noexcept;
// SVC_QUERY for the instance name into the 260-byte buffer; the host's result, or -1
// when no service callback is stored.
[[nodiscard]] int32_t ServiceQueryName(char* name_buffer, TevrakHandle instance_handle) noexcept;

}  // namespace tevrak

#endif
