// Stand-in of the sai module until it is built: its start-up steps, weak, doing nothing but
// log the line of the real step where it logs one ("Init OK" under its tag), so that the
// order of the start-up is visible, and a "Stub" line naming the step, as the firmware's other
// stand-ins do. Building the module removes this file.
#include "vesk_hal_sai.h"

#include <vesk/core/log.h>

namespace {
constexpr char kTag[] = "VeskHalSAI";
}  // namespace

__attribute__((weak)) bool vesk_hal_sai_init(void) {
    vesk_log_info("Stub", "vesk_hal_sai_init: no module yet");
    vesk_log_info(kTag, "Init OK");
    return true;
}
