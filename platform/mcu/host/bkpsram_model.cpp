// Host model of the backup SRAM: process memory, or the first 2 KiB of a file mapped shared, so
// that what the firmware writes survives a reset, a crash and a power removal of the simulator.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include "mcu/bkpsram.h"
#include "mcu_host_models.h"

namespace {
alignas(8) uint8_t g_memory[kMcuBkpsramSize];
void* g_mapped = nullptr;
}  // namespace

void* mcu_bkpsram_base(void) {
    return g_mapped ? g_mapped : g_memory;
}

bool mcu_host_bkpsram_attach_file(const char* path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(kMcuBkpsramSize) &&
                                ftruncate(fd, static_cast<off_t>(kMcuBkpsramSize)) != 0)) {
        close(fd);
        return false;
    }
    void* map = mmap(nullptr, kMcuBkpsramSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    mcu_host_bkpsram_detach();
    g_mapped = map;
    return true;
}

void mcu_host_bkpsram_flush(void) {
    if (g_mapped) msync(g_mapped, kMcuBkpsramSize, MS_SYNC);
}

void mcu_host_bkpsram_detach(void) {
    if (g_mapped) {
        msync(g_mapped, kMcuBkpsramSize, MS_SYNC);
        munmap(g_mapped, kMcuBkpsramSize);
        g_mapped = nullptr;
    }
    memset(g_memory, 0, sizeof g_memory);
}
