// Drawing: the software renderer's features pixel by pixel on 8x8 fixtures (one row per
// feature, expected values at chosen points), the layers, and the refresh (only invalid areas
// are drawn, an unchanged screen flushes nothing, the refresh period, the events).
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

// A display with its own buffer and a flush callback that records the areas and lets the buffer
// go at once (unless told to keep it).
struct Panel {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    std::vector<lv_area_t> flushed;
    std::vector<bool> last;
    std::vector<const uint8_t*> px_maps;
    bool hold = false;  // the flush does not call lv_display_flush_ready
    uint32_t refr_ready = 0;

    Panel(int32_t w, int32_t h, lv_color_format_t cf) {
        disp = lv_display_create(w, h);
        lv_display_set_color_format(disp, cf);
        buf.assign(static_cast<size_t>(w * h) * lv_color_format_get_size(cf), 0xAA);
        lv_display_set_user_data(disp, this);
        lv_display_set_flush_cb(disp, [](lv_display_t* d, const lv_area_t* area, uint8_t* px) {
            auto* self = static_cast<Panel*>(lv_display_get_user_data(d));
            self->flushed.push_back(*area);
            self->last.push_back(lv_display_flush_is_last(d));
            self->px_maps.push_back(px);
            if (!self->hold) lv_display_flush_ready(d);
        });
        lv_display_add_event_cb(
            disp,
            [](lv_event_t* e) {
                auto* self = static_cast<Panel*>(lv_event_get_user_data(e));
                self->refr_ready++;
            },
            LV_EVENT_REFR_READY, this);
        lv_display_set_buffers(disp, buf.data(), nullptr, static_cast<uint32_t>(buf.size()),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
    }

    lv_obj_t* screen() const { return lv_display_get_screen_active(disp); }

    // 0xRRGGBB (RGB888) or the grey value (L8).
    uint32_t pixel(int32_t x, int32_t y) const {
        const int32_t w = lv_display_get_horizontal_resolution(disp);
        if (lv_display_get_color_format(disp) == LV_COLOR_FORMAT_L8) return buf[y * w + x];
        const uint8_t* p = &buf[static_cast<size_t>((y * w + x) * 3)];
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }

    uint64_t rendered() const { return disp->rendered_px; }
};

lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    return obj;
}

struct Point {
    int32_t x;
    int32_t y;
    uint32_t expected;
};

struct PixelCase {
    const char* name;
    lv_color_format_t cf;
    std::function<void(lv_obj_t* screen)> build;
    std::vector<Point> points;
};

void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << c.name;
}

const lv_grad_dsc_t fading_red = {
    {{lv_color_hex(0xFF0000), LV_OPA_COVER, 0}, {lv_color_hex(0xFF0000), LV_OPA_TRANSP, 255}},
    2,
    LV_GRAD_DIR_HOR};

// A parent of 0x804020 with a child over it of 0x408080 in the blend mode.
std::function<void(lv_obj_t*)> blended(lv_blend_mode_t mode) {
    return [mode](lv_obj_t* s) {
        lv_obj_t* under = box(s, 0, 0, 8, 8, 0x804020);
        lv_obj_t* over = box(under, 0, 0, 8, 8, 0x408080);
        lv_obj_set_style_blend_mode(over, mode, 0);
    };
}

const PixelCase pixel_cases[] = {
    {"background",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) { box(s, 2, 2, 4, 4, 0x3366CC); },
     {{3, 3, 0x3366CC}, {2, 2, 0x3366CC}, {5, 5, 0x3366CC}, {1, 1, 0x000000}, {6, 6, 0}}},
    {"background opacity",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_set_style_bg_opa(box(s, 0, 0, 8, 8, 0xFF0000), LV_OPA_50 + 1, 0);  // 128
     },
     {{0, 0, 0x800000}, {7, 7, 0x800000}}},
    {"radius",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) { lv_obj_set_style_radius(box(s, 0, 0, 8, 8, 0xFFFFFF), 4, 0); },
     // The corner pixel lies outside the circle, the centre inside; (0, 3) is 31/32 covered.
     {{0, 0, 0x000000}, {7, 7, 0x000000}, {3, 3, 0xFFFFFF}, {0, 3, 0xF7F7F7}, {4, 0, 0xF7F7F7}}},
    {"border",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* o = box(s, 0, 0, 8, 8, 0x0000FF);
         lv_obj_set_style_border_width(o, 1, 0);
         lv_obj_set_style_border_color(o, lv_color_hex(0xFF0000), 0);
     },
     {{0, 0, 0xFF0000},
      {0, 4, 0xFF0000},
      {7, 7, 0xFF0000},
      {4, 7, 0xFF0000},
      {1, 1, 0x0000FF},
      {4, 4, 0x0000FF}}},
    {"border side top",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* o = box(s, 0, 0, 8, 8, 0x0000FF);
         lv_obj_set_style_border_width(o, 2, 0);
         lv_obj_set_style_border_side(o, LV_BORDER_SIDE_TOP, 0);
         lv_obj_set_style_border_color(o, lv_color_hex(0xFF0000), 0);
     },
     {{3, 0, 0xFF0000}, {3, 1, 0xFF0000}, {3, 2, 0x0000FF}, {0, 5, 0x0000FF}, {7, 7, 0x0000FF}}},
    {"clip corner",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* o = box(s, 0, 0, 8, 8, 0x00FF00);
         lv_obj_set_style_radius(o, 4, 0);
         lv_obj_set_style_clip_corner(o, true, 0);
         box(o, 0, 0, 8, 8, 0xFFFFFF);
     },
     // The child is cut to the parent's rounded shape.
     {{0, 0, 0x000000}, {7, 0, 0x000000}, {3, 3, 0xFFFFFF}, {0, 3, 0xF7F7F7}}},
    {"no clip corner",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* o = box(s, 0, 0, 8, 8, 0x00FF00);
         lv_obj_set_style_radius(o, 4, 0);
         box(o, 0, 0, 8, 8, 0xFFFFFF);
     },
     {{0, 0, 0xFFFFFF}, {3, 3, 0xFFFFFF}}},
    {"horizontal gradient",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* o = box(s, 0, 0, 8, 8, 0xFF0000);
         lv_obj_set_style_bg_grad_color(o, lv_color_hex(0x0000FF), 0);
         lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_HOR, 0);
     },
     // Column 3 is at 109/255 of the way: red 146, blue 109.
     {{0, 0, 0xFF0000}, {0, 7, 0xFF0000}, {7, 4, 0x0000FF}, {3, 5, 0x92006D}}},
    {"vertical gradient with stops",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* o = box(s, 0, 0, 8, 8, 0xFFFFFF);
         lv_obj_set_style_bg_grad_color(o, lv_color_hex(0x000000), 0);
         lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_VER, 0);
         lv_obj_set_style_bg_main_stop(o, 64, 0);
         lv_obj_set_style_bg_grad_stop(o, 191, 0);
     },
     // Rows before the main stop keep the main colour, rows past the gradient stop its colour;
     // row 3 (109/255) is 90/255 of the way between the stops.
     {{0, 0, 0xFFFFFF}, {5, 1, 0xFFFFFF}, {2, 3, 0xA5A5A5}, {0, 6, 0x000000}, {7, 7, 0}}},
    {"gradient stop opacity",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* white = box(s, 0, 0, 8, 8, 0xFFFFFF);
         lv_obj_t* o = box(white, 0, 0, 8, 8, 0xFF0000);
         lv_obj_set_style_bg_grad(o, &fading_red, 0);
     },
     // Opaque red at the first column, the white under it at the last.
     {{0, 2, 0xFF0000}, {7, 2, 0xFFFFFF}}},
    {"object opacity",
     LV_COLOR_FORMAT_RGB888,
     [](lv_obj_t* s) {
         lv_obj_t* white = box(s, 0, 0, 8, 8, 0xFFFFFF);
         lv_obj_t* red = box(white, 0, 0, 4, 4, 0xFF0000);
         lv_obj_set_style_opa(red, LV_OPA_50 + 1, 0);
         box(red, 0, 0, 2, 2, 0x00FF00);
     },
     // The object and its child fade as one: the red does not show through the green child.
     {{3, 3, 0xFF7F7F}, {0, 0, 0x7FFF7F}, {6, 6, 0xFFFFFF}}},
    {"blend additive",
     LV_COLOR_FORMAT_RGB888,
     blended(LV_BLEND_MODE_ADDITIVE),
     {{0, 0, 0xC0C0A0}, {7, 7, 0xC0C0A0}}},
    {"blend subtractive",
     LV_COLOR_FORMAT_RGB888,
     blended(LV_BLEND_MODE_SUBTRACTIVE),
     {{4, 4, 0x400000}}},
    {"blend multiply", LV_COLOR_FORMAT_RGB888, blended(LV_BLEND_MODE_MULTIPLY), {{4, 4, 0x202010}}},
    {"blend difference",
     LV_COLOR_FORMAT_RGB888,
     blended(LV_BLEND_MODE_DIFFERENCE),
     {{4, 4, 0x404060}}},
    {"blend normal", LV_COLOR_FORMAT_RGB888, blended(LV_BLEND_MODE_NORMAL), {{4, 4, 0x408080}}},
    {"L8 luminance",
     LV_COLOR_FORMAT_L8,
     [](lv_obj_t* s) {
         box(s, 0, 0, 4, 8, 0x3366CC);
         box(s, 4, 0, 4, 4, 0xFFFFFF);
     },
     // (77 R + 150 G + 29 B) >> 8.
     {{0, 0, 98}, {4, 0, 255}, {4, 4, 0}}},
    {"L8 gradient ends",
     LV_COLOR_FORMAT_L8,
     [](lv_obj_t* s) {
         lv_obj_t* o = box(s, 0, 0, 8, 8, 0xFF0000);
         lv_obj_set_style_bg_grad_color(o, lv_color_hex(0x0000FF), 0);
         lv_obj_set_style_bg_grad_dir(o, LV_GRAD_DIR_VER, 0);
     },
     {{3, 0, 76}, {3, 7, 28}}},
    {"L8 blend additive",
     LV_COLOR_FORMAT_L8,
     blended(LV_BLEND_MODE_ADDITIVE),
     // 0x804020 is 81 and 0x408080 is 106 in grey.
     {{4, 4, 187}}},
};

class LvglPixels : public LvglTest, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(LvglPixels, ExpectedValuesAtPoints) {
    const PixelCase& c = GetParam();
    Panel panel(8, 8, c.cf);
    c.build(panel.screen());
    lv_refr_now(panel.disp);
    for (const Point& p : c.points) {
        EXPECT_EQ(panel.pixel(p.x, p.y), p.expected) << "at " << p.x << "," << p.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Features, LvglPixels, ::testing::ValuesIn(pixel_cases),
                         [](const ::testing::TestParamInfo<PixelCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; p++) {
                                 name += (*p == ' ') ? '_' : *p;
                             }
                             return name;
                         });

// The bar's indicator: the rectangle of red pixels it covers (none: zero size), for bars at the
// corner of a white 160 x 44 panel.
struct BarCase {
    const char* name;
    int32_t w, h;
    int32_t pad_hor, pad_ver, border;
    int32_t min, max, value;
    lv_area_t indicator;  // x1, y1, x2, y2; {0, 0, -1, -1} for none
};

const BarCase bar_cases[] = {
    // 70 * 37 / 100 = 25.9: the value's edge falls in pixel 25, which the indicator covers.
    {"front bar -20..80 at 17", 70, 4, 0, 0, 0, -20, 80, 17, {0, 0, 25, 3}},
    {"back bar -20..80 at 17", 158, 4, 0, 0, 0, -20, 80, 17, {0, 0, 58, 3}},
    {"at the minimum", 70, 4, 0, 0, 0, -20, 80, -20, {0, 0, -1, -1}},
    {"at the maximum, no further than the paddings", 74, 4, 2, 0, 0, 0, 10, 10, {2, 0, 71, 3}},
    {"edge in the first pixel: not drawn", 70, 4, 0, 0, 0, 0, 100, 1, {0, 0, -1, -1}},
    {"edge in the second pixel: two", 70, 4, 0, 0, 0, 0, 100, 2, {0, 0, 1, 3}},
    {"edge on a pixel boundary: that pixel too", 50, 4, 0, 0, 0, 0, 100, 30, {0, 0, 15, 3}},
    {"paddings taken off", 74, 8, 2, 1, 0, 0, 100, 50, {2, 1, 37, 6}},
    // 72 * 37 / 100 = 26.6, over the border too.
    {"borders not taken off", 72, 6, 0, 0, 1, -20, 80, 17, {0, 0, 26, 5}},
    // Up from the bottom, the pixel the edge falls in left out.
    {"vertical at 50 %", 4, 40, 0, 0, 0, 0, 100, 50, {0, 20, 3, 39}},
    {"vertical, edge in the third pixel: two", 4, 40, 0, 0, 0, 0, 100, 5, {0, 38, 3, 39}},
    {"vertical, edge in the second pixel: not drawn", 4, 40, 0, 0, 0, 0, 100, 3, {0, 0, -1, -1}},
    // Paddings leave 2 px across: the indicator is 5 px, centred on the bar.
    {"thin area widened", 70, 10, 0, 4, 0, 0, 100, 100, {0, 3, 69, 7}},
};

class LvglBar : public LvglTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(LvglBar, IndicatorCoversTheValuesPixels) {
    const BarCase& c = GetParam();
    Panel panel(160, 44, LV_COLOR_FORMAT_RGB888);
    lv_obj_set_style_bg_color(panel.screen(), lv_color_white(), 0);
    lv_obj_set_style_bg_opa(panel.screen(), LV_OPA_COVER, 0);
    lv_obj_t* bar = lv_bar_create(panel.screen());
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, c.w, c.h);
    lv_obj_set_style_pad_hor(bar, c.pad_hor, 0);
    lv_obj_set_style_pad_ver(bar, c.pad_ver, 0);
    lv_obj_set_style_border_width(bar, c.border, 0);
    lv_obj_set_style_border_color(bar, lv_color_hex(0x0000FF), 0);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF0000), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_bar_set_range(bar, c.min, c.max);
    lv_bar_set_value(bar, c.value, LV_ANIM_OFF);
    lv_refr_now(panel.disp);
    lv_area_t red = {0, 0, -1, -1};
    int32_t count = 0;
    for (int32_t y = 0; y < 44; y++) {
        for (int32_t x = 0; x < 160; x++) {
            if (panel.pixel(x, y) != 0xFF0000) continue;
            if (count++ == 0) red = {x, y, x, y};
            if (x < red.x1) red.x1 = x;
            if (x > red.x2) red.x2 = x;
            red.y2 = y;
        }
    }
    EXPECT_EQ(red.x1, c.indicator.x1);
    EXPECT_EQ(red.y1, c.indicator.y1);
    EXPECT_EQ(red.x2, c.indicator.x2);
    EXPECT_EQ(red.y2, c.indicator.y2);
    // A solid rectangle.
    EXPECT_EQ(count, lv_area_get_width(&red) * lv_area_get_height(&red));
}

INSTANTIATE_TEST_SUITE_P(Values, LvglBar, ::testing::ValuesIn(bar_cases),
                         [](const ::testing::TestParamInfo<BarCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != 0; p++) {
                                 const bool word = isalnum(static_cast<unsigned char>(*p)) != 0;
                                 name += word ? *p : '_';
                             }
                             return name;
                         });

using LvglRefresh = LvglTest;

// Only invalid areas are drawn, and only when something changed.
TEST_F(LvglRefresh, DrawsOnlyInvalidAreas) {
    Panel panel(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* a = box(panel.screen(), 10, 2, 8, 4, 0x112233);
    lv_obj_t* b = box(panel.screen(), 40, 0, 4, 4, 0x445566);
    lv_refr_now(panel.disp);
    EXPECT_EQ(panel.rendered(), 72u * 16u);  // the whole screen once it has a buffer
    ASSERT_EQ(panel.flushed.size(), 1u);
    EXPECT_EQ(panel.pixel(10, 2), 0x112233u);

    panel.flushed.clear();
    lv_obj_set_style_bg_color(a, lv_color_hex(0x778899), 0);
    lv_refr_now(panel.disp);
    EXPECT_EQ(panel.rendered(), 72u * 16u + 8u * 4u);
    EXPECT_EQ(panel.pixel(17, 5), 0x778899u);

    // A move draws where it was and where it is: two areas apart, each flushed with the
    // buffer's start, the last one marked.
    panel.flushed.clear();
    panel.last.clear();
    panel.px_maps.clear();
    lv_obj_set_x(b, 50);
    lv_refr_now(panel.disp);
    EXPECT_EQ(panel.rendered(), 72u * 16u + 8u * 4u + 2u * 16u);
    ASSERT_EQ(panel.flushed.size(), 2u);
    EXPECT_EQ(panel.last, (std::vector<bool>{false, true}));
    EXPECT_EQ(panel.px_maps[0], panel.buf.data());
    EXPECT_EQ(panel.px_maps[1], panel.buf.data());
    EXPECT_EQ(panel.pixel(40, 0), 0u);
    EXPECT_EQ(panel.pixel(53, 3), 0x445566u);

    // Touching areas are merged where that costs nothing: a move by one pixel is one area.
    panel.flushed.clear();
    lv_obj_set_x(b, 51);
    lv_refr_now(panel.disp);
    ASSERT_EQ(panel.flushed.size(), 1u);
    EXPECT_EQ(panel.flushed[0].x1, 50);
    EXPECT_EQ(panel.flushed[0].x2, 54);
}

// INVALIDATE_AREA gives the display's callbacks each area as clipped to the screen before it is
// marked; what a callback leaves there is what is drawn again. Areas off the screen and changes
// during drawing send nothing.
TEST_F(LvglRefresh, InvalidateAreaEventSeesAndMayChangeTheArea) {
    Panel panel(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* a = box(panel.screen(), 60, 10, 20, 10, 0x112233);
    lv_refr_now(panel.disp);
    // Kept past the case: the display's deletion at tear-down invalidates its screen too.
    struct Seen {
        std::vector<lv_area_t> areas;
        bool widen = false;
    };
    static Seen seen;
    seen = {};
    lv_display_add_event_cb(
        panel.disp,
        [](lv_event_t* e) {
            auto* s = static_cast<Seen*>(lv_event_get_user_data(e));
            auto* area = static_cast<lv_area_t*>(lv_event_get_param(e));
            s->areas.push_back(*area);
            if (s->widen) *area = {0, 0, 200, 15};
        },
        LV_EVENT_INVALIDATE_AREA, &seen);

    lv_obj_invalidate(a);
    ASSERT_EQ(seen.areas.size(), 1u);
    EXPECT_EQ(seen.areas[0].x1, 60);
    EXPECT_EQ(seen.areas[0].y1, 10);
    EXPECT_EQ(seen.areas[0].x2, 71);
    EXPECT_EQ(seen.areas[0].y2, 15);
    const lv_area_t off_screen = {80, 0, 90, 5};
    lv_inv_area(panel.disp, &off_screen);
    EXPECT_EQ(seen.areas.size(), 1u);
    lv_refr_now(panel.disp);
    ASSERT_EQ(panel.flushed.size(), 2u);
    EXPECT_EQ(panel.flushed[1].x1, 60);

    // A callback widens the next area to whole rows: clipped again, they are all drawn.
    seen.widen = true;
    lv_obj_invalidate(a);
    lv_refr_now(panel.disp);
    ASSERT_EQ(panel.flushed.size(), 3u);
    EXPECT_EQ(panel.flushed[2].x1, 0);
    EXPECT_EQ(panel.flushed[2].y1, 0);
    EXPECT_EQ(panel.flushed[2].x2, 71);
    EXPECT_EQ(panel.flushed[2].y2, 15);
    EXPECT_EQ(seen.areas.size(), 2u);  // nothing from the drawing itself
}

TEST_F(LvglRefresh, UnchangedScreenFlushesNothing) {
    Panel panel(72, 16, LV_COLOR_FORMAT_RGB888);
    box(panel.screen(), 0, 0, 20, 10, 0x00FF00);
    advance(16);
    ASSERT_EQ(panel.flushed.size(), 1u);
    const uint64_t drawn = panel.rendered();
    for (int i = 0; i < 20; i++) advance(16);
    EXPECT_EQ(panel.flushed.size(), 1u);
    EXPECT_EQ(panel.rendered(), drawn);
    EXPECT_EQ(panel.refr_ready, 1u);
    // Hidden objects and objects of a screen not shown invalidate nothing.
    lv_obj_t* hidden = box(panel.screen(), 30, 0, 4, 4, 0xFFFFFF);
    advance(16);
    const size_t flushes = panel.flushed.size();
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    advance(16);
    EXPECT_EQ(panel.flushed.size(), flushes + 1);  // where it was
    lv_obj_set_style_bg_color(hidden, lv_color_hex(0x123456), 0);
    lv_obj_t* other_screen = lv_obj_create(nullptr);
    lv_obj_set_style_bg_opa(other_screen, LV_OPA_COVER, 0);
    advance(16);
    EXPECT_EQ(panel.flushed.size(), flushes + 1);
}

// A refresh is due at most every refresh period, counted from the previous one.
TEST_F(LvglRefresh, AtMostEveryRefreshPeriod) {
    Panel panel(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* o = box(panel.screen(), 0, 0, 4, 4, 0x00FF00);
    advance_to(15);
    EXPECT_EQ(panel.flushed.size(), 0u);
    advance_to(16);
    EXPECT_EQ(panel.flushed.size(), 1u);
    lv_obj_set_x(o, 1);
    advance_to(20);
    advance_to(31);
    EXPECT_EQ(panel.flushed.size(), 1u);
    advance_to(32);
    EXPECT_EQ(panel.flushed.size(), 2u);
    EXPECT_EQ(panel.refr_ready, 2u);
}

// While the panel still has the buffer, nothing is drawn into it; the areas wait.
TEST_F(LvglRefresh, WaitsForTheFlushToEnd) {
    Panel panel(72, 16, LV_COLOR_FORMAT_RGB888);
    panel.hold = true;
    lv_obj_t* o = box(panel.screen(), 0, 0, 4, 4, 0x00FF00);
    advance(16);
    ASSERT_EQ(panel.flushed.size(), 1u);
    lv_obj_set_style_bg_color(o, lv_color_hex(0xFF0000), 0);
    advance(16);
    advance(16);
    EXPECT_EQ(panel.flushed.size(), 1u);
    EXPECT_EQ(panel.pixel(0, 0), 0x00FF00u);
    lv_display_flush_ready(panel.disp);
    advance(16);
    EXPECT_EQ(panel.flushed.size(), 2u);
    EXPECT_EQ(panel.pixel(0, 0), 0xFF0000u);
}

// The layers carry no styles: with a theme that paints every screen black, what the active
// screen shows stays visible under the top and system layers, and their children draw over it.
TEST_F(LvglRefresh, LayersAreTransparentAndDrawnInOrder) {
    Panel panel(8, 8, LV_COLOR_FORMAT_RGB888);
    static lv_style_t screen_style;
    lv_style_init(&screen_style);
    lv_style_set_bg_color(&screen_style, lv_color_hex(0x101010));
    lv_style_set_bg_opa(&screen_style, LV_OPA_COVER);
    static lv_theme_t theme{};
    theme.apply_cb = [](lv_theme_t*, lv_obj_t* obj) {
        if (lv_obj_get_parent(obj) == nullptr) lv_obj_add_style(obj, &screen_style, 0);
    };
    lv_display_set_theme(panel.disp, &theme);
    box(panel.screen(), 0, 0, 2, 2, 0xFF0000);
    box(lv_display_get_layer_bottom(panel.disp), 0, 0, 8, 8, 0x0000FF);  // under the screen
    box(lv_display_get_layer_top(panel.disp), 4, 4, 2, 2, 0x00FF00);
    box(lv_display_get_layer_sys(panel.disp), 5, 5, 2, 2, 0xFFFFFF);
    lv_refr_now(panel.disp);
    EXPECT_EQ(panel.pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(panel.pixel(3, 3), 0x101010u);
    EXPECT_EQ(panel.pixel(4, 4), 0x00FF00u);
    EXPECT_EQ(panel.pixel(5, 5), 0xFFFFFFu);  // the system layer over the top layer
    EXPECT_EQ(panel.pixel(7, 7), 0x101010u);
}

// The draw tasks run on the renderer's own thread.
TEST_F(LvglRefresh, RendersOnTheSwdrawThread) {
    bool found = false;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
            if (FILE* f = fopen(path.c_str(), "r")) {
                char name[32] = {};
                if (fgets(name, sizeof name, f) != nullptr && strncmp(name, "swdraw", 6) == 0) {
                    found = true;
                }
                fclose(f);
            }
        }
        closedir(dir);
    }
    EXPECT_TRUE(found);
}

}  // namespace
