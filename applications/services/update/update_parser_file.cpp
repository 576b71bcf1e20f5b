// The downloaded release directory, read whole through the storage service.
#include <storage.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk_hal_version.h>

#include "update_parser.h"

namespace {
// Tag for every log line of this file; parse_update_json logs under the same text.
constexpr char kTag[] = "UpdateParser";
}  // namespace

// Opens the storage record and one file handle for this call only. Every path, including a failed
// open, frees the handle and closes the record before returning, and the result stays false unless
// parse_update_json actually ran.
bool update_parser_metadata_parse(const char* file_path, const char* branch_id,
                                  UpdateMetadata* metadata) {
    vesk_check(file_path && branch_id && metadata);
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool parsed = false;
    if (!storage_file_open(file, file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(kTag, "Failed to open file: %s", file_path);
    } else {
        const uint64_t size = storage_file_size(file);
        // The size is checked before any allocation, so an oversized directory is never read. A
        // zero-size file skips the read and returns false.
        if (size > kUpdateDirectoryMaxSize) {
            vesk_log_error(kTag, "Directory file %s is too large: %llu bytes", file_path,
                           static_cast<unsigned long long>(size));
        } else if (size > 0) {
            // One extra byte holds the NUL written after a full read; a 1000-byte file takes a
            // 1001-byte buffer.
            auto* text = static_cast<char*>(memmgr_malloc(static_cast<size_t>(size) + 1));
            const size_t read = storage_file_read(file, text, static_cast<size_t>(size));
            // A short read returns false rather than parsing a truncated text.
            if (read == size) {
                text[size] = '\0';
                parsed = parse_update_json(text, read, branch_id, vesk_hal_version_get_hw_target(),
                                           metadata);
            }
            memmgr_free(text);
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    vesk_record_close(RECORD_STORAGE);
    return parsed;
}
