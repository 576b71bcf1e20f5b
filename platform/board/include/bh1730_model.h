// Model of the BH1730 ambient light sensor on I2C1 (7-bit address 0x29). Written from the chip's
// published register map and behaviour.
//
// Registers are reached through a command byte: bit 7 set, bits 6:5 the transaction (00: the
// register at bits 4:0, with the pointer going up by one after each byte; 11: the special command
// at bits 4:0: 1 interrupt reset, 2 stop and 3 start a manual integration, 4 software reset);
// anything else is not acknowledged. Registers: control 0x00 (POWER, ADC_EN, DATA_SEL, ONE_TIME,
// ADC_VALID read-only, ADC_INTR), timing 0x01 (ITIME, 0xDA at reset), interrupt 0x02, thresholds
// 0x03-0x06, gain 0x07 (bits 1:0: x1, x2, x64, x128), part id 0x12 (0x71), DATA0 0x14-0x15 and
// DATA1 0x16-0x17 (little-endian).
//
// Conversions. With POWER and ADC_EN set the sensor integrates for 2.8 us x 964 x (256 - ITIME)
// (102.57 ms at 0xDA), back to back; a write of the control, timing or gain register starts the
// next integration afresh. DATA0 and DATA1 read 0 until the first integration has ended, then hold
// the latest one's counts (ADC_VALID set); with ONE_TIME the sensor stops after one (ADC_EN
// cleared). An integration shows the scenario as it was during the whole integration: one that a
// change of the light fell into still shows the light before the change.
//
// Scenario: the light in lux and the ratio of infrared to visible counts (DATA1 / DATA0), turned
// into counts through the datasheet's lux formula at the programmed gain and integration time
// (counts saturate at 65535), or fixed raw counts. The chip's time is the board time; tests let
// it run ahead with bh1730_model_elapse.
//
// Left out: the interrupt output and its thresholds (stored only), the manual integration mode's
// timing, DATA_SEL.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel bh1730_model;

// Scenario controls (model context).
void bh1730_model_set_light(double lux, double ir_ratio);
void bh1730_model_set_counts(uint16_t data0, uint16_t data1);
// The chip's clock runs `ns` ahead of the board time.
void bh1730_model_elapse(uint64_t ns);

// A register as stored (any context; no side effects).
uint8_t bh1730_model_register(uint8_t reg);
