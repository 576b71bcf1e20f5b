// The label: its lines and width by font, width and long mode; dots; the text align; the
// scrolls on the manual tick.
#include <string.h>

#include "gui_fonts.h"
#include "lvgl_test_support.h"

namespace {

constexpr int32_t content = LV_SIZE_CONTENT;

class LvglLabel : public LvglTest {
  protected:
    // A label of the width (and height) with the font and long mode, laid out.
    lv_obj_t* label(const char* text, const lv_font_t* font, int32_t width,
                    lv_label_long_mode_t mode, int32_t height = content) {
        lv_obj_t* l = lv_label_create(screen());
        lv_obj_set_style_text_font(l, font, LV_PART_MAIN);
        lv_label_set_long_mode(l, mode);
        lv_obj_set_size(l, width, height);
        lv_label_set_text(l, text);
        lv_obj_update_layout(l);
        return l;
    }

    static const lv_label_t* rec(const lv_obj_t* l) {
        return reinterpret_cast<const lv_label_t*>(l);
    }

    static int32_t lines_of(const lv_obj_t* l) {
        const lv_font_t* font = lv_obj_get_style_text_font(l, LV_PART_MAIN);
        const int32_t space = lv_obj_get_style_text_line_space(l, LV_PART_MAIN);
        return (rec(l)->text_size.y + space) / (lv_font_get_line_height(font) + space);
    }
};

// Advances: tiny5_8 5, ark_regular_10 6, gx_4x5 4 (monospaced sources); cubic_12 6 with kerning.
TEST_F(LvglLabel, LinesAndWidthByFontWidthAndLongMode) {
    struct Row {
        const char* text;
        const lv_font_t* font;
        int32_t width;
        lv_label_long_mode_t mode;
        int32_t lines;
        int32_t text_width;  // of the widest line
    };
    const Row rows[] = {
        {"Hello", &lv_font_tiny5_8, content, LV_LABEL_LONG_WRAP, 1, 25},
        {"Hello world", &lv_font_tiny5_8, 30, LV_LABEL_LONG_WRAP, 2, 25},
        {"Hello world", &lv_font_tiny5_8, 60, LV_LABEL_LONG_WRAP, 1, 55},
        {"Hello world", &lv_font_tiny5_8, 55, LV_LABEL_LONG_WRAP, 1, 55},
        {"Hello world", &lv_font_tiny5_8, 54, LV_LABEL_LONG_WRAP, 2, 25},
        {"abcdefghij", &lv_font_tiny5_8, 22, LV_LABEL_LONG_WRAP, 3, 20},
        {"Hello world", &lv_font_tiny5_8, 30, LV_LABEL_LONG_CLIP, 2, 25},
        {"Hello world", &lv_font_tiny5_8, 30, LV_LABEL_LONG_SCROLL, 1, 55},
        {"Hello world", &lv_font_tiny5_8, 30, LV_LABEL_LONG_SCROLL_CIRCULAR, 1, 55},
        {"one, two;three", &lv_font_gx_4x5, 24, LV_LABEL_LONG_WRAP, 3, 20},
        {"a\nbc\n", &lv_font_ark_regular_10, content, LV_LABEL_LONG_WRAP, 3, 12},
        {"", &lv_font_ark_regular_10, content, LV_LABEL_LONG_WRAP, 1, 0},
        {"a\xC3\xA9"
         "b",
         &lv_font_tiny5_8, content, LV_LABEL_LONG_WRAP, 1, 10},  // no é
        {"AV", &lv_font_cubic_12, content, LV_LABEL_LONG_WRAP, 1, 11},
        {"\xE2\x88\x9E", &lv_font_ark_regular_10, content, LV_LABEL_LONG_WRAP, 1, 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << '"' << r.text << "\" in " << r.width << " mode " << r.mode);
        lv_obj_t* l = label(r.text, r.font, r.width, r.mode);
        EXPECT_EQ(lines_of(l), r.lines);
        EXPECT_EQ(rec(l)->text_size.x, r.text_width);
        EXPECT_EQ(lv_obj_get_height(l), r.lines * lv_font_get_line_height(r.font));
        if (r.width == content) {
            EXPECT_EQ(lv_obj_get_width(l), r.text_width);
        }
        lv_obj_delete(l);
    }
}

TEST_F(LvglLabel, SpacingRecolourAndMaxWidth) {
    lv_obj_t* l = label("abc\nd", &lv_font_tiny5_8, content, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_letter_space(l, 1, LV_PART_MAIN);
    lv_obj_set_style_text_line_space(l, 2, LV_PART_MAIN);
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 17);
    EXPECT_EQ(lv_obj_get_height(l), 7 + 2 + 7);

    // Recolour commands take no room once recolouring is on; "##" is a '#'.
    lv_obj_t* r = label("#ff0000 red# ##", &lv_font_tiny5_8, content, LV_LABEL_LONG_WRAP);
    EXPECT_EQ(lv_obj_get_width(r), 15 * 5);
    lv_label_set_recolor(r, true);
    EXPECT_TRUE(lv_label_get_recolor(r));
    lv_obj_update_layout(r);
    EXPECT_EQ(lv_obj_get_width(r), 5 * 5);  // "red #"

    // A content-sized label breaks its lines at max_width (here a percentage of the screen).
    lv_obj_t* m = label("Hello world", &lv_font_tiny5_8, content, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_max_width(m, LV_PCT(50), LV_PART_MAIN);  // 36 of 72
    lv_obj_update_layout(m);
    EXPECT_EQ(lv_obj_get_width(m), 25);
    EXPECT_EQ(lv_obj_get_height(m), 2 * 7);
}

TEST_F(LvglLabel, TextAndStaticText) {
    lv_obj_t* l = lv_label_create(screen());
    EXPECT_STREQ(lv_label_get_text(l), "Text");
    char buffer[16] = "12:00";
    lv_label_set_text_static(l, buffer);
    EXPECT_EQ(lv_label_get_text(l), buffer);
    lv_obj_set_style_text_font(l, &lv_font_tiny5_8, LV_PART_MAIN);
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 25);
    strcpy(buffer, "9:00");
    lv_label_set_text_static(l, nullptr);  // the same text, laid out again
    lv_obj_update_layout(l);
    EXPECT_EQ(lv_obj_get_width(l), 20);
    lv_label_set_text(l, buffer);  // now a copy of its own
    EXPECT_NE(lv_label_get_text(l), buffer);
    EXPECT_STREQ(lv_label_get_text(l), "9:00");
    lv_label_set_text(l, lv_label_get_text(l));  // its own text: kept
    EXPECT_STREQ(lv_label_get_text(l), "9:00");
    EXPECT_EQ(lv_label_get_long_mode(l), LV_LABEL_LONG_WRAP);
}

TEST_F(LvglLabel, DotsEndTheLastLineThatFits) {
    struct Row {
        const char* text;
        int32_t width;
        const char* shown;
    };
    const Row rows[] = {
        {"Hello world again", 30, "Hel..."},        // dots of 15: 15 left for the text
        {"Hello world again", 60, "Hello wor..."},  // the dots replace the end of "world"
        {"Hello", 30, "Hello"},                     // fits: unchanged
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // One line high, by its height and by max_height.
        lv_obj_t* a = label(r.text, &lv_font_tiny5_8, r.width, LV_LABEL_LONG_DOT, 7);
        EXPECT_STREQ(lv_label_get_shown_text(a), r.shown);
        EXPECT_EQ(rec(a)->line_cnt, 1u);
        EXPECT_STREQ(lv_label_get_text(a), r.text);
        lv_obj_t* b = label(r.text, &lv_font_tiny5_8, r.width, LV_LABEL_LONG_DOT);
        lv_obj_set_style_max_height(b, 7, LV_PART_MAIN);
        lv_obj_update_layout(b);
        EXPECT_STREQ(lv_label_get_shown_text(b), r.shown);
        EXPECT_EQ(lv_obj_get_height(b), 7);
    }
    // Two lines of room: the first stays whole.
    lv_obj_t* c = label("Hello world again", &lv_font_tiny5_8, 30, LV_LABEL_LONG_DOT, 14);
    EXPECT_STREQ(lv_label_get_shown_text(c), "Hello wor...");
}

TEST_F(LvglLabel, TextAlign) {
    struct Row {
        lv_text_align_t align;
        int32_t x;
    };
    for (const Row& r : {Row{LV_TEXT_ALIGN_AUTO, 0}, Row{LV_TEXT_ALIGN_LEFT, 0},
                         Row{LV_TEXT_ALIGN_CENTER, 15}, Row{LV_TEXT_ALIGN_RIGHT, 30}}) {
        lv_obj_t* l = label("ab", &lv_font_tiny5_8, 40, LV_LABEL_LONG_WRAP);
        lv_obj_set_style_text_align(l, r.align, LV_PART_MAIN);
        EXPECT_EQ(lv_label_get_line_x(l, 0), r.x) << r.align;
    }
    // Lines of one content-sized label align within the widest.
    lv_obj_t* l = label("abc\na", &lv_font_tiny5_8, content, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(l, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
    EXPECT_EQ(lv_label_get_line_x(l, 0), 0);
    EXPECT_EQ(lv_label_get_line_x(l, 1), 5);
}

// gx_4x5: 13 letters are 52 pixels; three spaces follow before the next copy: a period of 64.
TEST_F(LvglLabel, CircularScrollOffsetAtTime) {
    lv_obj_t* l = label("abcdefghijklm", &lv_font_gx_4x5, 20, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_anim_duration(l, 1024, LV_PART_MAIN);
    lv_label_set_text(l, nullptr);  // the duration counts from the next layout of the text
    EXPECT_EQ(lv_label_get_circular_period(l), 64);
    struct Row {
        uint32_t t;
        int32_t x;
    };
    for (const Row& r : {Row{0, 0}, Row{160, -10}, Row{512, -32}, Row{1008, -63},
                         Row{1024 + 160, -10}, Row{3 * 1024 + 512, -32}}) {
        advance_to(r.t);
        EXPECT_EQ(rec(l)->offset.x, r.x) << "at " << r.t;
    }
    // A text that fits does not move.
    lv_label_set_text(l, "abc");
    EXPECT_EQ(rec(l)->offset.x, 0);
    advance_to(5000);
    EXPECT_EQ(rec(l)->offset.x, 0);
    EXPECT_EQ(lv_anim_count_running(), 0u);
}

// SCROLL goes to the end and back, each way in anim_duration, waiting 300 ms at either end.
TEST_F(LvglLabel, ScrollBackAndForth) {
    lv_obj_t* l = label("abcdefghijklm", &lv_font_gx_4x5, 20, LV_LABEL_LONG_SCROLL);
    lv_obj_set_style_anim_duration(l, 1024, LV_PART_MAIN);
    lv_label_set_text(l, nullptr);  // the duration counts from the next layout of the text
    struct Row {
        uint32_t t;
        int32_t x;
    };
    for (const Row& r :
         {Row{512, -16}, Row{1024, -32}, Row{1300, -32}, Row{1324 + 512, -16}, Row{1324 + 1024, 0},
          Row{1324 + 1024 + 200, 0}, Row{1324 + 1024 + 300 + 512, -16}}) {
        advance_to(r.t);
        EXPECT_EQ(rec(l)->offset.x, r.x) << "at " << r.t;
    }
}

}  // namespace
