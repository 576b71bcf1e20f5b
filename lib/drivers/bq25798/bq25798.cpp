/*
 * Wraps the charger's registers in 8- and 16-bit reads and writes at its address, and builds the
 * chip's bring-up, readings and controls on them. bq25798_init confirms the part number, and
 * bq25798_set_cfg applies the configuration step by step. The limit setters, charge enable and
 * power switch each touch one register. Registers that hold fields this driver does not set go
 * through read_modify_write, which keeps the other bits. Registers wholly defined here are written
 * outright. Nothing in this file acquires the bus.
 */
#include "bq25798.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr char kTag[] = "bq25798";

constexpr uint8_t kWatchdogOff = 0;
// Charger masks 0-3: every flag masked but the VBUS-present change. Fault masks 0-1: every fault
// masked (their defined bits).
constexpr uint8_t kChargerMasks[] = {0xFE, 0xFF, 0xFF, 0xFF};
// 0xF4 sets bits 2 and 4-7 of the second fault mask, the bits Bq25798ChargerFault defines in its
// second byte (therm_shut, otg_uvp, otg_ovp, vsys_ovp, vsys_short).
constexpr uint8_t kFaultMasks[] = {0xFF, 0xF4};
constexpr uint8_t kAdcContinuous15Bit = 0x80;  // ADC_EN, continuous, 15-bit, no averaging
constexpr uint8_t kControl2Plain = 0x00;       // no HVDCP, no 9 V / 12 V, no D+/D- detection, idle
constexpr uint8_t kNtcControl0 = 0x72;         // JEITA_VSET 3, JEITA_ISETH 2, JEITA_ISETC 1
// Applied as the last step of bq25798_set_cfg: 500 / 10 writes 50 into 0x06.
constexpr uint32_t kStartInputCurrentMa = 500;
constexpr uint8_t kControl2KeptBits = 0xF8;  // bits 3-7 of 0x11 across a power-switch change
constexpr uint16_t kChargeCurrentMask = 0x1FF;
constexpr uint16_t kChargeVoltageMask = 0x7FF;
// For example, a TS reading of 512 × 0.0976563 ≈ 50.0% of the regulator voltage.
constexpr float kTsPercentPerStep = 0.0976563f;
// Applied to the signed die reading: raw 0xFFF6 is −10 steps, which is −5.0 °C.
constexpr float kDieCelsiusPerStep = 0.5f;

// Cool 5 °C, warm 55 °C, hot 60 °C, cold −10 °C, thermistor not ignored. Every field of 0x18 is
// set here, so the register is written whole.
constexpr Bq25798Reg18NtcControl1 ntc_control1() {
    Bq25798Reg18NtcControl1 r{};
    r.TS_COOL = TsCool_5;
    r.TS_WARM = TsWarm_55;
    r.BHOT = BHot_60;
    r.BCOLD = BCold_n10;
    r.TS_IGNORE = 0;
    return r;
}

uint16_t be16(const uint8_t* p) {
    // High byte first, as the chip stores its 16-bit registers: {0x01, 0xF4} gives 500.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Reads `reg`, lets `change` modify it, writes it back; a failed read writes nothing.
template <typename Change>
bool read_modify_write(VeskHalI2cBusHandle* handle, uint8_t reg, Change change) {
    uint8_t value = 0;
    if (!bq25798_read_reg_8(handle, reg, &value)) return false;
    return bq25798_write_reg_8(handle, reg, change(value));
}

}  // namespace

bool bq25798_read_mem(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len) {
    vesk_check(handle != nullptr && data != nullptr);
    const bool ok =
        vesk_hal_i2c_read_mem(handle, kBq25798Address, reg, data, len, kBq25798TimeoutMs);
    if (!ok) vesk_log_error(kTag, "read of %u bytes from 0x%02X failed", (unsigned)len, reg);
    return ok;
}

bool bq25798_read_reg_8(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t* value) {
    vesk_check(handle != nullptr && value != nullptr);
    const bool ok = vesk_hal_i2c_read_reg_8(handle, kBq25798Address, reg, value, kBq25798TimeoutMs);
    if (!ok) vesk_log_error(kTag, "read of 0x%02X failed", reg);
    return ok;
}

bool bq25798_write_reg_8(VeskHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    vesk_check(handle != nullptr);
    const bool ok =
        vesk_hal_i2c_write_reg_8(handle, kBq25798Address, reg, value, kBq25798TimeoutMs);
    if (!ok) vesk_log_error(kTag, "write of 0x%02X to 0x%02X failed", value, reg);
    return ok;
}

bool bq25798_write_reg_16(VeskHalI2cBusHandle* handle, uint8_t reg, uint16_t value) {
    vesk_check(handle != nullptr);
    const bool ok =
        vesk_hal_i2c_write_reg_16(handle, kBq25798Address, reg, value, kBq25798TimeoutMs);
    if (!ok) vesk_log_error(kTag, "write of 0x%04X to 0x%02X failed", value, reg);
    return ok;
}

bool bq25798_init(VeskHalI2cBusHandle* handle) {
    Bq25798Reg48PartInformation part{};
    const bool ok = bq25798_read_reg_8(handle, Bq25798RegPartInformation, &part.value);
    // Clears whatever a failed read left behind, so the log shows pn 0 and rev 0.
    if (!ok) part.value = 0;
    vesk_log_info(kTag, "ret: %u pn: %u rev: %u", ok ? 1u : 0u, (unsigned)part.PN,
                  (unsigned)part.DEV_REV);
    // A chip that answers but reports another part number still fails here.
    return ok && part.PN == kBq25798PartNumber;
}

bool bq25798_reset(VeskHalI2cBusHandle* handle) {
    // Zero-initialised, so only REG_RST (bit 6, 0x40) is set and the other termination bits go out
    // as 0.
    Bq25798Reg09TerminationControl r{};
    r.REG_RST = 1;
    return bq25798_write_reg_8(handle, Bq25798RegTerminationControl, r.value);
}

bool bq25798_set_cfg(VeskHalI2cBusHandle* handle) {
    // The watchdog step comes first, with WD_RST set in the same write. VAC_OVP and VBUS_BACKUP
    // keep their values.
    const bool watchdog_off = read_modify_write(handle, Bq25798RegChargerControl1, [](uint8_t v) {
        Bq25798Reg10ChargerControl1 r{.value = v};
        r.WD_RST = 1;
        r.WATCHDOG = kWatchdogOff;
        return r.value;
    });
    if (!watchdog_off) return false;
    // The mask registers are consecutive: 0x28-0x2B here, then 0x2C-0x2D below. A failed write
    // returns at once and leaves the later masks as they were.
    for (uint8_t i = 0; i < sizeof kChargerMasks; ++i) {
        if (!bq25798_write_reg_8(handle, Bq25798RegChargerMask0 + i, kChargerMasks[i]))
            return false;
    }
    for (uint8_t i = 0; i < sizeof kFaultMasks; ++i) {
        if (!bq25798_write_reg_8(handle, Bq25798RegFaultMask0 + i, kFaultMasks[i])) return false;
    }
    if (!bq25798_write_reg_8(handle, Bq25798RegAdcControl, kAdcContinuous15Bit)) return false;
    // Written whole: SDRV_CTRL 0 leaves the power switch idle, and every input-detection and
    // high-voltage bit is off.
    if (!bq25798_write_reg_8(handle, Bq25798RegChargerControl2, kControl2Plain)) return false;
    // Only PFM_FWD_DIS changes; the OTG, LDO and other bits of 0x12 are kept.
    const bool pfm = read_modify_write(handle, Bq25798RegChargerControl3, [](uint8_t v) {
        Bq25798Reg12ChargerControl3 r{.value = v};
        r.PFM_FWD_DIS = 1;
        return r.value;
    });
    if (!pfm) return false;
    const bool sensing = read_modify_write(handle, Bq25798RegChargerControl5, [](uint8_t v) {
        Bq25798Reg14ChargerControl5 r{.value = v};
        r.EN_EXTILIM = 0;
        r.EN_IBAT = 1;
        r.SFET_PRESENT = 1;
        return r.value;
    });
    if (!sensing) return false;
    if (!bq25798_write_reg_8(handle, Bq25798RegNtcControl0, kNtcControl0)) return false;
    if (!bq25798_write_reg_8(handle, Bq25798RegNtcControl1, ntc_control1().value)) return false;
    return bq25798_set_input_current_limit(handle, kStartInputCurrentMa);
}

bool bq25798_adc_enable(VeskHalI2cBusHandle* handle, bool enabled) {
    Bq25798Reg2EAdcControl r{};
    r.ADC_EN = enabled ? 1 : 0;
    // Written whole, so enabling gives 0x80 (continuous, 15-bit) and disabling gives 0x00. Any
    // other ADC settings in 0x2E are overwritten.
    return bq25798_write_reg_8(handle, Bq25798RegAdcControl, r.value);
}

bool bq25798_get_charger_status(VeskHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    vesk_check(status != nullptr);
    return bq25798_read_mem(handle, Bq25798RegChargerStatus0, status->data, sizeof status->data);
}

bool bq25798_get_charger_fault(VeskHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    vesk_check(fault != nullptr);
    return bq25798_read_mem(handle, Bq25798RegFaultStatus0, fault->data, sizeof fault->data);
}

bool bq25798_get_charger_irq_flags(VeskHalI2cBusHandle* handle, uint32_t* flags) {
    vesk_check(flags != nullptr);
    uint8_t bytes[4] = {};
    if (!bq25798_read_mem(handle, Bq25798RegChargerFlag0, bytes, sizeof bytes)) return false;
    *flags = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
             uint32_t{bytes[3]} << 24;
    return true;
}

bool bq25798_get_adc_values(VeskHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vesk_check(values != nullptr);
    uint8_t currents[6] = {};
    // 0x31-0x36 hold IBUS, IBAT and VBUS; the second read starts at 0x3B for the other four
    // readings.
    if (!bq25798_read_mem(handle, Bq25798RegIbusAdc, currents, sizeof currents)) return false;
    // IBUS, IBAT and TDIE are two's complement in the chip.
    values->usb_i = static_cast<int16_t>(be16(&currents[0]));
    values->bat_i = static_cast<int16_t>(be16(&currents[2]));
    values->usb_v = be16(&currents[4]);
    uint8_t rest[8] = {};
    if (!bq25798_read_mem(handle, Bq25798RegVbatAdc, rest, sizeof rest)) return false;
    values->bat_v = be16(&rest[0]);
    values->sys_v = be16(&rest[2]);
    values->temp_bat_pct = static_cast<float>(be16(&rest[4])) * kTsPercentPerStep;
    // TDIE goes through int16_t before float, so readings below zero stay negative.
    values->temp_charger =
        static_cast<float>(static_cast<int16_t>(be16(&rest[6]))) * kDieCelsiusPerStep;
    return true;
}

bool bq25798_set_input_current_limit(VeskHalI2cBusHandle* handle, uint32_t ma) {
    // Truncates to 10 mA steps: 1234 mA writes 123, which means 1230 mA. The check keeps the
    // written value at most 330.
    vesk_check(ma <= kBq25798InputCurrentMaxMa);
    return bq25798_write_reg_16(handle, Bq25798RegInputCurrentLimit,
                                static_cast<uint16_t>(ma / 10));
}

bool bq25798_set_charge_current_limit(VeskHalI2cBusHandle* handle, uint32_t ma) {
    vesk_check(ma <= kBq25798ChargeCurrentMaxMa);
    // The mask keeps 9 bits. A checked value, at most 5000 / 10 = 500, already fits.
    return bq25798_write_reg_16(handle, Bq25798RegChargeCurrentLimit,
                                static_cast<uint16_t>((ma / 10) & kChargeCurrentMask));
}

bool bq25798_set_charge_voltage_limit(VeskHalI2cBusHandle* handle, uint32_t mv) {
    vesk_check(mv <= kBq25798ChargeVoltageMaxMv);
    // The mask keeps 11 bits. The checked maximum, 4200 / 10 = 420, fits.
    return bq25798_write_reg_16(handle, Bq25798RegChargeVoltageLimit,
                                static_cast<uint16_t>((mv / 10) & kChargeVoltageMask));
}

bool bq25798_charge_enable(VeskHalI2cBusHandle* handle, bool enabled) {
    // The other bits of 0x0F are kept; a failed read leaves charging as it was.
    return read_modify_write(handle, Bq25798RegChargerControl0, [enabled](uint8_t v) {
        Bq25798Reg0FChargerControl0 r{.value = v};
        r.EN_CHG = enabled ? 1 : 0;
        return r.value;
    });
}

bool bq25798_power_switch(VeskHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // Keeps the mode within SDRV_CTRL's two bits.
    vesk_check(mode <= Bq25798PowerReset);
    return read_modify_write(handle, Bq25798RegChargerControl2, [mode](uint8_t v) {
        // Bits 0-2 are cleared and then rebuilt. Example: from 0x00 with Bq25798PowerOff, SDRV_DLY
        // 1 and SDRV_CTRL 2 give 0x05.
        Bq25798Reg11ChargerControl2 r{.value = static_cast<uint8_t>(v & kControl2KeptBits)};
        r.SDRV_DLY = 1;
        r.SDRV_CTRL = mode;
        return r.value;
    });
}
