// A stretch of a firmware context that calls a host library whose own threads share its memory
// (the Lottie renderer's workers): while a HostHeapScope lives, the calling thread's malloc and
// new go to the C library, as a host thread's do, so that the library's threads may free and grow
// what it allocated. Releasing still decides by address (heap_routing.cpp). Scopes nest.
#pragma once

void host_heap_scope_enter(void);
void host_heap_scope_leave(void);

struct HostHeapScope {
    HostHeapScope() { host_heap_scope_enter(); }
    ~HostHeapScope() { host_heap_scope_leave(); }
    HostHeapScope(const HostHeapScope&) = delete;
    HostHeapScope& operator=(const HostHeapScope&) = delete;
};
