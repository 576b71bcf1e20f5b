// Threads: a kernel task with a name and an application id, a state with a callback, a signal
// callback, a return code, optional heap tracking, and standard output and input of its own.
//
// A finished thread does not delete itself: it hands itself to the reaper queue, and the thread
// "Init" deletes the kernel task and marks it Stopped (vesk_thread_scrub).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel.h"
#include "status.h"

typedef struct VeskThread VeskThread;

typedef enum : uint8_t {
    VeskThreadStateStopped = 0,
    VeskThreadStateStopping = 1,
    VeskThreadStateStarting = 2,
    VeskThreadStateRunning = 3,
} VeskThreadState;

typedef enum : uint8_t {
    VeskThreadPriorityIdle = 0,
    VeskThreadPriorityInit = 4,
    VeskThreadPriorityLowest = 14,
    VeskThreadPriorityLow = 15,
    VeskThreadPriorityNormal = 16,
    VeskThreadPriorityHigh = 17,
    VeskThreadPriorityHighest = 18,
    VeskThreadPriorityIsr = 31,
} VeskThreadPriority;

typedef int32_t (*VeskThreadCallback)(void* context);
typedef void (*VeskThreadStateCallback)(VeskThread* thread, VeskThreadState state, void* context);
// Returns true when the signal was handled.
typedef bool (*VeskThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*VeskThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*VeskThreadStdinReadCallback)(char* buffer, size_t size, uint32_t timeout,
                                              void* context);

// The largest stack a thread may have (bytes; a multiple of 4).
constexpr size_t VESK_THREAD_MAX_STACK_SIZE = 0x3FFFC;

// The reaper queue of finished threads; vesk_init calls it before the scheduler starts.
void vesk_thread_init(void);
// Takes one finished thread from the reaper queue, deletes its kernel task and marks it Stopped
// (its Stopped state callback runs here). The thread "Init" runs this for ever.
void vesk_thread_scrub(void);

// Creation. Application id: "driver" before the scheduler starts, else the creator's (or
// "unknown"); priority Normal; heap tracing as the hardware layer's track mode says.
VeskThread* vesk_thread_alloc(void);
VeskThread* vesk_thread_alloc_ex(const char* name, size_t stack_size, VeskThreadCallback callback,
                                 void* context);
// A service thread: object and stack from the memory pool; never freed, never joined, and its
// callback must never return.
VeskThread* vesk_thread_alloc_service(const char* name, size_t stack_size,
                                      VeskThreadCallback callback, void* context);
void vesk_thread_free(VeskThread* thread);

// Setters: only while the thread is Stopped (the signal callback also by the running thread
// itself).
void vesk_thread_set_name(VeskThread* thread, const char* name);
void vesk_thread_set_appid(VeskThread* thread, const char* appid);
void vesk_thread_set_stack_size(VeskThread* thread, size_t stack_size);
void vesk_thread_set_callback(VeskThread* thread, VeskThreadCallback callback);
void vesk_thread_set_context(VeskThread* thread, void* context);
void vesk_thread_set_priority(VeskThread* thread, VeskThreadPriority priority);
void vesk_thread_set_state_callback(VeskThread* thread, VeskThreadStateCallback callback);
void vesk_thread_set_state_context(VeskThread* thread, void* context);
void vesk_thread_set_signal_callback(VeskThread* thread, VeskThreadSignalCallback callback,
                                     void* context);
// Whether a signal callback is installed (the event loop installs its own only when none is).
bool vesk_thread_has_signal_callback(VeskThread* thread);
void vesk_thread_enable_heap_trace(VeskThread* thread);
void vesk_thread_disable_heap_trace(VeskThread* thread);

void vesk_thread_start(VeskThread* thread);
// Waits (polling every 2 ticks) until the thread is Stopped and its Stopped state callback has
// returned. Not for services or oneself.
bool vesk_thread_join(VeskThread* thread);

VeskThreadState vesk_thread_get_state(VeskThread* thread);
int32_t vesk_thread_get_return_code(VeskThread* thread);
size_t vesk_thread_get_heap_size(VeskThread* thread);
bool vesk_thread_is_service(VeskThread* thread);
VeskThreadId vesk_thread_get_id(VeskThread* thread);
VeskThread* vesk_thread_get_current(void);
VeskThreadId vesk_thread_get_current_id(void);
// The kernel task's name; null in an interrupt or for a null id.
const char* vesk_thread_get_name(VeskThreadId thread_id);
// The application id; "system" in an interrupt, for a null id or a task without a thread.
const char* vesk_thread_get_appid(VeskThreadId thread_id);
// Least free stack ever, in bytes of the thread's declared stack; 0 in an interrupt or for a null
// id.
size_t vesk_thread_get_stack_space(VeskThreadId thread_id);

void vesk_thread_set_current_priority(VeskThreadPriority priority);
void vesk_thread_yield(void);
// Calls the thread's signal callback in the caller's context and gives its answer (whether it
// handled the signal); false when there is none.
bool vesk_thread_signal(VeskThread* thread, uint32_t signal, void* arg);
// "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid" for the kernel's states 0..5.
const char* vesk_thread_state_name(int kernel_state);

// Slot 0 of the calling task's thread-local storage is the user's; others are a crash.
void* vesk_thread_local_storage_pointer_get(uint32_t index);
void vesk_thread_local_storage_pointer_set(uint32_t index, void* value);

// Thread flags: 31 bits per thread.
uint32_t vesk_thread_flags_set(VeskThreadId thread_id, uint32_t flags);
// Waits for any (VeskFlagWaitAny) or all (VeskFlagWaitAll) of the flags; unless VeskFlagNoClear
// the awaited bits are cleared when the wait succeeds. A wait that fails leaves every bit that
// did arrive.
uint32_t vesk_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Standard streams of the calling thread.
void vesk_thread_set_stdout_callback(VeskThreadStdoutWriteCallback callback, void* context);
void vesk_thread_set_stdin_callback(VeskThreadStdinReadCallback callback, void* context);
size_t vesk_thread_stdout_write(const char* data, size_t size);
int vesk_thread_stdout_flush(void);
size_t vesk_thread_stdin_read(char* buffer, size_t size, uint32_t timeout);

// Thread list: per-thread figures and CPU load (the "top" command). An item's texts are the
// list's own copies: they stay valid when their thread is freed after the enumeration, until the
// item leaves the list.
typedef struct {
    VeskThreadId thread;
    const char* app_id;
    const char* name;
    uint32_t priority;
    uintptr_t stack_address;
    size_t heap;
    size_t stack_size;
    size_t stack_min_free;
    const char* state;
    float cpu;
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;
    uint32_t sighting;  // the enumeration that last saw the task
} VeskThreadListItem;

typedef struct VeskThreadList VeskThreadList;

VeskThreadList* vesk_thread_list_alloc(void);
void vesk_thread_list_free(VeskThreadList* list);
size_t vesk_thread_list_size(VeskThreadList* list);
VeskThreadListItem* vesk_thread_list_get_at(VeskThreadList* list, size_t index);
VeskThreadListItem* vesk_thread_list_get_or_insert(VeskThreadList* list, VeskThreadId thread_id);
bool vesk_thread_enumerate(VeskThreadList* list);
void vesk_thread_list_process(VeskThreadList* list, uint32_t runtime, uint32_t tick);
// Time in interrupts over the run time between the last two enumerations (a fraction).
float vesk_thread_list_get_isr_time(VeskThreadList* list);
