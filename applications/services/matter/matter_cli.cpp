// The command "matter": a shell of its own on the caller's session (prompt "matter") whose
// commands drive the Matter service: the switch and its start-up mode, the reset of every
// fabric, the commissioning window with its codes, the fabric count and the certification
// declaration's choice. While it runs, the service's events are printed above the input line.
//
// The service publishes in its own thread, which must not wait for the session (a command of
// the session may be waiting for the service): the subscriber only queues the event, and this
// command's thread prints it while the session lasts. Events the queue cannot hold are dropped.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include <cli/cli_args.h>
#include <cli/cli_registry.h>
#include <cli/cli_shell.h>
#include <containers/pipe.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "matter.h"

namespace {

// The publisher puts events with no wait, so while eight events are already queued and unprinted,
// each further event is dropped.
constexpr uint32_t kEventQueueLength = 8;
// The queue wait is bounded so that the `ended` flag is re-checked at least every 100 ms even when
// no event arrives.
constexpr uint32_t kEventPollMs = 100;
constexpr char kDoneText[] = "Done. Please do a manual hardware reset of both chips.\r";

// Lives on matter_cli_command's stack and is the context of every command and callback. `ended` is
// atomic because the session's ended callback writes it while this command's thread polls it.
struct MatterCli {
    Matter* matter;  // null: the service is not running
    VeskMessageQueue* events;
    std::atomic<bool> ended;
};

void print_unavailable() {
    puts("\033[31mservice unavailable\033[0m\r");
}

// "Switch: " and the state in colour.
void format_switch_line(bool on, char* out, size_t size) {
    snprintf(out, size, "Switch: %s%s%s", on ? "\033[32m" : "\033[31m", on ? "ON" : "OFF",
             "\033[0m");
}

// The switch state comes from a blocking service call. A missing service or a failed call prints
// "service unavailable" instead of a state.
void motd(void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    puts("\33[30m\33[107m   ↓  Matter  \33[0m\r");
    puts("\33[30m\33[107m  ↗ ↖ CLI     \33[0m\r");
    bool on = false;
    // "Switch: " plus two colour sequences and "OFF" is about 24 bytes, well inside 48.
    char line[48];
    if (cli->matter != nullptr && matter_get_switch_state(cli->matter, &on)) {
        format_switch_line(on, line, sizeof line);
        printf("  %s\r\n", line);
    } else {
        printf("  %s\r\n", "service unavailable");
    }
}

// The first word of `args`, or false when there is none.
bool first_word(VeskString* args, VeskString* word) {
    return args_read_string_and_trim(args, word);
}

// The first word in capitals (the sub-commands take their words in any letter case).
bool first_word_upper(VeskString* args, VeskString* word) {
    if (!first_word(args, word)) return false;
    vesk_string_to_upper_in_place(word);
    return true;
}

void switch_command(PipeSide*, VeskString* args, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    VeskString* word = vesk_string_alloc();
    const bool given = first_word_upper(args, word);
    const char* text = vesk_string_get_cstr(word);
    // Upper-casing first makes "on", "On" and "ON" all mean on. The word is validated before the
    // service is checked, so a bad word prints usage even without the service.
    const bool on = given && strcmp(text, "ON") == 0;
    if (!on && !(given && strcmp(text, "OFF") == 0)) {
        puts("Usage: switch <state>\r");
        puts("  state: on|off\r");
    } else if (cli->matter == nullptr) {
        print_unavailable();
    } else if (!matter_set_switch_state(cli->matter, on)) {
        puts("\033[31mfailed to set the switch\033[0m\r");
    }
    vesk_string_free(word);
}

void startup_command(PipeSide*, VeskString* args, void* context) {
    // The matched index m is cast straight to MatterSwitchStartupMode, so this table's order must
    // follow the enum's values.
    static constexpr const char* kModes[MatterSwitchStartupModeMAX] = {"OFF", "ON", "TOGGLE",
                                                                       "LAST"};
    auto* cli = static_cast<MatterCli*>(context);
    VeskString* word = vesk_string_alloc();
    size_t mode = MatterSwitchStartupModeMAX;
    if (first_word_upper(args, word)) {
        for (size_t m = 0; m < MatterSwitchStartupModeMAX; ++m) {
            // `mode` stays MatterSwitchStartupModeMAX when the word is missing or unknown, which
            // selects the usage branch below.
            if (strcmp(vesk_string_get_cstr(word), kModes[m]) == 0) mode = m;
        }
    }
    if (mode == MatterSwitchStartupModeMAX) {
        puts("Usage: startup <mode>\r");
        puts("  mode: off|on|toggle|last\r");
    } else if (cli->matter == nullptr) {
        print_unavailable();
    } else if (!matter_set_switch_startup_mode(cli->matter,
                                               static_cast<MatterSwitchStartupMode>(mode))) {
        puts("\033[31mfailed to set the start-up mode\033[0m\r");
    }
    vesk_string_free(word);
}

void reset_command(PipeSide*, VeskString*, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    if (cli->matter == nullptr) {
        print_unavailable();
    } else if (matter_factory_reset(cli->matter)) {
        puts(kDoneText);
    } else {
        puts("\033[31mfailed to reset\033[0m\r");
    }
}

void comm_command(PipeSide*, VeskString*, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    VeskString* qr_code = vesk_string_alloc();
    VeskString* manual_code = vesk_string_alloc();
    const size_t seconds =
        cli->matter != nullptr ? matter_enable_commissioning(cli->matter, qr_code, manual_code) : 0;
    if (seconds > 0) {
        printf("Manual pairing code : %s\r\n", vesk_string_get_cstr(manual_code));
        printf("QR code payload     : %s\r\n", vesk_string_get_cstr(qr_code));
        printf("Ready to pair for   : %zu seconds\r\n", seconds);
    } else {
        printf("\033[31mfailed to enable commissioning\r\n\033[0m");
    }
    vesk_string_free(manual_code);
    vesk_string_free(qr_code);
}

void fabrics_command(PipeSide*, VeskString*, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    if (cli->matter == nullptr) {
        print_unavailable();
        return;
    }
    MatterCommissionedFabrics fabrics;
    // A failed call fills `fabrics` with count 0, so a timeout prints "not commissioned" rather
    // than an error.
    matter_commissioned_fabrics(cli->matter, &fabrics);
    if (fabrics.count > 0) {
        printf("device is commissioned to %zu fabrics\r\n", fabrics.count);
    } else {
        puts("device is not commissioned to any fabric\r");
    }
}

void cd_command(PipeSide*, VeskString* args, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    if (cli->matter == nullptr) {
        print_unavailable();
        return;
    }
    VeskString* name = vesk_string_alloc();
    // The name is passed as typed, without upper-casing, and matter_cd compares case-sensitively.
    // Any printable name up to 63 characters is stored; one outside the list makes the next start
    // fall back to the first declaration found.
    if (first_word(args, name)) {
        if (matter_set_wanted_cd_selection(cli->matter, vesk_string_get_cstr(name))) {
            puts(kDoneText);
        } else {
            puts("Failed to set configuration\r");
        }
        vesk_string_free(name);
        return;
    }
    // One string serves both queries; each get overwrites it.
    matter_get_wanted_cd_selection(cli->matter, name);
    printf("configured CD      : %s\r\n",
           vesk_string_size(name) > 0 ? vesk_string_get_cstr(name) : "<not set>");
    matter_get_de_facto_cd_selection(cli->matter, name);
    printf("de facto active CD : %s\r\n",
           vesk_string_size(name) > 0 ? vesk_string_get_cstr(name) : "<not set>");
    puts("\r\nuse `cd <certificate_name>` to configure new CD\r");
    puts("\r\navailable CDs:\r");
    puts("  dev: for in-house development and testing\r");
    puts("  certification: for performing certification testing\r");
    puts("  production: for end users\r");
    vesk_string_free(name);
}

// In "MatterSrv": queued, never waited for.
void on_matter_event(const void* message, void* context) {
    auto* cli = static_cast<MatterCli*>(context);
    // Timeout 0: the service thread never blocks on this session, and the event is lost when the
    // queue is full.
    vesk_message_queue_put(cli->events, message, 0);
}

void on_session_ended(void* context) {
    // Only sets the flag; the loop in matter_cli_command notices within kEventPollMs and then
    // joins the shell.
    static_cast<MatterCli*>(context)->ended = true;
}

void print_event(CliShell* shell, const MatterEvent& event) {
    char text[64];
    if (event.type == MatterEventTypeSwitchState) {
        format_switch_line(event.value, text, sizeof text);
    } else {
        const char* status = matter_commissioning_status_text(event.status);
        // Statuses without text, such as the MatterCommissioningStatusMAX "none yet" value, are
        // not printed.
        if (status == nullptr) return;
        snprintf(text, sizeof text, "Commissioning status: %s", status);
    }
    cli_shell_notification_print(shell, text);
}

}  // namespace

void matter_cli_command(PipeSide* pipe, VeskString*, void*) {
    MatterCli cli;
    // Null when the service has not created its record. Every command checks for that, and no
    // subscription is made.
    cli.matter = static_cast<Matter*>(vesk_record_try_open(RECORD_MATTER));
    cli.events = vesk_message_queue_alloc(kEventQueueLength, sizeof(MatterEvent));
    cli.ended = false;

    CliRegistry* registry = cli_registry_alloc();
    // The commands run on the shell's own thread, which is why the event loop below can keep
    // waiting on the queue meanwhile.
    const auto flags =
        static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread);
    cli_registry_add_command(registry, "switch", flags, switch_command, &cli);
    cli_registry_add_command(registry, "startup", flags, startup_command, &cli);
    cli_registry_add_command(registry, "reset", flags, reset_command, &cli);
    cli_registry_add_command(registry, "comm", flags, comm_command, &cli);
    cli_registry_add_command(registry, "fabrics", flags, fabrics_command, &cli);
    cli_registry_add_command(registry, "cd", flags, cd_command, &cli);

    CliShell* shell = cli_shell_alloc(motd, &cli, pipe, registry, nullptr);
    cli_shell_set_prompt(shell, "matter");
    cli_shell_set_ended_callback(shell, on_session_ended, &cli);
    VeskPubSubSubscription* subscription =
        cli.matter != nullptr
            ? vesk_pubsub_subscribe(matter_get_pubsub(cli.matter), on_matter_event, &cli)
            : nullptr;
    cli_shell_start(shell);
    // The loop blocks here until the session ends. cli_shell_start has already handed input to the
    // shell thread.
    while (!cli.ended) {
        MatterEvent event;
        if (vesk_message_queue_get(cli.events, &event, kEventPollMs) != VeskStatusOk) continue;
        // Re-checked after the wait, so an event that arrived as the session ended is not printed
        // into a closed session.
        if (!cli.ended) print_event(shell, event);
    }
    // The shell is joined before unsubscribing, and unsubscribing comes before freeing the queue,
    // so no callback can put into a freed queue. The record is closed last because the unsubscribe
    // still uses cli.matter.
    cli_shell_join(shell);
    if (subscription != nullptr) {
        vesk_pubsub_unsubscribe(matter_get_pubsub(cli.matter), subscription);
    }
    cli_shell_free(shell);
    cli_registry_free(registry);
    vesk_message_queue_free(cli.events);
    if (cli.matter != nullptr) vesk_record_close(RECORD_MATTER);
}
