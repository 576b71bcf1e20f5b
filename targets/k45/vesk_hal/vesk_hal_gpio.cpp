/*
 * Configures pins and serves the sixteen EXTI lines. Every public entry validates its pin through
 * checked_place, which yields the port index and the bit number. The bit number is also the EXTI
 * line, so pin n of any port shares line n and its slot in g_interrupts. init_ex sets speed and
 * pull, then either routes the pin to its line (interrupt and event modes) or closes a line it had
 * open and writes the plain mode. The callback functions fill, open, close and empty the slots,
 * and each EXTIn handler passes its line to serve_line.
 */
#include "vesk_hal_gpio.h"

#include <mcu/exti.h>
#include <mcu/pwr.h>
#include <mcu/vectors.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>

namespace {

// One slot per EXTI line, indexed by pin number. It is written inside the critical section and
// read from interrupt context by serve_line, which copies the slot before calling it.
GpioInterrupt g_interrupts[kMcuExtiGpioLineCount] = {};

// The pin's port index and number, for a pin that is one bit of one of the ports A-J.
struct Place {
    uint32_t port;
    uint32_t number;
};

// Rejects a null pin, a port outside the chip's ports and a mask with zero bits or several bits.
// mask & (mask - 1) clears the lowest set bit, so it is zero only for a single bit: 0x0010 &
// 0x000F = 0 passes, while 0x0018 & 0x0017 = 0x0010 fails.
Place checked_place(const GpioPin* pin) {
    if (pin == nullptr) vesk_hal_gpio_invalid_argument_crash();
    const uint32_t port = mcu_gpio_port_index(pin->port);
    const uint32_t mask = pin->pin;
    if (port >= kMcuGpioPortCount || mask == 0 || (mask & (mask - 1)) != 0)
        vesk_hal_gpio_invalid_argument_crash();
    return Place{port, vesk_hal_gpio_get_pin_num(pin)};
}

// A pull outside the three known values crashes before any register is written.
void set_pull(const GpioPin* pin, Place place, GpioPull pull) {
    McuGpioPull value = McuGpioPullNone;
    switch (pull) {
        case GpioPullNo:
            value = McuGpioPullNone;
            break;
        case GpioPullUp:
            value = McuGpioPullUp;
            break;
        case GpioPullDown:
            value = McuGpioPullDown;
            break;
        default:
            vesk_crash("Incorrect GpioPull");
    }
    mcu_gpio_set_pull(pin->port, place.number, value);
    // The same pull while the chip is in standby or shutdown.
    mcu_pwr_set_standby_pull_up(place.port, place.number, pull == GpioPullUp);
    mcu_pwr_set_standby_pull_down(place.port, place.number, pull == GpioPullDown);
}

void clear_pending(uint32_t line) {
    mcu_exti_clear_rising_pending(line);
    mcu_exti_clear_falling_pending(line);
}

// The interrupt is masked before the pending bits are cleared, so an edge that lands between the
// two steps is dropped rather than served.
void close_line(uint32_t line) {
    mcu_exti_set_interrupt_unmasked(line, false);
    clear_pending(line);
}

// Modes 6-11: an input whose EXTI line takes its edges.
void route_to_exti(const GpioPin* pin, Place place, GpioMode mode) {
    // The event modes are the last three values (9-11), so one comparison separates them from the
    // interrupt modes 6-8. Mode 9, for example, gives event true, rise true and fall false.
    const bool event = mode >= GpioModeEventRise;
    const bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
    const bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
    mcu_gpio_set_mode(pin->port, place.number, McuGpioModeInput);
    mcu_exti_set_source(place.number, place.port);
    mcu_exti_set_event_unmasked(place.number, event);
    mcu_exti_set_rising_trigger(place.number, rise);
    mcu_exti_set_falling_trigger(place.number, fall);
}

// A line's handler: each pending edge's bit is cleared before the callback runs, so an edge that
// comes during the callback pends again and is served by the next run.
void serve_line(uint32_t line) {
    if (mcu_exti_is_rising_pending(line)) {
        mcu_exti_clear_rising_pending(line);
        const GpioInterrupt slot = g_interrupts[line];
        if (slot.callback) slot.callback(slot.context);
    }
    if (mcu_exti_is_falling_pending(line)) {
        mcu_exti_clear_falling_pending(line);
        const GpioInterrupt slot = g_interrupts[line];
        if (slot.callback) slot.callback(slot.context);
    }
}

}  // namespace

void vesk_hal_gpio_invalid_argument_crash(void) {
    vesk_crash("Invalid argument");
}

// Scans from bit 0 upward and returns the first set bit: 0x0020 gives 5, and an empty mask gives
// kMcuGpioPinCount.
uint8_t vesk_hal_gpio_get_pin_num(const GpioPin* pin) {
    for (uint8_t n = 0; n < kMcuGpioPinCount; ++n) {
        if (pin->pin & (1u << n)) return n;
    }
    return kMcuGpioPinCount;
}

void vesk_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    VeskCriticalSection critical;
    const Place place = checked_place(pin);
    // A speed above GpioSpeedVeryHigh (3) crashes before the first register write, but only after
    // the pin itself has passed validation.
    if (speed > GpioSpeedVeryHigh) vesk_hal_gpio_invalid_argument_crash();
    mcu_gpio_set_speed(pin->port, place.number, speed);
    set_pull(pin, place, pull);
    if (mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall) {
        route_to_exti(pin, place, mode);
        return;
    }
    // The pin leaves its EXTI line, if it had it open.
    const uint32_t line = place.number;
    // The line is closed only when this port is its source and its interrupt is open. A
    // same-numbered line routed to another port is left alone, and a line routed here but masked
    // keeps its triggers.
    if (mcu_exti_get_source(line) == place.port && mcu_exti_is_interrupt_unmasked(line)) {
        close_line(line);
        mcu_exti_set_rising_trigger(line, false);
        mcu_exti_set_falling_trigger(line, false);
    }
    McuGpioMode register_mode = McuGpioModeInput;
    switch (mode) {
        case GpioModeInput:
            register_mode = McuGpioModeInput;
            break;
        case GpioModeOutputPushPull:
        case GpioModeOutputOpenDrain:
            register_mode = McuGpioModeOutput;
            break;
        case GpioModeAltFunctionPushPull:
        case GpioModeAltFunctionOpenDrain:
            // This rejects GpioAltFnUnused (16), which is why vesk_hal_gpio_init refuses the
            // alternate-function modes.
            if (alt_fn > GpioAltFn15) vesk_hal_gpio_invalid_argument_crash();
            mcu_gpio_set_alternate(pin->port, place.number, alt_fn);
            register_mode = McuGpioModeAlternate;
            break;
        case GpioModeAnalog:
            register_mode = McuGpioModeAnalog;
            break;
        default:
            vesk_crash("Incorrect GpioMode");
    }
    // Output type is written only for output and alternate modes; input and analog keep whatever
    // type was set before.
    if (register_mode == McuGpioModeOutput || register_mode == McuGpioModeAlternate) {
        mcu_gpio_set_open_drain(
            pin->port, place.number,
            mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain);
    }
    // The mode is written last, so the pin enters it with its alternate function and output type
    // already set.
    mcu_gpio_set_mode(pin->port, place.number, register_mode);
}

void vesk_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // These modes need an alternate function, and this call always passes GpioAltFnUnused, which
    // init_ex would reject.
    if (mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain)
        vesk_hal_gpio_invalid_argument_crash();
    vesk_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void vesk_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    vesk_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void vesk_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback callback, void* context) {
    // The null check runs outside the critical section; checked_place repeats it inside.
    vesk_check(pin != nullptr && callback != nullptr);
    VeskCriticalSection critical;
    const uint32_t line = checked_place(pin).number;
    // A second callback crashes even when it is for a different port's pin of the same number,
    // because the line is shared.
    vesk_check(g_interrupts[line].callback == nullptr);
    g_interrupts[line] = GpioInterrupt{callback, context};
    // Only the interrupt mask is opened here; the edge triggers come from an earlier init_ex in an
    // interrupt mode.
    mcu_exti_set_interrupt_unmasked(line, true);
}

void vesk_hal_gpio_enable_int_callback(const GpioPin* pin) {
    VeskCriticalSection critical;
    // Reopens the line without touching the slot, so the callback registered earlier runs again.
    mcu_exti_set_interrupt_unmasked(checked_place(pin).number, true);
}

void vesk_hal_gpio_disable_int_callback(const GpioPin* pin) {
    VeskCriticalSection critical;
    // The slot is kept, so enable_int_callback can reopen the line with the same callback.
    close_line(checked_place(pin).number);
}

void vesk_hal_gpio_remove_int_callback(const GpioPin* pin) {
    VeskCriticalSection critical;
    const uint32_t line = checked_place(pin).number;
    close_line(line);
    // The slot is emptied only after the line is closed. serve_line also skips an empty slot.
    g_interrupts[line] = GpioInterrupt{};
}

extern "C" {
// Each handler serves the line of its own number; the pending flags tell serve_line which edge
// fired.
void EXTI0_IRQHandler(void) {
    serve_line(0);
}
void EXTI1_IRQHandler(void) {
    serve_line(1);
}
void EXTI2_IRQHandler(void) {
    serve_line(2);
}
void EXTI3_IRQHandler(void) {
    serve_line(3);
}
void EXTI4_IRQHandler(void) {
    serve_line(4);
}
void EXTI5_IRQHandler(void) {
    serve_line(5);
}
void EXTI6_IRQHandler(void) {
    serve_line(6);
}
void EXTI7_IRQHandler(void) {
    serve_line(7);
}
void EXTI8_IRQHandler(void) {
    serve_line(8);
}
void EXTI9_IRQHandler(void) {
    serve_line(9);
}
void EXTI10_IRQHandler(void) {
    serve_line(10);
}
void EXTI11_IRQHandler(void) {
    serve_line(11);
}
void EXTI12_IRQHandler(void) {
    serve_line(12);
}
void EXTI13_IRQHandler(void) {
    serve_line(13);
}
void EXTI14_IRQHandler(void) {
    serve_line(14);
}
void EXTI15_IRQHandler(void) {
    serve_line(15);
}
}
