// What the tests of the text, image and card widgets share: both test displays of the device's
// sizes in RGB888 with their themes and a black screen, a widget on each as the parent of what
// a test creates, the GUI library's drive 'C' over files in memory, and the fixture fonts a test
// gives for GuiFont values (gui_font_double.h).
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <gui.h>
#include <gui_widgets/widget.h>
#include <lvgl_addons/display_themes.h>

#include "gui_font_double.h"
#include "lvgl.h"
#include "lvgl_memory_fs.h"
#include "lvgl_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace text_widgets_test {

enum Display { Front, Back };

class TextWidgetTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        for (const lv_font_t*& f : gui_font_double::g_font_override) f = nullptr;
        fs = new MemoryFs('C');
        front = panel(72, 16, &front_buf, lv_theme_front_alloc);
        back = panel(160, 80, &back_buf, lv_theme_back_alloc);
        front_parent = widget_alloc(lv_display_get_screen_active(front));
        back_parent = widget_alloc(lv_display_get_screen_active(back));
    }

    void TearDown() override {
        LvglTest::TearDown();
        delete fs;
    }

    static lv_display_t* panel(int32_t w, int32_t h, std::vector<uint8_t>* buf,
                               lv_theme_t* (*theme)(lv_display_t*)) {
        lv_display_t* disp = create_white_rgb888_panel(w, h, buf);
        {
#if defined(__SANITIZE_ADDRESS__)
            __lsan::ScopedDisabler never_freed;  // a theme lives as long as its display's device
#endif
            lv_display_set_theme(disp, theme(disp));
        }
        lv_obj_set_style_bg_color(lv_display_get_screen_active(disp), lv_color_black(), 0);
        return disp;
    }

    lv_obj_t* parent(Display d) {
        return d == Front ? &front_parent->base : &back_parent->base;
    }
    lv_display_t* disp(Display d) {
        return d == Front ? front : back;
    }

    // 0xRRGGBB of a display's pixel after a redraw.
    uint32_t pixel(Display d, int32_t x, int32_t y) {
        return rgb888_pixel(d == Front ? front_buf : back_buf, d == Front ? 72 : 160, x, y);
    }
    void redraw(Display d) {
        lv_refr_now(disp(d));
    }

    // How many pixels of the area have the colour.
    int count(Display d, uint32_t rgb, int32_t x1 = 0, int32_t y1 = 0, int32_t x2 = -1,
              int32_t y2 = -1) {
        const int32_t w = d == Front ? 72 : 160, h = d == Front ? 16 : 80;
        if (x2 < 0) x2 = w - 1;
        if (y2 < 0) y2 = h - 1;
        int n = 0;
        for (int32_t y = y1; y <= y2; y++) {
            for (int32_t x = x1; x <= x2; x++) n += pixel(d, x, y) == rgb;
        }
        return n;
    }

    MemoryFs* fs = nullptr;
    std::vector<uint8_t> front_buf, back_buf;
    lv_display_t* front = nullptr;
    lv_display_t* back = nullptr;
    Widget* front_parent = nullptr;
    Widget* back_parent = nullptr;
};

// A binary image file of w x h pixels of one RGB888 colour.
inline std::vector<uint8_t> solid_image_file(uint32_t w, uint32_t h, uint32_t rgb) {
    lv_image_header_t header{};
    header.magic = LV_IMAGE_HEADER_MAGIC;
    header.cf = LV_COLOR_FORMAT_RGB888;
    header.w = w;
    header.h = h;
    header.stride = w * 3;
    std::vector<uint8_t> bytes(sizeof header);
    memcpy(bytes.data(), &header, sizeof header);
    for (uint32_t i = 0; i < w * h; i++) {
        bytes.push_back(static_cast<uint8_t>(rgb));
        bytes.push_back(static_cast<uint8_t>(rgb >> 8));
        bytes.push_back(static_cast<uint8_t>(rgb >> 16));
    }
    return bytes;
}

inline uint32_t rgb_of(lv_color_t c) {
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

}  // namespace text_widgets_test
