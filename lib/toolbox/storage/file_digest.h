// Digests of files through the storage service: CRC-32 of an open file, with progress, and MD5
// and SHA-256 of a file by path, as bytes or as lowercase hex text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>
#include <vesk/core/vesk_string.h>

// The share of the file hashed so far, 0 to 100.
typedef void (*Crc32CalcFileProgressCb)(uint8_t progress, void* context);

// The CRC-32 of the whole file, as crc32_calc_buffer computes it. The handle must be open and
// able to seek to its start (a broken invariant otherwise). The file is read in 512-byte pieces
// from its start until its size is reached or a read gives nothing; after each piece that ends
// on a multiple of 512 bytes `progress_cb` (unless null) gets position × 100 / size.
uint32_t crc32_calc_file(File* file, Crc32CalcFileProgressCb progress_cb, void* context);

// Open `path` for reading on `file`, digest it and close the handle again. True with the digest
// in `output` (16 or 32 bytes); false, `output` untouched, when the file cannot be opened or a
// read fails. The handle's error after the last read (or the open) goes to `file_error` unless
// it is null.
bool md5_calc_file(File* file, const char* path, uint8_t output[16], FS_Error* file_error);
bool sha256_calc_file(File* file, const char* path, uint8_t output[32], FS_Error* file_error);

// The same digests as lowercase hex text (32 or 64 characters) in `output`, which a failure
// leaves as it was.
bool md5_string_calc_file(File* file, const char* path, VeskString* output, FS_Error* file_error);
bool sha256_string_calc_file(File* file, const char* path, VeskString* output,
                             FS_Error* file_error);
