// An allocator of the C library's memory for host code that firmware contexts may call: the
// heap routing gives a firmware context's malloc and new to the system heap, which a host
// thread must not touch while firmware runs. Models and host back ends whose containers grow in
// one context and shrink in another (a board model called from a firmware access and from the
// board queue's thread, a disk journal that outlives a firmware run) keep them on this one.
// posix_memalign is not routed.
#pragma once

#include <stddef.h>
#include <stdlib.h>

template <typename T>
struct HostAllocator {
    using value_type = T;
    HostAllocator() = default;
    template <typename U>
    HostAllocator(const HostAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = nullptr;
        const size_t alignment = alignof(T) < sizeof(void*) ? sizeof(void*) : alignof(T);
        if (posix_memalign(&p, alignment, n * sizeof(T)) != 0) abort();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { free(p); }
    template <typename U>
    bool operator==(const HostAllocator<U>&) const {
        return true;
    }
};
