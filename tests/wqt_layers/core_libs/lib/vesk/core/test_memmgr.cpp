// The system heap: block sizes and figures, split and merge on a small region, the crashes,
// zero-filled memory even over a dirty region, per-thread balances, kernel task memory, and the
// routing of the C and C++ allocation functions between the system heap and the host's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <mcu/memory_map.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

constexpr size_t kSmallHeap = 8 * 1024;

// The heap alone, small, nothing else allocated from it: its layout is the test's.
FirmwareConfig small_heap(bool log = false) {
    FirmwareConfig c;
    c.heap_size = kSmallHeap;
    c.runtime = false;
    c.log_to_stderr = log;
    return c;
}

uintptr_t addr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The free list as memmgr_heap_printf_free_blocks prints it: {address, size} per line.
std::vector<std::pair<uintptr_t, size_t>> printed_free_blocks() {
    testing::internal::CaptureStdout();
    memmgr_heap_printf_free_blocks();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::pair<uintptr_t, size_t>> blocks;
    const std::regex line("A 0x([0-9a-f]+) S ([0-9]+)\r\n");
    size_t matched = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
        blocks.emplace_back(std::stoull((*it)[1].str(), nullptr, 16), std::stoull((*it)[2].str()));
        matched += static_cast<size_t>(it->length());
    }
    EXPECT_EQ(matched, out.size()) << "unexpected output: " << out;
    return blocks;
}

TEST(Memmgr, BlockSizeIsRequestPlusHeaderRoundedToEight) {
    struct Case {
        size_t request;
        size_t block;
    };
    const Case cases[] = {{1, 16},  {7, 16},  {8, 16},    {9, 24},
                          {16, 24}, {17, 32}, {100, 112}, {4096, 4104}};
    size_t used[std::size(cases)] = {};
    bool aligned = true;
    run_firmware([&] {
        for (size_t i = 0; i < std::size(cases); ++i) {
            size_t before = memmgr_get_free_heap();
            void* p = memmgr_malloc(cases[i].request);
            used[i] = before - memmgr_get_free_heap();
            aligned &= addr(p) % 8 == 0;
            memmgr_free(p);
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(used[i], cases[i].block) << "request " << cases[i].request;
    }
    EXPECT_TRUE(aligned);
}

// Figures of a fresh heap, read without a kernel: one free block from the region's start to the
// end marker in its last 8 bytes.
TEST(Memmgr, FiguresFollowSetUpAllocationAndRelease) {
    memmgr_reset();
    mcu_host_set_heap_size(kSmallHeap);
    EXPECT_EQ(memmgr_get_free_heap(), 0u);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), 0u);
    void* p = memmgr_malloc(100);
    EXPECT_EQ(memmgr_get_total_heap(), kSmallHeap);
    EXPECT_EQ(xPortGetTotalHeapSize(), kSmallHeap);
    EXPECT_EQ(memmgr_get_free_heap(), kSmallHeap - 8 - 112);
    void* q = memmgr_malloc(1000);
    memmgr_free(p);
    EXPECT_EQ(memmgr_get_free_heap(), kSmallHeap - 8 - 1008);
    EXPECT_EQ(xPortGetFreeHeapSize(), memmgr_get_free_heap());
    EXPECT_EQ(memmgr_get_minimum_free_heap(), kSmallHeap - 8 - 112 - 1008);
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), memmgr_get_minimum_free_heap());
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kSmallHeap - 8 - 112 - 1008);
    memmgr_free(q);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), kSmallHeap - 8);
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
    memmgr_reset();
}

// A 40-byte hole serving a 24-byte block is handed out whole (16 left is not above 16); serving a
// 16-byte block it is split and 24 bytes stay free.
TEST(Memmgr, SplitsOnlyWhenMoreThanSixteenBytesAreLeft) {
    uintptr_t hole = 0, whole = 0, split = 0, rest = 0;
    size_t used_whole = 0, used_split = 0;
    run_firmware(
        [&] {
            void* a = memmgr_malloc(32);  // 40-byte block
            memmgr_malloc(8);             // keeps the hole from merging with the free rest
            hole = addr(a);
            memmgr_free(a);
            size_t before = memmgr_get_free_heap();
            void* x = memmgr_malloc(16);  // 24-byte block
            used_whole = before - memmgr_get_free_heap();
            whole = addr(x);
            memmgr_free(x);
            before = memmgr_get_free_heap();
            void* y = memmgr_malloc(8);  // 16-byte block
            used_split = before - memmgr_get_free_heap();
            split = addr(y);
            rest = addr(memmgr_malloc(16));  // the 24-byte rest fits a 24-byte block exactly
        },
        small_heap());
    EXPECT_EQ(whole, hole);
    EXPECT_EQ(used_whole, 40u);
    EXPECT_EQ(split, hole);
    EXPECT_EQ(used_split, 16u);
    EXPECT_EQ(rest, hole + 16);
}

TEST(Memmgr, FreeingBetweenTwoFreeNeighboursLeavesOneBlock) {
    uintptr_t a = 0, c = 0;
    run_firmware(
        [&] {
            void* pa = memmgr_malloc(24);  // three 32-byte blocks side by side
            void* pb = memmgr_malloc(24);
            void* pc = memmgr_malloc(24);
            memmgr_malloc(8);
            a = addr(pa);
            c = addr(pc);
            memmgr_free(pa);
            memmgr_free(pc);
            memmgr_free(pb);
        },
        small_heap());
    // The heap outlives the run until the next reset: its free list is read from here.
    auto blocks = printed_free_blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first, a - 8);
    EXPECT_EQ(blocks[0].second, 96u);
    EXPECT_GT(blocks[1].first, c);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), blocks[1].second);
}

// A block that reaches the end marker goes back as a free block of its own size; the end
// marker stays the end of the list.
TEST(Memmgr, BlockNextToTheEndMarkerIsNeverMergedWithIt) {
    size_t largest = 0, free_before = 0, free_full = 0, free_after = 0;
    bool again = false;
    run_firmware(
        [&] {
            largest = memmgr_heap_get_max_free_block();
            free_before = memmgr_get_free_heap();
            void* all = memmgr_malloc(largest - 8);
            free_full = memmgr_get_free_heap();
            memmgr_free(all);
            free_after = memmgr_get_free_heap();
            void* again_p = memmgr_malloc(largest - 8);
            again = again_p == all;
            memmgr_free(again_p);
        },
        small_heap());
    EXPECT_EQ(free_full, free_before - largest);
    EXPECT_EQ(free_after, free_before);
    EXPECT_TRUE(again);
    auto blocks = printed_free_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].second, largest);
}

// Growing keeps the contents, and the rest of the new block is zero even when the memory held
// other data before the heap was set up and when freed neighbours were merged into the old
// block (their headers lie in its slack).
TEST(Memmgr, ReallocGrowthKeepsContentsAndZeroTail) {
    memmgr_reset();
    uintptr_t start;
    size_t size;
    mcu_host_set_heap_size(kSmallHeap);
    mcu_memory_heap_area(&start, &size);
    memset(reinterpret_cast<void*>(start), 0xA5, size);

    bool contents_kept = true, tail_zero = true, merged_tail_zero = true, shrink_kept = true;
    void* after_zero = reinterpret_cast<void*>(1);
    size_t free_before_zero = 0, free_after_zero = 0;
    auto run = [&] {
        auto* p = static_cast<unsigned char*>(memmgr_malloc(20));
        for (int i = 0; i < 20; ++i) p[i] = static_cast<unsigned char>(i + 1);
        auto* q = static_cast<unsigned char*>(memmgr_realloc(p, 300));
        for (int i = 0; i < 20; ++i) contents_kept &= q[i] == i + 1;
        for (int i = 20; i < 300; ++i) tail_zero &= q[i] == 0;

        auto* r = static_cast<unsigned char*>(memmgr_realloc(q, 5));
        for (int i = 0; i < 5; ++i) shrink_kept &= r[i] == i + 1;

        // Two neighbours freed into one 48-byte block; a 26-byte request takes it whole, with
        // the inner header at offsets 24..31 of its payload.
        void* a = memmgr_malloc(24);
        void* b = memmgr_malloc(8);
        memmgr_malloc(8);
        memmgr_free(a);
        memmgr_free(b);
        auto* m = static_cast<unsigned char*>(memmgr_malloc(26));
        auto* grown = static_cast<unsigned char*>(memmgr_realloc(m, 64));
        for (int i = 0; i < 64; ++i) merged_tail_zero &= grown[i] == 0;

        free_before_zero = memmgr_get_free_heap();
        after_zero = memmgr_realloc(grown, 0);
        free_after_zero = memmgr_get_free_heap();
    };
    run_firmware(run, small_heap());
    EXPECT_TRUE(contents_kept);
    EXPECT_TRUE(tail_zero);
    EXPECT_TRUE(shrink_kept);
    EXPECT_TRUE(merged_tail_zero);
    EXPECT_EQ(after_zero, nullptr);
    EXPECT_EQ(free_after_zero, free_before_zero + 72);
}

// Memory handed out again is zero however the blocks that held it went back: written whole,
// freed in an order that merges each with the free block before it, after it and on both sides,
// then taken again by one block over all of them and by small blocks split from the merged one.
TEST(Memmgr, ReusedMemoryIsZeroAfterMergesAndSplits) {
    bool whole_zero = true, split_zero = true, same_place = false;
    run_firmware(
        [&] {
            constexpr int kBlocks = 6;
            constexpr size_t kPayload = 56;  // 64-byte blocks
            unsigned char* blocks[kBlocks];
            for (auto& b : blocks) {
                b = static_cast<unsigned char*>(memmgr_malloc(kPayload));
                memset(b, 0xA5, kPayload);
            }
            memmgr_malloc(8);  // keeps the freed run from merging with the free rest
            for (int i : {1, 2, 0, 4, 3, 5}) memmgr_free(blocks[i]);
            const size_t whole = kBlocks * 64 - 8;
            auto* big = static_cast<unsigned char*>(memmgr_malloc(whole));
            same_place = big == blocks[0];
            for (size_t i = 0; i < whole; ++i) whole_zero &= big[i] == 0;
            memset(big, 0x5A, whole);
            memmgr_free(big);
            for (int i = 0; i < kBlocks * 2; ++i) {
                auto* small = static_cast<unsigned char*>(memmgr_malloc(24));
                for (int k = 0; k < 24; ++k) split_zero &= small[k] == 0;
            }
        },
        small_heap());
    EXPECT_TRUE(same_place);
    EXPECT_TRUE(whole_zero);
    EXPECT_TRUE(split_zero);
}

TEST(Memmgr, CallocZeroFillsAndStrdupCopies) {
    bool zero = true;
    char copy[16] = {};
    bool distinct = false;
    run_firmware(
        [&] {
            auto* p = static_cast<unsigned char*>(memmgr_calloc(3, 10));
            for (int i = 0; i < 30; ++i) zero &= p[i] == 0;
            const char* text = "Gui";
            char* d = memmgr_strdup(text);
            distinct = d != text && memmgr_heap_contains(d);
            strcpy(copy, d);
        },
        small_heap());
    EXPECT_TRUE(zero);
    EXPECT_TRUE(distinct);
    EXPECT_STREQ(copy, "Gui");
}

// After a traced thread allocates 100 bytes its balance is 112, the block with header and
// rounding; releasing brings it back to 0.
TEST(Memmgr, TracedThreadBalanceCountsBlockBytes) {
    size_t untraced = 0, held = 0, released = 0, after_disable = 0;
    run_firmware([&] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        untraced = memmgr_heap_get_thread_memory(self);
        memmgr_heap_enable_thread_trace(self);
        void* p = memmgr_malloc(100);
        held = memmgr_heap_get_thread_memory(self);
        memmgr_free(p);
        released = memmgr_heap_get_thread_memory(self);
        memmgr_malloc(30);
        memmgr_heap_disable_thread_trace(self);
        after_disable = memmgr_heap_get_thread_memory(self);
    });
    EXPECT_EQ(untraced, SIZE_MAX);
    EXPECT_EQ(held, 112u);
    EXPECT_EQ(released, 0u);
    EXPECT_EQ(after_disable, SIZE_MAX);
}

// A block freed by another thread leaves its owner's account; when the freed address is handed
// out again (first fit gives the same one), the owner is not charged for it.
TEST(Memmgr, BlockFreedByAnotherThreadLeavesOwnersBalance) {
    static void* handed;
    size_t owner_after_free = 0, owner_after_reuse = 0, other_balance = 0;
    bool reused = false;
    TestTask other;
    run_firmware([&] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        memmgr_heap_enable_thread_trace(self);
        handed = memmgr_malloc(100);
        void* own = memmgr_malloc(40);
        void* many[100];
        for (void*& m : many) m = memmgr_malloc(16);  // the trace table grows
        // Higher priority: runs at once, frees the block and, untraced, takes the same address
        // again; then traces itself.
        other.start("Other", 17, [&reused] {
            void* p = handed;
            memmgr_free(p);
            reused = memmgr_malloc(100) == p;
            memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
            memmgr_malloc(8);
        });
        owner_after_free = memmgr_heap_get_thread_memory(self);
        other_balance = memmgr_heap_get_thread_memory(other.handle);
        memmgr_free(own);
        for (void* m : many) memmgr_free(m);
        owner_after_reuse = memmgr_heap_get_thread_memory(self);
    });
    EXPECT_TRUE(reused);
    EXPECT_EQ(owner_after_free, 48u + 100 * 24);
    EXPECT_EQ(other_balance, 16u);
    EXPECT_EQ(owner_after_reuse, 0u);
}

TEST(Memmgr, KernelTasksTakeTheirMemoryFromTheHeap) {
    bool idle_in_heap = false, timer_in_heap = false, aligned = false;
    uint32_t timer_words = 0;
    size_t timer_used = 0;
    run_firmware(
        [&] {
            TaskStatus_t status[4];
            UBaseType_t n = uxTaskGetSystemState(status, 4, nullptr);
            for (UBaseType_t i = 0; i < n; ++i) {
                if (strcmp(status[i].pcTaskName, "IDLE") != 0) continue;
                idle_in_heap = memmgr_heap_contains(status[i].xHandle) &&
                               memmgr_heap_contains(status[i].pxStackBase) &&
                               status[i].pxEndOfStack - status[i].pxStackBase + 1 == 128;
            }
            StaticTask_t* tcb;
            StackType_t* stack;
            size_t before = memmgr_get_free_heap();
            vApplicationGetTimerTaskMemory(&tcb, &stack, &timer_words);
            timer_used = before - memmgr_get_free_heap();
            timer_in_heap = memmgr_heap_contains(tcb) && memmgr_heap_contains(stack);
            aligned = addr(tcb) % alignof(StaticTask_t) == 0;
        },
        small_heap());
    EXPECT_TRUE(idle_in_heap);
    EXPECT_TRUE(timer_in_heap);
    EXPECT_TRUE(aligned);
    EXPECT_EQ(timer_words, 256u);
    EXPECT_GE(timer_used, 1032u + sizeof(StaticTask_t));
}

// The standard names: firmware contexts get the system heap, host threads the C library's; a
// release goes where the pointer came from, whoever makes it.
TEST(MemmgrRouting, AllocationsFollowTheCallerAndReleasesTheAddress) {
    struct alignas(64) Aligned {
        char bytes[64];
    };
    char* host_block = static_cast<char*>(malloc(64));
    memset(host_block, 'h', 64);
    EXPECT_FALSE(memmgr_heap_contains(host_block));
    bool all_in_heap = false, aligned_ok = false;
    size_t free_before = 0, free_after = 0;
    void* kept = nullptr;
    run_firmware(
        [&] {
            void* m = malloc(10);
            void* c = calloc(2, 8);
            void* r = realloc(nullptr, 30);
            char* s = strdup("x");
            int* n = new int[4];
            auto* a = new Aligned;
            all_in_heap = memmgr_heap_contains(m) && memmgr_heap_contains(c) &&
                          memmgr_heap_contains(r) && memmgr_heap_contains(s) &&
                          memmgr_heap_contains(n) && memmgr_heap_contains(a);
            aligned_ok = addr(a) % 64 == 0;
            free_before = memmgr_get_free_heap();
            free(host_block);  // a host block freed by firmware goes back to the C library
            free_after = memmgr_get_free_heap();
            delete a;
            delete[] n;
            free(s);
            free(r);
            free(c);
            free(m);
            kept = malloc(100);
        },
        small_heap());
    EXPECT_TRUE(all_in_heap);
    EXPECT_TRUE(aligned_ok);
    EXPECT_EQ(free_after, free_before);
    // A firmware block left by the run is released from the host thread into the system heap.
    size_t before = memmgr_get_free_heap();
    free(kept);
    EXPECT_EQ(memmgr_get_free_heap(), before + 112);
    void* host = malloc(10);
    EXPECT_FALSE(memmgr_heap_contains(host));
    free(host);
}

// Broken invariants and impossible requests stop the system with their own message.
TEST(MemmgrDeath, CrashesWithTheirMessages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] { memmgr_malloc(0); }), ::testing::ExitedWithCode(86),
                "malloc\\(0\\)");
    EXPECT_EXIT(run_firmware([] { memmgr_calloc(0, 4); }), ::testing::ExitedWithCode(86),
                "malloc\\(0\\)");
    EXPECT_EXIT(run_firmware([] { memmgr_malloc(kSmallHeap); }, small_heap(true)),
                ::testing::ExitedWithCode(86), "out of memory");
    EXPECT_EXIT(run_firmware([] { memmgr_malloc(0x80000000u); }), ::testing::ExitedWithCode(86),
                "out of memory");
    // A wrapping product would otherwise be a 16-byte block.
    EXPECT_EXIT(run_firmware([] { memmgr_calloc((SIZE_MAX >> 4) + 2, 16); }),
                ::testing::ExitedWithCode(86), "out of memory");
    EXPECT_EXIT(run_firmware([] {
                    void* p = memmgr_malloc(24);
                    memmgr_free(p);
                    memmgr_free(p);
                }),
                ::testing::ExitedWithCode(86), "FreeRTOS Assert");
    EXPECT_EXIT(run_firmware([] {
                    static char outside[32];
                    memmgr_free(outside + 8);
                }),
                ::testing::ExitedWithCode(86), "vesk_assert failed");
    EXPECT_EXIT(run_firmware([] { memmgr_strdup(nullptr); }), ::testing::ExitedWithCode(86),
                "vesk_check failed");
    EXPECT_EXIT(
        {
            vesk_test::log_to_stderr();
            memmgr_reset();
            memmgr_get_total_heap();
        },
        ::testing::ExitedWithCode(86), "vesk_assert failed");
    EXPECT_EXIT(run_firmware([] {
                    TaskHandle_t self = xTaskGetCurrentTaskHandle();
                    memmgr_heap_enable_thread_trace(self);
                    memmgr_heap_enable_thread_trace(self);
                }),
                ::testing::ExitedWithCode(86), "vesk_check failed");
    EXPECT_EXIT(run_firmware([] { memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle()); }),
                ::testing::ExitedWithCode(86), "vesk_check failed");
}

TEST(MemmgrDeath, HeapUseInAnInterruptHandlerCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint32_t kExti0 = 16 + 11;
    EXPECT_EXIT(run_firmware([] {
                    vesk_port_irq_run(
                        kExti0, [](void*) { memmgr_malloc(16); }, nullptr);
                }),
                ::testing::ExitedWithCode(86), "\\[ISR.*memmgt in ISR");
    EXPECT_EXIT(run_firmware([] {
                    static void* p;
                    p = memmgr_malloc(16);
                    vesk_port_irq_run(
                        kExti0, [](void*) { memmgr_free(p); }, nullptr);
                }),
                ::testing::ExitedWithCode(86), "memmgt in ISR");
}

// In the sanitizer build, bytes beyond a request, freed payloads and headers are poisoned.
TEST(MemmgrDeath, SanitizerSeesMisuseInsideTheHeap) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_firmware([] {
                     auto* p = static_cast<volatile char*>(malloc(20));
                     p[20] = 1;  // inside the 32-byte block, beyond the request
                 }),
                 "use-after-poison");
    EXPECT_DEATH(run_firmware([] {
                     auto* p = static_cast<volatile char*>(memmgr_malloc(20));
                     memmgr_free(const_cast<char*>(p));
                     (void)p[0];
                 }),
                 "use-after-poison");
    EXPECT_DEATH(run_firmware([] {
                     auto* p = static_cast<volatile char*>(malloc(24));
                     memmgr_malloc(8);
                     p[28] = 1;  // the next block's header
                 }),
                 "use-after-poison");
#else
    GTEST_SKIP() << "needs the AddressSanitizer build";
#endif
}

}  // namespace
