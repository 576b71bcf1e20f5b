// The POSIX file layer: numbered descriptors over storage files, for library code written against
// the C library's file calls (open, read, write, lseek, fstat, close on numbered descriptors).
//
// The calls are this module's own, storage_posix_*, and stand beside the C library's: they
// never replace them. Whatever reaches them from such library code forwards its calls here (on
// the host, the stdio adapter of platform/libc/storage_posix_stdio.h). Flags and whence values
// are the C library's (O_*, SEEK_*); every call logs a trace line under the tag "StoragePosix".
// A failing call sets errno as a C library's does (values from <errno.h>): EBADF for a descriptor
// that is not open (refused with -1) or a transfer its access does not allow, EINVAL for an
// unknown whence or a position before the start, and for an open the error below.
//
// Descriptors start at 0, and a new one is the lowest number not in use; at most 65,535 can be
// open at once (more is a crash). Any thread may use the layer; a descriptor must not be used by
// two threads at once.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "storage.h"

// Creates the layer on the storage service; the service does so once at the end of its start-up.
// A second call for the same service is a crash.
void storage_posix_api_init(Storage* storage);

// Opens a storage path with the C library's O_* flags: O_WRONLY gives write access, O_RDWR read
// and write, anything else read. Without O_CREAT the file must exist; O_TRUNC (with write
// access) empties it and O_APPEND starts at its end. With O_CREAT a missing file is created:
// O_EXCL refuses an existing one, O_TRUNC empties it, O_APPEND starts at its end. Waits while
// another thread holds the path (as storage_file_open does). The descriptor, or -1 (nothing is
// left open) with errno: ENOENT (no such file, or a path of no volume), ENOTDIR (a folder on the
// way is a file), EISDIR (the path is a folder), EEXIST (O_EXCL), EROFS (a change on a read-only
// volume), EACCES (a read-only file), ENOSPC (no room for a new entry), EBUSY (this thread holds
// the path already), EINVAL (a name the volume cannot hold), EIO (the card failed).
int storage_posix_open(const char* path, int flags);

// Closes the descriptor's file and frees the descriptor; 0, or -1 (EBADF, or EIO when what the
// file held could not be written back; the descriptor is freed either way).
int storage_posix_close(int fd);

// The bytes read or written, or -1. A transfer that moved bytes before an error returns them;
// one that moved none fails: EIO for a failed read or write, ENOSPC for a write to a full
// volume, EROFS for one to a volume made read-only after the open.
ssize_t storage_posix_read(int fd, void* buf, size_t count);
ssize_t storage_posix_write(int fd, const void* buf, size_t count);

// Moves to `pos` from the start (SEEK_SET), from the current position (SEEK_CUR) or from the end
// (SEEK_END); the new position, or -1 for a target before the start, an unknown whence or a
// failed seek. A file open for reading stops at its end; one open for writing grows.
off_t storage_posix_lseek(int fd, off_t pos, int whence);

// Clears `st` and fills in a regular file (S_IFREG) of the file's size; 0, or -1.
int storage_posix_fstat(int fd, struct stat* st);

// No descriptor is a terminal: 0, with errno ENOTTY (EBADF for one that is not open).
int storage_posix_isatty(int fd);

// The calls above as one table, for what forwards a C library's system calls to the layer.
typedef struct {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    off_t (*lseek)(int fd, off_t pos, int whence);
    int (*fstat)(int fd, struct stat* st);
    int (*isatty)(int fd);
} StoragePosixApi;

extern const StoragePosixApi storage_posix_api;
