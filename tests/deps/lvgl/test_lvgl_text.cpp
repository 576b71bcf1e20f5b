// The text font format, text measurement and line breaking, on a small font made here: glyph
// ids through every kind of character map, kerning classes, fallbacks, missing glyphs.
#include <gtest/gtest.h>

#include <string.h>

#include "lv_font_fmt_txt.h"
#include "lv_text.h"

namespace {

// Glyph 1 'A' (advance 5), 2 unused (6), 3 'C' and 'B' (7), 4 ' ' (3), 5 U+00E9 (5), 6 U+2190
// (8), 7 U+2192 (9); 'A' before glyph 3 kerns by -1.5 pixels (5 - 1.5 rounds to 4).
const uint8_t bitmap[] = {0xFF, 0xFF, 0xFF, 0xFF};
const lv_font_fmt_txt_glyph_dsc_t glyphs[] = {
    {0, 0, 0, 0, 0, 0},       {0, 5 * 16, 2, 2, 0, 0}, {0, 6 * 16, 2, 2, 1, 0},
    {0, 7 * 16, 2, 2, 0, -1}, {0, 3 * 16, 0, 0, 0, 0}, {0, 5 * 16, 2, 2, 0, 0},
    {0, 8 * 16, 2, 2, 0, 0},  {0, 9 * 16, 2, 2, 0, 0},
};
const uint8_t full_ofs[] = {0, 2};           // 'A' is glyph 1, 'B' shares glyph 3 with 'C'
const uint16_t sparse_list[] = {0, 0xC9};    // ' ' and U+00E9 from 0x20
const uint16_t sparse_full_list[] = {0, 2};  // U+2190, U+2192
const uint16_t sparse_full_ofs[] = {0, 1};
const lv_font_fmt_txt_cmap_t cmaps[] = {
    {'A', 2, 1, nullptr, full_ofs, 2, LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL},
    {'C', 1, 3, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},
    {' ', 0xCA, 4, sparse_list, nullptr, 2, LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},
    {0x2190, 3, 6, sparse_full_list, sparse_full_ofs, 2, LV_FONT_FMT_TXT_CMAP_SPARSE_FULL},
};
const int8_t kern_values[] = {-24};  // left class 1 before right class 1
const uint8_t kern_left[] = {0, 1, 0, 0, 0, 0, 0, 0};
const uint8_t kern_right[] = {0, 0, 0, 1, 0, 0, 0, 0};
const lv_font_fmt_txt_kern_classes_t kern = {kern_values, kern_left, kern_right, 1, 1};
const lv_font_fmt_txt_dsc_t dsc = {
    bitmap, glyphs, cmaps, &kern, 16, 4, 1, 1, LV_FONT_FMT_TXT_PLAIN};
const lv_font_t font = {lv_font_get_glyph_dsc_fmt_txt,
                        lv_font_get_bitmap_fmt_txt,
                        nullptr,
                        10,
                        2,
                        LV_FONT_SUBPX_NONE,
                        LV_FONT_KERNING_NORMAL,
                        0,
                        0,
                        &dsc,
                        nullptr,
                        nullptr};

// A second font that only has 'x' (advance 4): the fallback of a copy of the first.
const lv_font_fmt_txt_glyph_dsc_t x_glyphs[] = {{0, 0, 0, 0, 0, 0}, {0, 4 * 16, 2, 2, 0, 0}};
const lv_font_fmt_txt_cmap_t x_cmaps[] = {
    {'x', 1, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY}};
const lv_font_fmt_txt_dsc_t x_dsc = {
    bitmap, x_glyphs, x_cmaps, nullptr, 16, 1, 1, 0, LV_FONT_FMT_TXT_PLAIN};
const lv_font_t x_font = {lv_font_get_glyph_dsc_fmt_txt,
                          lv_font_get_bitmap_fmt_txt,
                          nullptr,
                          8,
                          1,
                          LV_FONT_SUBPX_NONE,
                          LV_FONT_KERNING_NORMAL,
                          0,
                          0,
                          &x_dsc,
                          nullptr,
                          nullptr};

TEST(LvglFonts, CharacterMapsOfEveryKind) {
    struct Row {
        uint32_t letter;
        bool found;
        uint32_t gid;
        uint16_t adv;
    };
    const Row rows[] = {
        {'A', true, 1, 5},     {'B', true, 3, 7},        // FORMAT0_FULL: ofs list 0, 2
        {'C', true, 3, 7},                               // FORMAT0_TINY
        {' ', true, 4, 3},     {0xE9, true, 5, 5},       // SPARSE_TINY
        {0x2190, true, 6, 8},  {0x2192, true, 7, 9},     // SPARSE_FULL
        {0x2191, false, 0, 0}, {'D', false, 0, 0},       // inside a sparse range; after a range
        {0x1F, false, 0, 0},   {0x10FFFF, false, 0, 0},  // below every map; far above
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.letter);
        lv_font_glyph_dsc_t g;
        EXPECT_EQ(lv_font_get_glyph_dsc(&font, &g, r.letter, 0), r.found);
        EXPECT_EQ(g.gid.index, r.gid);
        EXPECT_EQ(g.adv_w, r.adv);
        EXPECT_EQ(lv_font_get_glyph_width(&font, r.letter, 0), r.adv);
        if (r.found) {
            EXPECT_EQ(g.resolved_font, &font);
            EXPECT_EQ(g.format, LV_FONT_GLYPH_FORMAT_A1);
        }
    }
}

TEST(LvglFonts, KerningClassesTabsAndFallbacks) {
    // 'A' (class 1 on the left) before 'B' and 'C' (ids 3: class 1 on the right): 5 - 1.5.
    EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 'C'), 4);
    EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 'A'), 5);
    EXPECT_EQ(lv_font_get_glyph_width(&font, 'C', 'A'), 7);
    EXPECT_EQ(lv_font_get_glyph_width(&font, 'A', 'x'), 5);  // a missing next glyph: no kerning
    // A font without kerning ignores the pairs.
    lv_font_t plain = font;
    lv_font_set_kerning(&plain, LV_FONT_KERNING_NONE);
    EXPECT_EQ(lv_font_get_glyph_width(&plain, 'A', 'C'), 5);
    // A tab is a double space with no box.
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&font, &g, '\t', 0));
    EXPECT_EQ(g.adv_w, 6);
    EXPECT_EQ(g.box_w, 0);
    // What the font lacks comes from its fallback, which the glyph then names.
    plain.fallback = &x_font;
    ASSERT_TRUE(lv_font_get_glyph_dsc(&plain, &g, 'x', 0));
    EXPECT_EQ(g.resolved_font, &x_font);
    EXPECT_EQ(g.adv_w, 4);
    EXPECT_FALSE(lv_font_get_glyph_dsc(&plain, &g, 'y', 0));
    EXPECT_EQ(g.adv_w, 0);
    EXPECT_EQ(g.resolved_font, nullptr);
    EXPECT_EQ(lv_font_get_glyph_bitmap(&g, nullptr), nullptr);
    EXPECT_EQ(lv_font_get_line_height(&font), 10);
    EXPECT_EQ(lv_font_get_line_height(nullptr), 0);
}

TEST(LvglText, Utf8Characters) {
    // Two-, three- and four-byte sequences; a broken sequence gives its bytes one by one.
    const char* text = "A\xC3\xA9\xE2\x86\x90\xF0\x9F\x98\x80\xC3Z";
    const uint32_t want[] = {'A', 0xE9, 0x2190, 0x1F600, 0xC3, 'Z', 0};
    uint32_t i = 0;
    for (uint32_t w : want) EXPECT_EQ(lv_text_encoded_next(text, &i), w);
    EXPECT_EQ(i, strlen(text));
}

TEST(LvglText, WidthsAndRecolourCommands) {
    struct Row {
        const char* text;
        int32_t letter_space;
        lv_text_flag_t flag;
        int32_t width;
    };
    const Row rows[] = {
        {"", 0, LV_TEXT_FLAG_NONE, 0},
        {"A", 2, LV_TEXT_FLAG_NONE, 5},                    // no space after the last letter
        {"AAC", 2, LV_TEXT_FLAG_NONE, 5 + 2 + 4 + 2 + 7},  // 'A' kerns before 'C'
        {"A\xC3\xA9", 0, LV_TEXT_FLAG_NONE, 10},
        {"AyA", 1, LV_TEXT_FLAG_NONE, 11},           // 'y' is missing: no room, no space
        {"#ff0000 A#", 0, LV_TEXT_FLAG_RECOLOR, 5},  // the command takes no room
        {"## A", 0, LV_TEXT_FLAG_RECOLOR, 3 + 5},    // a plain '#' (missing), ' ', 'A'
        {"#00ff00 A# C", 0, LV_TEXT_FLAG_RECOLOR, 5 + 3 + 7},
        {"#ff0000 A#", 0, LV_TEXT_FLAG_NONE, 3 + 5},  // without recolouring: ' ' and 'A'
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(
            lv_text_get_width_with_flags(r.text, strlen(r.text), &font, r.letter_space, r.flag),
            r.width);
    }
    EXPECT_EQ(lv_text_get_width("AAC", 2, &font, 0), 10);  // the length counts
}

TEST(LvglText, RecolourCommandStates) {
    // "#f00 A# ##": '#', the colour and its space are commands; then 'A' is recoloured up to
    // the closing '#'; "##" is one plain '#'.
    const char* text = "#f00 A# ##";
    const bool cmd[] = {true, true, true, true, true, false, true, false, true, false};
    lv_text_cmd_state_t state = LV_TEXT_CMD_STATE_WAIT;
    for (size_t i = 0; i < strlen(text); i++) {
        EXPECT_EQ(lv_text_is_cmd(&state, static_cast<uint8_t>(text[i])), cmd[i]) << i;
    }
    EXPECT_EQ(state, LV_TEXT_CMD_STATE_WAIT);
}

TEST(LvglText, LineBreaking) {
    struct Row {
        const char* text;
        int32_t max_width;
        lv_text_flag_t flag;
        int32_t width;   // the widest line
        int32_t height;  // lines of 10 with 1 between
    };
    const Row rows[] = {
        {"", 100, LV_TEXT_FLAG_NONE, 0, 10},
        {"AB", 100, LV_TEXT_FLAG_NONE, 11, 10},       // 'A' kerns before 'B'
        {"AB\n", 100, LV_TEXT_FLAG_NONE, 11, 21},     // an empty last line
        {"AB\r\nC", 100, LV_TEXT_FLAG_NONE, 11, 21},  // "\r\n" is one line end
        {"AB AB", 12, LV_TEXT_FLAG_NONE, 11, 21},     // the space hangs at the end of line 1
        {"AB AB", 15, LV_TEXT_FLAG_NONE, 11, 21},
        {"AB AB", 25, LV_TEXT_FLAG_NONE, 25, 10},
        {"AB AB", 24, LV_TEXT_FLAG_NONE, 11, 21},    // one pixel short
        {"AB AB", 12, LV_TEXT_FLAG_EXPAND, 25, 10},  // no breaking but at '\n'
        {"AB AB", LV_COORD_MAX, LV_TEXT_FLAG_NONE, 25, 10},
        {"CCCC", 15, LV_TEXT_FLAG_NONE, 14, 21},  // a long word breaks where it must
        {"CCCC", 3, LV_TEXT_FLAG_NONE, 7, 43},    // at least one letter a line
        {"C-CC", 15, LV_TEXT_FLAG_NONE, 14, 21},  // after a break character (here missing)
        {"#ff0000 CC# C", 14, LV_TEXT_FLAG_RECOLOR, 14, 21},  // commands take no room
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " in " << r.max_width);
        lv_point_t size;
        lv_text_get_size(&size, r.text, &font, 0, 1, r.max_width, r.flag);
        EXPECT_EQ(size.x, r.width);
        EXPECT_EQ(size.y, r.height);
    }
    // The line's bytes include its end: the newline, or the hanging space.
    int32_t w = 0;
    EXPECT_EQ(lv_text_get_next_line("AB AB", 5, &font, 0, 15, &w, LV_TEXT_FLAG_NONE), 3u);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(lv_text_get_next_line("AB\nC", 4, &font, 0, 100, &w, LV_TEXT_FLAG_NONE), 3u);
    EXPECT_EQ(w, 11);
}

}  // namespace
