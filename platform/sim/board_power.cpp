/*
 * Adds three power verbs to the control channel: "reset", "power off" and "backup-loss". Each verb
 * handler checks its arguments, answers ok and hands a callback to reply->then without acting. The
 * caller runs that callback through run_action after the reply has been sent, so the client gets
 * its answer before the board resets or loses power. Each callback raises one sim_power event with
 * "control" as its source and ignores its context pointer.
 */
#include "board_power.h"

#include "sim_control.h"
#include "sim_power.h"

namespace {

// A deferred action: it runs only after the client has its "ok", because a reset or power removal
// may not return to the reply code.
void reset_now(void*) {
    sim_power_event(SimPowerEventSystemReset, "control");
}
void power_off_now(void*) {
    sim_power_event(SimPowerEventPowerRemoval, "control");
}
void backup_loss_now(void*) {
    sim_power_event(SimPowerEventBackupDomainLoss, "control");
}

// Takes no words after the verb; "reset now" gets the usage error and schedules nothing.
bool reset_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (!args.empty()) return reply->usage();
    reply->then(reset_now, nullptr);
    return reply->ok();
}

bool power_verb(const SimControlArgs& args, SimControlReply* reply) {
    // Accepts exactly one word and only "off"; "power on" or a bare "power" is a usage error.
    if (args.size() != 1 || args[0] != "off") return reply->usage();
    reply->then(power_off_now, nullptr);
    return reply->ok();
}

bool backup_loss_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (!args.empty()) return reply->usage();
    reply->then(backup_loss_now, nullptr);
    return reply->ok();
}

// The usage strings are padded to one column, so help lists the verbs aligned; the text after the
// verb name is what help and the usage error show.
const SimControlVerb kVerbs[] = {
    {"reset", "reset                        a system reset, as by the reset button", reset_verb},
    {"power", "power off                    power removed (the state is kept; exit code 0)",
     power_verb},
    {"backup-loss",
     "backup-loss                  every supply gone: power removed and the backup domain lost",
     backup_loss_verb},
};

}  // namespace

void board_power_add_verbs(void) {
    sim_control_register(kVerbs);
}
