// The navigation bar: its header, its location stack and the breadcrumbs drawn from it.
#include "nav_bar.h"

#include <vesk/core/check.h>
#include <vesk/core/vesk_string.h>

#include "widget_module.h"

namespace {

// The grey used for both the header label and the breadcrumbs.
constexpr lv_color_t kTextColor = lv_color_hex(0x777777);

NavBar* as_nav_bar(lv_obj_t* obj) {
    return reinterpret_cast<NavBar*>(obj);
}

lv_obj_t* small_grey_label(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, lv_theme_get_font_small(parent), 0);
    lv_obj_set_style_text_color(label, kTextColor, 0);
    return label;
}

void set_hidden(lv_obj_t* obj, bool hidden) {
    if (hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

// The breadcrumbs label and the header label are swapped: only one of them shows at a time. For
// example, with the names A, B and C, the text grows as ">", "> A >", "> A > B >" and then "> A >
// B > #FFFFFF C #". The recolouring syntax paints C white. With only A on the stack, the text is
// "> #FFFFFF A #".
void redraw_breadcrumbs(NavBar* nav_bar) {
    const LocationStack& stack = nav_bar->locations;
    const bool empty = stack.count == 0;
    set_hidden(nav_bar->breadcrumbs_label, empty);
    set_hidden(nav_bar->header_label, !empty);
    if (empty) return;
    VeskString* text = vesk_string_alloc_set_str(">");
    // The loop stops one name short, so the last name is written only once, in white.
    for (size_t i = 0; i + 1 < stack.count; i++)
        vesk_string_cat_printf(text, " %s >", stack.names[i]);
    vesk_string_cat_printf(text, " #FFFFFF %s #", stack.names[stack.count - 1]);
    lv_label_set_text(nav_bar->breadcrumbs_label, vesk_string_get_cstr(text));
    // The label keeps its own copy of the text, so the string is freed right after each redraw.
    vesk_string_free(text);
}

// The header image stays hidden until a path is set, and the breadcrumbs stay hidden until the
// first push.
void nav_bar_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    NavBar* nav_bar = as_nav_bar(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 3, 0);

    nav_bar->header_image = lv_image_create(obj);
    lv_obj_add_flag(nav_bar->header_image, LV_OBJ_FLAG_HIDDEN);

    nav_bar->header_label = small_grey_label(obj);
    lv_obj_set_style_text_align(nav_bar->header_label, LV_TEXT_ALIGN_CENTER, 0);
    lv_label_set_text(nav_bar->header_label, "");

    nav_bar->breadcrumbs_label = small_grey_label(obj);
    lv_label_set_recolor(nav_bar->breadcrumbs_label, true);
    lv_obj_add_flag(nav_bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);

    // An empty stack has no array and zero capacity, so the first push allocates room for 4 names.
    nav_bar->locations = {};
}

// Only the array of pointers is freed; the names themselves belong to the callers.
void nav_bar_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    NavBar* nav_bar = as_nav_bar(obj);
    lv_free(nav_bar->locations.names);
    nav_bar->locations = {};
}

}  // namespace

constinit const lv_obj_class_t nav_bar_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-nav-bar", LV_PCT(100), LV_SIZE_CONTENT,
                        sizeof(NavBar), nav_bar_lvgl_constructor, nav_bar_lvgl_destructor);

NavBar* nav_bar_alloc(lv_obj_t* parent) {
    return widget_module_create<NavBar>(&nav_bar_lvgl_class, parent);
}

void nav_bar_free(NavBar* nav_bar) {
    vesk_check(nav_bar);
    lv_obj_delete(&nav_bar->base.base);
}

Widget* nav_bar_get_base(NavBar* nav_bar) {
    vesk_check(nav_bar);
    return &nav_bar->base;
}

void nav_bar_set_header_image(NavBar* nav_bar, const char* path) {
    vesk_check(nav_bar);
    lv_image_set_src(nav_bar->header_image, path);
    set_hidden(nav_bar->header_image, path == nullptr);
}

void nav_bar_set_header_text(NavBar* nav_bar, const char* text) {
    vesk_check(nav_bar);
    lv_label_set_text(nav_bar->header_label, text != nullptr ? text : "");
}

// The capacity doubles when the stack is full: 0 becomes 4, then 8, then 16. For example, the
// fifth push grows the array from 4 to 8. A failed allocation stops the system before `names` is
// replaced, so the old array is never lost.
void nav_bar_push_location(NavBar* nav_bar, const char* name) {
    vesk_check(nav_bar && name);
    LocationStack& stack = nav_bar->locations;
    if (stack.count == stack.capacity) {
        const size_t capacity = stack.capacity != 0 ? stack.capacity * 2 : 4;
        auto* names =
            static_cast<const char**>(lv_realloc(stack.names, capacity * sizeof(const char*)));
        vesk_check(names != nullptr);
        stack.names = names;
        stack.capacity = capacity;
    }
    stack.names[stack.count++] = name;
    redraw_breadcrumbs(nav_bar);
}

// Only the count drops. The array keeps its capacity for later pushes.
void nav_bar_pop_location(NavBar* nav_bar) {
    vesk_check(nav_bar);
    vesk_check(nav_bar->locations.count > 0);
    nav_bar->locations.count--;
    redraw_breadcrumbs(nav_bar);
}

// Every location is dropped at once, and the header shows again. The allocated capacity stays.
void nav_bar_reset_location(NavBar* nav_bar) {
    vesk_check(nav_bar);
    nav_bar->locations.count = 0;
    redraw_breadcrumbs(nav_bar);
}
