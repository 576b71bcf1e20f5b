/*
 * Builds the main command registry at start-up and prints the main shell's greeting.
 * cli_on_system_start allocates the registry, fills it from the command table through
 * cli_commands_init, and only then publishes it as the record RECORD_CLI, so any session that
 * opens the record finds every table command already there. cli_main_motd writes the colored
 * banner, the welcome text and the firmware version line to stdout.
 */
#include "cli_main.h"

#include <stdio.h>

#include <morlund_applications.h>
#include <version/version.h>
#include <vesk/core/record.h>

namespace {

// The banner: the box in orange, the product word in red block letters and "> CLI" in green.
constexpr const char kBanner[] =
    "\033[38;2;255;130;0m"
    "+--------------------------------------------------------+\r\n"
    "|                                                        |\r\n"
    "|  \033[91m##   ##   #####   ######   ##   ##\033[38;2;255;130;0m                  |\r\n"
    "|  \033[91m##   ##  ##   ##  ##   ##  ###  ##\033[38;2;255;130;0m                  |\r\n"
    "|  \033[91m##   ##  ##   ##  ######   ## # ##\033[38;2;255;130;0m   \033[92m> "
    "CLI\033[38;2;255;130;0m          |\r\n"
    "|  \033[91m ## ##   ##   ##  ##  ##   ##  ###\033[38;2;255;130;0m                  |\r\n"
    "|  \033[91m  ###     #####   ##   ##  ##   ##\033[38;2;255;130;0m                  |\r\n"
    "|                                                        |\r\n"
    "+--------------------------------------------------------+\r\n"
    "\r\n";

}  // namespace

void cli_commands_init(CliRegistry* registry) {
    for (size_t i = 0; i < MORLUND_CLI_COMMANDS_COUNT; ++i) {
        const MorlundInternalCommandApplication& row = MORLUND_CLI_COMMANDS[i];
        // Each row is registered with a null context and its own stack size.
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr,
                                    row.stack_size);
    }
}

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    cli_commands_init(registry);
    // Created after the loop, so the registry is complete by the time it becomes a record.
    vesk_record_create(RECORD_CLI, registry);
}

void cli_main_motd(void* context) {
    (void)context;
    printf("%s", kBanner);
    printf("%s",
           "\033[97mWelcome to VORN Bar \033[93mU5\033[97m Command Line Interface!\r\n"
           "Read the manual: [insert docs link here]\r\n"
           "Run `help` or `?` to list available commands\r\n"
           "\r\n"
           "\033[0m");
    // The hash gets "-dirty" appended when the dirty flag is set, e.g. hash abc1234 prints as
    // "abc1234-dirty" inside the parentheses.
    const Version* version = version_get();
    printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
           version_get_version(version), version_get_githash(version),
           version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
}
