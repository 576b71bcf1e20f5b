// The widget base's alignment bits on the device, and its enumeration bounds; the canvas's
// lines and the snapshot's effects; the countdown's text; the value lists' stepping.
#include <gui_widgets/canvas.h>
#include <gui_widgets/countdown.h>
#include <gui_widgets/snap_image.h>
#include <gui_widgets/var_item_list.h>
#include <gui_widgets/widget.h>

#include "logic_test.h"
#include "lvgl_logic_binding.h"

// Every Align value below AlignMax maps to one horizontal bit (left, centre or right) ORed with
// one vertical bit (top, centre or bottom); AlignMax itself and a null widget are expected to
// crash instead of returning.
LOGIC_CASE(GuiWidgets, AlignToBitmask) {
    // Indexed by the Align value, so the order must follow the enumeration; entries 0 and 1 both
    // give left and top.
    const uint8_t expected[AlignMax] = {
        AlignBitmaskLeft | AlignBitmaskTop,        AlignBitmaskLeft | AlignBitmaskTop,
        AlignBitmaskHorCenter | AlignBitmaskTop,   AlignBitmaskRight | AlignBitmaskTop,
        AlignBitmaskLeft | AlignBitmaskBottom,     AlignBitmaskHorCenter | AlignBitmaskBottom,
        AlignBitmaskRight | AlignBitmaskBottom,    AlignBitmaskLeft | AlignBitmaskVerCenter,
        AlignBitmaskRight | AlignBitmaskVerCenter, AlignBitmaskHorCenter | AlignBitmaskVerCenter,
    };
    for (uint8_t align = 0; align < AlignMax; align++) {
        LOGIC_EXPECT_EQ(widget_align_to_bitmask(static_cast<Align>(align)), expected[align]);
    }
    LOGIC_EXPECT_CRASH(widget_align_to_bitmask(AlignMax));
    LOGIC_EXPECT_CRASH(widget_set_align(nullptr, AlignCenter));
}

namespace {

// One panel at a time, drawn straight into this buffer (grey or RGB888).
uint8_t panel_buf[8 * 4 * 3];

// Builds an 8 x 4 display whose frame is panel_buf itself. Direct render mode draws into it, and
// the flush callback reports ready at once, so lv_refr_now leaves the screen painted white before
// it returns. The size is 32 bytes for L8 and 96 for RGB888, and panel_buf's 96 bytes cover both.
lv_display_t* white_panel(lv_color_format_t cf) {
    lv_display_t* disp = lv_display_create(8, 4);
    lv_display_set_color_format(disp, cf);
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, panel_buf, nullptr, 8 * 4 * (cf == LV_COLOR_FORMAT_L8 ? 1u : 3u),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* scr = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(scr, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
    lv_refr_now(disp);
    return disp;
}

// The set pixels of a 6 x 5 canvas as one bit each, row by row (bit y * 6 + x).
uint32_t lit_pixels(Canvas* canvas) {
    // Pixels are read as 3 bytes each, with rows stride bytes apart; byte 2 is red in LVGL's
    // RGB888 order, and it is the only byte the red line colour sets.
    const lv_draw_buf_t* buf = canvas->draw_buf;
    uint32_t lit = 0;
    for (uint32_t y = 0; y < 5; y++) {
        for (uint32_t x = 0; x < 6; x++) {
            if (buf->data[y * buf->header.stride + x * 3 + 2] != 0) lit |= 1u << (y * 6 + x);
        }
    }
    return lit;
}

// Uses the same numbering as lit_pixels, so bit(2, 1) is 1 << 8.
constexpr uint32_t bit(uint32_t x, uint32_t y) {
    return 1u << (y * 6 + x);
}

}  // namespace

// Lines light one pixel per step along their longer axis and give the same pixels with their ends
// swapped. They shrink to one pixel when both ends meet and are clipped to the 6 x 5 canvas. Pixel
// writes outside the canvas are dropped, while canvas_draw_rect with true and a negative width
// both crash.
LOGIC_CASE(GuiWidgetModules, CanvasLinesAndPixels) {
    lvgl_logic_start();
    lv_display_t* disp = white_panel(LV_COLOR_FORMAT_RGB888);
    Canvas* canvas = canvas_alloc(lv_display_get_screen_active(disp), 6, 5);
    canvas_set_line_color(canvas, Color{.blue = 0, .green = 0, .red = 0xFF, .alpha = 0xFF});
    const struct {
        int32_t x1, y1, x2, y2;
        uint32_t lit;
    } lines[] = {
        {0, 0, 3, 1, bit(0, 0) | bit(1, 0) | bit(2, 1) | bit(3, 1)},
        {0, 0, 1, 3, bit(0, 0) | bit(0, 1) | bit(1, 2) | bit(1, 3)},
        {3, 1, 0, 0, bit(3, 1) | bit(2, 1) | bit(1, 0) | bit(0, 0)},
        {0, 3, 3, 0, bit(0, 3) | bit(1, 2) | bit(2, 1) | bit(3, 0)},
        {2, 2, 2, 2, bit(2, 2)},
        {-2, 4, 7, 4, bit(0, 4) | bit(1, 4) | bit(2, 4) | bit(3, 4) | bit(4, 4) | bit(5, 4)},
    };
    // Clearing before each line makes the expected mask that line's pixels alone.
    for (const auto& line : lines) {
        canvas_clear(canvas);
        canvas_draw_line(canvas, line.x1, line.y1, line.x2, line.y2);
        LOGIC_EXPECT_EQ(lit_pixels(canvas), line.lit);
    }
    canvas_clear(canvas);
    // Columns -1 and 6 lie just outside the 6-pixel width, so neither write may reach the buffer.
    canvas_draw_pixel(canvas, -1, 0, Color{0xFF, 0xFF, 0xFF, 0xFF});
    canvas_draw_pixel(canvas, 6, 0, Color{0xFF, 0xFF, 0xFF, 0xFF});
    LOGIC_EXPECT_EQ(lit_pixels(canvas), 0u);
    LOGIC_EXPECT_CRASH(canvas_draw_rect(canvas, 0, 0, 2, 2, true));
    LOGIC_EXPECT_CRASH(canvas_alloc(lv_display_get_screen_active(disp), -1, 5));
    // Tears LVGL down so the next case starts afresh from lvgl_logic_start.
    lv_deinit();
}

namespace {

// On a white frame, one blur pass gives 113 at a corner (4 x 255 / 9), 170 on an edge and 255
// inside; dim 128 halves.
void expect_snapshot_effects(lv_color_format_t cf) {
    lvgl_logic_start();
    lv_display_t* disp = white_panel(cf);
    // Gives the bytes per pixel: 1 for L8 and 3 for RGB888, the two formats this file passes.
    const uint32_t channels = cf == LV_COLOR_FORMAT_L8 ? 1 : 3;
    SnapImage* snap = snap_image_alloc(lv_display_get_screen_active(disp));
    const lv_draw_buf_t* shot = lv_canvas_get_draw_buf(snap->canvas);
    // The panel is white, so all channels of a pixel match and reading only the first byte is
    // enough.
    auto at = [&](uint32_t x, uint32_t y) {
        return shot->data[y * shot->header.stride + x * channels];
    };
    snap_image_set_effect(snap, SnapImageEffectBlur, 127);
    snap_image_capture_display(snap);
    // (3, 0) on the top edge sees 6 of 9 white pixels, 6 x 255 / 9 = 170; (7, 3) is the opposite
    // corner of the 8 x 4 panel, so it matches (0, 0).
    LOGIC_EXPECT_EQ(at(0, 0), 113);
    LOGIC_EXPECT_EQ(at(3, 0), 170);
    LOGIC_EXPECT_EQ(at(3, 2), 255);
    LOGIC_EXPECT_EQ(at(7, 3), 113);
    // Blur goes back to 0 first, so the second capture shows the dim alone: 255 halved and rounded
    // down is 127.
    snap_image_set_effect(snap, SnapImageEffectBlur, 0);
    snap_image_set_effect(snap, SnapImageEffectDim, 128);
    snap_image_capture_display(snap);
    LOGIC_EXPECT_EQ(at(3, 2), 127);
    lv_deinit();
}

}  // namespace

// Both formats go through the same checks, then an effect value of 2 is expected to crash.
LOGIC_CASE(GuiWidgetModules, SnapshotBlurAndDim) {
    expect_snapshot_effects(LV_COLOR_FORMAT_RGB888);
    expect_snapshot_effects(LV_COLOR_FORMAT_L8);
    lvgl_logic_start();
    SnapImage* snap =
        snap_image_alloc(lv_display_get_screen_active(white_panel(LV_COLOR_FORMAT_L8)));
    LOGIC_EXPECT_CRASH(snap_image_set_effect(snap, static_cast<SnapImageEffect>(2), 1));
    lv_deinit();
}

// The countdown's text by distance and hours mode: the full hours from 60 on, 0 for the past.
LOGIC_CASE(GuiWidgets, CountdownText) {
    struct Case {
        int64_t seconds;
        const char* always;
        const char* when_non_zero;
    };
    // Hours never wrap into days (259200 s reads 72 h), and below 3600 s the when-non-zero mode
    // drops them; at INT64_MAX the hours read 4294967295, while the minutes and seconds still
    // follow the full count.
    const Case cases[] = {
        {90, "00:01:30", "01:30"},          {0, "00:00:00", "00:00"},
        {-5, "00:00:00", "00:00"},          {3599, "00:59:59", "59:59"},
        {3600, "01:00:00", "01:00:00"},     {215999, "59:59:59", "59:59:59"},
        {216000, "60:00:00", "60:00:00"},   {259200, "72:00:00", "72:00:00"},
        {360000, "100:00:00", "100:00:00"}, {INT64_MAX, "4294967295:30:07", "4294967295:30:07"},
    };
    for (const Case& c : cases) {
        // 24 bytes hold the longest text, 16 characters plus the terminator.
        char text[24];
        countdown_format(c.seconds, CountdownShowHourAlways, text, sizeof text);
        LOGIC_EXPECT_STREQ(text, c.always);
        countdown_format(c.seconds, CountdownShowHourWhenNonZero, text, sizeof text);
        LOGIC_EXPECT_STREQ(text, c.when_non_zero);
    }
}

// Values step on the grid min + k * step and stay within min..max, on and off the grid.
LOGIC_CASE(GuiWidgets, VarItemStepping) {
    struct Case {
        int32_t min, max, step, value, up, down;
    };
    // Off the grid, a value moves to the next grid point in the chosen direction: with min 5 and
    // step 10 the grid is 5, 15, 25, so 12 goes up to 15 and down to 5. Up at max and down at min
    // stay put, and a zero step on 0..0 gives 0.
    const Case cases[] = {
        {0, 100, 10, 50, 60, 40},
        {0, 10, 5, 7, 10, 5},
        {0, 100, 10, 100, 100, 90},
        {0, 100, 10, 0, 10, 0},
        {-20, 20, 5, -7, -5, -10},
        {-20, 20, 5, 3, 5, 0},
        {5, 25, 10, 5, 15, 5},
        {5, 25, 10, 25, 25, 15},
        {5, 25, 10, 12, 15, 5},
        {0, 0, 0, 0, 0, 0},
        {INT32_MIN, INT32_MAX, 1, INT32_MAX - 1, INT32_MAX, INT32_MAX - 2},
    };
    for (const Case& c : cases) {
        LOGIC_EXPECT_EQ(var_item_step_value(c.min, c.max, c.step, c.value, true), c.up);
        LOGIC_EXPECT_EQ(var_item_step_value(c.min, c.max, c.step, c.value, false), c.down);
    }
}
