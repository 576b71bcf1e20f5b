// Allocation routing of the simulator process.
//
// The firmware is linked with --wrap for malloc, free, calloc, realloc and strdup, and this file
// replaces the global operator new and delete. An allocation made by a firmware context (a task's
// thread, also while it serves an interrupt, or the reset context before the scheduler starts)
// goes to the system heap, with its figures and its crashes; every other thread of the process
// (board models, test drivers, the host libraries' own threads) keeps the C library's allocator.
// Releasing and resizing decide by address: a pointer inside the heap region goes back to the
// system heap, any other to the C library, so memory may change hands between the two worlds.
//
// The system heap excludes others by suspending the scheduler, which orders firmware contexts
// only: a host thread may release memory of the system heap only while no firmware runs (before
// a run starts or after it ended), as tests do with what a run left behind.
//
// On the device the same entry points call the heap directly; nothing here is firmware code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <vesk_port.h>
#include <vesk/core/memmgr.h>

#include "host_heap_scope.h"

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* pointer);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);
char* __real_strdup(const char* text);
}

namespace {

// Open host heap scopes of this thread (host_heap_scope.h).
thread_local unsigned tl_host_scopes = 0;

bool firmware() {
    return tl_host_scopes == 0 && vesk_port_in_firmware_context();
}

[[noreturn]] void host_out_of_memory(size_t size) {
    fprintf(stderr, "host allocation of %zu bytes failed\n", size);
    vesk_host_abort();
}

constexpr size_t kHeapAlignment = 8;

// The system heap aligns to 8 bytes. A stricter alignment is served from a larger block, with
// the block's own address kept just below the aligned pointer.
void* firmware_aligned_alloc(size_t size, size_t alignment) {
    if (alignment <= kHeapAlignment) return memmgr_malloc(size ? size : 1);
    auto raw = reinterpret_cast<uintptr_t>(memmgr_malloc(size + alignment));
    uintptr_t aligned = (raw + 1 + alignment - 1) & ~(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = reinterpret_cast<void*>(raw);
    return reinterpret_cast<void*>(aligned);
}

void* host_aligned_alloc(size_t size, size_t alignment) {
    void* p = nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

void* new_bytes(size_t size) {
    if (firmware()) return memmgr_malloc(size ? size : 1);
    void* p = __real_malloc(size ? size : 1);
    if (p == nullptr) host_out_of_memory(size);
    return p;
}

void* new_aligned(size_t size, std::align_val_t alignment) {
    auto a = static_cast<size_t>(alignment);
    if (firmware()) return firmware_aligned_alloc(size, a);
    void* p = host_aligned_alloc(size, a);
    if (p == nullptr) host_out_of_memory(size);
    return p;
}

void delete_bytes(void* pointer) {
    if (memmgr_heap_contains(pointer)) {
        memmgr_free(pointer);
    } else {
        __real_free(pointer);
    }
}

void delete_aligned(void* pointer, std::align_val_t alignment) {
    if (!memmgr_heap_contains(pointer)) {
        __real_free(pointer);
    } else if (static_cast<size_t>(alignment) <= kHeapAlignment) {
        memmgr_free(pointer);
    } else {
        memmgr_free(static_cast<void**>(pointer)[-1]);
    }
}

}  // namespace

void host_heap_scope_enter(void) {
    ++tl_host_scopes;
}

void host_heap_scope_leave(void) {
    --tl_host_scopes;
}

extern "C" {

void* __wrap_malloc(size_t size) {
    return firmware() ? memmgr_malloc(size) : __real_malloc(size);
}

void __wrap_free(void* pointer) {
    delete_bytes(pointer);
}

void* __wrap_calloc(size_t count, size_t size) {
    return firmware() ? memmgr_calloc(count, size) : __real_calloc(count, size);
}

void* __wrap_realloc(void* pointer, size_t size) {
    if (pointer == nullptr ? firmware() : memmgr_heap_contains(pointer)) {
        return memmgr_realloc(pointer, size);
    }
    return __real_realloc(pointer, size);
}

char* __wrap_strdup(const char* text) {
    return firmware() ? memmgr_strdup(text) : __real_strdup(text);
}

}  // extern "C"

void* operator new(size_t size) {
    return new_bytes(size);
}
void* operator new[](size_t size) {
    return new_bytes(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return new_bytes(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return new_bytes(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return new_aligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return new_aligned(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_aligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_aligned(size, alignment);
}

void operator delete(void* pointer) noexcept {
    delete_bytes(pointer);
}
void operator delete[](void* pointer) noexcept {
    delete_bytes(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    delete_bytes(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    delete_bytes(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    delete_bytes(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    delete_bytes(pointer);
}
void operator delete(void* pointer, std::align_val_t alignment) noexcept {
    delete_aligned(pointer, alignment);
}
void operator delete[](void* pointer, std::align_val_t alignment) noexcept {
    delete_aligned(pointer, alignment);
}
void operator delete(void* pointer, size_t, std::align_val_t alignment) noexcept {
    delete_aligned(pointer, alignment);
}
void operator delete[](void* pointer, size_t, std::align_val_t alignment) noexcept {
    delete_aligned(pointer, alignment);
}
void operator delete(void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    delete_aligned(pointer, alignment);
}
void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    delete_aligned(pointer, alignment);
}
