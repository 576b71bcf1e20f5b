#include "sim_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

void* sim_mapped_file_open(const char* path, size_t size) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 ||
        (st.st_size < static_cast<off_t>(size) && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return map == MAP_FAILED ? nullptr : map;
}

void sim_mapped_file_sync(void* map, size_t size) {
    msync(map, size, MS_SYNC);
}

void sim_mapped_file_close(void* map, size_t size) {
    msync(map, size, MS_SYNC);
    munmap(map, size);
}
