// Port of the general-purpose I/O ports GPIOA to GPIOJ: per pin its mode (MODER), output type
// (OTYPER), speed (OSPEEDR), pull resistor (PUPDR) and alternate function (AFRL/AFRH), and per
// port the input data (IDR) and the bit set/reset register (BSRR). A port's registers respond only
// while its clock runs (RCC AHB2ENR1 GPIOxEN): without it writes are lost and reads give zero.
#pragma once

#include <stdint.h>

// A port's register block. Firmware only takes its address (a pin object names its port by it)
// and hands that to the functions below.
struct McuGpioPort;
extern McuGpioPort mcu_gpio_a;
extern McuGpioPort mcu_gpio_b;
extern McuGpioPort mcu_gpio_c;
extern McuGpioPort mcu_gpio_d;
extern McuGpioPort mcu_gpio_e;
extern McuGpioPort mcu_gpio_f;
extern McuGpioPort mcu_gpio_g;
extern McuGpioPort mcu_gpio_h;
extern McuGpioPort mcu_gpio_i;
extern McuGpioPort mcu_gpio_j;

constexpr uint32_t kMcuGpioPortCount = 10;
constexpr uint32_t kMcuGpioPinCount = 16;

// The port's index, 0 for GPIOA to 9 for GPIOJ; kMcuGpioPortCount for an address that is no port.
uint32_t mcu_gpio_port_index(const McuGpioPort* port);

// MODER values.
typedef enum : uint8_t {
    McuGpioModeInput = 0,
    McuGpioModeOutput = 1,
    McuGpioModeAlternate = 2,
    McuGpioModeAnalog = 3,  // the reset state of most pins: input buffer off, reads 0
} McuGpioMode;

// PUPDR values.
typedef enum : uint8_t {
    McuGpioPullNone = 0,
    McuGpioPullUp = 1,
    McuGpioPullDown = 2,
} McuGpioPull;

// Per pin (`pin` 0-15). The output type: push-pull, or open-drain (the pin is pulled low for a 0
// and released for a 1). The speed: 0 (low) to 3 (very high). The alternate function: 0-15.
void mcu_gpio_set_mode(McuGpioPort* port, uint32_t pin, McuGpioMode mode);
void mcu_gpio_set_open_drain(McuGpioPort* port, uint32_t pin, bool open_drain);
void mcu_gpio_set_speed(McuGpioPort* port, uint32_t pin, uint32_t speed);
void mcu_gpio_set_pull(McuGpioPort* port, uint32_t pin, McuGpioPull pull);
void mcu_gpio_set_alternate(McuGpioPort* port, uint32_t pin, uint32_t function);

// BSRR: bits 0-15 set those pins' output latches, bits 16-31 reset pins 0-15 (set wins when
// both are given).
void mcu_gpio_write_bsrr(McuGpioPort* port, uint32_t bits);
// IDR: the level on each pin of the port (bit n for pin n); 0 for a pin in analog mode.
uint32_t mcu_gpio_read_idr(const McuGpioPort* port);
