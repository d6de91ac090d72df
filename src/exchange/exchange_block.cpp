/*
 * Writes the element's share of the host's equation system: the counts, the entry pattern with its
 * starting coefficients, and the coefficients and right-hand side that change at each evaluation.
 * The two functions that take an InnerBlocks need one built with NodeAndMatrix whose status is
 * UDM_OK, because its setters write through the locked pointers without testing them. Entry
 * numbers tie these functions together: a coefficient stored under a number belongs to the row and
 * column kPattern gives that number.
 */
#include "exchange/exchange_block.h"

#include "exchange/block_lock.h"

namespace tevrak {

namespace {

struct PatternEntry {
    int32_t row;
    int32_t column;
};

// (row, column) of entries 0..15. Read as equations (flagged entries act on d/dt):
//   row 0: +f                       the element force acts at TR1
//   row 1: -c*DS - k*(v2i - V2) = S the same force, opposite sign, at TR2
//   row 2: -f + c*DS + k*(v2i - V2) = -S, so variable 3 is the total force
//   row 3: V1 - v2i = 0
//   row 4: v2i - V2 - a*d(DS)/dt = 0
//   row 5: V1 - V2 - a*d(aux)/dt = 0
constexpr PatternEntry kPattern[TEVRAK_ENTRY_COUNT] = {
    {0, 3}, {3, 0}, {2, 3}, {3, 2}, {2, 4}, {4, 2}, {1, 4}, {4, 1},
    {4, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}, {5, 0}, {5, 1}, {5, 5},
};

}  // namespace

void WriteCounts(unsigned char* exchange) noexcept {
    StoreAt<uint16_t>(exchange, TEVRAK_XB_INTERNAL_COUNT, TEVRAK_INTERNAL_COUNT);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_ENTRY_COUNT, TEVRAK_ENTRY_COUNT);
    StoreAt<uint16_t>(exchange, TEVRAK_XB_AUX_COUNT, TEVRAK_AUX_COUNT);
}

// Both handles are tested before anything is locked, so a null matrix handle leaves nothing to
// undo. With NodeOnly the matrix handle is not read and matrix_ stays null, so the entry,
// coefficient and flag setters must not be called.
InnerBlocks::InnerBlocks(const unsigned char* exchange, Need need) noexcept {
    const bool need_matrix = need == Need::NodeAndMatrix;
    const TevrakHandle node = LoadAt<uint32_t>(exchange, TEVRAK_XB_NODE_BLOCK);
    const TevrakHandle matrix = need_matrix ? LoadAt<uint32_t>(exchange, TEVRAK_XB_MATRIX_BLOCK) : 0;
    if (node == 0 || (need_matrix && matrix == 0)) {
        status_ = UDM_NULL_HANDLE;
        return;
    }
    node_ = LockBlock(node);
    if (node_ == nullptr) {
        status_ = UDM_LOCK_FAILED;
        return;
    }
    // Recorded only after the lock succeeded, because the destructor unlocks exactly the handles
    // that are non-zero. If the matrix lock then fails, the node block is still released.
    node_handle_ = node;
    if (need_matrix) {
        matrix_ = LockBlock(matrix);
        if (matrix_ == nullptr) {
            status_ = UDM_LOCK_FAILED;
            return;
        }
        matrix_handle_ = matrix;
    }
    // The first three offsets count from the node block, the other four from the matrix block.
    // They are set only when locking succeeded.
    value_offset_ = LoadAt<uint16_t>(exchange, TEVRAK_XB_VALUE_OFFSET);
    derivative_offset_ = LoadAt<uint16_t>(exchange, TEVRAK_XB_DERIVATIVE_OFFSET);
    rhs_offset_ = LoadAt<uint16_t>(exchange, TEVRAK_XB_RHS_OFFSET);
    column_offset_ = LoadAt<uint16_t>(exchange, TEVRAK_XB_COLUMN_OFFSET);
    row_offset_ = LoadAt<uint16_t>(exchange, TEVRAK_XB_ROW_OFFSET);
    coefficient_offset_ = LoadAt<uint16_t>(exchange, TEVRAK_XB_COEFFICIENT_OFFSET);
    flag_offset_ = LoadAt<uint16_t>(exchange, TEVRAK_XB_FLAG_OFFSET);
}

InnerBlocks::~InnerBlocks() {
    if (node_handle_ != 0) UnlockBlock(node_handle_);
    if (matrix_handle_ != 0) UnlockBlock(matrix_handle_);
}

void WritePattern(InnerBlocks& blocks, double c, double kvsc) noexcept {
    // Initial coefficients; the two derivative entries (8, 15) get none.
    const double initial[TEVRAK_ENTRY_COUNT] = {
        +1.0, +1.0, -1.0, -1.0, c, +1.0, -c, -1.0, 0.0, kvsc, -kvsc, -kvsc, kvsc, +1.0, -1.0, 0.0,
    };
    for (int entry = 0; entry < TEVRAK_ENTRY_COUNT; ++entry) {
        blocks.SetEntry(entry, kPattern[entry].row, kPattern[entry].column);
        if (entry != 8 && entry != 15) blocks.SetCoefficient(entry, initial[entry]);
    }
    // ORed rather than stored, so bits already present in the flag byte survive.
    blocks.OrFlag(8, DERIVATIVE_ENTRY);
    blocks.OrFlag(15, DERIVATIVE_ENTRY);
}

void StampMatrixAndRhs(InnerBlocks& blocks, double stiffness, double damping,
                       double derivative_coefficient, double force_sum) noexcept {
    // Entries 4 and 6 share column 4 in rows 2 and 1, so the stiffness enters the two force
    // equations with opposite signs. Entries not listed here keep the constants from WritePattern.
    blocks.SetCoefficient(4, stiffness);
    blocks.SetCoefficient(6, -stiffness);
    blocks.SetCoefficient(8, -derivative_coefficient);
    blocks.SetCoefficient(9, damping);
    blocks.SetCoefficient(10, -damping);
    blocks.SetCoefficient(11, -damping);
    blocks.SetCoefficient(12, damping);
    blocks.SetCoefficient(15, -derivative_coefficient);
    // These are stores, not additions: a force_sum of 10 leaves +10 in row 1 and -10 in row 2,
    // whatever was there before.
    blocks.SetRhs(0, 0.0);
    blocks.SetRhs(1, force_sum);
    blocks.SetRhs(2, -force_sum);
    blocks.SetRhs(3, 0.0);
    blocks.SetRhs(4, 0.0);
    blocks.SetRhs(5, 0.0);
}

}  // namespace tevrak
