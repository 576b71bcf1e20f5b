#include "memmgr.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_memory.h>

#include "check.h"
#include "kernel.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint32_t kAllocatedBit = 0x80000000u;
constexpr size_t kAlignment = 8;
// A free block is split only when more than this would be left over.
constexpr uint32_t kSplitThreshold = 16;

constexpr size_t kIdleStackBytes = 512;
constexpr size_t kTimerStackBytes = 1024;
static_assert(kIdleStackBytes / sizeof(StackType_t) == configMINIMAL_STACK_SIZE);
static_assert(kTimerStackBytes / sizeof(StackType_t) == configTIMER_TASK_STACK_DEPTH);

// The header in front of every block. `next` links free blocks; it holds the next block's
// offset from the region's start plus 8, so that 0 stays free to mean null and the header is
// two 32-bit words on every target. `size` is the whole block, header included; its top bit
// marks an allocated block, whose `next` is null.
struct BlockHeader {
    uint32_t next;
    uint32_t size;
};
static_assert(sizeof(BlockHeader) == 8);
constexpr size_t kHeaderSize = sizeof(BlockHeader);

struct Heap {
    uint8_t* region = nullptr;
    size_t region_size = 0;
    BlockHeader start{};           // the list's start: outside the region, size 0
    BlockHeader* first = nullptr;  // the first block, at the region's first aligned address
    BlockHeader* end = nullptr;    // the end marker: size 0, next null
    size_t free_bytes = 0;
    size_t minimum_free = 0;
    bool ready = false;
};
Heap g_heap;

// Bounds of the set-up region, for the address test of callers on other threads.
std::atomic<uintptr_t> g_bounds_low{0};
std::atomic<uintptr_t> g_bounds_high{0};

// In the sanitizer build, headers and the payloads of free blocks are poisoned, and the bytes a
// caller asked for are unpoisoned while the block is handed out, so overruns inside the heap are
// reported like overruns of the host's own heap.
void poison(const void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

void unpoison(const void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

bool in_region(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    auto low = reinterpret_cast<uintptr_t>(g_heap.region);
    return a >= low && a - low < g_heap.region_size;
}

BlockHeader load(const BlockHeader* h) {
    BlockHeader v;
    bool guarded = in_region(h);
    if (guarded) unpoison(h, kHeaderSize);
    memcpy(&v, h, kHeaderSize);
    if (guarded) poison(h, kHeaderSize);
    return v;
}

void store(BlockHeader* h, BlockHeader v) {
    bool guarded = in_region(h);
    if (guarded) unpoison(h, kHeaderSize);
    memcpy(h, &v, kHeaderSize);
    if (guarded) poison(h, kHeaderSize);
}

uint32_t link_of(const BlockHeader* h) {
    if (h == nullptr) return 0;
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(h) - g_heap.region + kAlignment);
}

BlockHeader* block_at(uint32_t link) {
    if (link == 0) return nullptr;
    return reinterpret_cast<BlockHeader*>(g_heap.region + link - kAlignment);
}

uint8_t* bytes(BlockHeader* h) {
    return reinterpret_cast<uint8_t*>(h);
}
BlockHeader* header_of(void* payload) {
    return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(payload) - kHeaderSize);
}

// The kernel port's own test of the exception number: every allocation and release makes it.
void check_not_in_isr() {
    if (xPortIsInsideInterrupt()) vesk_crash("memmgt in ISR");
}

// Per-thread accounting: one table of traced blocks {block, block size, owner}, open addressing
// keyed by the block, and the list of traced threads. Both live in the heap; the depth counter
// keeps their own allocations out of the accounts.
struct TraceEntry {
    uint32_t block;  // link of the block; 0: an empty slot
    uint32_t size;
    TaskHandle_t owner;
};

struct Trace {
    TraceEntry* entries = nullptr;
    uint32_t capacity = 0;  // a power of two, or 0
    uint32_t count = 0;
    TaskHandle_t* threads = nullptr;
    uint32_t thread_capacity = 0;
    uint32_t thread_count = 0;
    uint32_t depth = 0;
};
Trace g_trace;

class TraceDepth {
  public:
    TraceDepth() { ++g_trace.depth; }
    ~TraceDepth() { --g_trace.depth; }
    TraceDepth(const TraceDepth&) = delete;
    TraceDepth& operator=(const TraceDepth&) = delete;
};

uint32_t trace_slot(uint32_t block) {
    return ((block >> 3) * 2654435761u) & (g_trace.capacity - 1);
}

bool thread_is_traced(TaskHandle_t thread) {
    for (uint32_t i = 0; i < g_trace.thread_count; ++i) {
        if (g_trace.threads[i] == thread) return true;
    }
    return false;
}

void trace_insert(uint32_t block, uint32_t size, TaskHandle_t owner) {
    if ((g_trace.count + 1) * 2 > g_trace.capacity) {
        uint32_t capacity = g_trace.capacity ? g_trace.capacity * 2 : 64;
        auto* grown = static_cast<TraceEntry*>(memmgr_malloc(capacity * sizeof(TraceEntry)));
        TraceEntry* old = g_trace.entries;
        uint32_t old_capacity = g_trace.capacity;
        g_trace.entries = grown;
        g_trace.capacity = capacity;
        g_trace.count = 0;
        for (uint32_t i = 0; i < old_capacity; ++i) {
            if (old[i].block) trace_insert(old[i].block, old[i].size, old[i].owner);
        }
        memmgr_free(old);
    }
    uint32_t i = trace_slot(block);
    while (g_trace.entries[i].block != 0 && g_trace.entries[i].block != block) {
        i = (i + 1) & (g_trace.capacity - 1);
    }
    if (g_trace.entries[i].block == 0) ++g_trace.count;
    g_trace.entries[i] = {block, size, owner};
}

// Removes the entry in slot `i`, moving later entries of its run back so that no gap breaks a
// search.
void trace_erase_at(uint32_t i) {
    const uint32_t mask = g_trace.capacity - 1;
    uint32_t gap = i;
    for (uint32_t j = (i + 1) & mask; g_trace.entries[j].block != 0; j = (j + 1) & mask) {
        uint32_t home = trace_slot(g_trace.entries[j].block);
        // The entry at j may fill the gap when its home slot does not lie cyclically in (gap, j].
        bool stays = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
        if (!stays) {
            g_trace.entries[gap] = g_trace.entries[j];
            gap = j;
        }
    }
    g_trace.entries[gap] = {};
    --g_trace.count;
}

void trace_record(void* payload, uint32_t size) {
    if (g_trace.depth != 0 || g_trace.thread_count == 0) return;
    TaskHandle_t current = xTaskGetCurrentTaskHandle();
    if (current == nullptr || !thread_is_traced(current)) return;
    TraceDepth depth;
    trace_insert(link_of(header_of(payload)), size, current);
}

// Whichever thread frees a block, the block leaves its owner's account.
void trace_forget(void* payload) {
    if (g_trace.depth != 0 || g_trace.count == 0) return;
    TraceDepth depth;
    uint32_t block = link_of(header_of(payload));
    for (uint32_t i = trace_slot(block); g_trace.entries[i].block != 0;
         i = (i + 1) & (g_trace.capacity - 1)) {
        if (g_trace.entries[i].block == block) {
            trace_erase_at(i);
            return;
        }
    }
}

// Sets the heap up over region 0: cleared once, one free block between the list's start and
// the end marker. The scheduler is suspended.
void setup() {
    const VeskHalMemoryRegion* region = vesk_hal_memory_get_region(VeskHalMemoryRegionIdHeap);
    vesk_check(region != nullptr && region->size_bytes >= 4 * kHeaderSize &&
               region->size_bytes < kAllocatedBit);
    g_heap = Heap{};
    g_heap.region = reinterpret_cast<uint8_t*>(region->start);
    g_heap.region_size = region->size_bytes;
    // Cleared once, so that no block ever hands out what the memory held before (realloc copies
    // whole payloads).
    unpoison(g_heap.region, g_heap.region_size);
    memset(g_heap.region, 0, g_heap.region_size);
    poison(g_heap.region, g_heap.region_size);

    uintptr_t low = reinterpret_cast<uintptr_t>(g_heap.region);
    uintptr_t first_address = (low + kAlignment - 1) & ~(kAlignment - 1);
    uintptr_t end_address = (low + g_heap.region_size - kHeaderSize) & ~(kAlignment - 1);
    auto* first = reinterpret_cast<BlockHeader*>(first_address);
    g_heap.end = reinterpret_cast<BlockHeader*>(end_address);
    g_heap.first = first;
    uint32_t size = static_cast<uint32_t>(end_address - first_address);
    store(g_heap.end, {0, 0});
    store(first, {link_of(g_heap.end), size});
    g_heap.start = {link_of(first), 0};
    g_heap.free_bytes = g_heap.minimum_free = size;
    g_heap.ready = true;
    g_bounds_low.store(low, std::memory_order_relaxed);
    g_bounds_high.store(low + g_heap.region_size, std::memory_order_relaxed);

    g_trace = Trace{};
    memmgr_heap_init_trace();
}

void ensure_setup() {
    if (!g_heap.ready) setup();
}

// Block size for a request: the request and its header, rounded up to the alignment; 0 when no
// block can serve it.
size_t block_size_for(size_t request) {
    if (request == 0 || request >= kAllocatedBit) return 0;
    return (request + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
}

// First fit; null when no free block is large enough. The scheduler is suspended.
BlockHeader* take_block(size_t wanted) {
    if (wanted == 0 || wanted > g_heap.free_bytes) return nullptr;
    BlockHeader* previous = &g_heap.start;
    BlockHeader pv = load(previous);
    BlockHeader* block = block_at(pv.next);
    BlockHeader bv = load(block);
    while (bv.size < wanted && bv.next != 0) {
        previous = block;
        pv = bv;
        block = block_at(bv.next);
        bv = load(block);
    }
    if (block == g_heap.end) return nullptr;

    pv.next = bv.next;
    if (bv.size - wanted > kSplitThreshold) {
        auto* tail = reinterpret_cast<BlockHeader*>(bytes(block) + wanted);
        store(tail, {bv.next, static_cast<uint32_t>(bv.size - wanted)});
        pv.next = link_of(tail);
        bv.size = static_cast<uint32_t>(wanted);
    }
    store(previous, pv);
    g_heap.free_bytes -= bv.size;
    if (g_heap.free_bytes < g_heap.minimum_free) g_heap.minimum_free = g_heap.free_bytes;
    store(block, {0, bv.size | kAllocatedBit});
    return block;
}

// Puts a block back into the address-ordered list, merged with the free block that ends where
// it begins and with the one that begins where it ends (never with the end marker). Absorbed
// headers are cleared, so free payloads stay all zero. The scheduler is suspended.
void insert_free(BlockHeader* block, uint32_t size) {
    BlockHeader* it = &g_heap.start;
    BlockHeader iv = load(it);
    while (block_at(iv.next) < block) {
        it = block_at(iv.next);
        iv = load(it);
    }
    BlockHeader* following = block_at(iv.next);
    BlockHeader bv{0, size};
    if (it != &g_heap.start && bytes(it) + iv.size == bytes(block)) {
        store(block, {0, 0});
        bv.size += iv.size;
        block = it;
    }
    if (bytes(block) + bv.size == bytes(following) && following != g_heap.end) {
        BlockHeader fv = load(following);
        store(following, {0, 0});
        bv.size += fv.size;
        bv.next = fv.next;
    } else {
        bv.next = link_of(following);
    }
    store(block, bv);
    if (it != block) {
        iv.next = link_of(block);
        store(it, iv);
    }
}

// The block size of an allocated block handed out earlier; a crash for anything else. Inline:
// every release starts with it.
inline __attribute__((always_inline)) uint32_t checked_block_size(void* payload) {
    BlockHeader* block = header_of(payload);
    // The range is tested before the header is read: a foreign pointer's header is not ours.
    vesk_assert(g_heap.ready && block >= g_heap.first && block < g_heap.end);
    BlockHeader h = load(block);
    if ((h.size & kAllocatedBit) == 0 || h.next != 0) vesk_crash("FreeRTOS Assert");
    uint32_t size = h.size & ~kAllocatedBit;
    vesk_assert(size > 7 && size - kHeaderSize < g_heap.region_size &&
                bytes(block) + size <= bytes(g_heap.end));
    return size;
}

// Memory that is never given back, aligned for the kernel's control blocks.
void* alloc_forever(size_t size, size_t alignment) {
    if (alignment <= kAlignment) return memmgr_alloc_from_pool(size);
    auto raw = reinterpret_cast<uintptr_t>(memmgr_alloc_from_pool(size + alignment - kAlignment));
    return reinterpret_cast<void*>((raw + alignment - 1) & ~(alignment - 1));
}

}  // namespace

extern "C" {

void* memmgr_malloc(size_t size) {
    check_not_in_isr();
    void* result = nullptr;
    {
        VeskSchedulerSuspension suspended;
        ensure_setup();
        if (BlockHeader* block = take_block(block_size_for(size))) {
            result = bytes(block) + kHeaderSize;
            trace_record(result, load(block).size & ~kAllocatedBit);
        }
    }
    if (result == nullptr) vesk_crash(size == 0 ? "malloc(0)" : "out of memory");
    if (reinterpret_cast<uintptr_t>(result) % kAlignment != 0) vesk_crash("FreeRTOS Assert");
    // Already zero: the region is cleared at set-up, every freed payload is cleared whole, and
    // the headers that merging absorbs are cleared too.
    unpoison(result, size);
    return result;
}

void memmgr_free(void* pointer) {
    check_not_in_isr();
    if (pointer == nullptr) return;
    uint32_t size = checked_block_size(pointer);
    BlockHeader* block = header_of(pointer);
    VeskSchedulerSuspension suspended;
    store(block, {0, size});
    g_heap.free_bytes += size;
    trace_forget(pointer);
    unpoison(pointer, size - kHeaderSize);
    memset(pointer, 0, size - kHeaderSize);
    poison(pointer, size - kHeaderSize);
    insert_free(block, size);
}

void* memmgr_calloc(size_t count, size_t size) {
    check_not_in_isr();
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) vesk_crash("out of memory");
    return memmgr_malloc(total);
}

void* memmgr_realloc(void* pointer, size_t size) {
    if (size == 0) {
        memmgr_free(pointer);
        return nullptr;
    }
    if (pointer == nullptr) return memmgr_malloc(size);
    check_not_in_isr();
    size_t payload = checked_block_size(pointer) - kHeaderSize;
    void* grown = memmgr_malloc(size);
    // The whole old payload may be copied: beyond what was asked for it holds zeros.
    unpoison(pointer, payload);
    memcpy(grown, pointer, payload < size ? payload : size);
    memmgr_free(pointer);
    return grown;
}

char* memmgr_strdup(const char* text) {
    vesk_check(text != nullptr);
    size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(memmgr_malloc(n));
    memcpy(copy, text, n);
    return copy;
}

void* __wrap__malloc_r(struct _reent*, size_t size) {
    return memmgr_malloc(size);
}
void __wrap__free_r(struct _reent*, void* pointer) {
    memmgr_free(pointer);
}
void* __wrap__calloc_r(struct _reent*, size_t count, size_t size) {
    return memmgr_calloc(count, size);
}
void* __wrap__realloc_r(struct _reent*, void* pointer, size_t size) {
    return memmgr_realloc(pointer, size);
}

bool memmgr_heap_contains(const void* pointer) {
    auto a = reinterpret_cast<uintptr_t>(pointer);
    return a >= g_bounds_low.load(std::memory_order_relaxed) &&
           a < g_bounds_high.load(std::memory_order_relaxed);
}

size_t memmgr_get_free_heap(void) {
    return g_heap.free_bytes;
}

bool memmgr_heap_is_ready(void) {
    return g_heap.ready;
}

size_t memmgr_get_total_heap(void) {
    vesk_assert(g_heap.ready);
    return g_heap.region_size;
}

size_t memmgr_get_minimum_free_heap(void) {
    return g_heap.minimum_free;
}

size_t xPortGetFreeHeapSize(void) {
    return memmgr_get_free_heap();
}
size_t xPortGetTotalHeapSize(void) {
    return memmgr_get_total_heap();
}
size_t xPortGetMinimumEverFreeHeapSize(void) {
    return memmgr_get_minimum_free_heap();
}

size_t memmgr_heap_get_max_free_block(void) {
    VeskSchedulerSuspension suspended;
    if (!g_heap.ready) return 0;
    size_t largest = 0;
    for (BlockHeader* b = block_at(g_heap.start.next); b != g_heap.end;
         b = block_at(load(b).next)) {
        size_t size = load(b).size;
        if (size > largest) largest = size;
    }
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    // The list is read in batches with the scheduler suspended and printed without: printing
    // may block.
    struct Line {
        void* address;
        uint32_t size;
    };
    constexpr size_t kBatch = 8;
    uintptr_t after = 0;
    for (;;) {
        Line lines[kBatch];
        size_t n = 0;
        {
            VeskSchedulerSuspension suspended;
            if (!g_heap.ready) return;
            for (BlockHeader* b = block_at(g_heap.start.next); b != g_heap.end && n < kBatch;
                 b = block_at(load(b).next)) {
                if (reinterpret_cast<uintptr_t>(b) > after) lines[n++] = {b, load(b).size};
            }
        }
        for (size_t i = 0; i < n; ++i) {
            printf("A %p S %lu\r\n", lines[i].address, static_cast<unsigned long>(lines[i].size));
        }
        if (n < kBatch) return;
        after = reinterpret_cast<uintptr_t>(lines[n - 1].address);
    }
}

void* memmgr_alloc_from_pool(size_t size) {
    void* p = vesk_hal_memory_alloc(size);
    return p != nullptr ? p : memmgr_malloc(size);
}

size_t memmgr_pool_get_free(void) {
    return vesk_hal_memory_get_free();
}
size_t memmgr_pool_get_max_block(void) {
    return vesk_hal_memory_max_pool_block();
}

void memmgr_heap_init_trace(void) {
    VeskSchedulerSuspension suspended;
    TraceDepth depth;
    memmgr_free(g_trace.entries);
    memmgr_free(g_trace.threads);
    g_trace.entries = nullptr;
    g_trace.threads = nullptr;
    g_trace.capacity = g_trace.count = 0;
    g_trace.thread_capacity = g_trace.thread_count = 0;
}

void memmgr_heap_enable_thread_trace(TaskHandle_t thread) {
    vesk_check(thread != nullptr);
    VeskSchedulerSuspension suspended;
    ensure_setup();
    TraceDepth depth;
    vesk_check(!thread_is_traced(thread));
    if (g_trace.thread_count == g_trace.thread_capacity) {
        uint32_t capacity = g_trace.thread_capacity ? g_trace.thread_capacity * 2 : 8;
        auto* grown = static_cast<TaskHandle_t*>(memmgr_malloc(capacity * sizeof(TaskHandle_t)));
        if (g_trace.thread_count)
            memcpy(grown, g_trace.threads, g_trace.thread_count * sizeof(TaskHandle_t));
        memmgr_free(g_trace.threads);
        g_trace.threads = grown;
        g_trace.thread_capacity = capacity;
    }
    g_trace.threads[g_trace.thread_count++] = thread;
}

void memmgr_heap_disable_thread_trace(TaskHandle_t thread) {
    VeskSchedulerSuspension suspended;
    vesk_check(thread_is_traced(thread));
    for (uint32_t i = 0; i < g_trace.thread_count; ++i) {
        if (g_trace.threads[i] == thread) {
            g_trace.threads[i] = g_trace.threads[--g_trace.thread_count];
            break;
        }
    }
    for (uint32_t i = 0; i < g_trace.capacity; ++i) {
        while (g_trace.entries[i].block != 0 && g_trace.entries[i].owner == thread)
            trace_erase_at(i);
    }
}

size_t memmgr_heap_get_thread_memory(TaskHandle_t thread) {
    VeskSchedulerSuspension suspended;
    if (!thread_is_traced(thread)) return SIZE_MAX;
    size_t sum = 0;
    for (uint32_t i = 0; i < g_trace.capacity; ++i) {
        const TraceEntry& e = g_trace.entries[i];
        if (e.block == 0 || e.owner != thread) continue;
        BlockHeader h = load(block_at(e.block));
        if ((h.size & kAllocatedBit) != 0 && h.next == 0) sum += e.size;
    }
    return sum;
}

void memmgr_reset(void) {
    if (g_heap.ready) unpoison(g_heap.region, g_heap.region_size);
    g_heap = Heap{};
    g_trace = Trace{};
    g_bounds_low.store(0, std::memory_order_relaxed);
    g_bounds_high.store(0, std::memory_order_relaxed);
}

// The kernel's own tasks: their control blocks and stacks come from the pool and are never
// given back.
void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(alloc_forever(sizeof(StaticTask_t), alignof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kIdleStackBytes));
    *stack_words = kIdleStackBytes / sizeof(StackType_t);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                    uint32_t* stack_words) {
    *tcb = static_cast<StaticTask_t*>(alloc_forever(sizeof(StaticTask_t), alignof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(kTimerStackBytes));
    *stack_words = kTimerStackBytes / sizeof(StackType_t);
}

}  // extern "C"
