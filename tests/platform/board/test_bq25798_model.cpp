// The BQ25798 model alone, through raw transactions on the I2C1 port: the register file and its
// reset defaults, the adapter's detection, flags cleared by reading them and the INT pulse of
// unmasked flags, the watchdog, the ADC with its signed results, the battery charged within the
// limits and the temperature bands, and the power switch reaching the board core.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <vector>

#include <board_host_models.h>
#include <bq25798_model.h>
#include <gpio_model.h>
#include <sim_events.h>
#include <sim_exit_codes.h>

#include "board_test_support.h"
#include "i2c_port_test_support.h"

using namespace board_test;

namespace {

constexpr uint8_t kChip = 0x6B;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;

template <typename F>
void on_board(F f) {
    on_host_thread(f);
}

uint8_t reg(uint8_t r) {
    return i2c_port_test::read_reg(kChip, r);
}

uint16_t reg16(uint8_t r) {
    uint8_t b[2] = {};
    EXPECT_TRUE(i2c_port_test::read_regs(kChip, r, b, 2));
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

void write(uint8_t r, std::initializer_list<uint8_t> values) {
    EXPECT_TRUE(i2c_port_test::write_regs(kChip, r, values));
}

uint32_t flags() {
    uint8_t b[4] = {};
    EXPECT_TRUE(i2c_port_test::read_regs(kChip, 0x22, b, 4));
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void elapse(uint64_t ns) {
    on_board([ns] { bq25798_model_elapse(ns); });
}

class Bq25798Model : public ::testing::Test {
  protected:
    void SetUp() override {
        boot_reset_context();
        board_host_power_on();
        i2c_port_test::bring_up();
    }
    void TearDown() override {
        on_board([] { sim_events_wait_idle(kMs); });
        end_reset_context();
    }
};

// Death tests start the board inside their statements: the parent stays a host thread.
class Bq25798ModelDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void boot_board() {
    boot_reset_context();
    board_host_power_on();
    i2c_port_test::bring_up();
}

}  // namespace

TEST_F(Bq25798Model, ResetDefaultsAndRegisterReset) {
    struct Row {
        uint8_t reg;
        uint8_t value;
    };
    const Row defaults[] = {
        {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0x64}, {0x06, 0x01},
        {0x07, 0x2C}, {0x09, 0x05}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40},
        {0x12, 0x00}, {0x14, 0x16}, {0x17, 0x7A}, {0x18, 0x54}, {0x28, 0x00},
        {0x2B, 0x00}, {0x2C, 0x00}, {0x2D, 0x00}, {0x2E, 0x30}, {0x48, 0x19},
    };
    for (const Row& r : defaults) EXPECT_EQ(reg(r.reg), r.value) << "register " << int{r.reg};
    write(0x06, {0x00, 0x32});
    write(0x2E, {0x80});
    write(0x48, {0x00});  // read-only
    EXPECT_EQ(reg16(0x06), 50);
    EXPECT_EQ(reg(0x48), 0x19);
    write(0x09, {0x45});
    for (const Row& r : defaults) EXPECT_EQ(reg(r.reg), r.value) << "register " << int{r.reg};
}

TEST_F(Bq25798Model, PartNumberComesFromTheBoard) {
    on_board([] { bq25798_model_set_part_number(2); });
    write(0x09, {0x40});
    EXPECT_EQ(reg(0x48) >> 3 & 7, 2);
    on_board([] { bq25798_model_set_part_number(3); });
}

// The adapter's type after the D+/D- detection, with the input limit of that type; without the
// automatic detection VBUS only shows as present.
TEST_F(Bq25798Model, AdapterDetection) {
    struct Row {
        Bq25798ModelSource source;
        uint8_t vbus_stat;
        uint16_t input_limit;
    };
    const Row rows[] = {
        {Bq25798ModelSourceSdp, 1, 50},      {Bq25798ModelSourceCdp, 2, 150},
        {Bq25798ModelSourceDcp, 3, 325},     {Bq25798ModelSourceHvdcp, 4, 150},
        {Bq25798ModelSourceUnknown, 5, 300}, {Bq25798ModelSourceNonStandard, 6, 200},
    };
    for (const Row& row : rows) {
        on_board([&] { bq25798_model_plug(row.source); });
        uint8_t status[5] = {};
        ASSERT_TRUE(i2c_port_test::read_regs(kChip, 0x1B, status, 5));
        EXPECT_EQ(status[0] & 0x0B, 0x0B) << "VBUS present, AC1 present, power good";
        EXPECT_EQ((status[1] >> 1) & 0xF, row.vbus_stat);
        EXPECT_EQ(status[1] & 1, 1) << "BC1.2 done";
        EXPECT_EQ(reg16(0x06), row.input_limit);
        on_board([] { bq25798_model_plug(Bq25798ModelSourceNone); });
        EXPECT_EQ(reg(0x1B) & 0x0B, 0);
    }
    write(0x11, {0x00});
    on_board([] { bq25798_model_plug(Bq25798ModelSourceDcp); });
    EXPECT_EQ((reg(0x1C) >> 1) & 0xF, 11) << "powered from VBUS";
    EXPECT_EQ(reg(0x1C) & 1, 0);
    write(0x11, {0x80});  // FORCE_INDET
    EXPECT_EQ((reg(0x1C) >> 1) & 0xF, 3);
    EXPECT_EQ(reg(0x11), 0x00) << "FORCE_INDET clears itself";
}

// An HVDCP adapter raises VBUS only when the registers ask for it.
TEST_F(Bq25798Model, HighVoltageAdapterFollowsTheRequest) {
    write(0x2E, {0x80});
    on_board([] { bq25798_model_plug(Bq25798ModelSourceHvdcp); });
    struct Row {
        uint8_t control2;
        uint16_t vbus_mv;
    };
    const Row rows[] = {{0x40, 5000}, {0x48, 5000}, {0x58, 9000}, {0x68, 12000}, {0x60, 5000}};
    for (const Row& row : rows) {
        write(0x11, {row.control2});
        elapse(300 * kMs);
        EXPECT_EQ(reg16(0x35), row.vbus_mv) << "control 2 " << int{row.control2};
    }
}

// VBUS from the receptacle's PD source: detected once as the adapter it is plugged as, then
// following the source's voltage without a new detection; removed with 0. Plugging a legacy
// adapter, or unplugging, calls the receptacle's hook first (the source comes out).
TEST_F(Bq25798Model, VbusFromTheReceptacleFollowsItsVoltage) {
    static int emptied = 0;
    emptied = 0;
    on_board([] { bq25798_model_set_receptacle_hook([](void*) { ++emptied; }, nullptr); });
    write(0x2E, {0x80});
    on_board([] { bq25798_model_set_vbus(Bq25798ModelSourceUnknown, 5000); });
    EXPECT_EQ((reg(0x1C) >> 1) & 0xF, 5) << "an unknown adapter";
    EXPECT_EQ(reg16(0x06), 300);
    write(0x06, {0x00, 0x32});  // the firmware's own limit, 500 mA
    (void)flags();
    on_board([] { bq25798_model_set_vbus(Bq25798ModelSourceUnknown, 9000); });
    elapse(300 * kMs);
    EXPECT_EQ(reg16(0x35), 9000) << "VBUS ADC";
    EXPECT_EQ(reg16(0x06), 0x32) << "no new detection";
    EXPECT_EQ(flags() & 0x100, 0u) << "no BC1.2 done again";
    on_board([] { EXPECT_EQ(bq25798_model_vbus_mv(), 9000u); });
    on_board([] { bq25798_model_set_vbus(Bq25798ModelSourceNone, 0); });
    EXPECT_EQ(reg(0x1B) & 0x01, 0) << "VBUS gone";
    EXPECT_EQ(emptied, 0);
    on_board([] { bq25798_model_plug(Bq25798ModelSourceDcp); });
    EXPECT_EQ(emptied, 1);
    on_board([] { EXPECT_EQ(bq25798_model_vbus_mv(), 5000u); });
    on_board([] { bq25798_model_plug(Bq25798ModelSourceNone); });
    EXPECT_EQ(emptied, 2);
    on_board([] { bq25798_model_set_receptacle_hook(nullptr, nullptr); });
}

// Between two starts the chip's state is kept, but not VBUS that came from the receptacle's PD
// source (the receptacle starts empty), nor that source's detection: the next start finds no
// adapter and no BC1.2 result.
TEST_F(Bq25798Model, TheNextStartForgetsThePdSourcesVbus) {
    static vesk_test::HostTempDir dir{"bq25798_state"};
    on_board([] {
        sim_state_set_dir(dir.path());
        std::string error;
        EXPECT_TRUE(bq25798_model.attach(&error)) << error;
        bq25798_model_set_vbus(Bq25798ModelSourceUnknown, 9000);
    });
    EXPECT_EQ(reg(0x1C) & 0x1F, 5 << 1 | 1) << "an unknown adapter, BC1.2 done";
    on_board([] {
        bq25798_model.flush();
        std::string error;
        EXPECT_TRUE(bq25798_model.attach(&error)) << error;
    });
    EXPECT_EQ(reg(0x1C) & 0x1F, 0) << "no adapter, no BC1.2 result";
    EXPECT_EQ(reg(0x1B) & 0x01, 0) << "no VBUS";
    on_board([] { EXPECT_EQ(bq25798_model_vbus_mv(), 0u); });
}

// The battery sits clear of the warm band's lower charge voltage on either side (its open-circuit
// voltage plus the charge current through the cell's resistance: 3850 mV, against 4200 mV and,
// when warm, 3800 mV), so the charge's drift in the time the test takes cannot move the phase.
TEST_F(Bq25798Model, FlagsLatchChangesAndClearWhenRead) {
    EXPECT_EQ(flags(), 0u);
    on_board([] {
        bq25798_model_set_battery_mv(3750);
        bq25798_model_plug(Bq25798ModelSourceDcp);
    });
    const uint32_t plugged = flags();
    EXPECT_EQ(plugged & 0xB, 0xBu) << "VBUS present, AC1 present, power good";
    EXPECT_TRUE(plugged & 0x100) << "BC1.2 done";
    EXPECT_TRUE(plugged & 0x1000) << "VBUS status";
    EXPECT_TRUE(plugged & 0x8000) << "charge status";
    EXPECT_EQ(flags(), 0u) << "cleared by the read";
    on_board([] { bq25798_model_set_battery_celsius(50); });
    EXPECT_EQ(flags(), 0x2000000u | 0x8000u) << "warm, and the charge tapers at its lower voltage";
    on_board([] { bq25798_model_set_faults(0x40, true); });
    uint8_t fault_flags[2] = {};
    ASSERT_TRUE(i2c_port_test::read_regs(kChip, 0x26, fault_flags, 2));
    EXPECT_EQ(fault_flags[0], 0x40);
    ASSERT_TRUE(i2c_port_test::read_regs(kChip, 0x26, fault_flags, 2));
    EXPECT_EQ(fault_flags[0], 0);
    EXPECT_EQ(reg(0x20), 0x40) << "the fault's status stays while it lasts";
}

// INT pulses low for 256 us for each new flag whose mask bit is clear.
TEST_F(Bq25798Model, IntPulsesForUnmaskedFlags) {
    struct Edges {
        std::atomic<int> falls{0};
        std::atomic<uint64_t> fall_ns{0}, rise_ns{0};
    } edges;
    const GpioModelSubscription sub = gpio_model_subscribe(
        gpio_model_pin('C', 6),
        [](const GpioModelEdge* e, void* c) {
            auto* edges = static_cast<Edges*>(c);
            if (!e->level) {
                ++edges->falls;
                edges->fall_ns = e->t_ns;
            } else {
                edges->rise_ns = e->t_ns;
            }
        },
        &edges);
    EXPECT_TRUE(gpio_model_level(gpio_model_pin('C', 6)));
    write(0x28, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    on_board([] {
        bq25798_model_set_battery_celsius(50);
        bq25798_model_set_faults(0x40, true);
        bq25798_model_set_faults(0x40, false);
        sim_events_wait_idle(kMs);
    });
    EXPECT_EQ(edges.falls, 0) << "masked";
    on_board([] {
        bq25798_model_plug(Bq25798ModelSourceSdp);
        sim_events_wait_idle(kMs);
    });
    EXPECT_EQ(edges.falls, 1);
    EXPECT_GE(edges.rise_ns - edges.fall_ns, 256000u);
    EXPECT_TRUE(gpio_model_level(gpio_model_pin('C', 6)));
    EXPECT_EQ(bq25798_model_int_pulses(), 1u);
    write(0x28, {0x00});
    on_board([] {
        bq25798_model_set_battery_celsius(25);
        sim_events_wait_idle(kMs);
    });
    EXPECT_EQ(edges.falls, 1) << "the masks of the flags that changed are set";
    on_board([] {
        bq25798_model_plug(Bq25798ModelSourceNone);
        sim_events_wait_idle(kMs);
    });
    EXPECT_EQ(edges.falls, 2) << "the VBUS-present change";
    gpio_model_unsubscribe(sub);
}

TEST_F(Bq25798Model, WatchdogRevertsTheRegistersUnlessServed) {
    write(0x06, {0x00, 0x32});
    elapse(39 * kSecond);
    EXPECT_EQ(reg16(0x06), 50);
    write(0x10, {0x8D});  // WD_RST
    EXPECT_EQ(reg(0x10), 0x85) << "WD_RST clears itself";
    elapse(39 * kSecond);
    EXPECT_EQ(reg16(0x06), 50) << "served 39 s ago";
    EXPECT_EQ(reg(0x1B) & 0x20, 0);
    elapse(2 * kSecond);
    EXPECT_EQ(reg16(0x06), 300) << "back to its default";
    EXPECT_EQ(reg(0x1B) & 0x20, 0x20) << "WD_STAT";
    EXPECT_TRUE(flags() & 0x20);
    write(0x10, {0x88});  // watchdog off, WD_RST
    write(0x06, {0x00, 0x32});
    elapse(1000 * kSecond);
    EXPECT_EQ(reg16(0x06), 50);
    EXPECT_EQ(reg(0x1B) & 0x20, 0);
}

TEST_F(Bq25798Model, AdcResultsAreSignedWhereTheChipsAre) {
    on_board([] {
        bq25798_model_set_system_load_ma(500);
        bq25798_model_set_die_celsius(-2);
        bq25798_model_set_battery_mv(3700);
    });
    write(0x2E, {0x80});
    EXPECT_EQ(reg16(0x3B), 0) << "before the first cycle";
    elapse(300 * kMs);
    EXPECT_EQ(reg16(0x3B), 3650) << "3700 mV less 500 mA through 100 mOhm";
    EXPECT_EQ(reg16(0x33), 0) << "discharge not sensed without EN_IBAT";
    EXPECT_EQ(static_cast<int16_t>(reg16(0x41)), -4) << "-2 C in 0.5 C steps";
    const double ts_percent = reg16(0x3F) * 0.0976563;
    EXPECT_NEAR(ts_percent, 58.9, 0.5) << "25 C";
    write(0x14, {0x36});  // EN_IBAT
    EXPECT_EQ(static_cast<int16_t>(reg16(0x33)), -500);
    write(0x12, {0x40});  // EN_OTG without an adapter: VBUS sourced
    on_board([] { bq25798_model_set_otg_load_ma(1000); });
    EXPECT_EQ(static_cast<int16_t>(reg16(0x31)), -1000);
    EXPECT_EQ(reg16(0x35), 5000);
    EXPECT_EQ((reg(0x1C) >> 1) & 0xF, 7) << "OTG";
    // One-shot: the cycle ends with ADC_EN cleared and ADC done.
    write(0x2E, {0x00});
    flags();
    write(0x2E, {0xF0});  // one-shot, 12-bit: 11 channels of 3 ms
    elapse(40 * kMs);
    EXPECT_EQ(reg(0x2E), 0x70);
    EXPECT_EQ(reg(0x1E) & 0x20, 0x20);
    EXPECT_TRUE(flags() & 0x200000);
}

// The charge phase from the battery's voltage against the limits, and the temperature bands.
TEST_F(Bq25798Model, ChargePhaseFollowsTheBatteryAndTheTemperature) {
    struct Row {
        uint32_t battery_mv;
        int32_t celsius;
        uint8_t chg_stat;
        int32_t current_ma;
        uint8_t band;  // status 4
    };
    const Row rows[] = {
        {2100, 25, 1, 100, 0},   // trickle
        {2800, 25, 2, 120, 0},   // pre-charge below 71.4 % of 4200 mV
        {3700, 25, 3, 1000, 0},  // fast charge at ICHG
        {4150, 25, 4, 500, 0},   // taper: (4200 - 4150) mV / 100 mOhm
        {3700, 5, 3, 200, 4},    // cool: 20 % of ICHG
        {3700, -5, 0, 0, 8},     // cold: no charge
        {3700, 65, 0, 0, 1},     // hot: no charge
        {3700, 50, 4, 1000, 2},  // warm: VREG less 400 mV, ICHG unchanged
    };
    on_board([] { bq25798_model_plug(Bq25798ModelSourceDcp); });
    for (const Row& row : rows) {
        on_board([&] {
            bq25798_model_set_battery_mv(row.battery_mv);
            bq25798_model_set_battery_celsius(row.celsius);
        });
        const Bq25798ModelBattery b = bq25798_model_battery();
        EXPECT_EQ(reg(0x1C) >> 5, row.chg_stat) << row.battery_mv << " mV, " << row.celsius << " C";
        EXPECT_EQ(reg(0x1F) & 0x0F, row.band) << row.celsius << " C";
        if (row.chg_stat != 0) {
            EXPECT_NEAR(b.current_ma, row.current_ma, 1) << row.battery_mv << " mV";
        } else {
            EXPECT_EQ(b.current_ma, 0) << "the adapter carries the system";
        }
    }
}

TEST_F(Bq25798Model, LimitsDriveTheBattery) {
    write(0x10, {0x80});  // watchdog off: minutes pass below
    on_board([] {
        bq25798_model_set_system_load_ma(0);
        bq25798_model_set_battery_mv(3700);
        bq25798_model_plug(Bq25798ModelSourceDcp);
    });
    write(0x03, {0x00, 0x32});  // 500 mA
    EXPECT_NEAR(bq25798_model_battery().current_ma, 500, 1);
    // Ten minutes at 500 mA into 2000 mAh: 1/24 of the 2200 mV range.
    elapse(600 * kSecond);
    const uint32_t charged = bq25798_model_battery().open_circuit_mv;
    EXPECT_NEAR(charged, 3700 + 2200 / 24, 2);
    // An input limit of 100 mA at 5 V (90 % efficiency) leaves the battery about 450 mW.
    write(0x06, {0x00, 0x0A});
    const Bq25798ModelBattery limited = bq25798_model_battery();
    EXPECT_TRUE(limited.input_limited);
    EXPECT_NEAR(limited.current_ma, 5000 * 100 * 0.9 / charged, 5);
    EXPECT_EQ(reg(0x1B) & 0x80, 0x80) << "IINDPM";
    write(0x06, {0x01, 0x2C});
    EXPECT_EQ(reg(0x1B) & 0x80, 0);
    // A charge voltage of 3900 mV: fast charge, constant voltage, then termination once the
    // current falls under ITERM (200 mA).
    write(0x01, {0x01, 0x86});
    EXPECT_EQ(reg(0x1C) >> 5, 3);
    elapse(3600 * kSecond);
    EXPECT_EQ(reg(0x1C) >> 5, 7) << "termination done";
    EXPECT_EQ(bq25798_model_battery().current_ma, 0);
    EXPECT_GE(bq25798_model_battery().open_circuit_mv, 3880u);
    EXPECT_LE(bq25798_model_battery().open_circuit_mv, 3900u);
    write(0x0F, {0x82});  // EN_CHG cleared
    EXPECT_EQ(reg(0x1C) >> 5, 0);
}

TEST_F(Bq25798ModelDeathTest, SystemPowerResetReachesTheBoard) {
    EXPECT_EXIT(
        {
            boot_board();
            write(0x11, {0x47});  // system power reset, no delay
            on_board([] { sim_events_wait_idle(100 * kMs); });
            exit(55);
        },
        ::testing::ExitedWithCode(SimExitReset), "");
}

TEST_F(Bq25798ModelDeathTest, ShutdownRemovesPower) {
    EXPECT_EXIT(
        {
            boot_board();
            write(0x11, {0x43});
            on_board([] { sim_events_wait_idle(100 * kMs); });
            exit(55);
        },
        ::testing::ExitedWithCode(SimExitPowerRemoved), "");
}

// Ship mode waits while the adapter is plugged, and comes once it is removed.
TEST_F(Bq25798ModelDeathTest, ShipModeWaitsForTheAdapterToGo) {
    EXPECT_EXIT(
        {
            boot_board();
            on_board([] { bq25798_model_plug(Bq25798ModelSourceSdp); });
            write(0x11, {0x45});
            on_board([] { sim_events_wait_idle(100 * kMs); });
            if ((reg(0x11) & 0x06) != 0x04) exit(56);
            on_board([] {
                bq25798_model_plug(Bq25798ModelSourceNone);
                sim_events_wait_idle(100 * kMs);
            });
            exit(55);
        },
        ::testing::ExitedWithCode(SimExitShipMode), "");
}
