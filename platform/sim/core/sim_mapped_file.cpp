/*
 * Opens or creates a state file, brings it up to the wanted size, maps it shared and closes the
 * descriptor at once, because a shared mapping stays valid without it. A file already at least
 * `size` long is left untouched, and only its first `size` bytes are mapped. Sync and close push
 * the mapping back to the file with a blocking msync.
 */
#include "sim_mapped_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes what the file lacks of its first `size` bytes: zeros (a sparse extension), or the bytes of
// `initial` from the file's end on.
bool complete(int fd, size_t size, const void* initial) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    const size_t have = static_cast<size_t>(st.st_size);
    if (have >= size) return true;
    // Without initial bytes, ftruncate extends the file sparsely, and the added bytes read as
    // zeros.
    if (initial == nullptr) return ftruncate(fd, static_cast<off_t>(size)) == 0;
    const auto* from = static_cast<const uint8_t*>(initial) + have;
    return pwrite(fd, from, size - have, static_cast<off_t>(have)) ==
           static_cast<ssize_t>(size - have);
}

}  // namespace

void* sim_mapped_file_open(const char* path, size_t size, const void* initial) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    if (!complete(fd, size, initial)) {
        // errno is saved around close, so the caller sees why the file could not be completed and
        // not any error from close itself.
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int saved = errno;
    close(fd);
    errno = saved;
    return map == MAP_FAILED ? nullptr : map;
}

void sim_mapped_file_sync(void* map, size_t size) {
    msync(map, size, MS_SYNC);
}

void sim_mapped_file_close(void* map, size_t size) {
    msync(map, size, MS_SYNC);
    munmap(map, size);
}
