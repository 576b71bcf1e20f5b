#include "storage_posix_stdio.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <storage_posix.h>

namespace {

constexpr size_t kStreamBufferBytes = 32 * 1024;

// A stream's cookie: its descriptor, and the buffer the C library reads and writes through
// (setvbuf takes a size only with a buffer of the caller's).
struct Stream {
    int fd;
    char buffer[kStreamBufferBytes];
};

int descriptor_of(void* cookie) {
    return static_cast<Stream*>(cookie)->fd;
}

ssize_t cookie_read(void* cookie, char* buf, size_t size) {
    return storage_posix_api.read(descriptor_of(cookie), buf, size);
}

// The whole buffer, or -1 with the layer's errno: a short write is retried for the rest, which
// the layer refuses with its reason (ENOSPC on a full volume).
ssize_t cookie_write(void* cookie, const char* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t written =
            storage_posix_api.write(descriptor_of(cookie), buf + done, size - done);
        if (written <= 0) return -1;
        done += static_cast<size_t>(written);
    }
    return static_cast<ssize_t>(done);
}

int cookie_seek(void* cookie, off64_t* pos, int whence) {
    const off_t moved =
        storage_posix_api.lseek(descriptor_of(cookie), static_cast<off_t>(*pos), whence);
    if (moved < 0) return -1;
    *pos = moved;
    return 0;
}

// The C library is done with the buffer by the time it closes the cookie.
int cookie_close(void* cookie) {
    const int fd = descriptor_of(cookie);
    free(cookie);
    return storage_posix_api.close(fd);
}

// The O_* flags of an fopen mode, or -1.
int flags_of(const char* mode) {
    int flags;
    switch (mode[0]) {
        case 'r':
            flags = 0;
            break;
        case 'w':
            flags = O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    bool both = false;
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+') {
            both = true;
        } else if (*c == 'x' && mode[0] != 'r') {
            flags |= O_EXCL;
        } else if (*c != 'b') {
            return -1;
        }
    }
    return flags | (both ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY);
}

}  // namespace

FILE* storage_posix_fopen(const char* path, const char* mode) {
    const int flags = flags_of(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = storage_posix_api.open(path, flags);
    if (fd < 0) return nullptr;  // errno is the layer's
    auto* cookie = static_cast<Stream*>(malloc(sizeof(Stream)));
    if (cookie == nullptr) {
        storage_posix_api.close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    cookie->fd = fd;
    const cookie_io_functions_t functions = {cookie_read, cookie_write, cookie_seek, cookie_close};
    // The stream's own mode keeps the direction, "+" and appending; creation and truncation
    // were the layer's.
    const char stream_mode[] = {mode[0], (flags & O_ACCMODE) == O_RDWR ? '+' : '\0', '\0'};
    FILE* stream = fopencookie(cookie, stream_mode, functions);
    if (stream == nullptr) {
        free(cookie);
        storage_posix_api.close(fd);
        return nullptr;
    }
    // The C library reads a stream of this kind a buffer at a time, whatever fread asks for:
    // with its default buffer (8 KiB) a large read costs a storage request per 8 KiB. With this
    // one a large read goes in requests of 32 KiB, about half of what the service moves in one
    // (writes larger than the buffer pass it whole already).
    setvbuf(stream, cookie->buffer, _IOFBF, sizeof cookie->buffer);
    return stream;
}
