// Kernel calls that report on tasks: handles, names, states, stack figures, run-time statistics,
// and each task's thread-local storage pointers.
#include "kernel_internal.h"

using namespace vk;

namespace {

eTaskState state_of(const TCB* t) {
    if (t == K.current) return eRunning;
    const List* l = t->state_item.list;
    if (in_ready_list(t)) return eReady;
    if (l == &K.delayed || l == &K.waiting_forever) return eBlocked;
    if (l == &K.suspended) return eSuspended;
    return eDeleted;
}

// The least free stack a task has had, in words of its declared stack: every stack figure the
// kernel reports comes from here. The task runs on its host stack, which is larger (the host's
// frames are too); the bytes it has used there, from its thread's entry frame down to the
// deepest byte that no longer holds the paint, are taken from the declared size, down to 0. The
// stack of a thread that has not yet taken the kernel lock is not read (the thread may be writing
// its first frames at this moment): such a task has used none of it.
configSTACK_DEPTH_TYPE stack_high_water_words(const TCB* t) {
    if (!t->started) return t->stack_words;
    const uint8_t* deepest = deepest_unpainted(t->host_map + page_size(), t->entry_frame);
    const size_t used = static_cast<size_t>(t->entry_frame - deepest);
    const size_t declared = static_cast<size_t>(t->stack_words) * sizeof(StackType_t);
    return static_cast<configSTACK_DEPTH_TYPE>(
        used >= declared ? 0 : (declared - used) / sizeof(StackType_t));
}

}  // namespace

extern "C" {

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    if (is_holder()) return handle_of(K.current);
    Lock lk;
    return handle_of(K.current);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    Lock lk;
    return handle_of(K.idle);
}

char* pcTaskGetName(TaskHandle_t task) {
    Lock lk;
    return checked(task)->name;
}

eTaskState eTaskGetState(TaskHandle_t task) {
    Lock lk;
    if (task == nullptr) return eInvalid;
    TCB* t = task_of(task);
    return t ? state_of(t) : eDeleted;
}

configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t task) {
    Lock lk;
    return stack_high_water_words(checked(task));
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) {
    return uxTaskGetStackHighWaterMark2(task);
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    Lock lk;
    return K.task_count;
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* status_array, UBaseType_t array_size,
                                 configRUN_TIME_COUNTER_TYPE* total_run_time) {
    UBaseType_t n = 0;
    {
        Lock lk;
        if (array_size < K.task_count) return 0;
        if (K.sched == Sched::Running) account_run_time(K.current);
        for (TCB* t = K.all_head; t; t = t->all_next) {
            TaskStatus_t& s = status_array[n++];
            s.xHandle = handle_of(t);
            s.pcTaskName = t->name;
            s.eCurrentState = state_of(t);
            s.usStackHighWaterMark = stack_high_water_words(t);
            s.xTaskNumber = t->number;
            s.uxCurrentPriority = t->priority;
            s.uxBasePriority = t->base_priority;
            s.ulRunTimeCounter = t->run_time;
            s.pxStackBase = t->stack;
            s.pxTopOfStack = t->stack + t->stack_words - 1;
            s.pxEndOfStack = t->stack + t->stack_words - 1;
        }
    }
    if (total_run_time) *total_run_time = vesk_port_run_time_counter();
    return n;
}

configRUN_TIME_COUNTER_TYPE ulTaskGetIdleRunTimeCounter(void) {
    Lock lk;
    if (!K.idle) return 0;
    if (K.current == K.idle) account_run_time(K.idle);
    return K.idle->run_time;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value) {
    Lock lk;
    VK_ASSERT(index >= 0 &&
              index < static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS));
    checked(task)->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
    VK_ASSERT(index >= 0 &&
              index < static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS));
    if (is_holder()) return checked(task)->tls[index];
    Lock lk;
    return checked(task)->tls[index];
}

}  // extern "C"
