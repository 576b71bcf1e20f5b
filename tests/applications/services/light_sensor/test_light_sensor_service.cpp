// The light sensor service as the service table starts it (thread "LightSensorSrv", application
// id "light_sensor") on the simulated board: the BH1730 model on I2C bus 1, board time and the
// kernel's virtual clock together, a stand-in record "power", and a subscriber that notes each
// published level with its tick.
//
// Checked: the levels a steady light publishes as the window fills (the first reading always
// publishing, a first level of 10 too), the getters, a reading that fails (its tick skipped), a
// sensor that does not initialise (level 0, one log line), and a getter called before the
// service has started (it waits for it).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <bh1730_model.h>
#include <i2c_model.h>
#include <light_sensor.h>
#include <sim_events.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "board_test_support.h"
#include "hal_test_support.h"
#include "log_capture_support.h"

namespace {

constexpr uint8_t kSensorAddress = 0x29;

struct Options {
    double lux = 1000.0;
    uint16_t data0 = 0, data1 = 0;  // raw counts instead of `lux` when data0 is not 0
    bool init_fails = false;
    bool early_getter = false;  // a thread asks for the level before the service starts
};

// What a run leaves for the checks after it, outside the system heap.
struct World {
    vesk_test::LogCapture log;
    static constexpr size_t kMax = 64;
    uint32_t ticks[kMax] = {};
    uint8_t levels[kMax] = {};
    std::atomic<size_t> events{0};
    std::atomic<bool> early_done{false};
    bool early_done_before_start = true;
    uint8_t early_level = 0xEE;
    uint32_t early_tick = 0;
    uint32_t service_start_tick = 0;

    std::vector<uint8_t> published() const {
        return std::vector<uint8_t>(levels, levels + events.load());
    }
    // Each event's tick after the first event's.
    std::vector<uint32_t> spacing() const {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < events.load(); ++i) out.push_back(ticks[i] - ticks[0]);
        return out;
    }
    // Whether the events came `expected` ticks after the first, each within a quarter of the
    // sample period. An event is noted after its reading's bus transfer, which takes board time,
    // and on the virtual clock also the host time of the driver's polled waits: a few ticks
    // usually, more on a loaded machine under a sanitizer. A quarter period still tells a
    // skipped sample from a kept one.
    bool spaced(const std::vector<uint32_t>& expected) const {
        constexpr int64_t kSlack = 250;
        const std::vector<uint32_t> got = spacing();
        if (got.size() != expected.size()) return false;
        for (size_t i = 0; i < got.size(); ++i) {
            const int64_t diff = int64_t{got[i]} - int64_t{expected[i]};
            if (diff < -kSlack || diff > kSlack) return false;
        }
        return true;
    }
    size_t lines_with(const std::string& text) const {
        size_t n = 0;
        for (const std::string& m : log.messages()) n += m.find(text) != std::string::npos;
        return n;
    }
};

World* g_world = nullptr;
const Options* g_options = nullptr;
int g_power_stand_in;

void on_event(const void* message, void*) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    const size_t i = g_world->events.load();
    if (i >= World::kMax) return;
    g_world->ticks[i] = vesk_get_tick();
    g_world->levels[i] = event->light_level;
    g_world->events.store(i + 1);
}

int32_t early_getter(void*) {
    g_world->early_level = light_sensor_get_light_level();
    g_world->early_tick = vesk_get_tick();
    g_world->early_done = true;
    return 0;
}

// Waits (in ticks) until `done()` or `limit_ms` have passed.
template <typename F>
bool wait_until(F done, uint32_t limit_ms) {
    const uint32_t start = vesk_get_tick();
    while (!done()) {
        if (vesk_get_tick() - start >= limit_ms) return false;
        vesk_delay_ms(10);
    }
    return true;
}

// Runs `body()` with the service started as the table starts it and the recorder subscribed.
template <typename Body>
void with_sensor(World* world, const Options& options, Body&& body) {
    g_world = world;
    g_options = &options;
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.priority = VeskThreadPriorityLow;
    config.time_jump = sim_events_jump;
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_test::hal_init_early_steps();
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_world->log});
        vesk_log_set_level(VeskLogLevelTrace);
    };
    vesk_test::run_firmware(
        [&] {
            vesk_hal_clock_init();
            vesk_test::print_on_host();
            board_test::on_host_thread([] {
                if (g_options->data0 != 0) {
                    bh1730_model_set_counts(g_options->data0, g_options->data1);
                } else {
                    bh1730_model_set_light(g_options->lux, 0.3);
                }
                if (g_options->init_fails) {
                    i2c_model_inject_nack(McuI2c1, kSensorAddress, I2cModelNackAddress, 1000);
                }
            });
            VeskThread* early = nullptr;
            if (g_options->early_getter) {
                early = vesk_thread_alloc_ex("EarlyGetter", 1024, early_getter, nullptr);
                vesk_thread_start(early);
                vesk_delay_ms(500);
                g_world->early_done_before_start = g_world->early_done.load();
            }
            g_world->service_start_tick = vesk_get_tick();
            vesk_record_create("power", &g_power_stand_in);
            VeskThread* thread =
                vesk_thread_alloc_service("LightSensorSrv", 1024, light_sensor_srv, nullptr);
            vesk_thread_set_appid(thread, "light_sensor");
            vesk_thread_start(thread);
            auto* events = static_cast<VeskPubSub*>(vesk_record_open(RECORD_LIGHT_SENSOR_EVENTS));
            vesk_pubsub_subscribe(events, on_event, nullptr);
            body();
            if (early != nullptr) {
                wait_until([] { return g_world->early_done.load(); }, 1000);
                vesk_thread_join(early);
                vesk_thread_free(early);
            }
            board_test::on_host_thread([] { i2c_model_clear_injections(McuI2c1); });
        },
        config);
}

}  // namespace

TEST(LightSensorService, SteadyLightPublishesEachLevelAsTheWindowFills) {
    static World world;
    float lux = 0, instant = 0;
    uint8_t level = 0xEE;
    with_sensor(&world, Options{}, [&] {
        wait_until([] { return g_world->events.load() >= 4; }, 10000);
        vesk_delay_ms(3000);  // steady: nothing more
        lux = light_sensor_get_lux();
        instant = light_sensor_get_lux_instant();
        level = light_sensor_get_light_level();
    });
    // Means 208, 406, 604, 802, 1000 lux: levels 4, 5, 6, 6, 7; the first from the service's
    // start at level 0 is published too.
    EXPECT_EQ(world.published(), (std::vector<uint8_t>{4, 5, 6, 7})) << world.log.text();
    EXPECT_TRUE(world.spaced({0, 1000, 2000, 4000})) << ::testing::PrintToString(world.spacing());
    EXPECT_NEAR(lux, 1000.0f, 2.0f);
    EXPECT_NEAR(instant, 1000.0f, 2.0f);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(world.lines_with("Light level changed: 6 -> 7"), 1u);
    EXPECT_EQ(world.lines_with("Failed"), 0u) << world.log.text();
}

TEST(LightSensorService, FirstLevelIsPublishedEvenWhenItIsTheTop) {
    static World world;
    Options options;
    // About 40700 lux (infrared ratio 0.1): a mean of about 8150 lux after one reading, level 10
    // at once.
    options.data0 = 40000;
    options.data1 = 4000;
    with_sensor(&world, options, [] {
        wait_until([] { return g_world->events.load() >= 1; }, 3000);
        vesk_delay_ms(3000);
    });
    EXPECT_EQ(world.published(), (std::vector<uint8_t>{10}));
}

TEST(LightSensorService, FailedReadingSkipsItsTick) {
    static World world;
    with_sensor(&world, Options{}, [] {
        wait_until([] { return g_world->events.load() >= 1; }, 3000);
        // The next reading's transfer goes unanswered.
        board_test::on_host_thread(
            [] { i2c_model_inject_nack(McuI2c1, kSensorAddress, I2cModelNackAddress, 1); });
        wait_until([] { return g_world->events.load() >= 4; }, 10000);
    });
    EXPECT_EQ(world.published(), (std::vector<uint8_t>{4, 5, 6, 7}));
    EXPECT_TRUE(world.spaced({0, 2000, 3000, 5000})) << ::testing::PrintToString(world.spacing());
    EXPECT_EQ(world.lines_with("Failed to read light sensor"), 1u) << world.log.text();
}

TEST(LightSensorService, SensorThatDoesNotStartLeavesLevelZero) {
    static World world;
    Options options;
    options.init_fails = true;
    uint8_t level = 0xEE;
    float lux = 0;
    with_sensor(&world, options, [&] {
        vesk_delay_ms(5000);
        level = light_sensor_get_light_level();
        lux = light_sensor_get_lux();
    });
    EXPECT_EQ(world.events.load(), 0u);
    EXPECT_EQ(level, 0);
    EXPECT_FLOAT_EQ(lux, 10.0f);
    EXPECT_EQ(world.lines_with("Failed to initialize light sensor"), 1u) << world.log.text();
    EXPECT_EQ(world.lines_with("Failed to read light sensor"), 0u);
}

TEST(LightSensorService, GetterBeforeTheStartWaitsForTheService) {
    static World world;
    Options options;
    options.early_getter = true;
    uint16_t raw = 0;
    bool raw_ok = false, bad_ok = true;
    with_sensor(&world, options, [&] {
        wait_until([] { return g_world->events.load() >= 1; }, 3000);
        raw_ok = light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw);
        uint16_t untouched = 9;
        bad_ok = light_sensor_get_raw_data(static_cast<LightSensorLightWavelength>(2), &untouched);
        EXPECT_EQ(untouched, 9);
    });
    EXPECT_FALSE(world.early_done_before_start);
    EXPECT_TRUE(world.early_done.load());
    EXPECT_EQ(world.early_level, 0);
    EXPECT_GE(world.early_tick, world.service_start_tick);
    EXPECT_TRUE(raw_ok);
    EXPECT_GT(raw, 0);
    EXPECT_FALSE(bad_ok);
}
