// Animations: a value moved from a start to an end along a path over time, applied through a
// callback on every pass of the animation engine (a timer of period LV_DEF_REFR_PERIOD).
//
// Timing, with a = the animation's time in its current phase:
// - The animation waits `delay` ms, then the start callback runs and the value moves from start
//   to end in `duration` ms along the path. With early apply (the default) the start value is
//   applied at lv_anim_start already; without it the variable keeps its value until the delay
//   has passed.
// - With a playback duration, each forward run is followed, after `playback_delay` ms, by a run
//   from end to start in `playback_duration` ms; `playback_now` tells which run is on (a path can
//   differ per direction).
// - The forward run (with its playback) plays `repeat_count` times (LV_ANIM_REPEAT_INFINITE:
//   without end), each repetition `repeat_delay` ms after the previous one ended; then the
//   completed callback runs and the animation is deleted.
// - Phases follow each other exactly: time that passed beyond the end of a phase counts in the
//   next one, so the values at any instant depend only on the time since lv_anim_start, not on
//   when the engine happened to run.
//
// lv_anim_start copies the descriptor; a running animation is reached through the pointer it
// returns (valid until the animation ends), lv_anim_get and the callbacks. Starting one for a
// variable and exec callback deletes the one running for the same pair. Callbacks may start and
// delete animations, their own included, and delete the animated objects. Calls are made with
// the global lock held.
#pragma once

#include <stdint.h>

#include "lv_types.h"

typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t* a, int32_t value);
typedef void (*lv_anim_start_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t* a);
// The value at the animation's current time (a->act_time, 0..a->duration of this phase).
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);

inline constexpr uint32_t LV_ANIM_REPEAT_INFINITE = 0xFFFFFFFF;

// Steps of the paths: 1024 is the whole way.
inline constexpr int32_t LV_ANIM_RES_SHIFT = 10;
inline constexpr int32_t LV_ANIM_RESOLUTION = 1 << LV_ANIM_RES_SHIFT;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON,
} lv_anim_enable_t;

// Control points of a cubic Bézier path on the 0..1024 scale (y may lie outside it).
typedef struct {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
} lv_anim_bezier3_para_t;

struct lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    uint32_t duration;  // of the current run (swapped with playback_duration on each turn)
    int32_t act_time;   // time in the current run; negative while a delay runs
    uint32_t playback_delay;
    uint32_t playback_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    union {
        lv_anim_bezier3_para_t bezier3;
    } parameter;
    // The engine's own fields.
    uint32_t last_timer_run;
    lv_anim_t* next;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint8_t early_apply : 1;
};

// Duration 500 ms, values 0 to 100, once, linear, early apply.
void lv_anim_init(lv_anim_t* a);
void lv_anim_set_var(lv_anim_t* a, void* var);
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb);
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb);
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end);
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t duration);
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t count);
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay);
void lv_anim_set_early_apply(lv_anim_t* a, bool en);
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb);
void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb);
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb);
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb);
void lv_anim_set_user_data(lv_anim_t* a, void* user_data);
void* lv_anim_get_user_data(const lv_anim_t* a);
// The delay still to run before the current run moves.
uint32_t lv_anim_get_delay(const lv_anim_t* a);

lv_anim_t* lv_anim_start(const lv_anim_t* a);
// Deletes the animations of var (any var when null) with exec_cb (any when null); their deleted
// callbacks run, their completed callbacks do not. True when one was deleted.
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint32_t lv_anim_count_running(void);

// Paths. The Bézier ones follow the CSS timing curves: ease-in (0.42, 0, 1, 1), ease-out
// (0, 0, 0.58, 1), ease-in-out (0.42, 0, 0.58, 1); the custom one uses parameter.bezier3.
int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a);
