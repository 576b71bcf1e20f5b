// The menu: its item rows in a focus group, the animated icons that run only on the focused
// item, and its keys.
#include "menu.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "list_support.h"
#include "widget_module.h"

namespace {

// A menu's object pointer is taken as the Menu itself, because the Menu starts with its Widget and
// the Widget starts with the lv_obj_t, as `&menu->base.base` shows.
Menu* as_menu(lv_obj_t* obj) {
    return reinterpret_cast<Menu*>(obj);
}

// The icon, the animated icon, the sub label and the arrow take the focused state so the theme can
// style them, but the label does not. The array always has four entries, and the second is null
// for an image icon. The animation player runs only while its item is focused and is paused
// otherwise.
void set_focused(MenuItem* item, bool focused) {
    lv_obj_t* const parts[] = {
        item->icon, item->icon_animated != nullptr ? &item->icon_animated->base.base : nullptr,
        item->sub_label, item->arrow};
    list_parts_set_state(parts, sizeof parts / sizeof parts[0], LV_STATE_FOCUSED, focused);
    if (item->icon_animated == nullptr) return;
    if (focused) {
        anim_player_start(item->icon_animated);
    } else {
        anim_player_pause(item->icon_animated);
    }
}

// Focus movement goes through list_focus_key first. After that, only a Short Ok or Start is
// handled. That key is consumed even when nothing is focused or the item has no callback, so it
// never falls through to another widget.
bool menu_input(Widget* widget, const InputEvent* event) {
    Menu* menu = reinterpret_cast<Menu*>(widget);
    if (list_focus_key(menu->group, event)) return true;
    if (event->type != InputTypeShort) return false;
    if (event->key != InputKeyOk && event->key != InputKeyStart) return false;
    // The focused group member is cast straight to a MenuItem. That only holds if every object
    // added to the group is a MenuItem's own object, as menu_add_item adds the row that
    // list_row_setup returns for the item.
    auto* item = reinterpret_cast<MenuItem*>(lv_group_get_focused(menu->group));
    if (item != nullptr && item->callback != nullptr) item->callback(item->index, item->context);
    return true;
}

}  // namespace

// The base class handles the event first. A result other than OK means the event must go no
// further. Only focus gain and loss are used, and the current target is the item whose class
// carries this handler.
void menu_item_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(&menu_item_lvgl_class, e) != LV_RESULT_OK) return;
    const lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    set_focused(reinterpret_cast<MenuItem*>(lv_event_get_current_target_obj(e)),
                code == LV_EVENT_FOCUSED);
}

// The input feed callback makes the Widget hand its key events to menu_input.
void menu_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = as_menu(obj);
    menu->group = list_container_setup(obj);
    widget_set_input_feed_callback(&menu->base, menu_input);
}

// The group is deleted here. The pointer is cleared so nothing can reach the freed group
// afterwards.
void menu_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Menu* menu = as_menu(obj);
    lv_group_delete(menu->group);
    menu->group = nullptr;
}

Menu* menu_alloc(lv_obj_t* parent) {
    return widget_module_create<Menu>(&menu_lvgl_class, parent);
}

void menu_free(Menu* menu) {
    vesk_check(menu);
    lv_obj_delete(&menu->base.base);
}

Widget* menu_get_base(Menu* menu) {
    vesk_check(menu);
    return &menu->base;
}

// Each item is a child of the menu, and its parts are children of its row. The item's position in
// the menu is the order it was added in, which is separate from the `index` passed to the
// callback.
MenuItem* menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_path,
                        uint32_t index, MenuItemCallback callback, void* context) {
    vesk_check(menu && label && icon_path);
    auto* item = widget_module_create<MenuItem>(&menu_item_lvgl_class, &menu->base.base);
    lv_obj_t* row = list_row_setup(&item->base, LV_FLEX_ALIGN_CENTER);
    item->index = index;
    item->callback = callback;
    item->context = context;

    // The image icon is created even for an animation and is then hidden. This way `icon` is never
    // null.
    item->icon = widget_module_create<lv_obj_t>(&menu_icon_lvgl_class, row);
    if (anim_player_is_animation_path(icon_path)) {
        // Only items with an animation get a player: it holds a timer and a file.
        item->icon_animated = widget_module_create<AnimPlayer>(&menu_icon_animated_lvgl_class, row);
        anim_player_set_source(item->icon_animated, icon_path);
        // The player is paused right after its source is set, so it stays still until its item
        // gains focus.
        anim_player_pause(item->icon_animated);
        lv_obj_add_flag(item->icon, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_image_set_src(item->icon, nullptr);
        lv_image_set_src(item->icon, icon_path);
    }

    item->label = lv_label_create(row);
    lv_label_set_text(item->label, label);
    // Growing the label takes up the free width, which pushes the sub label and the arrow to the
    // row's right end.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = widget_module_create<lv_obj_t>(&menu_sublabel_lvgl_class, row);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    lv_label_set_text(item->sub_label, sub_label != nullptr ? sub_label : "");
    if (sub_label == nullptr || sub_label[0] == '\0')
        lv_obj_add_flag(item->sub_label, LV_OBJ_FLAG_HIDDEN);
    item->arrow = widget_module_create<lv_obj_t>(&menu_arrow_lvgl_class, row);
    // The arrow's text depends only on whether the sub label is null. An empty sub label still
    // gets ">".
    lv_label_set_text(item->arrow, sub_label != nullptr ? ">" : "");

    // The row joins the group last, once every field is set. Adding the first row can focus it,
    // and set_focused then reads the icon, the player, the sub label and the arrow.
    lv_group_add_obj(menu->group, row);
    return item;
}

uint32_t menu_get_selected_item_index(Menu* menu) {
    vesk_check(menu);
    return list_focused_position(menu->group);
}

// `position` counts items in the order they were added; it is not an item's `index`. For example,
// with three items, position 2 is the last one added, and 3 stops the system.
void menu_set_selected_item_index(Menu* menu, uint32_t position) {
    vesk_check(menu);
    vesk_check(position < lv_group_get_obj_count(menu->group));
    lv_obj_t* item = lv_group_get_obj_by_index(menu->group, position);
    lv_group_focus_obj(item);
    lv_obj_t* obj = &menu->base.base;
    // Only a menu without vertical snapping is scrolled here. The layout is updated first so that
    // the item's y is current even before the first render, for example right after the items were
    // added.
    if (lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) {
        lv_obj_update_layout(obj);
        lv_obj_scroll_to_y(obj, lv_obj_get_y(item), LV_ANIM_OFF);
    }
}
