// Streams: a byte sequence with a position, reached through a table of operations, so that code
// that copies, seeks or edits data does not care what lies behind it (a storage file, a buffer in
// memory). Positions, sizes and seek offsets are 32-bit (offsets signed). A null stream is a
// broken invariant.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct Stream Stream;

typedef enum : uint8_t {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

// Writes the data to insert into `stream` (a scratch stream of the edit); false fails the edit.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

// Frees the stream and what it owns (a file stream closes its file).
void stream_free(Stream* stream);

// Whether the position is at the end.
bool stream_eof(Stream* stream);

// Empties the stream: position and size 0.
bool stream_clean(Stream* stream);

// Moves the position to `offset` from the start, the end or the current position. A target
// before the start (or an unknown offset type) leaves the position at 0 and a target beyond the
// end leaves it at the end; both return false.
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);

size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);

// At the position, which moves past the bytes moved; the bytes moved.
size_t stream_write(Stream* stream, const void* data, size_t size);
size_t stream_read(Stream* stream, void* data, size_t size);

// Replaces `delete_size` bytes at the position (fewer when the stream ends before) by what
// `write_cb` writes (nothing when it is null); the position ends after the inserted bytes. A
// failed edit may leave the stream partly rewritten.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_cb,
                              const void* context);

// Seeks to 0 from the start.
bool stream_rewind(Stream* stream);

// Copies `size` bytes from the position of `from` to the position of `to`, in chunks of 512
// bytes: a chunk read short is not written and ends the copy, as does a short write. The bytes
// of the whole chunks that were read and written.
size_t stream_copy(Stream* from, Stream* to, size_t size);

// Rewinds both streams (0 when either fails) and copies the whole of `from` into `to`; the bytes
// copied, which a caller compares with the size of `from` to know the copy complete.
size_t stream_copy_full(Stream* from, Stream* to);
