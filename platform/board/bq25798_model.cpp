// Host model of the BQ25798 charger with its adapter and battery: the simulator's side of it
// (power-on, the state file kept over a system reset, the "charger" verb, the --charger-part
// option). What it models and leaves out is in bq25798_model.h; its parts are named in
// bq25798_chip.h.
#include "bq25798_model.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bq25798_chip.h"
#include "sim_control.h"
#include "sim_state.h"

namespace bq25798 {

// The single chip instance shared by every file of the model.
Chip& chip() {
    static Chip c;
    return c;
}

}  // namespace bq25798

using namespace bq25798;

namespace {

constexpr char kStateFile[] = "bq25798.bin";
// A file whose first word differs is ignored, leaving the power-on state.
constexpr uint32_t kStateMagic = 0x42513741;  // "BQ7A": the scenario with its VBUS voltage

// What is kept across a system reset, in the state file.
struct Kept {
    uint32_t magic;
    uint8_t regs[kRegisterCount];
    Scenario scenario;
    bool detected;
    bool terminated;
};

Scenario default_scenario() {
    Scenario s{};
    s.source = Bq25798ModelSourceNone;
    s.battery_present = true;
    // 3700 mV open circuit: (3700 - 2000) / 2200, about 0.773 of a full charge.
    s.charge = (3700.0 - kEmptyMv) / (kFullMv - kEmptyMv);
    s.load_ma = 100;
    s.battery_celsius = 25;
    s.die_celsius = 35;
    return s;
}

// Power-on: registers at their defaults, the board's scenario back to its start.
void power_on_locked(Chip& c) {
    c.sc = default_scenario();
    c.detected = false;
    c.skew_ns = 0;
    c.last_ns = chip_now(c);
    c.int_low = false;
    c.int_pulses = 0;
    load_defaults(c, c.last_ns);
    // Zeroes the 13 status and fault bytes from 0x1B to 0x27 before refresh recomputes them.
    memset(c.regs + kRegStatus0, 0, kRegMask0 - kRegStatus0);
    i2c_register_file_reset(&c.file);
    refresh(c);
    // Clears the six flag and fault-flag bytes from 0x22 again after the refresh, and refresh's
    // result is dropped, so power-on sends no INT pulse.
    memset(c.regs + kRegFlag0, 0, 6);
}

void bq25798_power_on() {
    Chip& c = chip();
    // connect runs outside the chip's lock.
    connect(c);
    {
        std::lock_guard lk(c.mutex);
        power_on_locked(c);
    }
    // INT is left to its pull-up once the lock is released.
    gpio_model_drive(c.driver, kIntPin, GpioModelDrivePullUp);
}

// Starts from a full power-on, then lays the kept state over it when the file is valid; setting
// state_path here is what lets flush write.
bool bq25798_attach(std::string* error) {
    Chip& c = chip();
    connect(c);
    {
        std::lock_guard lk(c.mutex);
        power_on_locked(c);
        // Paths longer than the buffer are cut to 4095 characters.
        snprintf(c.state_path, sizeof c.state_path, "%s", sim_state_path(kStateFile).c_str());
        FILE* f = fopen(c.state_path, "rb");
        if (f) {
            Kept k{};
            if (fread(&k, sizeof k, 1, f) == 1 && k.magic == kStateMagic) {
                memcpy(c.regs, k.regs, sizeof c.regs);
                c.sc = k.scenario;
                c.detected = k.detected;
                c.terminated = k.terminated;
                // The receptacle keeps no state over a restart: its PD source starts unplugged
                // (usb_c_port_model.h), and the VBUS it gave is gone with it, as after an unplug.
                if (c.sc.from_receptacle) {
                    c.sc.source = Bq25798ModelSourceNone;
                    c.sc.adapter_mv = 0;
                    c.sc.from_receptacle = false;
                    c.detected = false;
                    c.terminated = false;
                }
                // The time base starts again with the process: the watchdog from now.
                restart_watchdog(c, chip_now(c));
                // Taken from the restored registers so the refresh below compares against the
                // restored status and faults instead of zeros; the fault word is read low byte
                // first here.
                memcpy(c.last_status, &c.regs[kRegStatus0], sizeof c.last_status);
                c.last_faults =
                    static_cast<uint16_t>(c.regs[kRegFault0] | c.regs[kRegFault0 + 1] << 8);
                refresh(c);
            }
            fclose(f);
        }
    }
    (void)error;
    gpio_model_drive(c.driver, kIntPin, GpioModelDrivePullUp);
    return true;
}

// Runs in the reset and power-off paths of a halted system: no allocation, plain system calls.
void bq25798_flush() {
    Chip& c = chip();
    // Nothing is written until attach has set the path.
    if (c.state_path[0] == '\0') return;
    Kept k{};
    {
        // A firmware thread stopped inside a transaction may hold the lock: copy without it then.
        std::unique_lock lk(c.mutex, std::try_to_lock);
        k.magic = kStateMagic;
        memcpy(k.regs, c.regs, sizeof k.regs);
        k.scenario = c.sc;
        k.detected = c.detected;
        k.terminated = c.terminated;
    }
    // O_TRUNC empties the file first, so a failed or short write leaves a file that the next
    // attach rejects; write errors are not reported.
    const int fd = open(c.state_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, &k, sizeof k);
    (void)written;
    close(fd);
}

// Base 10 and the whole text; the range is checked on the long before the narrowing cast.
bool parse_int(const std::string& text, int32_t lo, int32_t hi, int32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

struct FaultName {
    const char* name;
    uint16_t bit;
};
// One name for each of the 13 bits in kFaultDefinedBits (0xF4FF).
constexpr FaultName kFaultNames[] = {
    {"vac1-ovp", 0x0001},   {"vac2-ovp", 0x0002}, {"conv-ocp", 0x0004}, {"ibat-ocp", 0x0008},
    {"ibus-ocp", 0x0010},   {"vbat-ovp", 0x0020}, {"vbus-ovp", 0x0040}, {"ibat-reg", 0x0080},
    {"tshut", 0x0400},      {"otg-uvp", 0x1000},  {"otg-ovp", 0x2000},  {"vsys-ovp", 0x4000},
    {"vsys-short", 0x8000},
};

// An argument that fails to parse falls through to the later forms and ends in the usage reply,
// e.g. "load abc".
bool charger_verb(const SimControlArgs& args, SimControlReply* reply) {
    int32_t n = 0;
    if (args.size() == 2 && args[0] == "plug") {
        // Starts at 1, so "none" cannot be plugged by name; unplug uses it.
        for (uint8_t i = 1; i < sizeof kSourceNames / sizeof kSourceNames[0]; ++i) {
            if (args[1] == kSourceNames[i]) {
                bq25798_model_plug(static_cast<Bq25798ModelSource>(i));
                return reply->ok();
            }
        }
        return reply->usage();
    }
    if (args.size() == 1 && args[0] == "unplug") {
        bq25798_model_plug(Bq25798ModelSourceNone);
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "battery") {
        if (args[1] == "absent" || args[1] == "present") {
            bq25798_model_set_battery_present(args[1] == "present");
            return reply->ok();
        }
        // 2000 to 4200 mV maps onto a charge from 0 to 1.
        if (!parse_int(args[1], 2000, 4200, &n)) return reply->usage();
        bq25798_model_set_battery_mv(static_cast<uint32_t>(n));
        return reply->ok();
    }
    if (args.size() == 2 && (args[0] == "load" || args[0] == "otg-load") &&
        parse_int(args[1], 0, 5000, &n)) {
        if (args[0] == "load") {
            bq25798_model_set_system_load_ma(static_cast<uint32_t>(n));
        } else {
            bq25798_model_set_otg_load_ma(static_cast<uint32_t>(n));
        }
        return reply->ok();
    }
    if (args.size() == 2 && (args[0] == "temp" || args[0] == "die") &&
        parse_int(args[1], -40, 200, &n)) {
        if (args[0] == "temp") {
            bq25798_model_set_battery_celsius(n);
        } else {
            bq25798_model_set_die_celsius(n);
        }
        return reply->ok();
    }
    bool on = false;
    if (args.size() == 3 && args[0] == "fault" && sim_control_parse_on_off(args[2], &on)) {
        for (const FaultName& f : kFaultNames) {
            if (args[1] == f.name) {
                bq25798_model_set_faults(f.bit, on);
                return reply->ok();
            }
        }
        return reply->usage();
    }
    if (args.size() == 1 && args[0] == "status") {
        const Bq25798ModelBattery b = bq25798_model_battery();
        char line[160];
        snprintf(line, sizeof line, "battery %u mV (open circuit %u mV), %d mA, charge status %u%s",
                 b.terminal_mv, b.open_circuit_mv, b.current_ma, b.charge_status,
                 b.input_limited ? ", input limited" : "");
        reply->print(line);
        uint8_t source = Bq25798ModelSourceNone;
        bool from_receptacle = false;
        {
            Chip& c = chip();
            std::lock_guard lk(c.mutex);
            source = c.sc.source;
            from_receptacle = c.sc.from_receptacle;
        }
        reply->print(std::string("vbus ") + kSourceNames[source]);
        if (source != Bq25798ModelSourceNone) {
            reply->print("vbus " + std::to_string(bq25798_model_vbus_mv()) + " mV from " +
                         (from_receptacle ? "the PD source" : "a legacy adapter"));
        }
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"charger",
     "charger plug sdp|cdp|dcp|hvdcp|unknown|non-standard  a legacy adapter of that type on\n"
     "                             VBUS (5 V, no CC signalling), in place of the PD source\n"
     "charger unplug               the receptacle emptied (a PD source detached too)\n"
     "charger battery MV|absent|present  the battery's open-circuit voltage (2000-4200 mV)\n"
     "charger load MA              the system's load current\n"
     "charger otg-load MA          the load on VBUS while the charger sources it (OTG)\n"
     "charger temp C               the battery's temperature (thermistor)\n"
     "charger die C                the charger's die temperature\n"
     "charger fault NAME on|off    a fault status bit (vac1-ovp, vbus-ovp, tshut, ...)\n"
     "charger status               the battery now, then \"vbus\" and the adapter (or none),\n"
     "                             and what VBUS gives (mV, from a legacy adapter or the PD "
     "source)",
     charger_verb},
};

// Accepts 0 to 7 and stores it without the chip's lock.
bool apply_part(const std::string& value, void*, std::string* expected) {
    uint32_t pn = 0;
    if (!sim_option_parse_u32(value, 7, &pn)) {
        *expected = "a part number from 0 to 7";
        return false;
    }
    chip().part_number = static_cast<uint8_t>(pn);
    return true;
}

const SimOption kOptions[] = {
    {"charger-part",
     "  --charger-part=N       the part number the charger reports (3, the BQ25798, by default)\n",
     apply_part, nullptr, false},
};

const SimStateFile kStateFiles[] = {{kStateFile, SimLifetimeChip}};

}  // namespace

// Registers the attach, flush and power-on steps with the simulator as a board model.
SIM_MODEL(bq25798_model) = {
    .name = "bq25798",
    .kind = SimModelKindBoard,
    .options = kOptions,
    .verbs = kVerbs,
    .state_files = kStateFiles,
    .attach = bq25798_attach,
    .flush = bq25798_flush,
    .power_on = bq25798_power_on,
};
