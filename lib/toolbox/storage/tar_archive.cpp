// The tar library works on an operations table: over the archive's storage file for plain
// archives, over a decoder reading that file for compressed ones.
#include "tar_archive.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <microtar.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "compress.h"
#include "toolbox/path.h"

namespace {

constexpr const char* kTag = "TarArch";

constexpr size_t kCopyBufferSize = 16384;
constexpr uint16_t kHeatshrinkInputBufferSize = 16384;
constexpr int kOpenTries = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
constexpr uint16_t kDirEntryNameSize = 256;  // names up to 255 bytes

// A compressed archive as microtar sees it: the decoder over the archive file, whose compressed
// data starts `header_skip` bytes in.
struct CompressStream {
    File* stream;
    CompressStreamDecoder* decoder;
    size_t header_skip;
};

}  // namespace

struct TarArchive {
    Storage* storage;
    File* stream;
    mtar_t tar;  // open while its operations are set
    tar_unpack_file_cb unpack_cb;
    void* unpack_cb_context;
};

namespace {

struct TarArchiveDirectoryOpParams {
    TarArchive* archive;
    const char* work_dir;
    TarArchiveNameConverter converter;
};

// Plain archives: the storage file itself.

int filesystem_read(mtar_t* tar, void* data, unsigned size) {
    const size_t n = storage_file_read(static_cast<File*>(tar->stream), data, size);
    return n == size ? static_cast<int>(size) : MTAR_EREADFAIL;
}

int filesystem_write(mtar_t* tar, const void* data, unsigned size) {
    const size_t n = storage_file_write(static_cast<File*>(tar->stream), data, size);
    return n == size ? static_cast<int>(size) : MTAR_EWRITEFAIL;
}

int filesystem_seek(mtar_t* tar, unsigned pos) {
    return storage_file_seek(static_cast<File*>(tar->stream), pos, true) ? 0 : MTAR_ESEEKFAIL;
}

int filesystem_close(mtar_t* tar) {
    storage_file_close(static_cast<File*>(tar->stream));
    return 0;
}

const mtar_ops_t filesystem_ops = {filesystem_read, filesystem_write, filesystem_seek,
                                   filesystem_close};

// Compressed archives: read through the decoder, forward only; a rewind starts decoding again.

int32_t compress_stream_read_file(void* context, uint8_t* buffer, size_t size) {
    File* file = static_cast<CompressStream*>(context)->stream;
    const size_t n = storage_file_read(file, buffer, size);
    if (storage_file_get_error(file) != FSE_OK) return -1;
    return static_cast<int32_t>(n);
}

int compress_read(mtar_t* tar, void* data, unsigned size) {
    auto* stream = static_cast<CompressStream*>(tar->stream);
    return compress_stream_decoder_read(stream->decoder, static_cast<uint8_t*>(data), size)
               ? static_cast<int>(size)
               : MTAR_EREADFAIL;
}

int compress_seek(mtar_t* tar, unsigned pos) {
    auto* stream = static_cast<CompressStream*>(tar->stream);
    bool ok;
    if (pos == 0) {
        ok = storage_file_seek(stream->stream, static_cast<uint32_t>(stream->header_skip), true) &&
             compress_stream_decoder_reset(stream->decoder);
    } else {
        ok = compress_stream_decoder_seek(stream->decoder, pos);
    }
    return ok ? 0 : MTAR_ESEEKFAIL;
}

int compress_close(mtar_t* tar) {
    auto* stream = static_cast<CompressStream*>(tar->stream);
    compress_stream_decoder_free(stream->decoder);
    storage_file_close(stream->stream);
    free(stream);
    return 0;
}

const mtar_ops_t compress_ops = {compress_read, nullptr, compress_seek, compress_close};

bool is_open(const TarArchive* archive) {
    return archive->tar.ops != nullptr;
}

// At the archive's end record: a compressed archive's stream must end as its format says (the
// gzip trailer's CRC-32 and length over everything decoded), or what was unpacked cannot be
// trusted.
bool archive_end_checked(TarArchive* archive) {
    if (archive->tar.ops != &compress_ops) return true;
    auto* stream = static_cast<CompressStream*>(archive->tar.stream);
    if (compress_stream_decoder_finish(stream->decoder)) return true;
    vesk_log_error(kTag, "The archive's compressed stream is damaged or cut short");
    return false;
}

bool open_compressed(TarArchive* archive, CompressType type, const void* config,
                     size_t header_skip) {
    auto* stream = static_cast<CompressStream*>(calloc(1, sizeof(CompressStream)));
    stream->stream = archive->stream;
    stream->header_skip = header_skip;
    stream->decoder =
        compress_stream_decoder_alloc(type, config, compress_stream_read_file, stream);
    if (stream->decoder == nullptr) {
        free(stream);
        return false;
    }
    mtar_init(&archive->tar, &compress_ops, stream);
    return true;
}

bool open_heatshrink(TarArchive* archive, const char* path) {
    HeatshrinkStreamHeader header = {};
    const size_t n = storage_file_read(archive->stream, &header, sizeof header);
    if (n != sizeof header || memcmp(&header.magic, "HSDS", 4) != 0) {
        vesk_log_error(kTag, "Not a heatshrink archive: %s", path);
        return false;
    }
    const CompressConfigHeatshrink config = {header.window_sz2, header.lookahead_sz2,
                                             kHeatshrinkInputBufferSize};
    return open_compressed(archive, CompressTypeHeatshrink, &config, sizeof header);
}

// The format of an archive from its first bytes; false when it cannot be opened.
bool detect_archive_mode(Storage* storage, const char* path, TarOpenMode* mode) {
    File* probe = storage_file_alloc(storage);
    if (!storage_file_open(probe, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(kTag, "Cannot open file: %s", path);
        storage_file_free(probe);
        return false;
    }
    uint8_t magic[8];
    static constexpr uint8_t kGzipMagic[3] = {0x1F, 0x8B, 0x08};
    const bool head = storage_file_read(probe, magic, 4) == 4;
    if (head && memcmp(magic, "HSDS", 4) == 0) {
        vesk_log_debug(kTag, "Heatshrink detected");
        *mode = TarOpenModeReadHeatshrink;
    } else if (head && memcmp(magic, kGzipMagic, sizeof kGzipMagic) == 0) {
        vesk_log_debug(kTag, "Gzip detected");
        *mode = TarOpenModeReadGzip;
    } else if (storage_file_seek(probe, 257, true) && storage_file_read(probe, magic, 8) == 8 &&
               memcmp(magic,
                      "ustar\0"
                      "00",
                      8) == 0) {
        vesk_log_debug(kTag, "Tarball detected");
        *mode = TarOpenModeRead;
    } else {
        vesk_log_warn(kTag, "File format cannot be recognized, assuming TAR");
        *mode = TarOpenModeRead;
    }
    storage_file_free(probe);
    return true;
}

// Opens `file` at `path`, with up to kOpenTries tries kOpenRetryDelayMs apart.
bool open_with_retries(File* file, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    for (int tries_left = kOpenTries - 1; tries_left >= 0; --tries_left) {
        if (storage_file_open(file, path, access, mode)) return true;
        vesk_log_warn(kTag, "Failed to open '%s', reties: %d", path, tries_left);
        storage_file_close(file);
        vesk_delay_ms(kOpenRetryDelayMs);
    }
    return false;
}

bool is_separator(char c) {
    // The FAT layer takes both as separators.
    return c == '/' || c == '\\';
}

// Whether a segment of a name could name a parent folder: "..", or dots among the blanks that
// the path helpers and the FAT layer trim (".. ", " ..", "...").
bool is_parent_segment(const char* segment, size_t length) {
    size_t dots = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = segment[i];
        if (c == '.') {
            ++dots;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            return false;
        }
    }
    return dots >= 2;
}

// An entry name made relative to the destination: leading "/" and "./" removed. False when a
// segment could name a parent folder, which would reach outside the destination.
bool clean_entry_name(VeskString* name) {
    const char* text = vesk_string_get_cstr(name);
    size_t start = 0;
    for (;;) {
        if (text[start] == '/') {
            ++start;
        } else if (text[start] == '.' && (text[start + 1] == '/' || text[start + 1] == '\0')) {
            start += text[start + 1] == '/' ? 2 : 1;
        } else {
            break;
        }
    }
    for (size_t i = start;;) {
        size_t end = i;
        while (text[end] != '\0' && !is_separator(text[end])) ++end;
        if (is_parent_segment(text + i, end - i)) return false;
        if (text[end] == '\0') break;
        i = end + 1;
    }
    vesk_string_right(name, start);
    return true;
}

enum class EntryPath : uint8_t { Refused, Destination, Inside };

// The destination path of an entry, its name cleaned and, for files, converted.
EntryPath entry_path(const TarArchiveDirectoryOpParams* params, const char* entry_name,
                     bool convert, VeskString* out_path) {
    VeskString* name = vesk_string_alloc_set_str(entry_name);
    bool ok = clean_entry_name(name);
    if (ok && convert && params->converter != nullptr) {
        params->converter(name);
        ok = clean_entry_name(name);
    }
    if (ok) path_concat(params->work_dir, vesk_string_get_cstr(name), out_path);
    vesk_string_free(name);
    if (!ok) {
        vesk_log_error(kTag, "Refusing entry \"%s\": its name leads outside the destination",
                       entry_name);
        return EntryPath::Refused;
    }
    // An empty name leaves the separator that path_concat put after the destination.
    return vesk_string_end_with_str(out_path, "/") ? EntryPath::Destination : EntryPath::Inside;
}

// Writes the current record's data to `path`.
bool archive_extract_current_file(TarArchive* archive, const char* path) {
    File* out = storage_file_alloc(archive->storage);
    if (!open_with_retries(out, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        storage_file_free(out);
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    bool ok = true;
    for (;;) {
        const int n = mtar_read_data(&archive->tar, buffer, kCopyBufferSize);
        if (n == 0) break;  // the end of the record's data
        if (n < 0) {
            vesk_log_error(kTag, "Cannot read the data of '%s': %s", path, mtar_strerror(n));
            ok = false;
            break;
        }
        const size_t written = storage_file_write(out, buffer, static_cast<size_t>(n));
        if (written != static_cast<size_t>(n)) {
            vesk_log_error(kTag, "Cannot write '%s': %u of %d bytes written (%s)", path,
                           static_cast<unsigned>(written), n, storage_file_get_error_desc(out));
            ok = false;
            break;
        }
    }
    if (!storage_file_close(out)) ok = false;
    storage_file_free(out);
    free(buffer);
    return ok;
}

bool is_extended_header(unsigned type) {
    return type == MTAR_TGNU_LONGNAME || type == MTAR_TGNU_LONGLINK || type == MTAR_TPAX_HEADER ||
           type == MTAR_TPAX_GLOBAL;
}

// One record of an unpack; false stops it.
bool unpack_entry(const TarArchiveDirectoryOpParams* params, const mtar_header_t* header) {
    TarArchive* archive = params->archive;
    if (is_extended_header(header->type)) {
        // They carry the next entry's real name or attributes, which are not interpreted: the
        // entry would be written under a cut name.
        vesk_log_error(kTag,
                       "Long names and extended headers are not supported: \"%s\" (type '%c')",
                       header->name, static_cast<char>(header->type));
        return false;
    }
    const bool is_directory = header->type == MTAR_TDIR;
    if (archive->unpack_cb != nullptr &&
        !archive->unpack_cb(header->name, is_directory, archive->unpack_cb_context)) {
        vesk_log_warn(kTag, "filter: skipping entry \"%s\"", header->name);
        return true;
    }
    if (!is_directory && header->type != MTAR_TREG) {
        vesk_log_warn(kTag, "not extracting unsupported type \"%s\"", header->name);
        return true;
    }

    VeskString* path = vesk_string_alloc();
    const EntryPath where = entry_path(params, header->name, !is_directory, path);
    bool ok = where != EntryPath::Refused;
    if (ok && is_directory) {
        // The destination itself ("/", "./") exists already.
        if (where == EntryPath::Inside &&
            !storage_simply_mkdir(archive->storage, vesk_string_get_cstr(path))) {
            vesk_log_error(kTag, "Cannot create folder '%s'", vesk_string_get_cstr(path));
            ok = false;
        }
    } else if (ok && where == EntryPath::Destination) {
        vesk_log_error(kTag, "Refusing file entry \"%s\" without a name", header->name);
        ok = false;
    } else if (ok) {
        vesk_log_debug(kTag, "Extracting %u bytes to '%s'", header->size,
                       vesk_string_get_cstr(path));
        ok = archive_extract_current_file(archive, vesk_string_get_cstr(path));
    }
    vesk_string_free(path);
    return ok;
}

}  // namespace

TarArchive* tar_archive_alloc(Storage* storage) {
    vesk_check(storage != nullptr);
    auto* archive = static_cast<TarArchive*>(calloc(1, sizeof(TarArchive)));
    archive->storage = storage;
    archive->stream = storage_file_alloc(storage);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    vesk_check(archive != nullptr);
    if (is_open(archive)) mtar_close(&archive->tar);
    storage_file_free(archive->stream);
    free(archive);
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    vesk_check(archive != nullptr && path != nullptr);
    vesk_check(!is_open(archive));
    if (mode != TarOpenModeRead && mode != TarOpenModeWrite && mode != TarOpenModeReadHeatshrink &&
        mode != TarOpenModeReadGzip && mode != TarOpenModeReadAuto) {
        return false;
    }
    if (mode == TarOpenModeReadAuto && !detect_archive_mode(archive->storage, path, &mode)) {
        return false;
    }
    const bool writing = mode == TarOpenModeWrite;
    if (!storage_file_open(archive->stream, path, writing ? FSAM_WRITE : FSAM_READ,
                           writing ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING)) {
        storage_file_close(archive->stream);
        return false;
    }
    bool ok = true;
    switch (mode) {
        case TarOpenModeRead:
        case TarOpenModeWrite:
            mtar_init(&archive->tar, &filesystem_ops, archive->stream);
            break;
        case TarOpenModeReadGzip:
            ok = open_compressed(archive, CompressTypeGzip, nullptr, 0);
            break;
        default:
            ok = open_heatshrink(archive, path);
            break;
    }
    if (!ok) storage_file_close(archive->stream);
    return ok;
}

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback,
                                   void* context) {
    vesk_check(archive != nullptr);
    archive->unpack_cb = callback;
    archive->unpack_cb_context = context;
}

bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter) {
    vesk_check(archive != nullptr && destination != nullptr);
    if (!is_open(archive)) return false;
    const TarArchiveDirectoryOpParams params = {archive, destination, converter};
    vesk_log_info(kTag, "Restoring '%s'", destination);
    auto* header = static_cast<mtar_header_t*>(malloc(sizeof(mtar_header_t)));
    bool ok = false;
    for (;;) {
        int err = mtar_read_header(&archive->tar, header);
        if (err == MTAR_ENULLRECORD) {
            ok = archive_end_checked(archive);
            break;
        }
        if (err == MTAR_ESUCCESS) {
            if (!unpack_entry(&params, header)) break;
            err = mtar_next(&archive->tar);
        }
        if (err != MTAR_ESUCCESS) {
            vesk_log_error(kTag, "Cannot read the archive: %s", mtar_strerror(err));
            break;
        }
    }
    free(header);
    return ok;
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname,
                          size_t file_size) {
    vesk_check(archive != nullptr && fs_file_path != nullptr && archive_fname != nullptr);
    File* source = storage_file_alloc(archive->storage);
    if (!open_with_retries(source, fs_file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_free(source);
        return false;
    }
    bool ok = tar_archive_file_add_header(archive, archive_fname, file_size);
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyBufferSize));
    while (ok) {
        const size_t n = storage_file_read(source, buffer, kCopyBufferSize);
        if (storage_file_get_error(source) != FSE_OK) {
            vesk_log_error(kTag, "Cannot read '%s': %s", fs_file_path,
                           storage_file_get_error_desc(source));
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            ok = tar_archive_file_add_data_block(archive, buffer, n);
        }
    }
    free(buffer);
    storage_file_free(source);
    return ok && tar_archive_file_finalize(archive);
}

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    vesk_check(archive != nullptr && fs_full_path != nullptr && path_prefix != nullptr);
    vesk_log_info(kTag, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    File* dir = storage_file_alloc(archive->storage);
    if (!storage_dir_open(dir, fs_full_path)) {
        storage_file_free(dir);
        return false;
    }
    // On the heap: the walk recurses once per folder level.
    auto* name = static_cast<char*>(malloc(kDirEntryNameSize));
    VeskString* element_path = vesk_string_alloc();
    VeskString* element_name = vesk_string_alloc();
    FileInfo info = {};
    bool ok = true;
    while (ok && storage_dir_read(dir, &info, name, kDirEntryNameSize)) {
        vesk_string_printf(element_path, "%s/%s", fs_full_path, name);
        if (path_prefix[0] == '\0') {
            vesk_string_set_str(element_name, name);
        } else {
            vesk_string_printf(element_name, "%s/%s", path_prefix, name);
        }
        if (file_info_is_dir(&info)) {
            ok = tar_archive_dir_add_element(archive, vesk_string_get_cstr(element_name)) &&
                 tar_archive_add_dir(archive, vesk_string_get_cstr(element_path),
                                     vesk_string_get_cstr(element_name));
        } else {
            ok = tar_archive_add_file(archive, vesk_string_get_cstr(element_path),
                                      vesk_string_get_cstr(element_name), info.size);
        }
    }
    // The listing ends with FSE_NOT_EXIST; anything else is a failed read.
    if (ok && storage_file_get_error(dir) != FSE_NOT_EXIST) {
        vesk_log_error(kTag, "Cannot list '%s': %s", fs_full_path,
                       storage_file_get_error_desc(dir));
        ok = false;
    }
    vesk_string_free(element_name);
    vesk_string_free(element_path);
    free(name);
    storage_file_free(dir);
    return ok;
}

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    vesk_check(archive != nullptr && dirpath != nullptr);
    const int err = mtar_write_dir_header(&archive->tar, dirpath);
    if (err != MTAR_ESUCCESS) {
        vesk_log_error(kTag, "Cannot add folder '%s': %s", dirpath, mtar_strerror(err));
        return false;
    }
    return true;
}

bool tar_archive_file_add_header(TarArchive* archive, const char* path, size_t data_len) {
    vesk_check(archive != nullptr && path != nullptr);
    if (data_len > UINT_MAX) {
        vesk_log_error(kTag, "Cannot add '%s': too large", path);
        return false;
    }
    const int err = mtar_write_file_header(&archive->tar, path, static_cast<unsigned>(data_len));
    if (err != MTAR_ESUCCESS) {
        vesk_log_error(kTag, "Cannot add '%s': %s", path, mtar_strerror(err));
        return false;
    }
    return true;
}

bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t len) {
    vesk_check(archive != nullptr && (data != nullptr || len == 0));
    if (len > UINT_MAX) return false;
    return mtar_write_data(&archive->tar, data, static_cast<unsigned>(len)) == MTAR_ESUCCESS;
}

bool tar_archive_file_finalize(TarArchive* archive) {
    vesk_check(archive != nullptr);
    return mtar_end_data(&archive->tar) == MTAR_ESUCCESS;
}

bool tar_archive_finalize(TarArchive* archive) {
    vesk_check(archive != nullptr);
    return mtar_finalize(&archive->tar) == MTAR_ESUCCESS;
}
