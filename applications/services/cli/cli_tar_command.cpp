/*
 * Implements the command line's "tar" command. tar_command takes the subcommand and the archive
 * path from the arguments, and whatever text is left becomes the folder. The row whose name
 * matches supplies the handler. Each handler first passes both paths through tar_check_params,
 * which canonicalizes them in place, so the storage calls see the canonical forms. The handler
 * then opens the "storage" record for as long as the work runs, packs or unpacks with a TarArchive
 * that it always frees, and prints the elapsed time. tar_command prints the "RET" line from the
 * handler's result.
 */
#include "cli_tar_command.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <cli/cli_args.h>
#include <storage.h>
#include <storage_path.h>
#include <toolbox/storage/path_create_dir.h>
#include <toolbox/storage/tar_archive.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>

#include "cli_storage_record.h"

namespace {

constexpr const char kExt[] = "/ext";
constexpr const char kBkp[] = "/bkp";
constexpr const char kRed[] = "\033[31m";
constexpr const char kGreen[] = "\033[32m";
constexpr const char kReset[] = "\033[0m";

typedef bool (*TarCliHandler)(VeskString* archive, VeskString* directory);

struct TarCliCommand {
    const char* command;
    const char* help;
    TarCliHandler handler;
};

void print_result(bool success) {
    printf("RET: %d\r\n", success ? 0 : 1);
}

void print_red_line(const char* format, const char* a, const char* b, const char* c) {
    printf("%s", kRed);
    printf(format, a, b, c);
    printf("\r\n%s", kReset);
}

void tar_compress_directory_example(const char* command) {
    printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", command);
}

// The path names a place on /ext or /bkp below the volume's root, with no "." or ".." segment;
// it is left in its canonical form.
bool path_is_allowed(VeskString* path) {
    // Canonicalizing changes the caller's string, so the later messages and storage calls see the
    // canonical path.
    storage_path_canonicalize(path);
    const char* text = vesk_string_get_cstr(path);
    // The trailing slash is required, so a bare "/ext" or "/bkp" is refused and only paths below
    // the volume root pass.
    const bool on_volume = strncmp(text, "/ext/", 5) == 0 || strncmp(text, "/bkp/", 5) == 0;
    return on_volume && storage_path_has_no_dot_segments(text);
}

// The archive and the folder, each named by its role: for "c" the archive is the destination,
// for "x" the source.
bool tar_check_params(const char* command, VeskString* archive, VeskString* directory) {
    // Any command other than "c" gets the extraction wording, where the archive is the source.
    const bool packing = strcmp(command, "c") == 0;
    constexpr const char kDestination[] = "Error: Destination path must start with %s or %s: %s";
    constexpr const char kSource[] = "Error: Source path must start with %s or %s: %s";
    // The archive is checked first; if it fails, the folder is never canonicalized or checked.
    if (!path_is_allowed(archive)) {
        print_red_line(packing ? kDestination : kSource, kExt, kBkp, vesk_string_get_cstr(archive));
        tar_compress_directory_example(command);
        return false;
    }
    if (!path_is_allowed(directory)) {
        print_red_line(packing ? kSource : kDestination, kExt, kBkp,
                       vesk_string_get_cstr(directory));
        tar_compress_directory_example(command);
        return false;
    }
    return true;
}

void print_timing(const char* what, bool success, uint32_t start) {
    // The tick difference is unsigned, so it stays correct when the counter wraps; for example,
    // 2500 ticks at 1000 Hz gives 2500 * 1000 / 1000 = 2500 ms.
    const uint32_t ms = (vesk_get_tick() - start) * 1000u / vesk_kernel_get_tick_frequency();
    printf("%s %s%s%s in %lu ms \r\n", what, success ? kGreen : kRed,
           success ? "success" : "failed", kReset, static_cast<unsigned long>(ms));
}

bool tar_compress_directory_cli(VeskString* archive_path, VeskString* directory) {
    if (!tar_check_params("c", archive_path, directory)) return false;
    const char* archive_name = vesk_string_get_cstr(archive_path);
    const char* directory_name = vesk_string_get_cstr(directory);
    // The record stays open until the handler returns, and that includes the early error returns.
    CliStorageRecord storage;
    // The source folder must exist before the archive file is opened for writing, so a wrong
    // folder leaves no new file behind.
    if (!storage_dir_exists(storage.get(), directory_name)) {
        printf("%sError: Directory not found: %s\r\n%s", kRed, directory_name, kReset);
        return false;
    }
    TarArchive* archive = tar_archive_alloc(storage.get());
    bool success = false;
    // If opening fails, success stays false and the archive is still freed below.
    if (!tar_archive_open(archive, archive_name, TarOpenModeWrite)) {
        printf("%sError: Failed to open archive for writing\r\n%s", kRed, kReset);
    } else {
        printf("Compressing directory %s to %s\r\n", directory_name, archive_name);
        const uint32_t start = vesk_get_tick();
        success = tar_archive_add_dir(archive, directory_name, "");
        // Finalize comes first in the condition so it runs even after a failed add; the result is
        // true only when both steps succeeded.
        success = tar_archive_finalize(archive) && success;
        print_timing("Compression", success, start);
    }
    tar_archive_free(archive);
    return success;
}

bool tar_extract_files_cli(VeskString* archive_path, VeskString* directory) {
    if (!tar_check_params("x", archive_path, directory)) return false;
    const char* archive_name = vesk_string_get_cstr(archive_path);
    const char* directory_name = vesk_string_get_cstr(directory);
    CliStorageRecord storage;
    // The destination folder and its missing parents are created before the archive is opened, so
    // the unpacked files have somewhere to go.
    if (path_recursive_create_dir(storage.get(), directory_name) != FSE_OK) {
        printf("%sError: Failed to create directory: %s\r\n%s", kRed, directory_name, kReset);
        return false;
    }
    TarArchive* archive = tar_archive_alloc(storage.get());
    bool success = false;
    // The automatic read mode lets the archive's own format decide how it is read, which covers
    // plain and compressed archives.
    if (!tar_archive_open(archive, archive_name, TarOpenModeReadAuto)) {
        printf("%sError: Failed to open archive for reading\r\n%s", kRed, kReset);
    } else {
        printf("Extracting archive %s to %s\r\n", archive_name, directory_name);
        const uint32_t start = vesk_get_tick();
        success = tar_archive_unpack_to(archive, directory_name, nullptr);
        print_timing("Decompression", success, start);
    }
    tar_archive_free(archive);
    return success;
}

// tar_command matches a subcommand against the first field of each row, and tar_cli_print_usage
// lists the rows in this order.
const TarCliCommand tar_cli_commands[] = {
    {"c",
     "Compress directory to tar archive, <path> is the destination path, <args> is the source "
     "directory",
     tar_compress_directory_cli},
    {"x",
     "Extract files from tar archive, <path> is the tar file path, <args> is the destination "
     "directory",
     tar_extract_files_cli},
};

void tar_cli_print_usage() {
    printf("Usage:\r\n");
    printf("tar <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    for (const TarCliCommand& row : tar_cli_commands) {
        // Names of up to 8 characters get one tab and longer ones get two, which keeps the help
        // texts aligned.
        printf("\t%s%s - %s\r\n", row.command, strlen(row.command) <= 8 ? "\t" : "\t\t", row.help);
    }
}

}  // namespace

void tar_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    VeskString* command = vesk_string_alloc();
    VeskString* archive = vesk_string_alloc();
    const TarCliCommand* found = nullptr;
    // Both a subcommand and an archive path are required; if either is missing, found stays null
    // and the usage is printed.
    if (args_read_string_and_trim(args, command) &&
        args_read_probably_quoted_string_and_trim(args, archive)) {
        for (const TarCliCommand& row : tar_cli_commands) {
            // The loop visits every row, so if two names were equal the later row would win.
            if (vesk_string_equal_str(command, row.command)) found = &row;
        }
    }
    if (found == nullptr) {
        // Unknown or incomplete input prints the usage only and no "RET" line.
        tar_cli_print_usage();
    } else {
        // After the two reads, args holds only the rest of the line, which is trimmed and used as
        // the folder.
        vesk_string_trim(args, " \r\n\t");
        print_result(found->handler(archive, args));
    }
    vesk_string_free(archive);
    vesk_string_free(command);
}
