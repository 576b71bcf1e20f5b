// The back display service as the service table starts it (thread "BackDisplaySrv", application
// id "back_display") on the simulated board: the SSD1320 model on SPI bus 1 with its frame line,
// the storage service over the RAM card, and the double of the light sensor's events. The frame
// line is stopped unless a case says otherwise; cases give its pulses one at a time. The body runs
// below the service, so whatever it raises is handled before the body goes on.
//
// Checked: a full frame through the panel into back_display.png, the latest frame of several
// between two frame pulses and nothing written without one, the contrast of fixed and automatic
// settings on the controller, the sleep holders (with a release that has no request), the
// setting kept in the service's config.json across a restart, a damaged file, and a light sensor
// that starts after the display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <back_display.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>
#include <png_file.h>
#include <sim_events.h>
#include <ssd1320_model.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "board_test_support.h"
#include "hal_test_support.h"
#include "light_sensor_double.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr char kConfigFile[] = "apps_data/back_display/config.json";

struct Options {
    bool light_sensor = true;      // the double's record exists before the display starts
    uint32_t frame_rate_hz = 0;    // the panel's frame line (0: pulses from the case only)
    const char* config = nullptr;  // config.json before the start (null: none)
    storage_test::RamVolumeImage* ext_in = nullptr;   // /ext before the start
    storage_test::RamVolumeImage* ext_out = nullptr;  // /ext after the body
    uint8_t first_level = 0;  // published before the service starts (0: none)
};

// What a run leaves for the checks after it, outside the system heap.
struct World {
    vesk_test::LogCapture log;
    char config_after[1024] = {};  // config.json at the end of the body
};

World* g_world = nullptr;
const Options* g_options = nullptr;

void frame_pulse() {
    board_test::on_host_thread([] { ssd1320_model_frame_signal(); });
    vesk_delay_ms(1);  // the interrupt and the service's write
}

void wait_for_png() {
    vesk_delay_ms(1);
    board_test::on_host_thread([] { sim_events_wait_idle(0); });
}

uint8_t contrast() {
    return ssd1320_model_state().contrast;
}

// Runs `body(display)` on the board with the storage service, the double (unless asked
// otherwise) and the service started as the table starts it.
template <typename Body>
void with_display(World* world, const Options& options, Body&& body) {
    g_world = world;
    g_options = &options;
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.priority = VeskThreadPriorityLow;
    config.appid = "back_display";
    config.log_to_stderr = true;
    config.time_jump = sim_events_jump;
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_test::hal_init_early_steps();
        ssd1320_model_set_frame_rate(g_options->frame_rate_hz);
    };
    vesk_test::run_firmware(
        [&] {
            vesk_hal_clock_init();
            vesk_test::print_on_host();
            // The frame line's interrupt slot as a reset leaves it (an earlier run in this
            // process filled it).
            vesk_hal_gpio_remove_int_callback(&gpio_back_display_fr);
            storage_test::Card card;
            if (g_options->ext_in != nullptr) card.ext.load_image(*g_options->ext_in);
            if (g_options->config != nullptr) {
                card.ext.put_dir("apps_data");
                card.ext.put_dir("apps_data/back_display");
                card.ext.put_file(kConfigFile, g_options->config);
            }
            storage_test::start_storage(&card);
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_world->log});
            vesk_log_set_level(VeskLogLevelDebug);
            if (g_options->light_sensor) light_sensor_test::light_sensor_double_start();
            if (g_options->first_level != 0)
                light_sensor_test::light_sensor_double_publish(g_options->first_level);
            VeskThread* thread =
                vesk_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
            vesk_thread_set_appid(thread, "back_display");
            vesk_thread_start(thread);
            auto* display = static_cast<BackDisplaySrv*>(vesk_record_open(RECORD_BACK_DISPLAY));
            body(display);
            vesk_delay_ms(1);  // a pending save
            snprintf(g_world->config_after, sizeof g_world->config_after, "%s",
                     card.ext.content(kConfigFile).c_str());
            if (g_options->ext_out != nullptr) card.ext.save_image(g_options->ext_out);
            vesk_record_close(RECORD_BACK_DISPLAY);
        },
        config);
}

class BackDisplayService : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk_back_display_XXXXXX";
        dir_ = mkdtemp(tmpl);
        png_ = dir_ + "/back_display.png";
        ssd1320_model_set_png_path(png_);
    }
    void TearDown() override {
        ssd1320_model_set_png_path("");
        unlink(png_.c_str());
        rmdir(dir_.c_str());
    }
    std::vector<uint8_t> shown() const {
        std::vector<uint8_t> pixels;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(png_file_read(png_, PngFileGrey, &pixels, &w, &h));
        EXPECT_EQ(w, kBackDisplayWidth);
        EXPECT_EQ(h, kBackDisplayHeight);
        return pixels;
    }
    std::string dir_, png_;
};

// A frame that uses every grey value and both nibbles of each: no two neighbours alike.
uint8_t frame_value(size_t i, uint8_t seed) {
    return static_cast<uint8_t>(i * 37 + (i / kBackDisplayWidth) * 11 + seed);
}

// What the glass should show of a frame: each pixel's top nibble as a level, × 17 in the PNG.
std::vector<uint8_t> expected_image(const uint8_t* frame) {
    std::vector<uint8_t> out(kBackDisplayFrameSize);
    for (size_t i = 0; i < kBackDisplayFrameSize; ++i) out[i] = (frame[i] >> 4) * 17;
    return out;
}

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

uint8_t g_first[kBackDisplayFrameSize];
uint8_t g_second[kBackDisplayFrameSize];

}  // namespace

// A full frame from the GUI's side reaches the glass: the PNG holds the input's top nibbles,
// pixel for pixel, once the frame line has pulsed.
TEST_F(BackDisplayService, FullFrameRoundTripThroughThePanel) {
    for (size_t i = 0; i < kBackDisplayFrameSize; ++i) g_first[i] = frame_value(i, 5);
    World world;
    with_display(&world, {}, [](BackDisplaySrv* display) {
        EXPECT_EQ(back_display_get_width(display), 160u);
        EXPECT_EQ(back_display_get_height(display), 80u);
        back_display_draw(display, g_first);
        frame_pulse();
        wait_for_png();
    });
    EXPECT_EQ(differing(shown(), expected_image(g_first)), 0u);
}

// Frames wait for the frame line: none is written without a pulse (nor at once for a pulse that
// came before it was drawn), and of two drawn between two pulses the panel gets the second,
// written once.
TEST_F(BackDisplayService, FramesWaitForTheFrameLineAndTheLatestWins) {
    for (size_t i = 0; i < kBackDisplayFrameSize; ++i) {
        g_first[i] = frame_value(i, 1);
        g_second[i] = frame_value(i, 200);
    }
    static uint32_t writes_before = 0, writes_after = 0, writes_idle = 0;
    World world;
    with_display(&world, {}, [](BackDisplaySrv* display) {
        wait_for_png();
        writes_before = ssd1320_model_png_writes();
        frame_pulse();  // an edge with nothing to write, which must not write a later frame
        back_display_draw(display, g_first);
        back_display_draw(display, g_second);
        vesk_delay_ms(20);
        wait_for_png();
        writes_idle = ssd1320_model_png_writes();
        frame_pulse();
        wait_for_png();
        writes_after = ssd1320_model_png_writes();
        frame_pulse();  // nothing new to write
        wait_for_png();
    });
    EXPECT_EQ(writes_idle, writes_before);  // the cleared panel, untouched without a pulse
    EXPECT_EQ(writes_after, writes_before + 1);
    EXPECT_EQ(differing(shown(), expected_image(g_second)), 0u);
}

// A draw that lands after the service handled the first frame's event but before the pulse
// still reaches the panel: the second frame, not the first.
TEST_F(BackDisplayService, DrawAfterTheSwapBeforeThePulseShowsTheNewFrame) {
    for (size_t i = 0; i < kBackDisplayFrameSize; ++i) {
        g_first[i] = frame_value(i, 9);
        g_second[i] = frame_value(i, 77);
    }
    World world;
    with_display(&world, {}, [](BackDisplaySrv* display) {
        back_display_draw(display, g_first);
        vesk_delay_ms(5);
        back_display_draw(display, g_second);
        vesk_delay_ms(5);
        frame_pulse();
        wait_for_png();
    });
    EXPECT_EQ(differing(shown(), expected_image(g_second)), 0u);
}

// With the frame line running at the panel's rate, frames follow without a case's pulses.
TEST_F(BackDisplayService, FreeRunningFrameLineCarriesFrames) {
    for (size_t i = 0; i < kBackDisplayFrameSize; ++i) g_first[i] = frame_value(i, 42);
    World world;
    Options options;
    options.frame_rate_hz = kSsd1320ModelPanelFrameRateHz;
    static uint32_t frames = 0;
    with_display(&world, options, [](BackDisplaySrv* display) {
        back_display_draw(display, g_first);
        vesk_delay_ms(25);
        // Two frames were due by now on board time; the board queue's thread runs them, which a
        // slow host does late, so the count is read once nothing due is left.
        board_test::on_host_thread([] { sim_events_wait_idle(0); });
        frames = ssd1320_model_frames();
        ssd1320_model_set_frame_rate(0);
        wait_for_png();
    });
    EXPECT_GE(frames, 2u);
    EXPECT_EQ(differing(shown(), expected_image(g_first)), 0u);
}

// The controller's contrast: automatic from level 0 at the start (7), following the light level
// (10 → 118, other event types ignored), then fixed settings (0 → 1, 50 → 59, above 100 → 118)
// that ignore the light level, and automatic again with the last level.
TEST_F(BackDisplayService, ContrastFollowsTheSettingAndTheLightLevel) {
    static std::vector<int> seen;
    seen.clear();
    World world;
    with_display(&world, {}, [](BackDisplaySrv* display) {
        using light_sensor_test::light_sensor_double_publish;
        seen.push_back(contrast());
        light_sensor_double_publish(10);
        seen.push_back(contrast());
        light_sensor_double_publish(0, static_cast<LightSensorEventType>(1));
        seen.push_back(contrast());
        light_sensor_double_publish(3);
        seen.push_back(contrast());
        back_display_set_brightness(display, 0);
        seen.push_back(contrast());
        back_display_set_brightness(display, 50);
        seen.push_back(contrast());
        light_sensor_double_publish(10);
        seen.push_back(contrast());
        back_display_set_brightness(display, 200);
        seen.push_back(contrast());
        seen.push_back(back_display_get_brightness(display));
        back_display_set_brightness(display, 255);
        seen.push_back(contrast());
    });
    EXPECT_THAT(seen, ElementsAre(7, 118, 118, 16, 1, 59, 59, 118, 200, 118));
}

// A boot in bright light: the level was published before the service followed it, and its
// contrast is level 10's (118) from the start, not level 0's (7).
TEST_F(BackDisplayService, TheFirstLevelPublishedBeforeTheStartIsFollowed) {
    static int at_start;
    World world;
    with_display(&world, {.first_level = 10}, [](BackDisplaySrv*) {
        vesk_delay_ms(1);
        at_start = contrast();
    });
    EXPECT_EQ(at_start, 118);
}

// Sleep holders: two requests and one release keep the panel asleep (the last command display
// off), the second release sends display on; a release without a request is logged and does not
// go below 0, so the next request still puts the panel to sleep.
TEST_F(BackDisplayService, SleepHoldersCountRequests) {
    board_test::TraceFile trace;
    trace.start();
    static std::vector<std::string> steps;
    steps.clear();
    World world;
    with_display(&world, {}, [](BackDisplaySrv* display) {
        auto note = [](const char* what) {
            steps.push_back(std::string(what) +
                            (ssd1320_model_state().display_on ? " on" : " off"));
        };
        note("start");
        back_display_sleep_mode(display, true);
        back_display_sleep_mode(display, true);
        note("two sleeps");
        back_display_sleep_mode(display, false);
        note("one wake");
        back_display_sleep_mode(display, false);
        note("two wakes");
        back_display_sleep_mode(display, false);
        note("unbalanced wake");
        back_display_sleep_mode(display, true);
        note("sleep again");
    });
    sim_trace_close();
    EXPECT_THAT(steps, ElementsAre("start on", "two sleeps off", "one wake off", "two wakes on",
                                   "unbalanced wake on", "sleep again off"));
    // Display on/off commands after the start-up's (its AE first and AF last).
    std::vector<std::string> commands;
    for (const std::string& line : trace.lines()) {
        if (line.find("\"model\":\"ssd1320\"") == std::string::npos) continue;
        if (line.find("\"bytes\":\"AE\"") != std::string::npos) commands.push_back("AE");
        if (line.find("\"bytes\":\"AF\"") != std::string::npos) commands.push_back("AF");
    }
    EXPECT_THAT(commands, ElementsAre("AE", "AF",          // start-up
                                      "AE", "AE", "AE",    // two sleeps, one wake
                                      "AF", "AF", "AE"));  // two wakes, unbalanced, sleep
    EXPECT_THAT(world.log.text(), HasSubstr("Sleep released without a request, ignored"));
}

// The setting is saved as "brightness" in the service's config.json and read back by the next
// start, which applies it.
TEST_F(BackDisplayService, BrightnessIsKeptAcrossARestart) {
    static storage_test::RamVolumeImage image;
    World first;
    Options save;
    save.ext_out = &image;
    static uint8_t brightness_first = 0;
    with_display(&first, save, [](BackDisplaySrv* display) {
        brightness_first = back_display_get_brightness(display);
        back_display_set_brightness(display, 40);
    });
    EXPECT_EQ(brightness_first, 255);
    EXPECT_THAT(first.config_after, HasSubstr("\"brightness\":\t40"));

    World second;
    Options load;
    load.ext_in = &image;
    static uint8_t brightness_second = 0, contrast_second = 0;
    with_display(&second, load, [](BackDisplaySrv* display) {
        brightness_second = back_display_get_brightness(display);
        contrast_second = contrast();
        light_sensor_test::light_sensor_double_publish(10);  // ignored: the setting is fixed
        contrast_second = contrast() == contrast_second ? contrast_second : 0;
    });
    EXPECT_EQ(brightness_second, 40);
    EXPECT_EQ(contrast_second, 47);  // floor(40 × 117 / 100) + 1
}

// Damaged or edited files: text that is not JSON, a brightness of another type, or a negative
// one. The first two give automatic and a repaired file; a negative setting gives the lowest
// contrast, never a wrapped one.
TEST_F(BackDisplayService, DamagedConfigFiles) {
    struct Case {
        const char* config;
        uint8_t brightness;
        uint8_t contrast;
        const char* file_after;
    };
    static const Case kCases[] = {
        {"{\"brightness\": 4", 255, 7, "\"brightness\":\t255"},
        {"{\"brightness\": \"high\"}", 255, 7, "\"brightness\":\t255"},
        {"", 255, 7, "\"brightness\":\t255"},
        {"{\"brightness\": -5}", 251, 1, "-5"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.config);
        World world;
        Options options;
        options.config = c.config;
        static uint8_t brightness = 0, applied = 0;
        with_display(&world, options, [](BackDisplaySrv* display) {
            brightness = back_display_get_brightness(display);
            applied = contrast();
        });
        EXPECT_EQ(brightness, c.brightness);
        EXPECT_EQ(applied, c.contrast);
        EXPECT_THAT(world.config_after, HasSubstr(c.file_after));
    }
}

// A light sensor service that comes after the display is found and followed; until then the
// contrast is level 0's.
TEST_F(BackDisplayService, LightSensorStartingLaterIsFollowed) {
    World world;
    Options options;
    options.light_sensor = false;
    static uint8_t before = 0, after = 0;
    with_display(&world, options, [](BackDisplaySrv*) {
        vesk_delay_ms(2500);
        before = contrast();
        light_sensor_test::light_sensor_double_start();
        vesk_delay_ms(1100);
        light_sensor_test::light_sensor_double_publish(9);
        after = contrast();
    });
    EXPECT_EQ(before, 7);
    EXPECT_EQ(after, 89);
}
