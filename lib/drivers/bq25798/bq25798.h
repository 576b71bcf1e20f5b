// Driver of the BQ25798 battery charger and power-path controller on I2C bus 1 (address 0xD6,
// 7-bit 0x6B).
//
// Every call expects the caller to hold the bus (vesk_hal_i2c_acquire / vesk_hal_i2c_release
// around it) and returns whether its I2C transfers succeeded; each transfer has a 50 ms time-out
// and nothing is retried. A read-modify-write whose read fails writes nothing. A null handle or
// output pointer, and a limit out of range, crash.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk_hal_i2c.h"

// Register addresses (16-bit registers are big-endian: high byte at the lower address).
typedef enum : uint8_t {
    Bq25798RegChargeVoltageLimit = 0x01,  // 16-bit: mV / 10, 11 bits
    Bq25798RegChargeCurrentLimit = 0x03,  // 16-bit: mA / 10, 9 bits
    Bq25798RegInputCurrentLimit = 0x06,   // 16-bit: mA / 10
    Bq25798RegTerminationControl = 0x09,
    Bq25798RegChargerControl0 = 0x0F,
    Bq25798RegChargerControl1 = 0x10,
    Bq25798RegChargerControl2 = 0x11,
    Bq25798RegChargerControl3 = 0x12,
    Bq25798RegChargerControl5 = 0x14,
    Bq25798RegNtcControl0 = 0x17,
    Bq25798RegNtcControl1 = 0x18,
    Bq25798RegChargerStatus0 = 0x1B,  // to 0x1F
    Bq25798RegFaultStatus0 = 0x20,    // and 0x21
    Bq25798RegChargerFlag0 = 0x22,    // to 0x25, cleared by reading
    Bq25798RegChargerMask0 = 0x28,    // to 0x2B
    Bq25798RegFaultMask0 = 0x2C,      // and 0x2D
    Bq25798RegAdcControl = 0x2E,
    Bq25798RegIbusAdc = 0x31,  // IBUS, IBAT, VBUS: 16-bit each
    Bq25798RegVbatAdc = 0x3B,  // VBAT, VSYS, TS, TDIE: 16-bit each
    Bq25798RegPartInformation = 0x48,
} Bq25798Reg;

// Register 0x09.
union Bq25798Reg09TerminationControl {
    struct {
        uint8_t ITERM : 5;
        uint8_t STOP_WD_CHG : 1;
        uint8_t REG_RST : 1;
        uint8_t : 1;
    };
    uint8_t value;
};

// Register 0x0F.
union Bq25798Reg0FChargerControl0 {
    struct {
        uint8_t EN_BACKUP : 1;
        uint8_t EN_TERM : 1;
        uint8_t EN_HIZ : 1;
        uint8_t FORCE_ICO : 1;
        uint8_t EN_ICO : 1;
        uint8_t EN_CHG : 1;
        uint8_t FORCE_IBATDIS : 1;
        uint8_t EN_AUTO_IBATDIS : 1;
    };
    uint8_t value;
};

// Register 0x10. WATCHDOG 0 turns the watchdog off.
union Bq25798Reg10ChargerControl1 {
    struct {
        uint8_t WATCHDOG : 3;
        uint8_t WD_RST : 1;
        uint8_t VAC_OVP : 2;
        uint8_t VBUS_BACKUP : 2;
    };
    uint8_t value;
};

// Register 0x11.
union Bq25798Reg11ChargerControl2 {
    struct {
        uint8_t SDRV_DLY : 1;
        uint8_t SDRV_CTRL : 2;
        uint8_t HVDCP_EN : 1;
        uint8_t EN_9V : 1;
        uint8_t EN_12V : 1;
        uint8_t AUTO_INDET_EN : 1;
        uint8_t FORCE_INDET : 1;
    };
    uint8_t value;
};

// Register 0x12.
union Bq25798Reg12ChargerControl3 {
    struct {
        uint8_t DIS_FWD_OOA : 1;
        uint8_t DIS_OTG_OOA : 1;
        uint8_t DIS_LDO : 1;
        uint8_t WKUP_DLY : 1;
        uint8_t PFM_FWD_DIS : 1;
        uint8_t PFM_OTG_DIS : 1;
        uint8_t EN_OTG : 1;
        uint8_t DIS_ACDRV : 1;
    };
    uint8_t value;
};

// Register 0x14.
union Bq25798Reg14ChargerControl5 {
    struct {
        uint8_t EN_BATOC : 1;
        uint8_t EN_EXTILIM : 1;
        uint8_t EN_IINDPM : 1;
        uint8_t IBAT_REG : 2;
        uint8_t EN_IBAT : 1;
        uint8_t : 1;
        uint8_t SFET_PRESENT : 1;
    };
    uint8_t value;
};

// Register 0x17.
union Bq25798Reg17NtcControl0 {
    struct {
        uint8_t : 1;
        uint8_t JEITA_ISETC : 2;
        uint8_t JEITA_ISETH : 2;
        uint8_t JEITA_VSET : 3;
    };
    uint8_t value;
};

// Register 0x18 and the temperatures its thresholds stand for (°C).
typedef enum : uint8_t {
    TsCool_5 = 0,
    TsCool_10 = 1,
    TsCool_15 = 2,
    TsCool_20 = 3,
} Bq25798TsCool;
typedef enum : uint8_t {
    TsWarm_40 = 0,
    TsWarm_45 = 1,
    TsWarm_50 = 2,
    TsWarm_55 = 3,
} Bq25798TsWarm;
typedef enum : uint8_t {
    BHot_55 = 0,
    BHot_60 = 1,
    BHot_65 = 2,
    BHot_Disable = 3,
} Bq25798BHot;
typedef enum : uint8_t {
    BCold_n10 = 0,
    BCold_n20 = 1,
} Bq25798BCold;
union Bq25798Reg18NtcControl1 {
    struct {
        uint8_t TS_IGNORE : 1;
        uint8_t BCOLD : 1;
        uint8_t BHOT : 2;
        uint8_t TS_WARM : 2;
        uint8_t TS_COOL : 2;
    };
    uint8_t value;
};

// Register 0x2E.
union Bq25798Reg2EAdcControl {
    struct {
        uint8_t : 2;
        uint8_t ADC_AVG_INIT : 1;
        uint8_t ADC_AVG : 1;
        uint8_t ADC_SAMPLE : 2;
        uint8_t ADC_RATE : 1;
        uint8_t ADC_EN : 1;
    };
    uint8_t value;
};

// Register 0x48: PN 3 is the BQ25798.
union Bq25798Reg48PartInformation {
    struct {
        uint8_t DEV_REV : 3;
        uint8_t PN : 3;
        uint8_t : 2;
    };
    uint8_t value;
};

typedef enum : uint8_t {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum : uint8_t {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum : uint8_t {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

// The charger status registers 0x1B-0x1F, bit by bit.
union Bq25798ChargerStatus {
    struct {
        uint8_t vbus_present : 1;
        uint8_t ac1_present : 1;
        uint8_t ac2_present : 1;
        uint8_t power_good : 1;
        uint8_t : 1;
        uint8_t wd : 1;
        uint8_t vindpm_votg : 1;
        uint8_t iindpm_iotg : 1;

        uint8_t bc1_2_done_stat : 1;
        uint8_t vbus_stat : 4;  // Bq25798ChargerStatusVbusStat
        uint8_t chg_stat : 3;   // Bq25798ChargerStatusChargeStat

        uint8_t vbat_present_stat : 1;
        uint8_t dpdm_stat : 1;
        uint8_t treg_stat : 1;
        uint8_t : 3;
        uint8_t ico_stat : 2;  // Bq25798ChargerStatusIco

        uint8_t : 1;
        uint8_t prechg_timer_stat : 1;
        uint8_t trichg_timer_stat : 1;
        uint8_t chg_timer_stat : 1;
        uint8_t vsys_stat : 1;
        uint8_t adc_done_stat : 1;
        uint8_t acrb1_stat : 1;
        uint8_t acrb2_stat : 1;

        uint8_t ts_hot_stat : 1;
        uint8_t ts_warm_stat : 1;
        uint8_t ts_cool_stat : 1;
        uint8_t ts_cold_stat : 1;
        uint8_t vbat_otg_low_stat : 1;
        uint8_t : 3;
    };
    uint8_t data[5];
};
static_assert(sizeof(Bq25798ChargerStatus) == 5);

// The fault status registers 0x20-0x21.
union Bq25798ChargerFault {
    struct {
        uint8_t vac1_ovp : 1;
        uint8_t vac2_ovp : 1;
        uint8_t conv_ocp : 1;
        uint8_t ibat_ocp : 1;
        uint8_t ibus_ocp : 1;
        uint8_t vbat_ovp : 1;
        uint8_t vbus_ovp : 1;
        uint8_t ibat_reg : 1;

        uint8_t : 2;
        uint8_t therm_shut : 1;
        uint8_t : 1;
        uint8_t otg_uvp : 1;
        uint8_t otg_ovp : 1;
        uint8_t vsys_ovp : 1;
        uint8_t vsys_short : 1;
    };
    uint8_t data[2];
};
static_assert(sizeof(Bq25798ChargerFault) == 2);

// The interrupt flags of registers 0x22-0x25 as one word (0x22 in the lowest byte).
enum Bq25798ChargerFlag : uint32_t {
    Bq25798ChargerFlagVbusPresent = 0x1,
    Bq25798ChargerFlagAC1Present = 0x2,
    Bq25798ChargerFlagAC2Present = 0x4,
    Bq25798ChargerFlagPowerGood = 0x8,
    Bq25798ChargerFlagPoorSrc = 0x10,
    Bq25798ChargerFlagWd = 0x20,
    Bq25798ChargerFlagVindpmVotg = 0x40,
    Bq25798ChargerFlagIindpmIotg = 0x80,
    Bq25798ChargerFlagBC12Done = 0x100,
    Bq25798ChargerFlagVbatPresent = 0x200,
    Bq25798ChargerFlagThermReg = 0x400,
    Bq25798ChargerFlagVbusStatus = 0x1000,
    Bq25798ChargerFlagICOStatus = 0x4000,
    Bq25798ChargerFlagChargeStatus = 0x8000,
    Bq25798ChargerFlagTopOffTmr = 0x10000,
    Bq25798ChargerFlagPreChgTmr = 0x20000,
    Bq25798ChargerFlagTrickleChgTmr = 0x40000,
    Bq25798ChargerFlagFastChgTmr = 0x80000,
    Bq25798ChargerFlagVsysMinReg = 0x100000,
    Bq25798ChargerFlagAdcDone = 0x200000,
    Bq25798ChargerFlagDpDmDone = 0x400000,
    Bq25798ChargerFlagTsHot = 0x1000000,
    Bq25798ChargerFlagTsWarm = 0x2000000,
    Bq25798ChargerFlagTsCool = 0x4000000,
    Bq25798ChargerFlagTsCold = 0x8000000,
    Bq25798ChargerFlagVbatOtgLow = 0x10000000,
};

// The ADC's readings. The currents are signed (negative: the battery discharges, or VBUS is
// sourced); so is the die temperature.
struct Bq25798AdcValues {
    uint16_t bat_v;      // mV
    int16_t bat_i;       // mA
    uint16_t usb_v;      // mV
    int16_t usb_i;       // mA
    uint16_t sys_v;      // mV
    float temp_bat_pct;  // TS as % of the regulator voltage
    float temp_charger;  // die temperature, °C
};

// The power switch (SDRV_CTRL).
typedef enum : uint8_t {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,    // shipping mode
    Bq25798PowerReset = 3,  // system power reset
} Bq25798PowerSwitch;

constexpr uint8_t kBq25798Address = 0xD6;
constexpr uint32_t kBq25798TimeoutMs = 50;
constexpr uint8_t kBq25798PartNumber = 3;
constexpr uint32_t kBq25798InputCurrentMaxMa = 3300;
constexpr uint32_t kBq25798ChargeCurrentMaxMa = 5000;
constexpr uint32_t kBq25798ChargeVoltageMaxMv = 4200;

// Reads the part information and logs "ret: %u pn: %u rev: %u" under "bq25798"; true when the
// read succeeded and the part is a BQ25798.
bool bq25798_init(VeskHalI2cBusHandle* handle);
// Every register back to its default (REG_RST).
bool bq25798_reset(VeskHalI2cBusHandle* handle);
// The configuration applied after init and reset: watchdog off, only the VBUS-present change
// raises the interrupt line (every other charger flag and every fault masked), ADC on and
// continuous, no high-voltage adapter requests and power switch idle, forward PFM off, battery
// current sensing with the ship FET present and the ILIM pin ignored, the JEITA profile and
// thermistor thresholds, 500 mA input limit. Stops at the first step that fails and returns false.
bool bq25798_set_cfg(VeskHalI2cBusHandle* handle);
// Register 0x2E = ADC_EN only.
bool bq25798_adc_enable(VeskHalI2cBusHandle* handle, bool enabled);

bool bq25798_get_charger_status(VeskHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(VeskHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// The four flag registers as one word; reading clears them in the chip. `flags` is written only
// when the read succeeded.
bool bq25798_get_charger_irq_flags(VeskHalI2cBusHandle* handle, uint32_t* flags);
// IBUS, IBAT, VBUS, then VBAT, VSYS, TS, TDIE; false when either read fails (after a failed second
// read the first three fields are already filled).
bool bq25798_get_adc_values(VeskHalI2cBusHandle* handle, Bq25798AdcValues* values);

// Limits: above the maximum crashes.
bool bq25798_set_input_current_limit(VeskHalI2cBusHandle* handle, uint32_t ma);
bool bq25798_set_charge_current_limit(VeskHalI2cBusHandle* handle, uint32_t ma);
bool bq25798_set_charge_voltage_limit(VeskHalI2cBusHandle* handle, uint32_t mv);

// EN_CHG in 0x0F, read-modify-write.
bool bq25798_charge_enable(VeskHalI2cBusHandle* handle, bool enabled);
// SDRV_CTRL = mode with no added delay (SDRV_DLY set), keeping bits 3-7 of 0x11; a mode above
// Bq25798PowerReset crashes.
bool bq25798_power_switch(VeskHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

// The register helpers at the charger's address with its time-out; failures are logged.
bool bq25798_read_mem(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len);
bool bq25798_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t* value);
bool bq25798_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t value);
bool bq25798_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t reg, uint16_t value);
