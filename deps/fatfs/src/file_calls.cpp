// The calls on files: f_open, f_read, f_write, f_lseek, f_truncate, f_sync and f_close.
//
// A file's data goes through its sector buffer (FIL.buf) where a transfer covers part of a
// sector, and straight between the caller's buffer and the drive for whole sectors.
//
// An exFAT file may hold clusters past its valid data length (FIL.valid): a seek that extends
// it allocates them without writing, they read as zeros, and a write past the valid data first
// fills the gap up to it with zeros. On FAT an extending seek writes the zeros at once.
#include <algorithm>
#include <array>

#include "calls.h"
#include "diskio.h"
#include "directory.h"
#include "entry_sets.h"
#include "fat_format.h"
#include "fat_table.h"
#include "names.h"
#include "object_lock.h"
#include "volume.h"
#include "volume_mark.h"

using namespace fat;

namespace {

// File state bits kept in FIL.flag next to the FA_* mode.
constexpr BYTE kFileSeekEnd = 0x20;  // part of FA_OPEN_APPEND
constexpr BYTE kFileModified = 0x40;
constexpr BYTE kFileBufferDirty = 0x80;

constexpr std::array<BYTE, 4096> kZeros{};

// Records an error that aborts the file: every later call but f_close returns it.
FRESULT file_fail(FIL* fp, FRESULT res) {
    fp->err = static_cast<BYTE>(res);
    return res;
}

// Writes the sector buffer back when it holds changes.
FRESULT file_flush_buffer(FIL* fp, FATFS* fs) {
    if (!(fp->flag & kFileBufferDirty)) return FR_OK;
    if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) return file_fail(fp, FR_DISK_ERR);
    fp->flag &= static_cast<BYTE>(~kFileBufferDirty);
    return FR_OK;
}

LockAccess open_access(BYTE mode) {
    return (mode & ~FA_READ) ? LockAccess::write : LockAccess::read;
}

// Sectors of a whole-sector transfer that starts at sector `first` of the current cluster and
// wants `wanted` sectors: to the cluster's end, and on over the clusters that follow it on the
// volume in the file's chain (appended to the chain when `grow`), up to `wanted`, so that they
// go to the drive in one call. Leaves fp->clust on the last cluster the transfer reaches. A
// chain that goes elsewhere, ends, or meets a full volume or an error ends the run; the next
// step of the transfer sees to it.
UINT run_sectors(FIL* fp, FATFS* fs, UINT first, UINT wanted, bool grow) {
    UINT sectors = std::min<UINT>(wanted, fs->csize - first);
    while (sectors < wanted) {
        const DWORD next = grow ? chain_next_or_append(fs, &fp->obj, fp->clust)
                                : chain_next(fs, &fp->obj, fp->clust);
        if (next != fp->clust + 1 || next >= fs->n_fatent) break;
        fp->clust = next;
        sectors += std::min<UINT>(wanted - sectors, fs->csize);
    }
    return sectors;
}

// Moves the read/write position within the file (ofs <= objsize).
FRESULT file_seek_within(FIL* fp, FATFS* fs, FSIZE_t ofs) {
    const FSIZE_t old = fp->fptr;
    LBA_t sect = 0;
    fp->fptr = 0;
    if (ofs > 0) {
        const DWORD cluster_bytes = static_cast<DWORD>(fs->csize) * kSectorSize;
        DWORD clst;
        if (old > 0 && (ofs - 1) / cluster_bytes >= (old - 1) / cluster_bytes) {
            // Forward within or beyond the current cluster: walk on from it.
            fp->fptr = (old - 1) & ~static_cast<FSIZE_t>(cluster_bytes - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            fp->clust = clst;
        }
        if (clst < 2 || clst >= fs->n_fatent) return file_fail(fp, FR_INT_ERR);
        while (ofs > cluster_bytes) {
            ofs -= cluster_bytes;
            fp->fptr += cluster_bytes;
            clst = chain_next(fs, &fp->obj, clst);
            if (clst == kClusterDiskError) return file_fail(fp, FR_DISK_ERR);
            if (clst <= 1 || clst >= fs->n_fatent) return file_fail(fp, FR_INT_ERR);
            fp->clust = clst;
        }
        fp->fptr += ofs;
        if (ofs % kSectorSize) {
            sect = cluster_to_sector(fs, clst);
            if (sect == 0) return file_fail(fp, FR_INT_ERR);
            sect += static_cast<LBA_t>(ofs / kSectorSize);
        }
    }
    if (fp->fptr % kSectorSize && sect != fp->sect) {
        FRESULT res = file_flush_buffer(fp, fs);
        if (res != FR_OK) return res;
        if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK) return file_fail(fp, FR_DISK_ERR);
        fp->sect = sect;
    }
    return FR_OK;
}

// The part of a read of `n` bytes at fp->fptr into `out` that lies past the valid data of an
// exFAT file becomes zeros.
void zero_past_valid(const FIL* fp, const FATFS* fs, BYTE* out, UINT n) {
    if (fs->fs_type != FS_EXFAT || fp->fptr + n <= fp->valid) return;
    const FSIZE_t from = std::max(fp->fptr, fp->valid);
    std::memset(out + (from - fp->fptr), 0, static_cast<size_t>(fp->fptr + n - from));
}

// Extends an exFAT file to `ofs` bytes by allocating clusters, without writing them (their data
// lies past the valid length); on a full volume the file ends with its last cluster. Leaves the
// position at the new end.
FRESULT exfat_file_extend(FIL* fp, FATFS* fs, FSIZE_t ofs) {
    FRESULT res = file_seek_within(fp, fs, fp->obj.objsize);
    if (res != FR_OK) return res;
    const FSIZE_t cluster_bytes = static_cast<FSIZE_t>(fs->csize) * kSectorSize;
    FSIZE_t allocated = (fp->obj.objsize + cluster_bytes - 1) / cluster_bytes * cluster_bytes;
    DWORD clst = fp->obj.objsize ? fp->clust : 0;
    if (clst == 0 && fp->obj.sclust != 0) {  // a cluster and no data
        clst = fp->obj.sclust;
        allocated = cluster_bytes;
    }
    while (allocated < ofs) {
        const DWORD next = chain_next_or_append(fs, &fp->obj, clst);
        if (next == kClusterFree) break;
        if (next == kClusterBroken) return file_fail(fp, FR_INT_ERR);
        if (next == kClusterDiskError) return file_fail(fp, FR_DISK_ERR);
        if (fp->obj.sclust == 0) fp->obj.sclust = next;
        clst = next;
        allocated += cluster_bytes;
    }
    fp->obj.objsize = std::min(ofs, allocated);
    fp->flag |= kFileModified;
    return file_seek_within(fp, fs, fp->obj.objsize);
}

// A new or emptied file on exFAT: the set in fs->dirbuf (at dj) gets fresh time stamps, the
// archive attribute and no clusters, and the clusters it had are freed.
FRESULT exfat_file_reset(DIR* dj, DWORD tm) {
    FATFS* fs = dj->obj.fs;
    FFOBJID old{};
    old.fs = fs;
    entry_object(dj, &old);
    BYTE* set = fs->dirbuf;
    store_le16(set + kFileAttributes, AM_ARC);
    for (UINT at : {kFileCreateTime, kFileModifyTime, kFileAccessTime}) store_le32(set + at, tm);
    set[kFileCreate10ms] = set[kFileModify10ms] = 0;
    set[kFileCreateUtcOffset] = set[kFileModifyUtcOffset] = set[kFileAccessUtcOffset] = 0;
    BYTE* stream = set + kEntrySize;
    stream[kStreamFlags] = kStreamAllocationPossible;
    store_le32(stream + kStreamFirstCluster, 0);
    store_le64(stream + kStreamValidLength, 0);
    store_le64(stream + kStreamDataLength, 0);
    FRESULT res = set_store(dj);
    if (res == FR_OK && old.sclust != 0) {
        res = chain_free(fs, &old, old.sclust, 0);
        fs->last_clst = old.sclust - 1;
    }
    return res;
}

// Writes an exFAT file's state into its set: size, first cluster, chain status, the archive
// attribute and the modification and access time stamps `tm`.
FRESULT exfat_file_store(FIL* fp, FATFS* fs, DWORD tm) {
    LongNameBuffer names(fs);
    if (!names.ok()) return FR_NOT_ENOUGH_CORE;
    DIR dj;
    FRESULT res = set_load_of(&dj, &fp->obj);
    if (res != FR_OK) return res;
    BYTE* set = fs->dirbuf;
    store_le16(set + kFileAttributes, static_cast<WORD>(load_le16(set + kFileAttributes) | AM_ARC));
    store_le32(set + kFileModifyTime, tm);
    store_le32(set + kFileAccessTime, tm);
    set[kFileModify10ms] = 0;
    set[kFileModifyUtcOffset] = set[kFileAccessUtcOffset] = 0;
    BYTE* stream = set + kEntrySize;
    // An empty file has no clusters, and so no chain status.
    const bool contiguous = fp->obj.sclust != 0 && (fp->obj.stat & kChainContiguous);
    stream[kStreamFlags] =
        static_cast<BYTE>(kStreamAllocationPossible | (contiguous ? kStreamNoFatChain : 0));
    store_le32(stream + kStreamFirstCluster, fp->obj.sclust);
    store_le64(stream + kStreamValidLength, fp->valid);
    store_le64(stream + kStreamDataLength, fp->obj.objsize);
    return set_store(&dj);
}

}  // namespace

extern "C" {}  // extern "C"

namespace {

FRESULT open_found(FIL* fp, PathLookup& look, BYTE mode) {
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.object_result(open_access(mode));
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE)
                res = object_lock_has_room() ? dir_add_entry(&dj) : FR_TOO_MANY_OPEN_FILES;
            mode |= FA_CREATE_ALWAYS;
        } else if (dj.obj.attr & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS) && fs->fs_type == FS_EXFAT) {
            res = exfat_file_reset(&dj, get_fattime());
        } else if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            // A new or emptied file: fresh time stamps, no clusters.
            const DWORD tm = get_fattime();
            BYTE* entry = dj.dir;
            store_le32(entry + kEntryCreateTime, tm);
            store_le32(entry + kEntryModifyTime, tm);
            const DWORD cl = entry_first_cluster(fs, entry);
            entry[kEntryAttributes] = AM_ARC;
            entry_set_first_cluster(fs, entry, 0);
            store_le32(entry + kEntryFileSize, 0);
            fs->wflag = 1;
            if (cl != 0) {
                const LBA_t entry_sect = fs->winsect;
                res = chain_free(fs, &dj.obj, cl, 0);
                if (res == FR_OK) {
                    res = window_load(fs, entry_sect);
                    fs->last_clst = cl - 1;
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.obj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;

    if (mode & FA_CREATE_ALWAYS) mode |= kFileModified;
    fp->dir_sect = fs->winsect;
    fp->dir_ptr = dj.dir;
    fp->obj.lockid = object_lock_take(&dj, open_access(mode));
    if (fp->obj.lockid == 0) return FR_INT_ERR;
    entry_object(&dj, &fp->obj);
    fp->obj.id = fs->id;
    fp->flag = mode;
    fp->err = 0;
    fp->sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->valid = fp->obj.objsize;
    if (fs->fs_type == FS_EXFAT) {
        fp->valid =
            std::min<FSIZE_t>(fp->valid, load_le64(fs->dirbuf + kEntrySize + kStreamValidLength));
    }
    std::memset(fp->buf, 0, sizeof(fp->buf));
    if ((mode & kFileSeekEnd) && fp->obj.objsize > 0) {
        // Append: start at the end, with the last cluster found and its last sector loaded.
        fp->fptr = fp->obj.objsize;
        const DWORD cluster_bytes = static_cast<DWORD>(fs->csize) * kSectorSize;
        DWORD clst = fp->obj.sclust;
        FSIZE_t ofs = fp->obj.objsize;
        for (; res == FR_OK && ofs > cluster_bytes; ofs -= cluster_bytes) {
            clst = chain_next(fs, &fp->obj, clst);
            if (clst <= 1 || (clst != kClusterDiskError && clst >= fs->n_fatent)) res = FR_INT_ERR;
            if (clst == kClusterDiskError) res = FR_DISK_ERR;
        }
        fp->clust = clst;
        if (res == FR_OK && ofs % kSectorSize) {
            const LBA_t sect = cluster_to_sector(fs, clst);
            if (sect == 0) {
                res = FR_INT_ERR;
            } else {
                fp->sect = sect + static_cast<LBA_t>(ofs / kSectorSize);
                if (disk_read(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) res = FR_DISK_ERR;
            }
        }
    }
    fp->obj.fs = fs;
    if (res != FR_OK) {
        object_lock_release(fp->obj.lockid);
        fp->obj.fs = nullptr;
    }
    return res;
}

}  // namespace

extern "C" {

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    PathLookup look(path, mode);
    const bool changes = (mode & ~FA_READ) != 0;
    FRESULT res = look.ready == FR_OK ? open_found(fp, look, mode) : look.ready;
    // A file open for writing keeps the volume in use until it is closed; an open that created
    // or emptied a file it does not write settles it now.
    if (changes && !(res == FR_OK && (mode & FA_WRITE))) res = settle_after(look.fs, res);
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    UINT unused;
    if (br == nullptr) br = &unused;
    *br = 0;
    FATFS* fs;
    FRESULT res = file_call_start(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if (buff == nullptr && btr > 0) return FR_INVALID_PARAMETER;
    auto* out = static_cast<BYTE*>(buff);
    const FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain) btr = static_cast<UINT>(remain);
    for (UINT n; btr > 0; btr -= n, *br += n, out += n, fp->fptr += n) {
        if (fp->fptr % kSectorSize == 0) {
            const UINT sector_in_cluster =
                static_cast<UINT>(fp->fptr / kSectorSize & (fs->csize - 1u));
            if (sector_in_cluster == 0) {
                const DWORD clst =
                    fp->fptr == 0 ? fp->obj.sclust : chain_next(fs, &fp->obj, fp->clust);
                if (clst < 2) return file_fail(fp, FR_INT_ERR);
                if (clst == kClusterDiskError) return file_fail(fp, FR_DISK_ERR);
                fp->clust = clst;
            }
            LBA_t sect = cluster_to_sector(fs, fp->clust);
            if (sect == 0) return file_fail(fp, FR_INT_ERR);
            sect += sector_in_cluster;
            if (btr >= kSectorSize) {
                // Whole sectors straight into the caller's buffer.
                const UINT count = run_sectors(fp, fs, sector_in_cluster, btr / kSectorSize, false);
                if (disk_read(fs->pdrv, out, sect, count) != RES_OK)
                    return file_fail(fp, FR_DISK_ERR);
                if ((fp->flag & kFileBufferDirty) && fp->sect - sect < count) {
                    std::memcpy(out + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
                }
                n = kSectorSize * count;
                zero_past_valid(fp, fs, out, n);
                continue;
            }
            if (fp->sect != sect) {
                res = file_flush_buffer(fp, fs);
                if (res != FR_OK) return res;
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK)
                    return file_fail(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        n = kSectorSize - static_cast<UINT>(fp->fptr % kSectorSize);
        if (n > btr) n = btr;
        std::memcpy(out, fp->buf + fp->fptr % kSectorSize, n);
        zero_past_valid(fp, fs, out, n);
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    UINT unused;
    if (bw == nullptr) bw = &unused;
    *bw = 0;
    FATFS* fs;
    FRESULT res = file_call_start(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (buff == nullptr && btw > 0) return FR_INVALID_PARAMETER;
    // The volume may have settled while this file stayed open (f_settle): changing it marks it.
    if (btw > 0 && (res = volume_mark_in_use(fs)) != FR_OK) return res;
    const auto* in = static_cast<const BYTE*>(buff);
    // A FAT file holds at most 4 GiB - 1 bytes.
    if (fs->fs_type != FS_EXFAT && fp->fptr + btw > 0xFFFFFFFFu)
        btw = static_cast<UINT>(0xFFFFFFFFu - fp->fptr);
    if (fs->fs_type == FS_EXFAT && fp->fptr > fp->valid && btw > 0) {
        // Writing past the valid data: the gap up to the position becomes zeros first.
        const FSIZE_t target = fp->fptr;
        res = file_seek_within(fp, fs, fp->valid);
        while (res == FR_OK && fp->fptr < target) {
            const UINT chunk =
                static_cast<UINT>(std::min<FSIZE_t>(target - fp->fptr, kZeros.size()));
            UINT n = 0;
            res = f_write(fp, kZeros.data(), chunk, &n);
            if (res == FR_OK && n < chunk) res = file_fail(fp, FR_INT_ERR);  // allocated before
        }
        if (res != FR_OK) return res;
    }
    for (UINT n; btw > 0; btw -= n, *bw += n, in += n, fp->fptr += n,
                          fp->obj.objsize = std::max(fp->obj.objsize, fp->fptr)) {
        if (fp->fptr % kSectorSize == 0) {
            const UINT sector_in_cluster =
                static_cast<UINT>(fp->fptr / kSectorSize & (fs->csize - 1u));
            if (sector_in_cluster == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) clst = chain_next_or_append(fs, &fp->obj, 0);
                } else {
                    clst = chain_next_or_append(fs, &fp->obj, fp->clust);
                }
                if (clst == kClusterFree)
                    break;  // volume full: the count tells how much was written
                if (clst == kClusterBroken) return file_fail(fp, FR_INT_ERR);
                if (clst == kClusterDiskError) return file_fail(fp, FR_DISK_ERR);
                fp->clust = clst;
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
            }
            res = file_flush_buffer(fp, fs);
            if (res != FR_OK) return res;
            LBA_t sect = cluster_to_sector(fs, fp->clust);
            if (sect == 0) return file_fail(fp, FR_INT_ERR);
            sect += sector_in_cluster;
            if (btw >= kSectorSize) {
                // Whole sectors straight from the caller's buffer.
                const UINT count = run_sectors(fp, fs, sector_in_cluster, btw / kSectorSize, true);
                if (disk_write(fs->pdrv, in, sect, count) != RES_OK)
                    return file_fail(fp, FR_DISK_ERR);
                if (fp->sect - sect < count) {
                    std::memcpy(fp->buf, in + (fp->sect - sect) * kSectorSize, kSectorSize);
                    fp->flag &= static_cast<BYTE>(~kFileBufferDirty);
                }
                n = kSectorSize * count;
                fp->flag |= kFileModified;
                continue;
            }
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK)
                    return file_fail(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        n = kSectorSize - static_cast<UINT>(fp->fptr % kSectorSize);
        if (n > btw) n = btw;
        std::memcpy(fp->buf + fp->fptr % kSectorSize, in, n);
        fp->flag |= kFileBufferDirty | kFileModified;
    }
    fp->valid = std::max(fp->valid, fp->fptr);
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = file_call_start(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & kFileModified)) return FR_OK;
    res = file_flush_buffer(fp, fs);
    if (res != FR_OK) return res;
    const DWORD tm = get_fattime();
    if (fs->fs_type == FS_EXFAT) {
        res = exfat_file_store(fp, fs, tm);
        if (res == FR_OK) res = volume_sync(fs);
        if (res == FR_NOT_ENOUGH_CORE) return res;
        if (res != FR_OK) return file_fail(fp, res);
        fp->flag &= static_cast<BYTE>(~kFileModified);
        return FR_OK;
    }
    res = window_load(fs, fp->dir_sect);
    if (res != FR_OK) return file_fail(fp, res);
    BYTE* entry = fp->dir_ptr;
    entry[kEntryAttributes] |= AM_ARC;
    entry_set_first_cluster(fs, entry, fp->obj.sclust);
    store_le32(entry + kEntryFileSize, static_cast<DWORD>(fp->obj.objsize));
    store_le32(entry + kEntryModifyTime, tm);
    store_le16(entry + kEntryAccessDate, static_cast<WORD>(tm >> 16));
    fs->wflag = 1;
    res = volume_sync(fs);
    if (res != FR_OK) return file_fail(fp, res);
    fp->flag &= static_cast<BYTE>(~kFileModified);
    return FR_OK;
}

// Unlike a failing sync in FatFs, a failing sync here still closes the file: the handle and its
// object lock are released and the error is returned, so a file that met a disk error does not
// stay locked until the volume is remounted.
FRESULT f_close(FIL* fp) {
    FATFS* fs;
    FRESULT res = handle_check(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    res = f_sync(fp);
    const bool wrote = (fp->flag & FA_WRITE) != 0;
    object_lock_release(fp->obj.lockid);
    fp->obj.fs = nullptr;
    // The last file open for writing settles the volume, unless its data did not reach it.
    if (wrote && res == FR_OK) res = volume_settle(fs);
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = file_call_start(fp, &fs);
    if (res != FR_OK) return res;
    if (fs->fs_type != FS_EXFAT && ofs > 0xFFFFFFFFu) ofs = 0xFFFFFFFFu;
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    if (ofs <= fp->obj.objsize) return file_seek_within(fp, fs, ofs);
    res = volume_mark_in_use(fs);
    if (res != FR_OK) return res;
    // Extending in write mode: the new part reads as zeros (not as whatever the clusters held
    // before). On a full volume the file ends where the space ran out, as f_tell shows.
    if (fs->fs_type == FS_EXFAT) return exfat_file_extend(fp, fs, ofs);
    res = file_seek_within(fp, fs, fp->obj.objsize);
    while (res == FR_OK && fp->fptr < ofs) {
        const UINT chunk = static_cast<UINT>(std::min<FSIZE_t>(ofs - fp->fptr, kZeros.size()));
        UINT bw;
        res = f_write(fp, kZeros.data(), chunk, &bw);
        if (bw < chunk) break;
    }
    return res;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = file_call_start(fp, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    res = volume_mark_in_use(fs);
    if (res != FR_OK) return res;
    if (fp->fptr == 0) {
        res = fp->obj.sclust ? chain_free(fs, &fp->obj, fp->obj.sclust, 0) : FR_OK;
        fp->obj.sclust = 0;
    } else {
        const DWORD next = chain_next(fs, &fp->obj, fp->clust);
        if (next == kClusterDiskError) res = FR_DISK_ERR;
        if (next == kClusterBroken) res = FR_INT_ERR;
        if (res == FR_OK && next < fs->n_fatent) res = chain_free(fs, &fp->obj, next, fp->clust);
    }
    fp->obj.objsize = fp->fptr;
    fp->valid = std::min(fp->valid, fp->fptr);
    fp->flag |= kFileModified;
    if (res == FR_OK) res = file_flush_buffer(fp, fs);
    if (res != FR_OK) return file_fail(fp, res);
    return FR_OK;
}

}  // extern "C"
