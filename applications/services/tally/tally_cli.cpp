/*
 * Serves the shell's "tally" command: the first argument is read and trimmed, the tally record is
 * opened, and "total" or "clear" becomes one bounded call to the service. A missing or unknown
 * argument prints the usage instead. A call that gets no answer within kServiceWaitMs prints
 * kNoAnswer. On every path the record is closed and the command string freed before returning.
 */
#include "tally_cli.h"

#include <inttypes.h>
#include <stdio.h>

#include <cli/cli_args.h>
#include <vesk/core/record.h>

#include "tally.h"

namespace {

// The command waits this long for the service before it says so.
constexpr uint32_t kServiceWaitMs = 1000;

void tally_cli_print_usage() {
    puts("Usage:\r");
    puts("tally <cmd>\r");
    puts("Cmd list:\r");
    puts("\ttotal\t - Print the pulses counted\r");
    puts("\tclear\t - Start counting from zero\r");
}

constexpr char kNoAnswer[] = "Tally service did not answer\r";

void tally_cli_total(Tally* tally) {
    uint32_t total = 0;
    if (tally_get_total(tally, kServiceWaitMs, &total)) {
        printf("Total: %" PRIu32 "\r\n", total);
    } else {
        puts(kNoAnswer);
    }
}

void tally_cli_clear(Tally* tally) {
    puts(tally_clear(tally, kServiceWaitMs) ? "Cleared\r" : kNoAnswer);
}

}  // namespace

void tally_cli_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    VeskString* command = vesk_string_alloc();
    const bool given = args_read_string_and_trim(args, command);
    // The record is opened before the argument is checked, so even the usage path opens it and
    // closes it again.
    auto* tally = static_cast<Tally*>(vesk_record_open(RECORD_TALLY));
    if (given && vesk_string_equal_str(command, "total")) {
        tally_cli_total(tally);
    } else if (given && vesk_string_equal_str(command, "clear")) {
        tally_cli_clear(tally);
    } else {
        tally_cli_print_usage();
    }
    vesk_record_close(RECORD_TALLY);
    vesk_string_free(command);
}
