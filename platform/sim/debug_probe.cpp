/*
 * Handles the debug probe's two options, which are stored in a DebugProbeOptions. The capture file
 * is opened before the run, and its log handler is added at debug_probe_core_ready. The log level
 * is written into the firmware by an interrupt that debug_probe_attach queues on the highest
 * exception number, after the DebugProbeOptions fields have been set by the parse.
 */
#include "debug_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <vesk_port.h>

#include "sim_options.h"

namespace {

// The probe's interrupt: the last exception number the host kernel knows, beyond the device's
// interrupt lines.
constexpr uint32_t kProbeException = VESK_PORT_EXCEPTION_COUNT - 1;

// The value must equal one of the level names exactly. has_log_level records that the option was
// given, so debug_probe_attach queues the interrupt only then.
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

// -1 means no capture file is open, and then debug_probe_core_ready adds no handler.
int g_capture = -1;

// Straight to the file, unbuffered (the C library's streams are the firmware's own standard
// output in this process): a crash or a reset loses nothing.
void capture(const uint8_t* data, size_t size, void* context) {
    (void)context;
    // This loops because write may take only part of the data. On an error or a zero return, the
    // rest of that log chunk is dropped.
    while (size > 0) {
        const ssize_t n = write(g_capture, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

bool apply_capture(const std::string& value, void* context, std::string* expected) {
    *expected = "a file name";
    if (value.empty()) return false;
    static_cast<DebugProbeOptions*>(context)->log_capture = value;
    return true;
}

// This runs in the firmware's interrupt context, reading the options through the context pointer,
// so they must still exist then.
void probe_interrupt(void* context) {
    const auto* o = static_cast<const DebugProbeOptions*>(context);
    vesk_log_set_level(o->log_level);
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
        {"log-capture",
         "  --log-capture=FILE     the whole log appended to FILE from the core runtime's start\n"
         "                         on, also before the log port is up, across resets\n",
         apply_capture, options, false},
    };
    sim_options_register(table);
}

bool debug_probe_open_capture(const DebugProbeOptions* options, std::string* error) {
    if (options->log_capture.empty()) return true;
    // O_APPEND makes each run after a reset add to the file instead of overwriting it.
    g_capture = open(options->log_capture.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_capture >= 0) return true;
    *error = "cannot open the log capture " + options->log_capture + ": " + strerror(errno);
    return false;
}

// Without --log-level nothing is queued, and the level set by the start-up stays.
void debug_probe_attach(const DebugProbeOptions* options) {
    if (!options->has_log_level) return;
    // Queued by the reset context: it runs once the scheduler lets interrupts in.
    vesk_port_irq_run(kProbeException, probe_interrupt, const_cast<DebugProbeOptions*>(options));
}

void debug_probe_core_ready(void) {
    // The handler is added only when debug_probe_open_capture succeeded earlier.
    if (g_capture >= 0) vesk_log_add_handler(VeskLogHandler{capture, nullptr});
}
