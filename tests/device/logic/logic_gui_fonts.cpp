// The GUI's fonts and text measurement on the device: glyph look-up through every kind of
// character map the fonts use, kerning classes, widths and line breaking.
#include "gui_fonts.h"
#include "logic_test.h"
#include "lv_text.h"

LOGIC_CASE(GuiFonts, GlyphsMetricsAndKerning) {
    lv_font_glyph_dsc_t g;
    // Ranges, a sparse list, and what lies between.
    LOGIC_EXPECT(lv_font_get_glyph_dsc(&lv_font_gx_4x5, &g, 0x0416, 0));  // Cyrillic
    LOGIC_EXPECT(lv_font_get_glyph_dsc(&lv_font_gx_4x5, &g, 0x20BD, 0));  // rouble sign
    LOGIC_EXPECT(!lv_font_get_glyph_dsc(&lv_font_gx_4x5, &g, 0x0060, 0));
    LOGIC_EXPECT(!lv_font_get_glyph_dsc(&lv_font_gx_4x5, &g, 0x20BC, 0));
    LOGIC_EXPECT(lv_font_get_glyph_dsc(&lv_font_ark_regular_10, &g, 0x221E, 0));
    LOGIC_EXPECT_EQ(g.format, LV_FONT_GLYPH_FORMAT_A1);
    LOGIC_EXPECT(lv_font_get_glyph_bitmap(&g, nullptr) != nullptr);
    LOGIC_EXPECT_EQ(lv_font_get_line_height(&lv_font_ark_numerals_small_10), 5);
    LOGIC_EXPECT_EQ(lv_font_ark_numerals_small_10.base_line, -2);
    const uint16_t a = lv_font_get_glyph_width(&lv_font_cubic_12, 'A', 0);
    LOGIC_EXPECT_EQ(lv_font_get_glyph_width(&lv_font_cubic_12, 'A', 'V'), a - 1);
}

LOGIC_CASE(GuiFonts, WidthsAndLines) {
    LOGIC_EXPECT_EQ(lv_text_get_width("Hello", 5, &lv_font_tiny5_8, 1), 29);
    lv_point_t size;
    lv_text_get_size(&size, "Hello world", &lv_font_tiny5_8, 0, 1, 30, LV_TEXT_FLAG_NONE);
    LOGIC_EXPECT_EQ(size.x, 25);
    LOGIC_EXPECT_EQ(size.y, 7 + 1 + 7);
    lv_text_get_size(&size, "#ff0000 red# ##", &lv_font_tiny5_8, 0, 0, LV_COORD_MAX,
                     LV_TEXT_FLAG_RECOLOR);
    LOGIC_EXPECT_EQ(size.x, 25);
}
