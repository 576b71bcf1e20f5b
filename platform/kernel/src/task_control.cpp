// Kernel calls that change a task's state from outside its own code path: delays, suspension and
// resumption, priorities.
#include "kernel_internal.h"

using namespace vk;

extern "C" {

void vTaskDelay(TickType_t ticks) {
    Lock lk;
    check_blocking_allowed();
    // The ticks that have come due are counted first, so that the delay counts from the time of
    // the call: the wall clock's are served at preemption points, once its tick thread has raised
    // the attention, which a loaded host may make late.
    g_attention.store(true, std::memory_order_relaxed);
    preempt_check(lk);
    if (ticks == 0) {
        K.yield_pending = K.rotate_pending = true;
    } else {
        block_current(lk, nullptr, ticks, false, true);
    }
    preempt_check(lk);
}

void vTaskSuspend(TaskHandle_t task) {
    Lock lk;
    TCB* t = checked(task);
    List::remove(&t->state_item);
    List::remove(&t->event_item);
    // A notification wait ends too: a notification that comes meanwhile is kept (the task sees it
    // when resumed) but does not ready the task.
    for (uint8_t& state : t->notify_state) {
        if (state == NotifyWaiting) state = NotifyNone;
    }
    t->suspended = true;
    K.suspended.push_back(&t->state_item);
    if (t == K.current && tl_task == t) {
        check_blocking_allowed();
        schedule(lk, false);
    }
    preempt_check(lk);
}

void vTaskResume(TaskHandle_t task) {
    Lock lk;
    TCB* t = checked(task);
    if (t->suspended && t->state_item.list == &K.suspended) {
        t->suspended = false;
        add_ready(t);
    }
    preempt_check(lk);
}

BaseType_t xTaskResumeFromISR(TaskHandle_t task) {
    Lock lk;
    TCB* t = checked(task);
    if (t->suspended && t->state_item.list == &K.suspended) {
        t->suspended = false;
        add_ready(t);
        return K.current && t->priority > K.current->priority ? pdTRUE : pdFALSE;
    }
    return pdFALSE;
}

void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
    Lock lk;
    TCB* t = checked(task);
    if (priority >= configMAX_PRIORITIES) priority = configMAX_PRIORITIES - 1;
    bool inherited = t->priority != t->base_priority;
    t->base_priority = priority;
    if (!inherited || priority > t->priority) task_set_priority(t, priority);
    preempt_check(lk);
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t task) {
    Lock lk;
    return checked(task)->priority;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t task) {
    return uxTaskPriorityGet(task);
}

}  // extern "C"
