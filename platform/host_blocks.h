// The blocks a host hands the plug-in, as every host of the project writes and reads them:
// values at byte offsets (memcpy, so any offset and alignment is fine) and the exchange
// block's fields: the handles of the node and matrix blocks and where the element's arrays
// sit in them. No memory of its own: each host brings its blocks (platform memory,
// instrumented test memory, a fuzzer's table) and hands this header their bytes.
#ifndef TEVRAK_PLATFORM_HOST_BLOCKS_H
#define TEVRAK_PLATFORM_HOST_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tevrak/tevrak_types.h"

namespace tevrak_blocks {

template <class T>
[[nodiscard]] T LoadAt(const unsigned char* base, std::size_t offset) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

template <class T>
void StoreAt(unsigned char* base, std::size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(base + offset, &value, sizeof value);
}

// What the host writes into the exchange block before initialise: the two inner blocks and
// the byte offsets of the element's arrays in them (values, derivatives and right-hand side
// in the node block; columns, rows, coefficients and flags in the matrix block).
struct ExchangeLayout {
    TevrakHandle node_block = 0;
    uint16_t value_offset = 0;
    uint16_t derivative_offset = 0;
    uint16_t rhs_offset = 0;
    TevrakHandle matrix_block = 0;
    uint16_t column_offset = 0;
    uint16_t row_offset = 0;
    uint16_t coefficient_offset = 0;
    uint16_t flag_offset = 0;
};

inline void WriteExchangeLayout(unsigned char* exchange, const ExchangeLayout& l) {
    StoreAt<uint32_t>(exchange, TEVRAK_XB_NODE_BLOCK, l.node_block);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_VALUE_OFFSET, l.value_offset);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_DERIVATIVE_OFFSET, l.derivative_offset);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_RHS_OFFSET, l.rhs_offset);
    StoreAt<uint32_t>(exchange, TEVRAK_XB_MATRIX_BLOCK, l.matrix_block);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_COLUMN_OFFSET, l.column_offset);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_ROW_OFFSET, l.row_offset);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_COEFFICIENT_OFFSET, l.coefficient_offset);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_FLAG_OFFSET, l.flag_offset);
}

[[nodiscard]] inline ExchangeLayout ReadExchangeLayout(const unsigned char* exchange) {
    ExchangeLayout l;
    l.node_block = LoadAt<uint32_t>(exchange, TEVRAK_XB_NODE_BLOCK);
    l.value_offset = LoadAt<uint16_t>(exchange, TEVRAK_XB_VALUE_OFFSET);
    l.derivative_offset = LoadAt<uint16_t>(exchange, TEVRAK_XB_DERIVATIVE_OFFSET);
    l.rhs_offset = LoadAt<uint16_t>(exchange, TEVRAK_XB_RHS_OFFSET);
    l.matrix_block = LoadAt<uint32_t>(exchange, TEVRAK_XB_MATRIX_BLOCK);
    l.column_offset = LoadAt<uint16_t>(exchange, TEVRAK_XB_COLUMN_OFFSET);
    l.row_offset = LoadAt<uint16_t>(exchange, TEVRAK_XB_ROW_OFFSET);
    l.coefficient_offset = LoadAt<uint16_t>(exchange, TEVRAK_XB_COEFFICIENT_OFFSET);
    l.flag_offset = LoadAt<uint16_t>(exchange, TEVRAK_XB_FLAG_OFFSET);
    return l;
}

// What the element writes into the exchange block at create: its counts of internal
// variables, matrix entries and auxiliary values.
struct ExchangeCounts {
    uint16_t internal = 0;
    uint16_t entries = 0;
    uint16_t aux = 0;
};

[[nodiscard]] inline ExchangeCounts ReadExchangeCounts(const unsigned char* exchange) {
    return {LoadAt<uint16_t>(exchange, TEVRAK_XB_INTERNAL_COUNT), LoadAt<uint16_t>(exchange, TEVRAK_XB_ENTRY_COUNT),
            LoadAt<uint16_t>(exchange, TEVRAK_XB_AUX_COUNT)};
}

}  // namespace tevrak_blocks

#endif
