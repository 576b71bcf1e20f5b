/*
 * Sends each stream.h call to the function in the stream's table, after table() checks that the
 * stream is not null. Copying and rewinding are built only from those calls, so they work for any
 * kind of stream. stream_seek_target holds the clamping rule that stream implementations call to
 * place their position.
 */
#include "stream.h"

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

#include "stream_vtable.h"

namespace {

// The size of the single heap buffer that stream_copy reuses for every chunk.
constexpr size_t kCopyChunk = 512;

const StreamVTable* table(Stream* stream) {
    vesk_check(stream != nullptr);
    return stream->vtable;
}

}  // namespace

void stream_free(Stream* stream) {
    table(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return table(stream)->eof(stream);
}

bool stream_clean(Stream* stream) {
    return table(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return table(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return table(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return table(stream)->size(stream);
}

size_t stream_write(Stream* stream, const void* data, size_t size) {
    return table(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, void* data, size_t size) {
    return table(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context) {
    return table(stream)->delete_and_insert(stream, delete_size, write_cb, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    vesk_check(from != nullptr && to != nullptr);
    auto* buffer = static_cast<uint8_t*>(memmgr_malloc(kCopyChunk));
    size_t copied = 0;
    while (copied < size) {
        // Example: copying 1300 bytes reads and writes chunks of 512, 512 and 276.
        const size_t chunk = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        // The bytes of a short chunk are dropped, so `copied` counts only whole chunks that were
        // both read and written.
        if (stream_read(from, buffer, chunk) != chunk) break;
        if (stream_write(to, buffer, chunk) != chunk) break;
        copied += chunk;
    }
    memmgr_free(buffer);
    return copied;
}

size_t stream_copy_full(Stream* from, Stream* to) {
    // The copy writes from the start of `to`. Nothing here truncates bytes of `to` that lie beyond
    // the copied length.
    if (!stream_rewind(from) || !stream_rewind(to)) return 0;
    return stream_copy(from, to, stream_size(from));
}

bool stream_seek_target(size_t position, size_t size, int32_t offset, StreamOffset offset_type,
                        size_t* target) {
    // The sum is computed in 64 bits so that a 32-bit size or position plus a negative offset can
    // go below 0 without wrapping. Example: position 5 with offset -8 from the current position
    // gives -3, so the target is 0 and the result false. Size 10 with offset 4 from the end gives
    // 14, so the target is 10 and the result false.
    int64_t wanted;
    switch (offset_type) {
        case StreamOffsetFromStart:
            wanted = offset;
            break;
        case StreamOffsetFromEnd:
            wanted = static_cast<int64_t>(size) + offset;
            break;
        case StreamOffsetFromCurrent:
            wanted = static_cast<int64_t>(position) + offset;
            break;
        default:
            wanted = -1;
            break;
    }
    if (wanted < 0) {
        *target = 0;
        return false;
    }
    if (wanted > static_cast<int64_t>(size)) {
        *target = size;
        return false;
    }
    *target = static_cast<size_t>(wanted);
    return true;
}
