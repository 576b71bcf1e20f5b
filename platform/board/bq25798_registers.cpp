// The BQ25798 model's register file on I2C1: reset defaults, read-only registers, the writes
// that act (register reset, watchdog, detection, power switch, charge and ADC start), and the
// bus's callbacks, each bringing the chip up to date first.
#include "bq25798_chip.h"

#include <string.h>

#include "i2c_model.h"
#include "sim_trace.h"

namespace bq25798 {

namespace {

// The reset defaults (a one-cell configuration); status, flags and results are computed.
constexpr uint8_t kDefaults[kRegisterCount] = {
    0x04, 0x01, 0xA4, 0x00, 0x64, 0x24, 0x01, 0x2C,  // 0x00-0x07
    0xC3, 0x05, 0x23, 0x00, 0xDC, 0x4C, 0x3D, 0xA2,  // 0x08-0x0F
    0x85, 0x40, 0x00, 0x01, 0x16, 0xAA, 0xC0, 0x7A,  // 0x10-0x17
    0x54,                                            // 0x18
};
constexpr uint8_t kRevision = 1;

bool read_only(uint8_t reg) {
    return reg == kRegIcoLimit || reg == 0x1A || (reg >= kRegStatus0 && reg < kRegMask0) ||
           (reg >= kRegIbusAdc && reg < 0x47) || reg == kRegPartInfo;
}

uint8_t on_register_read(void* context, uint8_t reg, uint8_t stored) {
    Chip& c = *static_cast<Chip*>(context);
    if (reg >= kRegFlag0 && reg < kRegMask0) c.regs[reg] = 0;
    return stored;
}

bool on_register_write(void* context, uint8_t reg, uint8_t value) {
    Chip& c = *static_cast<Chip*>(context);
    if (read_only(reg)) return true;
    const uint64_t now = chip_now(c);
    switch (reg) {
        case kRegTermination:
            if (value & kRegRst) {
                load_defaults(c, now);
                SimTrace("bq25798", "register-reset").emit();
                return true;
            }
            break;
        case kRegControl1: {
            const bool period_changed = (value ^ c.regs[reg]) & kWatchdogMask;
            c.regs[reg] = value & ~kWdRst;
            if ((value & kWdRst) || period_changed) {
                c.wd_expired = false;
                restart_watchdog(c, now);
            }
            return true;
        }
        case kRegControl2: {
            c.regs[reg] = value & ~kForceIndet;
            if (value & kForceIndet) {
                c.detected = false;
                detect(c);
            }
            const uint8_t mode = (value & kSdrvMask) >> kSdrvShift;
            c.pending_action = mode;
            if (mode) {
                SimTrace("bq25798", "power-switch-set")
                    .u32("mode", mode)
                    .flag("delay", !(value & kSdrvDly))
                    .emit();
                sim_events_schedule(value & kSdrvDly ? 0 : kPowerSwitchDelayNs, power_switch_due,
                                    nullptr);
            }
            return true;
        }
        case kRegControl0:
            // Charging enabled again starts a new charge cycle.
            if ((value & kEnChg) && !(c.regs[reg] & kEnChg)) c.terminated = false;
            break;
        case kRegAdcControl:
            if ((value & kAdcEn) && !(c.regs[reg] & kAdcEn)) {
                c.adc_start_ns = now;
                c.adc_done = false;
            }
            break;
        default:
            break;
    }
    c.regs[reg] = value;
    return true;
}

// The register file's callbacks, with the chip brought up to date at each start.
bool on_start(void*, bool read) {
    Chip& c = chip();
    bool pulse;
    bool ack;
    {
        std::lock_guard lk(c.mutex);
        pulse = update(c);
        ack = i2c_register_file_ops.on_start(&c.file, read);
    }
    if (pulse) sim_events_schedule(0, int_pulse, nullptr);
    return ack;
}

bool on_write(void*, uint8_t byte) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return i2c_register_file_ops.on_write(&c.file, byte);
}

uint8_t on_read(void*) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return i2c_register_file_ops.on_read(&c.file);
}

void on_stop(void*) {
    Chip& c = chip();
    bool pulse;
    {
        std::lock_guard lk(c.mutex);
        i2c_register_file_ops.on_stop(&c.file);
        pulse = refresh(c);  // what the writes changed
    }
    if (pulse) sim_events_schedule(0, int_pulse, nullptr);
}

const I2cModelTargetOps kOps = {on_start, on_write, on_read, on_stop};

}  // namespace

// Every register back to its reset default; the board stays as it is.
void load_defaults(Chip& c, uint64_t now) {
    memset(c.regs, 0, sizeof c.regs);
    memcpy(c.regs, kDefaults, sizeof kDefaults);
    c.regs[kRegAdcControl] = 0x30;
    c.regs[kRegPartInfo] = static_cast<uint8_t>((c.part_number & 7) << 3 | kRevision);
    c.wd_expired = false;
    c.adc_done = false;
    c.terminated = false;
    c.pending_action = 0;
    restart_watchdog(c, now);
}

// The D+/D- detection for the adapter now plugged, when the registers ask for it.
void detect(Chip& c) {
    if (c.sc.source == Bq25798ModelSourceNone || c.detected) return;
    c.detected = true;
    set_reg16(c, kRegIindpm, static_cast<uint16_t>(kSourceLimitMa[c.sc.source] / 10));
}

// On the bus and on its INT line (once; the board's wiring). Called without the chip's lock: the
// bus calls the chip's callbacks with the bus's lock held, so the chip's lock is never held while
// the bus's is taken. The register file is set up before the bus can reach it.
void connect(Chip& c) {
    const GpioModelDriverId driver = gpio_model_add_driver("bq25798");
    {
        std::lock_guard lk(c.mutex);
        if (c.connected) return;
        c.file = I2cRegisterFile{c.regs, kRegisterCount};
        c.file.read = on_register_read;
        c.file.write = on_register_write;
        c.file.context = &c;
        c.driver = driver;
    }
    const bool attached = i2c_model_attach(McuI2c1, kAddress, "bq25798", &kOps, &c);
    std::lock_guard lk(c.mutex);
    c.connected = attached;
}

}  // namespace bq25798
