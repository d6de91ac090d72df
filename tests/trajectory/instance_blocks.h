// One element instance's host blocks in the platform's movable memory: the instance
// block, the exchange block and the node and matrix blocks it designates, laid out as a
// host does it, with every array at an odd, non-zero offset. Win32 global memory on
// Windows, the project's movable memory (platform/movable_memory.h) on Linux.
//
// Every accessor locks the block, copies through host_blocks.h and unlocks it again, so
// between two plug-in calls no block of the host is locked.
#ifndef TEVRAK_TESTS_TRAJECTORY_INSTANCE_BLOCKS_H
#define TEVRAK_TESTS_TRAJECTORY_INSTANCE_BLOCKS_H

#include <cstddef>
#include <cstdint>

#include "host_blocks.h"
#include "tevrak/tevrak_types.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "movable_memory.h"
#endif

namespace tevrak_blocks {

#if defined(_WIN32)
inline HGLOBAL Native(TevrakHandle handle) {
    return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(handle));
}
inline TevrakHandle FromNative(HGLOBAL handle) {
    return static_cast<TevrakHandle>(reinterpret_cast<uintptr_t>(handle));
}
inline TevrakHandle Allocate(std::size_t bytes) {
    return FromNative(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes));
}
inline unsigned char* Lock(TevrakHandle handle) {
    return static_cast<unsigned char*>(GlobalLock(Native(handle)));
}
inline void Unlock(TevrakHandle handle) { GlobalUnlock(Native(handle)); }
inline unsigned LockCount(TevrakHandle handle) {
    return GlobalFlags(Native(handle)) & GMEM_LOCKCOUNT;
}
inline void Free(TevrakHandle handle) { GlobalFree(Native(handle)); }
#else
inline TevrakHandle Allocate(std::size_t bytes) {
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
}
inline unsigned char* Lock(TevrakHandle handle) {
    return static_cast<unsigned char*>(GlobalLock(handle));
}
inline void Unlock(TevrakHandle handle) { GlobalUnlock(handle); }
inline unsigned LockCount(TevrakHandle handle) { return GlobalFlags(handle) & GMEM_LOCKCOUNT; }
inline void Free(TevrakHandle handle) { GlobalFree(handle); }
#endif

// Byte offsets of the arrays inside the node and matrix blocks: odd, distinct, non-zero.
struct Layout {
    uint16_t value_offset = 11;        // 6 doubles
    uint16_t derivative_offset = 67;   // 6 doubles
    uint16_t rhs_offset = 129;         // 6 doubles
    std::size_t node_size = 185;
    uint16_t column_offset = 5;        // 16 int32
    uint16_t row_offset = 73;          // 16 int32
    uint16_t coefficient_offset = 141; // 16 doubles
    uint16_t flag_offset = 277;        // 16 bytes
    std::size_t matrix_size = 301;
    std::size_t exchange_size = 44;
};

template <class T>
T ReadAt(TevrakHandle handle, std::size_t offset) {
    T value{};
    if (unsigned char* base = Lock(handle)) {
        value = LoadAt<T>(base, offset);
        Unlock(handle);
    }
    return value;
}

template <class T>
void WriteAt(TevrakHandle handle, std::size_t offset, T value) {
    if (unsigned char* base = Lock(handle)) {
        StoreAt(base, offset, value);
        Unlock(handle);
    }
}

class InstanceBlocks {
public:
    explicit InstanceBlocks(const Layout& layout = Layout{}) : layout_(layout) {
        instance_ = Allocate(TEVRAK_INSTANCE_SIZE);
        exchange_ = Allocate(layout.exchange_size);
        node_ = Allocate(layout.node_size);
        matrix_ = Allocate(layout.matrix_size);
        if (unsigned char* base = Lock(exchange_)) {
            WriteExchangeLayout(base, {node_, layout.value_offset, layout.derivative_offset, layout.rhs_offset, matrix_,
                                       layout.column_offset, layout.row_offset, layout.coefficient_offset,
                                       layout.flag_offset});
            Unlock(exchange_);
        }
    }
    ~InstanceBlocks() {
        Free(matrix_);
        Free(node_);
        Free(exchange_);
        Free(instance_);
    }
    InstanceBlocks(const InstanceBlocks&) = delete;
    InstanceBlocks& operator=(const InstanceBlocks&) = delete;

    TevrakHandle instance() const { return instance_; }
    TevrakHandle exchange() const { return exchange_; }
    TevrakHandle node() const { return node_; }
    TevrakHandle matrix() const { return matrix_; }
    const Layout& layout() const { return layout_; }

    double Value(int i) const { return ReadAt<double>(node_, layout_.value_offset + 8u * i); }
    void SetValue(int i, double v) { WriteAt(node_, layout_.value_offset + 8u * i, v); }
    double Derivative(int i) const {
        return ReadAt<double>(node_, layout_.derivative_offset + 8u * i);
    }
    void SetDerivative(int i, double v) { WriteAt(node_, layout_.derivative_offset + 8u * i, v); }
    double Rhs(int i) const { return ReadAt<double>(node_, layout_.rhs_offset + 8u * i); }
    int32_t Row(int k) const { return ReadAt<int32_t>(matrix_, layout_.row_offset + 4u * k); }
    int32_t Column(int k) const {
        return ReadAt<int32_t>(matrix_, layout_.column_offset + 4u * k);
    }
    double Coefficient(int k) const {
        return ReadAt<double>(matrix_, layout_.coefficient_offset + 8u * k);
    }
    void SetCoefficient(int k, double v) { WriteAt(matrix_, layout_.coefficient_offset + 8u * k, v); }
    uint8_t Flag(int k) const { return ReadAt<uint8_t>(matrix_, layout_.flag_offset + k); }
    void SetFlag(int k, uint8_t v) { WriteAt(matrix_, layout_.flag_offset + k, v); }
    uint16_t ExchangeWord(std::size_t offset) const { return ReadAt<uint16_t>(exchange_, offset); }

    // Rewrites the handle fields of the exchange block (0 makes a null inner handle).
    void SetNodeField(TevrakHandle handle) { WriteAt(exchange_, TEVRAK_XB_NODE_BLOCK, handle); }
    void SetMatrixField(TevrakHandle handle) { WriteAt(exchange_, TEVRAK_XB_MATRIX_BLOCK, handle); }

    // The lock counts of the four blocks, all 0 between calls.
    bool AllUnlocked() const {
        return LockCount(instance_) == 0 && LockCount(exchange_) == 0 && LockCount(node_) == 0 &&
               LockCount(matrix_) == 0;
    }

private:
    Layout layout_;
    TevrakHandle instance_ = 0;
    TevrakHandle exchange_ = 0;
    TevrakHandle node_ = 0;
    TevrakHandle matrix_ = 0;
};

}  // namespace tevrak_blocks

#endif
