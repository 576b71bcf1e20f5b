// Peripheral clock gating: the table's registers and bits as the clock model sees them, only
// defined bits ever written, the three-state rule of APB peripherals and its misuse.
#include <gtest/gtest.h>

#include <mcu/rcc.h>
#include <rcc_model.h>
#include <vesk_hal_bus.h>

#include "board_test_support.h"

using namespace board_test;

namespace {

constexpr McuRccRegister kEnables[] = {
    McuRccRegisterAhb1enr,  McuRccRegisterAhb2enr1, McuRccRegisterAhb2enr2, McuRccRegisterAhb3enr,
    McuRccRegisterApb1enr1, McuRccRegisterApb1enr2, McuRccRegisterApb2enr,  McuRccRegisterApb3enr,
};

struct Snapshot {
    uint32_t enable[8];
    uint32_t reset[8];
};

Snapshot snapshot() {
    Snapshot s;
    for (int i = 0; i < 8; ++i) {
        s.enable[i] = rcc_model_peek(kEnables[i]);
        s.reset[i] = rcc_model_peek(mcu_rcc_reset_register_of(kEnables[i]));
    }
    return s;
}

// The register of a bus value by the table's ranges.
McuRccRegister register_of(uint32_t bus) {
    if (bus <= 14) return McuRccRegisterAhb1enr;
    if (bus <= 38) return McuRccRegisterAhb2enr1;
    if (bus <= 47) return McuRccRegisterAhb3enr;
    if (bus <= 53) return McuRccRegisterAhb2enr2;
    if (bus <= 70) return McuRccRegisterApb1enr1;
    if (bus <= 77) return McuRccRegisterApb1enr2;
    if (bus <= 87) return McuRccRegisterApb2enr;
    return McuRccRegisterApb3enr;
}

bool is_group(uint32_t bus) {
    return bus == 0 || bus == 15 || bus == 39 || bus == 48 || bus == 54 || bus == 71 || bus == 78 ||
           bus == 88;
}

class Bus : public ::testing::Test {
  protected:
    void SetUp() override {
        boot_reset_context();
        vesk_hal_bus_init_early();
    }
    void TearDown() override { end_reset_context(); }
};

}  // namespace

// Every peripheral's enable sets exactly its bit in the register its value range names and
// releases the same bit of the pair's reset register; reset pulses it; disable holds it in reset
// and stops its clock.
TEST_F(Bus, EveryPeripheralSwitchesItsBitInItsRegister) {
    for (uint32_t bus = 0; bus < VeskHalBusMAX; ++bus) {
        if (is_group(bus)) continue;
        const auto b = static_cast<VeskHalBus>(bus);
        const uint32_t mask = vesk_hal_bus_get_mask(b);
        ASSERT_EQ(__builtin_popcount(mask), 1) << "bus " << bus;
        const McuRccRegister enable = register_of(bus);
        const McuRccRegister reset = mcu_rcc_reset_register_of(enable);
        const bool apb = bus >= 54;
        const Snapshot before = snapshot();
        if (!apb && (rcc_model_peek(enable) & mask)) continue;  // clocked from power-on (SRAMs)
        vesk_hal_bus_enable(b);
        const Snapshot after = snapshot();
        for (int i = 0; i < 8; ++i) {
            const uint32_t want =
                kEnables[i] == enable ? before.enable[i] | mask : before.enable[i];
            EXPECT_EQ(after.enable[i], want) << "bus " << bus << ", register pair " << i;
            const uint32_t want_reset = mcu_rcc_reset_register_of(kEnables[i]) == reset
                                            ? before.reset[i] & ~mask
                                            : before.reset[i];
            EXPECT_EQ(after.reset[i], want_reset) << "bus " << bus << ", register pair " << i;
        }
        vesk_hal_bus_reset(b);
        EXPECT_EQ(rcc_model_peek(enable) & mask, mask) << "bus " << bus << " stays enabled";
        EXPECT_EQ(rcc_model_peek(reset) & mask, 0u) << "bus " << bus << " out of reset";
        vesk_hal_bus_disable(b);
        EXPECT_EQ(rcc_model_peek(enable) & mask, 0u) << "bus " << bus;
        EXPECT_EQ(rcc_model_peek(reset) & mask, mask) << "bus " << bus << " held in reset";
    }
    EXPECT_EQ(rcc_model_reserved_writes(), 0u);
}

// A few rows against the chip's register layout.
TEST_F(Bus, RowsOfTheTable) {
    struct Row {
        VeskHalBus bus;
        uint32_t mask;
    };
    const Row rows[] = {
        {VeskHalBusGPDMA1, 1u << 0},        {VeskHalBusBKPSRAM, 1u << 28},
        {VeskHalBusRNG, 1u << 18},          {VeskHalBusSDMMC1, 1u << 27},
        {VeskHalBusPWR, 1u << 2},           {VeskHalBusLPDMA1, 1u << 9},
        {VeskHalBusUSART6, 1u << 25},       {VeskHalBusI2C1, 1u << 21},
        {VeskHalBusUCPD1, 1u << 23},        {VeskHalBusUSART1, 1u << 14},
        {VeskHalBusSAI1, 1u << 21},         {VeskHalBusSYSCFG, 1u << 1},
        {VeskHalBusRTCAPB, 1u << 21},       {VeskHalBusAHB1_GRP1, 0},
        {VeskHalBusAHB2_GRP1, 0},           {VeskHalBusAPB1_GRP1, 0xFFFFFFFFu},
        {VeskHalBusAPB1_GRP2, 0xFFFFFFFFu},
    };
    for (const Row& r : rows) EXPECT_EQ(vesk_hal_bus_get_mask(r.bus), r.mask) << int{r.bus};
}

// Start-up holds every APB peripheral in reset with its clock off, writing only the bits the
// table defines, and leaves AHB alone; the shut-down before a jump is the inverse.
TEST(BusStartUp, ApbHeldInResetWithOnlyDefinedBits) {
    boot_reset_context();
    const uint32_t ahb1 = rcc_model_peek(McuRccRegisterAhb1enr);
    vesk_hal_bus_init_early();
    struct Pair {
        McuRccRegister enable;
        uint32_t defined;
    };
    const Pair apb[] = {{McuRccRegisterApb1enr1, 0x037E483Fu},
                        {McuRccRegisterApb1enr2, 0x008002E2u},
                        {McuRccRegisterApb2enr, 0x00677800u},
                        {McuRccRegisterApb3enr, 0x0030F8E2u}};
    for (const Pair& p : apb) {
        EXPECT_EQ(rcc_model_peek(p.enable), 0u);
        EXPECT_EQ(rcc_model_peek(mcu_rcc_reset_register_of(p.enable)), p.defined);
    }
    EXPECT_EQ(rcc_model_peek(McuRccRegisterAhb1enr), ahb1);
    vesk_hal_bus_deinit_early();
    for (const Pair& p : apb) {
        EXPECT_EQ(rcc_model_peek(p.enable), p.defined);
        EXPECT_EQ(rcc_model_peek(mcu_rcc_reset_register_of(p.enable)), 0u);
    }
    EXPECT_EQ(rcc_model_reserved_writes(), 0u) << "reserved bits written";
    end_reset_context();
}

// The group entries: AHB1's switches nothing; APB1's first switches every peripheral of its
// register.
TEST_F(Bus, GroupEntries) {
    const Snapshot before = snapshot();
    vesk_hal_bus_enable(VeskHalBusAHB1_GRP1);
    vesk_hal_bus_disable(VeskHalBusAHB1_GRP1);
    const Snapshot after = snapshot();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(after.enable[i], before.enable[i]);
        EXPECT_EQ(after.reset[i], before.reset[i]);
    }
    vesk_hal_bus_enable(VeskHalBusAPB1_GRP1);
    EXPECT_EQ(rcc_model_peek(McuRccRegisterApb1enr1), 0x037E483Fu);
    EXPECT_EQ(rcc_model_peek(McuRccRegisterApb1rstr1), 0u);
    EXPECT_EQ(rcc_model_reserved_writes(), 0u);
}

// AHB peripherals are not checked: enabling one twice is allowed.
TEST_F(Bus, AhbTwiceIsAllowed) {
    vesk_hal_bus_enable(VeskHalBusGPDMA1);
    vesk_hal_bus_enable(VeskHalBusGPDMA1);
    EXPECT_EQ(rcc_model_peek(McuRccRegisterAhb1enr) & 1u, 1u);
}

class BusDeathTest : public ::testing::TestWithParam<void (*)()> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Every call out of the three-state order, and a value past the table, stops the system.
TEST_P(BusDeathTest, MisuseCrashes) {
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_bus_init_early();
            GetParam()();
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

INSTANTIATE_TEST_SUITE_P(Cases, BusDeathTest,
                         ::testing::Values(
                             [] {  // an APB peripheral enabled twice
                                 vesk_hal_bus_enable(VeskHalBusUSART1);
                                 vesk_hal_bus_enable(VeskHalBusUSART1);
                             },
                             [] { vesk_hal_bus_reset(VeskHalBusUSART1); },    // reset while off
                             [] { vesk_hal_bus_disable(VeskHalBusUSART1); },  // disable while off
                             [] {  // the whole register while one of it is on
                                 vesk_hal_bus_enable(VeskHalBusI2C1);
                                 vesk_hal_bus_enable(VeskHalBusAPB1_GRP1);
                             },
                             [] {  // enabled outside the start-up's reset hold
                                 vesk_hal_bus_deinit_early();
                                 vesk_hal_bus_enable(VeskHalBusSPI1);
                             },
                             [] { vesk_hal_bus_enable(VeskHalBusMAX); }));
