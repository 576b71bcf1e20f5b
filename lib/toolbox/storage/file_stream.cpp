#include "file_stream.h"

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/vesk_string.h>

#include "toolbox/stream/stream_vtable.h"

namespace {

constexpr char kScratchFolder[] = "/ext";
constexpr char kScratchName[] = ".scratch";
constexpr char kScratchExtension[] = ".pad";
constexpr uint8_t kScratchNameLimit = 255;

struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

FileStream* file_stream(Stream* stream) {
    return reinterpret_cast<FileStream*>(stream);
}

File* file_of(Stream* stream) {
    return file_stream(stream)->file;
}

void file_stream_free(Stream* stream) {
    storage_file_free(file_of(stream));
    memmgr_free(stream);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_of(stream));
}

bool file_stream_clean(Stream* stream) {
    return storage_file_seek(file_of(stream), 0, true) && storage_file_truncate(file_of(stream));
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_of(stream)));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_of(stream)));
}

// Clamping: a target outside the file still moves the position, to 0 or to the end.
bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    size_t target;
    const bool within = stream_seek_target(file_stream_tell(stream), file_stream_size(stream),
                                           offset, offset_type, &target);
    const bool moved = storage_file_seek(file_of(stream), static_cast<uint32_t>(target), true);
    return within && moved;
}

size_t file_stream_write(Stream* stream, const void* data, size_t size) {
    return storage_file_write(file_of(stream), data, size);
}

size_t file_stream_read(Stream* stream, void* data, size_t size) {
    return storage_file_read(file_of(stream), data, size);
}

// The edit of file_stream_delete_and_insert once its scratch stream is open: the bytes before
// the position, the inserted ones and the tail are copied into the scratch file, which is then
// copied back over the stream.
bool edit_through(Stream* stream, Stream* scratch, size_t delete_size, StreamWriteCB write_cb,
                  const void* context) {
    const size_t position = stream_tell(stream);
    const size_t size = stream_size(stream);
    if (!stream_rewind(stream)) return false;
    if (stream_copy(stream, scratch, position) != position) return false;
    const size_t after = size > position ? size - position : 0;
    const size_t removed = delete_size < after ? delete_size : after;
    const size_t tail = after - removed;
    if (write_cb && !write_cb(scratch, context)) return false;
    const size_t new_position = stream_tell(scratch);
    if (!stream_seek(stream, static_cast<int32_t>(removed), StreamOffsetFromCurrent)) {
        return false;
    }
    if (stream_copy(stream, scratch, tail) != tail) return false;
    const size_t edited = stream_size(scratch);
    if (stream_copy_full(scratch, stream) != edited) return false;
    if (!storage_file_truncate(file_of(stream))) return false;
    return stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
}

// Through a scratch file on /ext: it needs room for a second copy of the stream, and an error
// while the edit is copied back leaves the stream cut short.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                   const void* context) {
    Storage* storage = file_stream(stream)->storage;
    VeskString* name = vesk_string_alloc();
    storage_get_next_filename(storage, kScratchFolder, kScratchName, kScratchExtension, name,
                              kScratchNameLimit);
    VeskString* path = vesk_string_alloc_printf("%s/%s%s", kScratchFolder,
                                                vesk_string_get_cstr(name), kScratchExtension);
    Stream* scratch = file_stream_alloc(storage);
    const bool created =
        file_stream_open(scratch, vesk_string_get_cstr(path), FSAM_READ_WRITE, FSOM_CREATE_NEW);
    const bool result = created && edit_through(stream, scratch, delete_size, write_cb, context);
    stream_free(scratch);
    // Only a scratch file this edit created is removed; another one of that name is not ours.
    if (created) storage_common_remove(storage, vesk_string_get_cstr(path));
    vesk_string_free(path);
    vesk_string_free(name);
    return result;
}

constexpr StreamVTable kFileStreamVTable = {
    file_stream_free,  file_stream_eof,  file_stream_clean,
    file_stream_seek,  file_stream_tell, file_stream_size,
    file_stream_write, file_stream_read, file_stream_delete_and_insert,
};

FileStream* checked(Stream* stream) {
    vesk_check(stream != nullptr && stream->vtable == &kFileStreamVTable);
    return file_stream(stream);
}

}  // namespace

Stream* file_stream_alloc(Storage* storage) {
    vesk_check(storage != nullptr);
    auto* stream = static_cast<FileStream*>(memmgr_calloc(1, sizeof(FileStream)));
    stream->stream_base.vtable = &kFileStreamVTable;
    stream->storage = storage;
    stream->file = storage_file_alloc(storage);
    return &stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode) {
    return storage_file_open(checked(stream)->file, path, access_mode, open_mode);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(checked(stream)->file);
}
