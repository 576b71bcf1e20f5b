// Host model of the BQ25798 charger with its adapter and battery; what it models and leaves out
// is in bq25798_model.h.
#include "bq25798_model.h"

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "gpio_model.h"
#include "i2c_model.h"
#include "i2c_register_file.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_events.h"
#include "sim_exit_codes.h"
#include "sim_power.h"
#include "sim_state.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr uint8_t kAddress = 0x6B;
constexpr GpioModelPin kIntPin = gpio_model_pin('C', 6);
constexpr uint64_t kIntPulseNs = 256000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;
constexpr uint64_t kPowerSwitchDelayNs = 10 * kSecond;
constexpr uint64_t kChargeStepNs = kSecond;
constexpr char kStateFile[] = "bq25798.bin";
constexpr uint32_t kStateMagic = 0x42513741;  // "BQ7A": the scenario with its VBUS voltage

constexpr uint8_t kRegisterCount = 0x49;
enum : uint8_t {
    kRegVsysMin = 0x00,
    kRegVreg = 0x01,
    kRegIchg = 0x03,
    kRegIindpm = 0x06,
    kRegPrecharge = 0x08,
    kRegTermination = 0x09,
    kRegRecharge = 0x0A,
    kRegVotg = 0x0B,
    kRegControl0 = 0x0F,
    kRegControl1 = 0x10,
    kRegControl2 = 0x11,
    kRegControl3 = 0x12,
    kRegControl5 = 0x14,
    kRegTemperature = 0x16,
    kRegNtc0 = 0x17,
    kRegNtc1 = 0x18,
    kRegIcoLimit = 0x19,
    kRegStatus0 = 0x1B,
    kRegFault0 = 0x20,
    kRegFlag0 = 0x22,
    kRegFaultFlag0 = 0x26,
    kRegMask0 = 0x28,
    kRegFaultMask0 = 0x2C,
    kRegAdcControl = 0x2E,
    kRegAdcDisable0 = 0x2F,
    kRegAdcDisable1 = 0x30,
    kRegIbusAdc = 0x31,
    kRegIbatAdc = 0x33,
    kRegVbusAdc = 0x35,
    kRegVac1Adc = 0x37,
    kRegVac2Adc = 0x39,
    kRegVbatAdc = 0x3B,
    kRegVsysAdc = 0x3D,
    kRegTsAdc = 0x3F,
    kRegTdieAdc = 0x41,
    kRegDpAdc = 0x43,
    kRegPartInfo = 0x48,
};

// The reset defaults (a one-cell configuration); status, flags and results are computed.
constexpr uint8_t kDefaults[kRegisterCount] = {
    0x04, 0x01, 0xA4, 0x00, 0x64, 0x24, 0x01, 0x2C,  // 0x00-0x07
    0xC3, 0x05, 0x23, 0x00, 0xDC, 0x4C, 0x3D, 0xA2,  // 0x08-0x0F
    0x85, 0x40, 0x00, 0x01, 0x16, 0xAA, 0xC0, 0x7A,  // 0x10-0x17
    0x54,                                            // 0x18
};
constexpr uint8_t kRevision = 1;

bool read_only(uint8_t reg) {
    return reg == kRegIcoLimit || reg == 0x1A || (reg >= kRegStatus0 && reg < kRegMask0) ||
           (reg >= kRegIbusAdc && reg < 0x47) || reg == kRegPartInfo;
}

// Bits of the control registers.
constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kEnTerm = 0x02, kEnHiz = 0x04, kEnChg = 0x20;
constexpr uint8_t kWdRst = 0x08, kWatchdogMask = 0x07;
constexpr uint8_t kSdrvDly = 0x01, kSdrvShift = 1, kSdrvMask = 0x06, kHvdcpEn = 0x08, kEn9V = 0x10,
                  kEn12V = 0x20, kAutoIndet = 0x40, kForceIndet = 0x80;
constexpr uint8_t kEnOtg = 0x40;
constexpr uint8_t kEnIbat = 0x20;
constexpr uint8_t kTsIgnore = 0x01;
constexpr uint8_t kAdcEn = 0x80, kAdcOneShot = 0x40;

// Status bits.
constexpr uint8_t kSt0VbusPresent = 0x01, kSt0Ac1Present = 0x02, kSt0PowerGood = 0x08,
                  kSt0Wd = 0x20, kSt0Iindpm = 0x80;
constexpr uint8_t kSt1Bc12Done = 0x01;
constexpr uint8_t kSt2VbatPresent = 0x01, kSt2Treg = 0x04;
constexpr uint8_t kSt3Vsys = 0x10, kSt3AdcDone = 0x20;
constexpr uint8_t kSt4Hot = 0x01, kSt4Warm = 0x02, kSt4Cool = 0x04, kSt4Cold = 0x08;
constexpr uint8_t kFlag2AdcDone = 0x20, kFlag2DpdmDone = 0x40;
constexpr uint16_t kFaultVbusOvp = 0x40, kFaultVac1Ovp = 0x01, kFaultIbatReg = 0x80,
                   kFaultTshut = 0x0400;
constexpr uint16_t kFaultDefinedBits = 0xF4FF;

constexpr uint8_t kVbusStatVbus = 11;
constexpr uint8_t kVbusStatOtg = 7;
constexpr uint8_t kChgNot = 0, kChgTrickle = 1, kChgPre = 2, kChgFast = 3, kChgTaper = 4,
                  kChgDone = 7;

// The battery and the power path.
constexpr double kCapacityMah = 2000.0;
constexpr double kEmptyMv = 2000.0, kFullMv = 4200.0;
constexpr double kSeriesOhm = 0.1;
constexpr double kShortMv = 2200.0;
constexpr double kTrickleMa = 100.0;
constexpr double kEfficiency = 0.9;
constexpr uint32_t kAdapterMv = 5000;

const char* const kSourceNames[] = {"none",  "sdp",     "cdp",         "dcp",
                                    "hvdcp", "unknown", "non-standard"};
constexpr uint32_t kSourceLimitMa[] = {0, 500, 1500, 3250, 1500, 3000, 2000};

struct Scenario {
    uint8_t source;
    uint32_t adapter_mv;   // what the adapter gives on VBUS (an HVDCP raises it on request)
    bool from_receptacle;  // VBUS from the USB-C receptacle's PD source (bq25798_model_set_vbus)
    bool battery_present;
    double charge;  // 0 (empty) to 1 (full)
    uint32_t load_ma;
    uint32_t otg_load_ma;
    int32_t battery_celsius;
    int32_t die_celsius;
    uint16_t faults;
};

// What the board shows now, from the registers and the scenario.
struct Electrical {
    bool plugged;
    bool otg;
    bool power_good;
    uint32_t vbus_mv;
    double ocv_mv;
    double vbat_mv;
    double ibat_ma;
    double ibus_ma;
    double vsys_mv;
    uint8_t chg_stat;
    bool input_limited;
    bool vsys_regulation;
    bool treg;
    uint8_t bands;  // status 4 layout
    double ts_percent;
};

// What is kept across a system reset, in the state file.
struct Kept {
    uint32_t magic;
    uint8_t regs[kRegisterCount];
    Scenario scenario;
    bool detected;
    bool terminated;
};

struct Chip {
    std::mutex mutex;
    uint8_t regs[kRegisterCount] = {};
    I2cRegisterFile file = {};
    Scenario sc = {};
    bool detected = false;    // D+/D- detection done for the adapter plugged now
    bool terminated = false;  // charge done
    bool wd_expired = false;  // WD_STAT
    bool adc_done = false;
    uint8_t part_number = 3;
    uint64_t skew_ns = 0;
    uint64_t last_ns = 0;
    uint64_t wd_start_ns = 0;
    uint64_t adc_start_ns = 0;
    uint8_t last_status[5] = {};
    uint16_t last_faults = 0;
    SimEventId wd_event = 0;
    uint8_t pending_action = 0;  // a power-switch mode waiting for its time or for the unplug
    bool connected = false;
    GpioModelDriverId driver = 0;
    bool int_low = false;
    uint32_t int_pulses = 0;
    char state_path[4096] = {};  // the state file, once the simulator has attached the model
};

Chip& chip() {
    static Chip c;
    return c;
}

uint64_t chip_now(const Chip& c) {
    return sim_time_ns() + c.skew_ns;
}

uint16_t reg16(const Chip& c, uint8_t reg) {
    return static_cast<uint16_t>((c.regs[reg] << 8) | c.regs[reg + 1]);
}

void set_reg16(Chip& c, uint8_t reg, uint16_t value) {
    c.regs[reg] = static_cast<uint8_t>(value >> 8);
    c.regs[reg + 1] = static_cast<uint8_t>(value);
}

Scenario default_scenario() {
    Scenario s{};
    s.source = Bq25798ModelSourceNone;
    s.battery_present = true;
    s.charge = (3700.0 - kEmptyMv) / (kFullMv - kEmptyMv);
    s.load_ma = 100;
    s.battery_celsius = 25;
    s.die_celsius = 35;
    return s;
}

uint64_t watchdog_period_ns(const Chip& c) {
    static constexpr uint64_t kPeriodsMs[] = {0, 500, 1000, 2000, 20000, 40000, 80000, 160000};
    return kPeriodsMs[c.regs[kRegControl1] & kWatchdogMask] * kMs;
}

// Per-channel conversion time of ADC_SAMPLE, times the channels not disabled.
uint64_t adc_cycle_ns(const Chip& c) {
    static constexpr uint64_t kChannelMs[] = {24, 12, 6, 3};
    const uint32_t disabled =
        static_cast<uint32_t>(__builtin_popcount(c.regs[kRegAdcDisable0] & 0xFE) +
                              __builtin_popcount(c.regs[kRegAdcDisable1] & 0xF0));
    const uint32_t channels = 11 - disabled;
    return kChannelMs[(c.regs[kRegAdcControl] >> 4) & 3] * kMs * channels;
}

double thermistor_percent(int32_t celsius) {
    const double ntc = 10000.0 * exp(3435.0 * (1.0 / (celsius + 273.15) - 1.0 / 298.15));
    const double lower = 30310.0 * ntc / (30310.0 + ntc);
    return 100.0 * lower / (5240.0 + lower);
}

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

Electrical compute(const Chip& c) {
    const Scenario& sc = c.sc;
    Electrical e{};
    e.plugged = sc.source != Bq25798ModelSourceNone;
    e.otg = !e.plugged && (c.regs[kRegControl3] & kEnOtg) && sc.battery_present;
    e.power_good = e.plugged && !(sc.faults & (kFaultVbusOvp | kFaultVac1Ovp));
    const uint8_t ctrl2 = c.regs[kRegControl2];
    if (e.plugged) {
        e.vbus_mv = sc.adapter_mv;
        if (sc.source == Bq25798ModelSourceHvdcp && c.detected && (ctrl2 & kHvdcpEn)) {
            if (ctrl2 & kEn12V) {
                e.vbus_mv = 12000;
            } else if (ctrl2 & kEn9V) {
                e.vbus_mv = 9000;
            }
        }
    } else if (e.otg) {
        e.vbus_mv = 2800 + 10u * (reg16(c, kRegVotg) & 0x7FF);
    }
    e.bands = temperature_bands(c);
    e.ts_percent = thermistor_percent(sc.battery_celsius);
    static constexpr int32_t kTregC[] = {60, 80, 100, 120};
    e.treg = sc.die_celsius > kTregC[c.regs[kRegTemperature] >> 6];

    const uint8_t ctrl0 = c.regs[kRegControl0];
    const bool input = e.power_good && !(ctrl0 & kEnHiz);
    e.ocv_mv = kEmptyMv + (kFullMv - kEmptyMv) * sc.charge;

    // The charge the cell asks for in its phase.
    const double vreg_set = std::clamp<double>(10.0 * (reg16(c, kRegVreg) & 0x7FF), 3000, 18800);
    const double ichg_set = std::clamp<double>(10.0 * (reg16(c, kRegIchg) & 0x1FF), 50, 5000);
    const uint8_t ntc0 = c.regs[kRegNtc0];
    static constexpr double kCurrentShare[] = {0.0, 0.2, 0.4, 1.0};
    static constexpr double kWarmDropMv[] = {-1, 800, 600, 400, 300, 200, 100, 0};
    double share = 1.0, vreg = vreg_set;
    if (e.bands & kSt4Cool) share = kCurrentShare[(ntc0 >> 1) & 3];
    if (e.bands & kSt4Warm) {
        share = kCurrentShare[(ntc0 >> 3) & 3];
        const double drop = kWarmDropMv[ntc0 >> 5];
        vreg = drop < 0 ? 0 : vreg_set - drop;
    }
    const bool fault_stops = (sc.faults & ~kFaultIbatReg) != 0;
    const bool may_charge = input && (ctrl0 & kEnChg) && sc.battery_present && !c.terminated &&
                            !(e.bands & (kSt4Cold | kSt4Hot)) && share > 0 && vreg > 0 &&
                            !fault_stops;
    double want = 0;
    if (may_charge) {
        static constexpr double kLowvShare[] = {0.15, 0.622, 0.667, 0.714};
        const uint8_t pre = c.regs[kRegPrecharge];
        if (e.ocv_mv < kShortMv) {
            e.chg_stat = kChgTrickle;
            want = kTrickleMa;
        } else if (e.ocv_mv < kLowvShare[pre >> 6] * vreg_set) {
            e.chg_stat = kChgPre;
            want = std::max(40.0, 40.0 * (pre & 0x3F)) * share;
        } else {
            want = ichg_set * share;
            e.chg_stat = kChgFast;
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
        const double vsys = std::max(vsysmin, vbat_guess) + 50.0;
        const double system = vsys * sc.load_ma;
        double battery = vbat_guess * want;
        if (system + battery > available) {
            e.input_limited = true;
            battery = available - system;
            if (!sc.battery_present && battery < 0) battery = 0;
        }
        ibat = battery / vbat_guess;
        e.ibus_ma = (system + std::max(0.0, battery)) / (e.vbus_mv * kEfficiency);
        if (battery < 0) e.ibus_ma = iindpm;
    } else if (sc.battery_present) {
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

void restart_watchdog(Chip& c, uint64_t now);

// Every register back to its reset default; the board stays as it is.
void load_defaults(Chip& c, uint64_t now) {
    memset(c.regs, 0, sizeof c.regs);
    memcpy(c.regs, kDefaults, sizeof kDefaults);
    c.regs[kRegAdcControl] = 0x30;
    c.regs[kRegPartInfo] = static_cast<uint8_t>((c.part_number & 7) << 3 | kRevision);
    c.wd_expired = false;
    c.adc_done = false;
    c.terminated = false;
    c.pending_action = 0;
    restart_watchdog(c, now);
}

// The D+/D- detection for the adapter now plugged, when the registers ask for it.
void detect(Chip& c) {
    if (c.sc.source == Bq25798ModelSourceNone || c.detected) return;
    c.detected = true;
    set_reg16(c, kRegIindpm, static_cast<uint16_t>(kSourceLimitMa[c.sc.source] / 10));
}

// The battery's charge moved on to `until`; false once nothing more moves.
void integrate(Chip& c, uint64_t until) {
    while (c.last_ns < until) {
        const uint64_t step = std::min(until - c.last_ns, kChargeStepNs);
        const Electrical e = compute(c);
        c.sc.charge += e.ibat_ma * (static_cast<double>(step) / 3.6e12) / kCapacityMah;
        c.sc.charge = std::clamp(c.sc.charge, 0.0, 1.0);
        c.last_ns += step;
        const uint8_t term = c.regs[kRegTermination];
        const Electrical after = compute(c);
        if (after.chg_stat == kChgTaper && (c.regs[kRegControl0] & kEnTerm) &&
            after.ibat_ma < 40.0 * (term & 0x1F)) {
            c.terminated = true;
        }
        const double vrechg = 50.0 + 50.0 * (c.regs[kRegRecharge] & 0x0F);
        const double vreg = 10.0 * (reg16(c, kRegVreg) & 0x7FF);
        if (c.terminated && after.ocv_mv < vreg - vrechg) c.terminated = false;
    }
}

// Time up to `now`: the charge, the watchdog, the ADC's one-shot cycle.
void catch_up(Chip& c, uint64_t now) {
    for (;;) {
        const uint64_t period = watchdog_period_ns(c);
        const uint64_t deadline = period ? c.wd_start_ns + period : UINT64_MAX;
        if (deadline > now) break;
        integrate(c, deadline);
        load_defaults(c, deadline);
        c.wd_expired = true;
        SimTrace("bq25798", "watchdog-expired").emit();
    }
    integrate(c, now);
    const uint8_t adc = c.regs[kRegAdcControl];
    if ((adc & kAdcEn) && (adc & kAdcOneShot) && now >= c.adc_start_ns + adc_cycle_ns(c)) {
        c.regs[kRegAdcControl] = adc & ~kAdcEn;
        c.adc_done = true;
    }
}

void latch_adc(Chip& c, const Electrical& e) {
    const uint8_t dis0 = c.regs[kRegAdcDisable0];
    const uint8_t dis1 = c.regs[kRegAdcDisable1];
    auto put = [&](uint8_t reg, bool disabled, double value) {
        if (disabled) return;
        const long v = lround(value);
        set_reg16(c, reg, static_cast<uint16_t>(std::clamp(v, -32768L, 65535L)));
    };
    double ibat = e.ibat_ma;
    if (ibat < 0 && !(c.regs[kRegControl5] & kEnIbat)) ibat = 0;
    put(kRegIbusAdc, dis0 & 0x80, e.ibus_ma);
    put(kRegIbatAdc, dis0 & 0x40, ibat);
    put(kRegVbusAdc, dis0 & 0x20, e.vbus_mv);
    put(kRegVac1Adc, dis1 & 0x10, e.plugged ? e.vbus_mv : 0);
    put(kRegVac2Adc, dis1 & 0x20, 0);
    put(kRegVbatAdc, dis0 & 0x10, e.vbat_mv);
    put(kRegVsysAdc, dis0 & 0x08, e.vsys_mv);
    put(kRegTsAdc, dis0 & 0x04, e.ts_percent / 0.0976563);
    put(kRegTdieAdc, dis0 & 0x02, 2.0 * c.sc.die_celsius);
    put(kRegDpAdc, dis1 & 0x80, 0);
    put(kRegDpAdc + 2, dis1 & 0x40, 0);
}

// The status registers from the board; the flags of what changed. True when a new flag is
// unmasked (INT pulses).
bool refresh(Chip& c) {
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
    const uint16_t faults = c.sc.faults | (e.treg && c.sc.die_celsius >= 150 ? kFaultTshut : 0);
    c.regs[kRegFault0] = static_cast<uint8_t>(faults);
    c.regs[kRegFault0 + 1] = static_cast<uint8_t>(faults >> 8);

    uint8_t flags[6] = {};
    const uint8_t* was = c.last_status;
    flags[0] = static_cast<uint8_t>((st[0] ^ was[0]) & 0xEF);
    if ((st[1] ^ was[1]) & kSt1Bc12Done) flags[1] |= 0x01;
    if ((st[2] ^ was[2]) & kSt2VbatPresent) flags[1] |= 0x02;
    if ((st[2] ^ was[2]) & kSt2Treg) flags[1] |= 0x04;
    if ((st[1] ^ was[1]) & 0x1E) flags[1] |= 0x10;
    if ((st[2] ^ was[2]) & 0xC0) flags[1] |= 0x40;
    if ((st[1] ^ was[1]) & 0xE0) flags[1] |= 0x80;
    if ((st[3] ^ was[3]) & kSt3Vsys) flags[2] |= 0x10;
    if ((st[3] & ~was[3]) & kSt3AdcDone) flags[2] |= kFlag2AdcDone;
    if ((st[1] & ~was[1]) & kSt1Bc12Done) flags[2] |= kFlag2DpdmDone;
    flags[3] = static_cast<uint8_t>((st[4] ^ was[4]) & 0x1F);
    const uint16_t new_faults = faults & ~c.last_faults;
    flags[4] = static_cast<uint8_t>(new_faults);
    flags[5] = static_cast<uint8_t>(new_faults >> 8);
    memcpy(c.last_status, st, sizeof st);
    c.last_faults = faults;

    bool pulse = false;
    for (uint8_t i = 0; i < 6; ++i) {
        c.regs[kRegFlag0 + i] |= flags[i];
        if (flags[i] & ~c.regs[kRegMask0 + i]) pulse = true;
    }
    const uint8_t adc = c.regs[kRegAdcControl];
    if (((adc & kAdcEn) && chip_now(c) >= c.adc_start_ns + adc_cycle_ns(c)) ||
        (flags[2] & kFlag2AdcDone)) {
        latch_adc(c, e);
    }
    return pulse;
}

// Brought up to date now; true when INT is to pulse.
bool update(Chip& c) {
    catch_up(c, chip_now(c));
    return refresh(c);
}

void int_release(void*) {
    Chip& c = chip();
    {
        std::lock_guard lk(c.mutex);
        c.int_low = false;
    }
    gpio_model_drive(c.driver, kIntPin, GpioModelDrivePullUp);
}

// INT low for 256 us (model context; no lock held).
void int_pulse(void*) {
    Chip& c = chip();
    {
        std::lock_guard lk(c.mutex);
        if (c.int_low) return;
        c.int_low = true;
        ++c.int_pulses;
    }
    SimTrace("bq25798", "int").emit();
    gpio_model_drive(c.driver, kIntPin, GpioModelDriveLow);
    sim_events_schedule(kIntPulseNs, int_release, nullptr);
}

void watchdog_due(void*);

void restart_watchdog(Chip& c, uint64_t now) {
    c.wd_start_ns = now;
    if (c.wd_event) sim_events_cancel(c.wd_event);
    c.wd_event = 0;
    const uint64_t period = watchdog_period_ns(c);
    if (period == 0 || !c.connected) return;
    const uint64_t due = now + period;
    const uint64_t current = chip_now(c);
    c.wd_event = sim_events_schedule(due > current ? due - current : 0, watchdog_due, nullptr);
}

void watchdog_due(void*) {
    Chip& c = chip();
    bool pulse;
    {
        std::lock_guard lk(c.mutex);
        c.wd_event = 0;
        pulse = update(c);
    }
    if (pulse) int_pulse(nullptr);
}

// The power switch's action, once its time has come (model context).
void power_switch_due(void*) {
    Chip& c = chip();
    uint8_t mode;
    {
        std::lock_guard lk(c.mutex);
        mode = c.pending_action;
        if (mode == 0) return;
        if (mode != 3 && c.sc.source != Bq25798ModelSourceNone) return;  // waits for the unplug
        c.pending_action = 0;
        c.regs[kRegControl2] &= static_cast<uint8_t>(~kSdrvMask);
    }
    SimTrace("bq25798", "power-switch").u32("mode", mode).emit();
    if (mode == 3) sim_power_event(SimPowerEventSystemReset, "bq25798");
    if (mode == 1) sim_power_event(SimPowerEventPowerRemoval, "bq25798-shutdown");
    sim_power_end_run(SimExitShipMode, "bq25798-ship-mode");
}

uint8_t on_register_read(void* context, uint8_t reg, uint8_t stored) {
    Chip& c = *static_cast<Chip*>(context);
    if (reg >= kRegFlag0 && reg < kRegMask0) c.regs[reg] = 0;
    return stored;
}

bool on_register_write(void* context, uint8_t reg, uint8_t value) {
    Chip& c = *static_cast<Chip*>(context);
    if (read_only(reg)) return true;
    const uint64_t now = chip_now(c);
    switch (reg) {
        case kRegTermination:
            if (value & kRegRst) {
                load_defaults(c, now);
                SimTrace("bq25798", "register-reset").emit();
                return true;
            }
            break;
        case kRegControl1: {
            const bool period_changed = (value ^ c.regs[reg]) & kWatchdogMask;
            c.regs[reg] = value & ~kWdRst;
            if ((value & kWdRst) || period_changed) {
                c.wd_expired = false;
                restart_watchdog(c, now);
            }
            return true;
        }
        case kRegControl2: {
            c.regs[reg] = value & ~kForceIndet;
            if (value & kForceIndet) {
                c.detected = false;
                detect(c);
            }
            const uint8_t mode = (value & kSdrvMask) >> kSdrvShift;
            c.pending_action = mode;
            if (mode) {
                SimTrace("bq25798", "power-switch-set")
                    .u32("mode", mode)
                    .flag("delay", !(value & kSdrvDly))
                    .emit();
                sim_events_schedule(value & kSdrvDly ? 0 : kPowerSwitchDelayNs, power_switch_due,
                                    nullptr);
            }
            return true;
        }
        case kRegControl0:
            // Charging enabled again starts a new charge cycle.
            if ((value & kEnChg) && !(c.regs[reg] & kEnChg)) c.terminated = false;
            break;
        case kRegAdcControl:
            if ((value & kAdcEn) && !(c.regs[reg] & kAdcEn)) {
                c.adc_start_ns = now;
                c.adc_done = false;
            }
            break;
        default:
            break;
    }
    c.regs[reg] = value;
    return true;
}

// The register file's callbacks, with the chip brought up to date at each start.
bool on_start(void*, bool read) {
    Chip& c = chip();
    bool pulse;
    bool ack;
    {
        std::lock_guard lk(c.mutex);
        pulse = update(c);
        ack = i2c_register_file_ops.on_start(&c.file, read);
    }
    if (pulse) sim_events_schedule(0, int_pulse, nullptr);
    return ack;
}

bool on_write(void*, uint8_t byte) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return i2c_register_file_ops.on_write(&c.file, byte);
}

uint8_t on_read(void*) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return i2c_register_file_ops.on_read(&c.file);
}

void on_stop(void*) {
    Chip& c = chip();
    bool pulse;
    {
        std::lock_guard lk(c.mutex);
        i2c_register_file_ops.on_stop(&c.file);
        pulse = refresh(c);  // what the writes changed
    }
    if (pulse) sim_events_schedule(0, int_pulse, nullptr);
}

const I2cModelTargetOps kOps = {on_start, on_write, on_read, on_stop};

// On the bus and on its INT line (once; the board's wiring). Called without the chip's lock: the
// bus calls the chip's callbacks with the bus's lock held, so the chip's lock is never held while
// the bus's is taken. The register file is set up before the bus can reach it.
void connect(Chip& c) {
    const GpioModelDriverId driver = gpio_model_add_driver("bq25798");
    {
        std::lock_guard lk(c.mutex);
        if (c.connected) return;
        c.file = I2cRegisterFile{c.regs, kRegisterCount};
        c.file.read = on_register_read;
        c.file.write = on_register_write;
        c.file.context = &c;
        c.driver = driver;
    }
    const bool attached = i2c_model_attach(McuI2c1, kAddress, "bq25798", &kOps, &c);
    std::lock_guard lk(c.mutex);
    c.connected = attached;
}

// A control's change of the board, with the flags and INT that follow.
template <typename Change>
void change(const char* what, Change f) {
    sim_require_model_context(what);
    Chip& c = chip();
    bool pulse;
    bool act;
    {
        std::lock_guard lk(c.mutex);
        pulse = update(c);
        f(c);
        pulse = refresh(c) || pulse;
        act = c.pending_action != 0 && c.sc.source == Bq25798ModelSourceNone;
    }
    if (pulse) int_pulse(nullptr);
    if (act) sim_events_schedule(0, power_switch_due, nullptr);
}

// Power-on: registers at their defaults, the board's scenario back to its start.
void power_on_locked(Chip& c) {
    c.sc = default_scenario();
    c.detected = false;
    c.skew_ns = 0;
    c.last_ns = chip_now(c);
    c.int_low = false;
    c.int_pulses = 0;
    load_defaults(c, c.last_ns);
    memset(c.regs + kRegStatus0, 0, kRegMask0 - kRegStatus0);
    i2c_register_file_reset(&c.file);
    refresh(c);
    memset(c.regs + kRegFlag0, 0, 6);
}

void bq25798_power_on() {
    Chip& c = chip();
    connect(c);
    {
        std::lock_guard lk(c.mutex);
        power_on_locked(c);
    }
    gpio_model_drive(c.driver, kIntPin, GpioModelDrivePullUp);
}

bool bq25798_attach(std::string* error) {
    Chip& c = chip();
    connect(c);
    {
        std::lock_guard lk(c.mutex);
        power_on_locked(c);
        snprintf(c.state_path, sizeof c.state_path, "%s", sim_state_path(kStateFile).c_str());
        FILE* f = fopen(c.state_path, "rb");
        if (f) {
            Kept k{};
            if (fread(&k, sizeof k, 1, f) == 1 && k.magic == kStateMagic) {
                memcpy(c.regs, k.regs, sizeof c.regs);
                c.sc = k.scenario;
                c.detected = k.detected;
                c.terminated = k.terminated;
                // The receptacle keeps no state over a restart: its PD source starts unplugged
                // (usb_c_port_model.h), and the VBUS it gave is gone with it, as after an unplug.
                if (c.sc.from_receptacle) {
                    c.sc.source = Bq25798ModelSourceNone;
                    c.sc.adapter_mv = 0;
                    c.sc.from_receptacle = false;
                    c.detected = false;
                    c.terminated = false;
                }
                // The time base starts again with the process: the watchdog from now.
                restart_watchdog(c, chip_now(c));
                memcpy(c.last_status, &c.regs[kRegStatus0], sizeof c.last_status);
                c.last_faults =
                    static_cast<uint16_t>(c.regs[kRegFault0] | c.regs[kRegFault0 + 1] << 8);
                refresh(c);
            }
            fclose(f);
        }
    }
    (void)error;
    gpio_model_drive(c.driver, kIntPin, GpioModelDrivePullUp);
    return true;
}

// Runs in the reset and power-off paths of a halted system: no allocation, plain system calls.
void bq25798_flush() {
    Chip& c = chip();
    if (c.state_path[0] == '\0') return;
    Kept k{};
    {
        // A firmware thread stopped inside a transaction may hold the lock: copy without it then.
        std::unique_lock lk(c.mutex, std::try_to_lock);
        k.magic = kStateMagic;
        memcpy(k.regs, c.regs, sizeof k.regs);
        k.scenario = c.sc;
        k.detected = c.detected;
        k.terminated = c.terminated;
    }
    const int fd = open(c.state_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, &k, sizeof k);
    (void)written;
    close(fd);
}

bool parse_int(const std::string& text, int32_t lo, int32_t hi, int32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

struct FaultName {
    const char* name;
    uint16_t bit;
};
constexpr FaultName kFaultNames[] = {
    {"vac1-ovp", 0x0001},   {"vac2-ovp", 0x0002}, {"conv-ocp", 0x0004}, {"ibat-ocp", 0x0008},
    {"ibus-ocp", 0x0010},   {"vbat-ovp", 0x0020}, {"vbus-ovp", 0x0040}, {"ibat-reg", 0x0080},
    {"tshut", 0x0400},      {"otg-uvp", 0x1000},  {"otg-ovp", 0x2000},  {"vsys-ovp", 0x4000},
    {"vsys-short", 0x8000},
};

bool charger_verb(const SimControlArgs& args, SimControlReply* reply) {
    int32_t n = 0;
    if (args.size() == 2 && args[0] == "plug") {
        for (uint8_t i = 1; i < sizeof kSourceNames / sizeof kSourceNames[0]; ++i) {
            if (args[1] == kSourceNames[i]) {
                bq25798_model_plug(static_cast<Bq25798ModelSource>(i));
                return reply->ok();
            }
        }
        return reply->usage();
    }
    if (args.size() == 1 && args[0] == "unplug") {
        bq25798_model_plug(Bq25798ModelSourceNone);
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "battery") {
        if (args[1] == "absent" || args[1] == "present") {
            bq25798_model_set_battery_present(args[1] == "present");
            return reply->ok();
        }
        if (!parse_int(args[1], 2000, 4200, &n)) return reply->usage();
        bq25798_model_set_battery_mv(static_cast<uint32_t>(n));
        return reply->ok();
    }
    if (args.size() == 2 && (args[0] == "load" || args[0] == "otg-load") &&
        parse_int(args[1], 0, 5000, &n)) {
        if (args[0] == "load") {
            bq25798_model_set_system_load_ma(static_cast<uint32_t>(n));
        } else {
            bq25798_model_set_otg_load_ma(static_cast<uint32_t>(n));
        }
        return reply->ok();
    }
    if (args.size() == 2 && (args[0] == "temp" || args[0] == "die") &&
        parse_int(args[1], -40, 200, &n)) {
        if (args[0] == "temp") {
            bq25798_model_set_battery_celsius(n);
        } else {
            bq25798_model_set_die_celsius(n);
        }
        return reply->ok();
    }
    bool on = false;
    if (args.size() == 3 && args[0] == "fault" && sim_control_parse_on_off(args[2], &on)) {
        for (const FaultName& f : kFaultNames) {
            if (args[1] == f.name) {
                bq25798_model_set_faults(f.bit, on);
                return reply->ok();
            }
        }
        return reply->usage();
    }
    if (args.size() == 1 && args[0] == "status") {
        const Bq25798ModelBattery b = bq25798_model_battery();
        char line[160];
        snprintf(line, sizeof line, "battery %u mV (open circuit %u mV), %d mA, charge status %u%s",
                 b.terminal_mv, b.open_circuit_mv, b.current_ma, b.charge_status,
                 b.input_limited ? ", input limited" : "");
        reply->print(line);
        uint8_t source = Bq25798ModelSourceNone;
        bool from_receptacle = false;
        {
            Chip& c = chip();
            std::lock_guard lk(c.mutex);
            source = c.sc.source;
            from_receptacle = c.sc.from_receptacle;
        }
        reply->print(std::string("vbus ") + kSourceNames[source]);
        if (source != Bq25798ModelSourceNone) {
            reply->print("vbus " + std::to_string(bq25798_model_vbus_mv()) + " mV from " +
                         (from_receptacle ? "the PD source" : "a legacy adapter"));
        }
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"charger",
     "charger plug sdp|cdp|dcp|hvdcp|unknown|non-standard  a legacy adapter of that type on\n"
     "                             VBUS (5 V, no CC signalling), in place of the PD source\n"
     "charger unplug               the receptacle emptied (a PD source detached too)\n"
     "charger battery MV|absent|present  the battery's open-circuit voltage (2000-4200 mV)\n"
     "charger load MA              the system's load current\n"
     "charger otg-load MA          the load on VBUS while the charger sources it (OTG)\n"
     "charger temp C               the battery's temperature (thermistor)\n"
     "charger die C                the charger's die temperature\n"
     "charger fault NAME on|off    a fault status bit (vac1-ovp, vbus-ovp, tshut, ...)\n"
     "charger status               the battery now, then \"vbus\" and the adapter (or none),\n"
     "                             and what VBUS gives (mV, from a legacy adapter or the PD "
     "source)",
     charger_verb},
};

bool apply_part(const std::string& value, void*, std::string* expected) {
    uint32_t pn = 0;
    if (!sim_option_parse_u32(value, 7, &pn)) {
        *expected = "a part number from 0 to 7";
        return false;
    }
    chip().part_number = static_cast<uint8_t>(pn);
    return true;
}

const SimOption kOptions[] = {
    {"charger-part",
     "  --charger-part=N       the part number the charger reports (3, the BQ25798, by default)\n",
     apply_part, nullptr, false},
};

const SimStateFile kStateFiles[] = {{kStateFile, SimLifetimeChip}};

}  // namespace

SIM_MODEL(bq25798_model) = {
    .name = "bq25798",
    .kind = SimModelKindBoard,
    .options = kOptions,
    .verbs = kVerbs,
    .state_files = kStateFiles,
    .attach = bq25798_attach,
    .flush = bq25798_flush,
    .power_on = bq25798_power_on,
};

namespace {

void (*g_receptacle_hook)(void*) = nullptr;
void* g_receptacle_context = nullptr;

// An adapter of `source`'s type giving `mv` on VBUS (None: nothing): a new type is a new plug,
// with the D+/D- detection when the registers ask for it; the same type at another voltage is
// the same adapter changing its output, which the detection does not run again for.
void present(Chip& c, Bq25798ModelSource source, uint32_t mv, bool from_receptacle) {
    if (mv == 0) source = Bq25798ModelSourceNone;
    const bool replug = source != c.sc.source || from_receptacle != c.sc.from_receptacle;
    c.sc.source = source;
    c.sc.adapter_mv = source == Bq25798ModelSourceNone ? 0 : mv;
    c.sc.from_receptacle = from_receptacle && source != Bq25798ModelSourceNone;
    if (!replug) return;
    c.detected = false;
    c.terminated = false;
    if (source != Bq25798ModelSourceNone && (c.regs[kRegControl2] & kAutoIndet)) detect(c);
    SimTrace("bq25798", source == Bq25798ModelSourceNone ? "unplug" : "plug")
        .str("source", kSourceNames[source])
        .u32("mv", c.sc.adapter_mv)
        .emit();
}

}  // namespace

void bq25798_model_plug(Bq25798ModelSource source) {
    sim_require_model_context("bq25798_model_plug");
    // One receptacle: whatever is in it comes out first (the PD source's VBUS with it).
    if (g_receptacle_hook != nullptr) g_receptacle_hook(g_receptacle_context);
    change("bq25798_model_plug", [source](Chip& c) { present(c, source, kAdapterMv, false); });
}

void bq25798_model_set_vbus(Bq25798ModelSource source, uint32_t mv) {
    change("bq25798_model_set_vbus", [source, mv](Chip& c) { present(c, source, mv, true); });
}

void bq25798_model_set_receptacle_hook(void (*hook)(void*), void* context) {
    g_receptacle_hook = hook;
    g_receptacle_context = context;
}

uint32_t bq25798_model_vbus_mv(void) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return compute(c).vbus_mv;
}

void bq25798_model_set_battery_mv(uint32_t open_circuit_mv) {
    change("bq25798_model_set_battery_mv", [open_circuit_mv](Chip& c) {
        c.sc.charge = std::clamp((open_circuit_mv - kEmptyMv) / (kFullMv - kEmptyMv), 0.0, 1.0);
        c.terminated = false;
    });
}

void bq25798_model_set_battery_present(bool present) {
    change("bq25798_model_set_battery_present",
           [present](Chip& c) { c.sc.battery_present = present; });
}

void bq25798_model_set_system_load_ma(uint32_t ma) {
    change("bq25798_model_set_system_load_ma", [ma](Chip& c) { c.sc.load_ma = ma; });
}

void bq25798_model_set_otg_load_ma(uint32_t ma) {
    change("bq25798_model_set_otg_load_ma", [ma](Chip& c) { c.sc.otg_load_ma = ma; });
}

void bq25798_model_set_battery_celsius(int32_t celsius) {
    change("bq25798_model_set_battery_celsius",
           [celsius](Chip& c) { c.sc.battery_celsius = celsius; });
}

void bq25798_model_set_die_celsius(int32_t celsius) {
    change("bq25798_model_set_die_celsius", [celsius](Chip& c) { c.sc.die_celsius = celsius; });
}

void bq25798_model_set_faults(uint16_t faults, bool on) {
    change("bq25798_model_set_faults", [faults, on](Chip& c) {
        const uint16_t bits = faults & kFaultDefinedBits;
        c.sc.faults = on ? c.sc.faults | bits : c.sc.faults & ~bits;
    });
}

void bq25798_model_set_part_number(uint8_t pn) {
    sim_require_model_context("bq25798_model_set_part_number");
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    c.part_number = pn & 7;
}

void bq25798_model_elapse(uint64_t ns) {
    change("bq25798_model_elapse", [ns](Chip& c) {
        c.skew_ns += ns;
        catch_up(c, chip_now(c));
    });
}

uint8_t bq25798_model_register(uint8_t reg) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return reg < kRegisterCount ? c.regs[reg] : 0;
}

Bq25798ModelBattery bq25798_model_battery(void) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    const Electrical e = compute(c);
    Bq25798ModelBattery b{};
    b.open_circuit_mv = static_cast<uint32_t>(lround(e.ocv_mv));
    b.terminal_mv = static_cast<uint32_t>(lround(e.vbat_mv));
    b.current_ma = static_cast<int32_t>(lround(e.ibat_ma));
    b.charge_status = e.chg_stat;
    b.input_limited = e.input_limited;
    return b;
}

uint32_t bq25798_model_int_pulses(void) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return c.int_pulses;
}
