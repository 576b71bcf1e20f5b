// The calls on folders and on objects by path: f_opendir, f_closedir, f_readdir, f_stat,
// f_unlink and f_mkdir.
#include "calls.h"
#include "directory.h"
#include "entry_sets.h"
#include "fat_format.h"
#include "fat_table.h"
#include "names.h"
#include "object_lock.h"
#include "volume.h"

using namespace fat;

extern "C" {

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    // Cleared before anything else, so every failed return leaves the handle with no volume; only
    // a successful open writes a live handle into *dp.
    dp->obj.fs = nullptr;
    PathLookup look(path, 0);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& d = look.dj;
    FRESULT res = look.found;
    // The root has no entry of its own and d.obj already describes it; any other match must be a
    // folder, and entry_object loads its start cluster and size into d.obj.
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
        // An object whose start cluster is 0 takes no lock. The lock key is a copy of the DIR with
        // dptr set to kFolderLockOffset, the same key f_unlink tests with object_lock_held.
        if (d.obj.sclust != 0) {
            DIR key = d;
            key.dptr = kFolderLockOffset;
            d.obj.lockid = object_lock_take(&key, LockAccess::read);
            if (d.obj.lockid == 0) res = FR_TOO_MANY_OPEN_FILES;
        }
    }
    // A missing name while opening a folder is reported as a missing path, whatever step produced
    // FR_NO_FILE.
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res == FR_OK) *dp = d;
    return res;
}

// Releases the read lock f_opendir took (lockid stays 0 when none was taken) and clears fs to end
// the handle.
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
    // A null fno reads nothing and rewinds the folder to its first entry.
    if (fno == nullptr) return dir_seek(dp, 0);
    // Holds the long-name working memory for this read; when it cannot be had the call fails with
    // FR_NOT_ENOUGH_CORE before touching dp.
    LongNameBuffer names(fs);
    if (!names.ok()) return FR_NOT_ENOUGH_CORE;
    res = dir_read_entry(dp, false);
    // Reaching the end of the folder is reported as FR_OK, and fno is still filled from dp.
    if (res == FR_NO_FILE) res = FR_OK;
    if (res == FR_OK) {
        file_info_fill(dp, fno);
        // Steps past the entry just read so the next call returns the following one; running off
        // the end is also FR_OK.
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
        // The root has no entry to describe, so asking for it is FR_INVALID_NAME; a null fno only
        // checks that the path exists.
        if (dj.fn[kNameFlags] & kNameIsRoot) {
            res = FR_INVALID_NAME;
        } else if (fno != nullptr) {
            file_info_fill(&dj, fno);
        }
    }
    return res;
}

FRESULT f_unlink(const TCHAR* path) {
    PathLookup look(path, FA_WRITE);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.object_result(LockAccess::remove);
    // target stays zeroed, with sclust 0, unless entry_object reads the entry, so chain_free is
    // skipped on every path that fails before that.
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
                    // A folder whose start cluster is 0 is inconsistent (FR_INT_ERR). Reading one
                    // entry decides emptiness: finding any entry means FR_DENIED, and FR_NO_FILE
                    // means empty, so removal goes on.
                    res = first ? dir_seek(&sub, 0) : FR_INT_ERR;
                    if (res == FR_OK) {
                        res = dir_read_entry(&sub, false);
                        if (res == FR_OK) res = FR_DENIED;
                        if (res == FR_NO_FILE) res = FR_OK;
                    }
                }
            }
        }
    }
    // The entry is removed before its cluster chain is freed, and volume_sync writes both changes
    // out.
    if (res == FR_OK) res = dir_remove_entry(&dj);
    if (res == FR_OK && target.sclust != 0) res = chain_free(fs, &target, target.sclust, 0);
    if (res == FR_OK) res = volume_sync(fs);
    return res;
}

// The path must not exist (FR_EXIST if it does); any lookup result other than FR_NO_FILE is
// returned as it is.
FRESULT f_mkdir(const TCHAR* path) {
    PathLookup look(path, FA_WRITE);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.found;
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    FFOBJID folder{};
    folder.fs = fs;
    // Passing 0 starts a new chain of one cluster; the three special returns map to FR_DENIED,
    // FR_INT_ERR and FR_DISK_ERR before any entry is written.
    const DWORD first = chain_next_or_append(fs, &folder, 0);
    if (first == kClusterFree) return FR_DENIED;
    if (first == kClusterBroken) return FR_INT_ERR;
    if (first == kClusterDiskError) return FR_DISK_ERR;
    folder.sclust = first;
    // The new folder is exactly one cluster, e.g. 8 sectors per cluster gives 8 * kSectorSize
    // bytes.
    folder.objsize = static_cast<DWORD>(fs->csize) * kSectorSize;
    // One timestamp serves as both create and modify time of the dot entries and of the new entry.
    const DWORD tm = get_fattime();
    // The cluster is cleared before any entry refers to it.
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
        // On any failure in the exFAT path the cluster is freed; the free's own result is ignored
        // so the first error is returned.
        if (res != FR_OK) (void)chain_free(fs, &folder, first, 0);
        return res;
    }
    if (res == FR_OK) {
        // The "." and ".." entries of the new folder.
        BYTE* d = fs->win;
        // The 11-byte name field is padded with spaces; "." is built first, then copied and given
        // a second '.' to make "..".
        std::memset(d, ' ', 11);
        d[kEntryName] = '.';
        d[kEntryAttributes] = AM_DIR;
        store_le32(d + kEntryModifyTime, tm);
        store_le32(d + kEntryCreateTime, tm);
        entry_set_first_cluster(fs, d, first);
        std::memcpy(d + kEntrySize, d, kEntrySize);
        d[kEntrySize + 1] = '.';
        DWORD parent = dj.obj.sclust;
        // ".." records cluster 0 when the parent is the root of a FAT32 volume (its dirbase
        // cluster).
        if (fs->fs_type == FS_FAT32 && parent == fs->dirbase) parent = 0;
        entry_set_first_cluster(fs, d + kEntrySize, parent);
        // The dot entries are built in the sector window fs->win, and wflag marks that window to
        // be written.
        fs->wflag = 1;
        res = dir_add_entry(&dj);
    }
    // dir_add_entry may move the window, so window_load rereads the new entry's sector before
    // filling it. If any step fails, the new cluster is freed.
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

}  // extern "C"
