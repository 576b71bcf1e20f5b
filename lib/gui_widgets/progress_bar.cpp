// The progress bar: its fill sized by a percentage of the GUI library.
#include "progress_bar.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "widget_module.h"

// The fill is a child of the bar, so it is deleted with the bar. Its class gives its starting
// look.
void progress_bar_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<ProgressBar*>(obj)->bar =
        widget_module_create<lv_obj_t>(&progress_bar_fill_lvgl_class, obj);
}

ProgressBar* progress_bar_alloc(lv_obj_t* parent) {
    return widget_module_create<ProgressBar>(&progress_bar_lvgl_class, parent);
}

void progress_bar_free(ProgressBar* progress_bar) {
    vesk_check(progress_bar);
    lv_obj_delete(&progress_bar->base.base);
}

Widget* progress_bar_get_base(ProgressBar* progress_bar) {
    vesk_check(progress_bar);
    return &progress_bar->base;
}

void progress_bar_set_value(ProgressBar* progress_bar, int32_t percent) {
    vesk_check(progress_bar);
    // The width is a share of the bar and is not clamped. For example, 40 gives 40% and 150 gives
    // a fill half again as wide as the bar. The height always stays at 100%.
    lv_obj_set_size(progress_bar->bar, LV_PCT(percent), LV_PCT(100));
}
