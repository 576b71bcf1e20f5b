// Timers: a list (the newest first) walked by the handler under the global lock.
//
// A timer callback may create or delete timers, itself included: the handler never touches a
// timer after its callback deleted it, and after any creation or deletion it walks the list
// again from its head, skipping the timers that already ran in this pass (each timer runs at
// most once per pass, a timer of period 0 too).
#include <atomic>

#include "lv_internal.h"

namespace {

struct TimerState {
    lv_timer_t* head;
    bool list_changed;     // a timer was created or deleted during the pass
    lv_timer_t* running;   // the timer whose callback runs
    bool running_deleted;  // ... and it deleted itself
    uint32_t pass;         // counts the handler's passes
};

constinit TimerState state{};

// Whether a handler runs (in any thread); read before the lock is taken.
constinit std::atomic<bool> handler_running{false};
// What the handler last returned and when the periodic handler last ran it.
constinit std::atomic<uint32_t> time_until_next{0};
constinit std::atomic<uint32_t> periodic_last_tick{0};

uint32_t time_remaining(const lv_timer_t* timer) {
    const uint32_t elapsed = lv_tick_elaps(timer->last_run);
    return elapsed >= timer->period ? 0 : timer->period - elapsed;
}

// The next pass of the periodic handler runs the handler.
void handler_due_now() {
    time_until_next.store(0, std::memory_order_relaxed);
}

// Runs the timer if it is due; true when it ran.
bool timer_exec(lv_timer_t* timer) {
    if (timer->paused || timer->pass == state.pass || time_remaining(timer) != 0) return false;
    timer->pass = state.pass;
    // The count goes down before the callback, so a timer at its last run that the callback
    // does not delete is still ended below.
    const int32_t original_count = timer->repeat_count;
    if (timer->repeat_count > 0) timer->repeat_count--;
    timer->last_run = lv_tick_get();
    state.running = timer;
    state.running_deleted = false;
    if (timer->timer_cb != nullptr && original_count != 0) timer->timer_cb(timer);
    const bool deleted = state.running_deleted;
    state.running = nullptr;
    if (!deleted && timer->repeat_count == 0) {
        if (timer->auto_delete) {
            lv_timer_delete(timer);
        } else {
            timer->paused = true;
        }
    }
    return true;
}

}  // namespace

void lv_timer_core_init(void) {
    state = TimerState{};
    time_until_next.store(0);
    periodic_last_tick.store(0);
}

void lv_timer_core_deinit(void) {
    while (state.head != nullptr) lv_timer_delete(state.head);
}

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data) {
    auto* timer = static_cast<lv_timer_t*>(lv_malloc_zeroed(sizeof(lv_timer_t)));
    LV_ASSERT_MALLOC(timer);
    timer->period = period;
    timer->timer_cb = timer_cb;
    timer->user_data = user_data;
    timer->repeat_count = -1;
    timer->auto_delete = true;
    timer->last_run = lv_tick_get();
    timer->next = state.head;
    state.head = timer;
    state.list_changed = true;
    handler_due_now();
    return timer;
}

void lv_timer_delete(lv_timer_t* timer) {
    for (lv_timer_t** link = &state.head; *link != nullptr; link = &(*link)->next) {
        if (*link == timer) {
            *link = timer->next;
            break;
        }
    }
    if (timer == state.running) state.running_deleted = true;
    state.list_changed = true;
    lv_free(timer);
}

void lv_timer_pause(lv_timer_t* timer) {
    timer->paused = true;
}

void lv_timer_resume(lv_timer_t* timer) {
    timer->paused = false;
    handler_due_now();
}

void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb) {
    timer->timer_cb = timer_cb;
}

void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
    timer->period = period;
    handler_due_now();
}

void lv_timer_ready(lv_timer_t* timer) {
    timer->last_run = lv_tick_get() - timer->period - 1;
    handler_due_now();
}

void lv_timer_reset(lv_timer_t* timer) {
    timer->last_run = lv_tick_get();
    handler_due_now();
}

void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
    timer->repeat_count = repeat_count;
}

void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete) {
    timer->auto_delete = auto_delete;
}

void lv_timer_set_user_data(lv_timer_t* timer, void* user_data) {
    timer->user_data = user_data;
}

void* lv_timer_get_user_data(lv_timer_t* timer) {
    return timer->user_data;
}

bool lv_timer_get_paused(lv_timer_t* timer) {
    return timer->paused;
}

uint32_t lv_timer_handler(void) {
    if (handler_running.exchange(true, std::memory_order_acquire)) return 1;
    lv_lock();
    if (++state.pass == 0) state.pass = 1;  // 0 is a new timer's: it has run in no pass
    bool again;
    do {
        again = false;
        for (lv_timer_t* timer = state.head; timer != nullptr;) {
            lv_timer_t* next = timer->next;
            state.list_changed = false;
            if (timer_exec(timer) && state.list_changed) {
                again = true;  // `next` may be gone
                break;
            }
            timer = next;
        }
    } while (again);

    uint32_t until_next = LV_NO_TIMER_READY;
    for (const lv_timer_t* timer = state.head; timer != nullptr; timer = timer->next) {
        if (!timer->paused && time_remaining(timer) < until_next) {
            until_next = time_remaining(timer);
        }
    }
    time_until_next.store(until_next, std::memory_order_relaxed);
    lv_unlock();
    handler_running.store(false, std::memory_order_release);
    return until_next;
}

void lv_timer_periodic_handler(void) {
    const uint32_t last = periodic_last_tick.load(std::memory_order_relaxed);
    if (lv_tick_elaps(last) >= time_until_next.load(std::memory_order_relaxed)) {
        lv_timer_handler();
        periodic_last_tick.store(lv_tick_get(), std::memory_order_relaxed);
    }
}
