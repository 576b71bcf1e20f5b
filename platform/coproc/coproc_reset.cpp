/*
 * Models the co-processor's reset line. A falling edge on pin A4 holds the co-processor in reset,
 * and the next rising edge boots it: into the ROM bootloader if pin C7 reads low at that moment,
 * otherwise into firmware. on_reset_edge, subscribed once by attach, updates the status under the
 * mutex. It then schedules hold, boot_firmware or boot_rom_bootloader on the board queue with no
 * delay, so the stop and start calls run after the lock is released. coproc_reset_status and the
 * coproc-boot verb read a copy of the boot count and current mode.
 */
#include "coproc_reset.h"

#include <mutex>
#include <string>

#include <gpio_model.h>

#include "coproc_bootloader.h"
#include "coproc_link.h"
#include "coproc_services.h"
#include "sim_events.h"
#include "sim_trace.h"

namespace {

constexpr GpioModelPin kResetPin = gpio_model_pin('A', 4);
constexpr GpioModelPin kStrapPin = gpio_model_pin('C', 7);

// The co-processor starts out counted as never booted and in firmware mode, before any edge
// arrives.
struct Reset {
    std::mutex mutex;
    CoprocResetStatus status{0, CoprocResetModeFirmware};
    bool held = false;  // a falling edge came: the next rising edge boots
    GpioModelSubscription subscription = 0;
};

Reset& reset() {
    static Reset r;
    return r;
}

// Name printed by the coproc-boot verb; "?" only for a value outside the enum.
const char* mode_name(CoprocResetMode mode) {
    switch (mode) {
        case CoprocResetModeFirmware:
            return "firmware";
        case CoprocResetModeRomBootloader:
            return "rom-bootloader";
        case CoprocResetModeHeld:
            return "reset";
    }
    return "?";
}

// Board events: the co-processor stops at the falling edge, boots at the rising one.
void hold(void*) {
    coproc_bootloader_stop();
    coproc_services_stop();
    coproc_link_stop();
    SimTrace("coproc", "reset").emit();
}

// Stops any running bootloader before the link and services come up. If the services cannot load
// their key material, the failure is traced and the link stays started without them.
void boot_firmware(void*) {
    SimTrace("coproc", "boot").str("mode", "firmware").emit();
    coproc_bootloader_stop();
    coproc_link_start();
    std::string error;
    if (!coproc_services_start(&error)) {
        SimTrace("coproc", "services-failed").str("error", error.c_str()).emit();
        return;
    }
    // Reached only when the services started, so the resync is injected into a link that has a
    // receiver.
    coproc_link_inject(CoprocLinkFaultResync);
}

void boot_rom_bootloader(void*) {
    SimTrace("coproc", "boot").str("mode", "rom-bootloader").emit();
    coproc_bootloader_start();
}

// Only a transition counts. A second falling edge while held is ignored, and so is a rising edge
// with no falling edge before it, so the boot count rises once per full reset pulse.
void on_reset_edge(const GpioModelEdge* edge, void*) {
    Reset& r = reset();
    bool to_rom = false;
    {
        std::lock_guard lk(r.mutex);
        if (!edge->level) {
            if (r.held) return;
            r.held = true;
            r.status.mode = CoprocResetModeHeld;
        } else {
            if (!r.held) return;
            r.held = false;
            // The strap pin is sampled at the rising edge, not when reset began.
            to_rom = !gpio_model_level(kStrapPin);
            r.status.mode = to_rom ? CoprocResetModeRomBootloader : CoprocResetModeFirmware;
            ++r.status.boots;
        }
    }
    // The chosen action runs later from the board queue, outside this callback and the mutex.
    if (!edge->level) {
        sim_events_schedule(0, hold, nullptr);
    } else {
        sim_events_schedule(0, to_rom ? boot_rom_bootloader : boot_firmware, nullptr);
    }
}

// Subscribes only once, so attaching the model again does not add a second edge callback.
bool attach(std::string*) {
    Reset& r = reset();
    std::lock_guard lk(r.mutex);
    if (r.subscription == 0)
        r.subscription = gpio_model_subscribe(kResetPin, on_reset_edge, nullptr);
    return true;
}

bool boot_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (!args.empty()) return reply->usage();
    const CoprocResetStatus s = coproc_reset_status();
    return reply->ok("boots " + std::to_string(s.boots) + " mode " + mode_name(s.mode));
}

const SimControlVerb kVerbs[] = {
    {"coproc-boot",
     "coproc-boot                  the co-processor's boots after a reset and its mode now",
     boot_verb},
};

}  // namespace

SIM_MODEL(coproc_reset_model) = {
    .name = "coproc-reset",
    .kind = SimModelKindBoard,
    .after = {"coproc"},
    .verbs = kVerbs,
    .attach = attach,
};

CoprocResetStatus coproc_reset_status(void) {
    Reset& r = reset();
    std::lock_guard lk(r.mutex);
    return r.status;
}
