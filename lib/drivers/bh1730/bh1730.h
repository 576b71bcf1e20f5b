// Driver of the BH1730 ambient light sensor on I2C bus 1 (address 0x52, 7-bit 0x29).
//
// Each call acquires the bus and releases it before it returns; transfers have a 50 ms time-out
// and nothing is retried. Registers are reached with a command byte (0x80 | register). A null
// handle or output pointer crashes; an output is written only when its read succeeded.
#pragma once

#include <stdint.h>

#include "vesk_hal_i2c.h"

typedef enum : uint8_t {
    Bh1730RegControl = 0x00,
    Bh1730RegTiming = 0x01,
    Bh1730RegGain = 0x07,
    Bh1730RegData0 = 0x14,  // visible channel, little-endian 16-bit
    Bh1730RegData1 = 0x16,  // infrared channel, little-endian 16-bit
} Bh1730Reg;

constexpr uint8_t kBh1730Command = 0x80;

// Register 0x00.
union Bh1730RegControlBits {
    struct {
        uint8_t POWER : 1;
        uint8_t ADC_EN : 1;
        uint8_t DATA_SEL : 1;
        uint8_t ONE_TIME : 1;
        uint8_t ADC_VALID : 1;
        uint8_t ADC_INTR : 1;
        uint8_t : 2;
    };
    uint8_t value;
};

// Register 0x07: GAIN 0 is x1, 1 x2, 2 x64, 3 x128.
union Bh1730RegGainBits {
    struct {
        uint8_t GAIN : 2;
        uint8_t : 6;
    };
    uint8_t value;
};

constexpr uint8_t kBh1730Address = 0x52;
constexpr uint32_t kBh1730TimeoutMs = 50;
// Timing 0xDA (218): an integration time of 2.8 us x 964 x (256 - 218) = 102.5696 ms.
constexpr uint8_t kBh1730Timing = 0xDA;
constexpr float kBh1730IntegrationMs = 102.5696f;

// Power on with the ADC running continuously, timing 0xDA, gain x1. Stops at the first write that
// fails (the bus released) and returns false.
bool bh1730_init(VeskHalI2cBusHandle* handle);
// The latest conversion of one channel.
bool bh1730_read_raw_data0(VeskHalI2cBusHandle* handle, uint16_t* value);
bool bh1730_read_raw_data1(VeskHalI2cBusHandle* handle, uint16_t* value);
// Both channels in one transfer, turned into lux (never below 0).
bool bh1730_read_lux(VeskHalI2cBusHandle* handle, float* lux);
// The lux of a pair of readings at timing 0xDA and gain x1.
float bh1730_lux_from_counts(uint16_t data0, uint16_t data1);
