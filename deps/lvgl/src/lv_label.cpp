// The label widget: its text, the layout of its lines by long mode, and its scrolling.
#include "lv_label_private.h"

#include <string.h>

#include "lv_anim.h"
#include "lv_draw_label.h"
#include "lv_internal.h"
#include "lv_refr.h"
#include "lv_text.h"

namespace {

// The ending that LV_LABEL_LONG_DOT puts on cut text. The static_assert ties its length to
// LV_LABEL_DOT_NUM, which sets the copy sizes in shorten_with_dots.
constexpr char dots[] = "...";
static_assert(sizeof(dots) - 1 == LV_LABEL_DOT_NUM);

// Valid only for objects made through lv_label_class, whose instance size is that of lv_label_t.
// The const is dropped so the getters can share this cast.
lv_label_t* as_label(const lv_obj_t* obj) {
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

// Allocates len + 1 bytes and ends the copy with a terminator, so the source needs none at len. A
// failed allocation is only asserted.
char* copy_of(const char* text, size_t len) {
    auto* copy = static_cast<char*>(lv_malloc(len + 1));
    LV_ASSERT_MALLOC(copy);
    memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

// A percentage is taken of ref, and any other value passes through. For example, 50% of a 300 px
// reference gives 150.
int32_t resolve(int32_t v, int32_t ref) {
    return LV_COORD_IS_PCT(v) ? LV_COORD_GET_PCT(v) * ref / 100 : v;
}

lv_text_flag_t text_flags(const lv_label_t* label) {
    lv_text_flag_t flag = LV_TEXT_FLAG_NONE;
    if (label->recolor) flag = flag | LV_TEXT_FLAG_RECOLOR;
    // Both scrolling modes set EXPAND, so lines are not broken at the width and the text stays one
    // long line to scroll.
    if (label->long_mode == LV_LABEL_LONG_SCROLL ||
        label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        flag = flag | LV_TEXT_FLAG_EXPAND;
    }
    return flag;
}

// The width lines may take: the content width, or for a content-sized label what max_width
// leaves (unbounded without one).
int32_t available_width(const lv_obj_t* obj) {
    // For a content-sized label with max_width 50% and a parent content width of 200, left and
    // right space of 8 each leave 100 - 16 = 84. A negative result is clamped to 0.
    if (!lv_obj_is_content_sized(obj, true)) return lv_obj_get_content_width(obj);
    const int32_t max = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    if (max == LV_COORD_MAX || obj->parent == nullptr) return LV_COORD_MAX;
    const int32_t w = resolve(max, lv_obj_get_content_width(obj->parent)) -
                      lv_obj_get_style_space_left(obj, LV_PART_MAIN) -
                      lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    return w > 0 ? w : 0;
}

int32_t available_height(const lv_obj_t* obj) {
    // Works like available_width, but vertically. Only the DOT mode uses it, to decide how many
    // lines fit.
    if (!lv_obj_is_content_sized(obj, false)) return lv_obj_get_content_height(obj);
    const int32_t max = lv_obj_get_style_max_height(obj, LV_PART_MAIN);
    if (max == LV_COORD_MAX || obj->parent == nullptr) return LV_COORD_MAX;
    const int32_t h = resolve(max, lv_obj_get_content_height(obj->parent)) -
                      lv_obj_get_style_space_top(obj, LV_PART_MAIN) -
                      lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    return h > 0 ? h : 0;
}

// Breaks text into the label's lines.
void lay_out(lv_label_t* label, const char* text, int32_t max_w) {
    const lv_obj_t* obj = &label->obj;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    const lv_text_flag_t flag = text_flags(label);
    // The old lines are freed first, so every call starts from zero lines. A null font or text
    // leaves the label empty with a size of 0 by 0.
    lv_free(label->lines);
    label->lines = nullptr;
    label->line_cnt = 0;
    label->text_size = {0, 0};
    if (font == nullptr || text == nullptr) return;
    const auto len = static_cast<uint32_t>(strlen(text));
    uint32_t cap = 0;
    uint32_t start = 0;
    // Each step asks for the byte length and pixel width of the next line, starting at start and
    // bounded by max_w. A zero length ends the loop, so it cannot spin forever.
    while (start < len) {
        int32_t w = 0;
        const uint32_t n =
            lv_text_get_next_line(&text[start], len - start, font, letter_space, max_w, &w, flag);
        if (n == 0) break;
        // The line array grows to 4, then 8, 16 and so on, doubling only when it is full.
        if (label->line_cnt == cap) {
            cap = cap == 0 ? 4 : cap * 2;
            label->lines = static_cast<lv_label_line_t*>(
                lv_realloc(label->lines, cap * sizeof(lv_label_line_t)));
            LV_ASSERT_MALLOC(label->lines);
        }
        // A line is stored as its byte offset, byte length and pixel width. text_size.x ends up as
        // the widest line.
        label->lines[label->line_cnt++] = {start, n, w};
        if (w > label->text_size.x) label->text_size.x = w;
        start += n;
    }
    lv_point_t size;
    // The height comes from the whole text with the same width and flags, so it includes the line
    // spacing between lines.
    lv_text_get_size(&size, text, font, letter_space, line_space, max_w, flag);
    label->text_size.y = size.y;
}

// DOT: when the lines pass the height, the last line that fits is cut to end in dots.
void shorten_with_dots(lv_label_t* label, int32_t max_w) {
    const lv_obj_t* obj = &label->obj;
    const int32_t max_h = available_height(obj);
    // Nothing is cut when the height is unbounded, the text already fits, or there are no lines.
    if (max_h == LV_COORD_MAX || label->text_size.y <= max_h || label->line_cnt == 0) return;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    const int32_t pitch = lv_font_get_line_height(font) + line_space;
    // Each line takes the font height plus line_space, but the last line needs no spacing, so
    // line_space is added back once. With max_h 50, a font of 16 and line_space 4, pitch is 20 and
    // (50 + 4) / 20 = 2 lines fit. At least one line is kept, and never more than exist.
    uint32_t fit = static_cast<uint32_t>((max_h + line_space) / (pitch > 0 ? pitch : 1));
    if (fit == 0) fit = 1;
    if (fit > label->line_cnt) fit = label->line_cnt;
    const lv_label_line_t last = label->lines[fit - 1];
    const char* text = label->text;
    const int32_t dots_w = lv_text_get_width(dots, LV_LABEL_DOT_NUM, font, letter_space);
    // The longest start of the last line that leaves room for the dots.
    uint32_t keep = 0;
    // Walks the last line one encoded character at a time and measures the whole prefix each step.
    // It stops at a newline, or when the prefix plus a letter space plus the dots would pass
    // max_w.
    for (uint32_t i = 0; i < last.length;) {
        uint32_t next = i;
        lv_text_encoded_next(&text[last.start], &next);
        if (text[last.start + i] == '\n') break;
        const int32_t w = lv_text_get_width_with_flags(&text[last.start], next, font, letter_space,
                                                       text_flags(label));
        if (w + (w > 0 ? letter_space : 0) + dots_w > max_w) break;
        keep = next;
        i = next;
    }
    while (keep > 0 && text[last.start + keep - 1] == ' ') keep--;
    const uint32_t head = last.start + keep;
    // The new text is everything before the cut, then the dots. LV_LABEL_DOT_NUM + 1 bytes copy
    // the terminator as well.
    char* shown = static_cast<char*>(lv_malloc(head + LV_LABEL_DOT_NUM + 1));
    LV_ASSERT_MALLOC(shown);
    memcpy(shown, text, head);
    memcpy(shown + head, dots, LV_LABEL_DOT_NUM + 1);
    lv_free(label->dot_text);
    label->dot_text = shown;
    // Laid out again from the cut text, so lines and text_size describe what is drawn. dot_text is
    // the label's to free, in refresh_text or the destructor.
    lay_out(label, shown, max_w);
}

// The scroll animation's exec callback. It redraws only when the offset really changes.
void set_offset_x(void* var, int32_t v) {
    auto* obj = static_cast<lv_obj_t*>(var);
    if (as_label(obj)->offset.x == v) return;
    as_label(obj)->offset.x = v;
    lv_obj_invalidate(obj);
}

uint32_t scroll_duration(const lv_obj_t* obj, int32_t distance) {
    // A nonzero anim_duration style wins. Otherwise the time in ms is the distance in pixels, sign
    // ignored, times 1000 divided by LV_LABEL_DEF_SCROLL_SPEED.
    const uint32_t d = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if (d != 0) return d;
    const uint32_t px = static_cast<uint32_t>(distance < 0 ? -distance : distance);
    return px * 1000 / LV_LABEL_DEF_SCROLL_SPEED;
}

// Starts, keeps or stops the scroll the long mode asks for.
void refresh_scroll(lv_label_t* label) {
    lv_obj_t* obj = &label->obj;
    const int32_t room = lv_obj_get_content_width(obj);
    int32_t end = 0;
    // end is the final x offset. In SCROLL mode, a 160 px text in a 100 px content area moves to
    // -60. In CIRCULAR mode it moves by one full period. A text that fits gives 0, which means no
    // scroll.
    if (label->text_size.x > room) {
        if (label->long_mode == LV_LABEL_LONG_SCROLL) end = room - label->text_size.x;
        if (label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
            end = -lv_label_get_circular_period(obj);
        }
    }
    const uint32_t duration = end != 0 ? scroll_duration(obj, end) : 0;
    // When the target and duration are unchanged and the animation still runs (or none is needed),
    // it is left alone, so a refresh does not restart the scroll.
    if (end == label->scroll_end && duration == label->scroll_duration &&
        (end == 0 || lv_anim_get(obj, set_offset_x) != nullptr)) {
        return;
    }
    // Any change restarts from the left: the old animation is deleted and the offset is reset
    // before a new one may start.
    lv_anim_delete(obj, set_offset_x);
    label->offset.x = 0;
    label->scroll_end = end;
    label->scroll_duration = duration;
    if (end == 0) return;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, set_offset_x);
    lv_anim_set_values(&a, 0, end);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    // Repeats forever. SCROLL plays back to the start and pauses at both ends. CIRCULAR jumps back
    // to 0, where the copy drawn one period later stands in for the text.
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    if (label->long_mode == LV_LABEL_LONG_SCROLL) {
        lv_anim_set_playback_duration(&a, duration);
        lv_anim_set_playback_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_repeat_delay(&a, LV_LABEL_SCROLL_DELAY);
    }
    lv_anim_start(&a);
}

// Lays the text out again and tells the layout when the label's own size changed.
void refresh_text(lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    // The old size is kept so that the layout is told only of a real change.
    const lv_point_t before = label->text_size;
    const int32_t max_w = available_width(obj);
    // The old cut text is dropped so the layout starts from the full text.
    lv_free(label->dot_text);
    label->dot_text = nullptr;
    lay_out(label, label->text, max_w);
    // The order matters. The full text is laid out, DOT may cut it, and then the scroll reads the
    // final text_size.x.
    if (label->long_mode == LV_LABEL_LONG_DOT) shorten_with_dots(label, max_w);
    refresh_scroll(label);
    lv_obj_invalidate(obj);
    if (before.x != label->text_size.x || before.y != label->text_size.y) {
        // Only when the measured text size changed is the label asked to measure itself again.
        lv_obj_refresh_self_size(obj);
    }
}

// The text in the content area, clipped to it; a circular scroll draws the text's next copy
// after it.
void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_label_t* label = as_label(obj);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    dsc.text = lv_label_get_shown_text(obj);
    dsc.flag = text_flags(label);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_area_t area = content;
    const bool scrolls = label->scroll_end != 0;
    if (scrolls) {
        // A scrolling text is drawn over its full width, left aligned, and shifted by the animated
        // offset.
        area.x2 = area.x1 + label->text_size.x - 1;  // the whole line, from the left
        dsc.align = LV_TEXT_ALIGN_LEFT;
        dsc.ofs_x = label->offset.x;
    } else if (available_width(obj) == LV_COORD_MAX &&
               label->text_size.x > lv_area_get_width(&content)) {
        area.x2 = area.x1 + label->text_size.x - 1;  // lines are not broken: none may wrap here
    }
    lv_area_t clip;
    // Drawing is clipped to the content area. Nothing is drawn when that area misses the layer's
    // clip. The layer's clip is restored afterwards.
    if (!lv_area_intersect(&clip, &content, &layer->_clip_area)) return;
    const lv_area_t saved = layer->_clip_area;
    layer->_clip_area = clip;
    lv_draw_label(layer, &dsc, &area);
    if (scrolls && label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        // The circular copy is drawn one period to the right, so it fills the gap as the first
        // copy leaves.
        dsc.ofs_x += lv_label_get_circular_period(obj);
        lv_draw_label(layer, &dsc, &area);
    }
    layer->_clip_area = saved;
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    // A label starts in WRAP mode and is not clickable. Its first text is copied into its own
    // buffer by lv_label_set_text.
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_text(obj, "Text");
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* label = as_label(obj);
    // The animation is deleted first, so set_offset_x is not called on a freed label. Static text
    // belongs to the caller and is not freed.
    lv_anim_delete(obj, set_offset_x);
    if (!label->static_txt) lv_free(label->text);
    lv_free(label->dot_text);
    lv_free(label->lines);
    label->text = nullptr;
    label->dot_text = nullptr;
    label->lines = nullptr;
}

void label_event(const lv_obj_class_t*, lv_event_t* e) {
    // Nothing more happens unless the base class handling returns LV_RESULT_OK.
    if (lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch (lv_event_get_code(e)) {
        // A style change can change the font or spacing, and a size change can change the width.
        // Both need a new layout.
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
            refresh_text(obj);
            break;
        case LV_EVENT_DRAW_MAIN:
            draw_main(obj, lv_event_get_layer(e));
            break;
        // The size in param is only raised to the text size, never lowered.
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
            const lv_label_t* label = as_label(obj);
            if (label->text_size.x > p->x) p->x = label->text_size.x;
            if (label->text_size.y > p->y) p->y = label->text_size.y;
            break;
        }
        default:
            break;
    }
}

}  // namespace

// Width and height default to LV_SIZE_CONTENT, so a label follows its text unless it is sized.
const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    if (obj != nullptr) lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    // The copy is made before the old text is freed, so text may point into the label's own
    // buffer. When it is the label's own owned buffer, the text is only laid out again, for
    // example after the caller edited it in place.
    if (text != nullptr && text != label->text) {
        char* copy = copy_of(text, strlen(text));
        if (!label->static_txt) lv_free(label->text);
        label->text = copy;
        label->static_txt = 0;
    } else if (text != nullptr && label->static_txt) {
        // The same pointer as the label's static text becomes an owned copy, so the caller's
        // buffer is no longer used.
        label->text = copy_of(text, strlen(text));  // its own static text, now copied
        label->static_txt = 0;
    }
    refresh_text(obj);
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    // The caller must keep the buffer alive and unchanged while the label uses it, since the label
    // stores only the pointer and never frees it. A null or identical pointer only lays the text
    // out again.
    if (text != nullptr && text != label->text) {
        if (!label->static_txt) lv_free(label->text);
        label->text = const_cast<char*>(text);
        label->static_txt = 1;
    }
    refresh_text(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* label = as_label(obj);
    // Always lays out again, even when the mode is unchanged.
    label->long_mode = long_mode;
    refresh_text(obj);
}

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    lv_label_t* label = as_label(obj);
    // Does nothing when the setting is unchanged.
    if (label->recolor == (en ? 1 : 0)) return;
    label->recolor = en ? 1 : 0;
    refresh_text(obj);
}

const char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return static_cast<lv_label_long_mode_t>(as_label(obj)->long_mode);
}

bool lv_label_get_recolor(const lv_obj_t* obj) {
    return as_label(obj)->recolor != 0;
}

const char* lv_label_get_shown_text(const lv_obj_t* obj) {
    const lv_label_t* label = as_label(obj);
    // This is the cut text while DOT has shortened it, and the full text otherwise.
    return label->dot_text != nullptr ? label->dot_text : label->text;
}

int32_t lv_label_get_line_x(const lv_obj_t* obj, uint32_t i) {
    const lv_label_t* label = as_label(obj);
    // An out-of-range index gives 0. In a 100 px content area, a 60 px line centred starts at 20
    // and right aligned at 40.
    if (i >= label->line_cnt) return 0;
    const int32_t room = lv_obj_get_content_width(obj);
    const int32_t w = label->lines[i].width;
    if ((label->long_mode == LV_LABEL_LONG_SCROLL ||
         label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) &&
        label->text_size.x > room) {
        return 0;  // a scrolling text starts at the left
    }
    switch (lv_obj_get_style_text_align(obj, LV_PART_MAIN)) {
        case LV_TEXT_ALIGN_CENTER:
            return (room - w) / 2;
        case LV_TEXT_ALIGN_RIGHT:
            return room - w;
        default:
            return 0;
    }
}

int32_t lv_label_get_circular_period(const lv_obj_t* obj) {
    const lv_label_t* label = as_label(obj);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    // The period is the text width plus one letter space plus LV_LABEL_WAIT_CHAR_COUNT spaces,
    // each a space glyph plus a letter space. It is the gap-and-text distance after which the
    // scroll repeats.
    const int32_t space = lv_font_get_glyph_width(font, ' ', ' ') + letter_space;
    return label->text_size.x + letter_space +
           static_cast<int32_t>(LV_LABEL_WAIT_CHAR_COUNT) * space;
}
