// The power service as the service table starts it (thread "PowerSrv") on the simulated board:
// the BQ25798 model on I2C bus 1 with its INT line, its adapter and its battery. Time is the
// kernel's manual clock: a refresh is one second moved on by the body, with the charger's own
// clock moved on as far (its ADC converts in its time). The body runs below the service, so
// whatever the service does within a tick is done before the body goes on.
//
// Checked: the configuration the charger is left with; the filtered voltage, the charge and
// their events; the battery state machine's transitions with their events; VBUS attach and
// detach through the interrupt (the input limit re-applied, and back at 500 mA for the next
// source); an absent charger and failing reads, which never lead to Critical; power-off refused
// on USB power, and a power-off whose ship switch cannot be set, which leaves the device usable;
// the co-processor's reboots (only its reset pin, storage left running); the shipping flag
// waiting while USB power is present. The endings themselves (the ship FET, the resets, the
// bootloader) end the process: death tests check their exit codes.
//
// The storage service runs beside it on the RAM card, as the endings shut it down first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gpio_model.h>
#include <sim_exit_codes.h>

#include "power_service_test_support.h"

using namespace power_test;

namespace {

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

// ---- Power-off, reboots and the shipping mode.

constexpr char kOffFailed[] = "Power off failed: the charger's ship switch was not set";
constexpr char kShipText[] = "written after the power-off\n";

// Whether storage takes requests: a file written on /ext and read back.
bool storage_works() {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, "/ext/after.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, kShipText, sizeof kShipText - 1) == sizeof kShipText - 1;
    storage_file_close(file);
    storage_file_free(file);
    char back[64] = {};
    ok = ok && storage_simply_read_entire_file(storage, "/ext/after.txt", back, sizeof back) ==
                   sizeof kShipText - 1;
    vesk_record_close(RECORD_STORAGE);
    return ok;
}

uint8_t power_switch_bits() {
    return static_cast<uint8_t>((bq25798_model_register(0x11) >> 1) & 0x03);
}

// With USB power present power_off does nothing and answers false.
TEST_F(PowerService, PowerOffIsRefusedWhileUsbPowerIsPresent) {
    Options options;
    options.usb_plugged = true;
    bool off = true, works = false;
    with_power(&world_, options, [&](Power* power) {
        refresh();
        off = power_off(power);
        works = storage_works();
    });
    EXPECT_FALSE(off);
    EXPECT_TRUE(works);
    EXPECT_EQ(power_switch_bits(), 0);
    EXPECT_EQ(world_.lines("Storage shutdown done"), 0u);
}

struct OffFailureCase {
    const char* name;
    uint32_t nack_from_start;  // the charger absent from the start
    bool nack_before_off;      // the charger's bus failing just before the power-off
};

class PowerOffFailure : public PowerService,
                        public ::testing::WithParamInterface<OffFailureCase> {};

// A power-off whose ship switch cannot be set is no power-off: logged at error level, storage
// started again, false to the caller, and the device goes on.
TEST_P(PowerOffFailure, ReportsTheFailureAndKeepsTheDeviceUsable) {
    const OffFailureCase& c = GetParam();
    Options options;
    options.nack_from_start = c.nack_from_start;
    static bool nack_before_off;
    nack_before_off = c.nack_before_off;
    bool off = true, works = false, usb = true;
    with_power(&world_, options, [&](Power* power) {
        refresh();
        if (nack_before_off) {
            on_board([] { i2c_model_inject_nack(McuI2c1, 0x6B, I2cModelNackAddress, 1000000); });
        }
        off = power_off(power);
        works = storage_works();
        usb = power_is_usb_connected(power);
    });
    EXPECT_FALSE(off);
    EXPECT_TRUE(works) << "storage takes requests again";
    EXPECT_FALSE(usb) << "the service still answers";
    EXPECT_EQ(world_.lines(kOffFailed), 1u) << world_.log.text();
    EXPECT_EQ(world_.lines("Storage shutdown done"), 1u);
    EXPECT_EQ(world_.lines("Storage resumed"), 1u);
    EXPECT_EQ(power_switch_bits(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerOffFailure,
                         ::testing::Values(OffFailureCase{"ChargerAbsent", 1000000, false},
                                           OffFailureCase{"SwitchWriteFails", 0, true}),
                         [](const ::testing::TestParamInfo<OffFailureCase>& info) {
                             return std::string(info.param.name);
                         });

// The co-processor's reboots pulse only its reset pin, with the boot strap high for its firmware
// and low for its ROM bootloader; the call returns and storage keeps running.
TEST_F(PowerService, CoProcessorRebootsPulseOnlyItsResetPin) {
    struct Case {
        PowerRebootMode mode;
        bool strap;
    };
    for (const Case& c : {Case{PowerRebootNormal917, true}, Case{PowerRebootDfu917, false}}) {
        World world;
        static GpioModelSubscription subscription;
        g_reset_pin = {};
        board_test::on_host_thread([] {
            subscription = gpio_model_subscribe(gpio_model_pin('A', 4), on_reset_pin, nullptr);
        });
        bool works = false;
        Options options;
        options.virtual_clock = true;
        with_power(&world, options, [&](Power* power) {
            power_reboot(power, c.mode);
            works = storage_works();
        });
        board_test::on_host_thread([] { gpio_model_unsubscribe(subscription); });
        EXPECT_EQ(g_reset_pin.falls, 1) << c.mode;
        EXPECT_EQ(g_reset_pin.rises, 1) << c.mode;
        EXPECT_EQ(g_reset_pin.strap_at_rise, c.strap) << c.mode;
        EXPECT_TRUE(works) << c.mode;
        EXPECT_EQ(world.lines("Storage shutdown done"), 0u) << c.mode;
    }
}

// The shipping flag with USB power present: cleared at start, the wait logged, and no power-off
// while USB power stays.
TEST_F(PowerService, ShippingFlagWaitsWhileUsbPowerIsPresent) {
    Options options;
    options.usb_plugged = true;
    options.shipping_flag = true;
    bool flag = true;
    with_power(&world_, options, [&](Power*) {
        flag = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagRebootIntoShippingMode);
        for (int i = 0; i < 5; ++i) refresh();
    });
    EXPECT_FALSE(flag);
    EXPECT_EQ(world_.lines("Awaiting for USB to be disconnected to enter shipping mode..."), 1u)
        << world_.log.text();
    EXPECT_EQ(world_.lines("Entering shipping mode..."), 0u);
    EXPECT_EQ(world_.lines("Storage shutdown done"), 0u);
    EXPECT_EQ(power_switch_bits(), 0);
}

// The endings, each in a process of its own: the ship FET (power_off on battery, the shipping
// flag after the unplug), the charger's power reset (Hardware), the processor's reset (Normal,
// NormalU5), the jump to the system bootloader (DfuU5). A Hardware reboot without a charger
// stops with "Should never happen".
struct EndingCase {
    const char* name;
    int exit_code;
    bool charger_absent;
    bool virtual_clock;
    void (*run)(Power* power);
};

class PowerEndingDeathTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(PowerEndingDeathTest, EndsTheRunAsTheBoardDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EndingCase& c = GetParam();
    EXPECT_EXIT(
        {
            World world;
            Options options;
            if (c.charger_absent) options.nack_from_start = 1000000;
            options.virtual_clock = c.virtual_clock;
            with_power(&world, options, [&](Power* power) {
                if (!c.virtual_clock) refresh();
                c.run(power);
                // The board's pending events (the power switch's action) run now.
                on_board([] {});
            });
            _exit(0);
        },
        ::testing::ExitedWithCode(c.exit_code),
        c.exit_code == SimExitCrash ? "Should never happen" : "");
}

void reboot_hardware(Power* p) {
    power_reboot(p, PowerRebootHardware);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PowerEndingDeathTest,
    ::testing::Values(EndingCase{"OffOnBattery", SimExitShipMode, false, false,
                                 [](Power* p) { EXPECT_TRUE(power_off(p)); }},
                      EndingCase{"Hardware", SimExitReset, false, false, reboot_hardware},
                      EndingCase{"HardwareWithoutCharger", SimExitCrash, true, true,
                                 reboot_hardware},
                      EndingCase{"Normal", SimExitReset, false, true,
                                 [](Power* p) { power_reboot(p, PowerRebootNormal); }},
                      EndingCase{"NormalU5", SimExitReset, false, false,
                                 [](Power* p) { power_reboot(p, PowerRebootNormalU5); }},
                      EndingCase{"DfuU5", SimExitJumpSystemBootloader, false, false,
                                 [](Power* p) { power_reboot(p, PowerRebootDfuU5); }}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

}  // namespace
