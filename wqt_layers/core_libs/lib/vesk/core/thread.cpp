#include "thread.h"

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <semphr.h>
#include <task.h>
#include <vesk_hal_interrupt.h>
#include <vesk_hal_memory.h>

#include "check.h"
#include "log.h"
#include "memmgr.h"
#include "message_queue.h"
#include "sync_internal.h"
#include "vesk_string.h"

namespace {

constexpr char kTag[] = "VeskThread";
constexpr BaseType_t kThreadSlot = 1;  // thread-local slot holding the task's VeskThread
constexpr uint32_t kReaperQueueLength = 8;
constexpr uint32_t kFlagsIndex = 1;  // notification word of thread flags
constexpr uint32_t kFlagsInvalid = 0x80000000u;
constexpr uint32_t kJoinPollTicks = 2;
constexpr uint32_t kTraceSettleMs = 33;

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

}  // namespace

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

struct VeskThreadList {
    VeskThreadListItem** items;
    size_t size;
    size_t capacity;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
    uint32_t sightings;  // enumerations so far
};

namespace {

VeskMessageQueue* g_reaper = nullptr;

char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

void set_state(VeskThread* thread, VeskThreadState state) {
    thread->state = state;
    if (thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

void check_stopped(VeskThread* thread) {
    vesk_check(thread != nullptr);
    vesk_check(thread->state == VeskThreadStateStopped);
}

VeskThread* thread_of(VeskThreadId id) {
    return id ? static_cast<VeskThread*>(pvTaskGetThreadLocalStoragePointer(id, kThreadSlot))
              : nullptr;
}

void common_init(VeskThread* thread) {
    thread->output.buffer = vesk_string_alloc();
    thread->input.unread_buffer = vesk_string_alloc();
    thread->priority = VeskThreadPriorityNormal;
    thread->signal_lock = xSemaphoreCreateRecursiveMutexStatic(&thread->signal_lock_buffer);
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = strdup("driver");
    } else {
        VeskThread* creator = vesk_thread_get_current();
        thread->appid = strdup(creator && creator->appid ? creator->appid : "unknown");
    }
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

// The thread's stream, or null in an interrupt or the reset context (no thread of its own),
// whose output goes straight to the log.
VeskThread* current_for_streams() {
    if (vesk_kernel_is_irq_or_masked() || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)
        return nullptr;
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);  // a bare kernel task has no streams
    return thread;
}

void write_out(VeskThread* thread, const char* data, size_t size) {
    if (size == 0) return;
    if (thread && thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vesk_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void flush(VeskThread* thread) {
    VeskString* line = thread->output.buffer;
    if (vesk_string_empty(line)) return;
    write_out(thread, vesk_string_get_cstr(line), vesk_string_size(line));
    vesk_string_reset(line);
}

// The entry of every thread's kernel task.
void thread_body(void* context) {
    auto* thread = static_cast<VeskThread*>(context);
    vesk_check(thread != nullptr);
    vesk_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadSlot) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadSlot, thread);
    vesk_check(thread->state == VeskThreadStateStarting);
    set_state(thread, VeskThreadStateRunning);
    const VeskThreadId id = vesk_thread_get_current_id();
    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(id);

    thread->ret = thread->callback(thread->context);

    if (thread->is_service) vesk_crash("Service threads MUST NOT return");
    vesk_check(thread->state == VeskThreadStateRunning);
    // The last line goes out before the balance is taken: its buffer is no leak.
    flush(thread);
    if (thread->heap_trace_enabled) {
        vesk_delay_ms(kTraceSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(id);
        const char* name = thread->name ? thread->name : "Thread";
        if (thread->heap_size == 0) {
            vesk_log_info(kTag, "%s allocation balance: %zu", name, thread->heap_size);
        } else {
            vesk_log_error(kTag, "%s allocation balance: %zu", name, thread->heap_size);
        }
        memmgr_heap_disable_thread_trace(id);
    }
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
    vesk_check(vesk_message_queue_get(g_reaper, &thread, VeskWaitForever) == VeskStatusOk);
    const VeskThreadId id = vesk_thread_get_id(thread);
    // The task's slot must name this thread; the task is gone (and its slot with it) once deleted.
    vesk_check(pvTaskGetThreadLocalStoragePointer(id, kThreadSlot) == thread);
    vTaskDelete(id);
    set_state(thread, VeskThreadStateStopped);
}

VeskThread* vesk_thread_alloc(void) {
    auto* thread = static_cast<VeskThread*>(calloc(1, sizeof(VeskThread)));
    common_init(thread);
    return thread;
}

VeskThread* vesk_thread_alloc_ex(const char* name, size_t stack_size, VeskThreadCallback callback,
                                 void* context) {
    VeskThread* thread = vesk_thread_alloc();
    vesk_thread_set_name(thread, name);
    vesk_thread_set_stack_size(thread, stack_size);
    vesk_thread_set_callback(thread, callback);
    vesk_thread_set_context(thread, context);
    return thread;
}

VeskThread* vesk_thread_alloc_service(const char* name, size_t stack_size,
                                      VeskThreadCallback callback, void* context) {
    vesk_check(stack_size > 0 && stack_size <= VESK_THREAD_MAX_STACK_SIZE && stack_size % 4 == 0);
    auto* thread = static_cast<VeskThread*>(memmgr_alloc_from_pool(sizeof(VeskThread)));
    memset(thread, 0, sizeof(VeskThread));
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
    vesk_check(stack_size > 0 && stack_size <= VESK_THREAD_MAX_STACK_SIZE && stack_size % 4 == 0);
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
    set_state(thread, VeskThreadStateStarting);
    TaskHandle_t task =
        xTaskCreateStatic(thread_body, thread->name ? thread->name : "", thread->stack_size / 4,
                          thread, thread->priority, thread->stack_buffer, &thread->container);
    vesk_check(task == reinterpret_cast<TaskHandle_t>(&thread->container));
}

bool vesk_thread_join(VeskThread* thread) {
    vesk_check(thread != nullptr);
    vesk_check(!thread->is_service);
    vesk_check(thread != vesk_thread_get_current());
    while (thread->state != VeskThreadStateStopped) vesk_delay_tick(kJoinPollTicks);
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
    return reinterpret_cast<VeskThreadId>(&thread->container);
}

VeskThread* vesk_thread_get_current(void) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
    return thread_of(xTaskGetCurrentTaskHandle());
}

VeskThreadId vesk_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

const char* vesk_thread_get_name(VeskThreadId thread_id) {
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
    return uxTaskGetStackHighWaterMark(thread_id) * sizeof(StackType_t);
}

void vesk_thread_set_current_priority(VeskThreadPriority priority) {
    vesk_check(priority <= VeskThreadPriorityIsr);
    vTaskPrioritySet(nullptr, priority);
}

void vesk_thread_yield(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    taskYIELD();
}

bool vesk_thread_signal(VeskThread* thread, uint32_t signal, void* arg) {
    vesk_check(thread != nullptr);
    const vesk_sync::KernelRecursiveLock lock(thread->signal_lock);
    if (!thread->signal_callback) return false;
    thread->signal_callback(signal, arg, thread->signal_context);
    return true;
}

const char* vesk_thread_state_name(int kernel_state) {
    static const char* const kNames[] = {"Running",   "Ready",   "Blocked",
                                         "Suspended", "Deleted", "Invalid"};
    if (kernel_state < 0 || kernel_state >= 6) return "?";
    return kNames[kernel_state];
}

void* vesk_thread_local_storage_pointer_get(uint32_t index) {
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
    return previous | flags;
}

uint32_t vesk_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (vesk_kernel_is_irq_or_masked()) return VeskFlagErrorISR;
    if (flags & kFlagsInvalid) return VeskFlagErrorParameter;
    const bool all = (options & VeskFlagWaitAll) != 0;
    const uint32_t start = vesk_get_tick();
    // The bits collect in the notification word and are only taken (cleared) when the wait
    // succeeds, so a wait that fails leaves every bit that did arrive.
    uint32_t value = 0;
    xTaskNotifyWaitIndexed(kFlagsIndex, 0, 0, &value, 0);
    for (;;) {
        const bool met = all ? (value & flags) == flags : (value & flags) != 0;
        if (met) {
            if ((options & VeskFlagNoClear) == 0)
                ulTaskNotifyValueClearIndexed(nullptr, kFlagsIndex, flags);
            return value;
        }
        if (timeout == 0) return VeskFlagErrorResource;
        TickType_t wait = portMAX_DELAY;
        if (timeout != VeskWaitForever) {
            const uint32_t elapsed = vesk_get_tick() - start;
            if (elapsed >= timeout) return VeskFlagErrorTimeout;
            wait = timeout - elapsed;
        }
        xTaskNotifyWaitIndexed(kFlagsIndex, 0, 0, &value, wait);
    }
}

void vesk_thread_set_stdout_callback(VeskThreadStdoutWriteCallback callback, void* context) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);
    flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void vesk_thread_set_stdin_callback(VeskThreadStdinReadCallback callback, void* context) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t vesk_thread_stdout_write(const char* data, size_t size) {
    VeskThread* thread = current_for_streams();
    if (thread == nullptr) {
        // An interrupt or the reset context has no line buffer: the bytes go out at once.
        if (data && size) write_out(nullptr, data, size);
        return size;
    }
    if (data == nullptr || size == 0) {
        flush(thread);
        return size;
    }
    if (data[size - 1] == '\n') {
        flush(thread);
        write_out(thread, data, size);
        return size;
    }
    for (size_t i = 0; i < size; ++i) {
        vesk_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') flush(thread);
    }
    return size;
}

int vesk_thread_stdout_flush(void) {
    VeskThread* thread = current_for_streams();
    if (thread) flush(thread);
    return 0;
}

size_t vesk_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);
    VeskString* unread = thread->input.unread_buffer;
    size_t taken = vesk_string_size(unread) < size ? vesk_string_size(unread) : size;
    if (taken) {
        memcpy(buffer, vesk_string_get_cstr(unread), taken);
        vesk_string_right(unread, taken);
    }
    if (taken < size && thread->input.read_callback) {
        taken += thread->input.read_callback(buffer + taken, size - taken, timeout,
                                             thread->input.context);
    }
    return taken;
}

// ---------------------------------------------------------------------------------------------
// Thread list

VeskThreadList* vesk_thread_list_alloc(void) {
    return static_cast<VeskThreadList*>(calloc(1, sizeof(VeskThreadList)));
}

void vesk_thread_list_free(VeskThreadList* list) {
    vesk_check(list != nullptr);
    for (size_t i = 0; i < list->size; ++i) free(list->items[i]);
    free(list->items);
    free(list);
}

size_t vesk_thread_list_size(VeskThreadList* list) {
    vesk_check(list != nullptr);
    return list->size;
}

VeskThreadListItem* vesk_thread_list_get_at(VeskThreadList* list, size_t index) {
    vesk_check(list != nullptr);
    vesk_check(index < list->size);
    return list->items[index];
}

VeskThreadListItem* vesk_thread_list_get_or_insert(VeskThreadList* list, VeskThreadId thread_id) {
    vesk_check(list != nullptr);
    for (size_t i = 0; i < list->size; ++i) {
        if (list->items[i]->thread == thread_id) return list->items[i];
    }
    if (list->size == list->capacity) {
        list->capacity = list->capacity ? list->capacity * 2 : 16;
        list->items =
            static_cast<VeskThreadListItem**>(realloc(list->items, list->capacity * sizeof(void*)));
    }
    auto* item = static_cast<VeskThreadListItem*>(calloc(1, sizeof(VeskThreadListItem)));
    item->thread = thread_id;
    list->items[list->size++] = item;
    return item;
}

namespace {

// Removes the items of vanished tasks and computes the CPU shares. An item is stale when its
// tick differs from this enumeration's tick, or, for an enumeration, when that enumeration did
// not see it: two enumerations may fall in the same tick.
void process(VeskThreadList* list, uint32_t runtime, uint32_t tick, const uint32_t* sighting) {
    vesk_check(list != nullptr);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = vesk_hal_interrupt_get_time_in_isr_total();
    const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    size_t kept = 0;
    for (size_t i = 0; i < list->size; ++i) {
        VeskThreadListItem* item = list->items[i];
        if (item->tick != tick || (sighting && item->sighting != *sighting)) {
            free(item);
            continue;
        }
        const uint32_t delta = item->counter_current - item->counter_previous;
        float cpu = 0;
        if (delta && item->counter_previous && item->counter_current && runtime_delta) {
            cpu = static_cast<float>(delta) / static_cast<float>(runtime_delta) * 100.0f;
            if (cpu > 200.0f) cpu = 0;
        }
        item->cpu = cpu;
        list->items[kept++] = item;
    }
    list->size = kept;
}

}  // namespace

bool vesk_thread_enumerate(VeskThreadList* list) {
    vesk_check(list != nullptr);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    uint32_t runtime = 0;
    uint32_t tick;
    {
        VeskSchedulerSuspension suspended;
        tick = vesk_get_tick();
        const UBaseType_t count = uxTaskGetNumberOfTasks();
        auto* status = static_cast<TaskStatus_t*>(malloc(sizeof(TaskStatus_t) * count));
        const UBaseType_t n = uxTaskGetSystemState(status, count, &runtime);
        for (UBaseType_t i = 0; i < n; ++i) {
            const TaskStatus_t& s = status[i];
            VeskThreadListItem* item = vesk_thread_list_get_or_insert(list, s.xHandle);
            VeskThread* thread = thread_of(s.xHandle);
            item->app_id = thread && thread->appid ? thread->appid : "system";
            item->name = s.pcTaskName;
            item->priority = s.uxCurrentPriority;
            item->stack_address = reinterpret_cast<uintptr_t>(s.pxStackBase);
            const size_t traced = memmgr_heap_get_thread_memory(s.xHandle);
            item->heap = traced == SIZE_MAX ? 0 : traced;
            item->stack_size =
                static_cast<size_t>(s.pxEndOfStack - s.pxStackBase) * sizeof(StackType_t) + 4;
            item->stack_min_free =
                static_cast<size_t>(s.usStackHighWaterMark) * sizeof(StackType_t);
            item->state = vesk_thread_state_name(s.eCurrentState);
            item->counter_previous = item->counter_current;
            item->counter_current = s.ulRunTimeCounter;
            item->tick = tick;
            item->sighting = list->sightings + 1;
        }
        free(status);
    }
    ++list->sightings;
    process(list, runtime, tick, &list->sightings);
    return true;
}

void vesk_thread_list_process(VeskThreadList* list, uint32_t runtime, uint32_t tick) {
    process(list, runtime, tick, nullptr);
}

float vesk_thread_list_get_isr_time(VeskThreadList* list) {
    vesk_check(list != nullptr);
    const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if (runtime_delta == 0) return 0;
    return static_cast<float>(list->isr_current - list->isr_previous) /
           static_cast<float>(runtime_delta);
}
