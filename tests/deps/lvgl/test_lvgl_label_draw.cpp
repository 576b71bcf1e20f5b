// The label drawn by the software renderer on an RGB888 display of the front's size: recolour
// commands, missing glyphs, clipping, the circular scroll's second copy.
#include <string.h>

#include <algorithm>
#include <vector>

#include "gui_fonts.h"
#include "lvgl_test_support.h"

namespace {

class LvglLabelDraw : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
        buf.assign(72 * 16 * 3, 0);
        lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) {
            lv_display_flush_ready(d);
        });
        lv_display_set_buffers(display, buf.data(), nullptr, static_cast<uint32_t>(buf.size()),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_obj_set_style_bg_color(screen(), lv_color_black(), 0);
        lv_obj_set_style_bg_opa(screen(), LV_OPA_COVER, 0);
    }

    lv_obj_t* label(const char* text, int32_t x, int32_t width = LV_SIZE_CONTENT) {
        lv_obj_t* l = lv_label_create(screen());
        lv_obj_set_style_text_font(l, &lv_font_tiny5_8, 0);
        lv_obj_set_style_text_color(l, lv_color_white(), 0);
        lv_obj_set_pos(l, x, 0);
        lv_obj_set_width(l, width);
        lv_label_set_text(l, text);
        return l;
    }

    void draw() { lv_refr_now(display); }

    uint32_t pixel(int32_t x, int32_t y) const {
        const uint8_t* p = &buf[static_cast<size_t>((y * 72 + x) * 3)];
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }

    // The colours met in columns [x1, x2] (0 = black is left out).
    std::vector<uint32_t> colours(int32_t x1, int32_t x2) const {
        std::vector<uint32_t> seen;
        for (int32_t y = 0; y < 16; y++) {
            for (int32_t x = x1; x <= x2; x++) {
                const uint32_t c = pixel(x, y);
                if (c != 0 && std::find(seen.begin(), seen.end(), c) == seen.end()) {
                    seen.push_back(c);
                }
            }
        }
        return seen;
    }

    std::vector<uint8_t> buf;
};

using Colours = std::vector<uint32_t>;

// tiny5_8 glyphs are 5 pixels apart: glyph k lies in columns 5k to 5k + 4.
TEST_F(LvglLabelDraw, RecolourCommandsColourTheirText) {
    lv_obj_t* l = label("#ff0000 H#H#00ff00 H# ##", 0);
    lv_label_set_recolor(l, true);
    draw();
    EXPECT_EQ(colours(0, 4), Colours{0xFF0000});
    EXPECT_EQ(colours(5, 9), Colours{0xFFFFFF});
    EXPECT_EQ(colours(10, 14), Colours{0x00FF00});
    EXPECT_EQ(colours(15, 19), Colours{});          // the space
    EXPECT_EQ(colours(20, 24), Colours{0xFFFFFF});  // "##": a '#' in the text's colour
    EXPECT_EQ(colours(25, 71), Colours{});

    // Without recolouring the commands are text (their '#'s and digits drawn in white).
    lv_label_set_recolor(l, false);
    draw();
    EXPECT_EQ(colours(0, 71), Colours{0xFFFFFF});
    EXPECT_EQ(lv_obj_get_width(l), 24 * 5);
}

TEST_F(LvglLabelDraw, MissingGlyphsDrawNothingAndTakeNoRoom) {
    const char* missing = "a\u00e9b";  // no é in the font
    lv_obj_t* first = label(missing, 0);
    draw();
    const std::vector<uint8_t> with_missing = buf;
    lv_obj_delete(first);
    label("ab", 0);
    draw();
    EXPECT_EQ(buf, with_missing);
    EXPECT_NE(colours(0, 9), Colours{});
}

TEST_F(LvglLabelDraw, ClipAndWrapStayInTheLabel) {
    // "Hello world" in 30 pixels: "Hello" above "world"; CLIP cuts the second line at a height
    // of one line.
    lv_obj_t* l = label("Hello world", 10, 30);
    lv_label_set_long_mode(l, LV_LABEL_LONG_CLIP);
    lv_obj_set_height(l, 7);
    draw();
    for (int32_t y = 7; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) EXPECT_EQ(pixel(x, y), 0u) << x << "," << y;
    }
    EXPECT_EQ(colours(0, 9), Colours{});
    EXPECT_EQ(colours(40, 71), Colours{});
    EXPECT_EQ(colours(10, 39), Colours{0xFFFFFF});
}

// A circular scroll shows the text's next copy after three spaces.
TEST_F(LvglLabelDraw, CircularScrollDrawsTheNextCopy) {
    lv_obj_t* l = label("abcdefghijklmn", 0, 72);  // 70 pixels: fits, no scroll
    lv_label_set_long_mode(l, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_obj_set_style_anim_duration(l, 1000, 0);
    lv_label_set_text(l, "abcdefghijklmnop");  // 80 pixels and 15 of gap: a period of 95
    lv_obj_update_layout(l);
    ASSERT_EQ(lv_label_get_circular_period(l), 95);
    draw();
    const std::vector<uint8_t> at_start = buf;
    // After a whole period the picture is the same again; after 50 pixels ('k' leads) the start
    // of the next copy shows at 95 - 50 = 45.
    advance_to(1000);
    draw();
    EXPECT_EQ(buf, at_start);
    advance_to(1000 + 521);  // step 533 of 1024: 95 * 533 / 1024 = 49.4, 50 pixels to the left
    draw();
    std::vector<uint8_t> second(buf);
    lv_obj_delete(l);
    label("klmnop   abcdef", 0);
    draw();
    EXPECT_EQ(buf, second);
}

}  // namespace
