// The factory's preparation of the eMMC (emmc_factory.h), through the library's own f_fdisk and
// f_mkfs, as the device's repartitioning calls them, then the asset pack copied onto the volumes.
#include "emmc_factory.h"

#include <cstdio>
#include <string>
#include <vector>

#include "diskio.h"
#include "fatfs_host_copy.h"
#include "fatfs_image_disk.h"
#include "ff.h"

namespace {

constexpr uint64_t kSectorSize = 512;
constexpr LBA_t kBackupSectors = 0x80000;
constexpr uint64_t kMinMainSectors = 0x20000;
constexpr uint64_t kTrackSectors = 63;
constexpr BYTE kDrive = 0;

// The drive goes when the preparation ends, whichever way.
struct AttachedImage {
    bool ok;
    explicit AttachedImage(const char* path)
        : ok(fatfs_image_disk_attach(kDrive, path, false, FatfsImageDiskAccessSyscalls)) {}
    ~AttachedImage() {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        fatfs_image_disk_detach(kDrive);
    }
};

bool fail(char* error, size_t size, const char* step, FRESULT result) {
    snprintf(error, size, "%s failed: %d", step, static_cast<int>(result));
    return false;
}

// Copies the pack's folder for `volume` ("bkp" onto "0:", "ext" onto "1:").
bool copy_pack(const char* pack, const char* folder, const char* volume, char* error,
               size_t error_size) {
    FATFS fs{};
    FRESULT result = f_mount(&fs, volume, 1);
    if (result != FR_OK) return fail(error, error_size, "f_mount", result);
    std::string message;
    const bool ok =
        fatfs_copy_tree_in((std::string(pack) + "/" + folder).c_str(), volume, &message);
    f_mount(nullptr, volume, 0);
    if (!ok) snprintf(error, error_size, "the asset pack: %s", message.c_str());
    return ok;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t emmc_factory_min_bytes(void) {
    return (kTrackSectors + kBackupSectors + kMinMainSectors) * kSectorSize;
}

extern "C" __attribute__((visibility("default"))) bool emmc_factory_prepare(const char* path,
                                                                            const char* pack,
                                                                            char* error,
                                                                            size_t error_size) {
    AttachedImage image(path);
    if (!image.ok) {
        snprintf(error, error_size, "cannot open %s", path);
        return false;
    }
    LBA_t sectors = 0;
    if (disk_ioctl(kDrive, GET_SECTOR_COUNT, &sectors) != RES_OK ||
        uint64_t{sectors} * kSectorSize < emmc_factory_min_bytes()) {
        snprintf(error, error_size, "the card is smaller than the %llu bytes its layout needs",
                 static_cast<unsigned long long>(emmc_factory_min_bytes()));
        return false;
    }
    // A work area of many sectors lets f_mkfs write the FAT and the bitmap in large transfers
    // (the device's 512 bytes give the same volumes, slower).
    std::vector<BYTE> work(64 * 1024);
    const LBA_t partitions[] = {kBackupSectors, sectors - kBackupSectors, 0};
    FRESULT result = f_fdisk(kDrive, partitions, work.data());
    if (result != FR_OK) return fail(error, error_size, "f_fdisk", result);
    const MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    for (const char* volume : {"0:", "1:"}) {
        result = f_mkfs(volume, &exfat, work.data(), static_cast<UINT>(work.size()));
        if (result != FR_OK) return fail(error, error_size, "f_mkfs", result);
    }
    return pack == nullptr || (copy_pack(pack, "bkp", "0:", error, error_size) &&
                               copy_pack(pack, "ext", "1:", error, error_size));
}
