// What the tests of the animation widgets and the display mirror share: a firmware run with the
// storage service on the RAM card holding files that tools/animgen wrote, the record "gui", and
// the GUI library on a manual tick with two test displays of the device's sizes and formats
// (front 72 x 16 RGB888, back 160 x 80 L8) and their themes. The GUI's frame buffers are the test
// displays' (the double of gui_display_get_frame_buffer is in test_anim_widgets.cpp).
//
// Everything the body allocates lives in the system heap, which the next run resets: results go
// into fixed records outside it (Findings) and are judged after the run.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <source_location>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gui.h>
#include <lvgl_addons/display_themes.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "findings_support.h"
#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "lvgl_test_display.h"
#include "lvgl.h"
#include "storage_test_support.h"

namespace anim_widgets_test {

using Bytes = std::vector<uint8_t>;

inline uint8_t g_front_frame[kGuiFrontFrameSize];
inline uint8_t g_back_frame[kGuiBackFrameSize];

// The file animgen writes from a description.
inline Bytes animgen(const std::string& description) {
    char in[] = "/tmp/anim_widgets_XXXXXX";
    const int fd = mkstemp(in);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, description.data(), description.size()),
              static_cast<ssize_t>(description.size()));
    close(fd);
    const std::string out = std::string(in) + ".anim";
    const std::string command = std::string(VESK_ANIMGEN " ") + in + " " + out;
    EXPECT_EQ(system(command.c_str()), 0) << command;
    Bytes bytes;
    FILE* f = fopen(out.c_str(), "rb");
    for (int c; f && (c = fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    if (f) fclose(f);
    unlink(in);
    unlink(out.c_str());
    return bytes;
}

// The test animations are 4 x 2 RGB888 pixels; every frame lasts one display frame, and pixel i
// of frame k is 0x(k + 1)40(i): frame k's red byte is k + 1.
inline constexpr int32_t kAnimWidth = 4;
inline constexpr int32_t kAnimHeight = 2;

inline uint32_t anim_pixel(int frame, int i) {
    return (static_cast<uint32_t>(frame + 1) << 16) | 0x4000u | static_cast<uint32_t>(i);
}

struct AnimSection {
    const char* name;
    int first, last;  // frame records
};

inline std::string anim_description(int frames, int fps, const std::vector<AnimSection>& sections) {
    std::string d =
        "{\"width\": 4, \"height\": 2, \"format\": \"rgb888\", \"fps\": " + std::to_string(fps) +
        ", \"frames\": [";
    for (int k = 0; k < frames; k++) {
        d += std::string(k ? ", " : "") + "{\"duration\": 1, \"encoding\": \"auto\", \"pixels\": [";
        for (int i = 0; i < kAnimWidth * kAnimHeight; i++) {
            char hex[16];
            snprintf(hex, sizeof hex, "%s\"%06X\"", i ? ", " : "", anim_pixel(k, i));
            d += hex;
        }
        d += "]}";
    }
    d += "], \"sections\": [";
    for (size_t s = 0; s < sections.size(); s++) {
        d += std::string(s ? ", " : "") + "{\"name\": \"" + sections[s].name +
             "\", \"first\": " + std::to_string(sections[s].first) +
             ", \"last\": " + std::to_string(sections[s].last) + "}";
    }
    return d + "]}";
}

// A file to put on the card before the body runs.
struct CardFile {
    const char* path;
    Bytes bytes;
};

// The frame (k) an RGB888 buffer of the test animations shows, from its first pixel; -1 for none.
inline int shown_frame(const uint8_t* rgb888) {
    return rgb888[2] == 0 ? -1 : rgb888[2] - 1;
}

using vesk_test::Findings;

// The GUI library's clock, moved by the test.
inline uint32_t g_now = 0;
inline uint32_t lv_test_tick() {
    return g_now;
}
// Moves the clock to `ms` and runs the library's timers once.
inline void advance_to(uint32_t ms) {
    g_now = ms;
    lv_timer_handler();
}

struct World {
    Storage* storage;
    lv_display_t* front;
    lv_display_t* back;
};

// Runs body(world) in a firmware run with `files` on the card; the log goes into `log`.
template <typename Body>
void with_widgets(const std::vector<CardFile>& files, vesk_test::LogCapture* log, Body&& body) {
    vesk_test::run_firmware(
        [&] {
            if (log != nullptr) vesk_log_add_handler({vesk_test::LogCapture::handler, log});
            storage_test::Card card;
            Storage* storage = storage_test::start_storage(&card);
            for (const CardFile& f : files) {
                std::string folder = f.path;
                for (size_t at = folder.find('/', 5); at != std::string::npos;
                     at = folder.find('/', at + 1)) {
                    storage_simply_mkdir(storage, folder.substr(0, at).c_str());
                }
                storage_simply_write_entire_file(storage, f.path, f.bytes.data(), f.bytes.size());
            }
            static int gui_stand_in;
            vesk_record_create(RECORD_GUI, &gui_stand_in);
            g_now = 0;
            lv_init();
            lv_tick_set_cb(lv_test_tick);
            World world{storage,
                        vesk_test::lvgl_test_display(72, 16, LV_COLOR_FORMAT_RGB888, g_front_frame,
                                                     sizeof g_front_frame),
                        vesk_test::lvgl_test_display(160, 80, LV_COLOR_FORMAT_L8, g_back_frame,
                                                     sizeof g_back_frame)};
            body(world);
            lv_deinit();
        },
        vesk_test::virtual_time());
}

inline lv_obj_t* screen_of(lv_display_t* disp) {
    return lv_display_get_screen_active(disp);
}

// 0xRRGGBB of the front frame.
inline uint32_t front_pixel(int32_t x, int32_t y) {
    const uint8_t* p = &g_front_frame[(y * 72 + x) * 3];
    return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

inline uint8_t back_pixel(int32_t x, int32_t y) {
    return g_back_frame[y * 160 + x];
}

}  // namespace anim_widgets_test
