// Pin configuration and the sixteen external-interrupt lines.
//
// A pin names its port's register block and its bit. Configuring a pin and registering an EXTI
// callback run inside the core critical section, from any thread. EXTI line n serves pin n of
// whichever port was configured for it last; its callback runs in interrupt context (controller
// priority 10) and must not block. Misuse (a bad pin, mode or pull, a second callback on a line)
// crashes.
#pragma once

#include <stdint.h>

#include <mcu/gpio.h>

typedef struct {
    McuGpioPort* port;  // the port's register block
    uint16_t pin;       // a mask with exactly one bit set
} GpioPin;

typedef enum : uint8_t {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum : uint8_t {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum : uint8_t {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

// The chip's alternate-function numbers 0-15, and none.
typedef enum : uint8_t {
    GpioAltFn0 = 0,
    GpioAltFn1 = 1,
    GpioAltFn2 = 2,
    GpioAltFn3 = 3,
    GpioAltFn4 = 4,
    GpioAltFn5 = 5,
    GpioAltFn6 = 6,
    GpioAltFn7 = 7,
    GpioAltFn8 = 8,
    GpioAltFn9 = 9,
    GpioAltFn10 = 10,
    GpioAltFn11 = 11,
    GpioAltFn12 = 12,
    GpioAltFn13 = 13,
    GpioAltFn14 = 14,
    GpioAltFn15 = 15,
    GpioAltFnUnused = 16,
} GpioAltFn;

typedef void (*GpioExtiCallback)(void* context);

// An EXTI line's slot; the module keeps one per line (pin number 0-15, whatever the port).
typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

// The row type of named-pin lists (the layer keeps none itself).
typedef struct {
    GpioPin pin;
    const char* name;
    uint8_t number;
    bool debug;
} GpioPinRecord;

// Configures a pin, inside the critical section: speed, pull (mirrored into the power
// controller's standby pulls of the port), then the mode. Interrupt and event modes make the pin
// an input, route its EXTI line to this port and set the line's triggers (and, for events, its
// event mask), leaving the line's interrupt closed (see add_int_callback). Any other mode first
// closes the line if it is routed to this port and open, clearing its pending bits and triggers;
// the alternate-function modes select `alt_fn`. A port other than A-J or a mask without exactly one
// bit crashes with "Invalid argument", as do a bad speed and, in an alternate-function mode, an
// alternate function above 15; a bad pull with "Incorrect GpioPull"; a bad mode with "Incorrect
// GpioMode".
void vesk_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);
// init_ex without an alternate function: the alternate-function modes crash here.
void vesk_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
// init with no pull and low speed.
void vesk_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

// The index of the lowest set bit of the mask (16 when none is set).
uint8_t vesk_hal_gpio_get_pin_num(const GpioPin* pin);

// Crashes with "Invalid argument".
[[noreturn]] void vesk_hal_gpio_invalid_argument_crash(void);

// Attaches `callback` to the EXTI line of the pin's number and opens the line. A null pin or
// callback crashes; so does a line that has a callback already (one per line, whatever the port).
void vesk_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context);
// Opens / closes the line; closing also clears its rising and falling pending bits.
void vesk_hal_gpio_enable_int_callback(const GpioPin* pin);
void vesk_hal_gpio_disable_int_callback(const GpioPin* pin);
// Closes the line, clears both pending bits and empties the slot.
void vesk_hal_gpio_remove_int_callback(const GpioPin* pin);

// The pin's output latch set (true) or reset, through the port's bit set/reset register.
inline void vesk_hal_gpio_write(const GpioPin* pin, bool state) {
    mcu_gpio_write_bsrr(pin->port, state ? pin->pin : static_cast<uint32_t>(pin->pin) << 16);
}
// The pin's input data bit.
inline bool vesk_hal_gpio_read(const GpioPin* pin) {
    return (mcu_gpio_read_idr(pin->port) & pin->pin) != 0;
}
