// The "storage" command: the subcommand table, its usage list and the dispatch.
#include "storage_cli.h"

#include <stdio.h>
#include <string.h>

#include <cli/cli_args.h>

#include "storage_cli_internal.h"

const StorageCliCommand storage_cli_commands[] = {
    {"write_chunk",
     "read data from cli and append it to file, <args> should contain how many bytes you want to "
     "write",
     storage_cli_write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many "
     "bytes you want to read in block",
     storage_cli_read_chunks},
    {"list", "list files and dirs", storage_cli_list},
    {"md5", "md5 hash of the file", storage_cli_md5},
    {"stat", "info about file or dir", storage_cli_stat},
    {"info", "get FS info", storage_cli_info},
    {"tree", "list files and dirs, recursive", storage_cli_tree},
    {"read", "read text from file and print file size and content to cli", storage_cli_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", storage_cli_write},
    {"copy", "copy file to new file, <args> must contain new path", storage_cli_copy},
    {"remove", "delete the file or directory", storage_cli_remove},
    {"rename", "move file to new file, <args> must contain new path", storage_cli_rename},
    {"mkdir", "creates a new directory", storage_cli_mkdir},
    {"timestamp", "last modification timestamp", storage_cli_timestamp},
    {"extract", "extract tar archive to destination", storage_cli_extract},
    {"format", "format filesystem on specified partition", storage_cli_format},
    {"mkfs", "create filesystem, path must be \"/\"", storage_cli_mkfs},
};

const size_t storage_cli_commands_count =
    sizeof storage_cli_commands / sizeof storage_cli_commands[0];

void storage_cli_print_usage(void) {
    puts("Usage:\r");
    puts("storage <cmd> <path> <args>\r");
    puts("The path must start with /bkp or /ext\r");
    puts("Cmd list:\r");
    // A name of at most 8 bytes, such as "list", is followed by two tabs; a longer one, such as
    // "read_chunks" (11 bytes), by one.
    for (size_t i = 0; i < storage_cli_commands_count; ++i) {
        const StorageCliCommand& row = storage_cli_commands[i];
        // Two tabs keep the short names' help texts in one column.
        printf("\t%s%s - %s\r\n", row.command, strlen(row.command) <= 8 ? "\t\t" : "\t", row.help);
    }
}

void storage_cli_print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

void storage_cli_print_write_error(File* file) {
    const FS_Error error = storage_file_get_error(file);
    if (error == FSE_OK) {
        // The volume took what it had room for without reporting an error.
        puts("Storage error: volume is full\r");
    } else {
        storage_cli_print_error(error);
    }
}

// Reads the command word and then the path, which may be quoted; whatever is left of `args`
// becomes the subcommand's argument text.
void storage_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    VeskString* command = vesk_string_alloc();
    VeskString* path = vesk_string_alloc();
    const StorageCliCommand* found = nullptr;
    // The path is read only once a command word was found, because the && stops at the first
    // failure.
    if (args_read_string_and_trim(args, command) &&
        args_read_probably_quoted_string_and_trim(args, path)) {
        // The first row whose name equals the command word wins, and the loop stops there, so a
        // name repeated later in the table would never be reached.
        for (size_t i = 0; i < storage_cli_commands_count && !found; ++i) {
            if (vesk_string_equal_str(command, storage_cli_commands[i].command)) {
                found = &storage_cli_commands[i];
            }
        }
    }
    // A missing command word, a missing path or an unknown command all print the usage list and
    // run nothing.
    if (found) {
        found->impl(pipe, path, args);
    } else {
        storage_cli_print_usage();
    }
    // Both strings are freed only after the subcommand has returned, so the path and argument text
    // it was given stay valid for its whole run.
    vesk_string_free(path);
    vesk_string_free(command);
}
