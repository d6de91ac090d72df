// The movable memory of platform/: what the plug-in relies on (a pointer while locked, null
// for an unknown handle, lock counts) and what hosts use (zeroed blocks, moving, freeing).
#include "movable_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(MovableMemory, LockCountsFollowLockAndUnlock) {
    const TevrakHandle h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GlobalSize(h), 40u);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    unsigned char* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
    EXPECT_NE(GlobalUnlock(h), 0);  // still locked once
    EXPECT_EQ(GlobalUnlock(h), 0);  // now unlocked
    EXPECT_EQ(GlobalUnlock(h), 0);  // an unlocked block stays at 0
    EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(MovableMemory, UnknownHandlesGiveNull) {
    EXPECT_EQ(GlobalLock(0), nullptr);
    EXPECT_EQ(GlobalLock(0xFFFFFFF0u), nullptr);
    const TevrakHandle h = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_EQ(GlobalFree(h), 0u);
    EXPECT_EQ(GlobalLock(h), nullptr);           // freed
    EXPECT_EQ(GlobalFree(h), h);                 // a second free is refused
    EXPECT_EQ(GlobalFlags(h), 0x8000u);
    EXPECT_EQ(GlobalSize(h), 0u);
}

TEST(MovableMemory, CompactMovesUnlockedBlocksAndKeepsTheirContents) {
    const TevrakHandle moving = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    const TevrakHandle held = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    unsigned char* before = static_cast<unsigned char*>(GlobalLock(moving));
    std::memset(before, 0x5A, 64);
    GlobalUnlock(moving);
    unsigned char* pinned = static_cast<unsigned char*>(GlobalLock(held));
    const std::size_t live = TevrakPlatformLiveBlocks();
    EXPECT_GE(TevrakPlatformCompact(), 1u);
    EXPECT_EQ(TevrakPlatformLiveBlocks(), live);
    unsigned char* after = static_cast<unsigned char*>(GlobalLock(moving));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(after[i], 0x5A) << "byte " << i;
    EXPECT_EQ(GlobalLock(held), pinned);  // a locked block never moves
    GlobalUnlock(held);
    GlobalUnlock(held);
    GlobalUnlock(moving);
    GlobalFree(moving);
    GlobalFree(held);
}

TEST(MovableMemory, FreedSlotsAreReused) {
    const TevrakHandle first = GlobalAlloc(GMEM_MOVEABLE, 16);
    GlobalFree(first);
    const TevrakHandle again = GlobalAlloc(GMEM_MOVEABLE, 0);  // at least one byte
    EXPECT_EQ(again, first);
    EXPECT_EQ(GlobalSize(again), 1u);
    GlobalFree(again);
}

}  // namespace
