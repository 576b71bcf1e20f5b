/*
 * A per-thread event loop that sleeps on one indexed task notification, whose bits say what to do:
 * serve a signalled object, apply timer requests, run pending calls, deliver custom events, or
 * stop. Objects subscribe through a contract that yields their link and their level; notifiers in
 * any context put the item on the waiting list and set the Event bit. Timers and the tick live on
 * the owner thread. Timer start, stop and free are queued as requests and applied by the loop, so
 * a running timer changes state only between turns. Each turn sleeps at most until the first timer
 * or tick is due, and serves at most one waiting item.
 */
#include "event_loop.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <task.h>

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "list.h"
#include "log.h"
#include "thread.h"

namespace {

constexpr char kTag[] = "VeskEventLoop";
// The loop uses notification index 2 of its thread; alloc clears both that slot's state and its
// value.
constexpr UBaseType_t kNotifyIndex = 2;
// Only these bits are cleared when a wait returns, and only these count as unprocessed at free.
constexpr uint32_t kAllFlags = VeskEventLoopFlagEvent | VeskEventLoopFlagStop |
                               VeskEventLoopFlagTimer | VeskEventLoopFlagPending |
                               VeskEventLoopFlagCustom;

// A callback queued by vesk_event_loop_pend_callback; it is freed after it runs, or without
// running when the loop is freed.
struct PendingCall {
    VeskEventLoopPendingCallback callback;
    void* context;
    VeskListLink<PendingCall> link;
};

}  // namespace

// One subscription, which sits in the object's link slot for its direction and in its loop's tree
// until it is unsubscribed.
struct VeskEventLoopItem {
    VeskEventLoop* owner;  // null once unsubscribed while its callback ran
    VeskEventLoopEvent event;
    void* object;
    const VeskEventLoopContract* contract;
    VeskEventLoopEventCallback callback;
    void* callback_context;
    VeskListLink<VeskEventLoopItem> wait_link;  // on the loop's waiting list while signalled
    VeskListLink<VeskEventLoopItem> tree_link;  // the loop's subscriptions, one per object
};

// A timer owned by one loop. start_time and interval describe the running period, next_interval
// holds the one a queued start will use, and request keeps the last queued change until the loop
// applies it.
struct VeskEventLoopTimer {
    VeskEventLoop* owner;
    VeskEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    VeskListLink<VeskEventLoopTimer> list_link;   // the running timers, by remaining time
    VeskListLink<VeskEventLoopTimer> queue_link;  // the requests not applied yet, oldest first
    VeskEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

// Allocated by one thread and used from it only, except for the waiting list, the custom events
// and the wake-ups. Other threads and interrupts touch those under critical sections.
struct VeskEventLoop {
    VeskThreadId thread_id;
    VeskEventLoopState state;
    VeskEventLoopItem* current_item;
    VeskList<VeskEventLoopItem, &VeskEventLoopItem::tree_link> tree;
    VeskList<VeskEventLoopItem, &VeskEventLoopItem::wait_link> waiting;
    VeskList<VeskEventLoopTimer, &VeskEventLoopTimer::list_link> timers;
    VeskList<VeskEventLoopTimer, &VeskEventLoopTimer::queue_link> requests;
    VeskList<PendingCall, &PendingCall::link> pending;
    struct {
        uint32_t interval;
        uint32_t prev_time;
        VeskEventLoopTickCallback callback;
        void* callback_context;
    } tick;
    struct {
        uint32_t events;
        VeskEventLoopCustomEventCallback callback;
        void* context;
    } custom;
    bool installed_signal_callback;
};

namespace {

// Every owner-only call requires the calling thread to be the one that allocated the loop.
void check_owner(VeskEventLoop* loop) {
    vesk_check(loop != nullptr);
    vesk_check(loop->thread_id == vesk_thread_get_current_id());
}

// The flags are ORed into the thread's notification value, so wakes from several sources before
// the loop runs merge into one wake-up that carries all their flags.
void wake(VeskEventLoop* loop, uint32_t flags) {
    if (vesk_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskNotifyIndexedFromISR(loop->thread_id, kNotifyIndex, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(loop->thread_id, kNotifyIndex, flags, eSetBits);
    }
}

// The waiting list is guarded by critical sections: notifiers may be other threads or interrupts.
void item_notify(VeskEventLoopItem* item) {
    VeskCriticalSection section;
    vesk_assert(item->owner != nullptr);
    // An item that is already waiting is not queued twice; a repeated notification only repeats
    // the wake.
    if (!item->owner->waiting.is_linked(item)) item->owner->waiting.push_back(item);
    wake(item->owner, VeskEventLoopFlagEvent);
}

VeskEventLoopItem* tree_find(VeskEventLoop* loop, void* object) {
    return loop->tree.find_if([object](VeskEventLoopItem* item) { return item->object == object; });
}

// Only the direction bits pick the slot; a value that is neither exactly In nor exactly Out
// crashes.
VeskEventLoopItem** link_slot(VeskEventLoopLink* link, VeskEventLoopEvent event) {
    switch (event & VeskEventLoopEventMask) {
        case VeskEventLoopEventIn:
            return &link->item_in;
        case VeskEventLoopEventOut:
            return &link->item_out;
        default:
            vesk_crash(nullptr);
    }
}

// Timers.
uint32_t remaining(uint32_t start, uint32_t interval, uint32_t now) {
    // Unsigned subtraction stays right across a tick wrap: with start 0xFFFFFFF0 and interval 32,
    // at tick 0x10 the elapsed time is 32, so 0 remains.
    const uint32_t elapsed = now - start;
    return elapsed < interval ? interval - elapsed : 0;
}

// Ordered by remaining time; equal times keep their start order.
void timer_insert(VeskEventLoop* loop, VeskEventLoopTimer* t, uint32_t now) {
    // Steps back from the end past every timer with more remaining time, then inserts after the
    // last one whose remaining time does not exceed its own. With remaining times 5, 10 and 20, a
    // new 10 lands after the existing 10.
    const uint32_t mine = remaining(t->start_time, t->interval, now);
    VeskEventLoopTimer* after = loop->timers.back();
    while (after && remaining(after->start_time, after->interval, now) > mine)
        after = loop->timers.prev(after);
    loop->timers.insert_after(after, t);
}

void queue_request(VeskEventLoopTimer* t, VeskEventLoopTimerRequest request) {
    vesk_check(t != nullptr);
    VeskEventLoop* loop = t->owner;
    check_owner(loop);
    // A timer whose free is queued takes no further requests.
    vesk_check(t->request != VeskEventLoopTimerRequestFree);
    // The newer request wins and moves to the end of the queue.
    loop->requests.remove(t);
    t->request = request;
    loop->requests.push_back(t);
    // The request waits for the loop's next turn; until then, active and interval still describe
    // the old state.
    wake(loop, VeskEventLoopFlagTimer);
}

void apply_timer_requests(VeskEventLoop* loop) {
    while (VeskEventLoopTimer* t = loop->requests.pop_front()) {
        // A running timer always leaves the ordered list first. A start then re-inserts it by its
        // new remaining time, while a stop or free leaves it out.
        if (t->active) loop->timers.remove(t);
        switch (t->request) {
            case VeskEventLoopTimerRequestStart:
                t->active = true;
                // The interval given to start takes effect only here; restart copied the current
                // interval, so it reruns the same period.
                t->interval = t->next_interval;
                t->start_time = vesk_get_tick();
                t->request = VeskEventLoopTimerRequestNone;
                // start_time is now, so the timer goes in by its full interval.
                timer_insert(loop, t, t->start_time);
                break;
            case VeskEventLoopTimerRequestStop:
                t->active = false;
                t->request = VeskEventLoopTimerRequestNone;
                break;
            case VeskEventLoopTimerRequestFree:
                // The timer is out of both lists at this point, so its memory can go.
                free(t);
                break;
            default:
                vesk_crash(nullptr);
        }
    }
}

bool process_expired_timer(VeskEventLoop* loop) {
    VeskEventLoopTimer* t = loop->timers.front();
    if (!t) return false;
    const uint32_t now = vesk_get_tick();
    // The list is ordered by remaining time, so only the front can be due first, and at most one
    // timer fires per turn.
    if (now - t->start_time < t->interval) return false;
    // A timer with a stop or free queued does not fire; apply_timer_requests settles it on the
    // Timer wake.
    if (t->request == VeskEventLoopTimerRequestStop || t->request == VeskEventLoopTimerRequestFree)
        return false;
    // The timer is taken out and put into its next state before the callback runs, so a callback
    // that queues requests for it sees the timer already rescheduled or inactive.
    loop->timers.remove(t);
    if (t->periodic) {
        // Late by several periods: one call, and the phase is kept.
        t->start_time += t->interval * ((now - t->start_time) / t->interval);
        timer_insert(loop, t, now);
    } else {
        // A one-shot timer stays allocated until it is freed, and restart can run it again.
        t->active = false;
    }
    t->callback(t->context);
    return true;
}

void process_tick(VeskEventLoop* loop) {
    if (!loop->tick.callback) return;
    if (vesk_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // prev_time advances by one interval, not to now, so the tick keeps its phase. After a long
    // delay the wait time is 0, and the tick fires once per turn until it catches up.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

uint32_t wait_time(VeskEventLoop* loop) {
    const uint32_t now = vesk_get_tick();
    // With no timer and no tick, the loop sleeps until it is notified.
    uint32_t wait = VeskWaitForever;
    if (const VeskEventLoopTimer* first = loop->timers.front()) {
        wait = remaining(first->start_time, first->interval, now);
    }
    if (loop->tick.callback) {
        const uint32_t t = remaining(loop->tick.prev_time, loop->tick.interval, now);
        if (t < wait) wait = t;
    }
    return wait;
}

void run_pending(VeskEventLoop* loop) {
    while (PendingCall* call = loop->pending.pop_front()) {
        // Each call is popped before it runs, so a callback that pends another call appends it and
        // it runs in this same drain.
        call->callback(call->context);
        free(call);
    }
}

void deliver_custom(VeskEventLoop* loop) {
    if (!loop->custom.callback) return;
    uint32_t events;
    {
        // The events are taken and zeroed under a section because setters may be interrupts or
        // other threads; events set after this are delivered on the next wake.
        VeskCriticalSection section;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

void process_waiting(VeskEventLoop* loop) {
    VeskEventLoopItem* item;
    {
        VeskCriticalSection section;
        // Serves one item per turn; if more items remain, the loop is woken again at the end, so
        // timers and the other flags get a turn between items.
        item = loop->waiting.pop_front();
    }
    if (!item) return;
    loop->current_item = item;
    // A once-subscription is removed before its callback runs; as the current item it is only
    // detached, and it is freed below.
    if (item->event & VeskEventLoopEventFlagOnce) vesk_event_loop_unsubscribe(loop, item->object);
    // The level is asked for the direction only: the flags are the loop's business.
    const auto direction = static_cast<VeskEventLoopEvent>(item->event & VeskEventLoopEventMask);
    VeskEventLoopProcessStatus status = VeskEventLoopProcessStatusComplete;
    // Edge items fire on every notification. Level items fire only if their condition holds now,
    // and are queued again while it still holds after the callback.
    if (item->event & VeskEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        // An object unsubscribed by its callback may be gone: its level is not asked again.
        if (item->owner && item->contract->get_level(item->object, direction)) {
            status = VeskEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;
    // Also covers a callback that unsubscribed its own object: its item is freed here, after the
    // callback, and not requeued.
    if (item->owner == nullptr) status = VeskEventLoopProcessStatusFreeLater;
    switch (status) {
        case VeskEventLoopProcessStatusIncomplete:
            item_notify(item);
            break;
        case VeskEventLoopProcessStatusFreeLater:
            free(item);
            break;
        case VeskEventLoopProcessStatusComplete:
            break;
    }
    bool more;
    {
        VeskCriticalSection section;
        more = !loop->waiting.empty();
    }
    // Several items notified before this turn merged into one wake-up whose bit this turn
    // consumed, so the bit is set again while items remain.
    if (more) wake(loop, VeskEventLoopFlagEvent);
}

}  // namespace

// Called by the objects from any context; In is checked before Out, and a direction with no
// subscriber does nothing.
void vesk_event_loop_link_notify(VeskEventLoopLink* link, VeskEventLoopEvent event) {
    vesk_check(link != nullptr);
    VeskCriticalSection section;
    VeskEventLoopItem* item;
    if (event & VeskEventLoopEventIn) {
        item = link->item_in;
    } else if (event & VeskEventLoopEventOut) {
        item = link->item_out;
    } else {
        vesk_crash(nullptr);
    }
    if (item) item_notify(item);
}

VeskEventLoop* vesk_event_loop_alloc(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // Zeroed memory leaves no tick or custom callback set, no custom events and no installed
    // signal callback.
    auto* loop = static_cast<VeskEventLoop*>(calloc(1, sizeof(VeskEventLoop)));
    loop->thread_id = vesk_thread_get_current_id();
    vesk_check(loop->thread_id != nullptr);
    // Clears stale state and bits on this index, so notifications from before the loop existed do
    // not show up as work.
    xTaskNotifyStateClearIndexed(nullptr, kNotifyIndex);
    ulTaskNotifyValueClearIndexed(nullptr, kNotifyIndex, 0xFFFFFFFFu);
    VeskThread* thread = vesk_thread_get_current();
    // Only a thread that has no signal callback gets this loop's; installed_signal_callback
    // records that free must remove it.
    if (thread && !vesk_thread_has_signal_callback(thread)) {
        vesk_thread_set_signal_callback(thread, vesk_event_loop_signal_callback, loop);
        loop->installed_signal_callback = true;
    }
    return loop;
}

void vesk_event_loop_free(VeskEventLoop* loop) {
    check_owner(loop);
    vesk_check(loop->state == VeskEventLoopStateStopped);
    if (loop->installed_signal_callback) {
        // Under the thread's signal lock: once this returns, no signal reaches this loop.
        vesk_thread_set_signal_callback(vesk_thread_get_current(), nullptr, nullptr);
    }
    // Queued frees run here, so timers freed just before this call are released; a timer still
    // running makes the next check fail.
    apply_timer_requests(loop);
    vesk_check(loop->timers.empty());
    vesk_check(loop->waiting.empty());
    // Every subscription must be removed before the loop is freed.
    if (!loop->tree.empty()) vesk_crash("vesk_event_loop_free with subscribed objects");
    while (PendingCall* call = loop->pending.pop_front()) free(call);
    // Leftover flags are only logged; the loop is freed regardless.
    const uint32_t left =
        ulTaskNotifyValueClearIndexed(nullptr, kNotifyIndex, 0xFFFFFFFFu) & kAllFlags;
    if (left)
        vesk_log_debug(kTag, "Some events were not processed: 0x%lx",
                       static_cast<unsigned long>(left));
    free(loop);
}

void vesk_event_loop_run(VeskEventLoop* loop) {
    check_owner(loop);
    // The tick's phase starts when the loop runs, not at tick_set.
    if (loop->tick.callback) loop->tick.prev_time = vesk_get_tick();
    loop->state = VeskEventLoopStateRunning;
    // What a stop left behind is served in this run.
    uint32_t left = 0;
    {
        VeskCriticalSection section;
        if (!loop->waiting.empty()) left |= VeskEventLoopFlagEvent;
        if (loop->custom.events && loop->custom.callback) left |= VeskEventLoopFlagCustom;
    }
    if (!loop->requests.empty()) left |= VeskEventLoopFlagTimer;
    if (!loop->pending.empty()) left |= VeskEventLoopFlagPending;
    if (left) wake(loop, left);

    for (;;) {
        const uint32_t timeout = wait_time(loop);
        uint32_t flags = 0;
        const BaseType_t woke =
            xTaskNotifyWaitIndexed(kNotifyIndex, 0, kAllFlags, &flags,
                                   timeout == VeskWaitForever ? portMAX_DELAY : timeout);
        if (woke == pdTRUE) {
            // Stop wins over any other bit in the same wake-up; the work those bits stood for is
            // picked up by the next run.
            if (flags & VeskEventLoopFlagStop) {
                loop->state = VeskEventLoopStateStopped;
                return;
            }
            if (flags & VeskEventLoopFlagEvent) process_waiting(loop);
            if (flags & VeskEventLoopFlagTimer) apply_timer_requests(loop);
            if (flags & VeskEventLoopFlagPending) run_pending(loop);
            if (flags & VeskEventLoopFlagCustom) deliver_custom(loop);
        }
        // Each turn fires at most one expired timer, or else the tick.
        if (!process_expired_timer(loop)) process_tick(loop);
    }
}

void vesk_event_loop_object_subscribe(VeskEventLoop* loop, void* object,
                                      const VeskEventLoopContract* contract,
                                      VeskEventLoopEvent event, VeskEventLoopEventCallback callback,
                                      void* context) {
    check_owner(loop);
    vesk_check(object != nullptr);
    vesk_assert(contract != nullptr);
    vesk_check(callback != nullptr);
    auto* item = static_cast<VeskEventLoopItem*>(calloc(1, sizeof(VeskEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    {
        VeskCriticalSection section;
        // The lookup and both slot checks happen in one section, because notifiers read the slots
        // from other contexts.
        vesk_check(tree_find(loop, object) == nullptr);  // one subscription per object per loop
        VeskEventLoopItem** slot = link_slot(contract->get_link(object), event);
        // A taken slot means another subscription, from this loop or another, already holds this
        // direction of the object.
        vesk_check(*slot == nullptr);  // one subscriber per direction, across all loops
        *slot = item;
        loop->tree.push_front(item);
    }
    // A level object that is ready already (a queue holding messages) is served without waiting.
    if (!(event & VeskEventLoopEventFlagEdge) &&
        contract->get_level(object,
                            static_cast<VeskEventLoopEvent>(event & VeskEventLoopEventMask))) {
        item_notify(item);
    }
}

// Each of these wrappers only supplies the contract for its object kind.
void vesk_event_loop_subscribe_message_queue(VeskEventLoop* loop, VeskMessageQueue* queue,
                                             VeskEventLoopEvent event,
                                             VeskEventLoopEventCallback callback, void* context) {
    vesk_event_loop_object_subscribe(loop, queue, &vesk_message_queue_event_loop_contract, event,
                                     callback, context);
}

void vesk_event_loop_subscribe_stream_buffer(VeskEventLoop* loop, VeskStreamBuffer* buffer,
                                             VeskEventLoopEvent event,
                                             VeskEventLoopEventCallback callback, void* context) {
    vesk_event_loop_object_subscribe(loop, buffer, &vesk_stream_buffer_event_loop_contract, event,
                                     callback, context);
}

void vesk_event_loop_subscribe_semaphore(VeskEventLoop* loop, VeskSemaphore* semaphore,
                                         VeskEventLoopEvent event,
                                         VeskEventLoopEventCallback callback, void* context) {
    vesk_event_loop_object_subscribe(loop, semaphore, &vesk_semaphore_event_loop_contract, event,
                                     callback, context);
}

void vesk_event_loop_subscribe_event_flag(VeskEventLoop* loop, VeskEventFlag* flag,
                                          VeskEventLoopEvent event,
                                          VeskEventLoopEventCallback callback, void* context) {
    vesk_event_loop_object_subscribe(loop, flag, &vesk_event_flag_event_loop_contract, event,
                                     callback, context);
}

void vesk_event_loop_unsubscribe(VeskEventLoop* loop, void* object) {
    check_owner(loop);
    VeskEventLoopItem* item;
    {
        VeskCriticalSection section;
        item = tree_find(loop, object);
        vesk_check(item != nullptr);
        vesk_check(item->owner == loop);
        loop->tree.remove(item);
        VeskEventLoopItem** slot = link_slot(item->contract->get_link(object), item->event);
        vesk_check(*slot == item);
        *slot = nullptr;
        // Drops a notification still pending, so the callback does not run for an unsubscribed
        // item.
        loop->waiting.remove(item);
    }
    // Unsubscribing the item whose callback is running, including from inside that callback, only
    // detaches it; process_waiting frees it afterwards.
    if (loop->current_item == item) {
        item->owner = nullptr;  // freed once its callback returns
    } else {
        free(item);
    }
}

bool vesk_event_loop_is_subscribed(VeskEventLoop* loop, void* object) {
    check_owner(loop);
    VeskCriticalSection section;
    return tree_find(loop, object) != nullptr;
}

void vesk_event_loop_pend_callback(VeskEventLoop* loop, VeskEventLoopPendingCallback callback,
                                   void* context) {
    check_owner(loop);
    vesk_check(callback != nullptr);
    auto* call = static_cast<PendingCall*>(malloc(sizeof(PendingCall)));
    *call = {callback, context, {}};
    // Owner thread only, so no section is taken; the wake makes run_pending run on a later turn.
    loop->pending.push_back(call);
    wake(loop, VeskEventLoopFlagPending);
}

void vesk_event_loop_set_custom_event_callback(VeskEventLoop* loop,
                                               VeskEventLoopCustomEventCallback callback,
                                               void* context) {
    check_owner(loop);
    vesk_check(callback != nullptr);
    bool collected;
    {
        VeskCriticalSection section;
        loop->custom.callback = callback;
        loop->custom.context = context;
        // Events set before any callback existed are kept, and the wake delivers them now.
        collected = loop->custom.events != 0;
    }
    if (collected) wake(loop, VeskEventLoopFlagCustom);
}

void vesk_event_loop_tick_set(VeskEventLoop* loop, uint32_t interval,
                              VeskEventLoopTickCallback callback, void* context) {
    check_owner(loop);
    // An interval of 0 is allowed only when the tick is turned off with a null callback.
    vesk_check(callback == nullptr || interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    // The phase restarts now, and vesk_event_loop_run resets it again when the loop runs.
    loop->tick.prev_time = vesk_get_tick();
}

VeskEventLoopTimer* vesk_event_loop_timer_alloc(VeskEventLoop* loop,
                                                VeskEventLoopTimerCallback callback,
                                                VeskEventLoopTimerType type, void* context) {
    check_owner(loop);
    vesk_check(callback != nullptr);
    vesk_check(type <= VeskEventLoopTimerTypePeriodic);
    auto* t = static_cast<VeskEventLoopTimer*>(calloc(1, sizeof(VeskEventLoopTimer)));
    t->owner = loop;
    t->callback = callback;
    t->context = context;
    // Any type other than periodic makes a one-shot timer.
    t->periodic = type == VeskEventLoopTimerTypePeriodic;
    return t;
}

void vesk_event_loop_timer_start(VeskEventLoopTimer* timer, uint32_t interval) {
    vesk_check(timer != nullptr);
    // A periodic timer of interval 0 would fire on every turn and has no phase to keep.
    vesk_check(!timer->periodic || interval > 0);
    timer->next_interval = interval;
    queue_request(timer, VeskEventLoopTimerRequestStart);
}

void vesk_event_loop_timer_restart(VeskEventLoopTimer* timer) {
    vesk_check(timer != nullptr);
    vesk_check(!timer->periodic || timer->interval > 0);
    timer->next_interval = timer->interval;
    queue_request(timer, VeskEventLoopTimerRequestStart);
}

void vesk_event_loop_timer_stop(VeskEventLoopTimer* timer) {
    queue_request(timer, VeskEventLoopTimerRequestStop);
}

void vesk_event_loop_timer_free(VeskEventLoopTimer* timer) {
    queue_request(timer, VeskEventLoopTimerRequestFree);
}

uint32_t vesk_event_loop_timer_get_remaining_time(VeskEventLoopTimer* timer) {
    vesk_check(timer != nullptr);
    // Derived from the last applied start and interval, so a stopped timer still reports from its
    // last run.
    return remaining(timer->start_time, timer->interval, vesk_get_tick());
}

uint32_t vesk_event_loop_timer_get_interval(VeskEventLoopTimer* timer) {
    vesk_check(timer != nullptr);
    return timer->interval;
}

bool vesk_event_loop_timer_is_running(VeskEventLoopTimer* timer) {
    vesk_check(timer != nullptr);
    // Reflects applied requests only; a start that is only queued reports false until the loop's
    // next turn.
    return timer->active;
}

void vesk_event_loop_stop(VeskEventLoop* loop) {
    vesk_check(loop != nullptr);
    // Callable from any thread or interrupt; the loop stops when it next takes a notification,
    // after the work it is doing now.
    wake(loop, VeskEventLoopFlagStop);
}

void vesk_event_loop_set_custom_event(VeskEventLoop* loop, uint32_t events) {
    vesk_check(loop != nullptr);
    {
        VeskCriticalSection section;
        // Events accumulate by OR until they are delivered, so a bit set twice before delivery is
        // delivered once.
        loop->custom.events |= events;
    }
    wake(loop, VeskEventLoopFlagCustom);
}

bool vesk_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    // Only the exit signal stops the loop; any other signal gets false.
    if (signal != VeskSignalExit) return false;
    vesk_event_loop_stop(static_cast<VeskEventLoop*>(context));
    return true;
}
