// What both themes share: the table of classes and the styles each gets, and its application.
#pragma once

#include <stddef.h>

#include "lvgl.h"

namespace theme_rows {

// One style of a theme's style set, added with a selector (part and state).
template <typename Styles>
struct StyleUse {
    lv_style_t Styles::*style;
    lv_style_selector_t selector;
};

// The styles an object of exactly this class gets, in the order they are added.
template <typename Styles>
struct ClassRow {
    const lv_obj_class_t* class_p;
    bool snap_center;  // the object snaps its children to its vertical centre when scrolled
    StyleUse<Styles> uses[4];
};

// The display's layers are objects without parent, as screens are, but they carry no styles:
// they stay transparent over the screen.
inline bool is_layer(lv_theme_t* theme, lv_obj_t* obj) {
    return obj == lv_display_get_layer_top(theme->disp) ||
           obj == lv_display_get_layer_sys(theme->disp) ||
           obj == lv_display_get_layer_bottom(theme->disp);
}

// Adds the styles of the row of the object's exact class; a class without a row gets none.
template <typename Styles, size_t N>
void apply_class_row(Styles* styles, const ClassRow<Styles> (&rows)[N], lv_obj_t* obj) {
    for (const ClassRow<Styles>& row : rows) {
        if (!lv_obj_check_type(obj, row.class_p)) continue;
        if (row.snap_center) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        for (const StyleUse<Styles>& use : row.uses) {
            if (use.style != nullptr) lv_obj_add_style(obj, &(styles->*use.style), use.selector);
        }
        return;
    }
}

}  // namespace theme_rows
