// The power service as the service table starts it (thread "PowerSrv") on the simulated board:
// the BQ25798 model on I2C bus 1 with its INT line, its adapter and its battery. Time is the
// kernel's manual clock: a refresh is one second moved on by the body, with the charger's own
// clock moved on as far (its ADC converts in its time). The body runs below the service, so
// whatever the service does within a tick is done before the body goes on.
//
// Checked: the configuration the charger is left with; the filtered voltage, the charge and
// their events; the battery state machine's transitions with their events; VBUS attach and
// detach through the interrupt (the input limit re-applied, and back at 500 mA for the next
// source); an absent charger and failing reads, which never lead to Critical.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <bq25798_model.h>
#include <i2c_model.h>
#include <power.h>
#include <sim_events.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>

#include "board_test_support.h"
#include "hal_test_support.h"
#include "log_capture_support.h"

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;
constexpr uint32_t kRefreshMs = 1000;

struct Options {
    uint32_t battery_mv = 3700;    // open circuit
    uint32_t load_ma = 0;          // the system's load (0: the battery's voltage reads as set)
    uint32_t nack_from_start = 0;  // the charger ignores that many transactions from the start
};

// What a run leaves for the checks after it, outside the system heap.
struct World {
    vesk_test::LogCapture log;
    PowerEventType events[256] = {};
    size_t event_count = 0;

    std::vector<PowerEventType> since(size_t first) const {
        return {events + first, events + event_count};
    }
    std::vector<PowerEventType> battery_states_since(size_t first) const {
        std::vector<PowerEventType> out;
        for (size_t i = first; i < event_count; ++i) {
            if (events[i] <= PowerEventBatteryCriticalStop) out.push_back(events[i]);
        }
        return out;
    }
    size_t count(PowerEventType type, size_t first = 0) const {
        size_t n = 0;
        for (size_t i = first; i < event_count; ++i) n += events[i] == type;
        return n;
    }
    size_t lines(const std::string& message) const {
        size_t n = 0;
        for (const std::string& m : log.messages()) n += m == message;
        return n;
    }
};

World* g_world = nullptr;
const Options* g_options = nullptr;

void on_event(const void* message, void*) {
    World* world = g_world;
    if (world->event_count < sizeof world->events / sizeof world->events[0]) {
        world->events[world->event_count++] = static_cast<const PowerEvent*>(message)->type;
    }
}

template <typename F>
void on_board(F f) {
    board_test::on_host_thread([&] {
        f();
        sim_events_wait_idle(kMs);
    });
}

// One refresh: the charger's clock and the kernel's move a second on.
void refresh() {
    on_board([] { bq25798_model_elapse(kSecond); });
    vesk_port_advance(kRefreshMs);
}

// Lets the interrupt that the board raised reach the service.
void settle() {
    vesk_port_advance(1);
}

PowerInfo info_of(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    return info;
}

uint16_t model_reg16(uint8_t reg) {
    return static_cast<uint16_t>(bq25798_model_register(reg) << 8 |
                                 bq25798_model_register(reg + 1));
}

// Runs `body(power)` with the service started as the table starts it, on a charger powered on
// with the options' battery, the log captured at debug level and every event recorded.
template <typename Body>
void with_power(World* world, const Options& options, Body&& body) {
    g_world = world;
    g_options = &options;
    vesk_test::FirmwareConfig config;  // the manual clock
    config.priority = VeskThreadPriorityLow;
    config.appid = "power_srv";
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_test::hal_init_early_steps();
    };
    vesk_test::run_firmware(
        [&] {
            vesk_hal_clock_init();
            vesk_test::print_on_host();
            // The interrupt slot as a reset leaves it (an earlier run in this process filled it).
            vesk_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
            on_board([] {
                bq25798_model_set_battery_mv(g_options->battery_mv);
                bq25798_model_set_system_load_ma(g_options->load_ma);
                if (g_options->nack_from_start > 0) {
                    i2c_model_inject_nack(McuI2c1, 0x6B, I2cModelNackAddress,
                                          g_options->nack_from_start);
                }
            });
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_world->log});
            vesk_log_set_level(VeskLogLevelDebug);
            VeskThread* thread =
                vesk_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
            vesk_thread_set_appid(thread, "power_srv");
            vesk_thread_start(thread);
            auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
            vesk_pubsub_subscribe(power_get_pubsub(power), on_event, nullptr);
            body(power);
            vesk_record_close(RECORD_POWER);
        },
        config);
}

class PowerService : public ::testing::Test {
  protected:
    void TearDown() override {
        board_test::on_host_thread([] {
            i2c_model_clear_injections(McuI2c1);
            sim_events_wait_idle(kMs);
        });
    }
    World world_;
};

TEST_F(PowerService, LeavesTheChargerConfigured) {
    with_power(&world_, {}, [](Power*) {});
    EXPECT_EQ(bq25798_model_register(0x10) & 0x07, 0) << "watchdog off";
    EXPECT_EQ(bq25798_model_register(0x28), 0xFE);
    for (uint8_t reg = 0x29; reg <= 0x2B; ++reg) EXPECT_EQ(bq25798_model_register(reg), 0xFF);
    EXPECT_EQ(bq25798_model_register(0x2E), 0x80);
    EXPECT_EQ(bq25798_model_register(0x11), 0x00);
    EXPECT_EQ(bq25798_model_register(0x17), 0x72);
    EXPECT_EQ(bq25798_model_register(0x18), 0x34);
    EXPECT_EQ(model_reg16(0x06), 50) << "input limit 500 mA";
    EXPECT_EQ(model_reg16(0x03), 150) << "charge limit 1500 mA";
    EXPECT_EQ(model_reg16(0x01), 420) << "charge voltage 4200 mV";
    const std::vector<std::string> messages = world_.log.messages();
    const std::vector<std::string> expected = {"Configuring interrupt source",
                                               "Initializing charger", "Charger is ready",
                                               "Battery is present", "Running event loop"};
    size_t at = 0;
    for (const std::string& m : messages) {
        if (at < expected.size() && m == expected[at]) ++at;
    }
    EXPECT_EQ(at, expected.size()) << world_.log.text();
}

TEST_F(PowerService, FiltersTheVoltageAndAnnouncesOnlyNewCharges) {
    Options options;
    options.battery_mv = 3700;
    options.load_ma = 300;  // the battery reads 30 mV below its open-circuit voltage
    PowerInfo first = {}, second = {}, settled = {};
    size_t first_updates = 0, second_updates = 0, later_updates = 0;
    with_power(&world_, options, [&](Power* power) {
        refresh();
        first = info_of(power);
        first_updates = world_.count(PowerEventChargeAmountUpdate);
        on_board([] { bq25798_model_set_battery_mv(3800); });
        refresh();
        second = info_of(power);
        second_updates = world_.count(PowerEventChargeAmountUpdate) - first_updates;
        for (int i = 0; i < 40; ++i) refresh();
        settled = info_of(power);
        later_updates = world_.count(PowerEventChargeAmountUpdate) - first_updates - second_updates;
    });
    EXPECT_NEAR(first.voltage_battery, 3670, 1);  // the first reading as it is
    EXPECT_EQ(first.current_battery, -300);
    EXPECT_EQ(first.charge, 47);
    EXPECT_FALSE(first.is_charging);
    EXPECT_EQ(first.charge_ilim_usb, 500u);
    EXPECT_EQ(first.charge_ilim_battery, 1500u);
    EXPECT_TRUE(first.charge_enabled);
    EXPECT_EQ(first_updates, 1u);
    EXPECT_NEAR(second.voltage_battery, 3680, 1);  // a tenth of the way to 3770
    // The reading's percent is 55, the filtered one still 47: nothing to announce.
    EXPECT_EQ(second.charge, 47);
    EXPECT_EQ(second_updates, 0u);
    // On the way to 3770 (less what the load drew meanwhile) every announcement is of a new
    // charge: one per percent.
    EXPECT_NEAR(settled.voltage_battery, 3766, 5);
    EXPECT_EQ(settled.charge,
              power_get_battery_charge(settled.voltage_battery, settled.current_battery, false));
    EXPECT_EQ(later_updates, settled.charge - 47u);
}

TEST_F(PowerService, RunsTheBatteryStateMachineOnTheFilteredVoltage) {
    Options options;
    options.battery_mv = 3250;
    std::vector<float> rising;
    size_t low = 0, rose = 0;
    with_power(&world_, options, [&](Power* power) {
        refresh();  // Normal at 3250 mV: Low
        low = world_.event_count;
        on_board([] { bq25798_model_set_battery_mv(4200); });
        for (int i = 0; i < 3; ++i) {
            refresh();
            rising.push_back(info_of(power).voltage_battery);
            if (i == 1) rose = world_.event_count;  // Low at 3430.5 mV stays
        }
    });
    EXPECT_EQ(
        world_.battery_states_since(0),
        (std::vector<PowerEventType>{PowerEventBatteryNormalStop, PowerEventBatteryLowStart,
                                     PowerEventBatteryLowStop, PowerEventBatteryNormalStart}));
    EXPECT_EQ(world_.battery_states_since(low).size(), 2u);
    EXPECT_EQ(world_.battery_states_since(rose).size(), 2u);  // at 3507.45 mV: Normal
    ASSERT_EQ(rising.size(), 3u);
    EXPECT_NEAR(rising[0], 3345, 0.5);
    EXPECT_NEAR(rising[1], 3430.5, 0.5);
    EXPECT_NEAR(rising[2], 3507.45, 0.5);
    EXPECT_EQ(world_.lines("Battery state transition: Normal -> Low"), 1u);
    EXPECT_EQ(world_.lines("Battery state transition: Low -> Normal"), 1u);
}

TEST_F(PowerService, ChargingTakesCriticalBackToNormal) {
    Options options;
    options.battery_mv = 3050;
    std::vector<PowerEventType> critical, charging;
    bool connected = false;
    PowerInfo info = {};
    with_power(&world_, options, [&](Power* power) {
        refresh();
        critical = world_.battery_states_since(0);
        const size_t before = world_.event_count;
        on_board([] { bq25798_model_plug(Bq25798ModelSourceDcp); });
        settle();
        refresh();
        charging = world_.battery_states_since(before);
        connected = power_is_usb_connected(power);
        info = info_of(power);
    });
    EXPECT_EQ(critical, (std::vector<PowerEventType>{PowerEventBatteryNormalStop,
                                                     PowerEventBatteryCriticalStart}));
    EXPECT_EQ(charging, (std::vector<PowerEventType>{PowerEventBatteryCriticalStop,
                                                     PowerEventBatteryNormalStart}));
    EXPECT_TRUE(connected);
    EXPECT_TRUE(info.is_charging);
    EXPECT_GT(info.current_battery, 0);
    EXPECT_EQ(world_.count(PowerEventChargingStateUpdate), 1u);
    // Fast charge: USB power delivery is started, once.
    EXPECT_EQ(world_.lines("Initializing USB PD"), 1u);
}

TEST_F(PowerService, VbusAttachAndDetachReapplyTheInputLimit) {
    struct Step {
        const char* what;
        Bq25798ModelSource source;
        uint16_t limit_register;  // 0x06: mA / 10
        bool connected;
    };
    const Step steps[] = {
        {"attach after a 3 A contract", Bq25798ModelSourceDcp, 300, true},
        {"detach", Bq25798ModelSourceNone, 50, false},
        {"attach of the next source", Bq25798ModelSourceSdp, 50, true},
    };
    uint16_t limits[3] = {};
    bool connected[3] = {};
    size_t usb_events[3] = {};
    uint32_t pulses[4] = {};
    with_power(&world_, {}, [&](Power* power) {
        refresh();
        // The sink's report of a contract (from another thread than the service's).
        power_on_usb_pd_update(power, 5000, 3000);
        settle();
        pulses[0] = bq25798_model_int_pulses();
        for (size_t i = 0; i < 3; ++i) {
            const size_t before = world_.event_count;
            const Bq25798ModelSource source = steps[i].source;
            on_board([source] { bq25798_model_plug(source); });
            settle();
            pulses[i + 1] = bq25798_model_int_pulses();
            limits[i] = model_reg16(0x06);
            connected[i] = power_is_usb_connected(power);
            usb_events[i] = world_.count(PowerEventUsbConnectionStateUpdate, before);
        }
    });
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pulses[i + 1], pulses[i] + 1) << steps[i].what;
        EXPECT_EQ(limits[i], steps[i].limit_register) << steps[i].what;
        EXPECT_EQ(connected[i], steps[i].connected) << steps[i].what;
        EXPECT_EQ(usb_events[i], 1u) << steps[i].what;
    }
    EXPECT_EQ(world_.lines("USB PD Mode: 5.000V 3.000A"), 1u);
    EXPECT_EQ(world_.lines("\tVbus present"), 3u);
}

// A charger that never answers: logged once, never read again, and no battery state at all.
TEST_F(PowerService, AnAbsentChargerNeverLeadsToCritical) {
    Options options;
    options.nack_from_start = 1000000;
    PowerInfo info = {};
    bool ready = true;
    with_power(&world_, options, [&](Power* power) {
        for (int i = 0; i < 40; ++i) refresh();
        info = info_of(power);
        ready = power_is_battery_ready(power);
    });
    EXPECT_EQ(world_.lines("Charger is absent"), 1u);
    EXPECT_EQ(world_.lines("Charger is ready"), 0u);
    EXPECT_EQ(world_.battery_states_since(0), std::vector<PowerEventType>{});
    EXPECT_EQ(info.voltage_battery, 0.0f);
    EXPECT_FALSE(ready);
}

// A charger that stops answering for a while: its refreshes change nothing, and the battery
// stays as it was.
TEST_F(PowerService, FailingReadsLeaveTheBatteryAsItWas) {
    PowerInfo before = {}, during = {}, after = {};
    with_power(&world_, {}, [&](Power* power) {
        refresh();
        before = info_of(power);
        on_board([] { i2c_model_inject_nack(McuI2c1, 0x6B, I2cModelNackAddress, 1000000); });
        for (int i = 0; i < 40; ++i) refresh();
        during = info_of(power);
        on_board([] { i2c_model_clear_injections(McuI2c1); });
        refresh();
        after = info_of(power);
    });
    EXPECT_NEAR(before.voltage_battery, 3700, 1);
    EXPECT_EQ(during.voltage_battery, before.voltage_battery);
    EXPECT_EQ(during.charge, before.charge);
    EXPECT_EQ(world_.battery_states_since(0), std::vector<PowerEventType>{});
    EXPECT_NEAR(after.voltage_battery, 3700, 1);
}

}  // namespace
