// Folders (directory.h).
#include "directory.h"

#include <array>

#include "diskio.h"
#include "entry_sets.h"
#include "fat_format.h"
#include "fat_table.h"
#include "long_names.h"
#include "names.h"
#include "volume.h"

namespace fat {

namespace {

constexpr DWORD kMaxFolderBytes = 0x200000;  // A folder holds at most 65,536 entries.

// Loads the entry at dp into the window and notes its attributes; FR_NO_FILE at the mark that
// ends the folder's entries.
FRESULT entry_load(DIR* dp) {
    FRESULT res = window_load(dp->obj.fs, dp->sect);
    if (res != FR_OK) return res;
    if (dp->dir[kEntryName] == 0) return FR_NO_FILE;
    dp->obj.attr = dp->dir[kEntryAttributes] & kAttrMask;
    return FR_OK;
}

DWORD short_name_hash(const BYTE* name) {
    DWORD h = 2166136261u;
    for (UINT i = 0; i < 11; i++) h = (h ^ name[i]) * 16777619u;
    return h;
}

// Picks the first numbered short name (tails 1 to 99 in numbered_short_name's order) that no
// entry of the folder uses, in one pass over the folder (candidates sit in a small hash table,
// so a folder of thousands of similar names costs one scan, not one per try); the result goes
// to dp->fn.
FRESULT pick_numbered_short_name(DIR* dp, const BYTE* name, const WCHAR* long_name) {
    constexpr UINT kTries = 99;
    constexpr UINT kSlots = 256;
    std::array<std::array<BYTE, 11>, kTries> candidates;
    std::array<bool, kTries> taken{};
    std::array<BYTE, kSlots> slot{};  // candidate index + 1, 0 for empty
    for (UINT n = 0; n < kTries; n++) {
        numbered_short_name(candidates[n].data(), name, long_name, n + 1);
        UINT h = short_name_hash(candidates[n].data()) % kSlots;
        while (slot[h] != 0) h = (h + 1) % kSlots;
        slot[h] = static_cast<BYTE>(n + 1);
    }
    FRESULT res = dir_seek(dp, 0);
    while (res == FR_OK) {
        res = entry_load(dp);
        if (res != FR_OK) break;
        const BYTE* entry = dp->dir;
        if (entry[kEntryName] != kEntryDeleted && !(entry[kEntryAttributes] & kAttrVolume)) {
            for (UINT h = short_name_hash(entry) % kSlots; slot[h] != 0; h = (h + 1) % kSlots) {
                if (std::memcmp(candidates[slot[h] - 1].data(), entry, 11) == 0)
                    taken[slot[h] - 1] = true;
            }
        }
        res = dir_advance(dp, false);
    }
    if (res != FR_NO_FILE) return res;
    for (UINT n = 0; n < kTries; n++) {
        if (!taken[n]) {
            std::memcpy(dp->fn, candidates[n].data(), 11);
            dp->fn[kNameFlags] = name[kNameFlags];
            return FR_OK;
        }
    }
    return FR_DENIED;
}

// Notes a step along the folder's chain to cluster `next`; true when the chain has come back to
// a cluster it passed, that is, it loops (a chain longer than the volume's cluster count). The
// walk keeps one cluster it passed and moves it on at every power of two steps, so a loop is
// noticed within about twice the length of the chain up to and round it.
bool chain_loops(DIR* dp, DWORD next) {
    if (next == dp->chain_mark) return true;
    dp->chain_steps++;
    if ((dp->chain_steps & (dp->chain_steps - 1)) == 0) dp->chain_mark = next;
    return false;
}

UINT name_length(const WCHAR* name) {
    UINT n = 0;
    while (name[n]) n++;
    return n;
}

}  // namespace

void entry_object(const DIR* dp, FFOBJID* obj) {
    const FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) {
        set_object(dp, obj);
        return;
    }
    obj->sclust = entry_first_cluster(fs, dp->dir);
    obj->objsize = load_le32(dp->dir + kEntryFileSize);
    obj->attr = dp->dir[kEntryAttributes] & kAttrMask;
    obj->stat = 0;
}

DWORD entry_first_cluster(const FATFS* fs, const BYTE* entry) {
    DWORD cl = load_le16(entry + kEntryClusterLow);
    if (fs->fs_type == FS_FAT32)
        cl |= static_cast<DWORD>(load_le16(entry + kEntryClusterHigh)) << 16;
    return cl;
}

void entry_set_first_cluster(const FATFS* fs, BYTE* entry, DWORD clst) {
    store_le16(entry + kEntryClusterLow, static_cast<WORD>(clst));
    if (fs->fs_type == FS_FAT32)
        store_le16(entry + kEntryClusterHigh, static_cast<WORD>(clst >> 16));
}

FRESULT folder_cluster_clear(FATFS* fs, DWORD clst) {
    FRESULT res = window_flush(fs);
    if (res != FR_OK) return res;
    const LBA_t sect = cluster_to_sector(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    fs->winsect = sect;
    std::memset(fs->win, 0, kSectorSize);
    for (UINT n = 0; n < fs->csize; n++) {
        if (disk_write(fs->pdrv, fs->win, sect + n, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT dir_seek(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    const DWORD max_bytes = fs->fs_type == FS_EXFAT ? kExfatMaxFolderBytes : kMaxFolderBytes;
    if (ofs >= max_bytes || ofs % kEntrySize) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && (fs->fs_type == FS_FAT32 || fs->fs_type == FS_EXFAT)) clst = fs->dirbase;
    dp->chain_mark = clst;
    dp->chain_steps = 0;
    LBA_t sect;
    if (clst == 0) {
        if (ofs / kEntrySize >= fs->n_rootdir) return FR_INT_ERR;
        sect = fs->dirbase;
    } else {
        const DWORD cluster_bytes = static_cast<DWORD>(fs->csize) * kSectorSize;
        while (ofs >= cluster_bytes) {
            clst = chain_next(fs, &dp->obj, clst);
            if (clst == kClusterDiskError) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent || chain_loops(dp, clst)) return FR_INT_ERR;
            ofs -= cluster_bytes;
        }
        sect = cluster_to_sector(fs, clst);
        if (sect == 0) return FR_INT_ERR;
    }
    dp->clust = clst;
    dp->sect = sect + ofs / kSectorSize;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

FRESULT dir_advance(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    const DWORD ofs = dp->dptr + kEntrySize;
    if (ofs >= (fs->fs_type == FS_EXFAT ? kExfatMaxFolderBytes : kMaxFolderBytes)) dp->sect = 0;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs % kSectorSize == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / kEntrySize >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / kSectorSize & (fs->csize - 1u)) == 0) {
            DWORD clst = chain_next(fs, &dp->obj, dp->clust);
            if (clst <= 1) return FR_INT_ERR;
            if (clst == kClusterDiskError) return FR_DISK_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                // The new cluster is cleared before it joins the folder.
                clst = chain_next_or_append(fs, &dp->obj, dp->clust, folder_cluster_clear);
                if (clst == kClusterFree) return FR_DENIED;
                if (clst == kClusterBroken) return FR_INT_ERR;
                if (clst == kClusterDiskError) return FR_DISK_ERR;
                if (fs->fs_type == FS_EXFAT) {
                    dp->obj.objsize += static_cast<DWORD>(fs->csize) * kSectorSize;
                    dp->obj.stat |= kFolderGrown;
                }
            } else if (chain_loops(dp, clst)) {
                return FR_INT_ERR;
            }
            dp->clust = clst;
            dp->sect = cluster_to_sector(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

FRESULT dir_allocate(DIR* dp, UINT count) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_seek(dp, 0);
    if (res == FR_OK) {
        UINT n = 0;
        do {
            res = window_load(fs, dp->sect);
            if (res != FR_OK) break;
            const BYTE first = dp->dir[kEntryName];
            const bool unused = fs->fs_type == FS_EXFAT ? !(first & kTypeInUse)
                                                        : first == kEntryDeleted || first == 0;
            // A run that fits in one sector starts where it does not reach into the next one,
            // and a longer one at a sector's start: the entry that makes an object and the
            // entries around it then reach the drive in one sector write, which a power cut
            // cannot split.
            const UINT slot = dp->dptr % kSectorSize / kEntrySize;
            const bool may_start =
                count <= kEntriesPerSector ? slot + count <= kEntriesPerSector : slot == 0;
            if (unused && (n > 0 || may_start)) {
                if (++n == count) break;
            } else {
                n = 0;
                // An entry passed over at the folder's end no longer ends it: the run after it
                // must stay reachable.
                if (unused && first == 0) {
                    dp->dir[kEntryName] =
                        fs->fs_type == FS_EXFAT ? (kTypeFile & ~kTypeInUse) : kEntryDeleted;
                    fs->wflag = 1;
                }
            }
            res = dir_advance(dp, true);
        } while (res == FR_OK);
    }
    if (res == FR_NO_FILE) res = FR_DENIED;
    return res;
}

FRESULT dir_find_name(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) return set_find_name(dp);
    FRESULT res = dir_seek(dp, 0);
    if (res != FR_OK) return res;
    const WCHAR* name = fs->lfnbuf;
    const UINT length = name_length(name);
    LongNameRun run;
    dp->blk_ofs = kNoLongName;
    do {
        res = entry_load(dp);
        if (res != FR_OK) break;
        const BYTE* entry = dp->dir;
        const BYTE first = entry[kEntryName];
        const BYTE attr = dp->obj.attr;
        if (first == kEntryDeleted || ((attr & kAttrVolume) && attr != kAttrLongName)) {
            run.reset();
        } else if (attr == kAttrLongName) {
            run.add(entry, dp->dptr,
                    [&](const BYTE* e) { return long_entry_matches(name, length, e); });
        } else {
            const bool has_long_name = run.belongs_to(entry);
            dp->blk_ofs = has_long_name ? run.start() : kNoLongName;
            if (has_long_name && run.parts_ok()) break;
            if (!(dp->fn[kNameFlags] & kNameLossy) && std::memcmp(entry, dp->fn, 11) == 0) break;
            run.reset();
            dp->blk_ofs = kNoLongName;
        }
        res = dir_advance(dp, false);
    } while (res == FR_OK);
    return res;
}

FRESULT dir_read_entry(DIR* dp, bool label) {
    FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) return set_read_entry(dp, label);
    FRESULT res = FR_NO_FILE;
    LongNameRun run;
    while (dp->sect) {
        res = entry_load(dp);
        if (res != FR_OK) break;
        const BYTE* entry = dp->dir;
        const BYTE first = entry[kEntryName];
        const BYTE attr = dp->obj.attr;
        const bool is_label = (attr & ~AM_ARC) == kAttrVolume;
        if (first == kEntryDeleted || first == '.' || is_label != label) {
            run.reset();
        } else if (attr == kAttrLongName) {
            run.add(entry, dp->dptr,
                    [&](const BYTE* e) { return label || long_entry_copy(fs->lfnbuf, e); });
        } else if (!label || is_label) {
            dp->blk_ofs = run.belongs_to(entry) && run.parts_ok() ? run.start() : kNoLongName;
            res = FR_OK;
            break;
        }
        res = dir_advance(dp, false);
        if (res != FR_OK) break;
    }
    if (res != FR_OK) dp->sect = 0;
    return res;
}

FRESULT dir_add_entry(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* long_name = fs->lfnbuf;
    if (dp->fn[kNameFlags] & kNameIsRoot) return FR_INVALID_NAME;
    if (fs->fs_type == FS_EXFAT) return set_add_entry(dp);
    const UINT length = name_length(long_name);
    std::array<BYTE, 12> name;
    std::memcpy(name.data(), dp->fn, 12);
    FRESULT res;
    if (name[kNameFlags] & kNameLossy) {
        res = pick_numbered_short_name(dp, name.data(), long_name);
        if (res != FR_OK) return res;
    }
    UINT count = (name[kNameFlags] & kNameNeedsLong)
                     ? (length + kLongNameUnits - 1) / kLongNameUnits + 1
                     : 1;
    res = dir_allocate(dp, count);
    if (res == FR_OK && --count) {
        res = dir_seek(dp, dp->dptr - count * kEntrySize);
        if (res == FR_OK) {
            const BYTE checksum = short_name_checksum(dp->fn);
            do {
                res = window_load(fs, dp->sect);
                if (res != FR_OK) break;
                long_entry_fill(long_name, dp->dir, static_cast<BYTE>(count), checksum);
                fs->wflag = 1;
                res = dir_advance(dp, false);
            } while (res == FR_OK && --count);
        }
    }
    if (res == FR_OK) {
        res = window_load(fs, dp->sect);
        if (res == FR_OK) {
            std::memset(dp->dir, 0, kEntrySize);
            std::memcpy(dp->dir + kEntryName, dp->fn, 11);
            dp->dir[kEntryCaseFlags] = dp->fn[kNameFlags] & (kNameLowerBody | kNameLowerExtension);
            fs->wflag = 1;
        }
    }
    return res;
}

FRESULT dir_remove_entry(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (fs->fs_type == FS_EXFAT) return set_remove_entry(dp);
    // The short entry first: the object is gone with its sector, and a power cut before the
    // long-name entries follow leaves parts of a long name that belong to no entry.
    const DWORD last = dp->dptr;
    FRESULT res = window_load(fs, dp->sect);
    if (res != FR_OK) return res;
    dp->dir[kEntryName] = kEntryDeleted;
    fs->wflag = 1;
    if (dp->blk_ofs == kNoLongName) return FR_OK;
    res = dir_seek(dp, dp->blk_ofs);
    while (res == FR_OK && dp->dptr < last) {
        res = window_load(fs, dp->sect);
        if (res != FR_OK) break;
        dp->dir[kEntryName] = kEntryDeleted;
        fs->wflag = 1;
        res = dir_advance(dp, false);
    }
    if (res == FR_NO_FILE) res = FR_INT_ERR;
    return res;
}

FRESULT path_resolve(DIR* dp, const TCHAR* path, DWORD barred) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') path++;
    dp->obj.sclust = 0;
    dp->obj.objsize = 0;
    dp->obj.stat = 0;
    if (*path == 0) {
        dp->fn[kNameFlags] = kNameIsRoot;
        return dir_seek(dp, 0);
    }
    FRESULT res;
    for (;;) {
        res = name_from_segment(dp, &path);
        if (res != FR_OK) break;
        res = dir_find_name(dp);
        const BYTE flags = dp->fn[kNameFlags];
        if (res != FR_OK) {
            if (res == FR_NO_FILE && !(flags & kNameLastSegment)) res = FR_NO_PATH;
            break;
        }
        if (flags & kNameLastSegment) break;
        if (!(dp->obj.attr & AM_DIR)) {
            res = FR_NO_PATH;
            break;
        }
        res = window_load(fs, dp->sect);
        if (res != FR_OK) break;
        entry_object(dp, &dp->obj);
        if (barred != 0 && dp->obj.sclust == barred) {
            res = FR_INVALID_NAME;
            break;
        }
    }
    return res;
}

}  // namespace fat
