// The value list: its item rows in a focus group, the editors and their stepping, the browsing
// and editing keys.
#include "var_item_list.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gui_fonts.h>
#include <vesk/core/check.h>

#include "gui_classes.h"
#include "list_support.h"
#include "widget_module.h"

namespace {

// This sign is shown in place of the value at a bound that carries the matching infinity flag.
constexpr char kInfinity[] = "∞";

VarItemList* as_list(lv_obj_t* obj) {
    return reinterpret_cast<VarItemList*>(obj);
}

VarItemEditor* editor_of(VarItem* item) {
    vesk_check(item);
    return item->editor;
}

// The editor is created as a child of the item's row, and that parent is cast to VarItem, so the
// row must be the item's own object.
VarItem* item_of(VarItemEditor* editor) {
    return reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->base));
}

// A disabled arrow takes the theme's disabled style; the helper is given the arrow as a list of
// one part.
void set_disabled(lv_obj_t* arrow, bool disabled) {
    list_parts_set_state(&arrow, 1, LV_STATE_DISABLED, disabled);
}

// The value's text into `out` by type (an index outside the choices stops the system).
void format_value(const VarItemEditor* editor, char* out, size_t size) {
    const long value = editor->value;
    switch (editor->type) {
        case VarItemTypeSpinbox:
            if (editor->suffix != nullptr) {
                snprintf(out, size, "%ld %s", value, editor->suffix);
            } else {
                snprintf(out, size, "%ld", value);
            }
            return;
        case VarItemTypeTimebox:
            // Timebox values are minutes: 45 gives "45 m", 120 gives "2 h" and 135 gives "2:15".
            if (value < 60) {
                snprintf(out, size, "%ld m", value);
            } else if (value % 60 == 0) {
                snprintf(out, size, "%ld h", value / 60);
            } else {
                snprintf(out, size, "%ld:%02ld", value / 60, value % 60);
            }
            return;
        case VarItemTypeSelector: {
            // A selector's value is the index of its choice text, and its range of 0 to count - 1
            // keeps stepping inside the array.
            vesk_check(editor->value >= 0 &&
                       static_cast<uint32_t>(editor->value) < editor->choices.count);
            const char* text = editor->choices.texts[editor->value];
            if (editor->suffix != nullptr) {
                snprintf(out, size, "%s %s", text, editor->suffix);
            } else {
                snprintf(out, size, "%s", text);
            }
            return;
        }
        case VarItemTypeSwitch:
            snprintf(out, size, "%s", value != 0 ? "On" : "Off");
            return;
    }
    vesk_crash("unknown item type");
}

void editor_update(VarItemEditor* editor) {
    const bool at_min = editor->value == editor->min;
    const bool at_max = editor->value == editor->max;
    set_disabled(editor->arrow_left, at_min);
    set_disabled(editor->arrow_right, at_max);
    // At a flagged bound, the infinity sign replaces the whole text, suffix included; the arrows
    // are still updated before that.
    if ((at_min && (editor->flags & VarItemFlagMinIsInf)) ||
        (at_max && (editor->flags & VarItemFlagMaxIsInf))) {
        lv_label_set_text(editor->text, kInfinity);
        return;
    }
    char text[96];
    format_value(editor, text, sizeof text);
    lv_label_set_text(editor->text, text);
}

// The value is taken as 64 bits so that a step past either bound, computed in 64 bits, is limited
// before it is narrowed.
int32_t clamp(int64_t value, int32_t min, int32_t max) {
    if (value < min) return min;
    if (value > max) return max;
    return static_cast<int32_t>(value);
}

void step_value(VarItemEditor* editor, int direction) {
    // At the bound in the key's direction, nothing changes and the callback is not called.
    if (direction > 0 ? editor->value >= editor->max : editor->value <= editor->min) return;
    editor->value =
        var_item_step_value(editor->min, editor->max, editor->step, editor->value, direction > 0);
    // The callback runs before the label is redrawn and sees the new value through the item.
    if (editor->callback != nullptr) editor->callback(item_of(editor), editor->context);
    editor_update(editor);
}

void set_editing(VarItemList* list, VarItemEditor* editor, bool editing) {
    VarItem* item = item_of(editor);
    lv_obj_t* const focused_parts[] = {&item->base, item->cursor};
    lv_obj_t* const edited_parts[] = {&editor->base, item->cursor};
    // Editing moves the row and cursor out of the focused state, and the editor and cursor into
    // the edited state, so the theme shows which mode is on; leaving does the reverse.
    list_parts_set_state(focused_parts, 2, LV_STATE_FOCUSED, !editing);
    list_parts_set_state(edited_parts, 2, LV_STATE_EDITED, editing);
    // A non-null edited editor takes Up and Down; null means the keys browse the rows.
    list->edited = editing ? editor : nullptr;
}

bool var_item_list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    // Only Short presses are handled; every other type is left unconsumed.
    if (event->type != InputTypeShort) return false;
    VarItemEditor* edited = list->edited;
    switch (event->key) {
        case InputKeyUp:
        case InputKeyDown:
            // While browsing, the shared focus helper moves between rows and decides whether the
            // key is consumed.
            if (edited == nullptr) return list_focus_key(list->group, event);
            step_value(edited, event->key == InputKeyUp ? 1 : -1);
            return true;
        case InputKeyOk:
        case InputKeyStart: {
            // Pressing Ok or Start again leaves editing without calling the callback, which has
            // already run on each change.
            if (edited != nullptr) {
                set_editing(list, edited, false);
                return true;
            }
            auto* item = reinterpret_cast<VarItem*>(lv_group_get_focused(list->group));
            // With no focused row, as in an empty list, the key is still consumed and nothing
            // happens.
            if (item != nullptr) set_editing(list, item->editor, true);
            return true;
        }
        case InputKeyBack:
            // Back while browsing is left to the caller; while editing, it leaves the editor and
            // calls the callback once more with the value as it stands.
            if (edited == nullptr) return false;
            set_editing(list, edited, false);
            if (edited->callback != nullptr) edited->callback(item_of(edited), edited->context);
            return true;
        default:
            return false;
    }
}

lv_obj_t* arrow_alloc(lv_obj_t* parent, bool left) {
    lv_obj_t* arrow = widget_module_create<lv_obj_t>(&var_item_arrow_lvgl_class, parent);
    // The glyphs follow the theme's normal font: lv_font_tiny5_8 gets triangles, and any other
    // font gets plain angle brackets.
    const bool front = lv_theme_get_font_normal(parent) == &lv_font_tiny5_8;
    lv_label_set_text(arrow, front ? (left ? "◃" : "▹") : (left ? "<" : ">"));
    return arrow;
}

void check_range(int32_t min, int32_t max, int32_t step) {
    if (max < min) vesk_crash("Range error: min > max");
    // The range is computed in 64 bits: a minimum of -2147483648 and a maximum of 2147483647 give
    // 4294967295, which does not fit in int32_t.
    const int64_t range = int64_t{max} - min;
    // A step of 0 is accepted only for an empty range where min equals max; otherwise the step
    // must be positive and divide the range, so 0 to 10 passes with a step of 5 and stops the
    // system with a step of 3.
    if (step == 0 ? range != 0 : step < 0 || range % step != 0)
        vesk_crash("Step error: range must be evenly divisible");
}

VarItem* add_item(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max,
                  int32_t step, VarItemChangeCallback callback, void* context) {
    vesk_check(list && label);
    check_range(min, max, step);
    auto* item = widget_module_create<VarItem>(&var_item_lvgl_class, &list->base.base);
    lv_obj_t* row = list_row_setup(&item->base, LV_FLEX_ALIGN_START);
    item->cursor = widget_module_create<lv_obj_t>(&var_item_cursor_lvgl_class, row);
    lv_label_set_text(item->cursor, "▹");
    item->label = lv_label_create(row);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    lv_label_set_text(item->label, label);
    // The label grows to take the row's free width, which pushes the editor to the right end of
    // the row.
    lv_obj_set_flex_grow(item->label, 1);

    auto* editor = widget_module_create<VarItemEditor>(&var_item_editor_lvgl_class, row);
    lv_obj_t* editor_obj = &editor->base;
    lv_obj_set_flex_flow(editor_obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(editor_obj, LV_OBJ_FLAG_SCROLLABLE);
    editor->arrow_left = arrow_alloc(editor_obj, true);
    editor->text = lv_label_create(editor_obj);
    editor->arrow_right = arrow_alloc(editor_obj, false);
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    // Every item starts at its minimum; the caller sets another value afterwards if needed.
    editor->value = min;
    editor->callback = callback;
    editor->context = context;
    item->editor = editor;

    lv_group_add_obj(list->group, row);
    return item;
}

void set_suffix(VarItemEditor* editor, const char* suffix) {
    vesk_check(editor->type == VarItemTypeSpinbox || editor->type == VarItemTypeSelector);
    // A suffix can be set only once per editor; the copy is freed in the editor's destructor.
    vesk_check(editor->suffix == nullptr);
    editor->suffix = strdup(suffix);
}

void set_choices(VarItemEditor* editor, const char* const* texts, const VarItemKeyValue* pairs,
                 uint32_t count) {
    vesk_check(editor->type == VarItemTypeSelector);
    vesk_check(editor->choices.texts == nullptr);
    editor->choices.texts = static_cast<char**>(calloc(count, sizeof(char*)));
    for (uint32_t i = 0; i < count; i++) {
        // The choices come either from the text array or from the pairs' keys; each is copied, and
        // a null text stops the system.
        const char* text = texts != nullptr ? texts[i] : pairs[i].key;
        vesk_check(text);
        editor->choices.texts[i] = strdup(text);
    }
    editor->choices.count = count;
}

VarItem* add_selector(VarItemList* list, const char* label, const char* suffix,
                      const char* const* texts, const VarItemKeyValue* pairs, uint32_t count,
                      VarItemChangeCallback callback, void* context) {
    // At least one choice is required so the range 0 to count - 1 holds an index; with 3 choices
    // it is 0 to 2 with a step of 1.
    vesk_check((texts != nullptr || pairs != nullptr) && count > 0);
    VarItem* item = add_item(list, label, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1),
                             1, callback, context);
    set_choices(item->editor, texts, pairs, count);
    if (suffix != nullptr) set_suffix(item->editor, suffix);
    // The text is formatted only after the choices and the suffix exist, since format_value reads
    // both.
    editor_update(item->editor);
    return item;
}

}  // namespace

int32_t var_item_step_value(int32_t min, int32_t max, int32_t step, int32_t value, bool up) {
    // A step of 0 or less leaves the value unchanged; add_item allows a step of 0 only when min
    // equals max.
    if (step <= 0) return value;
    const int64_t offset = int64_t{value} - min;
    int64_t k = offset / step;
    // Take min 0 and step 5: value 7 up gives offset 7, k becomes 1 then 2, and the result is 10;
    // value 7 down gives k 1, plus 1 for the remainder, minus 1, and the result is 5; value 10
    // down gives 5.
    if (!up && offset % step != 0) k++;  // off the grid: the grid point above is one step up
    k += up ? 1 : -1;
    // Clamping keeps any input inside the range: with min 0, max 12 and step 5, value 10 up gives
    // 15, which is limited to 12.
    return clamp(min + k * step, min, max);
}

void var_item_list_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = as_list(obj);
    list->group = list_container_setup(obj);
    widget_set_input_feed_callback(&list->base, var_item_list_input);
}

void var_item_list_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemList* list = as_list(obj);
    // The group is deleted and the edited pointer cleared; the rows and editors are child objects
    // and are deleted with the list.
    lv_group_delete(list->group);
    list->group = nullptr;
    list->edited = nullptr;
}

void var_item_editor_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    free(editor->suffix);
    editor->suffix = nullptr;
    for (uint32_t i = 0; i < editor->choices.count; i++) free(editor->choices.texts[i]);
    free(editor->choices.texts);
    editor->choices = {};
}

VarItemList* var_item_list_alloc(lv_obj_t* parent) {
    return widget_module_create<VarItemList>(&var_item_list_lvgl_class, parent);
}

void var_item_list_free(VarItemList* list) {
    vesk_check(list);
    lv_obj_delete(&list->base.base);
}

Widget* var_item_list_get_base(VarItemList* list) {
    vesk_check(list);
    return &list->base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSpinbox, min, max, step, callback, context);
    if (suffix != nullptr) set_suffix(item->editor, suffix);
    editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeTimebox, min, max, step, callback, context);
    editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count,
                                    VarItemChangeCallback callback, void* context) {
    vesk_check(choices);
    return add_selector(list, label, suffix, choices, nullptr, count, callback, context);
}

VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* pairs,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context) {
    vesk_check(pairs);
    return add_selector(list, label, suffix, nullptr, pairs, count, callback, context);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context) {
    VarItem* item = add_item(list, label, VarItemTypeSwitch, 0, 1, 1, callback, context);
    editor_update(item->editor);
    return item;
}

void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = editor_of(item);
    // The value is clamped into the range and the callback is not called; an unchanged value skips
    // the redraw.
    const int32_t limited = clamp(value, editor->min, editor->max);
    if (limited == editor->value) return;
    editor->value = limited;
    editor_update(editor);
}

void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* pairs, int32_t value) {
    VarItemEditor* editor = editor_of(item);
    vesk_check(pairs);
    // Only the indices min to max are searched, so pairs needs an entry for each of them; the
    // first pair carrying the value wins.
    for (int32_t i = editor->min; i <= editor->max; i++) {
        if (pairs[i].value == value) {
            var_item_set_value(item, i);
            return;
        }
    }
    // A value that no pair carries selects the last choice: with pairs whose values are 1 and 5, a
    // value of 3 selects index 1.
    var_item_set_value(item, editor->max);
}

int32_t var_item_get_value(VarItem* item) {
    return editor_of(item)->value;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = editor_of(item);
    // The flags are replaced rather than added to, and the text is redrawn so that an infinity
    // flag shows at once.
    editor->flags = flags;
    editor_update(editor);
}
