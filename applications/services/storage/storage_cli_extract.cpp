// extract: unpacks a tar archive (plain, gzip or heatshrink, found out from the file) into the
// folder the argument text names, printing each entry as it comes.
#include <inttypes.h>
#include <stdio.h>

#include <cli/cli_args.h>
#include <toolbox/storage/tar_archive.h>
#include <vesk/core/kernel.h>

#include "storage_cli_internal.h"

namespace {

// Prints each entry as "D" for a folder or "F" for a file, after a tab, and returns true for every
// entry.
bool print_entry(const char* name, bool is_directory, void* context) {
    (void)context;
    printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

}  // namespace

void storage_cli_extract(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    VeskString* destination = vesk_string_alloc();
    // Without a destination the usage list is printed, the string is freed and the record is never
    // opened.
    if (!args_read_probably_quoted_string_and_trim(args, destination)) {
        storage_cli_print_usage();
        vesk_string_free(destination);
        return;
    }
    StorageCliRecord storage;
    TarArchive* archive = tar_archive_alloc(storage.get());
    // A failed open still reaches tar_archive_free below, so the archive is released on both
    // paths.
    if (!tar_archive_open(archive, vesk_string_get_cstr(path), TarOpenModeReadAuto)) {
        puts("Failed to open archive\r");
    } else {
        tar_archive_set_file_callback(archive, print_entry, nullptr);
        printf("Unpacking to %s\r\n", vesk_string_get_cstr(destination));
        // The tick count covers only the unpacking, not the opening of the archive.
        const uint32_t start = vesk_get_tick();
        const bool unpacked =
            tar_archive_unpack_to(archive, vesk_string_get_cstr(destination), nullptr);
        printf("Decompression %s in %" PRIu32 " ticks \r\n", unpacked ? "success" : "failed",
               vesk_get_tick() - start);
    }
    tar_archive_free(archive);
    vesk_string_free(destination);
}
