// Serial ports on the device's instruction set: the range of rates a port takes, at its edges
// and at the limits of the 32-bit argument, and the baud registers of a rate (oversampling,
// prescaler, divider) with the rate they give back.
#include <vesk_hal_serial.h>

#include "logic_test.h"

LOGIC_CASE(Serial, SupportedBaudRates) {
    const struct {
        uint32_t rate;
        bool supported;
    } rows[] = {
        {0, false},        {9, false},           {10, true},       {9600, true},
        {230400, true},    {10000000, true},     {10000001, true}, {20000000, true},
        {20000001, false}, {0xFFFFFFFFu, false},
    };
    for (const auto& r : rows)
        LOGIC_EXPECT_EQ(vesk_hal_serial_is_baud_rate_supported(nullptr, r.rate), r.supported);
}

// Rates worked out by hand from the 160 MHz kernel clock: the prescaler each needs (10 baud only
// fits /256, 300 /10, 1000 /4, 2000 /2), the divider rounded to the nearest, and by 8 the
// divider's low four bits shifted right by one (an odd divider loses its lowest bit).
LOGIC_CASE(Serial, BaudRegistersOfRates) {
    const struct {
        uint32_t rate;
        bool by_8;
        uint32_t prescaler;
        uint32_t brr;
        uint32_t rate_back;
    } rows[] = {
        {10, false, 11, 62500, 10},        {300, false, 5, 53333, 300},
        {1000, false, 2, 40000, 1000},     {2000, false, 1, 40000, 2000},
        {9600, false, 0, 16667, 9599},     {115200, false, 0, 1389, 115190},
        {230400, false, 0, 694, 230547},   {10000000, false, 0, 16, 10000000},
        {10000001, true, 0, 32, 10000000}, {13000000, true, 0, 0x14, 13333333},
        {20000000, true, 0, 16, 20000000},
    };
    for (const auto& r : rows) {
        const VeskHalSerialBaudRegisters regs = vesk_hal_serial_baud_registers(r.rate);
        LOGIC_EXPECT_EQ(regs.by_8, r.by_8);
        LOGIC_EXPECT_EQ(regs.prescaler, r.prescaler);
        LOGIC_EXPECT_EQ(regs.brr, r.brr);
        LOGIC_EXPECT_EQ(vesk_hal_serial_baud_rate_of(regs), r.rate_back);
    }
}

// Across the whole range: the register within its 16 bits and at least 16 (the port's least
// divider), the prescaler the smallest that fits (the next smaller one would overflow the
// register), and the rate the registers make within half a step of the least divider by 16
// (3.2 %), and by 8, where the register holds even dividers only, within a step of them (12.5 %).
LOGIC_CASE(Serial, BaudRegistersAcrossTheRange) {
    constexpr uint32_t kDividers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
    for (uint64_t rate = 10; rate <= 20000000; rate = rate * 1013 / 1000 + 1) {
        const auto baud = static_cast<uint32_t>(rate);
        const VeskHalSerialBaudRegisters regs = vesk_hal_serial_baud_registers(baud);
        const uint32_t divider =
            regs.by_8 ? (regs.brr & 0xFFF0u) | ((regs.brr & 0x7u) << 1) : regs.brr;
        LOGIC_EXPECT(divider <= 0xFFFFu && divider >= 16);
        LOGIC_EXPECT(regs.prescaler < 12);
        if (regs.prescaler > 0) {
            const uint64_t smaller =
                160000000u / kDividers[regs.prescaler - 1] * (regs.by_8 ? 2 : 1) / baud;
            LOGIC_EXPECT(smaller > 0xFFFFu);
        }
        // The rate the registers make, kernel × (2 by 8) / (prescaler × divider), against the rate
        // asked, in whole numbers; the rate given back is that rate rounded down.
        const uint64_t made =
            uint64_t{160000000u / kDividers[regs.prescaler]} * (regs.by_8 ? 2 : 1);
        const uint64_t asked = uint64_t{baud} * divider;
        const uint64_t error = made > asked ? made - asked : asked - made;
        LOGIC_EXPECT(error * 1000 <= asked * (regs.by_8 ? 125 : 32));
        LOGIC_EXPECT_EQ(vesk_hal_serial_baud_rate_of(regs), made / divider);
    }
}

LOGIC_CASE(Serial, UnsupportedRateHasNoRegisters) {
    LOGIC_EXPECT_CRASH(vesk_hal_serial_baud_registers(9));
    LOGIC_EXPECT_CRASH(vesk_hal_serial_baud_registers(20000001));
}
