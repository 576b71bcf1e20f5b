/*
 * Handles the command line's "loader" command. The first word chooses the action: open, kill, or
 * the usage for anything else, including no word at all. Open never calls the loader: it reads the
 * application name, which may be quoted, takes the trimmed rest as the argument text and asks the
 * desktop record to replace the current application. Kill opens the loader record and prints a
 * message for each status that loader_stop returns. Each record is opened only for its one call
 * and closed after it.
 */
#include "loader_cli.h"

#include <stdio.h>

#include <cli/cli_args.h>
#include <desktop.h>
#include <vesk/core/record.h>

#include "loader.h"

namespace {

void loader_cli_print_usage() {
    puts("Usage:\r");
    puts("loader <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\topen <Application Name:string>\t - Open application by name\r");
    puts("\tkill\t - Kill the current application\r");
}

void loader_cli_open(VeskString* args) {
    VeskString* name = vesk_string_alloc();
    if (!args_read_probably_quoted_string_and_trim(args, name)) {
        puts("No application provided\r");
    } else {
        vesk_string_trim(args, " \n\r\t");
        auto* desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
        // An empty rest passes null rather than an empty string. For example, "loader open Clock"
        // gives null, while "loader open Clock  x " gives "x".
        const char* rest = vesk_string_empty(args) ? nullptr : vesk_string_get_cstr(args);
        if (!desktop_replace_current_app(desktop, vesk_string_get_cstr(name), rest)) {
            printf("Failed to launch %s", vesk_string_get_cstr(name));
        }
        vesk_record_close(RECORD_DESKTOP);
    }
    vesk_string_free(name);
}

void loader_cli_kill() {
    auto* loader = static_cast<Loader*>(vesk_record_open(RECORD_LOADER));
    switch (loader_stop(loader)) {
        case LoaderStatusOk:
            puts("App stopped successfully\r");
            break;
        case LoaderStatusErrorAppNotRunning:
            puts("No app running\r");
            break;
        case LoaderStatusErrorNoSignalHandler:
            puts("Failed to stop: update app to support signals\r");
            break;
        default:
            printf("Failed to stop: unexpected loader status");
            break;
    }
    vesk_record_close(RECORD_LOADER);
}

}  // namespace

void loader_cli_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    VeskString* command = vesk_string_alloc();
    if (!args_read_string_and_trim(args, command)) {
        loader_cli_print_usage();
    } else if (vesk_string_equal_str(command, "open")) {
        loader_cli_open(args);
    } else if (vesk_string_equal_str(command, "kill")) {
        loader_cli_kill();
    } else {
        loader_cli_print_usage();
    }
    // Freed on every branch, whether the usage was printed or a command ran.
    vesk_string_free(command);
}
