// What a kind of stream provides: its table of operations, in slot order, and the base object
// every stream begins with. For the stream implementations only; users see stream.h.
#pragma once

#include "stream.h"

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    bool (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const void* data, size_t size);
    size_t (*read)(Stream* stream, void* data, size_t size);
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context);
} StreamVTable;

// The first member of every stream object.
struct Stream {
    const StreamVTable* vtable;
};

// Where a seek lands, by the clamping rule of stream_seek: `target` is the position to move to
// and the result whether the seek stays within the stream.
bool stream_seek_target(size_t position, size_t size, int32_t offset, StreamOffset offset_type,
                        size_t* target);
