// The boot-time update loader: after the updater prepared an installation and reset the device
// in boot mode "update", start-up calls it before any service or the scheduler runs. It brings up
// just enough of the chip to read the eMMC, mounts both volumes with the FAT library directly,
// follows the pointer file to the manifest, loads the update stage into memory, checks it
// (update_boot_checks.h) and starts it from SRAM. Every failure is silent: it returns, and
// start-up resets the device, which then boots normally (the boot mode is Normal already) with
// the pointer and session files kept.
#include "platform_boot.h"

#include <stdlib.h>
#include <string.h>

#include <diskio.h>
#include <fatfs_volumes.h>
#include <ff.h>
#include <update_boot_checks.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_interrupt.h>
#include <vesk_hal_mpu.h>
#include <vesk_hal_sdmmc.h>

namespace {

constexpr size_t kMountPathSize = 256;

struct MountPoint {
    FATFS fs;
    char path[kMountPathSize];
};

struct BootVolumes {
    MountPoint* bkp;  // "0:/", logical unit 0
    MountPoint* ext;  // "1:/", logical unit 1
    bool mounted;
};

bool read_whole_file(void*, const char* path, size_t max_size, uint8_t** data, size_t* size) {
    FIL file;
    if (f_open(&file, path, FA_READ) != FR_OK) return false;
    const FSIZE_t length = f_size(&file);
    bool ok = length >= 1 && length <= max_size;
    uint8_t* buffer = ok ? static_cast<uint8_t*>(malloc(static_cast<size_t>(length))) : nullptr;
    ok = ok && buffer != nullptr;
    UINT read = 0;
    ok = ok && f_read(&file, buffer, static_cast<UINT>(length), &read) == FR_OK && read == length;
    f_close(&file);
    if (!ok) {
        free(buffer);
        return false;
    }
    *data = buffer;
    *size = static_cast<size_t>(length);
    return true;
}

bool platform_boot_update_sys_init(BootVolumes* volumes) {
    vesk_hal_mpu_init();
    vesk_hal_clock_init();
    vesk_hal_interrupt_init();
    vesk_hal_sdmmc_init(false);
    volumes->bkp = static_cast<MountPoint*>(calloc(1, sizeof(MountPoint)));
    volumes->ext = static_cast<MountPoint*>(calloc(1, sizeof(MountPoint)));
    return volumes->bkp != nullptr && volumes->ext != nullptr &&
           fatfs_init(volumes->bkp->path, 0) && fatfs_init(volumes->ext->path, 1);
}

bool platform_boot_update_mount_fs(BootVolumes* volumes) {
    if (!vesk_hal_sdmmc_init_card()) return false;
    if (f_mount(&volumes->bkp->fs, volumes->bkp->path, 1) != FR_OK) return false;
    if (f_mount(&volumes->ext->fs, volumes->ext->path, 1) != FR_OK) return false;
    volumes->mounted = true;
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    return f_getfree(volumes->bkp->path, &free_clusters, &fs) == FR_OK &&
           f_getfree(volumes->ext->path, &free_clusters, &fs) == FR_OK;
}

[[noreturn]] void platform_boot_jump_to_stage(const uint8_t* image, size_t size) {
    vesk_hal_cortex_disable_irq();
    vesk_hal_cortex_load_sram_image(image, size);
    vesk_hal_cortex_jump(VeskHalCortexJumpSRAM);
}

void platform_boot_update_sys_deinit(BootVolumes* volumes) {
    if (volumes->mounted) {
        f_mount(nullptr, volumes->ext->path, 0);
        f_mount(nullptr, volumes->bkp->path, 0);
    }
    free(volumes->ext);
    free(volumes->bkp);
    *volumes = BootVolumes{};
}

}  // namespace

void platform_boot_to_update(void) {
    BootVolumes volumes{};
    BootUpdateStage stage{};
    if (platform_boot_update_sys_init(&volumes) && platform_boot_update_mount_fs(&volumes) &&
        boot_update_load_stage(read_whole_file, nullptr, &stage)) {
        platform_boot_jump_to_stage(stage.data, stage.size);
    }
    platform_boot_update_sys_deinit(&volumes);
}
