// Stand-in of the boot-time update loader until the update stage exists: it logs a "Stub" line
// naming itself, as the firmware's other stand-ins do, and returns at once, as a loader that
// could not start the stage does; start-up then resets the device into a normal boot.
#include "platform_boot.h"

#include <vesk/core/log.h>

void platform_boot_to_update(void) {
    vesk_log_info("Stub", "platform_boot_to_update: no update stage yet");
}
