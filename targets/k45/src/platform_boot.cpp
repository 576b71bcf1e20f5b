// The update stage does not exist in this firmware yet, so the loader cannot start one: it
// returns at once, and start-up resets the device into a normal boot.
#include "platform_boot.h"

void platform_boot_to_update(void) {}
