// Host model of the BH1730 light sensor; what it models and leaves out is in bh1730_model.h.
#include "bh1730_model.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "i2c_model.h"
#include "i2c_register_file.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

// The I2C target address at which bh1730_power_on attaches the model on McuI2c1.
constexpr uint8_t kAddress = 0x29;
// Registers 0x00 to 0x17: on_select refuses higher addresses, and on_register_write drops writes
// to the data bytes 0x14 to 0x17.
constexpr uint8_t kRegisterCount = 0x18;
constexpr uint8_t kRegControl = 0x00, kRegTiming = 0x01, kRegGain = 0x07, kRegId = 0x12,
                  kRegData0 = 0x14, kRegData1 = 0x16;
// A select byte without bit 7 is refused; bits 6-5 pick the transaction type and bits 4-0 the
// register or special command.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kPower = 0x01, kAdcEn = 0x02, kOneTime = 0x08, kAdcValid = 0x10, kAdcIntr = 0x20;
constexpr uint8_t kSpecialInterruptReset = 1, kSpecialSoftwareReset = 4;
// Integration time is this step times (256 - TIMING): the default TIMING 0xDA gives 38 steps,
// 102,569,600 ns or about 102.6 ms, and 0x00 gives about 691 ms.
constexpr uint64_t kItimeStepNs = 2699200;  // 2.8 us x 964
// Indexed by the GAIN register's low two bits; the zeroed default selects 1.
constexpr double kGains[] = {1, 2, 64, 128};

// Either fixed counts (raw set, data0 and data1 used as they are) or a lux level with an
// infrared-to-visible ratio that counts_of turns into counts.
struct Light {
    bool raw;
    double lux;
    double ir_ratio;
    uint16_t data0;
    uint16_t data1;
};

// The one sensor instance, whose mutex guards every field, including the register array that the
// register file reads and writes.
struct Sensor {
    std::mutex mutex;
    uint8_t regs[kRegisterCount] = {};
    I2cRegisterFile file = {};
    Light light = {};
    Light before = {};        // the light before its last change
    uint64_t changed_ns = 0;  // when it changed
    uint64_t started_ns = 0;  // the start of the current run of integrations
    bool measuring = false;
    // Time added by bh1730_model_elapse, so the model's clock can run ahead of the simulator's.
    uint64_t skew_ns = 0;
    bool connected = false;
};

Sensor& sensor() {
    static Sensor s;
    return s;
}

uint64_t now_of(const Sensor& s) {
    return sim_time_ns() + s.skew_ns;
}

// With TIMING 0xFF one step gives about 2.7 ms; a lower value lengthens the integration.
uint64_t integration_ns(const Sensor& s) {
    return kItimeStepNs * (256u - s.regs[kRegTiming]);
}

// The counts of an integration under `light` at the programmed gain and time.
void counts_of(const Sensor& s, const Light& light, uint16_t* d0, uint16_t* d1) {
    // Raw counts ignore gain and integration time.
    if (light.raw) {
        *d0 = light.data0;
        *d1 = light.data1;
        return;
    }
    // The datasheet's formula, lux = (a x D0 - b x D1) / gain x 102.6 / time, solved for D0 with
    // D1 = ratio x D0 in the ratio's branch.
    struct Branch {
        double below, a, b;
    };
    // The first branch whose limit is above the ratio wins: for 300 lux, ratio 0.3, gain 1 and
    // 102.57 ms, k = 0.795 - 0.859 x 0.3 = 0.5373, D0 = 558 and D1 = 167.
    static constexpr Branch kBranches[] = {
        {0.26, 1.290, 2.733}, {0.55, 0.795, 0.859}, {1.09, 0.510, 0.345}, {2.13, 0.276, 0.130}};
    double k = 0.276;  // outside the formula's range
    for (const Branch& b : kBranches) {
        if (light.ir_ratio < b.below) {
            k = b.a - b.b * light.ir_ratio;
            break;
        }
    }
    const double time_ms = integration_ns(s) / 1e6;
    const double gain = kGains[s.regs[kRegGain] & 3];
    // In the last branch k reaches zero at a ratio of 0.276 / 0.13, about 2.123, so ratios from
    // there to 2.13 give 0 counts; larger results saturate at 65535.
    const double data0 = k > 0 ? light.lux * gain * time_ms / 102.6 / k : 0;
    *d0 = static_cast<uint16_t>(std::clamp(lround(data0), 0L, 65535L));
    *d1 = static_cast<uint16_t>(std::clamp(lround(data0 * light.ir_ratio), 0L, 65535L));
}

// The data registers after the integrations that have ended by now.
void update(Sensor& s) {
    // Without a measurement running, the data registers keep their last counts.
    if (!s.measuring) return;
    const uint64_t now = now_of(s);
    const uint64_t t = integration_ns(s);
    // Until the first integration since started_ns ends, data and ADC_VALID are left unchanged.
    if (now < s.started_ns + t) return;
    const uint64_t ended = (now - s.started_ns) / t;
    // With t 102.57 ms and 250 ms since the start, two integrations have ended and the last one
    // ended at 205.14 ms; in one-time mode only the first integration counts.
    const uint64_t last_end = s.started_ns + ((s.regs[kRegControl] & kOneTime) ? 1 : ended) * t;
    // The new light is used only if the whole last integration ran after the change: a change at
    // 150 ms needs last_end at or past 252.57 ms, so the integration ending at 205.14 ms still
    // reports the old light.
    const Light& seen = last_end >= s.changed_ns + t ? s.light : s.before;
    uint16_t d0 = 0, d1 = 0;
    counts_of(s, seen, &d0, &d1);
    // Each count is stored low byte first.
    s.regs[kRegData0] = static_cast<uint8_t>(d0);
    s.regs[kRegData0 + 1] = static_cast<uint8_t>(d0 >> 8);
    s.regs[kRegData1] = static_cast<uint8_t>(d1);
    s.regs[kRegData1 + 1] = static_cast<uint8_t>(d1 >> 8);
    s.regs[kRegControl] |= kAdcValid;
    // One-time mode ends the measurement, so later updates leave the data as they are.
    if (s.regs[kRegControl] & kOneTime) {
        s.regs[kRegControl] &= static_cast<uint8_t>(~kAdcEn);
        s.measuring = false;
    }
}

// Called after any write to CONTROL, TIMING or GAIN, so the next result comes a full integration
// after that write.
void restart(Sensor& s) {
    const uint8_t control = s.regs[kRegControl];
    s.measuring = (control & kPower) && (control & kAdcEn);
    s.started_ns = now_of(s);
}

// Shared by power-on and the software reset; the light and skew are left as they are.
void load_defaults(Sensor& s) {
    memset(s.regs, 0, sizeof s.regs);
    s.regs[kRegTiming] = 0xDA;
    s.regs[0x05] = 0xFF;
    s.regs[0x06] = 0xFF;
    s.regs[kRegId] = 0x71;
    s.measuring = false;
}

// Example select bytes: 0x94 selects DATA0 for the following access, 0xE1 clears ADC_INTR and 0xE4
// does a software reset.
bool on_select(void* context, uint8_t byte, uint8_t* reg) {
    Sensor& s = *static_cast<Sensor*>(context);
    if (!(byte & kCommand)) return false;
    const uint8_t transaction = (byte >> 5) & 3;
    const uint8_t field = byte & 0x1F;
    if (transaction == 0) {
        *reg = field;
        return field < kRegisterCount;
    }
    if (transaction != 3) return false;
    if (field == kSpecialInterruptReset) s.regs[kRegControl] &= static_cast<uint8_t>(~kAdcIntr);
    if (field == kSpecialSoftwareReset) {
        load_defaults(s);
        SimTrace("bh1730", "software-reset").emit();
    }
    *reg = 0;
    return true;
}

// The ID and data registers are read-only: writes to them are accepted and dropped.
bool on_register_write(void* context, uint8_t reg, uint8_t value) {
    Sensor& s = *static_cast<Sensor*>(context);
    if (reg == kRegId || (reg >= kRegData0 && reg < kRegisterCount)) return true;
    if (reg == kRegControl) {
        // ADC_VALID is the chip's; a new setting starts over without valid data.
        value = static_cast<uint8_t>((value & ~kAdcValid) | (s.regs[reg] & kAdcValid));
        // Turning the power off also drops valid data.
        if (!(value & kPower)) value &= static_cast<uint8_t>(~kAdcValid);
    }
    s.regs[reg] = value;
    if (reg == kRegControl || reg == kRegTiming || reg == kRegGain) restart(s);
    return true;
}

// Updates first so that a read in this transaction sees each integration that has ended by now.
bool on_start(void*, bool read) {
    Sensor& s = sensor();
    std::lock_guard lk(s.mutex);
    update(s);
    return i2c_register_file_ops.on_start(&s.file, read);
}

bool on_write(void*, uint8_t byte) {
    Sensor& s = sensor();
    std::lock_guard lk(s.mutex);
    return i2c_register_file_ops.on_write(&s.file, byte);
}

uint8_t on_read(void*) {
    Sensor& s = sensor();
    std::lock_guard lk(s.mutex);
    return i2c_register_file_ops.on_read(&s.file);
}

void on_stop(void*) {
    Sensor& s = sensor();
    std::lock_guard lk(s.mutex);
    i2c_register_file_ops.on_stop(&s.file);
}

const I2cModelTargetOps kOps = {on_start, on_write, on_read, on_stop};

Light default_light() {
    Light l{};
    l.lux = 300;
    l.ir_ratio = 0.3;
    return l;
}

// The first call builds the register file and attaches it to the bus; later calls only reset
// state, and a failed attach leaves connected false so the next power-on tries again.
void bh1730_power_on() {
    Sensor& s = sensor();
    bool attach = false;
    {
        std::lock_guard lk(s.mutex);
        if (!s.connected) {
            s.file = I2cRegisterFile{s.regs, kRegisterCount};
            s.file.select = on_select;
            s.file.write = on_register_write;
            s.file.context = &s;
            attach = true;
        }
        // The clock skew, the light and the change time all go back to their start, so no
        // integration straddles an earlier change.
        s.skew_ns = 0;
        s.light = s.before = default_light();
        s.changed_ns = 0;
        load_defaults(s);
        i2c_register_file_reset(&s.file);
    }
    // Outside the sensor's lock: the bus model calls the chip under its own lock, which takes
    // the sensor's, so the two are never taken the other way round.
    if (attach) {
        const bool connected = i2c_model_attach(McuI2c1, kAddress, "bh1730", &kOps, &s);
        std::lock_guard lk(s.mutex);
        s.connected = connected;
    }
}

// The error text is not used; this always reports success.
bool bh1730_attach(std::string*) {
    bh1730_power_on();
    return true;
}

// Updates before the change so that integrations already ended are computed with the old light,
// which then becomes `before`.
void set_light(const char* what, const Light& light) {
    sim_require_model_context(what);
    Sensor& s = sensor();
    std::lock_guard lk(s.mutex);
    update(s);
    s.before = s.light;
    s.light = light;
    s.changed_ns = now_of(s);
    SimTrace("bh1730", "light")
        .u32("lux", static_cast<uint32_t>(lround(light.lux)))
        .u32("data0", light.data0)
        .u32("data1", light.data1)
        .emit();
}

// The whole text must be a number in [lo, hi]; the empty check is needed because strtod on "" ends
// at the terminator, and a NaN fails the range test.
bool parse_number(const std::string& text, double lo, double hi, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= lo && v <= hi)) return false;
    *value = v;
    return true;
}

// Counts are parsed as doubles and truncated, so "12.7" sets 12.
bool light_verb(const SimControlArgs& args, SimControlReply* reply) {
    double lux = 0, ratio = 0.3, d0 = 0, d1 = 0;
    if ((args.size() == 2 || args.size() == 3) && args[0] == "lux" &&
        parse_number(args[1], 0, 100000, &lux) &&
        (args.size() == 2 || parse_number(args[2], 0, 100, &ratio))) {
        bh1730_model_set_light(lux, ratio);
        return reply->ok();
    }
    if (args.size() == 3 && args[0] == "counts" && parse_number(args[1], 0, 65535, &d0) &&
        parse_number(args[2], 0, 65535, &d1)) {
        bh1730_model_set_counts(static_cast<uint16_t>(d0), static_cast<uint16_t>(d1));
        return reply->ok();
    }
    // Updates first so that the reported counts include each integration ended so far.
    if (args.size() == 1 && args[0] == "status") {
        Sensor& s = sensor();
        std::lock_guard lk(s.mutex);
        update(s);
        char line[96];
        snprintf(line, sizeof line, "control 0x%02X data0 %u data1 %u", s.regs[kRegControl],
                 s.regs[kRegData0] | s.regs[kRegData0 + 1] << 8,
                 s.regs[kRegData1] | s.regs[kRegData1 + 1] << 8);
        reply->print(line);
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"light",
     "light lux LUX [IR_RATIO]     the light on the sensor, with infrared / visible (0.3 if not\n"
     "                             given)\n"
     "light counts DATA0 DATA1     fixed raw counts of the two channels\n"
     "light status                 the sensor's control register and its latest counts",
     light_verb},
};

}  // namespace

SIM_MODEL(bh1730_model) = {
    .name = "bh1730",
    .kind = SimModelKindBoard,
    .verbs = kVerbs,
    .attach = bh1730_attach,
    .power_on = bh1730_power_on,
};

// The counts follow from the gain and integration time when an integration ends.
void bh1730_model_set_light(double lux, double ir_ratio) {
    Light l{};
    l.lux = lux;
    l.ir_ratio = ir_ratio;
    set_light("bh1730_model_set_light", l);
}

// Fixed counts hold whatever the gain and integration time are.
void bh1730_model_set_counts(uint16_t data0, uint16_t data1) {
    Light l{};
    l.raw = true;
    l.data0 = data0;
    l.data1 = data1;
    set_light("bh1730_model_set_counts", l);
}

// Advances only this model's clock, then brings the data up to it.
void bh1730_model_elapse(uint64_t ns) {
    sim_require_model_context("bh1730_model_elapse");
    Sensor& s = sensor();
    std::lock_guard lk(s.mutex);
    s.skew_ns += ns;
    update(s);
}

// Addresses from 0x18 up read 0; no update runs, so data are as of the last update.
uint8_t bh1730_model_register(uint8_t reg) {
    Sensor& s = sensor();
    std::lock_guard lk(s.mutex);
    return reg < kRegisterCount ? s.regs[reg] : 0;
}
