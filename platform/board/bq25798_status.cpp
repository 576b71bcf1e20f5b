// The BQ25798 model's status, fault and flag registers from the board, the INT they call for, and
// the ADC's result registers.
#include "bq25798_chip.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace bq25798 {

namespace {

// Writes each enabled channel rounded and clamped to -32768..65535, so negative currents survive
// the 16-bit cast. A disabled channel keeps its last value.
void latch_adc(Chip& c, const Electrical& e) {
    const uint8_t dis0 = c.regs[kRegAdcDisable0];
    const uint8_t dis1 = c.regs[kRegAdcDisable1];
    auto put = [&](uint8_t reg, bool disabled, double value) {
        if (disabled) return;
        const long v = lround(value);
        set_reg16(c, reg, static_cast<uint16_t>(std::clamp(v, -32768L, 65535L)));
    };
    double ibat = e.ibat_ma;
    // Discharge current reads as 0 unless EN_IBAT is set.
    if (ibat < 0 && !(c.regs[kRegControl5] & kEnIbat)) ibat = 0;
    put(kRegIbusAdc, dis0 & 0x80, e.ibus_ma);
    put(kRegIbatAdc, dis0 & 0x40, ibat);
    put(kRegVbusAdc, dis0 & 0x20, e.vbus_mv);
    put(kRegVac1Adc, dis1 & 0x10, e.plugged ? e.vbus_mv : 0);
    put(kRegVac2Adc, dis1 & 0x20, 0);
    put(kRegVbatAdc, dis0 & 0x10, e.vbat_mv);
    put(kRegVsysAdc, dis0 & 0x08, e.vsys_mv);
    // Percent at 0.0976563 per count, so 58.9 % gives about 603.
    put(kRegTsAdc, dis0 & 0x04, e.ts_percent / 0.0976563);
    // Half-degree counts: 25 °C gives 50.
    put(kRegTdieAdc, dis0 & 0x02, 2.0 * c.sc.die_celsius);
    put(kRegDpAdc, dis1 & 0x80, 0);
    put(kRegDpAdc + 2, dis1 & 0x40, 0);
}

}  // namespace

// Per-channel conversion time of ADC_SAMPLE, times the channels not disabled.
uint64_t adc_cycle_ns(const Chip& c) {
    static constexpr uint64_t kChannelMs[] = {24, 12, 6, 3};
    const uint32_t disabled =
        static_cast<uint32_t>(__builtin_popcount(c.regs[kRegAdcDisable0] & 0xFE) +
                              __builtin_popcount(c.regs[kRegAdcDisable1] & 0xF0));
    // Eleven channels in all. With sample field 1 (12 ms) and two channels disabled, a cycle takes
    // 12 × 9 = 108 ms.
    const uint32_t channels = 11 - disabled;
    return kChannelMs[(c.regs[kRegAdcControl] >> 4) & 3] * kMs * channels;
}

// The status registers from the board; the flags of what changed. True when a new flag is
// unmasked (INT pulses).
bool refresh(Chip& c) {
    // Status registers are rebuilt from scratch each time; flags come from comparing them with
    // last_status and last_faults, which are then replaced.
    const Electrical e = compute(c);
    uint8_t st[5] = {};
    if (e.plugged || e.otg) st[0] |= kSt0VbusPresent;
    if (e.plugged) st[0] |= kSt0Ac1Present;
    if (e.power_good) st[0] |= kSt0PowerGood;
    if (c.wd_expired) st[0] |= kSt0Wd;
    if (e.input_limited) st[0] |= kSt0Iindpm;
    uint8_t vbus_stat = 0;
    if (e.otg) {
        vbus_stat = kVbusStatOtg;
    } else if (e.plugged) {
        vbus_stat = c.detected ? c.sc.source : kVbusStatVbus;
    }
    st[1] =
        static_cast<uint8_t>(e.chg_stat << 5 | vbus_stat << 1 | (c.detected ? kSt1Bc12Done : 0));
    if (c.sc.battery_present) st[2] |= kSt2VbatPresent;
    if (e.treg) st[2] |= kSt2Treg;
    if (e.vsys_regulation) st[3] |= kSt3Vsys;
    if (c.adc_done) st[3] |= kSt3AdcDone;
    st[4] = e.bands;
    memcpy(&c.regs[kRegStatus0], st, sizeof st);
    // TSHUT joins the scenario's faults while thermal regulation holds and the die is at 150 °C or
    // more.
    const uint16_t faults = c.sc.faults | (e.treg && c.sc.die_celsius >= 150 ? kFaultTshut : 0);
    c.regs[kRegFault0] = static_cast<uint8_t>(faults);
    c.regs[kRegFault0 + 1] = static_cast<uint8_t>(faults >> 8);

    uint8_t flags[6] = {};
    const uint8_t* was = c.last_status;
    // Any change of a status 0 bit, in either direction, raises its flag, except bit 4.
    flags[0] = static_cast<uint8_t>((st[0] ^ was[0]) & 0xEF);
    if ((st[1] ^ was[1]) & kSt1Bc12Done) flags[1] |= 0x01;
    if ((st[2] ^ was[2]) & kSt2VbatPresent) flags[1] |= 0x02;
    if ((st[2] ^ was[2]) & kSt2Treg) flags[1] |= 0x04;
    if ((st[1] ^ was[1]) & 0x1E) flags[1] |= 0x10;
    if ((st[2] ^ was[2]) & 0xC0) flags[1] |= 0x40;
    if ((st[1] ^ was[1]) & 0xE0) flags[1] |= 0x80;
    if ((st[3] ^ was[3]) & kSt3Vsys) flags[2] |= 0x10;
    // ADC_DONE and BC1.2-done flag only on a rise.
    if ((st[3] & ~was[3]) & kSt3AdcDone) flags[2] |= kFlag2AdcDone;
    if ((st[1] & ~was[1]) & kSt1Bc12Done) flags[2] |= kFlag2DpdmDone;
    flags[3] = static_cast<uint8_t>((st[4] ^ was[4]) & 0x1F);
    // Faults flag only when newly set, not when they clear.
    const uint16_t new_faults = faults & ~c.last_faults;
    flags[4] = static_cast<uint8_t>(new_faults);
    flags[5] = static_cast<uint8_t>(new_faults >> 8);
    memcpy(c.last_status, st, sizeof st);
    c.last_faults = faults;

    bool pulse = false;
    // Flags OR in and stay until a read of the flag register clears them. INT pulses only for a
    // new flag whose mask bit is clear.
    for (uint8_t i = 0; i < 6; ++i) {
        c.regs[kRegFlag0 + i] |= flags[i];
        if (flags[i] & ~c.regs[kRegMask0 + i]) pulse = true;
    }
    const uint8_t adc = c.regs[kRegAdcControl];
    // Latches while continuous conversion has run a full cycle since its start. It also latches on
    // the rise of ADC_DONE after a one-shot, which catch_up has already disabled.
    if (((adc & kAdcEn) && chip_now(c) >= c.adc_start_ns + adc_cycle_ns(c)) ||
        (flags[2] & kFlag2AdcDone)) {
        latch_adc(c, e);
    }
    return pulse;
}

}  // namespace bq25798
