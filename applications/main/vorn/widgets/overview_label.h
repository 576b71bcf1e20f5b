// The overview label: the work and rest intervals side by side, "WORK" or "REST" in the small font
// over the interval's length in the large one, each column lit once in turn (Work at once, Rest
// 1000 ms later). Every call is made with the GUI lock held; a null label or parent stops the
// system.
#pragma once

#include <stdint.h>

#include <gui_widgets/widget.h>

typedef enum : uint8_t {
    OverviewLabelColumnIdxWork = 0,
    OverviewLabelColumnIdxRest = 1,
    OverviewLabelColumnCount = 2,
} OverviewLabelColumnIdx;

typedef struct {
    Widget base;
    struct {
        lv_obj_t* top_label;
        lv_obj_t* bottom_label;
    } columns[OverviewLabelColumnCount];
} OverviewLabel;

OverviewLabel* overview_label_alloc(lv_obj_t* parent);
void overview_label_free(OverviewLabel* label);
Widget* overview_label_get_base(OverviewLabel* label);

// The intervals' lengths in minutes.
void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes,
                                  uint32_t rest_minutes);

// The class's callbacks, for its row in gui_classes.cpp.
void overview_label_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void overview_label_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
