// The system heap: one first-fit allocator over region 0 of the hardware layer, serving the
// kernel, the core runtime, the libraries and every thread.
//
// Blocks start with an 8-byte header {next, size} of 32-bit words, whatever the pointer width,
// so the figures are the device's: a request of n bytes takes n + 8 rounded up to 8 (1 and 8
// take 16, 9 takes 24, 100 takes 112). Free blocks form one address-ordered list, adjacent free
// blocks are merged, and a block is split only when more than 16 bytes would be left over.
//
// Nothing here returns null to its caller (except `memmgr_realloc` to size 0): a request of 0
// bytes crashes with "malloc(0)", one that cannot be served with "out of memory", use from an
// interrupt handler with "memmgt in ISR", a freed pointer whose header is not that of an
// allocated block (a double free) with "FreeRTOS Assert". Sizes that come from outside are
// bounded by their callers. Handed-out memory is zero-filled and no block ever shows earlier
// contents: the region is cleared once when the heap is set up and freed memory is zero-filled
// whole (with the headers that merging absorbs), so every free byte outside a free block's header
// is zero and an allocation has nothing left to clear. Mutual exclusion is by suspending the
// scheduler.
//
// The standard library's allocation functions reach this heap through link-time wrapping; the
// names below are the heap's own, for that glue and for code that must name the heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <FreeRTOS.h>
#include <task.h>

#ifdef __cplusplus
extern "C" {
#endif

// Allocation. The heap is set up by the first allocation.
void* memmgr_malloc(size_t size);
void memmgr_free(void* pointer);  // null is ignored
// A count × size product that overflows is refused like any request that cannot be served.
void* memmgr_calloc(size_t count, size_t size);
// Size 0 frees and returns null; a null pointer allocates. Otherwise a new block receives the
// old contents up to the smaller of the old payload and `size`, and the old block is freed.
void* memmgr_realloc(void* pointer, size_t size);
char* memmgr_strdup(const char* text);  // null is a crash ("vesk_check failed")

// The standard library's reentrant entry points: the reentrancy argument is dropped.
struct _reent;
void* __wrap__malloc_r(struct _reent* reent, size_t size);
void __wrap__free_r(struct _reent* reent, void* pointer);
void* __wrap__calloc_r(struct _reent* reent, size_t count, size_t size);
void* __wrap__realloc_r(struct _reent* reent, void* pointer, size_t size);

// True when `pointer` lies inside the heap as it is set up (the region's bytes).
bool memmgr_heap_contains(const void* pointer);

// Figures, in block bytes (headers included). The total before the heap is set up is a crash.
size_t memmgr_get_free_heap(void);
// Whether the heap has been set up (by its first allocation); the total asks for it.
bool memmgr_heap_is_ready(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);
// The kernel's names for the same figures.
size_t xPortGetFreeHeapSize(void);
size_t xPortGetTotalHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

// The largest free block, header included (0 before set-up).
size_t memmgr_heap_get_max_free_block(void);
// One line per free block on the calling thread's standard output: "A %p S %lu\r\n".
void memmgr_heap_printf_free_blocks(void);

// The pool: the hardware layer's reserved memory first, the heap when it gives nothing. For
// the objects and stacks of service threads and of the kernel's own tasks.
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

// Per-thread accounting of the bytes a thread still holds (its allocation balance). Blocks are
// counted by block size; a block freed by any thread leaves its owner's account.
void memmgr_heap_init_trace(void);
void memmgr_heap_enable_thread_trace(TaskHandle_t thread);   // a crash when already traced
void memmgr_heap_disable_thread_trace(TaskHandle_t thread);  // a crash when not traced
// Bytes still held, or SIZE_MAX when the thread is not traced.
size_t memmgr_heap_get_thread_memory(TaskHandle_t thread);

// Returns the heap to its state at reset: the next allocation sets it up again over region 0
// (whose size may have changed). Every block handed out before is forgotten. The simulator's
// test fixture calls this between runs; firmware never does.
void memmgr_reset(void);

#ifdef __cplusplus
}
#endif
