// The subcommands on files, folders and volumes that need only the storage service: list,
// stat, info, read, write, remove, mkdir and timestamp.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "storage_cli_internal.h"

namespace {

// 256 bytes hold a name of up to 255 bytes plus its terminator; storage_dir_read cuts longer names
// to fit.
constexpr size_t kNameSize = 256;  // names of up to 255 bytes
constexpr size_t kReadPiece = 128;
constexpr size_t kWriteBufferSize = 512;
constexpr int kEndOfText = 0x03;  // Ctrl+C

// Only the exact roots match, so "/ext/" with a trailing slash is handled by storage_common_stat
// instead of the volume info.
bool is_volume_root(const char* path) {
    return strcmp(path, "/ext") == 0 || strcmp(path, "/bkp") == 0;
}

}  // namespace

void storage_cli_list(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    // The two volumes under "/" are printed from this code itself; no service call is made.
    if (vesk_string_equal_str(path, "/")) {
        puts("\t[D] bkp\r");
        puts("\t[D] ext\r");
        return;
    }
    StorageCliRecord storage;
    StorageCliFile dir(storage.get());
    if (!storage_dir_open(dir.get(), vesk_string_get_cstr(path))) {
        storage_cli_print_error(storage_file_get_error(dir.get()));
        return;
    }
    char name[kNameSize];
    FileInfo info;
    bool any = false;
    // storage_dir_read returns false both at the end and on an error; the handle's error is what
    // tells them apart afterwards.
    while (storage_dir_read(dir.get(), &info, name, sizeof name)) {
        any = true;
        if (file_info_is_dir(&info)) {
            printf("\t[D] %s\r\n", name);
        } else {
            printf("\t[F] %s %llub\r\n", name, static_cast<unsigned long long>(info.size));
        }
    }
    const FS_Error end = storage_file_get_error(dir.get());
    // FSE_NOT_EXIST is the normal end of a listing. An error that comes after some entries is
    // printed below them, and "Empty" is printed only when nothing was listed and no error
    // occurred.
    if (end != FSE_NOT_EXIST && end != FSE_OK) {
        storage_cli_print_error(end);
    } else if (!any) {
        puts("\tEmpty\r");
    }
}

void storage_cli_stat(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    const char* text = vesk_string_get_cstr(path);
    if (strcmp(text, "/") == 0) {
        puts("Storage\r");
        return;
    }
    StorageCliRecord storage;
    // For a volume root, total and free space are integer-divided by 1024, so 1,536 free bytes
    // print as 1KiB.
    if (is_volume_root(text)) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        const FS_Error error =
            storage_common_fs_info(storage.get(), text, &total, &free_space, &read_only);
        if (error != FSE_OK) {
            storage_cli_print_error(error);
        } else {
            printf("Storage%s, %lluKiB total, %lluKiB free\r\n", read_only ? ", read-only" : "",
                   static_cast<unsigned long long>(total / 1024),
                   static_cast<unsigned long long>(free_space / 1024));
        }
        return;
    }
    FileInfo info;
    const FS_Error error = storage_common_stat(storage.get(), text, &info);
    if (error != FSE_OK) {
        storage_cli_print_error(error);
    } else if (file_info_is_dir(&info)) {
        puts("Directory\r");
    } else {
        printf("File, size: %llub\r\n", static_cast<unsigned long long>(info.size));
    }
}

void storage_cli_info(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    SDInfo info;
    const FS_Error error = storage_sd_info(storage.get(), vesk_string_get_cstr(path), &info);
    if (error != FSE_OK) {
        storage_cli_print_error(error);
        return;
    }
    // The card's texts are printed within their fields, whether or not they end in a zero.
    printf("Label: %.*s\r\nType: %s\r\nTotal: %" PRIu32 "KiB\r\nFree: %" PRIu32
           "KiB\r\nUsed: %" PRIu32 "KiB\r\nID: %02x%.*s %.*s v%i.%i\r\nSN: %04" PRIx32
           " %02i/%i\r\n",
           static_cast<int>(sizeof info.label), info.label, sd_api_get_fs_type_text(info.fs_type),
           info.kb_total, info.kb_free, info.kb_total - info.kb_free,
           static_cast<unsigned>(info.manufacturer_id), static_cast<int>(sizeof info.oem_id),
           info.oem_id, static_cast<int>(sizeof info.product_name), info.product_name,
           info.product_revision_major, info.product_revision_minor, info.product_serial_number,
           info.manufacturing_month, info.manufacturing_year);
}

void storage_cli_read(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    StorageCliFile file(storage.get());
    if (!storage_file_open(file.get(), vesk_string_get_cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_cli_print_error(storage_file_get_error(file.get()));
        return;
    }
    // The size comes first, then the content byte by byte, so bytes of any value are printed as
    // they are.
    printf("Size: %llu\r\n", static_cast<unsigned long long>(storage_file_size(file.get())));
    char piece[kReadPiece];
    // The loop ends at the first read that returns 0 bytes, which happens both at the end of the
    // file and on an error.
    for (size_t got; (got = storage_file_read(file.get(), piece, sizeof piece)) > 0;) {
        for (size_t i = 0; i < got; ++i) putchar(piece[i]);
    }
    const FS_Error error = storage_file_get_error(file.get());
    printf("\r\n");
    // An error is printed only after the line break that ends the content.
    if (error != FSE_OK) storage_cli_print_error(error);
}

void storage_cli_write(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    StorageCliFile file(storage.get());
    if (!storage_file_open(file.get(), vesk_string_get_cstr(path), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        storage_cli_print_error(storage_file_get_error(file.get()));
        return;
    }
    puts("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r");
    StorageCliBuffer buffer(kWriteBufferSize);
    size_t pending = 0;
    for (;;) {
        const int key = getchar();
        // The end of the pipe: the session is gone, and what it had not finished is dropped.
        if (key < 0) return;
        // Ctrl+C is neither echoed nor stored; the bytes still pending are written after the loop.
        if (key == kEndOfText) break;
        // Each key is echoed and flushed right away, because it does not end in a line break.
        putchar(key);
        fflush(stdout);
        buffer.get()[pending++] = static_cast<uint8_t>(key);
        // The buffer is written out as soon as it fills, so pending never passes 512: the 512th
        // key writes 512 bytes and pending returns to 0.
        if (pending == kWriteBufferSize) {
            if (storage_file_write(file.get(), buffer.get(), pending) != pending) {
                storage_cli_print_write_error(file.get());
                return;
            }
            pending = 0;
        }
    }
    // At most 511 bytes can be pending here, because a full buffer was already written inside the
    // loop.
    if (pending > 0 && storage_file_write(file.get(), buffer.get(), pending) != pending) {
        storage_cli_print_write_error(file.get());
    }
}

void storage_cli_remove(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    const FS_Error error = storage_common_remove(storage.get(), vesk_string_get_cstr(path));
    if (error != FSE_OK) storage_cli_print_error(error);
}

void storage_cli_mkdir(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    const FS_Error error = storage_common_mkdir(storage.get(), vesk_string_get_cstr(path));
    if (error != FSE_OK) storage_cli_print_error(error);
}

void storage_cli_timestamp(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    uint32_t timestamp = 0;
    // Every failure prints the same text, whatever the error was.
    if (storage_common_timestamp(storage.get(), vesk_string_get_cstr(path), &timestamp) != FSE_OK) {
        puts("Invalid arguments\r");
    } else {
        printf("Timestamp %" PRIu32 "\r\n", timestamp);
    }
}
