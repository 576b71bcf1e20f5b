/*
 * Carries out power events and the firmware's final exit. Both first halt the firmware world and
 * have every model write its state. Then they record a trace line and call the registered handler.
 * If no handler is set, or it returns, _exit ends the process with the matching code.
 */
#include "sim_power.h"

#include <unistd.h>

#include <vesk_port.h>

#include "sim_exit_codes.h"
#include "sim_model.h"
#include "sim_trace.h"

namespace {
SimPowerHandler g_handler = nullptr;
SimExitHandler g_exit_handler = nullptr;

void stop_the_world() {
    // Nothing of the old run executes past this point, as on the board (unless a crash has
    // already stopped it).
    if (!vesk_port_is_halted()) vesk_port_halt_world();
    sim_models_flush();
}
}  // namespace

void sim_power_set_handler(SimPowerHandler handler) {
    g_handler = handler;
}

void sim_power_set_exit_handler(SimExitHandler handler) {
    g_exit_handler = handler;
}

void sim_power_event(SimPowerEvent event, const char* cause) {
    stop_the_world();
    // This comes after the flush in stop_the_world, so the files the event does not keep are
    // deleted rather than written again by a model afterwards.
    sim_state_apply(event);
    SimTrace("board", "power").str("event", sim_power_event_name(event)).str("cause", cause).emit();
    if (g_handler) g_handler(event);
    _exit(event == SimPowerEventSystemReset ? SimExitReset : SimExitPowerRemoved);
}

void sim_power_end_run(int exit_code, const char* reason) {
    stop_the_world();
    SimTrace("board", "end")
        .u32("exit_code", static_cast<uint32_t>(exit_code))
        .str("reason", reason)
        .emit();
    if (g_exit_handler) g_exit_handler(exit_code);
    _exit(exit_code);
}
