// Host model of the flash interface's ECC detection register (ECCDR): the double-error flag and
// the address of the read that failed, and the NMI it raises. The reads themselves belong to the
// flash and OTP models, which report a failed read here; the control channel injects one.
//
// Left out: single-error correction (ECCR) and its interrupt, and the register's split of the
// address into bank, area and offset (the port hands the whole address to the firmware).
#include "flash_ecc_model.h"

#include <mutex>

#include <mcu/flash.h>

#include "irq_ctrl.h"
#include "sim_control.h"
#include "sim_trace.h"

namespace {

struct State {
    std::mutex mutex;
    bool detected = false;
    uint32_t address = 0;
};

State& state() {
    static State s;
    return s;
}

bool ecc_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t address = 0;
    if (args.size() == 2 && args[0] == "double" &&
        sim_control_parse_u32(args[1], UINT32_MAX, &address)) {
        flash_ecc_model_inject_double_error(address);
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"flash-ecc", "flash-ecc double ADDRESS     a read at ADDRESS met an ECC double error (NMI)",
     ecc_verb},
};

void flash_ecc_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.detected = false;
    s.address = 0;
}

}  // namespace

SIM_MODEL(flash_ecc_model) = {
    .name = "flash_ecc",
    .verbs = kVerbs,
    .power_on = flash_ecc_power_on,
};

void flash_ecc_model_inject_double_error(uint32_t address) {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        if (!s.detected) s.address = address;
        s.detected = true;
    }
    SimTrace("flash", "ecc-double-error").hex("address", address).emit();
    irq_ctrl_raise_nmi();
}

bool mcu_flash_ecc_double_error(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.detected;
}

uint32_t mcu_flash_ecc_error_address(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.address;
}

void mcu_flash_clear_ecc_double_error(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.detected = false;
}
