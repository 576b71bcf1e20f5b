// The label widget: its text copy, the inner label's size rule, the theme's fonts and the scroll
// duration.
#include "label.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

// Valid because the class allocates sizeof(Label) for each object, with the library object at its
// start (base.base).
Label* as_label(lv_obj_t* obj) {
    return reinterpret_cast<Label*>(obj);
}

// Each axis of the inner label: the content where the widget's own style follows its content,
// else the whole widget.
void fit_inner_label(Label* label) {
    lv_obj_t* obj = &label->base.base;
    // These are the style values, not the laid-out sizes. For example, a style width of 120 px and
    // a content height give an inner label 100% wide and content-high, so its text is held to the
    // 120 px.
    const int32_t width = lv_obj_get_style_width(obj, LV_PART_MAIN);
    const int32_t height = lv_obj_get_style_height(obj, LV_PART_MAIN);
    lv_obj_set_width(label->label, width == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100));
    lv_obj_set_height(label->label, height == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100));
}

void show_text(Label* label) {
    // The static setter points the inner label at the string's own buffer instead of copying it,
    // so each change to the string needs this call again before it shows.
    lv_label_set_text_static(label->label, vesk_string_get_cstr(label->text));
}

}  // namespace

void label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->text = vesk_string_alloc();
    // Zero stands until label_set_font; label_calculate_scroll_duration measures with it even when
    // the inner label draws in a theme font.
    label->font = static_cast<GuiFont>(0);
    label->label = lv_label_create(obj);
    // Shows the empty string at once, replacing the text a new library label starts with.
    show_text(label);
    fit_inner_label(label);
}

void label_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Label* label = as_label(obj);
    vesk_string_free(label->text);
    label->text = nullptr;
}

void label_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; any result other than OK means the object may be
    // gone, so it is not touched.
    if (lv_obj_event_base(&label_lvgl_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) == LV_EVENT_SIZE_CHANGED) {
        fit_inner_label(as_label(lv_event_get_current_target_obj(e)));
    }
}

Label* label_alloc(lv_obj_t* parent) {
    return widget_module_create<Label>(&label_lvgl_class, parent);
}

void label_free(Label* label) {
    vesk_check(label);
    lv_obj_delete(&label->base.base);
}

Widget* label_get_base(Label* label) {
    vesk_check(label);
    return &label->base;
}

void label_set_text(Label* label, const char* text) {
    vesk_check(label && text);
    vesk_string_set_str(label->text, text);
    show_text(label);
}

void label_set_text_fmt(Label* label, const char* format, ...) {
    va_list args;
    va_start(args, format);
    label_set_text_vfmt(label, format, args);
    va_end(args);
}

void label_set_text_vfmt(Label* label, const char* format, va_list args) {
    vesk_check(label && format);
    vesk_string_vprintf(label->text, format, args);
    show_text(label);
}

void label_set_text_color(Label* label, Color color) {
    vesk_check(label);
    // lv_color_make carries no alpha, so the alpha byte goes in as a separate opacity style.
    lv_obj_set_style_text_color(label->label, lv_color_make(color.red, color.green, color.blue), 0);
    lv_obj_set_style_text_opa(label->label, color.alpha, 0);
}

void label_set_inline_text_color_formatting(Label* label, bool enabled) {
    vesk_check(label);
    lv_label_set_recolor(label->label, enabled);
}

void label_set_line_spacing(Label* label, int32_t pixels) {
    vesk_check(label);
    lv_obj_set_style_text_line_space(label->label, pixels, 0);
}

void label_set_text_align(Label* label, TextAlign align) {
    vesk_check(label);
    vesk_check(align < TextAlignCount);
    // These enumerations hold the library's own values, so after the range check the cast passes
    // them through unchanged.
    lv_obj_set_style_text_align(label->label, static_cast<lv_text_align_t>(align), 0);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration_ms) {
    vesk_check(label);
    vesk_check(mode < LabelLongContentModeCount);
    lv_label_set_long_mode(label->label, static_cast<lv_label_long_mode_t>(mode));
    lv_obj_set_style_anim_duration(label->label, duration_ms, 0);
}

void label_set_text_font_size(Label* label, LabelFontSize size) {
    vesk_check(label);
    lv_obj_t* obj = &label->base.base;
    const lv_font_t* font = nullptr;
    switch (size) {
        case LabelFontSizeSmall:
            font = lv_theme_get_font_small(obj);
            break;
        case LabelFontSizeNormal:
            font = lv_theme_get_font_normal(obj);
            break;
        case LabelFontSizeLarge:
            font = lv_theme_get_font_large(obj);
            break;
        // Any other value crashes here, so the style below is never given a null font.
        default:
            vesk_crash("label: font size out of range");
    }
    lv_obj_set_style_text_font(label->label, font, 0);
}

void label_set_font(Label* label, GuiFont font) {
    vesk_check(label);
    vesk_check(font < GuiFontMax);
    lv_obj_set_style_text_font(label->label, gui_font_to_lvgl(font), 0);
    label->font = font;
}

uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate) {
    vesk_check(label);
    vesk_check(rate != 0);
    // Brings styles and layout up to date, so the letter spacing read below is current.
    lv_obj_update_layout(&label->base.base);
    const lv_font_t* font = gui_font_to_lvgl(label->font);
    const char* text = vesk_string_get_cstr(label->text);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(label->label, LV_PART_MAIN);
    const int32_t text_width = lv_text_get_width(
        text, static_cast<uint32_t>(vesk_string_size(label->text)), font, letter_space);
    // A negative width counts as 0, and three space glyphs are added. For example, 100 px of text
    // with a 5 px space is 115 px; at 600 px a minute that gives 115 x 60000 / 600 = 11500 ms.
    const uint64_t width = static_cast<uint64_t>(text_width > 0 ? text_width : 0) +
                           3u * uint64_t{lv_font_get_glyph_width(font, ' ', 0)};
    // In 64 bits even the largest width times 60000 cannot overflow before the division; the
    // result is then clamped to 32 bits.
    const uint64_t duration = width * 60000u / rate;
    return duration > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(duration);
}
