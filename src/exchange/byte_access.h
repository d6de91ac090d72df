// Reads and writes of plain values at byte offsets inside host-owned blocks.
// Every access to a host layout goes through these two helpers: no cast of a host
// pointer to a typed pointer, so alignment and aliasing never matter.
#ifndef TEVRAK_EXCHANGE_BYTE_ACCESS_H
#define TEVRAK_EXCHANGE_BYTE_ACCESS_H

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tevrak {

template <class T>
[[nodiscard]] inline T LoadAt(const unsigned char* base, std::size_t offset) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

template <class T>
inline void StoreAt(unsigned char* base, std::size_t offset, T value) noexcept {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(base + offset, &value, sizeof value);
}

}  // namespace tevrak

#endif
