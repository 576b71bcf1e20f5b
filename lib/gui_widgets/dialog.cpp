// The dialog: its containers arranged by the theme's flow, the two option rows in a focus group,
// and its keys.
#include "dialog.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

// The dialog always has exactly this many options; dialog_set_options and dialog_set_option_colors
// name options 0 and 1, and the index checks reject anything from 2 up.
constexpr uint8_t kOptionCount = 2;

// The cast holds because a Dialog starts with its Widget, which starts with its lv_obj_t, so the
// object and the dialog share one address.
Dialog* as_dialog(lv_obj_t* obj) {
    return reinterpret_cast<Dialog*>(obj);
}

// A bare object that cannot be scrolled, used for both the text container and the options
// container.
lv_obj_t* plain_container(lv_obj_t* parent) {
    lv_obj_t* cont = lv_obj_create(parent);
    lv_obj_remove_flag(cont, LV_OBJ_FLAG_SCROLLABLE);
    return cont;
}

// The row is added to the options group by the constructor, not here; index is the number
// focused_index later hands to the callback.
DialogOption* option_alloc(lv_obj_t* parent, uint8_t index) {
    auto* option = widget_module_create<DialogOption>(&dialog_option_lvgl_class, parent);
    lv_obj_t* obj = &option->base;
    option->index = index;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // The cursor is a label of its own class, placed before the text in the row's flow, so the row
    // reads "▶" and then the option text.
    option->arrow = widget_module_create<lv_obj_t>(&dialog_cursor_lvgl_class, obj);
    lv_label_set_text(option->arrow, "▶");
    option->label = lv_label_create(obj);
    lv_label_set_text(option->label, "");
    lv_label_set_long_mode(option->label, LV_LABEL_LONG_SCROLL);
    lv_obj_set_width(option->label, LV_SIZE_CONTENT);
    return option;
}

// Group focus lands on the row object only; copying LV_STATE_FOCUSED onto the cursor and the label
// lets their focused-state styles, such as the colours from dialog_set_option_colors, apply to
// them.
void set_state(DialogOption* option, bool focused) {
    lv_obj_t* const parts[] = {option->arrow, option->label};
    for (lv_obj_t* part : parts) {
        if (focused) {
            lv_obj_add_state(part, LV_STATE_FOCUSED);
        } else {
            lv_obj_remove_state(part, LV_STATE_FOCUSED);
        }
    }
}

// Reads the index stored in the focused row, or 0 when the group has no focused object.
uint8_t focused_index(Dialog* dialog) {
    lv_obj_t* focused = lv_group_get_focused(dialog->options_group);
    return focused != nullptr ? reinterpret_cast<DialogOption*>(focused)->index : 0;
}

// Installed as the widget's input feed; returning true marks the key as consumed.
bool dialog_input(Widget* widget, const InputEvent* event) {
    Dialog* dialog = reinterpret_cast<Dialog*>(widget);
    // Long, repeat and every other event type fall through unconsumed.
    if (event->type != InputTypeShort) return false;
    switch (event->key) {
        case InputKeyUp:
            // The group has no wrap, so Up on the last option stays there; with two options Up
            // moves focus from 0 to 1 and Down from 1 to 0.
            lv_group_focus_next(dialog->options_group);
            return true;
        case InputKeyDown:
            lv_group_focus_prev(dialog->options_group);
            return true;
        case InputKeyOk:
        case InputKeyStart:
            // Ok and Start are consumed even when no callback is set.
            if (dialog->callback != nullptr)
                dialog->callback(focused_index(dialog), dialog->context);
            return true;
        default:
            return false;
    }
}

}  // namespace

void dialog_option_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; any result other than OK ends handling here.
    if (lv_obj_event_base(&dialog_option_lvgl_class, e) != LV_RESULT_OK) return;
    const lv_event_code_t code = lv_event_get_code(e);
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    // Only focus changes matter: FOCUSED marks the row's cursor and label, DEFOCUSED clears them.
    set_state(reinterpret_cast<DialogOption*>(lv_event_get_current_target_obj(e)),
              code == LV_EVENT_FOCUSED);
}

void dialog_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Dialog* dialog = as_dialog(obj);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    // The arrangement is chosen from the dialog's own flex flow as read when the constructor runs;
    // any flow other than COLUMN takes the row arrangement below.
    const bool column = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) == LV_FLEX_FLOW_COLUMN;

    // The text container holds the main and sub texts; its padding is zeroed so the texts start at
    // its edges.
    dialog->text_cont = plain_container(obj);
    lv_obj_set_style_pad_all(dialog->text_cont, 0, 0);
    dialog->text_main = widget_module_create<lv_obj_t>(&dialog_text_lvgl_class, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_main, LV_LABEL_LONG_WRAP);
    lv_label_set_text(dialog->text_main, "");
    dialog->text_sub =
        widget_module_create<lv_obj_t>(&dialog_text_sub_lvgl_class, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_sub, LV_LABEL_LONG_DOT);
    lv_label_set_text(dialog->text_sub, "");
    // Capping the height at one line of its font makes the DOT long mode cut a long sub text to a
    // single line ending in dots.
    lv_obj_set_style_max_height(
        dialog->text_sub,
        lv_font_get_line_height(lv_obj_get_style_text_font(dialog->text_sub, LV_PART_MAIN)), 0);
    // Stays hidden until dialog_set_text_sub is given a non-null text.
    lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);

    dialog->options_cont = plain_container(obj);
    lv_obj_set_flex_flow(dialog->options_cont, LV_FLEX_FLOW_COLUMN);

    // Column: the texts side by side in a full-width row above the options, both containers as
    // tall as their content. Otherwise the texts stack in a column that fills the dialog, centred
    // along it, and the options take their content size.
    if (column) {
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START,
                              LV_FLEX_ALIGN_START);
        lv_obj_set_size(dialog->text_cont, LV_PCT(100), LV_SIZE_CONTENT);
        lv_obj_set_size(dialog->options_cont, LV_PCT(100), LV_SIZE_CONTENT);
    } else {
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START,
                              LV_FLEX_ALIGN_START);
        lv_obj_set_size(dialog->text_cont, LV_PCT(100), LV_PCT(100));
        lv_obj_set_size(dialog->options_cont, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    }

    // The group belongs to this dialog, so the keys move focus only between its two rows.
    dialog->options_group = lv_group_create();
    lv_group_set_wrap(dialog->options_group, false);
    // Options are added in index order, so lv_group_get_obj_by_index(i) returns option i, and
    // option 0, the first object added, is the one the group focuses.
    for (uint8_t i = 0; i < kOptionCount; i++) {
        lv_group_add_obj(dialog->options_group, &option_alloc(dialog->options_cont, i)->base);
    }
    widget_set_input_feed_callback(&dialog->base, dialog_input);
}

void dialog_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Dialog* dialog = as_dialog(obj);
    // The group is created in the constructor and deleted here; the rows are children of the
    // dialog and are deleted with it.
    lv_group_delete(dialog->options_group);
    dialog->options_group = nullptr;
}

Dialog* dialog_alloc(lv_obj_t* parent) {
    return widget_module_create<Dialog>(&dialog_lvgl_class, parent);
}

void dialog_free(Dialog* dialog) {
    vesk_check(dialog);
    lv_obj_delete(&dialog->base.base);
}

Widget* dialog_get_base(Dialog* dialog) {
    vesk_check(dialog);
    return &dialog->base;
}

DialogOption* dialog_get_option(Dialog* dialog, uint8_t index) {
    vesk_check(dialog);
    vesk_check(index < kOptionCount);
    // The cast works because DialogOption starts with its lv_obj_t.
    return reinterpret_cast<DialogOption*>(lv_group_get_obj_by_index(dialog->options_group, index));
}

void dialog_set_text(Dialog* dialog, const char* text) {
    vesk_check(dialog && text);
    // The label keeps its own copy of the text.
    lv_label_set_text(dialog->text_main, text);
}

void dialog_set_text_sub(Dialog* dialog, const char* text) {
    vesk_check(dialog);
    // Null hides the sub text and leaves its last text in the label.
    if (text == nullptr) {
        lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_label_set_text(dialog->text_sub, text);
    lv_obj_remove_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
}

void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1) {
    vesk_check(dialog && text_0 && text_1);
    // Both texts are required; an empty string gives an option with an empty label.
    lv_label_set_text(dialog_get_option(dialog, 0)->label, text_0);
    lv_label_set_text(dialog_get_option(dialog, 1)->label, text_1);
}

void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1) {
    vesk_check(dialog);
    const Color colors[kOptionCount] = {color_0, color_1};
    for (uint8_t i = 0; i < kOptionCount; i++) {
        DialogOption* option = dialog_get_option(dialog, i);
        const lv_color_t c = lv_color_make(colors[i].red, colors[i].green, colors[i].blue);
        // Set only for the FOCUSED state, so each colour shows while set_state has marked that
        // option focused.
        lv_obj_set_style_text_color(option->label, c, LV_STATE_FOCUSED);
        lv_obj_set_style_text_color(option->arrow, c, LV_STATE_FOCUSED);
    }
}

void dialog_select_option(Dialog* dialog, uint8_t index) {
    vesk_check(dialog);
    vesk_check(index < kOptionCount);
    // Focus moves through the group, which sends the FOCUSED and DEFOCUSED events that set_state
    // handles.
    lv_group_focus_obj(&dialog_get_option(dialog, index)->base);
}

void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    vesk_check(dialog);
    dialog->callback = callback;
    dialog->context = context;
}
