// Task notifications: each task's array of notification values and states.
#include "kernel_internal.h"

using namespace vk;

namespace {

// Applies the action to one notification slot, then marks it received and readies the task if it
// was blocked waiting on that slot. The value before the action goes to previous_value even when
// the call fails. For example, with value 5, eIncrement leaves 6 and reports 5.
BaseType_t notify_locked(TCB* t, UBaseType_t index, uint32_t value, eNotifyAction action,
                         uint32_t* previous_value) {
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if (previous_value) *previous_value = t->notify_value[index];
    uint8_t old_state = t->notify_state[index];
    switch (action) {
        case eNoAction:
            break;
        case eSetBits:
            t->notify_value[index] |= value;
            break;
        case eIncrement:
            ++t->notify_value[index];
            break;
        case eSetValueWithOverwrite:
            t->notify_value[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            // An unread notification is kept: the call fails and leaves both value and state as
            // they were.
            if (old_state == NotifyReceived) return pdFAIL;
            t->notify_value[index] = value;
            break;
    }
    t->notify_state[index] = NotifyReceived;
    // Only a task waiting on this slot is readied; wake_task requests a yield when it outranks the
    // current task.
    if (old_state == NotifyWaiting) wake_task(t, WakeReason::Event);
    return pdPASS;
}

}  // namespace

extern "C" {

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value,
                              eNotifyAction action, uint32_t* previous_value) {
    Lock lk;
    BaseType_t r = notify_locked(checked(task), index, value, action, previous_value);
    // Done after the change so that a higher-priority task just readied gets the processor before
    // this call returns.
    preempt_check(lk);
    return r;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value,
                                     eNotifyAction action, uint32_t* previous_value,
                                     BaseType_t* higher_priority_task_woken) {
    Lock lk;
    TCB* t = checked(task);
    // Read before notify_locked, which sets the state to received and would hide that the task was
    // waiting.
    bool was_waiting = t->notify_state[index] == NotifyWaiting;
    BaseType_t r = notify_locked(t, index, value, action, previous_value);
    // No switch happens here; the caller learns of it through the flag, which is only ever set,
    // never cleared.
    if (was_waiting && K.current && t->priority > K.current->priority &&
        higher_priority_task_woken) {
        *higher_priority_task_woken = pdTRUE;
    }
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry,
                                  uint32_t clear_on_exit, uint32_t* value,
                                  TickType_t ticks_to_wait) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = K.current;
    VK_ASSERT(t != nullptr && tl_task == t && !in_isr());
    // A notification already received returns at once, without the clear on entry and without
    // blocking.
    if (t->notify_state[index] != NotifyReceived) {
        t->notify_value[index] &= ~clear_on_entry;
        t->notify_state[index] = NotifyWaiting;
        // A wait of 0 only polls. Blocking uses no event list; a notification or the timeout
        // readies the task.
        if (ticks_to_wait > 0) block_current(lk, nullptr, ticks_to_wait);
    }
    if (value) *value = t->notify_value[index];
    BaseType_t r = pdFALSE;
    // A timeout leaves the state at waiting, so the result is pdFALSE and clear_on_exit is not
    // applied.
    if (t->notify_state[index] == NotifyReceived) {
        t->notify_value[index] &= ~clear_on_exit;
        r = pdTRUE;
    }
    // Back to none, so that the next wait blocks until a new notification comes.
    t->notify_state[index] = NotifyNone;
    preempt_check(lk);
    return r;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t task, UBaseType_t index,
                                   BaseType_t* higher_priority_task_woken) {
    xTaskGenericNotifyFromISR(task, index, 0, eIncrement, nullptr, higher_priority_task_woken);
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_on_exit,
                                 TickType_t ticks_to_wait) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = K.current;
    VK_ASSERT(t != nullptr && tl_task == t && !in_isr());
    // The task blocks only when the count is 0. With a value of 3, the call returns 3 and leaves 0
    // if clear_on_exit is set, or 2 otherwise.
    if (t->notify_value[index] == 0) {
        t->notify_state[index] = NotifyWaiting;
        if (ticks_to_wait > 0) block_current(lk, nullptr, ticks_to_wait);
    }
    uint32_t v = t->notify_value[index];
    if (v) t->notify_value[index] = clear_on_exit ? 0 : v - 1;
    t->notify_state[index] = NotifyNone;
    preempt_check(lk);
    return v;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = checked(task);
    // Only a pending notification is cleared; a waiting state is left as it is.
    if (t->notify_state[index] != NotifyReceived) return pdFALSE;
    t->notify_state[index] = NotifyNone;
    return pdTRUE;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index,
                                       uint32_t bits_to_clear) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = checked(task);
    // Returns the value before clearing: 0b1011 with bits 0b0011 returns 0b1011 and leaves 0b1000.
    uint32_t v = t->notify_value[index];
    t->notify_value[index] &= ~bits_to_clear;
    return v;
}

}  // extern "C"
