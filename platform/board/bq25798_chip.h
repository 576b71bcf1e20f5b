// Internals of the BQ25798 model shared by its files: the register map and its bits, the board's
// scenario, the chip's state and the steps each file provides. What the model does and leaves out
// is in bq25798_model.h; the files:
//   bq25798_registers.cpp   the register file on I2C: reset defaults, writes and their actions
//   bq25798_status.cpp      status, fault and flag registers, the ADC's results
//   bq25798_power_path.cpp  the battery, the adapter's power and the charge over time
//   bq25798_time.cpp        what comes with time: the watchdog, the INT pulse, the power switch
//   bq25798_controls.cpp    the scenario controls and observations (bq25798_model.h)
//   bq25798_model.cpp       the simulator's side: power-on, the state file, option and verb
#pragma once

#include <stdint.h>

#include <mutex>

#include "bq25798_model.h"
#include "gpio_model.h"
#include "i2c_register_file.h"
#include "sim_events.h"
#include "sim_time.h"

namespace bq25798 {

constexpr uint8_t kAddress = 0x6B;
constexpr GpioModelPin kIntPin = gpio_model_pin('C', 6);
constexpr uint64_t kIntPulseNs = 256000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;
constexpr uint64_t kPowerSwitchDelayNs = 10 * kSecond;
constexpr uint64_t kChargeStepNs = kSecond;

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

Chip& chip();

inline uint64_t chip_now(const Chip& c) {
    return sim_time_ns() + c.skew_ns;
}

inline uint16_t reg16(const Chip& c, uint8_t reg) {
    return static_cast<uint16_t>((c.regs[reg] << 8) | c.regs[reg + 1]);
}

inline void set_reg16(Chip& c, uint8_t reg, uint16_t value) {
    c.regs[reg] = static_cast<uint8_t>(value >> 8);
    c.regs[reg + 1] = static_cast<uint8_t>(value);
}

// The register file (bq25798_registers.cpp).
void load_defaults(Chip& c, uint64_t now);
void detect(Chip& c);
void connect(Chip& c);

// Status, flags and the ADC (bq25798_status.cpp).
uint64_t adc_cycle_ns(const Chip& c);
bool refresh(Chip& c);

// The power path (bq25798_power_path.cpp).
Electrical compute(const Chip& c);
void integrate(Chip& c, uint64_t until);

// Time (bq25798_time.cpp).
void catch_up(Chip& c, uint64_t now);
bool update(Chip& c);
void int_pulse(void*);
void restart_watchdog(Chip& c, uint64_t now);
void power_switch_due(void*);

}  // namespace bq25798
