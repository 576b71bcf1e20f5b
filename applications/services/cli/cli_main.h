// The main command registry and the main shell's greeting.
//
// The start-up hook creates the main registry, registers the command table's commands in it and
// publishes it as the record "cli" (RECORD_CLI), which every shell session of the TCP front-end
// reads and other subsystems add their commands to.
#pragma once

#include <cli/cli_registry.h>

// Start-up hook: the registry, its commands and the record "cli".
void cli_on_system_start(void);
// Registers every row of the command table (MORLUND_CLI_COMMANDS) with its flags and stack.
void cli_commands_init(CliRegistry* registry);
// The main shell's greeting (a CliShellMotd): the banner and the firmware version line.
void cli_main_motd(void* context);
