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

    lv_display_t* display = nullptr;
};
