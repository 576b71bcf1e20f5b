#include "debug_probe.h"

#include <vesk_port.h>

#include "sim_options.h"

namespace {

// The probe's interrupt: the last exception of the host kernel's vector table, beyond the
// device's interrupt lines.
constexpr uint32_t kProbeException = VESK_PORT_EXCEPTION_COUNT - 1;

bool apply_level(const std::string& value, void* context, std::string* expected) {
    *expected = "default, none, error, warn, info, debug or trace";
    auto* o = static_cast<DebugProbeOptions*>(context);
    for (const VeskLogLevelDescription& d : VESK_LOG_LEVEL_DESCRIPTIONS) {
        if (value == d.str) {
            o->has_log_level = true;
            o->log_level = d.level;
            return true;
        }
    }
    return false;
}

void set_log_level(void* context) {
    vesk_log_set_level(static_cast<const DebugProbeOptions*>(context)->log_level);
}

}  // namespace

void debug_probe_register_options(DebugProbeOptions* options) {
    const SimOption table[] = {
        {"log-level",
         "  --log-level=LEVEL      level once the log port is up: default, none, error, warn, "
         "info,\n"
         "                         debug or trace (without it: debug when the backup SRAM's Debug\n"
         "                         flag is set, else info)\n",
         apply_level, options, false},
    };
    sim_options_register(table);
}

void debug_probe_attach(const DebugProbeOptions* options) {
    if (!options->has_log_level) return;
    vesk_port_irq_set_handler(kProbeException, set_log_level,
                              const_cast<DebugProbeOptions*>(options));
    vesk_port_irq_pend(kProbeException);
}
