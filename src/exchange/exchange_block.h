// The host exchange block: counts, the handles of the node and matrix blocks and the byte
// offsets at which this instance's arrays sit inside them, and the element's fixed
// pattern of 16 matrix entries over six variables.
//
// Variables: 0 V1 (pin TR1), 1 V2 (pin TR2), 2 internal velocity, 3 element force,
// 4 position difference DS, 5 auxiliary position difference.
#ifndef TEVRAK_EXCHANGE_EXCHANGE_BLOCK_H
#define TEVRAK_EXCHANGE_EXCHANGE_BLOCK_H

#include <cstdint>

#include "exchange/byte_access.h"
#include "tevrak/tevrak_types.h"

namespace tevrak {

static_assert(TEVRAK_XB_FLAG_OFFSET + 2 <= TEVRAK_EXCHANGE_BLOCK_SIZE);

// Create's last step: internal_count 4, entry_count 16, aux_count 0.
void WriteCounts(unsigned char* exchange) noexcept;

// The node block and, where the action needs it, the matrix block, checked and locked
// for the duration of one action: node block first, then matrix block; unlocked in the
// same order on every way out of the action (the destructor).
class InnerBlocks {
public:
    enum class Need { NodeOnly, NodeAndMatrix };
    InnerBlocks(const unsigned char* exchange, Need need) noexcept;
    ~InnerBlocks();
    InnerBlocks(const InnerBlocks&) = delete;
    InnerBlocks& operator=(const InnerBlocks&) = delete;

    // UDM_OK, UDM_NULL_HANDLE or UDM_LOCK_FAILED.
    [[nodiscard]] int32_t status() const noexcept { return status_; }

    [[nodiscard]] double Value(int variable) const noexcept {
        return LoadAt<double>(node_, value_offset_ + 8u * static_cast<unsigned>(variable));
    }
    [[nodiscard]] double Derivative(int variable) const noexcept {
        return LoadAt<double>(node_, derivative_offset_ + 8u * static_cast<unsigned>(variable));
    }
    void SetValue(int variable, double v) noexcept {
        StoreAt<double>(node_, value_offset_ + 8u * static_cast<unsigned>(variable), v);
    }
    void SetRhs(int variable, double v) noexcept {
        StoreAt<double>(node_, rhs_offset_ + 8u * static_cast<unsigned>(variable), v);
    }
    void SetEntry(int entry, int32_t row, int32_t column) noexcept {
        StoreAt<int32_t>(matrix_, row_offset_ + 4u * static_cast<unsigned>(entry), row);
        StoreAt<int32_t>(matrix_, column_offset_ + 4u * static_cast<unsigned>(entry), column);
    }
    void SetCoefficient(int entry, double v) noexcept {
        StoreAt<double>(matrix_, coefficient_offset_ + 8u * static_cast<unsigned>(entry), v);
    }
    void OrFlag(int entry, uint8_t bits) noexcept {
        const std::size_t at = flag_offset_ + static_cast<unsigned>(entry);
        StoreAt<uint8_t>(matrix_, at, static_cast<uint8_t>(LoadAt<uint8_t>(matrix_, at) | bits));
    }

private:
    TevrakHandle node_handle_ = 0;
    TevrakHandle matrix_handle_ = 0;
    unsigned char* node_ = nullptr;
    unsigned char* matrix_ = nullptr;
    int32_t status_ = UDM_OK;
    uint16_t value_offset_ = 0;
    uint16_t derivative_offset_ = 0;
    uint16_t rhs_offset_ = 0;
    uint16_t column_offset_ = 0;
    uint16_t row_offset_ = 0;
    uint16_t coefficient_offset_ = 0;
    uint16_t flag_offset_ = 0;
};

// Initialise: rows and columns of all 16 entries, the initial coefficients (c = C,
// kvsc = KVSC; entries 8 and 15 get none) and DERIVATIVE_ENTRY ORed into entries 8, 15.
void WritePattern(InnerBlocks& blocks, double c, double kvsc) noexcept;

// Evaluate: coefficients of entries 4, 6, 8, 9, 10, 11, 12, 15 in that order, then the
// right-hand side {0, S, -S, 0, 0, 0}.
void StampMatrixAndRhs(InnerBlocks& blocks, double stiffness, double damping,
                       double derivative_coefficient, double force_sum) noexcept;

}  // namespace tevrak

#endif
