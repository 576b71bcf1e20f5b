// The Canvas application's text rules over the compiled-in fonts: the corrections by font and
// vertical alignment, and scroll rates given in characters a minute turned into pixels a minute
// (the rate times the text's mean advance: never the characters taken as pixels).
#include <gtest/gtest.h>
#include <string.h>

#include <widget.h>

#include "canvas_text.h"
#include "lvgl.h"

namespace {

TEST(CanvasText, CorrectionsByFontAndVerticalAlignment) {
    const struct {
        GuiFont font;
        int32_t top, centre, bottom;
    } rows[] = {
        {GuiFontGx4x5, -2, -1, 0},
        {GuiFontGx5x7CondensedNumerals, -2, -1, 0},
        {GuiFontGx5x7, -2, -1, 0},
        {GuiFontGx7x10, -2, 0, 2},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(canvas_text_correction(row.font, AlignBitmaskTop), row.top) << row.font;
        EXPECT_EQ(canvas_text_correction(row.font, AlignBitmaskVerCenter), row.centre) << row.font;
        EXPECT_EQ(canvas_text_correction(row.font, AlignBitmaskBottom), row.bottom) << row.font;
    }
}

int32_t width_of(const char* text, GuiFont font) {
    return lv_text_get_width(text, static_cast<uint32_t>(strlen(text)), gui_font_to_lvgl(font), 0);
}

TEST(CanvasText, ScrollRateIsCharactersTimesTheirMeanAdvance) {
    for (GuiFont font : {GuiFontGx4x5, GuiFontGx5x7, GuiFontGx7x10}) {
        const uint32_t advance = static_cast<uint32_t>(width_of("H", font));
        ASSERT_GT(advance, 1u) << font;
        // One character of a monospaced text or many: the same rate, 60 characters a minute
        // being 60 advances.
        EXPECT_EQ(canvas_text_scroll_rate_pixels("H", font, 60), 60 * advance) << font;
        EXPECT_EQ(canvas_text_scroll_rate_pixels("HHHHHHHH", font, 60),
                  60 * static_cast<uint32_t>(width_of("HHHHHHHH", font)) / 8)
            << font;
    }
    EXPECT_EQ(canvas_text_scroll_rate_pixels("", GuiFontGx7x10, 30), 30u) << "nothing to measure";
    EXPECT_GE(canvas_text_scroll_rate_pixels("H", GuiFontGx7x10, 0), 1u) << "never 0";
}

}  // namespace
