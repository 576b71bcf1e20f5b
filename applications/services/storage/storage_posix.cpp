#include "storage_posix.h"

#include <errno.h>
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

// One open descriptor: its file and the access it was opened with.
struct StoragePosixDescriptor {
    File* file;  // null when the descriptor is free
    FS_AccessMode access_mode;
};

// The descriptor table: descriptor n is descriptors[n].
struct StoragePosix {
    Storage* storage;
    VeskMutex* mutex;
    StoragePosixDescriptor* descriptors;
    uint32_t capacity;
};

namespace {

// The instance of the service that started last (the device has one).
StoragePosix* g_posix = nullptr;

StoragePosix* posix() {
    vesk_check(g_posix != nullptr);
    return g_posix;
}

// An open descriptor, or one whose file is null (errno EBADF) when `fd` is not open.
StoragePosixDescriptor descriptor_of(int fd) {
    StoragePosix* layer = posix();
    VeskMutexLock lock(layer->mutex);
    if (fd < 0 || static_cast<uint32_t>(fd) >= layer->capacity ||
        layer->descriptors[fd].file == nullptr) {
        errno = EBADF;
        return {nullptr, static_cast<FS_AccessMode>(0)};
    }
    return layer->descriptors[fd];
}

// The lowest free descriptor, now holding `file`.
int descriptor_take(File* file, FS_AccessMode access_mode) {
    StoragePosix* layer = posix();
    VeskMutexLock lock(layer->mutex);
    uint32_t fd = 0;
    while (fd < layer->capacity && layer->descriptors[fd].file != nullptr) ++fd;
    if (fd == layer->capacity) {
        vesk_check(layer->capacity < kMaxDescriptors);
        uint32_t capacity = layer->capacity ? layer->capacity * 2 : kFirstCapacity;
        if (capacity > kMaxDescriptors) capacity = kMaxDescriptors;
        layer->descriptors = static_cast<StoragePosixDescriptor*>(
            memmgr_realloc(layer->descriptors, capacity * sizeof(StoragePosixDescriptor)));
        memset(layer->descriptors + layer->capacity, 0,
               (capacity - layer->capacity) * sizeof(StoragePosixDescriptor));
        layer->capacity = capacity;
    }
    layer->descriptors[fd] = {file, access_mode};
    return static_cast<int>(fd);
}

// What a stat finds at a path.
enum class Found { Nothing, File, Folder };

Found found_at(Storage* storage, const char* path) {
    FileInfo info = {};
    if (storage_common_stat(storage, path, &info) != FSE_OK) return Found::Nothing;
    return file_info_is_dir(&info) ? Found::Folder : Found::File;
}

// Whether a folder on the way to `path` is a file.
bool passes_through_a_file(Storage* storage, const char* path) {
    if (path[0] == '\0') return false;
    VeskString* prefix = vesk_string_alloc();
    bool through_file = false;
    for (const char* at = strchr(path + 1, '/'); at != nullptr && !through_file;
         at = strchr(at + 1, '/')) {
        vesk_string_set_str(prefix, path);
        vesk_string_left(prefix, static_cast<size_t>(at - path));
        through_file = found_at(storage, vesk_string_get_cstr(prefix)) == Found::File;
    }
    vesk_string_free(prefix);
    return through_file;
}

// The errno a C library gives for a storage error that is not about the path (any call).
int errno_of(FS_Error error) {
    switch (error) {
        case FSE_EXIST:
            return EEXIST;
        case FSE_NOT_EXIST:
            return ENOENT;
        case FSE_ALREADY_OPEN:
            return EBUSY;  // this thread holds the path already
        case FSE_INVALID_PARAMETER:
        case FSE_INVALID_NAME:
            return EINVAL;
        case FSE_DENIED:
            return EACCES;
        case FSE_NOT_IMPLEMENTED:
            return ENOSYS;
        default:
            return EIO;
    }
}

// The errno a C library gives for an open of `path` that failed with `error`: what the path
// leads to tells a missing file from a folder on the way that is a file, a folder opened as a
// file, a read-only volume, a read-only file and a volume or folder with no room for the entry.
int open_errno(Storage* storage, const char* path, FS_Error error) {
    switch (error) {
        case FSE_NOT_EXIST:
        case FSE_DENIED: {
            const Found found = found_at(storage, path);
            if (found == Found::Folder) return EISDIR;
            if (error == FSE_NOT_EXIST) {
                return passes_through_a_file(storage, path) ? ENOTDIR : ENOENT;
            }
            bool read_only = false;
            if (storage_common_fs_info(storage, path, nullptr, nullptr, &read_only) == FSE_OK &&
                read_only) {
                return EROFS;
            }
            return found == Found::File ? EACCES : ENOSPC;
        }
        case FSE_INVALID_NAME:
            // A path of no volume names nothing; on a volume the name is one it cannot hold.
            return storage_sd_status(storage, path) == FSE_INVALID_NAME ? ENOENT : EINVAL;
        default:
            return errno_of(error);
    }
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
    Storage* storage = posix()->storage;
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, path, request.access_mode, request.open_mode) ||
        !open_then(file, request.then)) {
        const FS_Error error = storage_file_get_error(file);
        vesk_log_trace(kTag,
                       "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, "
                       "error %d",
                       path, flags, static_cast<int>(request.access_mode),
                       static_cast<int>(request.open_mode), static_cast<int>(error));
        storage_file_free(file);
        errno = open_errno(storage, path, error);
        return -1;
    }
    vesk_log_trace(kTag, "Opened file %s, file %p", path, static_cast<void*>(file));
    return descriptor_take(file, request.access_mode);
}

int storage_posix_close(int fd) {
    File* file = descriptor_of(fd).file;
    vesk_log_trace(kTag, "close %p", static_cast<void*>(file));
    if (file == nullptr) return -1;
    {
        StoragePosix* layer = posix();
        VeskMutexLock lock(layer->mutex);
        layer->descriptors[fd] = {nullptr, static_cast<FS_AccessMode>(0)};
    }
    // A close that cannot write back what the file holds is a failed close.
    const bool closed = storage_file_close(file);
    const FS_Error error = storage_file_get_error(file);
    storage_file_free(file);
    if (!closed) {
        errno = errno_of(error);
        return -1;
    }
    return 0;
}

ssize_t storage_posix_read(int fd, void* buf, size_t count) {
    const StoragePosixDescriptor descriptor = descriptor_of(fd);
    vesk_log_trace(kTag, "read %p, count %d", static_cast<void*>(descriptor.file),
                   static_cast<int>(count));
    if (descriptor.file == nullptr) return -1;
    if (!(descriptor.access_mode & FSAM_READ)) {
        errno = EBADF;
        return -1;
    }
    const size_t read = storage_file_read(descriptor.file, buf, count);
    // Bytes read count even when an error ended the read; an error before any byte fails it.
    if (read == 0 && count > 0 && storage_file_get_error(descriptor.file) != FSE_OK) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(read);
}

ssize_t storage_posix_write(int fd, const void* buf, size_t count) {
    const StoragePosixDescriptor descriptor = descriptor_of(fd);
    vesk_log_trace(kTag, "write %p, count %d", static_cast<void*>(descriptor.file),
                   static_cast<int>(count));
    if (descriptor.file == nullptr) return -1;
    if (!(descriptor.access_mode & FSAM_WRITE)) {
        errno = EBADF;
        return -1;
    }
    const size_t written = storage_file_write(descriptor.file, buf, count);
    // Bytes written count; a write that moved none fails: with no error the volume is full.
    if (written == 0 && count > 0) {
        const FS_Error error = storage_file_get_error(descriptor.file);
        errno = error == FSE_OK ? ENOSPC : error == FSE_DENIED ? EROFS : errno_of(error);
        return -1;
    }
    return static_cast<ssize_t>(written);
}

off_t storage_posix_lseek(int fd, off_t pos, int whence) {
    File* file = descriptor_of(fd).file;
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
            errno = EINVAL;
            return -1;
    }
    const int64_t target = base + static_cast<int64_t>(pos);
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!seek_to(file, static_cast<uint64_t>(target))) {
        errno = errno_of(storage_file_get_error(file));
        return -1;
    }
    return static_cast<off_t>(storage_file_tell(file));
}

int storage_posix_fstat(int fd, struct stat* st) {
    vesk_check(st != nullptr);
    File* file = descriptor_of(fd).file;
    vesk_log_trace(kTag, "fstat %p", static_cast<void*>(file));
    if (file == nullptr) return -1;
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG;
    st->st_size = static_cast<off_t>(storage_file_size(file));
    return 0;
}

int storage_posix_isatty(int fd) {
    if (descriptor_of(fd).file != nullptr) errno = ENOTTY;
    return 0;
}

const StoragePosixApi storage_posix_api = {
    storage_posix_open,  storage_posix_close, storage_posix_read,   storage_posix_write,
    storage_posix_lseek, storage_posix_fstat, storage_posix_isatty,
};
