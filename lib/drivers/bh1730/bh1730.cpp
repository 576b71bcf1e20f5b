/*
 * Drives the BH1730 over I2C. bh1730_init powers the sensor and sets its timing and gain. The raw
 * readers fetch one 16-bit channel, and bh1730_read_lux fetches both channels and passes them to
 * bh1730_lux_from_counts. A BusHold keeps the bus for the span of each public call. write_register
 * takes no hold of its own, so it relies on the one bh1730_init holds, while read_registers takes
 * its own.
 */
#include "bh1730.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr char kTag[] = "bh1730";
constexpr uint8_t kPowerOnContinuous = 0x03;  // POWER, ADC_EN; ONE_TIME clear
constexpr uint8_t kGainX1 = 0x00;
// The datasheet's coefficients are for a 102.6 ms integration at gain x1.
constexpr float kTimeScale = 102.6f / kBh1730IntegrationMs;

struct LuxBranch {
    float ratio_below;
    float data0_coefficient;
    float data1_coefficient;
};
// The rows are searched in order by the ratio data1/data0. The first row whose ratio_below exceeds
// it supplies lux = (c0 × data0 − c1 × data1) × kTimeScale. A ratio of 2.13 or more matches no
// row.
constexpr LuxBranch kLuxBranches[] = {
    {0.26f, 1.290f, 2.733f},
    {0.55f, 0.795f, 0.859f},
    {1.09f, 0.510f, 0.345f},
    {2.13f, 0.276f, 0.130f},
};

// The bus held for the life of the object.
class BusHold {
  public:
    explicit BusHold(VeskHalI2cBusHandle* handle) : handle_(handle) {
        vesk_check(handle != nullptr);
        vesk_hal_i2c_acquire(handle_);
    }
    ~BusHold() { vesk_hal_i2c_release(handle_); }
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;

  private:
    VeskHalI2cBusHandle* handle_;
};

bool write_register(VeskHalI2cBusHandle* handle, Bh1730Reg reg, uint8_t value) {
    const bool ok = vesk_hal_i2c_write_reg_8(handle, kBh1730Address, kBh1730Command | reg, value,
                                             kBh1730TimeoutMs);
    if (!ok) vesk_log_error(kTag, "write of 0x%02X to 0x%02X failed", value, (unsigned)reg);
    return ok;
}

bool read_registers(VeskHalI2cBusHandle* handle, Bh1730Reg reg, uint8_t* data, size_t len) {
    BusHold hold(handle);
    const bool ok = vesk_hal_i2c_read_mem(handle, kBh1730Address, kBh1730Command | reg, data, len,
                                          kBh1730TimeoutMs);
    if (!ok)
        vesk_log_error(kTag, "read of %u bytes from 0x%02X failed", (unsigned)len, (unsigned)reg);
    return ok;
}

uint16_t le16(const uint8_t* p) {
    // Low byte first: bytes {0x34, 0x12} give 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool read_channel(VeskHalI2cBusHandle* handle, Bh1730Reg reg, uint16_t* value) {
    vesk_check(value != nullptr);
    uint8_t bytes[2];
    if (!read_registers(handle, reg, bytes, sizeof bytes)) return false;
    *value = le16(bytes);
    return true;
}

}  // namespace

bool bh1730_init(VeskHalI2cBusHandle* handle) {
    BusHold hold(handle);
    return write_register(handle, Bh1730RegControl, kPowerOnContinuous) &&
           write_register(handle, Bh1730RegTiming, kBh1730Timing) &&
           write_register(handle, Bh1730RegGain, kGainX1);
}

bool bh1730_read_raw_data0(VeskHalI2cBusHandle* handle, uint16_t* value) {
    return read_channel(handle, Bh1730RegData0, value);
}

bool bh1730_read_raw_data1(VeskHalI2cBusHandle* handle, uint16_t* value) {
    return read_channel(handle, Bh1730RegData1, value);
}

bool bh1730_read_lux(VeskHalI2cBusHandle* handle, float* lux) {
    vesk_check(lux != nullptr);
    uint8_t bytes[4];
    // Four bytes from 0x14 cover data0 (0x14-0x15) and data1 (0x16-0x17), so both channels come
    // from the same transfer.
    if (!read_registers(handle, Bh1730RegData0, bytes, sizeof bytes)) return false;
    *lux = bh1730_lux_from_counts(le16(&bytes[0]), le16(&bytes[2]));
    return true;
}

float bh1730_lux_from_counts(uint16_t data0, uint16_t data1) {
    // No light on the visible channel gives 0 and keeps the ratio from dividing by zero.
    if (data0 == 0) return 0.0f;
    const float d0 = data0;
    const float d1 = data1;
    const float ratio = d1 / d0;
    // Example: data0 1000 and data1 200 give ratio 0.2, which falls in the first row: (1290 −
    // 546.6) × 1.0003 ≈ 743.6 lux.
    for (const LuxBranch& b : kLuxBranches) {
        if (ratio < b.ratio_below) {
            const float lux = (b.data0_coefficient * d0 - b.data1_coefficient * d1) * kTimeScale;
            // Just below the last branch's limit the formula dips under zero.
            return lux > 0.0f ? lux : 0.0f;
        }
    }
    return 0.0f;
}
