// The BQ25798 model's battery and power path: what the board shows from the registers and the
// scenario, and the battery's charge as the chip's time moves on.
#include "bq25798_chip.h"

#include <math.h>

#include <algorithm>

namespace bq25798 {

namespace {

// A beta-curve thermistor feeding a divider. At 25 °C the exponent is zero, so ntc is 10000. In
// parallel with 30310 that gives about 7519, and 7519 / (5240 + 7519) returns about 58.9 percent.
double thermistor_percent(int32_t celsius) {
    const double ntc = 10000.0 * exp(3435.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
    const double lower = 30310.0 * ntc / (30310.0 + ntc);
    return 100.0 * lower / (5240.0 + lower);
}

// Returns no band while TS is ignored. Cold (below 0) is checked before cool, and hot (above 60)
// before warm. The cool and warm limits come from NTC1 bits 7:6 and 5:4, so 0x40 gives cool below
// 10 °C and warm strictly above 40 °C.
uint8_t temperature_bands(const Chip& c) {
    const uint8_t ntc1 = c.regs[kRegNtc1];
    if (ntc1 & kTsIgnore) return 0;
    static constexpr int32_t kCool[] = {5, 10, 15, 20};
    static constexpr int32_t kWarm[] = {40, 45, 50, 55};
    const int32_t t = c.sc.battery_celsius;
    if (t < 0) return kSt4Cold;
    if (t < kCool[ntc1 >> 6]) return kSt4Cool;
    if (t > 60) return kSt4Hot;
    if (t > kWarm[(ntc1 >> 4) & 3]) return kSt4Warm;
    return 0;
}

}  // namespace

// Takes the chip as const and derives everything from the registers and the scenario, so integrate
// can call it before and after each step and refresh can call it at any time.
Electrical compute(const Chip& c) {
    const Scenario& sc = c.sc;
    Electrical e{};
    e.plugged = sc.source != Bq25798ModelSourceNone;
    // OTG drives VBUS only with no adapter, EN_OTG set and a battery to draw from.
    e.otg = !e.plugged && (c.regs[kRegControl3] & kEnOtg) && sc.battery_present;
    e.power_good = e.plugged && !(sc.faults & (kFaultVbusOvp | kFaultVac1Ovp));
    const uint8_t ctrl2 = c.regs[kRegControl2];
    if (e.plugged) {
        e.vbus_mv = sc.adapter_mv;
        // The HVDCP voltages apply only after detection and with HVDCP enabled; the 12 V bit wins
        // over the 9 V bit.
        if (sc.source == Bq25798ModelSourceHvdcp && c.detected && (ctrl2 & kHvdcpEn)) {
            if (ctrl2 & kEn12V) {
                e.vbus_mv = 12000;
            } else if (ctrl2 & kEn9V) {
                e.vbus_mv = 9000;
            }
        }
    } else if (e.otg) {
        // 10 mV steps from 2800 mV, so a field of 220 gives 5000 mV.
        e.vbus_mv = 2800 + 10u * (reg16(c, kRegVotg) & 0x7FF);
    }
    e.bands = temperature_bands(c);
    e.ts_percent = thermistor_percent(sc.battery_celsius);
    static constexpr int32_t kTregC[] = {60, 80, 100, 120};
    // The register's top two bits pick the limit (0x80 gives 100 °C), and the die must be strictly
    // above it.
    e.treg = sc.die_celsius > kTregC[c.regs[kRegTemperature] >> 6];

    const uint8_t ctrl0 = c.regs[kRegControl0];
    const bool input = e.power_good && !(ctrl0 & kEnHiz);
    e.ocv_mv = kEmptyMv + (kFullMv - kEmptyMv) * sc.charge;

    // The charge the cell asks for in its phase.
    const double vreg_set = std::clamp<double>(10.0 * (reg16(c, kRegVreg) & 0x7FF), 3000, 18800);
    // 10 mA steps over nine bits, clamped to 50..5000 mA, just as the voltage target above is
    // clamped to 3000..18800 mV.
    const double ichg_set = std::clamp<double>(10.0 * (reg16(c, kRegIchg) & 0x1FF), 50, 5000);
    const uint8_t ntc0 = c.regs[kRegNtc0];
    static constexpr double kCurrentShare[] = {0.0, 0.2, 0.4, 1.0};
    // Index 0 of the drop table suspends charging: vreg becomes 0, which may_charge rejects.
    static constexpr double kWarmDropMv[] = {-1, 800, 600, 400, 300, 200, 100, 0};
    double share = 1.0, vreg = vreg_set;
    if (e.bands & kSt4Cool) share = kCurrentShare[(ntc0 >> 1) & 3];
    if (e.bands & kSt4Warm) {
        share = kCurrentShare[(ntc0 >> 3) & 3];
        const double drop = kWarmDropMv[ntc0 >> 5];
        // NTC0 bits 7:5 pick the drop; a value of 2 takes 600 mV off the target.
        vreg = drop < 0 ? 0 : vreg_set - drop;
    }
    // Any fault except IBAT regulation stops charging.
    const bool fault_stops = (sc.faults & ~kFaultIbatReg) != 0;
    const bool may_charge = input && (ctrl0 & kEnChg) && sc.battery_present && !c.terminated &&
                            !(e.bands & (kSt4Cold | kSt4Hot)) && share > 0 && vreg > 0 &&
                            !fault_stops;
    double want = 0;
    if (may_charge) {
        static constexpr double kLowvShare[] = {0.15, 0.622, 0.667, 0.714};
        const uint8_t pre = c.regs[kRegPrecharge];
        // Trickle below kShortMv. Precharge below a share of the unreduced target, picked by
        // PRECHARGE bits 7:6 (0.714 × 4200 ≈ 2999 mV). Fast charge otherwise.
        if (e.ocv_mv < kShortMv) {
            e.chg_stat = kChgTrickle;
            want = kTrickleMa;
        } else if (e.ocv_mv < kLowvShare[pre >> 6] * vreg_set) {
            e.chg_stat = kChgPre;
            // 40 mA per step of bits 5:0 with a 40 mA floor, so 0 and 1 both give 40 mA, then
            // scaled by the temperature share.
            want = std::max(40.0, 40.0 * (pre & 0x3F)) * share;
        } else {
            want = ichg_set * share;
            e.chg_stat = kChgFast;
            // Tapers once the IR drop would lift the terminal to vreg; the current is then exactly
            // what holds it at vreg.
            if (e.ocv_mv + want * kSeriesOhm >= vreg) {
                e.chg_stat = kChgTaper;
                want = std::max(0.0, (vreg - e.ocv_mv) / kSeriesOhm);
            }
        }
    } else if (c.terminated && input && (ctrl0 & kEnChg)) {
        e.chg_stat = kChgDone;
    }

    // The power path: the adapter's power within the input limit feeds the system first.
    const double vsysmin = 2500.0 + 250.0 * (c.regs[kRegVsysMin] & 0x3F);
    double ibat = 0;
    if (input) {
        const double iindpm = std::clamp<double>(10.0 * (reg16(c, kRegIindpm) & 0x1FF), 100, 3300);
        const double available = e.vbus_mv * iindpm * kEfficiency;  // mV x mA
        const double vbat_guess = e.ocv_mv + want * kSeriesOhm;
        // VSYS sits 50 mV above the battery or VSYSMIN, whichever is higher.
        const double vsys = std::max(vsysmin, vbat_guess) + 50.0;
        const double system = vsys * sc.load_ma;
        double battery = vbat_guess * want;
        // Over the input limit the battery gets what is left. That goes negative (the battery
        // supplements) when the load alone exceeds the limit; without a battery it is clamped to
        // 0.
        if (system + battery > available) {
            e.input_limited = true;
            battery = available - system;
            if (!sc.battery_present && battery < 0) battery = 0;
        }
        ibat = battery / vbat_guess;
        e.ibus_ma = (system + std::max(0.0, battery)) / (e.vbus_mv * kEfficiency);
        // While the battery supplements, the input current is pinned at the limit.
        if (battery < 0) e.ibus_ma = iindpm;
    } else if (sc.battery_present) {
        // Without input the battery carries the load. In OTG it also carries VBUS's power over its
        // own voltage and the efficiency, and IBUS turns negative.
        ibat = -static_cast<double>(sc.load_ma);
        if (e.otg) {
            ibat -= e.vbus_mv * static_cast<double>(sc.otg_load_ma) / (e.ocv_mv * kEfficiency);
            e.ibus_ma = -static_cast<double>(sc.otg_load_ma);
        }
    }
    e.ibat_ma = ibat;
    e.vbat_mv = sc.battery_present ? e.ocv_mv + ibat * kSeriesOhm : 0;
    e.vsys_mv = input ? std::max(vsysmin, e.vbat_mv) + 50.0 : e.vbat_mv;
    e.vsys_regulation = input && e.vbat_mv < vsysmin;
    return e;
}

// The battery's charge moved on to `until`; false once nothing more moves.
void integrate(Chip& c, uint64_t until) {
    while (c.last_ns < until) {
        // Steps of at most kChargeStepNs, each using the current computed at the step's start.
        const uint64_t step = std::min(until - c.last_ns, kChargeStepNs);
        const Electrical e = compute(c);
        // ns / 3.6e12 is hours, so mA × h over the capacity in mAh is the change in charge
        // fraction.
        c.sc.charge += e.ibat_ma * (static_cast<double>(step) / 3.6e12) / kCapacityMah;
        c.sc.charge = std::clamp(c.sc.charge, 0.0, 1.0);
        c.last_ns += step;
        const uint8_t term = c.regs[kRegTermination];
        // Termination is judged after the step: tapering, EN_TERM set and current under 40 mA per
        // step of bits 4:0 (a field of 5 gives 200 mA).
        const Electrical after = compute(c);
        if (after.chg_stat == kChgTaper && (c.regs[kRegControl0] & kEnTerm) &&
            after.ibat_ma < 40.0 * (term & 0x1F)) {
            c.terminated = true;
        }
        // 50 mV plus 50 per step, so a field of 3 gives 200 mV. With VREG at 4200 mV, a terminated
        // charge restarts once OCV falls below 4000 mV.
        const double vrechg = 50.0 + 50.0 * (c.regs[kRegRecharge] & 0x0F);
        const double vreg = 10.0 * (reg16(c, kRegVreg) & 0x7FF);
        if (c.terminated && after.ocv_mv < vreg - vrechg) c.terminated = false;
    }
}

}  // namespace bq25798
