// Timers: callbacks run by lv_timer_handler when their period has passed.
//
// A timer runs when at least `period` ms have passed since its last run (or its creation); its
// next period counts from that run. It runs `repeat_count` times (-1: without end), then it is
// deleted (or only paused, with auto-delete off). lv_timer_handler takes the global lock, runs
// every due timer once in list order (the newest first) and returns the milliseconds until the
// next one is due. A timer callback may create and delete timers, itself included.
//
// Every call but the two handlers is made with the global lock held (timer callbacks already
// hold it).
#pragma once

#include <stdint.h>

#include "lv_types.h"

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

// What lv_timer_handler returns when no timer is waiting to run.
inline constexpr uint32_t LV_NO_TIMER_READY = 0xFFFFFFFF;

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
// Due at the handler's next pass.
void lv_timer_ready(lv_timer_t* timer);
// The period counts again from now.
void lv_timer_reset(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);

// Runs the due timers under the global lock. A call while another call runs (from a timer
// callback, or from another thread) returns 1 at once.
uint32_t lv_timer_handler(void);
// Calls lv_timer_handler when the time it last returned has passed; for a loop that calls it
// more often than the timers need.
void lv_timer_periodic_handler(void);
