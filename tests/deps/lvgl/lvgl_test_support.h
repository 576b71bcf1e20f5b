// A fresh GUI library for each test, on a manual tick: lv_init with the POSIX binding, a display
// of the device's front size, the log collected, and lv_deinit at the end (which frees
// everything, so the leak check sees what a test leaves behind).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lvgl.h"
#include "lvgl_private.h"

class LvglTest : public ::testing::Test {
  public:
    // The manual tick, in milliseconds.
    static inline std::atomic<uint32_t> now{0};
    static inline std::vector<std::string> log_lines;

    static uint32_t tick() { return now.load(); }
    static void log(lv_log_level_t, const char* line) { log_lines.emplace_back(line); }

  protected:
    void SetUp() override {
        now = 0;
        log_lines.clear();
        lv_init();
        lv_tick_set_cb(tick);
        lv_log_register_print_cb(log);
        display = lv_display_create(72, 16);
    }

    void TearDown() override { lv_deinit(); }

    // Moves the tick on and runs the timer handler once.
    static void advance(uint32_t ms) {
        now += ms;
        lv_timer_handler();
    }

    // Moves the tick to `ms` and runs the handler.
    static void advance_to(uint32_t ms) {
        now = ms;
        lv_timer_handler();
    }

    lv_obj_t* screen() const { return lv_display_get_screen_active(display); }

    // A display of its own in RGB888 over `buf`: one buffer in DIRECT mode whose flush completes
    // at once, its screen a covering white.
    static lv_display_t* create_white_rgb888_panel(int32_t width, int32_t height,
                                                   std::vector<uint8_t>* buf) {
        lv_display_t* panel = lv_display_create(width, height);
        lv_display_set_color_format(panel, LV_COLOR_FORMAT_RGB888);
        buf->assign(static_cast<size_t>(width * height * 3), 0);
        lv_display_set_flush_cb(
            panel, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
        lv_display_set_buffers(panel, buf->data(), nullptr, static_cast<uint32_t>(buf->size()),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_obj_t* scr = lv_display_get_screen_active(panel);
        lv_obj_set_style_bg_color(scr, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        return panel;
    }

    // 0xRRGGBB of an RGB888 buffer `width` pixels wide (the library keeps blue first).
    static uint32_t rgb888_pixel(const std::vector<uint8_t>& buf, int32_t width, int32_t x,
                                 int32_t y) {
        const uint8_t* p = &buf[static_cast<size_t>((y * width + x) * 3)];
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }

    lv_display_t* display = nullptr;
};
