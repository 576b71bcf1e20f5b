// The submenu: its text rows in a focus group and its keys.
#include "submenu.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "list_support.h"
#include "widget_module.h"

namespace {

Submenu* as_submenu(lv_obj_t* obj) {
    return reinterpret_cast<Submenu*>(obj);
}

bool submenu_input(Widget* widget, const InputEvent* event) {
    Submenu* submenu = reinterpret_cast<Submenu*>(widget);
    // Up and Down go to the shared list focus helper first, and any key it does not consume falls
    // through to the Ok and Start check.
    if (list_focus_key(submenu->group, event)) return true;
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyOk && event->key != InputKeyStart) return false;
    // The focused group member is cast straight to SubmenuItem, so every member of the group must
    // be an item's own object.
    auto* item = reinterpret_cast<SubmenuItem*>(lv_group_get_focused(submenu->group));
    if (item != nullptr && item->callback != nullptr) item->callback(item->index, item->context);
    return true;
}

}  // namespace

void submenu_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; a result other than OK means the object must not be
    // touched any further.
    if (lv_obj_event_base(&submenu_item_lvgl_class, e) != LV_RESULT_OK) return;
    const lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    auto* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    // The item's focus is copied onto its cursor label, so the theme can style the cursor of the
    // focused row.
    list_parts_set_state(&item->cursor, 1, LV_STATE_FOCUSED, code == LV_EVENT_FOCUSED);
}

void submenu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* submenu = as_submenu(obj);
    // The group comes from the list helper and is deleted in the destructor.
    submenu->group = list_container_setup(obj);
    widget_set_input_feed_callback(&submenu->base, submenu_input);
}

void submenu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Submenu* submenu = as_submenu(obj);
    // A group is not an object of the GUI library, so it has to be deleted here along with the
    // submenu.
    lv_group_delete(submenu->group);
    submenu->group = nullptr;
}

Submenu* submenu_alloc(lv_obj_t* parent) {
    return widget_module_create<Submenu>(&submenu_lvgl_class, parent);
}

void submenu_free(Submenu* submenu) {
    vesk_check(submenu);
    lv_obj_delete(&submenu->base.base);
}

Widget* submenu_get_base(Submenu* submenu) {
    vesk_check(submenu);
    return &submenu->base;
}

SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                              SubmenuItemCallback callback, void* context) {
    vesk_check(submenu && label);
    auto* item = widget_module_create<SubmenuItem>(&submenu_item_lvgl_class, &submenu->base.base);
    lv_obj_t* row = list_row_setup(&item->base, LV_FLEX_ALIGN_START);
    item->index = index;
    item->callback = callback;
    item->context = context;
    item->cursor = widget_module_create<lv_obj_t>(&submenu_cursor_lvgl_class, row);
    lv_label_set_text(item->cursor, "▹");
    item->label = lv_label_create(row);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    lv_label_set_text(item->label, label);
    // The row joins the group only after its fields are set; the order in which rows are added is
    // the order Up and Down follow.
    lv_group_add_obj(submenu->group, row);
    return item;
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    vesk_check(submenu);
    const uint32_t count = lv_group_get_obj_count(submenu->group);
    for (uint32_t i = 0; i < count; i++) {
        lv_obj_t* row = lv_group_get_obj_by_index(submenu->group, i);
        if (reinterpret_cast<SubmenuItem*>(row)->index != index) continue;
        lv_group_focus_obj(row);
        // The layout is brought up to date first, so the scroll uses the row's current position.
        lv_obj_update_layout(row);
        lv_obj_scroll_to_view(row, LV_ANIM_OFF);
        return;
    }
}
