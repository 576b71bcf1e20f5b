// Tar archives on storage: reading plain, gzip- or heatshrink-compressed archives (the format
// found by the file's first bytes when asked), unpacking them into a folder, and writing plain
// archives from files and folder trees. Log tag "TarArch".
//
// Unpacking creates the folders the archive lists and writes its regular files; it does not
// create missing parent folders, so the archive must list a folder before its contents. Entry
// names lose their leading "./" and "/"; a name with a ".." segment, a GNU long-name or
// long-link record and a pax extended header fail the unpack (nothing is written outside the
// destination, and no entry is written under a cut name). Links and other special entries are
// skipped with a warning. Files extracted before a failure stay where they are.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>
#include <vesk/core/vesk_string.h>

typedef enum : uint8_t {
    TarOpenModeRead = 'r',            // plain tar
    TarOpenModeWrite = 'w',           // plain tar, created anew
    TarOpenModeReadHeatshrink = 'h',  // heatshrink stream with its 7-byte header
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',  // one of the three read modes, from the file's first bytes
} TarOpenMode;

typedef struct TarArchive TarArchive;

// Asked for every entry during an unpack: false skips it.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// May rewrite an entry's name (relative to the destination) before its file is written.
typedef void (*TarArchiveNameConverter)(VeskString* name);

TarArchive* tar_archive_alloc(Storage* storage);
// Closes the archive if it is open, then frees it.
void tar_archive_free(TarArchive* archive);

// Opens the archive file in `mode`: for reading it must exist, for writing it is created anew.
// False for an unknown mode, a file that cannot be opened, a heatshrink header that is not one
// or whose sizes the decoder does not take, or a decoder that cannot be set up. An archive is
// opened once.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Unpacks every entry into the folder `destination`, which must exist; `converter` may be null.
// True when every entry was extracted or skipped and the archive's end was reached; for a
// compressed archive the stream must then end as its format says (compress_stream_decoder_finish:
// gzip's CRC-32 and length match), else the unpack fails, and the files it wrote hold what the
// damaged stream gave.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter);

// Writing (mode 'w'). Names are relative and shorter than 100 bytes.
//
// Adds the storage file `fs_file_path` as `archive_fname` with its `file_size` bytes.
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname,
                          size_t file_size);
// Adds the tree under the folder `fs_full_path`: each entry as `path_prefix` + "/" + its path in
// the tree, or its path alone for an empty prefix; folders before their contents.
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);
// A folder record.
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
// A file record of `data_len` bytes, whose data follows through add_data_block.
bool tar_archive_file_add_header(TarArchive* archive, const char* path, size_t data_len);
// True when all bytes were written.
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t len);
// Pads the file's data to the record size; false when less data came than its header announced.
bool tar_archive_file_finalize(TarArchive* archive);
// Writes the end of the archive.
bool tar_archive_finalize(TarArchive* archive);
