// The device's own commands of the main registry: device information, system control, display
// brightness, status lights, light sensor, audio, date, and the debug-only gpio and otp.
#pragma once

#include <cli/cli_registry.h>

// Registers the commands that every session has (all ParallelSafe, 4096-byte stack).
void cli_device_commands_register(CliRegistry* registry);

// From then on every change of the debug flag, wherever it is made, updates the debug-only
// commands (the registry must exist).
void cli_device_commands_follow_debug_flag(void);

// Opens "cli" and adds "gpio" and "otp" while the debug flag is set, else removes them.
void cli_command_update_debug_mode(void);
