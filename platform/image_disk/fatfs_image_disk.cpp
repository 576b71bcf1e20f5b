// Image-file drives: the file is mapped into memory (shared, so other programs reading the file
// see every write at once), and a sector is a copy to or from the mapping. Transfers of many
// sectors (file data, which the library sends in runs of whole clusters) go through pread/pwrite
// even then: the page cache is the same, and they spare the fault of each page a mapping pays on
// its first touch, which would make a one-shot run over a fresh image slower than system calls.
// Where the file cannot be mapped, every transfer goes through pread/pwrite.
#include "fatfs_image_disk.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>
#include <utility>

#include <host_allocator.h>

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
    uint64_t power_sectors_left = UINT64_MAX;  // sectors written before the power goes
    bool powered = true;
    // The old content of each sector written since each checkpoint, the newest last.
    using Sector = std::array<BYTE, kSectorSize>;
    using Journal = std::unordered_map<LBA_t, Sector, std::hash<LBA_t>, std::equal_to<LBA_t>,
                                       HostAllocator<std::pair<const LBA_t, Sector>>>;
    std::vector<Journal, HostAllocator<Journal>> journals;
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

// Sector transfers to and from the image.
bool image_read(ImageDrive* d, BYTE* buff, LBA_t sector, UINT count) {
    size_t left = static_cast<size_t>(count) * kSectorSize;
    off_t pos = static_cast<off_t>(sector) * kSectorSize;
    if (d->map != nullptr && count <= kMappedTransferMaxSectors) {
        std::memcpy(buff, d->map + pos, left);
        return true;
    }
    while (left > 0) {
        const ssize_t n = pread(d->fd, buff, left, pos);
        if (n <= 0) return false;
        buff += n;
        pos += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool image_write(ImageDrive* d, const BYTE* buff, LBA_t sector, UINT count) {
    if (!d->journals.empty()) {
        auto& journal = d->journals.back();
        for (UINT i = 0; i < count; i++) {
            if (journal.count(sector + i) != 0) continue;
            std::array<BYTE, kSectorSize> old;
            if (!image_read(d, old.data(), sector + i, 1)) return false;
            journal.emplace(sector + i, old);
        }
    }
    size_t left = static_cast<size_t>(count) * kSectorSize;
    off_t pos = static_cast<off_t>(sector) * kSectorSize;
    if (d->map != nullptr && count <= kMappedTransferMaxSectors) {
        std::memcpy(d->map + pos, buff, left);
        return true;
    }
    while (left > 0) {
        const ssize_t n = pwrite(d->fd, buff, left, pos);
        if (n <= 0) return false;
        buff += n;
        pos += n;
        left -= static_cast<size_t>(n);
    }
    return true;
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
    ImageDrive d;
    d.fd = fd;
    d.read_only = read_only;
    d.sectors = static_cast<LBA_t>(sectors);
    if (sectors > 0 && access == FatfsImageDiskAccessMapped) {
        const size_t size = static_cast<size_t>(sectors) * kSectorSize;
        void* m = mmap(nullptr, size, PROT_READ | (read_only ? 0 : PROT_WRITE), MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            d.map = static_cast<BYTE*>(m);
            d.map_size = size;
        }
    }
    g_drives[pdrv] = std::move(d);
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

void fatfs_image_disk_cut_power_after(BYTE pdrv, uint64_t sectors) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr) return;
    d->power_sectors_left = sectors;
    if (sectors == 0) d->powered = false;
}

void fatfs_image_disk_restore_power(BYTE pdrv) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr) return;
    d->power_sectors_left = UINT64_MAX;
    d->powered = true;
}

bool fatfs_image_disk_powered(BYTE pdrv) {
    const ImageDrive* d = drive(pdrv);
    return d != nullptr && d->powered;
}

void fatfs_image_disk_checkpoint(BYTE pdrv) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr) return;
    d->journals.clear();
    d->journals.emplace_back();
}

bool fatfs_image_disk_checkpoint_nested(BYTE pdrv) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr || d->journals.empty()) return false;
    d->journals.emplace_back();
    return true;
}

bool fatfs_image_disk_rewind(BYTE pdrv) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr || d->journals.empty()) return false;
    auto journal = std::move(d->journals.back());
    d->journals.pop_back();  // the rewind's own writes are no changes to keep
    bool ok = true;
    for (const auto& [sector, old] : journal) ok = image_write(d, old.data(), sector, 1) && ok;
    d->journals.emplace_back();
    return ok;
}

bool fatfs_image_disk_release(BYTE pdrv) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr || d->journals.size() < 2) return false;
    auto journal = std::move(d->journals.back());
    d->journals.pop_back();
    // A sector first written after the newest checkpoint held then what it held at the one
    // before.
    for (auto& [sector, old] : journal) d->journals.back().emplace(sector, old);
    return true;
}

uint64_t fatfs_image_disk_digest(BYTE pdrv) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr || d->journals.empty()) return 0;
    std::vector<LBA_t, HostAllocator<LBA_t>> sectors;
    for (const auto& journal : d->journals) {
        for (const auto& entry : journal) sectors.push_back(entry.first);
    }
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    // FNV-1a over each sector's number and content.
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](const BYTE* bytes, size_t n) {
        for (size_t i = 0; i < n; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    std::array<BYTE, kSectorSize> content;
    for (const LBA_t sector : sectors) {
        add(reinterpret_cast<const BYTE*>(&sector), sizeof sector);
        if (image_read(d, content.data(), sector, 1)) add(content.data(), content.size());
    }
    return hash;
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
    if (!d->powered) return STA_NOINIT;
    return d->read_only ? STA_PROTECT : 0;
}

DSTATUS disk_initialize(BYTE pdrv) {
    return disk_status(pdrv);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr || !d->powered) return RES_NOTRDY;
    if (buff == nullptr || !in_range(d, sector, count)) return RES_PARERR;
    if (!transfer_allowed(&d->reads_left)) return RES_ERROR;
    d->counts.reads++;
    d->counts.sectors_read += count;
    return image_read(d, buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    ImageDrive* d = drive(pdrv);
    if (d == nullptr || !d->powered) return RES_NOTRDY;
    if (d->read_only) return RES_WRPRT;
    if (buff == nullptr || !in_range(d, sector, count)) return RES_PARERR;
    if (!transfer_allowed(&d->writes_left)) return RES_ERROR;
    d->counts.writes++;
    if (d->power_sectors_left < count) {
        // The power goes within this transfer: the sectors before the cut are written.
        const UINT written = static_cast<UINT>(d->power_sectors_left);
        d->counts.sectors_written += written;
        if (written > 0) image_write(d, buff, sector, written);
        d->power_sectors_left = 0;
        d->powered = false;
        return RES_NOTRDY;
    }
    if (d->power_sectors_left != UINT64_MAX) d->power_sectors_left -= count;
    d->counts.sectors_written += count;
    return image_write(d, buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    const ImageDrive* d = drive(pdrv);
    if (d == nullptr || !d->powered) return RES_NOTRDY;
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
