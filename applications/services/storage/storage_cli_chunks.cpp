// The chunked binary transfer for host tools. read_chunks sends a file in chunks of the size the
// host asks for, each after a "Ready?" line and one byte from the host; write_chunk appends a
// number of raw bytes after a "Ready" line and prints nothing at the end (the host checks the
// result with md5 or stat). Raw bytes move on the session's pipe directly, the text lines through
// standard output, which is flushed before any raw bytes go.
#include <inttypes.h>
#include <stdio.h>

#include <toolbox/strint.h>
#include <vesk/core/memmgr.h>

#include "storage_cli_internal.h"

namespace {

constexpr size_t kWritePiece = 1024;

// The unsigned decimal number at the front of the argument text.
bool parse_count(VeskString* args, uint32_t* count) {
    return strint_to_uint32(vesk_string_get_cstr(args), nullptr, count, 10) == StrintParseNoError;
}

// Whether a chunk buffer of `size` bytes leaves the rest of the system at least as much memory
// in the largest free block as it takes.
bool chunk_fits(uint32_t size) {
    return size <= memmgr_heap_get_max_free_block() / 2;
}

}  // namespace

void storage_cli_read_chunks(PipeSide* pipe, VeskString* path, VeskString* args) {
    uint32_t chunk_size;
    if (!parse_count(args, &chunk_size)) {
        storage_cli_print_usage();
        return;
    }
    if (chunk_size > 0 && !chunk_fits(chunk_size)) {
        printf("Chunk size %" PRIu32 " is too large for the free memory, at most %zu\r\n",
               chunk_size, memmgr_heap_get_max_free_block() / 2);
        return;
    }
    StorageCliRecord storage;
    StorageCliFile file(storage.get());
    if (!storage_file_open(file.get(), vesk_string_get_cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_cli_print_error(storage_file_get_error(file.get()));
        return;
    }
    uint64_t remaining = storage_file_size(file.get());
    printf("Size: %llu\r\n", static_cast<unsigned long long>(remaining));
    if (chunk_size == 0) {
        printf("\r\n");
        return;
    }
    StorageCliBuffer buffer(chunk_size);
    while (remaining > 0) {
        printf("\r\nReady?\r\n");
        // The host's byte says it is ready for the chunk; its value does not matter.
        if (getchar() < 0) return;
        const size_t wanted = remaining < chunk_size ? static_cast<size_t>(remaining) : chunk_size;
        const size_t got = storage_file_read(file.get(), buffer.get(), wanted);
        if (got == 0) {
            // The file ended early or could not be read: nothing more will come.
            storage_cli_print_error(storage_file_get_error(file.get()) == FSE_OK
                                        ? FSE_INTERNAL
                                        : storage_file_get_error(file.get()));
            return;
        }
        fflush(stdout);
        if (pipe_send(pipe, buffer.get(), got) != got) return;
        remaining -= got;
    }
    printf("\r\n");
}

void storage_cli_write_chunk(PipeSide* pipe, VeskString* path, VeskString* args) {
    uint32_t count;
    if (!parse_count(args, &count)) {
        storage_cli_print_usage();
        return;
    }
    StorageCliRecord storage;
    StorageCliFile file(storage.get());
    if (!storage_file_open(file.get(), vesk_string_get_cstr(path), FSAM_WRITE, FSOM_OPEN_APPEND)) {
        storage_cli_print_error(storage_file_get_error(file.get()));
        return;
    }
    puts("Ready\r");
    fflush(stdout);
    StorageCliBuffer buffer(kWritePiece);
    while (count > 0) {
        const size_t piece = count < kWritePiece ? count : kWritePiece;
        // A piece that does not arrive whole ends the transfer without a word.
        if (pipe_receive(pipe, buffer.get(), piece) != piece) return;
        if (storage_file_write(file.get(), buffer.get(), piece) != piece) {
            storage_cli_print_write_error(file.get());
            return;
        }
        count -= static_cast<uint32_t>(piece);
    }
}
