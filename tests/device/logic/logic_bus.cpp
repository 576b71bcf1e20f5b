// The bus table: a peripheral's bit in its clock-enable and reset registers.
#include <vesk_hal_bus.h>

#include "logic_test.h"

// Each row pairs a bus value with its mask; group values give 0 or all 32 bits set.
LOGIC_CASE(Bus, RowsOfTheTable) {
    const struct {
        VeskHalBus bus;
        uint32_t mask;
    } rows[] = {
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
    for (const auto& r : rows) LOGIC_EXPECT_EQ(vesk_hal_bus_get_mask(r.bus), r.mask);
}

// Every peripheral entry has exactly one bit.
LOGIC_CASE(Bus, EveryPeripheralHasOneBit) {
    const VeskHalBus groups[] = {VeskHalBusAHB1_GRP1, VeskHalBusAHB2_GRP1, VeskHalBusAHB3_GRP1,
                                 VeskHalBusAHB2_GRP2, VeskHalBusAPB1_GRP1, VeskHalBusAPB1_GRP2,
                                 VeskHalBusAPB2_GRP1, VeskHalBusAPB3_GRP1};
    // Skips the group values; every other value below VeskHalBusMAX must have one bit. mask &
    // (mask - 1) clears the lowest set bit, so 1u << 21 gives 0 while 0x6 gives 0x4.
    for (int b = 0; b < VeskHalBusMAX; ++b) {
        bool group = false;
        for (VeskHalBus g : groups) group = group || g == b;
        if (group) continue;
        const uint32_t mask = vesk_hal_bus_get_mask(static_cast<VeskHalBus>(b));
        LOGIC_EXPECT(mask != 0 && (mask & (mask - 1)) == 0);
    }
}

LOGIC_CASE(Bus, AValueOutsideTheTableIsABrokenCheck) {
    // Both values must reach the crash routine through the lookup's check; the runner then returns
    // to the LOGIC_EXPECT_CRASH, and the case continues.
    LOGIC_EXPECT_CRASH(vesk_hal_bus_get_mask(VeskHalBusMAX));
    LOGIC_EXPECT_CRASH(vesk_hal_bus_get_mask(static_cast<VeskHalBus>(255)));
}
