// The countdown widget: the clock read every 100 ms, the text redrawn each new second.
#include "countdown.h"

#include <stdio.h>

#include <datetime/datetime.h>
#include <vesk/core/check.h>
#include <vesk_hal_rtc.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

// No clock second (0 to 59) equals 0xFF, so the next redraw always draws.
constexpr uint8_t kNoSecond = 0xFF;

Countdown* as_countdown(lv_obj_t* obj) {
    return reinterpret_cast<Countdown*>(obj);
}

void redraw(Countdown* countdown) {
    const DateTimeMs now = vesk_hal_rtc_get_datetime();
    // The clock is read every 100 ms, but the text changes only when the clock's second has moved
    // on from the last redraw.
    if (now.dt.time.second == countdown->last_update_second) return;
    countdown->last_update_second = now.dt.time.second;

    const int64_t now_seconds = datetime_datetime_to_timestamp(&now.dt);
    const int64_t moment = static_cast<int64_t>(countdown->timestamp);
    // With the moment at 1000 and now at 940, TimeLeft gives 60, shown as "01:00" in WhenNonZero
    // mode. TimeSince gives -60, which is clamped to 0.
    int64_t value = countdown->direction == CountdownDirectionTimeLeft ? moment - now_seconds
                                                                       : now_seconds - moment;
    if (value < 0) value = 0;

    char text[24];
    countdown_format(value, countdown->hours, text, sizeof text);
    lv_label_set_text(countdown->label, text);

    // Each new clock second that finds the countdown at 0 calls the callback again. This also
    // happens inside countdown_begin when the moment has already passed.
    if (countdown->direction == CountdownDirectionTimeLeft && value == 0 &&
        countdown->callback != nullptr) {
        countdown->callback(countdown->context);
    }
}

void timer_callback(lv_timer_t* timer) {
    redraw(static_cast<Countdown*>(lv_timer_get_user_data(timer)));
}

}  // namespace

// 3725 seconds gives 1 hour, 2 minutes and 5 seconds, "01:02:05". In WhenNonZero mode, 125 seconds
// gives "02:05". Hours are clamped at UINT32_MAX, and snprintf cuts the text to `size` bytes.
void countdown_format(int64_t seconds, CountdownShowHour hours, char* out, size_t size) {
    vesk_check(out);
    if (seconds < 0) seconds = 0;
    const unsigned second = static_cast<unsigned>(seconds % 60);
    const unsigned minute = static_cast<unsigned>((seconds / 60) % 60);
    const int64_t all_hours = seconds / 3600;
    const uint32_t hour = all_hours > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(all_hours);
    if (hour == 0 && hours == CountdownShowHourWhenNonZero) {
        snprintf(out, size, "%02u:%02u", minute, second);
    } else {
        snprintf(out, size, "%02lu:%02u:%02u", static_cast<unsigned long>(hour), minute, second);
    }
}

void countdown_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Countdown* countdown = as_countdown(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    countdown->label = lv_label_create(obj);
    lv_label_set_text(countdown->label, "");
    countdown->last_update_second = kNoSecond;
    // The timer is created paused and runs only once countdown_begin is called.
    countdown->timer = lv_timer_create(timer_callback, kCountdownPeriodMs, countdown);
    lv_timer_set_repeat_count(countdown->timer, -1);
    lv_timer_pause(countdown->timer);
}

void countdown_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Countdown* countdown = as_countdown(obj);
    // The timer is deleted with the widget, so its callback never reaches freed memory.
    lv_timer_delete(countdown->timer);
    countdown->timer = nullptr;
}

Countdown* countdown_alloc(lv_obj_t* parent) {
    return widget_module_create<Countdown>(&countdown_lvgl_class, parent);
}

void countdown_free(Countdown* countdown) {
    vesk_check(countdown);
    lv_obj_delete(&countdown->base.base);
}

Widget* countdown_get_base(Countdown* countdown) {
    vesk_check(countdown);
    return &countdown->base;
}

void countdown_begin(Countdown* countdown, time_t timestamp, CountdownDirection direction,
                     CountdownShowHour hours) {
    vesk_check(countdown);
    vesk_check(direction < CountdownDirectionCount);
    vesk_check(hours < CountdownShowHourCount);
    countdown->timestamp = timestamp;
    countdown->direction = direction;
    countdown->hours = hours;
    // A new moment is drawn at once, whatever second the last redraw was in.
    countdown->last_update_second = kNoSecond;
    // The redraw happens before the timer resumes, so the text is right at once rather than 100 ms
    // later.
    redraw(countdown);
    lv_timer_resume(countdown->timer);
}

void countdown_stop(Countdown* countdown) {
    vesk_check(countdown);
    lv_timer_pause(countdown->timer);
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    vesk_check(countdown);
    lv_obj_set_style_text_color(countdown->label, lv_color_make(color.red, color.green, color.blue),
                                0);
    // The colour's alpha byte becomes the text's opacity.
    lv_obj_set_style_text_opa(countdown->label, color.alpha, 0);
}

void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context) {
    vesk_check(countdown);
    countdown->callback = callback;
    countdown->context = context;
}
