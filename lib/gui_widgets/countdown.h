// The countdown widget: a label showing the time left to a moment, or the time since it, in
// hours, minutes and seconds on the real-time clock, redrawn by a 100 ms timer of the GUI library
// whenever the clock's second has moved.
//
// The text is "HH:MM:SS" (the full hours, at least two digits: 100 hours read "100:00:00"), or
// "MM:SS" in mode WhenNonZero while the hours are 0; time past the moment counts as 0. Counting
// down (TimeLeft), a countdown that stands at 0 calls its callback at every redraw, that is once
// a clock second until countdown_stop. The timer and the callback run in "Gui" with the GUI lock
// held; every other call is made with the lock held. A null countdown and an enumeration value
// out of range stop the system.
#pragma once

#include <stdint.h>
#include <time.h>

#include <toolbox/color.h>

#include "lvgl.h"
#include "widget.h"

typedef enum : uint8_t {
    CountdownDirectionTimeLeft = 0,
    CountdownDirectionTimeSince = 1,
    CountdownDirectionCount = 2,
} CountdownDirection;

typedef enum : uint8_t {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
    CountdownShowHourCount = 2,
} CountdownShowHour;

typedef void (*CountdownCallback)(void* context);

// The redraw's period.
inline constexpr uint32_t kCountdownPeriodMs = 100;

typedef struct {
    Widget base;
    lv_obj_t* label;
    lv_timer_t* timer;           // every kCountdownPeriodMs, paused but while counting
    time_t timestamp;            // the moment, in Unix seconds
    uint8_t last_update_second;  // the clock's second of the last redraw, 0xFF for none
    CountdownDirection direction;
    CountdownShowHour hours;
    CountdownCallback callback;
    void* context;
} Countdown;

// A stopped countdown under `parent`, sized to its content, with an empty text.
Countdown* countdown_alloc(lv_obj_t* parent);
// Deletes the countdown with its timer.
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);

// Counts towards (TimeLeft) or from (TimeSince) `timestamp`: redraws at once, also within the
// clock second of an earlier redraw, and runs the timer.
void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction,
                     CountdownShowHour hours);
// Pauses the timer; the text stays.
void countdown_stop(Countdown* countdown);
// The text's colour; the alpha byte is the text's opacity.
void countdown_set_text_color(Countdown* countdown, Color color);
void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context);

// The text for `seconds` (negative counts as 0) in the hours mode, into `out` of `size` bytes.
void countdown_format(int64_t seconds, CountdownShowHour hours, char* out, size_t size);

// The class's callbacks, for its row in gui_classes.cpp.
void countdown_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void countdown_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
