// Image-file drives: the file is mapped into memory (shared, so other programs reading the file
// see every write at once), and a sector is a copy to or from the mapping. Transfers of many
// sectors (file data, which the library sends in runs of whole clusters) go through pread/pwrite
// even then: the page cache is the same, and they spare the fault of each page a mapping pays on
// its first touch, which would make a one-shot run over a fresh image slower than system calls.
// Where the file cannot be mapped, every transfer goes through pread/pwrite.
#include "fatfs_image_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <array>

#include "diskio.h"

namespace {

constexpr UINT kSectorSize = 512;
constexpr DWORD kEraseBlockSectors = 512;
// Transfers of more sectors than this bypass the mapping.
constexpr UINT kMappedTransferMaxSectors = 16;

struct ImageDrive {
    int fd = -1;
    bool read_only = false;
    LBA_t sectors = 0;
    BYTE* map = nullptr;
    size_t map_size = 0;
    FatfsImageDiskCounts counts{};
    uint64_t writes_left = UINT64_MAX;  // before the writes fail
    uint64_t reads_left = UINT64_MAX;
};

// Whether the next transfer of a kind may still succeed, counting it.
bool transfer_allowed(uint64_t* left) {
    if (*left == 0) return false;
    if (*left != UINT64_MAX) --*left;
    return true;
}
std::array<ImageDrive, 4> g_drives;

ImageDrive* drive(BYTE pdrv) {
    if (pdrv >= g_drives.size() || g_drives[pdrv].fd < 0) return nullptr;
    return &g_drives[pdrv];
}

bool in_range(const ImageDrive* d, LBA_t sector, UINT count) {
    return count > 0 && sector < d->sectors && count <= d->sectors - sector;
}

}  // namespace

bool fatfs_image_disk_attach(BYTE pdrv, const char* path, bool read_only,
                             FatfsImageDiskAccess access) {
    if (pdrv >= g_drives.size() || path == nullptr) return false;
    fatfs_image_disk_detach(pdrv);
    const int fd = open(path, (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    uint64_t sectors = static_cast<uint64_t>(st.st_size) / kSectorSize;
    if (sectors > 0xFFFFFFFFu) sectors = 0xFFFFFFFFu;
    ImageDrive d{fd, read_only, static_cast<LBA_t>(sectors)};
    if (sectors > 0 && access == FatfsImageDiskAccessMapped) {
        const size_t size = static_cast<size_t>(sectors) * kSectorSize;
        void* m = mmap(nullptr, size, PROT_READ | (read_only ? 0 : PROT_WRITE), MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            d.map = static_cast<BYTE*>(m);
            d.map_size = size;
        }
    }
    g_drives[pdrv] = d;
    return true;
}

void fatfs_image_disk_detach(BYTE pdrv) {
    if (pdrv >= g_drives.size() || g_drives[pdrv].fd < 0) return;
    if (g_drives[pdrv].map != nullptr) munmap(g_drives[pdrv].map, g_drives[pdrv].map_size);
    close(g_drives[pdrv].fd);
    g_drives[pdrv] = ImageDrive{};
}

void fatfs_image_disk_fail_after(BYTE pdrv, uint64_t writes, uint64_t reads) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr) return;
    d->writes_left = writes;
    d->reads_left = reads;
}

FatfsImageDiskCounts fatfs_image_disk_counts(BYTE pdrv) {
    const ImageDrive* d = drive(pdrv);
    return d != nullptr ? d->counts : FatfsImageDiskCounts{};
}

bool fatfs_image_disk_create(const char* path, uint64_t bytes) {
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    return ok;
}

extern "C" {

DSTATUS disk_status(BYTE pdrv) {
    const ImageDrive* d = drive(pdrv);
    if (d == nullptr) return STA_NOINIT | STA_NODISK;
    return d->read_only ? STA_PROTECT : 0;
}

DSTATUS disk_initialize(BYTE pdrv) {
    return disk_status(pdrv);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr) return RES_NOTRDY;
    if (buff == nullptr || !in_range(d, sector, count)) return RES_PARERR;
    if (!transfer_allowed(&d->reads_left)) return RES_ERROR;
    d->counts.reads++;
    d->counts.sectors_read += count;
    size_t left = static_cast<size_t>(count) * kSectorSize;
    off_t pos = static_cast<off_t>(sector) * kSectorSize;
    if (d->map != nullptr && count <= kMappedTransferMaxSectors) {
        std::memcpy(buff, d->map + pos, left);
        return RES_OK;
    }
    while (left > 0) {
        const ssize_t n = pread(d->fd, buff, left, pos);
        if (n <= 0) return RES_ERROR;
        buff += n;
        pos += n;
        left -= static_cast<size_t>(n);
    }
    return RES_OK;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr) return RES_NOTRDY;
    if (d->read_only) return RES_WRPRT;
    if (buff == nullptr || !in_range(d, sector, count)) return RES_PARERR;
    if (!transfer_allowed(&d->writes_left)) return RES_ERROR;
    d->counts.writes++;
    d->counts.sectors_written += count;
    size_t left = static_cast<size_t>(count) * kSectorSize;
    off_t pos = static_cast<off_t>(sector) * kSectorSize;
    if (d->map != nullptr && count <= kMappedTransferMaxSectors) {
        std::memcpy(d->map + pos, buff, left);
        return RES_OK;
    }
    while (left > 0) {
        const ssize_t n = pwrite(d->fd, buff, left, pos);
        if (n <= 0) return RES_ERROR;
        buff += n;
        pos += n;
        left -= static_cast<size_t>(n);
    }
    return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const ImageDrive* d = drive(pdrv);
    if (d == nullptr) return RES_NOTRDY;
    switch (cmd) {
        case CTRL_SYNC:
            // Mapped pages are shared with the page cache: other readers of the file see them.
            return RES_OK;
        case GET_SECTOR_COUNT:
            if (buff == nullptr) return RES_PARERR;
            *static_cast<LBA_t*>(buff) = d->sectors;
            return RES_OK;
        case GET_SECTOR_SIZE:
            if (buff == nullptr) return RES_PARERR;
            *static_cast<WORD*>(buff) = kSectorSize;
            return RES_OK;
        case GET_BLOCK_SIZE:
            if (buff == nullptr) return RES_PARERR;
            *static_cast<DWORD*>(buff) = kEraseBlockSectors;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

}  // extern "C"
