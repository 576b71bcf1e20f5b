// Internals of threads shared by their source files: the thread object, and what the life cycle
// and the standard streams use of each other.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "thread.h"
#include "vesk_string.h"

struct VeskThreadStdout {
    VeskThreadStdoutWriteCallback write_callback;
    VeskString* buffer;  // the unfinished line
    void* context;
};

struct VeskThreadStdin {
    VeskThreadStdinReadCallback read_callback;
    VeskString* unread_buffer;
    void* context;
};

struct VeskThread {
    StaticTask_t container;  // first: the task handle is the thread object
    StackType_t* stack_buffer;
    volatile VeskThreadState state;
    int32_t ret;
    VeskThreadCallback callback;
    void* context;
    VeskThreadStateCallback state_callback;
    void* state_context;
    VeskThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    VeskThreadPriority priority;
    size_t stack_size;
    size_t heap_size;
    VeskThreadStdout output;
    VeskThreadStdin input;
    bool is_service;
    bool heap_trace_enabled;
    // Serialises signal delivery with installing and removing the signal callback, so a callback
    // being removed (an event loop being freed) is never called afterwards.
    StaticSemaphore_t signal_lock_buffer;
    SemaphoreHandle_t signal_lock;
};

namespace vesk_thread_internal {

// The thread-local slot of a task that holds its thread object.
constexpr BaseType_t kThreadSlot = 1;

// The thread object of a task; null for a null id or a task without one.
VeskThread* thread_of(VeskThreadId id);

// Writes the thread's unfinished output line out (when its thread ends, or its destination
// changes).
void flush_line(VeskThread* thread);

}  // namespace vesk_thread_internal
