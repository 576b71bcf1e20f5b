/*
 * Builds the clock widget as a custom LVGL object class: the constructor lays out a row of the
 * calendar icon with the day label on it and a column of the time over the date. The setters store
 * the two display flags, and clock_view_set_date_time formats the texts from them, so the flags
 * should be set before the texts are.
 */
#include "clock_view.h"

#include <gui_fonts.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

#include "clock_texts.h"

namespace {

constexpr int32_t kGap = 3;
constexpr lv_opa_t kDateOpa = 127;

void set_hidden(lv_obj_t* obj, bool hidden) {
    if (hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

lv_obj_t* white_label(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_label_set_text(label, "");
    return label;
}

// Runs when the LVGL object is created; the object's memory is the ClockView itself, so its fields
// can be filled here.
void clock_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<ClockView*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, kGap, 0);

    view->calendar_image = lv_image_create(obj);
    lv_image_set_src(view->calendar_image, kClockViewCalendarPath);
    // A child of the icon, aligned to its bottom middle, so the day number sits on the calendar.
    view->day_label = lv_label_create(view->calendar_image);
    lv_label_set_text(view->day_label, "");
    lv_obj_set_style_text_color(view->day_label, lv_color_make(50, 50, 50), 0);
    lv_obj_set_style_pad_left(view->day_label, 1, 0);
    lv_obj_set_style_translate_y(view->day_label, -1, 0);
    lv_obj_align(view->day_label, LV_ALIGN_BOTTOM_MID, 0, 0);

    view->text_column = lv_obj_create(obj);
    lv_obj_remove_style_all(view->text_column);
    lv_obj_set_size(view->text_column, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(view->text_column, LV_FLEX_FLOW_COLUMN);
    view->time_label = white_label(view->text_column, &lv_vorn_bold_7px);
    view->date_label = white_label(view->text_column, &lv_font_gx_4x5);
    lv_obj_set_style_text_opa(view->date_label, kDateOpa, 0);
    lv_obj_set_style_translate_y(view->date_label, -2, 0);

    // Both are shown until the setters say otherwise.
    view->show_seconds = true;
    view->show_date = true;
}

}  // namespace

constinit const lv_obj_class_t clock_view_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-clock-view", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
                        sizeof(ClockView), clock_view_lvgl_constructor);

ClockView* clock_view_alloc(lv_obj_t* parent) {
    return widget_module_create<ClockView>(&clock_view_lvgl_class, parent);
}

void clock_view_free(ClockView* view) {
    vesk_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* clock_view_get_base(ClockView* view) {
    vesk_check(view);
    return &view->base;
}

void clock_view_set_show_seconds(ClockView* view, bool show) {
    vesk_check(view);
    view->show_seconds = show;
}

void clock_view_set_show_date(ClockView* view, bool show) {
    vesk_check(view);
    view->show_date = show;
    // Hides the icon and the date line together; the time stays.
    set_hidden(view->calendar_image, !show);
    set_hidden(view->date_label, !show);
}

void clock_view_set_date_time(ClockView* view, const utz_datetime_t* datetime) {
    vesk_check(view && datetime);
    // While the date is hidden its labels keep their old texts; they are refreshed by the first
    // call after the date is shown again.
    if (view->show_date) {
        char day[kClockDayTextSize];
        char date[kClockDateTextSize];
        clock_format_day(datetime, day, sizeof day);
        clock_format_date(datetime, date, sizeof date);
        lv_label_set_text(view->day_label, day);
        lv_label_set_text(view->date_label, date);
    }
    char time[kClockTimeTextSize];
    clock_format_time(datetime, view->show_seconds, time, sizeof time);
    lv_label_set_text(view->time_label, time);
}
