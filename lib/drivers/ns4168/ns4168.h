// The NS4168 class-D audio amplifier. Its single control pin both enables it and selects its
// high-pass filter: a low of 120 µs, then as many rising edges as the filter's pulse count, 5 µs
// apart; the pin held low switches it off.
#pragma once

#include <stdint.h>

#include "vesk_hal_gpio.h"

// The filters' pulse counts (there is no count 2).
typedef enum : uint8_t {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

typedef struct {
    GpioPin gpio_pin;  // the control pin
} NS4168;

// An amplifier on `pin` (copied), from the heap; a null pin crashes.
NS4168* ns4168_alloc(const GpioPin* pin);
// The control pin driven low as a push-pull output: the amplifier off.
void ns4168_init(NS4168* ns4168);
// Switches the amplifier on with the filter `hpf`: the pulse train, inside the critical section so
// that no interrupt stretches a pulse, then 10 ms for the amplifier to settle (a kernel delay
// where the caller may block). A value that is no filter crashes.
void ns4168_power_on(NS4168* ns4168, Ns4168Hpf hpf);
// The control pin low: the amplifier off.
void ns4168_power_off(NS4168* ns4168);
