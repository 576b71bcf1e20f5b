// Threads: the life cycle (allocation, start, the body every thread's task runs, the reaper),
// setters and queries, signals, thread flags and the user's thread-local slot.
#include "thread.h"

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>
#include <vesk_hal_memory.h>

#include "check.h"
#include "log.h"
#include "memmgr.h"
#include "message_queue.h"
#include "sync_internal.h"
#include "thread_internal.h"
#include "vesk_string.h"

using vesk_thread_internal::kThreadSlot;
using vesk_thread_internal::thread_of;

namespace {

// Tag of the heap-balance log lines.
constexpr char kTag[] = "VeskThread";
// thread_body waits without limit to put a stopping thread on the reaper queue, so beyond eight
// unreaped threads each further one blocks until vesk_thread_scrub takes one.
constexpr uint32_t kReaperQueueLength = 8;
// Both vesk_thread_flags_set and vesk_thread_flags_wait use this notification index, so thread
// flags live apart from index 0.
constexpr uint32_t kFlagsIndex = 1;  // notification word of thread flags
// The top bit is refused in any flags argument, because results with it set are the VeskFlagError
// codes.
constexpr uint32_t kFlagsInvalid = 0x80000000u;
constexpr uint32_t kJoinPollTicks = 2;
constexpr uint32_t kTraceSettleMs = 33;

// Carries VeskThread pointers from thread_body to vesk_thread_scrub. It is allocated by
// vesk_thread_init, which must run before any thread returns.
VeskMessageQueue* g_reaper = nullptr;
// The thread whose Stopped state callback the reaper is running. The state is Stopped before the
// callback runs (the callback may free the thread or start it again), so a joiner also waits for
// this to name another thread: a joiner that frees the thread must not pull it out from under its
// callback. Kept apart from the thread, which may be gone when the callback returns.
VeskThread* volatile g_reaping = nullptr;

// Null stays null; any other text is copied to the heap and later freed by a setter or by
// vesk_thread_free.
char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// The state is stored before the callback runs, so a callback that queries the thread sees the new
// state.
void set_state(VeskThread* thread, VeskThreadState state) {
    thread->state = state;
    if (thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Configuration is only allowed on a thread that is not running.
void check_stopped(VeskThread* thread) {
    vesk_check(thread != nullptr);
    vesk_check(thread->state == VeskThreadStateStopped);
}

void common_init(VeskThread* thread) {
    thread->output.buffer = vesk_string_alloc();
    thread->input.unread_buffer = vesk_string_alloc();
    thread->priority = VeskThreadPriorityNormal;
    thread->signal_lock = xSemaphoreCreateRecursiveMutexStatic(&thread->signal_lock_buffer);
    // Before the scheduler starts there is no current thread to inherit from.
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = strdup("driver");
    } else {
        VeskThread* creator = vesk_thread_get_current();
        thread->appid = strdup(creator && creator->appid ? creator->appid : "unknown");
    }
    // All traces every thread. Tree traces a thread only if its creator is traced. Any other mode
    // traces none.
    switch (vesk_hal_memory_get_heap_track_mode()) {
        case VeskHalMemoryHeapTrackModeAll:
            thread->heap_trace_enabled = true;
            break;
        case VeskHalMemoryHeapTrackModeTree: {
            VeskThread* creator = vesk_thread_get_current();
            thread->heap_trace_enabled = creator && creator->heap_trace_enabled;
            break;
        }
        default:
            thread->heap_trace_enabled = false;
            break;
    }
}

// The entry of every thread's kernel task.
void thread_body(void* context) {
    auto* thread = static_cast<VeskThread*>(context);
    vesk_check(thread != nullptr);
    // vesk_thread_start set this slot before the task could run, so it must already name this
    // thread.
    vesk_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot) == thread);
    vesk_check(thread->state == VeskThreadStateStarting);
    set_state(thread, VeskThreadStateRunning);
    const VeskThreadId id = vesk_thread_get_current_id();
    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(id);

    // The return value is kept for vesk_thread_get_return_code once the thread is Stopped.
    thread->ret = thread->callback(thread->context);

    // A service thread's memory comes from the pool and is never freed, so it has no end of life
    // to go through.
    if (thread->is_service) vesk_crash("Service threads MUST NOT return");
    vesk_check(thread->state == VeskThreadStateRunning);
    // The last line goes out before the balance is taken: its buffer is no leak.
    vesk_thread_internal::flush_line(thread);
    if (thread->heap_trace_enabled) {
        vesk_delay_ms(kTraceSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(id);
        const char* name = thread->name ? thread->name : "Thread";
        if (thread->heap_size == 0) {
            vesk_log_info(kTag, "%s allocation balance: %zu", name, thread->heap_size);
        } else {
            // A nonzero balance is logged as an error, a zero one only as info.
            vesk_log_error(kTag, "%s allocation balance: %zu", name, thread->heap_size);
        }
        memmgr_heap_disable_thread_trace(id);
    }
    // The task cannot delete itself here: it hands itself to the reaper and suspends, and the
    // reaper's vTaskDelete ends it, so the crash below runs only if someone resumes it.
    set_state(thread, VeskThreadStateStopping);
    vesk_check(vesk_message_queue_put(g_reaper, &thread, VeskWaitForever) == VeskStatusOk);
    vTaskSuspend(nullptr);
    vesk_crash("You are doing it wrong");
}

}  // namespace

void vesk_thread_init(void) {
    g_reaper = vesk_message_queue_alloc(kReaperQueueLength, sizeof(VeskThread*));
}

void vesk_thread_scrub(void) {
    VeskThread* thread = nullptr;
    // Each call reaps one thread and waits without limit for the next one.
    vesk_check(vesk_message_queue_get(g_reaper, &thread, VeskWaitForever) == VeskStatusOk);
    const VeskThreadId id = vesk_thread_get_id(thread);
    // The task's slot must name this thread; the task is gone (and its slot with it) once deleted.
    vesk_check(pvTaskGetThreadLocalStoragePointer(id, kThreadSlot) == thread);
    // Stopped is set only after the task is deleted, so a joiner or the state callback never sees
    // Stopped while the task still runs on the thread's stack.
    vTaskDelete(id);
    // g_reaping brackets the Stopped callback, so vesk_thread_join keeps waiting until the
    // callback has returned.
    g_reaping = thread;
    set_state(thread, VeskThreadStateStopped);
    g_reaping = nullptr;
}

VeskThread* vesk_thread_alloc(void) {
    // The zeroed block has no stack and no callback, and vesk_thread_start refuses it until both
    // are set.
    auto* thread = static_cast<VeskThread*>(calloc(1, sizeof(VeskThread)));
    common_init(thread);
    return thread;
}

VeskThread* vesk_thread_alloc_ex(const char* name, size_t stack_size, VeskThreadCallback callback,
                                 void* context) {
    VeskThread* thread = vesk_thread_alloc();
    vesk_thread_set_name(thread, name);
    // The setter checks the size and mallocs the stack.
    vesk_thread_set_stack_size(thread, stack_size);
    vesk_thread_set_callback(thread, callback);
    vesk_thread_set_context(thread, context);
    return thread;
}

VeskThread* vesk_thread_alloc_service(const char* name, size_t stack_size,
                                      VeskThreadCallback callback, void* context) {
    vesk_check(stack_size > 0 && stack_size <= VESK_THREAD_MAX_STACK_SIZE && stack_size % 4 == 0);
    // Both the thread and its stack come from the pool, and vesk_thread_free refuses service
    // threads, so neither is ever freed.
    auto* thread = static_cast<VeskThread*>(memmgr_alloc_from_pool(sizeof(VeskThread)));
    memset(thread, 0, sizeof(VeskThread));
    // The stack is taken here directly because vesk_thread_set_stack_size refuses service threads.
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    common_init(thread);
    thread->name = copy_text(name);
    thread->callback = callback;
    thread->context = context;
    thread->is_service = true;
    return thread;
}

void vesk_thread_free(VeskThread* thread) {
    vesk_check(thread != nullptr);
    vesk_check(!thread->is_service);
    check_stopped(thread);
    free(thread->name);
    free(thread->appid);
    // Frees the buffer that vesk_thread_set_stack_size malloc'ed.
    free(thread->stack_buffer);
    vesk_string_free(thread->output.buffer);
    vesk_string_free(thread->input.unread_buffer);
    vSemaphoreDelete(thread->signal_lock);
    free(thread);
}

void vesk_thread_set_name(VeskThread* thread, const char* name) {
    check_stopped(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void vesk_thread_set_appid(VeskThread* thread, const char* appid) {
    check_stopped(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

void vesk_thread_set_stack_size(VeskThread* thread, size_t stack_size) {
    check_stopped(thread);
    vesk_check(!thread->is_service);
    // The size is in bytes and must be a multiple of 4; vesk_thread_start passes stack_size / 4 to
    // the kernel, so 4096 bytes gives 1024 stack words.
    vesk_check(stack_size > 0 && stack_size <= VESK_THREAD_MAX_STACK_SIZE && stack_size % 4 == 0);
    // The old buffer is dropped and a new uninitialised one takes its place.
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void vesk_thread_set_callback(VeskThread* thread, VeskThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void vesk_thread_set_context(VeskThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void vesk_thread_set_priority(VeskThread* thread, VeskThreadPriority priority) {
    check_stopped(thread);
    vesk_check(priority <= VeskThreadPriorityIsr);
    thread->priority = priority;
}

void vesk_thread_set_state_callback(VeskThread* thread, VeskThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void vesk_thread_set_state_context(VeskThread* thread, void* context) {
    check_stopped(thread);
    thread->state_context = context;
}

void vesk_thread_set_signal_callback(VeskThread* thread, VeskThreadSignalCallback callback,
                                     void* context) {
    vesk_check(thread != nullptr);
    vesk_check(thread->state == VeskThreadStateStopped || thread == vesk_thread_get_current());
    // The mutex is recursive and vesk_thread_signal holds it while the callback runs, so a
    // callback that replaces its own thread's callback does not deadlock, while another thread
    // waits until the callback returns.
    const vesk_sync::KernelRecursiveLock lock(thread->signal_lock);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

bool vesk_thread_has_signal_callback(VeskThread* thread) {
    vesk_check(thread != nullptr);
    const vesk_sync::KernelRecursiveLock lock(thread->signal_lock);
    return thread->signal_callback != nullptr;
}

void vesk_thread_enable_heap_trace(VeskThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = true;
}

void vesk_thread_disable_heap_trace(VeskThread* thread) {
    check_stopped(thread);
    thread->heap_trace_enabled = false;
}

void vesk_thread_start(VeskThread* thread) {
    check_stopped(thread);
    vesk_check(thread->callback != nullptr);
    vesk_check(thread->stack_size > 0 && thread->stack_buffer != nullptr);
    // The state becomes Starting before the task exists; thread_body moves it to Running.
    set_state(thread, VeskThreadStateStarting);
    TaskHandle_t task;
    {
        // The task's slot names its thread before the task can run (a task that outranks its
        // creator would run at once otherwise), so that the thread list, the application id and
        // the heap balances see the thread from its start on, not only once it has first run.
        VeskSchedulerSuspension suspension;
        // The task's control block lives in thread->container, so the returned handle equals
        // &thread->container, which is also what vesk_thread_get_id returns.
        task =
            xTaskCreateStatic(thread_body, thread->name ? thread->name : "", thread->stack_size / 4,
                              thread, thread->priority, thread->stack_buffer, &thread->container);
        vesk_check(task == reinterpret_cast<TaskHandle_t>(&thread->container));
        vTaskSetThreadLocalStoragePointer(task, kThreadSlot, thread);
    }
}

bool vesk_thread_join(VeskThread* thread) {
    vesk_check(thread != nullptr);
    vesk_check(!thread->is_service);
    vesk_check(thread != vesk_thread_get_current());
    // Polls every kJoinPollTicks ticks with no time limit, so the result is always true.
    while (thread->state != VeskThreadStateStopped || g_reaping == thread)
        vesk_delay_tick(kJoinPollTicks);
    return true;
}

VeskThreadState vesk_thread_get_state(VeskThread* thread) {
    vesk_check(thread != nullptr);
    return thread->state;
}

int32_t vesk_thread_get_return_code(VeskThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

size_t vesk_thread_get_heap_size(VeskThread* thread) {
    vesk_check(thread != nullptr);
    return thread->heap_size;
}

bool vesk_thread_is_service(VeskThread* thread) {
    vesk_check(thread != nullptr);
    return thread->is_service;
}

VeskThreadId vesk_thread_get_id(VeskThread* thread) {
    vesk_check(thread != nullptr);
    // This is the same address as the kernel task handle, checked in vesk_thread_start.
    return reinterpret_cast<VeskThreadId>(&thread->container);
}

VeskThread* vesk_thread_get_current(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
    // A task not started through vesk_thread_start has nothing in its slot, so this gives null for
    // it.
    return thread_of(xTaskGetCurrentTaskHandle());
}

VeskThreadId vesk_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

const char* vesk_thread_get_name(VeskThreadId thread_id) {
    // Kernel names are not read from interrupts.
    if (vesk_kernel_is_irq_or_masked() || thread_id == nullptr) return nullptr;
    return pcTaskGetName(thread_id);
}

const char* vesk_thread_get_appid(VeskThreadId thread_id) {
    if (vesk_kernel_is_irq_or_masked() || thread_id == nullptr) return "system";
    VeskThread* thread = thread_of(thread_id);
    return thread && thread->appid ? thread->appid : "system";
}

size_t vesk_thread_get_stack_space(VeskThreadId thread_id) {
    if (vesk_kernel_is_irq_or_masked() || thread_id == nullptr) return 0;
    // The kernel's high-water mark is in stack words; this converts it to bytes.
    return uxTaskGetStackHighWaterMark(thread_id) * sizeof(StackType_t);
}

void vesk_thread_set_current_priority(VeskThreadPriority priority) {
    vesk_check(priority <= VeskThreadPriorityIsr);
    // Null names the calling task. Only the kernel priority changes, not thread->priority, so the
    // next vesk_thread_start uses the stored one.
    vTaskPrioritySet(nullptr, priority);
}

void vesk_thread_yield(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    taskYIELD();
}

bool vesk_thread_signal(VeskThread* thread, uint32_t signal, void* arg) {
    vesk_check(thread != nullptr);
    const vesk_sync::KernelRecursiveLock lock(thread->signal_lock);
    // False both when no callback is set and when the callback itself returns false.
    if (!thread->signal_callback) return false;
    return thread->signal_callback(signal, arg, thread->signal_context);
}

const char* vesk_thread_state_name(int kernel_state) {
    static const char* const kNames[] = {"Running",   "Ready",   "Blocked",
                                         "Suspended", "Deleted", "Invalid"};
    // Indexes follow the order of FreeRTOS's eTaskState values; anything outside the six gives
    // "?".
    if (kernel_state < 0 || kernel_state >= 6) return "?";
    return kNames[kernel_state];
}

void* vesk_thread_local_storage_pointer_get(uint32_t index) {
    // Only slot 0 is open to callers, and the thread pointer stays in kThreadSlot.
    vesk_check(index == 0);
    return pvTaskGetThreadLocalStoragePointer(nullptr, 0);
}

void vesk_thread_local_storage_pointer_set(uint32_t index, void* value) {
    vesk_check(index == 0);
    vTaskSetThreadLocalStoragePointer(nullptr, 0, value);
}

uint32_t vesk_thread_flags_set(VeskThreadId thread_id, uint32_t flags) {
    if (thread_id == nullptr || (flags & kFlagsInvalid)) return VeskFlagErrorParameter;
    uint32_t previous = 0;
    if (vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyAndQueryIndexedFromISR(thread_id, kFlagsIndex, flags, eSetBits, &previous,
                                          &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyAndQueryIndexed(thread_id, kFlagsIndex, flags, eSetBits, &previous);
    }
    // Gives the word after the set, for example previous 0x1 with flags 0x4 gives 0x5.
    return previous | flags;
}

uint32_t vesk_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (vesk_kernel_is_irq_or_masked()) return VeskFlagErrorISR;
    if (flags & kFlagsInvalid) return VeskFlagErrorParameter;
    const bool all = (options & VeskFlagWaitAll) != 0;
    const uint32_t start = vesk_get_tick();
    // The bits collect in the notification word and are only taken (cleared) when the wait
    // succeeds, so a wait that fails leaves every bit that did arrive. Only the bits returned are
    // taken: one of `flags` set after the word was read stays for the next wait.
    uint32_t value = 0;
    // A zero-tick read takes the word as it is now without clearing anything, so bits already set
    // can satisfy the wait at once.
    xTaskNotifyWaitIndexed(kFlagsIndex, 0, 0, &value, 0);
    for (;;) {
        const bool met = all ? (value & flags) == flags : (value & flags) != 0;
        if (met) {
            if ((options & VeskFlagNoClear) == 0)
                ulTaskNotifyValueClearIndexed(nullptr, kFlagsIndex, value & flags);
            // The whole word is returned, including bits outside `flags`, but only value & flags
            // is cleared.
            return value;
        }
        // With no time-out the flags are only checked once, matching failed_wait's Resource case.
        if (timeout == 0) return VeskFlagErrorResource;
        TickType_t wait = portMAX_DELAY;
        if (timeout != VeskWaitForever) {
            const uint32_t elapsed = vesk_get_tick() - start;
            if (elapsed >= timeout) return VeskFlagErrorTimeout;
            // The remaining time is recomputed on each pass; with timeout 10 and 4 ticks spent,
            // the next wait is 6.
            wait = timeout - elapsed;
        }
        // Any notification on this index wakes the task, even one for unrelated bits, so the loop
        // checks again until the condition holds or the time runs out.
        xTaskNotifyWaitIndexed(kFlagsIndex, 0, 0, &value, wait);
    }
}

VeskThread* vesk_thread_internal::thread_of(VeskThreadId id) {
    // A null id gives null rather than asking the kernel about the calling task.
    return id ? static_cast<VeskThread*>(pvTaskGetThreadLocalStoragePointer(id, kThreadSlot))
              : nullptr;
}
