#include "storage_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>

#include "storage_internal.h"

namespace {

constexpr char kTag[] = "StoragePosix";
constexpr uint32_t kMaxDescriptors = 65535;
constexpr uint32_t kFirstCapacity = 8;

}  // namespace

// The descriptor table: descriptor n is files[n], null when free.
struct StoragePosix {
    Storage* storage;
    VeskMutex* mutex;
    File** files;
    uint32_t capacity;
};

namespace {

// The instance of the service that started last (the device has one).
StoragePosix* g_posix = nullptr;

StoragePosix* posix() {
    vesk_check(g_posix != nullptr);
    return g_posix;
}

// The file of an open descriptor, or null.
File* file_of(int fd) {
    StoragePosix* layer = posix();
    VeskMutexLock lock(layer->mutex);
    if (fd < 0 || static_cast<uint32_t>(fd) >= layer->capacity) return nullptr;
    return layer->files[fd];
}

// The lowest free descriptor, now holding `file`.
int descriptor_take(File* file) {
    StoragePosix* layer = posix();
    VeskMutexLock lock(layer->mutex);
    uint32_t fd = 0;
    while (fd < layer->capacity && layer->files[fd] != nullptr) ++fd;
    if (fd == layer->capacity) {
        vesk_check(layer->capacity < kMaxDescriptors);
        uint32_t capacity = layer->capacity ? layer->capacity * 2 : kFirstCapacity;
        if (capacity > kMaxDescriptors) capacity = kMaxDescriptors;
        layer->files = static_cast<File**>(memmgr_realloc(layer->files, capacity * sizeof(File*)));
        memset(layer->files + layer->capacity, 0, (capacity - layer->capacity) * sizeof(File*));
        layer->capacity = capacity;
    }
    layer->files[fd] = file;
    return static_cast<int>(fd);
}

// Moves to byte `target` from the start, in seeks of what their offset can hold.
bool seek_to(File* file, uint64_t target) {
    uint64_t step = target < UINT32_MAX ? target : UINT32_MAX;
    if (!storage_file_seek(file, static_cast<uint32_t>(step), true)) return false;
    for (uint64_t done = step; done < target; done += step) {
        step = target - done < UINT32_MAX ? target - done : UINT32_MAX;
        if (!storage_file_seek(file, static_cast<uint32_t>(step), false)) return false;
    }
    return true;
}

// What an open does after the storage open: nothing, empty the file, or move to its end.
enum class OpenThen { Nothing, Truncate, SeekEnd };

struct OpenRequest {
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    OpenThen then;
};

OpenRequest open_request(int flags) {
    OpenRequest request = {FSAM_READ, FSOM_OPEN_EXISTING, OpenThen::Nothing};
    switch (flags & O_ACCMODE) {
        case O_WRONLY:
            request.access_mode = FSAM_WRITE;
            break;
        case O_RDWR:
            request.access_mode = FSAM_READ_WRITE;
            break;
        default:
            break;
    }
    const bool writes = (request.access_mode & FSAM_WRITE) != 0;
    if (flags & O_CREAT) {
        if (flags & O_EXCL) {
            request.open_mode = FSOM_CREATE_NEW;
        } else if ((flags & O_TRUNC) && writes) {
            request.open_mode = FSOM_CREATE_ALWAYS;
        } else if (flags & O_APPEND) {
            request.open_mode = FSOM_OPEN_APPEND;
        } else {
            request.open_mode = FSOM_OPEN_ALWAYS;
        }
    } else if ((flags & O_TRUNC) && writes) {
        request.then = OpenThen::Truncate;
    } else if (flags & O_APPEND) {
        request.then = OpenThen::SeekEnd;
    }
    return request;
}

bool open_then(File* file, OpenThen then) {
    switch (then) {
        case OpenThen::Nothing:
            return true;
        case OpenThen::Truncate:
            return storage_file_truncate(file);
        case OpenThen::SeekEnd:
            return seek_to(file, storage_file_size(file));
    }
    return false;
}

}  // namespace

void storage_posix_api_init(Storage* storage) {
    vesk_check(storage != nullptr && storage->posix == nullptr);
    auto* layer = static_cast<StoragePosix*>(memmgr_calloc(1, sizeof(StoragePosix)));
    layer->storage = storage;
    layer->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    storage->posix = layer;
    g_posix = layer;
}

int storage_posix_open(const char* path, int flags) {
    vesk_check(path != nullptr);
    const OpenRequest request = open_request(flags);
    File* file = storage_file_alloc(posix()->storage);
    if (!storage_file_open(file, path, request.access_mode, request.open_mode) ||
        !open_then(file, request.then)) {
        vesk_log_trace(kTag,
                       "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, "
                       "error %d",
                       path, flags, static_cast<int>(request.access_mode),
                       static_cast<int>(request.open_mode),
                       static_cast<int>(storage_file_get_error(file)));
        storage_file_free(file);
        return -1;
    }
    vesk_log_trace(kTag, "Opened file %s, file %p", path, static_cast<void*>(file));
    return descriptor_take(file);
}

int storage_posix_close(int fd) {
    File* file = file_of(fd);
    vesk_log_trace(kTag, "close %p", static_cast<void*>(file));
    if (file == nullptr) return -1;
    {
        StoragePosix* layer = posix();
        VeskMutexLock lock(layer->mutex);
        layer->files[fd] = nullptr;
    }
    storage_file_free(file);
    return 0;
}

ssize_t storage_posix_read(int fd, void* buf, size_t count) {
    File* file = file_of(fd);
    vesk_log_trace(kTag, "read %p, count %d", static_cast<void*>(file), static_cast<int>(count));
    if (file == nullptr) return -1;
    return static_cast<ssize_t>(storage_file_read(file, buf, count));
}

ssize_t storage_posix_write(int fd, const void* buf, size_t count) {
    File* file = file_of(fd);
    vesk_log_trace(kTag, "write %p, count %d", static_cast<void*>(file), static_cast<int>(count));
    if (file == nullptr) return -1;
    return static_cast<ssize_t>(storage_file_write(file, buf, count));
}

off_t storage_posix_lseek(int fd, off_t pos, int whence) {
    File* file = file_of(fd);
    vesk_log_trace(kTag, "lseek %p, pos %d, whence %d", static_cast<void*>(file),
                   static_cast<int>(pos), whence);
    if (file == nullptr) return -1;
    int64_t base;
    switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<int64_t>(storage_file_tell(file));
            break;
        case SEEK_END:
            base = static_cast<int64_t>(storage_file_size(file));
            break;
        default:
            return -1;
    }
    const int64_t target = base + static_cast<int64_t>(pos);
    if (target < 0 || !seek_to(file, static_cast<uint64_t>(target))) return -1;
    return static_cast<off_t>(storage_file_tell(file));
}

int storage_posix_fstat(int fd, struct stat* st) {
    vesk_check(st != nullptr);
    File* file = file_of(fd);
    vesk_log_trace(kTag, "fstat %p", static_cast<void*>(file));
    if (file == nullptr) return -1;
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(storage_file_size(file));
    return 0;
}

int storage_posix_isatty(int fd) {
    (void)fd;
    return 0;
}

const StoragePosixApi storage_posix_api = {
    storage_posix_open,  storage_posix_close, storage_posix_read,   storage_posix_write,
    storage_posix_lseek, storage_posix_fstat, storage_posix_isatty,
};
