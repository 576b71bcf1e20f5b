// Port of the timers the front display's row scan uses: TIM5 (general purpose, 32 bits) and TIM8
// (advanced, 16 bits, with a repetition counter and a main output enable). Fields of CR1 (enable,
// one pulse), CR2 (trigger output), SMCR (slave mode and its trigger input), the prescaler,
// period and compare registers, the output compare modes and enables, DIER (interrupt and DMA
// request enables), SR (flags) and EGR (update generation).
//
// A timer counts from 0 to ARR at the kernel clock over PSC + 1, then updates (UIF; an advanced
// timer only every RCR + 1 periods); a compare channel's flag is set when the count reaches its
// CCR. PSC is loaded at the next update (EGR.UG forces one).
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuTim5 = 0,
    McuTim8 = 1,
    McuTimCount = 2,
} McuTim;

// GPDMA1 request line (REQSEL) of TIM5's update.
constexpr uint32_t kMcuGpdmaRequestTim5Update = 84;
// SMCR.TS: TIM8's internal trigger input that TIM5's trigger output drives.
constexpr uint32_t kMcuTimTrigger8FromTim5 = 3;

// DIER and SR bits: the update and the four compare channels; DIER's DMA request enables are the
// same bits shifted by kMcuTimDmaShift.
constexpr uint32_t kMcuTimFlagUpdate = 1u << 0;
constexpr uint32_t kMcuTimFlagCc1 = 1u << 1;
constexpr uint32_t kMcuTimFlagCc2 = 1u << 2;
constexpr uint32_t kMcuTimFlagCc3 = 1u << 3;
constexpr uint32_t kMcuTimFlagCc4 = 1u << 4;
constexpr uint32_t kMcuTimDmaShift = 8;

// CCMRx.OCxM.
typedef enum : uint8_t {
    McuTimOutputFrozen = 0,
    McuTimOutputActiveOnMatch = 1,
    McuTimOutputInactiveOnMatch = 2,
    McuTimOutputToggle = 3,
    McuTimOutputPwm1 = 6,  // active while the count is below CCR
    McuTimOutputPwm2 = 7,  // active from CCR on
} McuTimOutputMode;

// CR2.MMS: what the trigger output gives.
typedef enum : uint8_t {
    McuTimTriggerOutputReset = 0,
    McuTimTriggerOutputEnable = 1,
    McuTimTriggerOutputUpdate = 2,
} McuTimTriggerOutput;

// SMCR.SMS: how the trigger input acts.
typedef enum : uint8_t {
    McuTimSlaveDisabled = 0,
    McuTimSlaveReset = 4,
    McuTimSlaveGated = 5,
    McuTimSlaveTrigger = 6,  // a trigger starts the counter (CEN set)
} McuTimSlaveMode;

// CR1.CEN.
void mcu_tim_set_enabled(McuTim tim, bool enabled);
bool mcu_tim_is_enabled(McuTim tim);
// CR1.OPM: the counter stops at the update.
void mcu_tim_set_one_pulse(McuTim tim, bool one_pulse);
void mcu_tim_set_prescaler(McuTim tim, uint32_t psc);
void mcu_tim_set_period(McuTim tim, uint32_t arr);
// RCR (TIM8 only).
void mcu_tim_set_repetition(McuTim tim, uint32_t rcr);
// EGR.UG: an update now (the counter back to 0, the prescaler loaded); its flag is cleared again.
void mcu_tim_generate_update(McuTim tim);
// CCRx, channel 1-4.
void mcu_tim_set_compare(McuTim tim, uint32_t channel, uint32_t value);
// CCMRx.OCxM with the preload, and CCER.CCxE: the channel's output on its pin.
void mcu_tim_set_output(McuTim tim, uint32_t channel, McuTimOutputMode mode, bool enabled);
// BDTR.MOE (TIM8 only): the outputs driven.
void mcu_tim_set_main_output(McuTim tim, bool enabled);
void mcu_tim_set_trigger_output(McuTim tim, McuTimTriggerOutput output);
void mcu_tim_set_slave(McuTim tim, McuTimSlaveMode mode, uint32_t trigger_input);
// DIER: interrupt enables (flag bits) and DMA request enables (flag bits << kMcuTimDmaShift).
void mcu_tim_set_dier(McuTim tim, uint32_t dier);
uint32_t mcu_tim_get_dier(McuTim tim);
// SR; writing 0 to a bit clears it, so clear_flags takes the bits to clear.
uint32_t mcu_tim_get_flags(McuTim tim);
void mcu_tim_clear_flags(McuTim tim, uint32_t flags);
