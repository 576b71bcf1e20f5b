// The device's own commands of the main registry: device information, system control, display
// brightness, status lights, light sensor, audio, date and time zone, and the debug-only gpio,
// factory_reset and otp.
#pragma once

#include <cli/cli_registry.h>

// Start-up hook, right after the main registry's: registers the commands that every session has
// in "cli" (all ParallelSafe, 4096-byte stack), adds the debug-only ones as the debug flag has
// them, and from then on follows every change of the flag, wherever it is made.
void cli_device_commands_on_system_start(void);

// Opens "cli" and adds "gpio", "factory_reset" and "otp" while the debug flag is set, else removes
// them.
void cli_command_update_debug_mode(void);
