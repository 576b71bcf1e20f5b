/*
 * Implements the memory stream, a growable heap buffer behind the stream table. A MemoryStream
 * begins with its Stream base, so memory() can cast a Stream pointer back to it, and
 * kMemoryStreamVTable sends stream.h calls to the functions here. Of `capacity` allocated bytes,
 * the first `size` are data. `position` stays within 0 to `size`: seeks are clamped, reads stop at
 * `size`, and writes and edits raise `size` along with the position. An edit first builds its
 * inserted bytes in a second memory stream, then splices them in.
 */
#include "memory_stream.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

#include "stream_vtable.h"

namespace {

struct MemoryStream {
    // This member must stay first, because memory() reinterprets the Stream pointer as the whole
    // object.
    Stream stream_base;
    uint8_t* data;
    size_t size;
    size_t capacity;
    size_t position;
};

MemoryStream* memory(Stream* stream) {
    return reinterpret_cast<MemoryStream*>(stream);
}

// Room for `size` bytes, growing the buffer by at least half its size.
void reserve(MemoryStream* stream, size_t size) {
    if (size <= stream->capacity) return;
    // With a capacity of 0, a 4-byte write asks for 4, which is what it gets. A later write
    // needing 5 gets 4 + 2 = 6, so repeated small writes do not reallocate every time.
    size_t capacity = stream->capacity + stream->capacity / 2;
    if (capacity < size) capacity = size;
    stream->data = static_cast<uint8_t*>(memmgr_realloc(stream->data, capacity));
    stream->capacity = capacity;
}

void memory_stream_free(Stream* stream) {
    memmgr_free(memory(stream)->data);
    memmgr_free(stream);
}

bool memory_stream_eof(Stream* stream) {
    return memory(stream)->position >= memory(stream)->size;
}

// Only the counters are reset. The buffer and its capacity are kept for later writes.
bool memory_stream_clean(Stream* stream) {
    memory(stream)->size = 0;
    memory(stream)->position = 0;
    return true;
}

bool memory_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    MemoryStream* m = memory(stream);
    return stream_seek_target(m->position, m->size, offset, offset_type, &m->position);
}

size_t memory_stream_tell(Stream* stream) {
    return memory(stream)->position;
}

size_t memory_stream_size(Stream* stream) {
    return memory(stream)->size;
}

size_t memory_stream_write(Stream* stream, const void* data, size_t size) {
    MemoryStream* m = memory(stream);
    // Returning before the check lets a null pointer pass when the size is 0.
    if (size == 0) return 0;
    vesk_check(data != nullptr);
    reserve(m, m->position + size);
    memcpy(m->data + m->position, data, size);
    m->position += size;
    if (m->position > m->size) m->size = m->position;
    return size;
}

size_t memory_stream_read(Stream* stream, void* data, size_t size) {
    MemoryStream* m = memory(stream);
    // This cannot wrap, because the position never passes the size.
    const size_t available = m->size - m->position;
    const size_t moved = size < available ? size : available;
    if (moved == 0) return 0;
    vesk_check(data != nullptr);
    memcpy(data, m->data + m->position, moved);
    m->position += moved;
    return moved;
}

// The inserted bytes are written into a scratch memory stream, then spliced in.
bool memory_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                                     const void* context) {
    MemoryStream* m = memory(stream);
    Stream* scratch = memory_stream_alloc();
    // A null callback counts as success with nothing inserted, so the edit only deletes.
    const bool written = write_cb == nullptr || write_cb(scratch, context);
    if (written) {
        const MemoryStream* insert = memory(scratch);
        // Example: size 10, position 4, delete 3, insert 2. Then after = 6, removed = 3 and tail =
        // 3. Bytes 7..9 move to 6..8 and the insert fills 4..5, giving position 6 and size 9.
        const size_t after = m->size - m->position;
        const size_t removed = delete_size < after ? delete_size : after;
        const size_t tail = after - removed;
        reserve(m, m->position + insert->size + tail);
        if (tail > 0) {
            // The tail is moved before the insert is copied in. When more is inserted than
            // removed, copying first would overwrite tail bytes that have not moved yet.
            memmove(m->data + m->position + insert->size, m->data + m->position + removed, tail);
        }
        if (insert->size > 0) memcpy(m->data + m->position, insert->data, insert->size);
        m->position += insert->size;
        m->size = m->position + tail;
    }
    // The scratch stream is freed whether or not the callback succeeded.
    stream_free(scratch);
    return written;
}

// The entries must follow the slot order of StreamVTable.
constexpr StreamVTable kMemoryStreamVTable = {
    memory_stream_free,  memory_stream_eof,  memory_stream_clean,
    memory_stream_seek,  memory_stream_tell, memory_stream_size,
    memory_stream_write, memory_stream_read, memory_stream_delete_and_insert,
};

}  // namespace

Stream* memory_stream_alloc(void) {
    // The zeroed allocation leaves size, capacity and position at 0 and no buffer, so the first
    // write allocates it.
    auto* stream = static_cast<MemoryStream*>(memmgr_calloc(1, sizeof(MemoryStream)));
    stream->stream_base.vtable = &kMemoryStreamVTable;
    return &stream->stream_base;
}
