// The GPIO pin model as the chip models of the board, the simulator and the tests see it.
//
// What a pin is. Each of the 160 pins (ports A to J, pins 0-15) has one level, resolved from
// everything attached to it:
//   - the MCU's output: a push-pull output drives its latch's level; an open-drain output pulls
//     low for a 0 and lets go for a 1; analog and input pins drive nothing, and neither do
//     alternate-function pins (their peripheral's signal is carried by that peripheral's model);
//   - drivers outside the MCU (chip models, the board, the control channel, tests): each one drives
//     a pin low or high, pulls it weakly up or down (a resistor), or lets go;
//   - the MCU's own pull resistor (not in analog mode).
// A strong drive (the MCU's or a driver's) beats any pull; when strong drives disagree the pin
// reads low and the trace records the contention. An outside pull beats the MCU's. A pin nothing
// drives or pulls keeps its last level. The MCU's input data register reads the level (0 in analog
// mode), so an open-drain output pulled low from outside reads low.
//
// Every change of a level is an edge with the board time it happened at (sim_time.h): traced
// ({"model":"gpio","event":"edge","pin":"PA4","level":0,"by":"firmware"}), handed to the
// subscribers of that pin, and passed through the pin's input buffer (not in analog mode) to the
// EXTI line of its pin number (exti_model.h), which sets pending bits and raises EXTI0-15.
// Changes of a pin's mode are traced too ("mode").
//
// Chip-side API, for the models of the chips on the board:
//
//     // once, when the chip model attaches:
//     static const GpioModelPin kInt = gpio_model_pin('C', 6);
//     g_driver = gpio_model_add_driver("bq25798");
//     gpio_model_subscribe(gpio_model_pin('A', 4), on_reset_edge, &chip);
//
//     // drive: an open-drain interrupt output pulls low, then lets go
//     gpio_model_drive(g_driver, kInt, GpioModelDriveLow);
//     gpio_model_drive(g_driver, kInt, GpioModelDriveRelease);
//
//     // sample: the level now, e.g. the boot strap at the reset pin's rising edge
//     void on_reset_edge(const GpioModelEdge* edge, void* chip) {
//         if (edge->level) boot_to_rom = !gpio_model_level(gpio_model_pin('C', 7));
//     }
//
// Contexts. Edge handlers run in the context that changed the level: a firmware context when the
// firmware writes a pin (BSRR, a mode change), model context when a driver does. A handler returns
// at once, never blocks and never enters firmware; it may drive pins (its own edges are delivered
// before it returns), sample pins and schedule board events (sim_events.h) for what happens later.
// A chip interrupts the firmware through its interrupt pin, whose EXTI line raises the interrupt
// from whichever context the edge came from. The model's functions may be called from any context;
// the control channel's verb is model context.
//
// Power-on (mcu_host_power_on): the registers take their reset values (every pin analog but the
// debug pins PA13, PA14, PA15, PB3 and PB4) and every driver lets go; drivers and subscriptions are
// kept, as they are the board's wiring. No edge is reported for the power-on itself.
//
// Left out: the electrical side (drive strength, slew rate: the speed setting is only stored), the
// alternate functions' signals, the analog paths, and the lock registers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mcu/gpio.h>

#include "sim_model.h"

extern const SimModel gpio_model;

// A pin: port 0 (A) to 9 (J), number 0-15.
struct GpioModelPin {
    uint8_t port;
    uint8_t number;
};
constexpr GpioModelPin gpio_model_pin(char port_letter, uint8_t number) {
    return GpioModelPin{static_cast<uint8_t>(port_letter - 'A'), number};
}
inline bool operator==(GpioModelPin a, GpioModelPin b) {
    return a.port == b.port && a.number == b.number;
}
// "PB12" and back; false for a text that names no pin.
bool gpio_model_parse_pin(const char* text, GpioModelPin* pin);
void gpio_model_pin_name(GpioModelPin pin, char (&text)[5]);

// A party outside the MCU that drives pins. Registering a name twice gives the same driver; the
// name is the "by" of the edges it causes. At most kGpioModelMaxDrivers names per process.
typedef uint8_t GpioModelDriverId;
constexpr size_t kGpioModelMaxDrivers = 16;
GpioModelDriverId gpio_model_add_driver(const char* name);

typedef enum : uint8_t {
    GpioModelDriveRelease = 0,   // lets go (high impedance)
    GpioModelDriveLow = 1,       // drives low
    GpioModelDriveHigh = 2,      // drives high
    GpioModelDrivePullUp = 3,    // pulls up weakly (a resistor to the supply)
    GpioModelDrivePullDown = 4,  // pulls down weakly (a resistor to ground)
} GpioModelDrive;
void gpio_model_drive(GpioModelDriverId driver, GpioModelPin pin, GpioModelDrive drive);

// The pin's level now.
bool gpio_model_level(GpioModelPin pin);

// Everything about a pin now: its configuration as the firmware set it, its output latch, its
// level, and the board time of its last edge (0: none since power-on).
struct GpioModelPinState {
    McuGpioMode mode;
    bool open_drain;
    McuGpioPull pull;
    uint8_t speed;
    uint8_t alternate;
    bool output;      // the output latch (ODR)
    bool level;       // the resolved level
    bool contention;  // strong drives disagree
    uint64_t last_edge_ns;
};
GpioModelPinState gpio_model_pin_state(GpioModelPin pin);

// An edge: the pin, its new level, the board time and who caused it ("firmware" or a driver's
// name; valid for the process).
struct GpioModelEdge {
    GpioModelPin pin;
    bool level;
    uint64_t t_ns;
    const char* by;
};
typedef void (*GpioModelEdgeHandler)(const GpioModelEdge* edge, void* context);

// Calls `handler` at every edge of `pin` from now on; returns the subscription (never 0). At most
// kGpioModelMaxSubscriptions at a time.
typedef uint32_t GpioModelSubscription;
constexpr size_t kGpioModelMaxSubscriptions = 32;
GpioModelSubscription gpio_model_subscribe(GpioModelPin pin, GpioModelEdgeHandler handler,
                                           void* context);
// No edge after this call reaches the handler (one being delivered on another thread at that
// moment still may).
void gpio_model_unsubscribe(GpioModelSubscription subscription);
