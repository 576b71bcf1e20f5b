// The status lights service as the service table starts it (thread "StatusLightsSrv",
// application id "status_lights") against the co-processor's model on the simulated board, with
// the storage service over the RAM card and the double of the light sensor's events. The model
// keeps every command it receives on channel 3 byte for byte, and hands it on to its status-light
// sink.
//
// Checked: the commands' bytes for a preset and for the automatic brightness, a fixed setting
// that ignores the light level, the setting saved and applied at the next start, stored values
// out of range, and a co-processor that never announces channel 3 (the light level still reaches
// a display's subscriber, and the calls return).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include <coproc_services.h>
#include <sim_state.h>
#include <status_lights.h>

#include "host_test_support.h"
#include "intercom_test_support.h"
#include "light_sensor_double.h"
#include "storage_test_support.h"

using ::testing::HasSubstr;
using namespace intercom_test;

namespace {

constexpr char kConfigFile[] = "apps_data/status_lights/config.json";
using Bytes = std::array<uint8_t, kStatusLightsCommandSize>;

struct Options {
    bool channel_dead = false;     // the model never announces channel 3
    const char* config = nullptr;  // config.json before the start (null: none)
    uint8_t first_level = 0;       // published before the service starts (0: none)
};

// What the model received on channel 3 and what the run leaves for the checks.
struct World {
    std::mutex mutex;
    std::vector<Bytes> commands;  // every 12-byte command, in order
    char config_after[1024] = {};
    std::atomic<uint32_t> display_events{0};

    size_t count() {
        std::lock_guard lk(mutex);
        return commands.size();
    }
    Bytes last() {
        std::lock_guard lk(mutex);
        return commands.empty() ? Bytes{} : commands.back();
    }
};

World* g_world = nullptr;
const Options* g_options = nullptr;
vesk_test::HostTempDir g_state("status_lights_state");

void on_model_frame(uint8_t channel, const uint8_t* data, size_t size, void* context) {
    if (channel == IntercomChannelIdStatusLights && size == kStatusLightsCommandSize) {
        Bytes bytes;
        memcpy(bytes.data(), data, size);
        std::lock_guard lk(g_world->mutex);
        g_world->commands.push_back(bytes);
    }
    coproc_services_receive(channel, data, size, context);
}

void model_setup() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
    coproc_link_set_receiver(on_model_frame, nullptr);
    // Channels 1 to 8, or without 3.
    coproc_link_set_listening(g_options->channel_dead ? 0x1F6 : 0x1FE);
}

Bytes brightness_bytes(float brightness) {
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdSetBrightness;
    command.as_set_brightness.brightness = brightness;
    Bytes bytes;
    status_lights_command_write(command, bytes);
    return bytes;
}

// Runs `body(lights)` with the storage service, the double's record and the service started as
// the table starts it, on the intercom against the model.
template <typename Body>
void with_lights(World* world, const Options& options, Body&& body) {
    g_world = world;
    g_options = &options;
    static Body* g_body;
    g_body = &body;
    run_intercom(
        [](Intercom*) {
            storage_test::Card card;
            if (g_options->config != nullptr) {
                card.ext.put_dir("apps_data");
                card.ext.put_dir("apps_data/status_lights");
                card.ext.put_file(kConfigFile, g_options->config);
            }
            storage_test::start_storage(&card);
            light_sensor_test::light_sensor_double_start();
            if (g_options->first_level != 0)
                light_sensor_test::light_sensor_double_publish(g_options->first_level);
            // The service starts once the co-processor has announced its channels (the last one
            // is Matter), as on a device whose link is up by then: a command sent before its
            // channel is ready waits 100 ms at most and is dropped, as the dead-channel case
            // shows, which on a slow host the start-up's first command could be.
            ASSERT_TRUE(wait_until(
                [] { return !log_lines_with("OTHER side ready: Matter").empty(); }, 10000));
            VeskThread* thread =
                vesk_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr);
            vesk_thread_set_appid(thread, "status_lights");
            vesk_thread_start(thread);
            auto* lights = static_cast<StatusLights*>(vesk_record_open(RECORD_STATUS_LIGHTS));
            (*g_body)(lights);
            vesk_delay_ms(200);  // what is still queued
            snprintf(g_world->config_after, sizeof g_world->config_after, "%s",
                     card.ext.content(kConfigFile).c_str());
            vesk_record_close(RECORD_STATUS_LIGHTS);
        },
        model_setup, Clock::Virtual);
}

// Waits until the model has received `n` commands. The limit only ends a failing case: the start-up
// before the first command (storage, the link's handshake) is mostly processor time, which the
// virtual clock counts, some 250 ticks here and several times that on a loaded machine under a
// sanitizer.
bool wait_commands(size_t n) {
    return wait_until([n] { return g_world->count() >= n; }, 10000);
}

}  // namespace

TEST(StatusLightsService, PresetAndAutomaticBrightnessOnTheWire) {
    static World world;
    std::vector<Bytes> seen;
    std::string shown;
    with_lights(&world, Options{}, [&](StatusLights* lights) {
        // The start-up applies the stored setting (none: automatic) at level 0: 5 %.
        ASSERT_TRUE(wait_commands(1));
        light_sensor_test::light_sensor_double_publish(10);
        ASSERT_TRUE(wait_commands(2));
        // An event of another type changes nothing.
        light_sensor_test::light_sensor_double_publish(3, static_cast<LightSensorEventType>(7));
        status_lights_run_preset(lights, StatusLightsPresetStaticColor, Color{0, 0, 0xFF, 0});
        ASSERT_TRUE(wait_commands(3));
        status_lights_run_preset(lights, StatusLightsPresetBlink, Color{0x30, 0x20, 0x10, 0x80});
        ASSERT_TRUE(wait_commands(4));
        on_model([&] {
            SimControlReply reply;
            coproc_lights_verb({}, &reply);
            shown = reply.text();
        });
    });
    ASSERT_EQ(world.commands.size(), 4u);
    EXPECT_EQ(world.commands[0], brightness_bytes(0.05f));
    EXPECT_EQ(world.commands[1], brightness_bytes(0.90f));
    // 0.90 as a little-endian float: 0x3F666666.
    EXPECT_EQ(world.commands[1], (Bytes{0x66, 0x66, 0x66, 0x3F, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(world.commands[2], (Bytes{0x01, 0x00, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(world.commands[3], (Bytes{0x04, 0x30, 0x20, 0x10, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_THAT(shown, HasSubstr("commands 4 preset 4 color 102030 alpha 128 brightness 0.900"));
    // Nothing saved but the start-up's automatic setting.
    EXPECT_THAT(world.config_after, HasSubstr("\"brightness\":\t255"));
}

// A boot in bright light: the level was published before the service followed it, and the
// start-up's automatic brightness is level 10's (90 %), not level 0's (5 %).
TEST(StatusLightsService, TheFirstLevelPublishedBeforeTheStartIsFollowed) {
    static World world;
    with_lights(&world, Options{.first_level = 10},
                [&](StatusLights*) { ASSERT_TRUE(wait_commands(1)); });
    ASSERT_GE(world.commands.size(), 1u);
    EXPECT_EQ(world.commands[0], brightness_bytes(0.90f));
}

// The file a setting of 40 leaves, as the next start reads it (one firmware run per case: the
// restart is the next case's start on this file).
constexpr char kSavedForty[] = "{\n\t\"brightness\":\t40\n}";

TEST(StatusLightsService, FixedSettingIgnoresTheLevelAndIsSaved) {
    static World world;
    with_lights(&world, Options{}, [](StatusLights* lights) {
        ASSERT_TRUE(wait_commands(1));
        status_lights_set_brightness(lights, 40);
        ASSERT_TRUE(wait_commands(2));
        light_sensor_test::light_sensor_double_publish(10);
        light_sensor_test::light_sensor_double_publish(2);
        status_lights_run_preset(lights, StatusLightsPresetOff, Color{});
        ASSERT_TRUE(wait_commands(3));
    });
    ASSERT_EQ(world.commands.size(), 3u);
    EXPECT_EQ(world.commands[1], brightness_bytes(0.40f));
    EXPECT_EQ(world.commands[2][8], StatusLightsCommandIdRunPreset) << "no brightness between";
    EXPECT_STREQ(world.config_after, kSavedForty);
}

TEST(StatusLightsService, SavedSettingAppliesAfterARestart) {
    static World world;
    Options options;
    options.config = kSavedForty;
    with_lights(&world, options, [](StatusLights*) {
        ASSERT_TRUE(wait_commands(1));
        light_sensor_test::light_sensor_double_publish(10);
        vesk_delay_ms(300);
    });
    ASSERT_EQ(world.commands.size(), 1u);
    EXPECT_EQ(world.commands[0], brightness_bytes(0.40f));
    EXPECT_STREQ(world.config_after, kSavedForty);
}

// Edited or damaged files: a value above 100 or below 0 is clamped, a valid one kept, text that is
// not JSON gives automatic; each is written back as applied.
struct StoredCase {
    const char* config;
    float sent;
    const char* file_after;
};

class StoredSetting : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredSetting, IsClampedAndWrittenBack) {
    static World world;
    const StoredCase& c = GetParam();
    Options options;
    options.config = c.config;
    with_lights(&world, options, [](StatusLights*) { ASSERT_TRUE(wait_commands(1)); });
    ASSERT_EQ(world.commands.size(), 1u);
    EXPECT_EQ(world.commands[0], brightness_bytes(c.sent));
    EXPECT_THAT(world.config_after, HasSubstr(c.file_after));
}

INSTANTIATE_TEST_SUITE_P(
    StatusLightsService, StoredSetting,
    ::testing::Values(StoredCase{"{\"brightness\": 150}", 1.00f, "\"brightness\":\t100"},
                      StoredCase{"{\"brightness\": 254}", 1.00f, "\"brightness\":\t100"},
                      StoredCase{"{\"brightness\": -3}", 0.00f, "\"brightness\":\t0"},
                      StoredCase{"{\"brightness\": 70}", 0.70f, "\"brightness\":\t70"},
                      StoredCase{"not json", 0.05f, "\"brightness\":\t255"}));

TEST(StatusLightsService, DeadChannelStopsNeitherTheLightLevelNorTheCallers) {
    static World world;
    Options options;
    options.channel_dead = true;
    uint32_t elapsed = 0;
    with_lights(&world, options, [&](StatusLights* lights) {
        // A display's subscription next to the service's.
        auto* events = static_cast<VeskPubSub*>(vesk_record_open(RECORD_LIGHT_SENSOR_EVENTS));
        vesk_pubsub_subscribe(
            events, [](const void*, void*) { ++g_world->display_events; }, nullptr);
        const uint32_t start = vesk_get_tick();
        for (int i = 0; i < 20; ++i) {
            light_sensor_test::light_sensor_double_publish(static_cast<uint8_t>(i % 11));
            status_lights_run_preset(lights, StatusLightsPresetFade, Color{1, 2, 3, 4});
        }
        status_lights_set_brightness(lights, 60);
        elapsed = vesk_get_tick() - start;
        vesk_delay_ms(1500);  // the queue drains, one time-out per command
        vesk_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    });
    EXPECT_EQ(world.display_events.load(), 20u);
    EXPECT_EQ(world.count(), 0u);
    // Each command (20 presets, at most 20 levels, the setting) costs at most its time-out.
    EXPECT_LT(elapsed, 41u * 100u + 500u);
    EXPECT_FALSE(log_lines_with("not taken by the co-processor").empty());
    EXPECT_THAT(world.config_after, HasSubstr("\"brightness\":\t60"));
}
