// Host model of the I2C controller in master mode and of its bus with the targets on it; what it
// models and leaves out is in i2c_model.h.
#include "i2c_model.h"

#include <stdio.h>

#include <mutex>
#include <string>
#include <utility>

#include <mcu/i2c.h>
#include <mcu/rcc.h>

#include "gpio_model.h"
#include "rcc_model.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

// The same bit enables the controller's bus clock in APB1ENR1 and holds it in reset in APB1RSTR1;
// clock_on and operational test both registers with it.
constexpr uint32_t kBusClockBit = 1u << 21;  // APB1ENR1 / APB1RSTR1: I2C1
constexpr uint32_t kCcipr1I2c1selShift = 10;
constexpr uint32_t kCcipr1I2c1selMask = 3u << kCcipr1I2c1selShift;
constexpr uint32_t kHsi16Hz = 16000000;
constexpr uint32_t kMsikHz = 4000000;
constexpr uint32_t kByteBits = 9;  // eight data bits and the acknowledge
constexpr GpioModelPin kScl = gpio_model_pin('B', 8);
constexpr GpioModelPin kSda = gpio_model_pin('B', 9);
constexpr uint8_t kI2cAltFn = 4;

// One slot of the fixed target table, taken when used is set. The nack counters each count down by
// one per transaction they affect, and stretch_ns is added to each of the next stretch_bytes
// bytes, address bytes included.
struct Target {
    bool used;
    uint8_t address;
    const char* name;
    const I2cModelTargetOps* ops;
    void* context;
    uint32_t nack_address;  // transactions left whose address is not acknowledged
    uint32_t nack_data;     // transactions left whose first data byte is not acknowledged
    uint64_t stretch_ns;
    uint32_t stretch_bytes;
};

// A transfer runs Start, Address, Data, then Hold or Stop, and ends in Idle; a byte that is not
// acknowledged jumps straight to Stop.
enum class Phase : uint8_t {
    Idle,     // no transfer
    Start,    // a start asked for, waiting for free lines
    Address,  // the address byte on the bus until bus_time
    Data,     // the data bytes of NBYTES
    Hold,     // NBYTES done: TC or TCR, waiting for the next programming
    Stop,     // the stop condition on the bus until bus_time
};

// Only latched flags live in flags; TXE, TXIS, RXNE and BUSY are worked out from the other fields
// each time isr() reads them.
struct Controller {
    // Configuration.
    bool enabled;
    bool analog_filter_off;
    uint32_t digital_filter;
    bool no_stretch;
    bool general_call;
    bool own_address1;
    bool own_address2;
    uint32_t timing;
    uint32_t cr2;
    // The transfer.
    Phase phase;
    uint64_t bus_time;  // when the bus is done with its current step (or became free)
    bool own_busy;      // from our start to our stop
    bool read;
    uint32_t nbytes;
    // Counts up to nbytes; a byte in the shifter counts only once shift_end has passed.
    uint32_t done;  // bytes of NBYTES through the shifter
    bool shifting;
    uint64_t shift_end;
    uint8_t shift_byte;
    bool txdr_full;
    uint8_t txdr;
    // When the firmware wrote TXDR; the byte cannot start shifting earlier than this.
    uint64_t txdr_at;
    bool rxdr_full;
    uint8_t rxdr;
    // When the firmware last emptied RXDR; the next received byte starts no earlier.
    uint64_t rxdr_at;
    uint32_t flags;  // NACKF, STOPF, TC, TCR
    Target* target;  // the addressed target of this transaction, if it acknowledged
    bool data_nack;  // this transaction's first data byte is not acknowledged
    bool first_data_written;
    bool waited_for_lines;  // the start found a line held low
};

// A single instance holds the whole model, and every entry point takes its mutex before touching
// it.
struct State {
    std::mutex mutex;
    Controller c = {};
    Target targets[kI2cModelMaxTargets] = {};
    GpioModelDriverId stuck_driver = 0;
    bool stuck_driver_added = false;
    bool stuck = false;
};

// A function-local static, built on first use.
State& state() {
    static State s;
    return s;
}

// Value-initialization zeroes every field: phase Idle, disabled, TIMINGR 0, no target, no flags.
void reset_controller(Controller& c) {
    c = Controller{};
}

// The transfer ends where it stands (the controller switched off or reset).
void abandon_transfer(Controller& c) {
    // The target still hears the end of its transaction so it can drop its per-transaction state,
    // but no STOPF is set.
    if (c.target && c.target->ops->on_stop) c.target->ops->on_stop(c.target->context);
    c.target = nullptr;
    c.phase = Phase::Idle;
    c.own_busy = c.shifting = c.txdr_full = c.rxdr_full = false;
    c.flags = 0;
}

bool clock_on() {
    return (rcc_model_peek(McuRccRegisterApb1enr1) & kBusClockBit) &&
           !(rcc_model_peek(McuRccRegisterApb1rstr1) & kBusClockBit);
}

// The controller's registers answer; a reset has put them back to their reset values.
bool operational(State& s) {
    // While the reset bit is held, every access wipes the controller, ending a running transfer
    // first. It returns false so the caller gets its fallback value.
    if (rcc_model_peek(McuRccRegisterApb1rstr1) & kBusClockBit) {
        if (s.c.phase != Phase::Idle) abandon_transfer(s.c);
        reset_controller(s.c);
        return false;
    }
    return clock_on();
}

uint32_t kernel_clock_hz() {
    const uint32_t hclk = rcc_model_hclk_hz();
    // I2C1SEL picks the kernel clock; any value other than PCLK1, SYSCLK and HSI16 falls to the
    // default and gives the MSIK rate.
    switch ((rcc_model_peek(McuRccRegisterCcipr1) & kCcipr1I2c1selMask) >> kCcipr1I2c1selShift) {
        case McuI2cClockPclk1: {
            const uint32_t ppre1 = (rcc_model_peek(McuRccRegisterCfgr2) & kRccCfgr2Ppre1Mask) >> 4;
            // PPRE1 values 0 to 3 leave HCLK undivided; 4 to 7 divide by 2, 4, 8, 16, e.g. 5 gives
            // hclk >> 2.
            return ppre1 < 4 ? hclk : hclk >> (ppre1 - 3);
        }
        case McuI2cClockSysclk:
            return hclk;
        case McuI2cClockHsi16:
            return kHsi16Hz;
        default:
            return kMsikHz;
    }
}

// One SCL cycle is PRESC+1 kernel periods times (SCLH+1 + SCLL+1), rounded up to whole ns; the
// delay fields in bits 16 to 23 play no part. Example: 16 MHz, PRESC 1, SCLH 0x0F, SCLL 0x13 gives
// 2 * (16 + 20) * 1e9 / 16e6 = 4500 ns. With no kernel clock the period is 0, so bytes take no
// time.
uint64_t scl_period_ns(const Controller& c) {
    const uint64_t hz = kernel_clock_hz();
    if (hz == 0) return 0;
    const uint64_t presc = (c.timing >> 28) + 1;
    const uint64_t sclh = ((c.timing >> 8) & 0xFF) + 1;
    const uint64_t scll = (c.timing & 0xFF) + 1;
    return (presc * (sclh + scll) * 1000000000u + hz - 1) / hz;
}

// Both pins carry the controller's open-drain signals.
bool connected() {
    // Each of SCL and SDA must be in alternate function 4 and open-drain; otherwise no target
    // acknowledges its address.
    for (GpioModelPin pin : {kScl, kSda}) {
        const GpioModelPinState st = gpio_model_pin_state(pin);
        if (st.mode != McuGpioModeAlternate || st.alternate != kI2cAltFn || !st.open_drain)
            return false;
    }
    return true;
}

// A pin that is not connected never counts as holding the bus. A low line stalls a waiting start,
// the end of an address byte and the end of a data byte, and it sets BUSY.
bool line_held_low() {
    return connected() && (!gpio_model_level(kScl) || !gpio_model_level(kSda));
}

// In 7-bit mode SADD keeps the address in bits 1 to 7, e.g. SADD 0xA0 gives 0x50.
uint8_t address_7bit(const Controller& c) {
    return static_cast<uint8_t>((c.cr2 & kMcuI2cCr2SaddMask) >> 1);
}

// At most one slot matches, since attaching refuses an address already present.
Target* find_target(State& s, uint8_t address) {
    for (Target& t : s.targets) {
        if (t.used && t.address == address) return &t;
    }
    return nullptr;
}

// The time a target's clock stretching adds to its next byte.
uint64_t stretch_of(Target* t) {
    // Each call uses up one stretched byte. With 3 bytes of 2 ms, the next three calls return
    // 2,000,000 ns each and later calls return 0.
    if (!t || t->stretch_bytes == 0) return 0;
    --t->stretch_bytes;
    return t->stretch_ns;
}

// A stop takes one SCL period from `at`.
void begin_stop(Controller& c, uint64_t at) {
    c.phase = Phase::Stop;
    c.bus_time = at + scl_period_ns(c);
}

// RELOAD wins over AUTOEND. With RELOAD set, TCR is raised and the controller waits for the next
// NBYTES. With AUTOEND set, the stop follows at once and TC is not set. Otherwise TC is raised and
// the controller waits for a stop or a restart.
void end_of_bytes(Controller& c) {
    const bool reload = c.cr2 & kMcuI2cCr2Reload;
    if (reload) {
        c.flags |= kMcuI2cIsrTcr;
        c.phase = Phase::Hold;
    } else if (c.cr2 & kMcuI2cCr2Autoend) {
        begin_stop(c, c.bus_time);
    } else {
        c.flags |= kMcuI2cIsrTc;
        c.phase = Phase::Hold;
    }
}

// The controller always sends a stop itself after a missing acknowledge, whatever AUTOEND says.
// NACKF stays set until the firmware clears it.
void not_acknowledged(Controller& c, uint64_t at, bool address) {
    c.flags |= kMcuI2cIsrNackf;
    SimTrace("i2c", "nack")
        .hex("address", address_7bit(c))
        .str("at", address ? "address" : "data")
        .emit();
    begin_stop(c, at);
}

// The address byte is out: who answers.
void address_done(State& s) {
    Controller& c = s.c;
    Target* t = nullptr;
    // A 10-bit address finds no target, so it is never acknowledged.
    if (!(c.cr2 & kMcuI2cCr2Add10)) t = find_target(s, address_7bit(c));
    bool ack = false;
    if (!connected()) {
        SimTrace("i2c", "not-connected").emit();
    } else if (t && t->nack_address > 0) {
        --t->nack_address;
    } else if (t) {
        // A target with no on_start acknowledges. A target that refuses is still recorded and gets
        // on_stop when the stop ends.
        ack = !t->ops->on_start || t->ops->on_start(t->context, c.read);
        c.target = t;
        c.data_nack = false;
        // Only writes use up a data-NACK count; a read transaction leaves it for the next write.
        if (t->nack_data > 0 && !c.read) {
            --t->nack_data;
            c.data_nack = true;
        }
    }
    if (!ack) {
        not_acknowledged(c, c.bus_time, true);
        return;
    }
    c.phase = Phase::Data;
    c.done = 0;
    c.first_data_written = false;
    // NBYTES 0 ends the chunk right after the address.
    if (c.nbytes == 0) end_of_bytes(c);
}

// One step of the bus, if its time has come; false when nothing more can happen by `now`.
bool step(State& s, uint64_t now) {
    Controller& c = s.c;
    switch (c.phase) {
        case Phase::Idle:
        case Phase::Hold:
            return false;
        case Phase::Start:
            if (line_held_low()) {
                c.waited_for_lines = true;
                return false;
            }
            // A start that had to wait goes out once the lines are found free.
            if (c.waited_for_lines && c.bus_time < now) c.bus_time = now;
            c.waited_for_lines = false;
            c.phase = Phase::Address;
            // The start bit plus the address byte and its acknowledge: 10 SCL periods, e.g. 45,000
            // ns at 4500 ns, plus any stretch by the addressed target.
            c.bus_time +=
                (1 + kByteBits) * scl_period_ns(c) +
                stretch_of(c.cr2 & kMcuI2cCr2Add10 ? nullptr : find_target(s, address_7bit(c)));
            return true;
        case Phase::Address:
            if (now < c.bus_time || line_held_low()) return false;
            address_done(s);
            return true;
        case Phase::Stop:
            if (now < c.bus_time) return false;
            c.flags |= kMcuI2cIsrStopf;
            c.own_busy = false;
            c.phase = Phase::Idle;
            if (c.target && c.target->ops->on_stop) c.target->ops->on_stop(c.target->context);
            c.target = nullptr;
            SimTrace("i2c", "stop").emit();
            return true;
        case Phase::Data:
            break;
    }
    if (c.shifting) {
        if (now < c.shift_end || line_held_low()) return false;
        c.shifting = false;
        // Later bytes are timed from when this byte really ended, not from when the model noticed
        // it.
        c.bus_time = c.shift_end;
        ++c.done;
        if (c.read) {
            // A target with no on_read leaves the released bus high, so the byte reads 0xFF.
            c.rxdr = c.target->ops->on_read ? c.target->ops->on_read(c.target->context) : 0xFF;
            c.rxdr_full = true;
        } else {
            bool ack = true;
            if (!c.first_data_written && c.data_nack) {
                ack = false;
            } else if (c.target->ops->on_write) {
                ack = c.target->ops->on_write(c.target->context, c.shift_byte);
            }
            c.first_data_written = true;
            if (!ack) {
                not_acknowledged(c, c.bus_time, false);
                // Returning true lets the loop go on into the Stop phase begun by
                // not_acknowledged.
                return true;
            }
        }
        return true;
    }
    if (c.done >= c.nbytes) {
        end_of_bytes(c);
        return true;
    }
    // The next byte starts once the bus is free and the firmware has done its part.
    uint64_t start = c.bus_time;
    if (c.read) {
        // A full RXDR holds the bus, just as the controller stretches SCL until RXDR is read.
        if (c.rxdr_full) return false;
        if (c.rxdr_at > start) start = c.rxdr_at;
    } else {
        if (!c.txdr_full) return false;
        if (c.txdr_at > start) start = c.txdr_at;
        c.shift_byte = c.txdr;
        // Moving the byte into the shifter frees TXDR, so TXE, and TXIS if more bytes are due,
        // read set again.
        c.txdr_full = false;
    }
    c.shifting = true;
    c.shift_end = start + kByteBits * scl_period_ns(c) + stretch_of(c.target);
    return true;
}

void advance(State& s) {
    const uint64_t now = sim_time_ns();
    while (step(s, now)) {
    }
}

// BUSY also covers a line held low by someone else, such as an injected stuck SDA.
bool busy(const State& s) {
    return s.c.own_busy || line_held_low();
}

uint32_t isr(State& s) {
    const Controller& c = s.c;
    uint32_t v = c.flags;
    // TXE reads set whenever TXDR is empty, even with no transfer.
    if (!c.txdr_full) v |= kMcuI2cIsrTxe;
    // TXIS asks for a byte once the target has acknowledged its address.
    const bool write_phase = !c.read && c.phase == Phase::Data;
    // TXIS is raised only while bytes are still wanted beyond those already in the shifter: with
    // NBYTES 2, one byte done and one shifting, 2 < 2 fails and TXIS stays clear.
    if (write_phase && !c.txdr_full && !(c.flags & kMcuI2cIsrNackf) &&
        c.done + (c.shifting ? 1 : 0) < c.nbytes)
        v |= kMcuI2cIsrTxis;
    if (c.rxdr_full) v |= kMcuI2cIsrRxne;
    if (busy(s)) v |= kMcuI2cIsrBusy;
    return v;
}

// Runs `f` on the controller when it answers (bus clock on, out of reset), after bringing the
// bus up to now.
template <typename F>
auto with_controller(F&& f, decltype(f(std::declval<State&>())) otherwise = {}) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!operational(s)) return otherwise;
    advance(s);
    return f(s);
}

// Writes that the chip takes only while the controller is off.
template <typename F>
void configure(const char* what, F&& f) {
    with_controller([&](State& s) {
        if (s.c.enabled) {
            SimTrace("i2c", "write-ignored").str("register", what).emit();
        } else {
            f(s.c);
        }
        return 0;
    });
}

// Only TC and TCR are cleared; NACKF and STOPF wait for the firmware. A start from Hold keeps the
// target recorded and begins no earlier than the bus is free.
void start_transfer(State& s, uint32_t cr2, uint64_t now) {
    Controller& c = s.c;
    c.cr2 = cr2;
    c.read = cr2 & kMcuI2cCr2RdWrn;
    c.nbytes = (cr2 & kMcuI2cCr2NbytesMask) >> kMcuI2cCr2NbytesShift;
    c.done = 0;
    c.own_busy = true;
    c.flags &= ~(kMcuI2cIsrTc | kMcuI2cIsrTcr);
    c.phase = Phase::Start;
    if (c.bus_time < now) c.bus_time = now;
}

void program(State& s, uint32_t cr2) {
    Controller& c = s.c;
    const uint64_t now = sim_time_ns();
    SimTrace("i2c", "transfer")
        .hex("address", (cr2 & kMcuI2cCr2SaddMask) >> ((cr2 & kMcuI2cCr2Add10) ? 0 : 1))
        .flag("read", cr2 & kMcuI2cCr2RdWrn)
        .u32("nbytes", (cr2 & kMcuI2cCr2NbytesMask) >> kMcuI2cCr2NbytesShift)
        .flag("start", cr2 & kMcuI2cCr2Start)
        .flag("stop", cr2 & kMcuI2cCr2Stop)
        .flag("reload", cr2 & kMcuI2cCr2Reload)
        .flag("autoend", cr2 & kMcuI2cCr2Autoend)
        .flag("add10", cr2 & kMcuI2cCr2Add10)
        .flag("head10r", cr2 & kMcuI2cCr2Head10r)
        .emit();
    // With PE clear the value is only stored; nothing happens on the bus.
    if (!c.enabled) {
        c.cr2 = cr2;
        return;
    }
    if (cr2 & kMcuI2cCr2Start) {
        if (c.phase == Phase::Idle || c.phase == Phase::Hold) {
            start_transfer(s, cr2, now);
        } else {
            SimTrace("i2c", "start-ignored").emit();
        }
        return;
    }
    // Hold with TCR always takes this branch, so the stop below is reached only from Hold after
    // TC.
    if (c.phase == Phase::Hold && (c.flags & kMcuI2cIsrTcr)) {
        // The next chunk of the same transfer.
        c.cr2 = (c.cr2 & (kMcuI2cCr2SaddMask | kMcuI2cCr2RdWrn | kMcuI2cCr2Add10)) |
                (cr2 & ~(kMcuI2cCr2SaddMask | kMcuI2cCr2RdWrn | kMcuI2cCr2Add10));
        c.nbytes = (cr2 & kMcuI2cCr2NbytesMask) >> kMcuI2cCr2NbytesShift;
        c.done = 0;
        c.flags &= ~kMcuI2cIsrTcr;
        c.phase = Phase::Data;
        if (c.bus_time < now) c.bus_time = now;
        return;
    }
    // A stop asked for while the bus is still busy goes out once the bus is free.
    if ((cr2 & kMcuI2cCr2Stop) && c.phase == Phase::Hold) {
        c.flags &= ~kMcuI2cIsrTc;
        begin_stop(c, now > c.bus_time ? now : c.bus_time);
        return;
    }
    // A write with neither START nor a Hold to act on changes only AUTOEND.
    c.cr2 = (c.cr2 & ~kMcuI2cCr2Autoend) | (cr2 & kMcuI2cCr2Autoend);
}

// Values up to 0x7F parse, but only 0x08 to 0x77 can be attached, so injections at other addresses
// find no target.
bool parse_address(const std::string& text, uint8_t* address) {
    uint32_t v = 0;
    if (!sim_control_parse_u32(text, 0x7F, &v)) return false;
    *address = static_cast<uint8_t>(v);
    return true;
}

// N defaults to 1 transaction or byte. MS is limited to 600000 and turned into ns, e.g. 5 becomes
// 5,000,000. A third nack word other than address or data gets the usage text.
bool i2c_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint8_t address = 0;
    uint32_t n = 1;
    bool on = false;
    if (args.size() >= 2 && args.size() <= 4 && args[0] == "nack" &&
        parse_address(args[1], &address)) {
        I2cModelNackPoint point = I2cModelNackAddress;
        if (args.size() >= 3) {
            if (args[2] == "data") {
                point = I2cModelNackData;
            } else if (args[2] != "address") {
                return reply->usage();
            }
        }
        if (args.size() == 4 && !sim_control_parse_u32(args[3], UINT32_MAX, &n))
            return reply->usage();
        i2c_model_inject_nack(McuI2c1, address, point, n);
        return reply->ok();
    }
    uint32_t ms = 0;
    if (args.size() >= 3 && args.size() <= 4 && args[0] == "stretch" &&
        parse_address(args[1], &address) && sim_control_parse_u32(args[2], 600000, &ms)) {
        if (args.size() == 4 && !sim_control_parse_u32(args[3], UINT32_MAX, &n))
            return reply->usage();
        i2c_model_inject_stretch(McuI2c1, address, uint64_t{ms} * 1000000u, n);
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "stuck" && sim_control_parse_on_off(args[1], &on)) {
        i2c_model_set_stuck(McuI2c1, on);
        return reply->ok();
    }
    // Lists each attached target as its hex address and its name.
    if (args.size() == 1 && args[0] == "targets") {
        State& s = state();
        std::lock_guard lk(s.mutex);
        for (const Target& t : s.targets) {
            if (!t.used) continue;
            char line[64];
            snprintf(line, sizeof line, "0x%02X %s", t.address, t.name);
            reply->print(line);
        }
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"i2c",
     "i2c nack ADDR [address|data] [N]  the target at 7-bit ADDR does not acknowledge its\n"
     "                             address (or its first data byte) in its next N transactions\n"
     "i2c stretch ADDR MS [N]      the target holds SCL low for MS ms before its next N bytes\n"
     "i2c stuck on|off             SDA held low (a stuck bus) or let go\n"
     "i2c targets                  the targets on the bus",
     i2c_verb},
};

// The board's pull-up resistors on both lines.
void pull_lines_up() {
    gpio_model_fit_resistor(kScl, GpioModelDrivePullUp);
    gpio_model_fit_resistor(kSda, GpioModelDrivePullUp);
}

// Targets stay attached (they are the board's wiring); injections end, and the pin model's
// power-on lets go of the stuck line.
void i2c_power_on() {
    {
        // The lock is released before the pin model is called to fit the pull-ups.
        State& s = state();
        std::lock_guard lk(s.mutex);
        reset_controller(s.c);
        s.stuck = false;
        for (Target& t : s.targets) t.nack_address = t.nack_data = t.stretch_bytes = 0;
    }
    pull_lines_up();
}

// Only fits the pull-ups; it never fails and leaves the error text alone.
bool i2c_attach(std::string*) {
    pull_lines_up();
    return true;
}

}  // namespace

SIM_MODEL(i2c_model) = {
    .name = "i2c",
    .after = {"gpio"},
    .verbs = kVerbs,
    .attach = i2c_attach,
    .power_on = i2c_power_on,
};

// Read-modify-write of the I2C1SEL field alone, through the firmware's RCC access; other instances
// are ignored.
void mcu_i2c_set_kernel_clock(McuI2c i2c, McuI2cClock clock) {
    if (i2c != McuI2c1) return;
    const uint32_t v = mcu_rcc_read(McuRccRegisterCcipr1) & ~kCcipr1I2c1selMask;
    mcu_rcc_write(McuRccRegisterCcipr1, v | (uint32_t{clock} << kCcipr1I2c1selShift));
}

// Other instances report PCLK1.
McuI2cClock mcu_i2c_get_kernel_clock(McuI2c i2c) {
    if (i2c != McuI2c1) return McuI2cClockPclk1;
    return static_cast<McuI2cClock>((mcu_rcc_read(McuRccRegisterCcipr1) & kCcipr1I2c1selMask) >>
                                    kCcipr1I2c1selShift);
}

void mcu_i2c_set_enabled(McuI2c i2c, bool enabled) {
    if (i2c != McuI2c1) return;
    with_controller([&](State& s) {
        // Clearing PE ends a running transfer and clears every flag; setting it starts nothing.
        if (s.c.enabled && !enabled) abandon_transfer(s.c);
        s.c.enabled = enabled;
        return 0;
    });
}

bool mcu_i2c_is_enabled(McuI2c i2c) {
    // False as well when the clock is off or the controller is held in reset.
    return i2c == McuI2c1 && with_controller([](State& s) { return s.c.enabled; });
}

void mcu_i2c_set_analog_filter(McuI2c i2c, bool enabled) {
    if (i2c == McuI2c1)
        configure("cr1.anfoff", [&](Controller& c) { c.analog_filter_off = !enabled; });
}

void mcu_i2c_set_digital_filter(McuI2c i2c, uint32_t periods) {
    // Only the low four bits are kept, e.g. 17 becomes 1.
    if (i2c == McuI2c1)
        configure("cr1.dnf", [&](Controller& c) { c.digital_filter = periods & 0xF; });
}

void mcu_i2c_set_clock_stretching(McuI2c i2c, bool enabled) {
    if (i2c == McuI2c1) configure("cr1.nostretch", [&](Controller& c) { c.no_stretch = !enabled; });
}

// Unlike the configure writes, this takes effect whatever PE says.
void mcu_i2c_set_general_call(McuI2c i2c, bool enabled) {
    if (i2c != McuI2c1) return;
    with_controller([&](State& s) {
        s.c.general_call = enabled;
        return 0;
    });
}

void mcu_i2c_set_own_address1_enabled(McuI2c i2c, bool enabled) {
    if (i2c != McuI2c1) return;
    with_controller([&](State& s) {
        s.c.own_address1 = enabled;
        return 0;
    });
}

void mcu_i2c_set_own_address2_enabled(McuI2c i2c, bool enabled) {
    if (i2c != McuI2c1) return;
    with_controller([&](State& s) {
        s.c.own_address2 = enabled;
        return 0;
    });
}

void mcu_i2c_set_timing(McuI2c i2c, uint32_t timing) {
    // Bits 24 to 27 are cleared; the rest is kept as written.
    if (i2c == McuI2c1)
        configure("timingr", [&](Controller& c) { c.timing = timing & 0xF0FFFFFFu; });
}

uint32_t mcu_i2c_get_timing(McuI2c i2c) {
    // 0 when the controller does not answer.
    return i2c == McuI2c1 ? with_controller([](State& s) { return s.c.timing; }) : 0;
}

void mcu_i2c_set_auto_end(McuI2c i2c, bool enabled) {
    if (i2c != McuI2c1) return;
    with_controller([&](State& s) {
        // Taken even in the middle of a transfer; end_of_bytes reads it when the chunk's last byte
        // is done.
        s.c.cr2 = enabled ? s.c.cr2 | kMcuI2cCr2Autoend : s.c.cr2 & ~kMcuI2cCr2Autoend;
        return 0;
    });
}

void mcu_i2c_handle_transfer(McuI2c i2c, uint32_t cr2) {
    if (i2c != McuI2c1) return;
    with_controller([&](State& s) {
        // with_controller has already brought the bus up to now, and the second advance lets a new
        // start or stop make progress at once.
        program(s, cr2);
        advance(s);
        return 0;
    });
}

uint32_t mcu_i2c_read_isr(McuI2c i2c) {
    return i2c == McuI2c1 ? with_controller([](State& s) { return isr(s); }) : 0;
}

void mcu_i2c_clear_stop_flag(McuI2c i2c) {
    if (i2c != McuI2c1) return;
    with_controller([](State& s) {
        s.c.flags &= ~kMcuI2cIsrStopf;
        return 0;
    });
}

void mcu_i2c_clear_nack_flag(McuI2c i2c) {
    if (i2c != McuI2c1) return;
    with_controller([](State& s) {
        // While NACKF stays set, TXIS stays clear.
        s.c.flags &= ~kMcuI2cIsrNackf;
        return 0;
    });
}

void mcu_i2c_flush_tx(McuI2c i2c) {
    if (i2c != McuI2c1) return;
    with_controller([](State& s) {
        // Empties TXDR only; a byte already in the shifter still goes out.
        s.c.txdr_full = false;
        return 0;
    });
}

void mcu_i2c_write_data(McuI2c i2c, uint8_t byte) {
    if (i2c != McuI2c1) return;
    with_controller([&](State& s) {
        s.c.txdr = byte;
        // A byte written over a full TXDR replaces the one waiting.
        s.c.txdr_full = true;
        s.c.txdr_at = sim_time_ns();
        advance(s);
        return 0;
    });
}

uint8_t mcu_i2c_read_data(McuI2c i2c) {
    if (i2c != McuI2c1) return 0;
    return with_controller([](State& s) {
        // Reading an empty RXDR returns the last byte again and frees nothing; only a real read
        // lets the next byte start.
        const uint8_t byte = s.c.rxdr;
        if (s.c.rxdr_full) {
            s.c.rxdr_full = false;
            s.c.rxdr_at = sim_time_ns();
            advance(s);
        }
        return byte;
    });
}

bool i2c_model_attach(McuI2c i2c, uint8_t address, const char* name, const I2cModelTargetOps* ops,
                      void* context) {
    // Addresses outside 0x08 to 0x77 (the I2C reserved ranges), a null ops, an address already
    // taken and a full table are refused with false.
    if (i2c != McuI2c1 || address < 0x08 || address > 0x77 || ops == nullptr) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (find_target(s, address)) return false;
    for (Target& t : s.targets) {
        if (t.used) continue;
        t = Target{true, address, name, ops, context, 0, 0, 0, 0};
        return true;
    }
    return false;
}

void i2c_model_detach(McuI2c i2c, uint8_t address) {
    if (i2c != McuI2c1) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (Target* t = find_target(s, address)) {
        // The controller forgets a detached target, so no on_stop reaches it.
        if (s.c.target == t) s.c.target = nullptr;
        *t = Target{};
    }
}

void i2c_model_inject_nack(McuI2c i2c, uint8_t address, I2cModelNackPoint point,
                           uint32_t transactions) {
    // The count replaces any earlier one rather than adding to it. An unknown address is ignored
    // without a trace.
    sim_require_model_context("i2c_model_inject_nack");
    if (i2c != McuI2c1) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        Target* t = find_target(s, address);
        if (!t) return;
        (point == I2cModelNackData ? t->nack_data : t->nack_address) = transactions;
    }
    SimTrace("i2c", "inject-nack")
        .hex("address", address)
        .str("at", point == I2cModelNackData ? "data" : "address")
        .u32("transactions", transactions)
        .emit();
}

void i2c_model_inject_stretch(McuI2c i2c, uint8_t address, uint64_t stretch_ns, uint32_t bytes) {
    sim_require_model_context("i2c_model_inject_stretch");
    if (i2c != McuI2c1) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        Target* t = find_target(s, address);
        if (!t) return;
        // Both values replace those of any earlier injection.
        t->stretch_ns = stretch_ns;
        t->stretch_bytes = bytes;
    }
    SimTrace("i2c", "inject-stretch")
        .hex("address", address)
        .u64("ns", stretch_ns)
        .u32("bytes", bytes)
        .emit();
}

void i2c_model_set_stuck(McuI2c i2c, bool stuck) {
    sim_require_model_context("i2c_model_set_stuck");
    if (i2c != McuI2c1) return;
    State& s = state();
    GpioModelDriverId driver;
    {
        std::lock_guard lk(s.mutex);
        // The pin model's driver is created once and reused for each later on and off.
        if (!s.stuck_driver_added) s.stuck_driver = gpio_model_add_driver("i2c-stuck");
        s.stuck_driver_added = true;
        driver = s.stuck_driver;
        s.stuck = stuck;
    }
    // SDA is driven low with the model's own driver, outside the lock; the pull-up gives it back
    // once the driver lets go.
    gpio_model_drive(driver, kSda, stuck ? GpioModelDriveLow : GpioModelDriveRelease);
    SimTrace("i2c", "stuck").flag("on", stuck).emit();
}

void i2c_model_clear_injections(McuI2c i2c) {
    sim_require_model_context("i2c_model_clear_injections");
    if (i2c != McuI2c1) return;
    bool was_stuck;
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        for (Target& t : s.targets) t.nack_address = t.nack_data = t.stretch_bytes = 0;
        was_stuck = s.stuck;
    }
    // Called after the lock is released, since i2c_model_set_stuck takes the same non-recursive
    // mutex.
    if (was_stuck) i2c_model_set_stuck(i2c, false);
}

uint64_t i2c_model_scl_period_ns(McuI2c i2c) {
    if (i2c != McuI2c1) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    // Looks only at the enable and reset bits and does not bring the bus up to now.
    return clock_on() ? scl_period_ns(s.c) : 0;
}
