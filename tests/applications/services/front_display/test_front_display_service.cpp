// The front display service as the service table starts it (thread "FrontDisplaySrv",
// application id "front_display") on the simulated board, on the virtual clock: its supply line
// on the GPIO model (PB12, open drain with the board's pull), the storage service over the RAM
// card, the doubles of the power service and of the light sensor's events, and a recording double
// of the matrix's driver. The body runs below the service, so whatever it posts is handled before
// the body goes on.
//
// Checked: the start (the order of the matrix's start-up and the brightness it starts with, the
// log line, the setting written), two draws while a frame is in flight, the Brightness message's
// re-send and the saved setting (with a value above 100), the light level in automatic and fixed
// settings, a blanking fade on a static screen reaching black by itself and draws while blanked
// kept for the unblank, a stored setting out of range rewritten and the unblank fade ending, the
// supply line pulled low and released (Off, then the power cycle on the line and a full start), a
// battery that is not ready, and the setting across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <front_display.h>
#include <gpio_model.h>
#include <sim_events.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_display_power.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>

#include "board_test_support.h"
#include "hal_test_support.h"
#include "led_matrix_driver_double.h"
#include "light_sensor_double.h"
#include "log_capture_support.h"
#include "power_double.h"
#include "storage_test_support.h"

using led_matrix_test::driver_double_count;
using led_matrix_test::driver_double_find;
using led_matrix_test::driver_double_frame_done;
using led_matrix_test::DriverCall;
using led_matrix_test::g_driver;
using ::testing::HasSubstr;

namespace {

constexpr char kConfigFile[] = "apps_data/front_display/config.json";
constexpr GpioModelPin kSupplyPin = gpio_model_pin('B', 12);

struct Options {
    bool battery_ready = true;
    bool complete_at_once = false;  // the driver reports each frame done at its send
    const char* config = nullptr;   // config.json before the start (null: none)
    storage_test::RamVolumeImage* ext_in = nullptr;
    storage_test::RamVolumeImage* ext_out = nullptr;
    uint8_t first_level = 0;  // published before the service starts (0: none)
};

// The supply line's edges as the board saw them.
struct Edge {
    bool level;
    uint64_t t_ns;
    bool by_firmware;
};

// What a run leaves for the checks after it, outside the system heap.
struct World {
    vesk_test::LogCapture log;
    char config_after[1024] = {};
    Edge edges[64] = {};
    size_t edge_count = 0;
};

World* g_world = nullptr;
const Options* g_options = nullptr;
power_test::PowerDouble g_power_double;

void on_supply_edge(const GpioModelEdge* edge, void*) {
    if (g_world->edge_count == std::size(g_world->edges)) return;
    g_world->edges[g_world->edge_count++] = {edge->level, edge->t_ns,
                                             strcmp(edge->by, "firmware") == 0};
}

// The board pulls the supply line low, or lets it go (the pull-up takes it high).
void board_pulls_supply(bool low) {
    board_test::on_host_thread([low] {
        gpio_model_drive(gpio_model_add_driver("test"), kSupplyPin,
                         low ? GpioModelDriveLow : GpioModelDriveRelease);
    });
    vesk_delay_ms(1);  // the interrupt and the service's message
}

// A frame whose first byte names it.
struct Frame {
    uint8_t bytes[kFrontDisplayFrameSize];
    explicit Frame(uint8_t id) {
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(id + i * 7);
        bytes[0] = id;
    }
};

// The sends recorded from call `from` on: (first byte, brightness) each.
std::vector<std::pair<int, int>> sends_from(size_t from) {
    std::vector<std::pair<int, int>> out;
    for (size_t i = from; i < g_driver.call_count; ++i) {
        const DriverCall& call = g_driver.calls[i];
        if (call.type == led_matrix_test::DriverCallSend) {
            out.emplace_back(call.value, call.brightness);
        }
    }
    return out;
}

// Runs `body(display)` with the storage service, the doubles and the service started as the table
// starts it.
template <typename Body>
void with_display(World* world, const Options& options, Body&& body) {
    g_world = world;
    g_options = &options;
    led_matrix_test::driver_double_reset();
    g_driver.complete_at_once = options.complete_at_once;
    g_power_double = {};
    g_power_double.battery_ready = options.battery_ready;
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.priority = VeskThreadPriorityLow;
    config.appid = "front_display";
    config.log_to_stderr = true;
    config.time_jump = sim_events_jump;
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_test::hal_init_early_steps();
    };
    vesk_test::run_firmware(
        [&] {
            vesk_hal_clock_init();
            vesk_test::print_on_host();
            // The supply line's interrupt slot as a reset leaves it (an earlier run filled it).
            vesk_hal_gpio_remove_int_callback(&gpio_front_display_power_en);
            storage_test::Card card;
            if (g_options->ext_in != nullptr) card.ext.load_image(*g_options->ext_in);
            if (g_options->config != nullptr) {
                card.ext.put_dir("apps_data");
                card.ext.put_dir("apps_data/front_display");
                card.ext.put_file(kConfigFile, g_options->config);
            }
            storage_test::start_storage(&card);
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_world->log});
            vesk_log_set_level(VeskLogLevelDebug);
            light_sensor_test::light_sensor_double_start();
            if (g_options->first_level != 0)
                light_sensor_test::light_sensor_double_publish(g_options->first_level);
            power_test::power_double_start(&g_power_double);
            GpioModelSubscription edges = 0;
            board_test::on_host_thread(
                [&edges] { edges = gpio_model_subscribe(kSupplyPin, on_supply_edge, nullptr); });
            VeskThread* thread =
                vesk_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
            vesk_thread_set_appid(thread, "front_display");
            vesk_thread_start(thread);
            auto* display = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
            body(display);
            vesk_delay_ms(1);
            board_test::on_host_thread([edges] { gpio_model_unsubscribe(edges); });
            snprintf(g_world->config_after, sizeof g_world->config_after, "%s",
                     card.ext.content(kConfigFile).c_str());
            if (g_options->ext_out != nullptr) card.ext.save_image(g_options->ext_out);
            vesk_record_close(RECORD_FRONT_DISPLAY);
        },
        config);
}

// The stored file without its layout's white space.
std::string stored(const World& world) {
    std::string out;
    for (const char* c = world.config_after; *c != '\0'; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n') out += *c;
    }
    return out;
}

// The calls of one start of the matrix, in order, from call `from` on.
std::vector<led_matrix_test::DriverCallType> types_from(size_t from, size_t count) {
    std::vector<led_matrix_test::DriverCallType> out;
    for (size_t i = from; i < g_driver.call_count && out.size() < count; ++i) {
        out.push_back(g_driver.calls[i].type);
    }
    return out;
}

const std::vector<led_matrix_test::DriverCallType> kStart = {
    led_matrix_test::DriverCallScanInit,    led_matrix_test::DriverCallInit,
    led_matrix_test::DriverCallSetCallback, led_matrix_test::DriverCallScanStart,
    led_matrix_test::DriverCallStart,
};

Frame g_a(0x11), g_b(0x22), g_c(0x33);

}  // namespace

// The start with a ready battery and no file: the matrix starts in the order the driver needs,
// at the automatic brightness of level 0 (25), after the supply line has settled; the setting
// reads as automatic and is written; the service says it started. Nothing is sent before a frame.
TEST(FrontDisplayService, StartsTheMatrixAtTheAutomaticBrightness) {
    static World world;
    world = {};
    with_display(&world, {}, [](FrontDisplaySrv* display) {
        EXPECT_EQ(front_display_get_brightness_setting(display), 255);
        EXPECT_TRUE(vesk_hal_display_power_pin_read());
    });
    EXPECT_EQ(types_from(0, 5), kStart);
    EXPECT_EQ(g_driver.calls[1].value, 25);
    EXPECT_GE(g_driver.calls[0].tick, 50u);  // the supply's 50 ms
    EXPECT_EQ(driver_double_count(led_matrix_test::DriverCallSend), 0u);
    EXPECT_THAT(world.log.text(), HasSubstr("Front Display Service started"));
    EXPECT_EQ(stored(world), "{\"brightness\":255}");
}

// Two draws while a frame is in flight: neither is sent until the first frame is on the chips,
// then only the later one. Each draw returns once the frame is copied.
TEST(FrontDisplayService, TwoDrawsInFlightSendOnlyTheLaterOne) {
    static World world;
    world = {};
    with_display(&world, {}, [](FrontDisplaySrv* display) {
        front_display_draw(display, g_a.bytes);
        front_display_draw(display, g_b.bytes);
        front_display_draw(display, g_c.bytes);
        EXPECT_EQ(sends_from(0).size(), 1u);
        driver_double_frame_done();
        driver_double_frame_done();
    });
    const std::vector<std::pair<int, int>> expected = {{0x11, 25}, {0x33, 25}};
    EXPECT_EQ(sends_from(0), expected);
    EXPECT_EQ(g_driver.sends_in_flight, 0u);
    EXPECT_EQ(g_driver.sends_stopped, 0u);
}

// A Brightness message re-sends the last frame with the new table and saves the setting; a value
// above 100 is kept as 100, in the service and in the file.
TEST(FrontDisplayService, BrightnessResendsAndSavesWithinRange) {
    static World world;
    world = {};
    static uint8_t after_40 = 0, after_200 = 0;
    with_display(&world, {.complete_at_once = true}, [](FrontDisplaySrv* display) {
        front_display_draw(display, g_a.bytes);
        front_display_set_brightness(display, 40);
        after_40 = front_display_get_brightness_setting(display);
        front_display_set_brightness(display, 200);
        after_200 = front_display_get_brightness_setting(display);
    });
    const std::vector<std::pair<int, int>> expected = {{0x11, 25}, {0x11, 40}, {0x11, 100}};
    EXPECT_EQ(sends_from(0), expected);
    EXPECT_EQ(after_40, 40);
    EXPECT_EQ(after_200, 100);
    EXPECT_EQ(stored(world), "{\"brightness\":100}");
}

// The light level sets the brightness only in the automatic setting: level 10 gives 100, level 5
// gives 43; with the setting 40 a level changes nothing but the re-send. Events of other types are
// ignored.
TEST(FrontDisplayService, LightLevelCountsOnlyWhenAutomatic) {
    static World world;
    world = {};
    with_display(&world, {.complete_at_once = true}, [](FrontDisplaySrv* display) {
        front_display_draw(display, g_a.bytes);
        light_sensor_test::light_sensor_double_publish(10);
        light_sensor_test::light_sensor_double_publish(
            3, static_cast<LightSensorEventType>(LightSensorEventTypeLightLevelChanged + 1));
        light_sensor_test::light_sensor_double_publish(5);
        front_display_set_brightness(display, 40);
        light_sensor_test::light_sensor_double_publish(9);
    });
    const std::vector<std::pair<int, int>> expected = {
        {0x11, 25}, {0x11, 100}, {0x11, 43}, {0x11, 40}, {0x11, 40}};
    EXPECT_EQ(sends_from(0), expected);
}

// A boot in bright light: the level was published before the service followed it, and it still
// starts from it (level 10: 100), not from level 0's 25.
TEST(FrontDisplayService, TheFirstLevelPublishedBeforeTheStartIsFollowed) {
    static World world;
    world = {};
    with_display(&world, {.complete_at_once = true, .first_level = 10},
                 [](FrontDisplaySrv* display) { front_display_draw(display, g_a.bytes); });
    ASSERT_FALSE(sends_from(0).empty());
    EXPECT_EQ(sends_from(0).back(), std::make_pair(0x11, 100));
}

// A negative stored setting is kept within the range as 0 (not automatic) and rewritten.
TEST(FrontDisplayService, ANegativeStoredSettingIsZero) {
    static World world;
    world = {};
    static uint8_t setting = 255;
    with_display(&world, {.config = "{\"brightness\":-5}"}, [](FrontDisplaySrv* display) {
        setting = front_display_get_brightness_setting(display);
    });
    EXPECT_EQ(setting, 0);
    EXPECT_EQ(stored(world), "{\"brightness\":0}");
    EXPECT_THAT(world.log.text(), HasSubstr("Stored brightness -5 out of range, now 0"));
}

// A blanking fade on a static screen: from 100 it steps by 8 every 16 ms and reaches 0 in 13
// steps, each step sent by itself with no other message; the timer then stops. Frames drawn while
// blanked are acknowledged and not sent, but the unblank fades in the latest of them.
TEST(FrontDisplayService, BlankingFadesByItselfAndKeepsFramesDrawnMeanwhile) {
    static World world;
    world = {};
    static size_t before_unblank = 0;
    with_display(&world, {.complete_at_once = true, .config = "{\"brightness\":100}"},
                 [](FrontDisplaySrv* display) {
                     front_display_draw(display, g_a.bytes);
                     front_display_set_blanked(display, true);
                     vesk_delay_ms(16 * 20);
                     front_display_draw(display, g_b.bytes);
                     before_unblank = g_driver.call_count;
                     front_display_set_blanked(display, false);
                     vesk_delay_ms(16 * 20);
                 });
    std::vector<std::pair<int, int>> blanking = {{0x11, 100}};
    for (int b = 92; b > 0; b -= 8) blanking.emplace_back(0x11, b);
    blanking.emplace_back(0x11, 0);
    std::vector<std::pair<int, int>> all = sends_from(0);
    ASSERT_GE(all.size(), blanking.size());
    using Sends = std::vector<std::pair<int, int>>;
    EXPECT_EQ(Sends(all.begin(), all.begin() + blanking.size()), blanking);
    EXPECT_EQ(blanking.size(), 14u);  // the first frame and 13 steps
    // Nothing between the last step and the unblank: the timer stopped, the draw was not sent.
    EXPECT_EQ(all.size() - sends_from(before_unblank).size(), blanking.size());
    const std::vector<std::pair<int, int>> unblank = sends_from(before_unblank);
    ASSERT_FALSE(unblank.empty());
    EXPECT_EQ(unblank.front(), std::make_pair(0x22, 8));
    EXPECT_EQ(unblank.back(), std::make_pair(0x22, 100));
    EXPECT_EQ(unblank.size(), 13u);
}

// A stored setting above 100 is read as 100 and the file rewritten with it; an unblank fade then
// ends (the timer does not run on for ever).
TEST(FrontDisplayService, StoredSettingOutOfRangeIsRewrittenAndTheFadeEnds) {
    static World world;
    world = {};
    static size_t calls_after_fade = 0, calls_later = 0;
    with_display(&world, {.complete_at_once = true, .config = "{\"brightness\":200}"},
                 [](FrontDisplaySrv* display) {
                     EXPECT_EQ(front_display_get_brightness_setting(display), 100);
                     front_display_draw(display, g_a.bytes);
                     front_display_set_blanked(display, true);
                     vesk_delay_ms(16 * 20);
                     front_display_set_blanked(display, false);
                     vesk_delay_ms(16 * 20);
                     calls_after_fade = g_driver.call_count;
                     vesk_delay_ms(1000);
                     calls_later = g_driver.call_count;
                 });
    EXPECT_EQ(calls_later, calls_after_fade);
    EXPECT_EQ(g_driver.brightness, 100);
    EXPECT_EQ(stored(world), "{\"brightness\":100}");
    EXPECT_THAT(world.log.text(), HasSubstr("Stored brightness 200 out of range, now 100"));
}

// The supply line pulled low by the board stops the matrix; released, the service switches the
// supply off for 50 ms and on again, waits 50 ms, starts the matrix afresh and sends the last
// frame again.
TEST(FrontDisplayService, SupplyLineOffAndOnRestartsTheMatrixWithAPowerCycle) {
    static World world;
    world = {};
    static size_t before_off = 0, before_on = 0, edges_before_on = 0;
    with_display(&world, {}, [](FrontDisplaySrv* display) {
        front_display_draw(display, g_a.bytes);
        driver_double_frame_done();
        before_off = g_driver.call_count;
        board_pulls_supply(true);
        EXPECT_FALSE(g_driver.started);
        before_on = g_driver.call_count;
        edges_before_on = g_world->edge_count;
        board_pulls_supply(false);
        vesk_delay_ms(200);
    });
    const std::vector<led_matrix_test::DriverCallType> stop = {
        led_matrix_test::DriverCallScanRelease, led_matrix_test::DriverCallRelease};
    EXPECT_EQ(types_from(before_off, 2), stop);
    EXPECT_EQ(before_on, before_off + 2);
    EXPECT_EQ(types_from(before_on, 5), kStart);
    EXPECT_EQ(sends_from(before_on), (std::vector<std::pair<int, int>>{{0x11, 25}}));
    // The board's release (high), then the firmware's cycle: low, 50 ms, high.
    ASSERT_EQ(world.edge_count, edges_before_on + 3);
    const Edge* e = &world.edges[edges_before_on];
    EXPECT_TRUE(e[0].level);
    EXPECT_FALSE(e[0].by_firmware);
    EXPECT_FALSE(e[1].level);
    EXPECT_TRUE(e[1].by_firmware);
    EXPECT_TRUE(e[2].level);
    EXPECT_TRUE(e[2].by_firmware);
    // Off for one wait of 50 ms, not both. On the virtual clock the host time a woken thread
    // takes to set the line counts too, up to 20 ms on a loaded machine under a sanitizer.
    EXPECT_GE(e[2].t_ns - e[1].t_ns, 50'000'000u);
    EXPECT_LT(e[2].t_ns - e[1].t_ns, 100'000'000u);
    // The start came after the cycle's two waits of 50 ms.
    EXPECT_GE(g_driver.calls[before_on].tick - g_driver.calls[before_on - 1].tick, 100u);
    EXPECT_EQ(g_driver.sends_stopped, 0u);
}

// With a battery that is not ready the matrix stays stopped and frames are only kept; an On (the
// supply line's rise) starts it and sends the latest frame.
TEST(FrontDisplayService, BatteryNotReadyLeavesTheMatrixStopped) {
    static World world;
    world = {};
    static size_t calls_before_on = 0;
    with_display(&world, {.battery_ready = false}, [](FrontDisplaySrv* display) {
        front_display_draw(display, g_a.bytes);
        front_display_draw(display, g_b.bytes);
        calls_before_on = g_driver.call_count;
        board_pulls_supply(true);
        board_pulls_supply(false);
        vesk_delay_ms(200);
    });
    EXPECT_EQ(driver_double_count(led_matrix_test::DriverCallStart), 1u);
    EXPECT_EQ(sends_from(0), (std::vector<std::pair<int, int>>{{0x22, 25}}));
    EXPECT_EQ(g_driver.sends_stopped, 0u);
    EXPECT_LT(static_cast<size_t>(driver_double_find(led_matrix_test::DriverCallScanInit)),
              g_driver.call_count);
    EXPECT_GE(static_cast<size_t>(driver_double_find(led_matrix_test::DriverCallScanInit)),
              calls_before_on);
}

// The setting survives a restart: saved in the first run, read in the second.
TEST(FrontDisplayService, SettingSurvivesARestart) {
    static storage_test::RamVolumeImage ext;
    static World first, second;
    first = {};
    second = {};
    with_display(&first, {.ext_out = &ext},
                 [](FrontDisplaySrv* display) { front_display_set_brightness(display, 61); });
    EXPECT_EQ(stored(first), "{\"brightness\":61}");
    static uint8_t read_back = 0;
    with_display(&second, {.ext_in = &ext}, [](FrontDisplaySrv* display) {
        read_back = front_display_get_brightness_setting(display);
    });
    EXPECT_EQ(read_back, 61);
    EXPECT_EQ(g_driver.calls[driver_double_find(led_matrix_test::DriverCallInit)].value, 61);
}
