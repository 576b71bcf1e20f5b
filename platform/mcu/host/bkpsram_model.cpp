// Host model of the backup SRAM: process memory, or the first 2 KiB of a file mapped shared, so
// that what the firmware writes survives a reset, a crash and a power removal of the simulator.
// In the simulator the file is bkpsram.bin of the state directory, of the backup domain's
// lifetime: losing the backup domain removes it, and the next start finds zeros.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "mcu/bkpsram.h"
#include "mcu_host_models.h"
#include "sim_state.h"

namespace {
alignas(8) uint8_t g_memory[kMcuBkpsramSize];
void* g_mapped = nullptr;
constexpr char kFile[] = "bkpsram.bin";
const SimStateFile kFiles[] = {{kFile, SimLifetimeBackupDomain}};

bool attach(std::string* error) {
    const std::string path = sim_state_path(kFile);
    if (mcu_host_bkpsram_attach_file(path.c_str())) return true;
    *error = "cannot map " + path + ": " + strerror(errno);
    return false;
}

}  // namespace

const SimModel bkpsram_model = {
    "bkpsram", nullptr, 0, nullptr, 0, kFiles, 1, attach, mcu_host_bkpsram_flush, nullptr,
};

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
