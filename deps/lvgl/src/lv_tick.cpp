// The tick and the delay, from the program's callbacks or from lv_tick_inc.
#include <atomic>

#include "lv_internal.h"
#include "lv_tick.h"

namespace {

// Read by any thread that runs the timer handler; the callbacks are set before those threads
// run (at start-up), the counter may be advanced from any thread.
constinit lv_tick_get_cb_t tick_cb = nullptr;
constinit lv_delay_cb_t delay_cb = nullptr;
constinit std::atomic<uint32_t> sys_time{0};

}  // namespace

void lv_tick_set_cb(lv_tick_get_cb_t cb) {
    tick_cb = cb;
}

void lv_tick_inc(uint32_t tick_period) {
    sys_time.fetch_add(tick_period);
}

uint32_t lv_tick_get(void) {
    return tick_cb != nullptr ? tick_cb() : sys_time.load(std::memory_order_relaxed);
}

uint32_t lv_tick_elaps(uint32_t prev_tick) {
    return lv_tick_get() - prev_tick;
}

void lv_delay_set_cb(lv_delay_cb_t cb) {
    delay_cb = cb;
}

void lv_delay_ms(uint32_t ms) {
    if (delay_cb != nullptr) {
        delay_cb(ms);
        return;
    }
    const uint32_t start = lv_tick_get();
    while (lv_tick_elaps(start) < ms) {
    }
}

void lv_tick_reset(void) {
    tick_cb = nullptr;
    delay_cb = nullptr;
    sys_time.store(0);
}
