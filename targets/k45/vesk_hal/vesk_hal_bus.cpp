#include "vesk_hal_bus.h"

#include <mcu/rcc.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>

namespace {

constexpr uint32_t bit(uint32_t n) {
    return 1u << n;
}
constexpr uint32_t kWholeRegister = 0xFFFFFFFFu;

// Bit positions follow the chip's reference manual for each register of the pair.
constexpr uint32_t kMasks[] = {
    // AHB1 (0-14)
    0,
    bit(0),
    bit(1),
    bit(2),
    bit(3),
    bit(8),
    bit(12),
    bit(16),
    bit(17),
    bit(18),
    bit(24),
    bit(28),
    bit(29),
    bit(30),
    bit(31),
    // AHB2, first register (15-38)
    0,
    bit(0),
    bit(1),
    bit(2),
    bit(3),
    bit(4),
    bit(5),
    bit(6),
    bit(7),
    bit(8),
    bit(9),
    bit(10),
    bit(12),
    bit(14),
    bit(14),
    bit(15),
    bit(18),
    bit(19),
    bit(21),
    bit(23),
    bit(27),
    bit(28),
    bit(30),
    bit(31),
    // AHB3 (39-47)
    0,
    bit(0),
    bit(2),
    bit(5),
    bit(6),
    bit(9),
    bit(10),
    bit(12),
    bit(31),
    // AHB2, second register (48-53)
    0,
    bit(0),
    bit(4),
    bit(8),
    bit(12),
    bit(31),
    // APB1, first register (54-70)
    kWholeRegister,
    bit(0),
    bit(1),
    bit(2),
    bit(3),
    bit(4),
    bit(5),
    bit(11),
    bit(14),
    bit(17),
    bit(18),
    bit(19),
    bit(20),
    bit(21),
    bit(22),
    bit(24),
    bit(25),
    // APB1, second register (71-77)
    kWholeRegister,
    bit(1),
    bit(5),
    bit(9),
    bit(23),
    bit(6),
    bit(7),
    // APB2 (78-87)
    kWholeRegister,
    bit(11),
    bit(12),
    bit(13),
    bit(14),
    bit(16),
    bit(17),
    bit(18),
    bit(21),
    bit(22),
    // APB3 (88-99)
    kWholeRegister,
    bit(1),
    bit(5),
    bit(6),
    bit(7),
    bit(11),
    bit(12),
    bit(13),
    bit(14),
    bit(15),
    bit(20),
    bit(21),
};

static_assert(sizeof kMasks / sizeof kMasks[0] == VeskHalBusMAX);

struct Pair {
    McuRccRegister enable;
    uint8_t first;  // the bus values of this register, first to last
    uint8_t last;
    bool apb;
};

constexpr Pair kPairs[] = {
    {McuRccRegisterAhb1enr, VeskHalBusAHB1_GRP1, VeskHalBusSRAM1, false},
    {McuRccRegisterAhb2enr1, VeskHalBusAHB2_GRP1, VeskHalBusSRAM3, false},
    {McuRccRegisterAhb3enr, VeskHalBusAHB3_GRP1, VeskHalBusSRAM4, false},
    {McuRccRegisterAhb2enr2, VeskHalBusAHB2_GRP2, VeskHalBusSRAM5, false},
    {McuRccRegisterApb1enr1, VeskHalBusAPB1_GRP1, VeskHalBusUSART6, true},
    {McuRccRegisterApb1enr2, VeskHalBusAPB1_GRP2, VeskHalBusI2C6, true},
    {McuRccRegisterApb2enr, VeskHalBusAPB2_GRP1, VeskHalBusSAI2, true},
    {McuRccRegisterApb3enr, VeskHalBusAPB3_GRP1, VeskHalBusRTCAPB, true},
};

// The bits of a register that belong to a peripheral of the table: only these are ever written
// (the rest of each register is reserved).
constexpr uint32_t defined_bits(const Pair& pair) {
    uint32_t bits = 0;
    for (uint32_t b = pair.first; b <= pair.last; ++b) {
        if (kMasks[b] != kWholeRegister) bits |= kMasks[b];
    }
    return bits;
}

const Pair& pair_of(VeskHalBus bus) {
    for (const Pair& p : kPairs) {
        if (bus >= p.first && bus <= p.last) return p;
    }
    vesk_crash(nullptr);
}

// The bits `bus` switches: its mask, limited to the register's defined bits.
uint32_t mask_of(VeskHalBus bus, const Pair& pair) {
    return kMasks[bus] & defined_bits(pair);
}

bool is_on(const Pair& pair, uint32_t mask) {
    return (mcu_rcc_read(pair.enable) & mask) == mask;
}
bool is_off(const Pair& pair, uint32_t mask) {
    return (mcu_rcc_read(pair.enable) & mask) == 0;
}
bool held_in_reset(const Pair& pair, uint32_t mask) {
    return (mcu_rcc_read(mcu_rcc_reset_register_of(pair.enable)) & mask) == mask;
}
bool out_of_reset(const Pair& pair, uint32_t mask) {
    return (mcu_rcc_read(mcu_rcc_reset_register_of(pair.enable)) & mask) == 0;
}

void set_bits(McuRccRegister reg, uint32_t mask) {
    mcu_rcc_write(reg, mcu_rcc_read(reg) | mask);
}
void clear_bits(McuRccRegister reg, uint32_t mask) {
    mcu_rcc_write(reg, mcu_rcc_read(reg) & ~mask);
}

// The state an APB peripheral must be in for a call.
enum class ApbState { OffHeldInReset, Running };

// The common frame of enable, reset and disable: the bound, the mask (nothing to do for 0), the
// critical section, the APB state check, then `change`.
template <typename F>
void switch_bus(VeskHalBus bus, ApbState required, F change) {
    vesk_check(bus < VeskHalBusMAX);
    const Pair& p = pair_of(bus);
    const uint32_t mask = mask_of(bus, p);
    if (mask == 0) return;
    VeskCriticalSection critical;
    if (p.apb) {
        vesk_check(required == ApbState::OffHeldInReset ? is_off(p, mask) && held_in_reset(p, mask)
                                                        : is_on(p, mask) && out_of_reset(p, mask));
    }
    change(p, mask);
}

}  // namespace

uint32_t vesk_hal_bus_get_mask(VeskHalBus bus) {
    vesk_check(bus < VeskHalBusMAX);
    return kMasks[bus];
}

void vesk_hal_bus_init_early(void) {
    VeskCriticalSection critical;
    for (const Pair& p : kPairs) {
        if (!p.apb) continue;
        mcu_rcc_write(mcu_rcc_reset_register_of(p.enable), defined_bits(p));
        mcu_rcc_write(p.enable, 0);
    }
}

void vesk_hal_bus_deinit_early(void) {
    VeskCriticalSection critical;
    for (const Pair& p : kPairs) {
        if (!p.apb) continue;
        mcu_rcc_write(p.enable, defined_bits(p));
        mcu_rcc_write(mcu_rcc_reset_register_of(p.enable), 0);
    }
}

void vesk_hal_bus_enable(VeskHalBus bus) {
    switch_bus(bus, ApbState::OffHeldInReset, [](const Pair& p, uint32_t mask) {
        set_bits(p.enable, mask);
        (void)mcu_rcc_read(p.enable);
        clear_bits(mcu_rcc_reset_register_of(p.enable), mask);
    });
}

void vesk_hal_bus_reset(VeskHalBus bus) {
    switch_bus(bus, ApbState::Running, [](const Pair& p, uint32_t mask) {
        set_bits(mcu_rcc_reset_register_of(p.enable), mask);
        clear_bits(mcu_rcc_reset_register_of(p.enable), mask);
    });
}

void vesk_hal_bus_disable(VeskHalBus bus) {
    switch_bus(bus, ApbState::Running, [](const Pair& p, uint32_t mask) {
        set_bits(mcu_rcc_reset_register_of(p.enable), mask);
        clear_bits(p.enable, mask);
    });
}
