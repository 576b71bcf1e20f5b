// The calls on folders and on objects by path: f_opendir, f_closedir, f_readdir, f_stat,
// f_unlink, f_mkdir and f_rename.
#include <array>

#include "calls.h"
#include "directory.h"
#include "entry_sets.h"
#include "fat_format.h"
#include "fat_table.h"
#include "names.h"
#include "object_lock.h"
#include "volume.h"

using namespace fat;

namespace {

// Points the ".." entry of the FAT folder starting at cluster `folder` at `parent` (its folder's
// first cluster, 0 for the root).
FRESULT dot_dot_update(FATFS* fs, DWORD folder, DWORD parent) {
    const LBA_t sect = cluster_to_sector(fs, folder);
    if (sect == 0) return FR_INT_ERR;
    FRESULT res = window_load(fs, sect);
    if (res != FR_OK) return res;
    BYTE* entry = fs->win + kEntrySize;
    if (std::memcmp(entry, "..         ", 11) != 0) return FR_INT_ERR;
    if (fs->fs_type == FS_FAT32 && parent == fs->dirbase) parent = 0;
    entry_set_first_cluster(fs, entry, parent);
    fs->wflag = 1;
    return FR_OK;
}

// The new entry of a rename (at dn, just added) gets what the old one held besides its name:
// attributes, time stamps, clusters and size, from `kept` (the old short entry on FAT, the old
// file and stream entries on exFAT).
FRESULT renamed_entry_fill(DIR* dn, const BYTE* kept) {
    FATFS* fs = dn->obj.fs;
    if (fs->fs_type == FS_EXFAT) {
        BYTE* set = fs->dirbuf;
        std::memcpy(set + kFileAttributes, kept + kFileAttributes, kEntrySize - kFileAttributes);
        BYTE* stream = set + kEntrySize;
        const BYTE* old_stream = kept + kEntrySize;
        stream[kStreamFlags] = old_stream[kStreamFlags];
        std::memcpy(stream + kStreamValidLength, old_stream + kStreamValidLength, 8);
        std::memcpy(stream + kStreamFirstCluster, old_stream + kStreamFirstCluster,
                    kEntrySize - kStreamFirstCluster);
        return set_store(dn);
    }
    FRESULT res = window_load(fs, dn->sect);
    if (res != FR_OK) return res;
    // The name and its case flags are the new entry's own.
    dn->dir[kEntryAttributes] = kept[kEntryAttributes];
    std::memcpy(dn->dir + kEntryCaseFlags + 1, kept + kEntryCaseFlags + 1,
                kEntrySize - kEntryCaseFlags - 1);
    fs->wflag = 1;
    return FR_OK;
}

}  // namespace

extern "C" {

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    PathLookup look(path, 0);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& d = look.dj;
    FRESULT res = look.found;
    if (res == FR_OK && !(d.fn[kNameFlags] & kNameIsRoot)) {
        if (d.obj.attr & AM_DIR) {
            entry_object(&d, &d.obj);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        d.obj.id = fs->id;
        res = dir_seek(&d, 0);
    }
    if (res == FR_OK) {
        d.obj.lockid = 0;
        if (d.obj.sclust != 0) {
            DIR key = d;
            key.dptr = kFolderLockOffset;
            d.obj.lockid = object_lock_take(&key, LockAccess::read);
            if (d.obj.lockid == 0) res = FR_TOO_MANY_OPEN_FILES;
        }
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res == FR_OK) *dp = d;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = handle_check(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    object_lock_release(dp->obj.lockid);
    dp->obj.fs = nullptr;
    return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = handle_check(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fno == nullptr) return dir_seek(dp, 0);
    LongNameBuffer names(fs);
    if (!names.ok()) return FR_NOT_ENOUGH_CORE;
    res = dir_read_entry(dp, false);
    if (res == FR_NO_FILE) res = FR_OK;
    if (res == FR_OK) {
        file_info_fill(dp, fno);
        res = dir_advance(dp, false);
        if (res == FR_NO_FILE) res = FR_OK;
    }
    return res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    PathLookup look(path, 0);
    if (look.ready != FR_OK) return look.ready;
    DIR& dj = look.dj;
    FRESULT res = look.found;
    if (res == FR_OK) {
        if (dj.fn[kNameFlags] & kNameIsRoot) {
            res = FR_INVALID_NAME;
        } else if (fno != nullptr) {
            file_info_fill(&dj, fno);
        }
    }
    return res;
}

}  // extern "C"

namespace {

FRESULT unlink_found(PathLookup& look) {
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.object_result(LockAccess::remove);
    FFOBJID target{};
    target.fs = fs;
    if (res == FR_OK) {
        if (dj.obj.attr & AM_RDO) {
            res = FR_DENIED;
        } else {
            entry_object(&dj, &target);
            const DWORD first = target.sclust;
            if (dj.obj.attr & AM_DIR) {
                // A folder that is open (being read) is locked like an open file; one that holds
                // anything is refused.
                if (object_lock_held(fs, first, kFolderLockOffset)) {
                    res = FR_LOCKED;
                } else {
                    DIR sub{};
                    sub.obj = target;
                    res = first ? dir_seek(&sub, 0) : FR_INT_ERR;
                    if (res == FR_OK && fs->fs_type == FS_EXFAT) {
                        // Any entry in use counts, a damaged set too (listings pass it over).
                        bool has = false;
                        res = set_folder_has_entries(&sub, &has);
                        if (res == FR_OK && has) res = FR_DENIED;
                    } else if (res == FR_OK) {
                        res = dir_read_entry(&sub, false);
                        if (res == FR_OK) res = FR_DENIED;
                        if (res == FR_NO_FILE) res = FR_OK;
                    }
                }
            }
        }
    }
    if (res == FR_OK) res = dir_remove_entry(&dj);
    if (res == FR_OK && target.sclust != 0) res = chain_free(fs, &target, target.sclust, 0);
    return res;
}

FRESULT mkdir_at(PathLookup& look) {
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.found;
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    FFOBJID folder{};
    folder.fs = fs;
    const DWORD first = chain_next_or_append(fs, &folder, 0);
    if (first == kClusterFree) return FR_DENIED;
    if (first == kClusterBroken) return FR_INT_ERR;
    if (first == kClusterDiskError) return FR_DISK_ERR;
    folder.sclust = first;
    folder.objsize = static_cast<DWORD>(fs->csize) * kSectorSize;
    const DWORD tm = get_fattime();
    res = folder_cluster_clear(fs, first);
    if (res == FR_OK && fs->fs_type == FS_EXFAT) {
        // No "." and ".." entries: the new folder's set holds its one cluster.
        res = dir_add_entry(&dj);
        if (res == FR_OK) {
            BYTE* set = fs->dirbuf;
            store_le16(set + kFileAttributes, AM_DIR);
            BYTE* stream = set + kEntrySize;
            stream[kStreamFlags] = kStreamAllocationPossible | kStreamNoFatChain;
            store_le32(stream + kStreamFirstCluster, first);
            store_le64(stream + kStreamValidLength, folder.objsize);
            store_le64(stream + kStreamDataLength, folder.objsize);
            res = set_store(&dj);
        }
        if (res == FR_OK) res = volume_sync(fs);
        if (res != FR_OK) (void)chain_free(fs, &folder, first, 0);
        return res;
    }
    if (res == FR_OK) {
        // The "." and ".." entries of the new folder.
        BYTE* d = fs->win;
        std::memset(d, ' ', 11);
        d[kEntryName] = '.';
        d[kEntryAttributes] = AM_DIR;
        store_le32(d + kEntryModifyTime, tm);
        store_le32(d + kEntryCreateTime, tm);
        entry_set_first_cluster(fs, d, first);
        std::memcpy(d + kEntrySize, d, kEntrySize);
        d[kEntrySize + 1] = '.';
        DWORD parent = dj.obj.sclust;
        if (fs->fs_type == FS_FAT32 && parent == fs->dirbase) parent = 0;
        entry_set_first_cluster(fs, d + kEntrySize, parent);
        fs->wflag = 1;
        res = dir_add_entry(&dj);
    }
    if (res == FR_OK) {
        res = window_load(fs, dj.sect);
        if (res == FR_OK) {
            store_le32(dj.dir + kEntryModifyTime, tm);
            store_le32(dj.dir + kEntryCreateTime, tm);
            entry_set_first_cluster(fs, dj.dir, first);
            dj.dir[kEntryAttributes] = AM_DIR;
            fs->wflag = 1;
            res = volume_sync(fs);
        }
    } else {
        (void)chain_free(fs, &folder, first, 0);
    }
    return res;
}

// The new entry is written before the old one is removed: a power cut between the two leaves
// both names on the same clusters, which the repair after the cut notes (see ff.h).
FRESULT rename_found(PathLookup& look, const TCHAR* path_new) {
    FATFS* fs = look.fs;
    DIR& old_dir = look.dj;
    FRESULT res = look.object_result(LockAccess::remove);
    if (res != FR_OK) return res;
    FFOBJID moved{};
    moved.fs = fs;
    entry_object(&old_dir, &moved);
    const bool folder = (old_dir.obj.attr & AM_DIR) != 0;
    // A folder that is being read is held like an open file.
    if (folder && object_lock_held(fs, moved.sclust, kFolderLockOffset)) return FR_LOCKED;
    std::array<BYTE, 2 * kEntrySize> kept{};
    std::memcpy(kept.data(), fs->fs_type == FS_EXFAT ? fs->dirbuf : old_dir.dir,
                fs->fs_type == FS_EXFAT ? 2 * kEntrySize : kEntrySize);

    // The new path is on the volume of the old one, whatever drive it names.
    const TCHAR* rest = path_new;
    (void)volume_from_path(&rest);
    DIR new_dir{};
    new_dir.obj.fs = fs;
    res = path_resolve(&new_dir, rest, folder ? moved.sclust : 0);
    if (res == FR_OK) {
        if (new_dir.fn[kNameFlags] & kNameIsRoot) return FR_INVALID_NAME;
        // Only the object itself may hold the new name (a change of letter case).
        const bool itself =
            new_dir.obj.sclust == old_dir.obj.sclust && new_dir.dptr == old_dir.dptr;
        if (!itself) return FR_EXIST;
        res = FR_NO_FILE;
    }
    if (res != FR_NO_FILE) return res;
    const DWORD old_parent = old_dir.obj.sclust;
    res = dir_add_entry(&new_dir);
    if (res == FR_OK) res = renamed_entry_fill(&new_dir, kept.data());
    if (res == FR_OK && folder && fs->fs_type != FS_EXFAT && new_dir.obj.sclust != old_parent)
        res = dot_dot_update(fs, moved.sclust, new_dir.obj.sclust);
    if (res == FR_OK) res = dir_remove_entry(&old_dir);
    return res;
}

}  // namespace

extern "C" {

FRESULT f_unlink(const TCHAR* path) {
    PathLookup look(path, FA_WRITE);
    if (look.ready != FR_OK) return settle_after(look.fs, look.ready);
    return settle_after(look.fs, unlink_found(look));
}

FRESULT f_mkdir(const TCHAR* path) {
    PathLookup look(path, FA_WRITE);
    if (look.ready != FR_OK) return settle_after(look.fs, look.ready);
    return settle_after(look.fs, mkdir_at(look));
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    PathLookup look(path_old, FA_WRITE);
    if (look.ready != FR_OK) return settle_after(look.fs, look.ready);
    return settle_after(look.fs, rename_found(look, path_new));
}

}  // extern "C"
