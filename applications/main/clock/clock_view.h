// The clock view: a row of the calendar icon, with the day of the month on it, and a column of
// the time (lv_vorn_bold_7px, white) over the date (lv_font_gx_4x5, white at half opacity).
// Content-sized. Every call is made with the GUI lock held; a null view stops the system.
#pragma once

#include <gui_widgets/widget.h>
#include <utz/utz.h>

#include "lvgl.h"

inline constexpr char kClockViewCalendarPath[] = "/ext/apps_assets/clock/images/calendar_13x14.bin";

typedef struct {
    Widget base;
    lv_obj_t* calendar_image;
    lv_obj_t* day_label;  // on the calendar
    lv_obj_t* text_column;
    lv_obj_t* time_label;
    lv_obj_t* date_label;
    bool show_seconds;
    bool show_date;
} ClockView;

// The class: "widget-clock-view", a widget.
extern const lv_obj_class_t clock_view_lvgl_class;

// Seconds and date shown.
ClockView* clock_view_alloc(lv_obj_t* parent);
void clock_view_free(ClockView* view);
Widget* clock_view_get_base(ClockView* view);

void clock_view_set_show_seconds(ClockView* view, bool show);
// Hides or shows the calendar icon and the date line.
void clock_view_set_show_date(ClockView* view, bool show);
// The texts of the date-time (the date ones only while the date is shown). A month outside
// 1..12 or a weekday outside 1..7 stops the system.
void clock_view_set_date_time(ClockView* view, const utz_datetime_t* datetime);
