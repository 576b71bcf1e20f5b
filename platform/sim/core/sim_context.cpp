/*
 * Enforces at run time which side of the simulator may call what, by asking the kernel port
 * whether the current context is firmware. A model-side entry must not run in firmware context,
 * and a firmware interrupt handler must run in firmware context with the IPSR equal to its
 * exception number. A breach writes one line to standard error and aborts the host process through
 * vesk_host_abort.
 */
#include "sim_context.h"

#include <string.h>
#include <unistd.h>

#include <vesk_port.h>

namespace {

// Writes the message in three raw write calls to descriptor 2, with no formatting or buffering;
// the results are discarded on purpose through "(void)!".
[[noreturn]] void refuse(const char* what, const char* why) {
    const char head[] = "simulator: ";
    (void)!write(2, head, sizeof head - 1);
    (void)!write(2, what, strlen(what));
    (void)!write(2, why, strlen(why));
    vesk_host_abort();
}

}  // namespace

void sim_require_model_context(const char* what) {
    if (vesk_port_in_firmware_context()) refuse(what, " entered from firmware context\n");
}

// Both must hold: a call from a host thread fails, and so does a firmware call whose active
// exception is another one.
void sim_require_interrupt_context(uint32_t exception, const char* what) {
    if (!vesk_port_in_firmware_context() || vesk_port_cpu_get_ipsr() != exception)
        refuse(what, " would enter firmware outside its interrupt\n");
}
