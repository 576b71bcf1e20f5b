// The BQ25798 driver against the charger's model on the I2C bus: identification by part number,
// the register file after reset and configuration, a configuration that really stops the
// watchdog, the limits and their crashes, the power switch's bits and its actions on the board,
// flags cleared by reading them, a failed read that writes nothing, signed ADC results, and a
// plugged adapter reaching a callback through the INT pin.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <board_host_models.h>
#include <bq25798.h>
#include <bq25798_model.h>
#include <i2c_model.h>
#include <sim_events.h>
#include <sim_exit_codes.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "hal_test_support.h"
#include "log_capture_support.h"

using namespace board_test;

namespace {

// Model time runs at 1,000,000 units per millisecond, the unit the elapse and wait calls take.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;
// The charger's model answers on McuI2c1 at 0x6B, the address the NACK injections below target.
VeskHalI2cBusHandle* const kBus = &vesk_hal_i2c_handle_1;

template <typename F>
void on_board(F f) {
    // Runs f on the host thread that drives the models.
    on_host_thread(f);
}

void nack_next_transaction() {
    // Fails only the next transaction to the charger, at its address phase; later ones go through.
    on_board([] { i2c_model_inject_nack(McuI2c1, 0x6B, I2cModelNackAddress, 1); });
}

uint16_t model_reg16(uint8_t reg) {
    // Registers hold 16-bit values big-endian, with reg as the high byte. For example, 0x06 = 0x00
    // and 0x07 = 0x32 read as 50.
    return static_cast<uint16_t>(bq25798_model_register(reg) << 8 |
                                 bq25798_model_register(reg + 1));
}

// Each test's body runs on the hardware layer with the charger's bus held and the log captured.
class Bq25798 : public ::testing::Test {
  protected:
    template <typename F>
    void on_hal(F body) {
        // An ASSERT_* in body returns only from body, so the bus is still released afterwards. The
        // log handler is added before the body so everything it logs is captured.
        vesk_test::run_on_hal([&] {
            vesk_test::print_on_host();
            vesk_log_add_handler({vesk_test::LogCapture::handler, &log_});
            vesk_hal_i2c_acquire(kBus);
            body();
            vesk_hal_i2c_release(kBus);
        });
    }
    void TearDown() override {
        // Puts back part number 3, the one init accepts, clears any NACKs still queued and lets
        // pending model events settle, so the next test starts from the same board.
        on_board([] {
            i2c_model_clear_injections(McuI2c1);
            bq25798_model_set_part_number(3);
            sim_events_wait_idle(kMs);
        });
    }
    bool logged(const std::string& message) const {
        // Matches whole captured messages exactly, not substrings.
        for (const std::string& m : log_.messages()) {
            if (m == message) return true;
        }
        return false;
    }
    vesk_test::LogCapture log_;
};

// Death tests start the board inside their statements: the parent stays a host thread.
class Bq25798DeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs `f` on the hardware layer with the charger's bus held.
// The log on standard error, for the crash reports of the death tests.
template <typename F>
void with_bus(F f) {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.log_to_stderr = true;
    vesk_test::run_on_hal(
        [&] {
            // The bus is acquired before f runs, so the call under test runs with it held, as it
            // does in on_hal.
            vesk_hal_i2c_acquire(kBus);
            f();
        },
        config);
}

}  // namespace

TEST_F(Bq25798, InitIdentifiesThePartByItsNumber) {
    on_hal([&] {
        struct Row {
            uint8_t pn;
            bool nack;
            bool result;
            const char* line;
        };
        // Part number 2 is read correctly but refused. With a NACK, the read itself fails and the
        // log shows zeros.
        const Row rows[] = {
            {3, false, true, "ret: 1 pn: 3 rev: 1"},
            {2, false, false, "ret: 1 pn: 2 rev: 1"},
            {3, true, false, "ret: 0 pn: 0 rev: 0"},
        };
        for (const Row& row : rows) {
            on_board([&] { bq25798_model_set_part_number(row.pn); });
            board_host_power_on();
            // Queued after power-on so it hits init's first transaction.
            if (row.nack) nack_next_transaction();
            EXPECT_EQ(bq25798_init(kBus), row.result) << "pn " << int{row.pn};
            EXPECT_TRUE(logged(row.line)) << row.line;
        }
    });
}

// After reset and configuration the chip holds exactly the configuration's values.
TEST_F(Bq25798, RegistersAfterResetAndConfiguration) {
    on_hal([&] {
        // Non-default values are written first so the checks show reset clearing them. 3000 mA
        // would read 300 in 0x03, not the 100 expected after reset.
        ASSERT_TRUE(bq25798_set_charge_current_limit(kBus, 3000));
        ASSERT_TRUE(bq25798_write_reg_8(kBus, 0x12, 0x41));
        ASSERT_TRUE(bq25798_reset(kBus));
        ASSERT_TRUE(bq25798_set_cfg(kBus));
        struct Row {
            uint8_t reg;
            uint8_t value;
        };
        // Each pair reads as a 16-bit count of 10 mV or 10 mA: 0x01A4 = 420 is 4200 mV, 0x0064 =
        // 100 is 1000 mA and 0x0032 = 50 is 500 mA.
        const Row expected[] = {
            {0x01, 0x01}, {0x02, 0xA4},  // 4200 mV (default)
            {0x03, 0x00}, {0x04, 0x64},  // 1000 mA (default, after the reset)
            {0x06, 0x00}, {0x07, 0x32},  // input limit 500 mA
            {0x09, 0x05},                // REG_RST cleared itself
            {0x0F, 0xA2},                // charging enabled (default)
            {0x10, 0x80},                // watchdog off, WD_RST cleared itself
            {0x11, 0x00},                // no HVDCP, no 9/12 V, no detection, power switch idle
            {0x12, 0x10},                // PFM_FWD_DIS only
            {0x14, 0xB4},  // SFET_PRESENT, EN_IBAT, IBAT_REG, EN_IINDPM; no EN_EXTILIM
            {0x17, 0x72}, {0x18, 0x34},  // JEITA profile, thermistor thresholds
            {0x28, 0xFE}, {0x29, 0xFF}, {0x2A, 0xFF}, {0x2B, 0xFF},  // only VBUS present
            {0x2C, 0xFF}, {0x2D, 0xF4},                              // every fault masked
            {0x2E, 0x80},                                            // ADC on, continuous, 15-bit
        };
        for (const Row& r : expected) {
            EXPECT_EQ(bq25798_model_register(r.reg), r.value) << "register " << int{r.reg};
        }
    });
}

// The configuration turns the watchdog off: minutes without service change nothing.
TEST_F(Bq25798, ConfigurationStopsTheWatchdog) {
    on_hal([&] {
        ASSERT_TRUE(bq25798_reset(kBus));
        ASSERT_TRUE(bq25798_set_cfg(kBus));
        // 200 s is five times the 40 s watchdog period, yet the limit of 50 (500 mA) and the 0x28
        // mask both survive.
        on_board([] { bq25798_model_elapse(200 * kSecond); });
        Bq25798ChargerStatus status{};
        ASSERT_TRUE(bq25798_get_charger_status(kBus, &status));
        EXPECT_EQ(status.wd, 0);
        EXPECT_EQ(model_reg16(0x06), 50);
        EXPECT_EQ(bq25798_model_register(0x28), 0xFE);
        // Without it the chip's 40 s watchdog takes the configuration back.
        ASSERT_TRUE(bq25798_reset(kBus));
        ASSERT_TRUE(bq25798_set_input_current_limit(kBus, 500));
        // 41 s just passes the 40 s period. The limit falls back to 300, that is 3000 mA, and the
        // wd bit is set.
        on_board([] { bq25798_model_elapse(41 * kSecond); });
        ASSERT_TRUE(bq25798_get_charger_status(kBus, &status));
        EXPECT_EQ(status.wd, 1);
        EXPECT_EQ(model_reg16(0x06), 300);
    });
}

TEST_F(Bq25798, Limits) {
    on_hal([&] {
        struct Row {
            bool (*set)(VeskHalI2cBusHandle*, uint32_t);
            uint32_t value;
            uint8_t reg;
            uint16_t written;
        };
        // One unit is 10 mA or 10 mV, truncated, so 505 mA writes 50, the same as 500. 3300, 5000
        // and 4200 are the highest values accepted; the death test shows one more crashes.
        const Row rows[] = {
            {bq25798_set_input_current_limit, 3300, 0x06, 330},
            {bq25798_set_input_current_limit, 505, 0x06, 50},
            {bq25798_set_charge_current_limit, 5000, 0x03, 500},
            {bq25798_set_charge_current_limit, 1000, 0x03, 100},
            {bq25798_set_charge_voltage_limit, 4200, 0x01, 420},
            {bq25798_set_charge_voltage_limit, 3600, 0x01, 360},
        };
        for (const Row& row : rows) {
            EXPECT_TRUE(row.set(kBus, row.value));
            EXPECT_EQ(model_reg16(row.reg), row.written) << row.value;
        }
        // The failed write leaves the 360 from the last row in place.
        nack_next_transaction();
        EXPECT_FALSE(bq25798_set_charge_voltage_limit(kBus, 4000));
        EXPECT_EQ(model_reg16(0x01), 360);
    });
}

TEST_F(Bq25798DeathTest, OutOfRangeAndNullArgumentsCrash) {
    // Each bound plus one, a mode past the enum's range, and null pointers. Each call runs in its
    // own child process.
    void (*const calls[])() = {
        [] { bq25798_set_input_current_limit(kBus, 3301); },
        [] { bq25798_set_charge_current_limit(kBus, 5001); },
        [] { bq25798_set_charge_voltage_limit(kBus, 4201); },
        [] { bq25798_power_switch(kBus, static_cast<Bq25798PowerSwitch>(4)); },
        [] { bq25798_get_charger_status(kBus, nullptr); },
        [] { bq25798_init(nullptr); },
    };
    for (auto call : calls) {
        EXPECT_EXIT({ with_bus(call); }, ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                    "vesk_check failed");
    }
}

// The mode goes into SDRV_CTRL with SDRV_DLY set; bits 3-7 stay. With the adapter plugged the
// chip holds shutdown and ship mode back.
TEST_F(Bq25798, PowerSwitchKeepsTheUpperBits) {
    on_hal([&] {
        on_board([] { bq25798_model_plug(Bq25798ModelSourceSdp); });
        // 0x78 sets upper bits the switch must keep. Each expected value is 0x78 with bit 0 set
        // and the mode in bits 1-2: 0x7D has 0b10 there, 0x7B has 0b01 and 0x79 has 0b00.
        ASSERT_TRUE(bq25798_write_reg_8(kBus, 0x11, 0x78));
        struct Row {
            Bq25798PowerSwitch mode;
            uint8_t value;
        };
        const Row rows[] = {
            {Bq25798PowerOff, 0x7D}, {Bq25798PowerShutdown, 0x7B}, {Bq25798PowerIdle, 0x79}};
        for (const Row& row : rows) {
            EXPECT_TRUE(bq25798_power_switch(kBus, row.mode));
            EXPECT_EQ(bq25798_model_register(0x11), row.value) << "mode " << int{row.mode};
        }
    });
}

TEST_F(Bq25798DeathTest, PowerSwitchActsOnTheBoard) {
    EXPECT_EXIT(
        {
            with_bus([] {
                bq25798_power_switch(kBus, Bq25798PowerReset);
                // Gives the switch's action 100 ms of model time to take effect.
                on_board([] { sim_events_wait_idle(100 * kMs); });
                exit(55);
            });
        },
        ::testing::ExitedWithCode(SimExitReset), "");
    EXPECT_EXIT(
        {
            with_bus([] {
                bq25798_power_switch(kBus, Bq25798PowerOff);
                on_board([] { sim_events_wait_idle(100 * kMs); });
                exit(55);
            });
        },
        ::testing::ExitedWithCode(SimExitShipMode), "");
    EXPECT_EXIT(
        {
            with_bus([] {
                bq25798_power_switch(kBus, Bq25798PowerShutdown);
                on_board([] { sim_events_wait_idle(100 * kMs); });
                exit(55);
            });
        },
        ::testing::ExitedWithCode(SimExitPowerRemoved), "");
}

TEST_F(Bq25798, FlagsAreClearedByReading) {
    on_hal([&] {
        on_board([] { bq25798_model_plug(Bq25798ModelSourceDcp); });
        // The first read returns the flags raised by the DCP plug. The second returns 0 because
        // reading cleared them.
        uint32_t flags = 0;
        ASSERT_TRUE(bq25798_get_charger_irq_flags(kBus, &flags));
        EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent);
        EXPECT_TRUE(flags & Bq25798ChargerFlagPowerGood);
        EXPECT_TRUE(flags & Bq25798ChargerFlagVbusStatus);
        ASSERT_TRUE(bq25798_get_charger_irq_flags(kBus, &flags));
        EXPECT_EQ(flags, 0u);
        nack_next_transaction();
        flags = 0x1234;
        EXPECT_FALSE(bq25798_get_charger_irq_flags(kBus, &flags));
        EXPECT_EQ(flags, 0x1234u) << "untouched";
    });
}

// A read-modify-write whose read fails writes nothing and fails; so does the configuration,
// which stops there.
TEST_F(Bq25798, FailedReadWritesNothing) {
    on_hal([&] {
        struct Row {
            const char* what;
            bool (*call)(VeskHalI2cBusHandle*);
            uint8_t reg;
        };
        // set_cfg is last. Its failure stops the configuration at its first step, which the 0x28
        // and 0x2E checks below show.
        const Row rows[] = {
            {"charge_enable",
             [](VeskHalI2cBusHandle* h) { return bq25798_charge_enable(h, false); }, 0x0F},
            {"power_switch",
             [](VeskHalI2cBusHandle* h) { return bq25798_power_switch(h, Bq25798PowerOff); }, 0x11},
            {"set_cfg", bq25798_set_cfg, 0x10},
        };
        for (const Row& row : rows) {
            // Read from the model directly, not over the bus, so the NACK queued next is spent on
            // the call under test.
            const uint8_t before = bq25798_model_register(row.reg);
            nack_next_transaction();
            EXPECT_FALSE(row.call(kBus)) << row.what;
            EXPECT_EQ(bq25798_model_register(row.reg), before) << row.what;
        }
        EXPECT_EQ(bq25798_model_register(0x28), 0x00)
            << "the configuration stopped at its first step";
        EXPECT_EQ(bq25798_model_register(0x2E), 0x30);
        // With no NACK queued, the same call now goes through and changes 0x0F.
        EXPECT_TRUE(bq25798_charge_enable(kBus, false));
        EXPECT_EQ(bq25798_model_register(0x0F), 0x82);
    });
}

TEST_F(Bq25798, StatusAndFaults) {
    on_hal([&] {
        ASSERT_TRUE(bq25798_reset(kBus));
        ASSERT_TRUE(bq25798_set_cfg(kBus));
        // A plugged DCP with an over-voltage fault active and the battery at 57 °C, above TS_WARM.
        // The charger reports input present but not power good, and it is not charging.
        on_board([] {
            bq25798_model_plug(Bq25798ModelSourceDcp);
            bq25798_model_set_battery_celsius(57);
            bq25798_model_set_faults(0x0040, true);
        });
        Bq25798ChargerStatus status{};
        ASSERT_TRUE(bq25798_get_charger_status(kBus, &status));
        EXPECT_EQ(status.vbus_present, 1);
        EXPECT_EQ(status.ac1_present, 1);
        EXPECT_EQ(status.power_good, 0) << "over-voltage";
        EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatVbus) << "detection off";
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot);
        EXPECT_EQ(status.vbat_present_stat, 1);
        EXPECT_EQ(status.ts_warm_stat, 1) << "above TS_WARM 55";
        Bq25798ChargerFault fault{};
        ASSERT_TRUE(bq25798_get_charger_fault(kBus, &fault));
        EXPECT_EQ(fault.vbus_ovp, 1);
        EXPECT_EQ(fault.therm_shut, 0);
        // Clearing the fault and cooling to 25 °C lets fast charging start; disabling charge then
        // stops it again.
        on_board([] {
            bq25798_model_set_faults(0x0040, false);
            bq25798_model_set_battery_celsius(25);
        });
        ASSERT_TRUE(bq25798_get_charger_status(kBus, &status));
        EXPECT_EQ(status.power_good, 1);
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
        EXPECT_EQ(status.ts_warm_stat, 0);
        EXPECT_TRUE(bq25798_charge_enable(kBus, false));
        ASSERT_TRUE(bq25798_get_charger_status(kBus, &status));
        EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot);
    });
}

// Discharge current, die temperature below zero and a sourced VBUS come out signed.
TEST_F(Bq25798, AdcValuesAreSigned) {
    on_hal([&] {
        ASSERT_TRUE(bq25798_reset(kBus));
        ASSERT_TRUE(bq25798_set_cfg(kBus));
        // 300 ms of model time lets the continuous ADC finish a conversion with these inputs.
        on_board([] {
            bq25798_model_set_system_load_ma(500);
            bq25798_model_set_die_celsius(-2);
            bq25798_model_set_battery_mv(3700);
            bq25798_model_elapse(300 * kMs);
        });
        Bq25798AdcValues v{};
        ASSERT_TRUE(bq25798_get_adc_values(kBus, &v));
        // The 500 mA system load drawn from the battery reads as -500, a discharge.
        EXPECT_EQ(v.bat_i, -500);
        EXPECT_EQ(v.bat_v, 3650);
        EXPECT_EQ(v.sys_v, 3650);
        EXPECT_EQ(v.usb_v, 0);
        EXPECT_EQ(v.usb_i, 0);
        EXPECT_FLOAT_EQ(v.temp_charger, -2.0f);
        EXPECT_NEAR(v.temp_bat_pct, 58.9f, 0.5f);
        ASSERT_TRUE(bq25798_write_reg_8(kBus, 0x12, 0x50));  // EN_OTG
        on_board([] { bq25798_model_set_otg_load_ma(800); });
        ASSERT_TRUE(bq25798_get_adc_values(kBus, &v));
        // With OTG on, the chip sources 800 mA out of VBUS, which reads as -800 at 5000 mV.
        EXPECT_EQ(v.usb_i, -800);
        EXPECT_EQ(v.usb_v, 5000);
        // bat_v = 1 is a marker: the failed read must leave every field as it was.
        nack_next_transaction();
        v.bat_v = 1;
        EXPECT_FALSE(bq25798_get_adc_values(kBus, &v));
        EXPECT_EQ(v.bat_v, 1);
    });
}

// With the configuration's masks, plugging an adapter reaches the INT pin's callback; a masked
// change does not.
TEST(Bq25798Interrupt, PluggedAdapterReachesTheCallback) {
    // Static so the capture-free interrupt callback can count. It is atomic because the callback
    // updates it while the test body reads it.
    static std::atomic<int> calls{0};
    calls = 0;
    bool configured = false;
    int after_plug = -1, after_masked = -1, after_unplug = -1;
    vesk_test::run_on_hal([&] {
        vesk_test::print_on_host();
        vesk_hal_i2c_acquire(kBus);
        // && stops at the first failed step, leaving configured false.
        configured = bq25798_init(kBus) && bq25798_reset(kBus) && bq25798_set_cfg(kBus);
        vesk_hal_i2c_release(kBus);
        // Counts falling edges on a pin pulled up at rest.
        vesk_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
        vesk_hal_gpio_add_int_callback(
            &gpio_bq25798_irq, [](void*) { ++calls; }, nullptr);
        on_host_thread([] {
            bq25798_model_plug(Bq25798ModelSourceDcp);
            sim_events_wait_idle(kMs);
        });
        // Allows 1 ms for the interrupt callback to run before the count is read.
        vesk_delay_ms(1);
        after_plug = calls;
        on_host_thread([] {
            // A battery temperature change that the configuration's masks keep off the INT pin, so
            // the count stays at 1.
            bq25798_model_set_battery_celsius(0);
            sim_events_wait_idle(kMs);
        });
        vesk_delay_ms(1);
        after_masked = calls;
        on_host_thread([] {
            // Unplugging is reported again, taking the count to 2.
            bq25798_model_plug(Bq25798ModelSourceNone);
            sim_events_wait_idle(kMs);
        });
        vesk_delay_ms(1);
        after_unplug = calls;
        // Removed before the run ends so no later edge calls the callback.
        vesk_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
    });
    EXPECT_TRUE(configured);
    EXPECT_EQ(after_plug, 1);
    EXPECT_EQ(after_masked, 1);
    EXPECT_EQ(after_unplug, 2);
}
