/*
 * Computes file digests through a File handle. MD5 and SHA-256 share one helper that opens the
 * path, feeds fixed-size pieces to a hash context and closes the handle on every path, even after
 * a failed open. The hex variants run that helper into a byte buffer and convert only on success.
 * The CRC-32 instead works on a handle the caller already opened: it seeks to the start, reads to
 * the file's size and leaves the handle open.
 */
#include "file_digest.h"

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

#include "toolbox/crc32_calc.h"
#include "toolbox/hash.h"
#include "toolbox/hex.h"

namespace {

constexpr size_t kCrc32Piece = 512;
constexpr size_t kMd5Piece = 512;
// SHA-256 reads in 32768-byte pieces from a heap buffer; the CRC uses a 512-byte buffer on the
// stack.
constexpr size_t kSha256Piece = 32768;

bool hash_calc_file(File* file, const char* path, HashType type, size_t piece_size, uint8_t* output,
                    FS_Error* file_error) {
    vesk_check(file != nullptr && path != nullptr && output != nullptr);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if (ok) {
        auto* piece = static_cast<uint8_t*>(memmgr_malloc(piece_size));
        HashContext context;
        hash_init(&context, type);
        for (;;) {
            const size_t read = storage_file_read(file, piece, piece_size);
            // The error is tested before read == 0, so a failed read that returns nothing counts
            // as a failure, not as the end of the file.
            if (storage_file_get_error(file) != FSE_OK) {
                ok = false;
                break;
            }
            if (read == 0) break;
            hash_update(&context, piece, read);
        }
        // The context is finished or discarded on every path after hash_init, so it is always
        // released.
        if (ok) {
            hash_finish(&context, output);
        } else {
            hash_discard(&context);
        }
        memmgr_free(piece);
    }
    // Taken before the close, so the caller sees the open's or the last read's error, not the
    // close's.
    if (file_error != nullptr) *file_error = storage_file_get_error(file);
    // Also after a failed open, which leaves the handle registered until it is closed.
    storage_file_close(file);
    return ok;
}

bool hash_string_calc_file(File* file, const char* path, HashType type, size_t piece_size,
                           VeskString* output, FS_Error* file_error) {
    vesk_check(output != nullptr);
    // Sized for the largest digest; only hash_size(type) bytes of it are turned into hex.
    uint8_t digest[HASH_MAX_SIZE];
    if (!hash_calc_file(file, path, type, piece_size, digest, file_error)) return false;
    hex_bytes_to_string(digest, hash_size(type), output);
    return true;
}

}  // namespace

uint32_t crc32_calc_file(File* file, Crc32CalcFileProgressCb progress_cb, void* context) {
    vesk_check(file != nullptr && storage_file_is_open(file));
    vesk_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    uint8_t piece[kCrc32Piece];
    // Starts at 0 and is chained through crc32_calc_buffer piece by piece.
    uint32_t crc = 0;
    uint64_t position = 0;
    while (position < size) {
        const size_t read = storage_file_read(file, piece, kCrc32Piece);
        if (read == 0) break;
        crc = crc32_calc_buffer(crc, piece, read);
        position += read;
        // For a 1300-byte file read in full pieces, callbacks get 39 (512 × 100 / 1300) and then
        // 78. The final 276-byte read ends at 1300, not a multiple of 512, so 100 is never sent. A
        // 1024-byte file gets 50 and then 100.
        if (progress_cb != nullptr && position % kCrc32Piece == 0) {
            // In 64 bits: position × 100 passes 32 bits from about 41 MiB on. A file that grew
            // while it was read does not go past 100.
            const uint64_t percent = position < size ? position * 100 / size : 100;
            progress_cb(static_cast<uint8_t>(percent), context);
        }
    }
    return crc;
}

bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error) {
    return hash_calc_file(file, path, HashTypeMd5, kMd5Piece, output, file_error);
}

bool sha256_calc_file(File* file, const char* path, uint8_t output[32], FS_Error* file_error) {
    return hash_calc_file(file, path, HashTypeSha256, kSha256Piece, output, file_error);
}

bool md5_string_calc_file(File* file, const char* path, VeskString* output, FS_Error* file_error) {
    return hash_string_calc_file(file, path, HashTypeMd5, kMd5Piece, output, file_error);
}

bool sha256_string_calc_file(File* file, const char* path, VeskString* output,
                             FS_Error* file_error) {
    return hash_string_calc_file(file, path, HashTypeSha256, kSha256Piece, output, file_error);
}
