// Host model of the GPIO ports A to J and of the pins on them (see gpio_model.h for what it models
// and the chip-side API).
//
// The registers the firmware writes are kept per port; a pin's level is resolved again after every
// change that can move it (a register write, a driver's drive), under the model's lock. The edges
// found are reported once the lock is released: the trace, the EXTI line, then the subscribers, so
// a subscriber may drive pins again.
#include "gpio_model.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include <mcu/rcc.h>
#include <vesk_port.h>

#include "exti_model.h"
#include "rcc_model.h"
#include "sim_control.h"
#include "sim_time.h"
#include "sim_trace.h"

// The register blocks the firmware's pin objects point at.
struct McuGpioPort {
    uint8_t index;
};
McuGpioPort mcu_gpio_a{0};
McuGpioPort mcu_gpio_b{1};
McuGpioPort mcu_gpio_c{2};
McuGpioPort mcu_gpio_d{3};
McuGpioPort mcu_gpio_e{4};
McuGpioPort mcu_gpio_f{5};
McuGpioPort mcu_gpio_g{6};
McuGpioPort mcu_gpio_h{7};
McuGpioPort mcu_gpio_i{8};
McuGpioPort mcu_gpio_j{9};

namespace {

constexpr uint32_t kPorts = kMcuGpioPortCount;
constexpr uint32_t kPins = kMcuGpioPinCount;
// The order is A to J, so index i is port letter 'A' + i. Pin names, the parser and the RCC enable
// bit all rely on this order.
constexpr McuGpioPort* kBlocks[kPorts] = {&mcu_gpio_a, &mcu_gpio_b, &mcu_gpio_c, &mcu_gpio_d,
                                          &mcu_gpio_e, &mcu_gpio_f, &mcu_gpio_g, &mcu_gpio_h,
                                          &mcu_gpio_i, &mcu_gpio_j};

// moder, ospeedr and pupdr hold two bits per pin, at bit 2*n. otyper and odr hold one bit per pin.
// afr holds four bits per pin: afr[0] covers pins 0 to 7 and afr[1] covers pins 8 to 15. There is
// no input register: mcu_gpio_read_idr builds it from the resolved pin levels.
struct Registers {
    uint32_t moder;
    uint32_t otyper;
    uint32_t ospeedr;
    uint32_t pupdr;
    uint32_t afr[2];
    uint32_t odr;
};

// Reset values: every pin analog, but the debug port's pins (PA13 SWDIO with its pull-up, PA14
// SWCLK with its pull-down, PA15 JTDI with its pull-up, PB3 JTDO, PB4 NJTRST with its pull-up) in
// their alternate function 0.
Registers reset_registers(uint32_t port) {
    // An all-ones moder puts every two-bit mode field at 3, which is analog.
    Registers r{0xFFFFFFFFu, 0, 0, 0, {0, 0}, 0};
    if (port == 0) {
        // Tracing port A's top byte, 0xAB, gives fields 2, 2, 2, 3 for pins 15 to 12. Pins 13 to
        // 15 are alternate, and pupdr 0x64 in the same byte gives pin 15 up (1), pin 14 down (2)
        // and pin 13 up (1).
        r.moder = 0xABFFFFFFu;
        r.ospeedr = 0x0C000000u;
        r.pupdr = 0x64000000u;
    } else if (port == 1) {
        // The low byte 0xBF gives pins 0 to 2 a value of 3 and pin 3 a value of 2. The next field,
        // bits 8 and 9, is 2 for pin 4. pupdr bit 8 gives pin 4 a pull-up.
        r.moder = 0xFFFFFEBFu;
        r.ospeedr = 0x000000C0u;
        r.pupdr = 0x00000100u;
    }
    return r;
}

// drives is indexed by driver id. level is the last resolved level, and resolve falls back to it
// when nothing decides the pin. contention is true while something drives low and something else
// drives high.
struct Pin {
    GpioModelDrive drives[kGpioModelMaxDrivers];
    GpioModelDrive resistor;  // fitted on the board: a pull, or release (none)
    bool level;
    bool contention;
    // Set only when the level actually changes. Power-on resets it to 0.
    uint64_t last_edge_ns;
};

struct Driver {
    // snprintf truncates the name to 23 characters. gpio_model_add_driver compares only those, so
    // two names sharing their first 23 characters get the same id.
    char name[24];
};

struct Subscription {
    GpioModelSubscription id;  // 0: free
    GpioModelPin pin;
    GpioModelEdgeHandler handler;
    void* context;
};

// There is a single instance, reached through state(). Every field is read and written under
// mutex.
struct State {
    std::mutex mutex;
    Registers regs[kPorts];
    Pin pins[kPorts][kPins];
    Driver drivers[kGpioModelMaxDrivers];
    size_t driver_count = 0;
    Subscription subscriptions[kGpioModelMaxSubscriptions] = {};
    // Starts at 1 so that 0 can mean both a free slot and a failed subscribe.
    GpioModelSubscription next_subscription = 1;
    State();
};

// What a change found, reported once the lock is released.
struct Change {
    // settle_locked fills this under the lock, and write_port adds the mode fields. report reads
    // it after the lock is released. On the drive path, mode_changed stays false because
    // settle_locked value-initialises the Change.
    GpioModelEdge edge;
    bool edge_found;
    bool input_buffer;  // the pin is not analog: EXTI sees the edge
    bool contention_started;
    bool mode_changed;
    McuGpioMode mode;
};

// As a function-local static, it is built on first use, and C++ makes that construction
// thread-safe. The constructor applies the power-on state.
State& state() {
    static State s;
    return s;
}

// For pin 13 the field sits in bits 26 and 27: (reg >> 26) & 3.
uint32_t field2(uint32_t reg, uint32_t pin) {
    return (reg >> (2 * pin)) & 3u;
}

McuGpioMode mode_of(const Registers& r, uint32_t pin) {
    return static_cast<McuGpioMode>(field2(r.moder, pin));
}

const char* mode_name(McuGpioMode mode) {
    static constexpr const char* kNames[] = {"input", "output", "alternate", "analog"};
    // The & 3 keeps any value within the four names.
    return kNames[mode & 3u];
}

bool clock_on(uint32_t port) {
    // Port n's clock is bit n of AHB2ENR1. While that bit is clear, writes are dropped and the
    // input register reads 0.
    return rcc_model_peek(McuRccRegisterAhb2enr1) & (1u << port);
}

// The level the pin settles at, from the MCU's output, the drivers and the pulls.
bool resolve(const Registers& r, const Pin& p, uint32_t n, bool* contention) {
    // The firmware's output only counts in output mode. In alternate or analog mode the MCU adds
    // no drive here.
    const McuGpioMode mode = mode_of(r, n);
    const bool out = (r.odr >> n) & 1u;
    bool low = false, high = false, up = false, down = false;
    if (mode == McuGpioModeOutput) {
        const bool open_drain = (r.otyper >> n) & 1u;
        // A 0 in odr pulls the pin low in both output types. A 1 drives high only in push-pull; in
        // open-drain it leaves the pin to the pulls.
        if (!out) low = true;
        if (out && !open_drain) high = true;
    }
    up = p.resistor == GpioModelDrivePullUp;
    down = p.resistor == GpioModelDrivePullDown;
    // Every slot is scanned, including ones no driver owns yet; those hold Release from power-on.
    for (GpioModelDrive d : p.drives) {
        low = low || d == GpioModelDriveLow;
        high = high || d == GpioModelDriveHigh;
        up = up || d == GpioModelDrivePullUp;
        down = down || d == GpioModelDrivePullDown;
    }
    *contention = low && high;
    // A strong drive beats any pull. If both low and high are driven, the pin reads low and is
    // flagged. For example, a driver drives high while the firmware's odr bit is 0 in output mode:
    // contention is set and the level is false.
    if (low || high) return !low;
    // The board's resistor and the drivers' pulls come before the MCU's internal pull.
    if (up != down) return up;
    // With an external pull-up and pull-down both present, the pin keeps its last level, and the
    // internal pull is not consulted.
    if (up && down) return p.level;
    // The internal pull only acts when the pin is not analog. A pupdr value of 3 matches neither
    // branch.
    if (mode != McuGpioModeAnalog) {
        const uint32_t pull = field2(r.pupdr, n);
        if (pull == McuGpioPullUp) return true;
        if (pull == McuGpioPullDown) return false;
    }
    // A floating pin holds whatever level it last had.
    return p.level;
}

// Resolves pin `n` of `port` again after a change made by `by`.
Change settle_locked(State& s, uint32_t port, uint32_t n, const char* by) {
    Pin& p = s.pins[port][n];
    Change c{};
    bool contention = false;
    const bool level = resolve(s.regs[port], p, n, &contention);
    c.contention_started = contention && !p.contention;
    p.contention = contention;
    if (level != p.level) {
        p.level = level;
        p.last_edge_ns = sim_time_ns();
        c.edge_found = true;
        // The edge carries the new level, the time of the change and the name of whoever made it.
        c.edge = GpioModelEdge{GpioModelPin{static_cast<uint8_t>(port), static_cast<uint8_t>(n)},
                               level, p.last_edge_ns, by};
    }
    // Taken from the mode after the change. An analog pin still gets its edge traced and passed to
    // subscribers, but not to EXTI.
    c.input_buffer = mode_of(s.regs[port], n) != McuGpioModeAnalog;
    return c;
}

// Resets the registers and releases every drive. The board's resistors are left fitted, and driver
// names and subscriptions survive. No edges are reported.
void power_on_locked(State& s) {
    for (uint32_t port = 0; port < kPorts; ++port) {
        s.regs[port] = reset_registers(port);
        for (uint32_t n = 0; n < kPins; ++n) {
            Pin& p = s.pins[port][n];
            for (GpioModelDrive& d : p.drives) d = GpioModelDriveRelease;
            p.level = false;  // what a pin nothing pulls starts at
            // resolve can fall back on p.level (floating, or both pulls), which is why the line
            // above sets it first.
            p.level = resolve(s.regs[port], p, n, &p.contention);
            p.last_edge_ns = 0;
        }
    }
}

State::State() {
    power_on_locked(*this);
}

// The order is: mode trace, contention trace, edge trace, EXTI, then subscribers. The caller must
// not hold the lock, because the subscriber scan below takes it.
void report(const Change& c, GpioModelPin pin) {
    char name[5];
    gpio_model_pin_name(pin, name);
    if (c.mode_changed)
        SimTrace("gpio", "mode").str("pin", name).str("mode", mode_name(c.mode)).emit();
    if (c.contention_started) SimTrace("gpio", "contention").str("pin", name).emit();
    if (!c.edge_found) return;
    SimTrace("gpio", "edge")
        .str("pin", name)
        .u32("level", c.edge.level)
        .str("by", c.edge.by)
        .emit();
    if (c.input_buffer) exti_model_pin_edge(pin.port, pin.number, c.edge.level);
    State& s = state();
    // Matching subscriptions are copied under the lock and called after it is released. A handler
    // may therefore drive pins, subscribe or unsubscribe. A subscription removed after the copy is
    // still called once.
    Subscription found[kGpioModelMaxSubscriptions];
    size_t count = 0;
    {
        std::lock_guard lk(s.mutex);
        for (const Subscription& sub : s.subscriptions) {
            if (sub.id != 0 && sub.pin == pin) found[count++] = sub;
        }
    }
    for (size_t i = 0; i < count; ++i) found[i].handler(&c.edge, found[i].context);
}

// A register write by the firmware: `f` changes the port's registers under the lock, then the pins
// in `pins` (a mask) are settled and their changes reported.
template <typename F>
void write_port(McuGpioPort* block, uint32_t pins, F&& f) {
    const uint32_t port = mcu_gpio_port_index(block);
    // An unknown block, or a port whose clock is off, returns before f runs, so the register write
    // is lost rather than deferred.
    if (port >= kPorts || !clock_on(port)) return;
    State& s = state();
    Change changes[kPins];
    {
        std::lock_guard lk(s.mutex);
        // This snapshot lets the loop detect a mode change per pin.
        Registers before = s.regs[port];
        f(s.regs[port]);
        for (uint32_t n = 0; n < kPins; ++n) {
            // Only masked pins are resolved and reported. Speed and alternate-function writes pass
            // 0 because neither affects the level. Unmasked entries of changes stay unset and are
            // never read.
            if (!(pins & (1u << n))) continue;
            changes[n] = settle_locked(s, port, n, "firmware");
            changes[n].mode = mode_of(s.regs[port], n);
            changes[n].mode_changed = changes[n].mode != mode_of(before, n);
        }
    }
    for (uint32_t n = 0; n < kPins; ++n) {
        if (pins & (1u << n))
            report(changes[n], GpioModelPin{static_cast<uint8_t>(port), static_cast<uint8_t>(n)});
    }
}

void set_field2(uint32_t* reg, uint32_t pin, uint32_t value) {
    *reg = (*reg & ~(3u << (2 * pin))) | ((value & 3u) << (2 * pin));
}

bool valid(GpioModelPin pin) {
    return pin.port < kPorts && pin.number < kPins;
}

// pin_verb casts an index in this table to GpioModelDrive, so the order must match that enum.
// gpio_model_drive also indexes it with drive % 5.
const char* const kDriveNames[] = {"release", "low", "high", "pull-up", "pull-down"};

// args[0] is the pin name and args[1] is the action.
bool pin_verb(const SimControlArgs& args, SimControlReply* reply) {
    GpioModelPin pin{};
    if (args.size() < 2 || !gpio_model_parse_pin(args[0].c_str(), &pin)) return reply->usage();
    if (args.size() == 3 && args[1] == "drive") {
        for (size_t d = 0; d < sizeof kDriveNames / sizeof kDriveNames[0]; ++d) {
            if (args[2] != kDriveNames[d]) continue;
            // Every command uses the one "control" driver (add_driver returns the existing id by
            // name), so a new command replaces that driver's previous drive on the pin. "release"
            // withdraws it.
            gpio_model_drive(gpio_model_add_driver("control"), pin, static_cast<GpioModelDrive>(d));
            return reply->ok();
        }
        return reply->usage();
    }
    if (args.size() == 2 && args[1] == "read") return reply->ok(gpio_model_level(pin) ? "1" : "0");
    if (args.size() == 2 && args[1] == "status") {
        // Pull value 3 prints as "none".
        static constexpr const char* kPulls[] = {"none", "up", "down", "none"};
        const GpioModelPinState st = gpio_model_pin_state(pin);
        // snprintf truncates the status line if it would exceed 160 bytes.
        char text[160];
        snprintf(text, sizeof text,
                 "mode %s type %s pull %s speed %u af %u out %u level %u contention %u",
                 mode_name(st.mode), st.open_drain ? "open-drain" : "push-pull",
                 kPulls[st.pull & 3u], static_cast<unsigned>(st.speed),
                 static_cast<unsigned>(st.alternate), st.output ? 1u : 0u, st.level ? 1u : 0u,
                 st.contention ? 1u : 0u);
        return reply->ok(text);
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"pin",
     "pin PIN drive low|high|release|pull-up|pull-down   the board drives pin PIN (PA0 ... PJ15)\n"
     "pin PIN read                 the pin's level\n"
     "pin PIN status               the pin's mode, type, pull, speed, alternate function, output\n"
     "                             latch, level and contention",
     pin_verb},
};

// Resets the model under the lock. As in power_on_locked, nothing is traced and no edge is sent.
void gpio_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    power_on_locked(s);
}

}  // namespace

SIM_MODEL(gpio_model) = {
    .name = "gpio",
    .verbs = kVerbs,
    .power_on = gpio_power_on,
};

// This is a linear search by address. A pointer that is not one of the ten blocks returns kPorts,
// which every caller treats as invalid.
uint32_t mcu_gpio_port_index(const McuGpioPort* port) {
    for (uint32_t i = 0; i < kPorts; ++i) {
        if (kBlocks[i] == port) return i;
    }
    return kPorts;
}

// A mode change can move the level. For example, output to input drops the firmware's drive, and
// the pin then follows the pulls or holds.
void mcu_gpio_set_mode(McuGpioPort* port, uint32_t pin, McuGpioMode mode) {
    if (pin >= kPins) return;
    write_port(port, 1u << pin, [&](Registers& r) { set_field2(&r.moder, pin, mode); });
}

void mcu_gpio_set_open_drain(McuGpioPort* port, uint32_t pin, bool open_drain) {
    if (pin >= kPins) return;
    write_port(port, 1u << pin, [&](Registers& r) {
        r.otyper = (r.otyper & ~(1u << pin)) | (open_drain ? 1u << pin : 0u);
    });
}

void mcu_gpio_set_speed(McuGpioPort* port, uint32_t pin, uint32_t speed) {
    if (pin >= kPins) return;
    write_port(port, 0, [&](Registers& r) { set_field2(&r.ospeedr, pin, speed); });
}

void mcu_gpio_set_pull(McuGpioPort* port, uint32_t pin, McuGpioPull pull) {
    if (pin >= kPins) return;
    write_port(port, 1u << pin, [&](Registers& r) { set_field2(&r.pupdr, pin, pull); });
}

void mcu_gpio_set_alternate(McuGpioPort* port, uint32_t pin, uint32_t function) {
    if (pin >= kPins) return;
    write_port(port, 0, [&](Registers& r) {
        // For pin 10: afr[1], shift 8, bits 8 to 11. The function is cut to four bits.
        const uint32_t shift = 4 * (pin % 8);
        uint32_t& afr = r.afr[pin / 8];
        afr = (afr & ~(0xFu << shift)) | ((function & 0xFu) << shift);
    });
}

void mcu_gpio_write_bsrr(McuGpioPort* port, uint32_t bits) {
    const uint32_t set = bits & 0xFFFFu;
    // Set wins over reset for the same pin. For bits 0x00010001, set is 1 and reset is 1 & ~1 = 0,
    // so pin 0 goes high. Only pins named in either half are resolved.
    const uint32_t reset = (bits >> 16) & ~set;
    write_port(port, set | reset, [&](Registers& r) { r.odr = (r.odr | set) & ~reset; });
}

uint32_t mcu_gpio_read_idr(const McuGpioPort* port) {
    const uint32_t index = mcu_gpio_port_index(port);
    if (index >= kPorts || !clock_on(index)) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    uint32_t idr = 0;
    for (uint32_t n = 0; n < kPins; ++n) {
        // Analog pins read 0. The level already includes the firmware's own output, so an output
        // pin reads back what it drives, unless there is contention.
        if (mode_of(s.regs[index], n) != McuGpioModeAnalog && s.pins[index][n].level)
            idr |= 1u << n;
    }
    return idr;
}

bool gpio_model_parse_pin(const char* text, GpioModelPin* pin) {
    // For text "P", text[1] is the terminating NUL, which is below 'A', so it is rejected.
    if (!text || text[0] != 'P' || text[1] < 'A' || text[1] >= static_cast<char>('A' + kPorts))
        return false;
    uint32_t number = 0;
    const char* digits = text + 2;
    const size_t count = strlen(digits);
    // One or two digits, with no leading zero: "PA05" and "PA" fail. "PC13" gives port 2, pin 13,
    // and "PA16" fails the range check.
    if (count < 1 || count > 2 || (count == 2 && digits[0] == '0')) return false;
    for (size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        number = number * 10 + static_cast<uint32_t>(digits[i] - '0');
    }
    if (number >= kPins) return false;
    *pin = GpioModelPin{static_cast<uint8_t>(text[1] - 'A'), static_cast<uint8_t>(number)};
    return true;
}

void gpio_model_pin_name(GpioModelPin pin, char (&text)[5]) {
    // The modulos keep the text within "PJ15" plus its terminator, even for out-of-range pins.
    snprintf(text, sizeof text, "P%c%u", static_cast<char>('A' + (pin.port % kPorts)),
             static_cast<unsigned>(pin.number % kPins));
}

// The id is the driver's index in drivers and in each pin's drives. The same name returns the same
// id. When the table is full, the simulator aborts.
GpioModelDriverId gpio_model_add_driver(const char* name) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (size_t i = 0; i < s.driver_count; ++i) {
        if (strncmp(s.drivers[i].name, name, sizeof s.drivers[i].name - 1) == 0)
            return static_cast<GpioModelDriverId>(i);
    }
    if (s.driver_count == kGpioModelMaxDrivers) {
        fputs("simulator: too many GPIO drivers\n", stderr);
        vesk_host_abort();
    }
    Driver& d = s.drivers[s.driver_count];
    snprintf(d.name, sizeof d.name, "%s", name);
    return static_cast<GpioModelDriverId>(s.driver_count++);
}

void gpio_model_drive(GpioModelDriverId driver, GpioModelPin pin, GpioModelDrive drive) {
    // An invalid pin or driver id returns with nothing traced or reported.
    if (!valid(pin) || driver >= kGpioModelMaxDrivers) return;
    State& s = state();
    Change c;
    {
        std::lock_guard lk(s.mutex);
        if (driver >= s.driver_count) return;
        s.pins[pin.port][pin.number].drives[driver] = drive;
        c = settle_locked(s, pin.port, pin.number, s.drivers[driver].name);
    }
    // This trace is emitted before report, so "drive" precedes any "edge" it causes.
    if (sim_trace_enabled()) {
        char name[5];
        gpio_model_pin_name(pin, name);
        SimTrace("gpio", "drive")
            .str("pin", name)
            .str("drive", kDriveNames[drive % 5])
            .str("by", s.drivers[driver].name)
            .emit();
    }
    report(c, pin);
}

void gpio_model_fit_resistor(GpioModelPin pin, GpioModelDrive pull) {
    if (!valid(pin)) return;
    // Any value other than a pull means no resistor.
    if (pull != GpioModelDrivePullUp && pull != GpioModelDrivePullDown)
        pull = GpioModelDriveRelease;
    State& s = state();
    std::lock_guard lk(s.mutex);
    Pin& p = s.pins[pin.port][pin.number];
    p.resistor = pull;
    // The level is re-resolved, but no edge, trace or EXTI event results, and last_edge_ns is left
    // alone.
    p.level = resolve(s.regs[pin.port], p, pin.number, &p.contention);
}

bool gpio_model_level(GpioModelPin pin) {
    // Returns the stored level; nothing is resolved here. An invalid pin reads false.
    if (!valid(pin)) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.pins[pin.port][pin.number].level;
}

GpioModelPinState gpio_model_pin_state(GpioModelPin pin) {
    // An invalid pin gives a value-initialised state.
    if (!valid(pin)) return {};
    State& s = state();
    std::lock_guard lk(s.mutex);
    const Registers& r = s.regs[pin.port];
    const Pin& p = s.pins[pin.port][pin.number];
    const uint32_t n = pin.number;
    return GpioModelPinState{
        mode_of(r, n),
        static_cast<bool>((r.otyper >> n) & 1u),
        static_cast<McuGpioPull>(field2(r.pupdr, n)),
        static_cast<uint8_t>(field2(r.ospeedr, n)),
        static_cast<uint8_t>((r.afr[n / 8] >> (4 * (n % 8))) & 0xFu),
        static_cast<bool>((r.odr >> n) & 1u),
        p.level,
        p.contention,
        p.last_edge_ns,
    };
}

GpioModelSubscription gpio_model_subscribe(GpioModelPin pin, GpioModelEdgeHandler handler,
                                           void* context) {
    // Returns 0 for an invalid pin or a null handler. The same pin may be subscribed several
    // times, and each subscription is called on every edge of that pin.
    if (!valid(pin) || !handler) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (Subscription& sub : s.subscriptions) {
        if (sub.id != 0) continue;
        sub = Subscription{s.next_subscription++, pin, handler, context};
        return sub.id;
    }
    fputs("simulator: too many GPIO subscriptions\n", stderr);
    // Aborts once every slot is taken.
    vesk_host_abort();
}

void gpio_model_unsubscribe(GpioModelSubscription subscription) {
    // 0 and unknown ids are ignored. Ids only grow, so a stale id does not match a newer
    // subscription.
    if (subscription == 0) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (Subscription& sub : s.subscriptions) {
        if (sub.id == subscription) sub = Subscription{};
    }
}
