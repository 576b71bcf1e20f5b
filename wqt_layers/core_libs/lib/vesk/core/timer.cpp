/*
 * Wraps kernel software timers in heap objects that embed the kernel's static timer storage, so
 * each object's address yields its kernel handle. A timer is created with a placeholder period and
 * only runs once vesk_timer_start sets the real period, which also starts it. Expiries reach the
 * user callback through run_callback, which finds the object again through the timer ID. Freeing
 * and flushing queue work to the timer task and wait for it, so both refuse to run inside that
 * task.
 */
#include "timer.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <event_groups.h>
#include <task.h>
#include <timers.h>

#include "sync_internal.h"

struct VeskTimer {
    StaticTimer_t container;
    VeskTimerCallback callback;
    void* context;
};

namespace {

// Creation needs a non-zero period; the real one comes from vesk_timer_start.
constexpr TickType_t kPlaceholderPeriod = 1;
constexpr uint32_t kFlushDone = 1u;

TimerHandle_t handle(VeskTimer* t) {
    return reinterpret_cast<TimerHandle_t>(&t->container);
}

void run_callback(TimerHandle_t timer) {
    // The ID was set to the owning VeskTimer at creation.
    auto* t = static_cast<VeskTimer*>(pvTimerGetTimerID(timer));
    t->callback(t->context);
}

void check_not_in_timer_task(const char* what) {
    TaskHandle_t timer_task = xTimerGetTimerDaemonTaskHandle();
    // Waiting for the timer task from inside it would never return; before the daemon task exists
    // the handle is null and the check passes.
    if (timer_task != nullptr && xTaskGetCurrentTaskHandle() == timer_task) vesk_crash(what);
}

void flush_done(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

}  // namespace

VeskTimer* vesk_timer_alloc(VeskTimerCallback callback, VeskTimerType type, void* context) {
    vesk_sync::check_not_isr();
    vesk_check(callback != nullptr);
    auto* t = static_cast<VeskTimer*>(malloc(sizeof(VeskTimer)));
    t->callback = callback;
    t->context = context;
    // The kernel returns the address of the buffer it was given, so the handle must equal
    // `container`.
    vesk_check(xTimerCreateStatic(nullptr, kPlaceholderPeriod,
                                  type == VeskTimerTypePeriodic ? pdTRUE : pdFALSE, t, run_callback,
                                  &t->container) == handle(t));
    return t;
}

void vesk_timer_free(VeskTimer* timer) {
    vesk_check(timer != nullptr);
    vesk_sync::check_not_isr();
    check_not_in_timer_task("vesk_timer_free from a timer callback");
    if (xTimerDelete(handle(timer), 0) != pdPASS) vesk_crash(nullptr);
    // Waits until the queued delete is processed, so no callback can run after the free below.
    vesk_timer_flush();
    free(timer);
}

VeskStatus vesk_timer_start(VeskTimer* timer, uint32_t ticks) {
    vesk_check(timer != nullptr);
    vesk_sync::check_not_isr();
    vesk_check(ticks != VeskWaitForever);
    if (ticks == 0) vesk_crash("vesk_timer_start with 0 ticks");
    // Changing the period also starts a dormant timer or restarts a running one; with block time 0
    // a full command queue gives VeskStatusErrorResource.
    if (xTimerChangePeriod(handle(timer), ticks, 0) != pdPASS) return VeskStatusErrorResource;
    return VeskStatusOk;
}

VeskStatus vesk_timer_stop(VeskTimer* timer) {
    vesk_check(timer != nullptr);
    vesk_sync::check_not_isr();
    if (xTimerStop(handle(timer), 0) != pdPASS) vesk_crash(nullptr);
    return VeskStatusOk;
}

bool vesk_timer_is_running(VeskTimer* timer) {
    vesk_check(timer != nullptr);
    // Reads the state the timer task keeps, so a queued start or stop is not seen until it is
    // processed.
    return xTimerIsTimerActive(handle(timer)) != pdFALSE;
}

void vesk_timer_flush(void) {
    vesk_sync::check_not_isr();
    check_not_in_timer_task("vesk_timer_flush from a timer callback");
    // The group may live on the stack: it is deleted before returning, after the wait.
    StaticEventGroup_t buffer;
    EventGroupHandle_t done = xEventGroupCreateStatic(&buffer);
    // The pended call joins the same first-in-first-out command queue, so flush_done runs only
    // after every earlier command.
    vesk_check(xTimerPendFunctionCall(flush_done, done, kFlushDone, portMAX_DELAY) == pdPASS);
    xEventGroupWaitBits(done, kFlushDone, pdTRUE, pdFALSE, portMAX_DELAY);
    vEventGroupDelete(done);
}
