// The repair of a volume after a power cut (volume_repair.h).
#include "volume_repair.h"

#include <algorithm>
#include <array>

#include "allocation_bitmap.h"
#include "calls.h"
#include "diskio.h"
#include "directory.h"
#include "entry_sets.h"
#include "exfat_format.h"
#include "fat_table.h"
#include "long_names.h"
#include "volume.h"
#include "volume_mark.h"

namespace fat {

namespace {

constexpr UINT kMaxDepth = 128;
constexpr DWORD kMaxMarkBytes = 32 * 1024;
constexpr UINT kMaxLongParts = (FF_MAX_LFN + kLongNameUnits - 1) / kLongNameUnits;

// The clusters of one pass, [base, base + count), found in use.
class ClusterMarks {
  public:
    ClusterMarks(BYTE* bits, DWORD base, DWORD count) : bits_(bits), base_(base), count_(count) {
        std::fill(bits_, bits_ + (count_ + 7) / 8, BYTE{0});
    }
    bool covers(DWORD c) const { return c >= base_ && c - base_ < count_; }
    bool marked(DWORD c) const { return (bits_[(c - base_) / 8] >> ((c - base_) % 8)) & 1; }
    // Marks `c` (covered); whether it was marked already.
    bool mark(DWORD c) {
        const bool was = marked(c);
        bits_[(c - base_) / 8] |= static_cast<BYTE>(1u << ((c - base_) % 8));
        return was;
    }
    DWORD base() const { return base_; }
    DWORD end() const { return base_ + count_; }

  private:
    BYTE* bits_;
    DWORD base_;
    DWORD count_;
};

// The long-name entries met since the last other entry of a folder.
class LongParts {
  public:
    // Adds a long-name entry at folder offset `offset`.
    void add(const BYTE* entry, DWORD offset) {
        const BYTE order = entry[kLongOrder];
        if (count_ == 0 || (order & kLongLastFlag)) {
            // A name starts with its last part; anything else is no name's start.
            next_ = order & static_cast<BYTE>(~kLongLastFlag);
            checksum_ = entry[kLongChecksum];
            broken_ = !(order & kLongLastFlag) || next_ == 0 || next_ > kMaxLongParts;
        } else if (order != next_ || entry[kLongChecksum] != checksum_) {
            broken_ = true;
        }
        if (count_ < offsets_.size()) {
            offsets_[count_++] = offset;
        } else {
            broken_ = true;
        }
        if (next_ > 0) next_--;
    }
    bool empty() const { return count_ == 0; }
    // Whether the entries make the whole long name of the short entry `entry`.
    bool belong_to(const BYTE* entry) const {
        return count_ > 0 && !broken_ && next_ == 0 && checksum_ == short_name_checksum(entry);
    }
    // Whether a new name starts at `entry` while parts are pending: they belong to none.
    bool starts_anew(const BYTE* entry) const {
        return count_ > 0 && (entry[kLongOrder] & kLongLastFlag);
    }
    UINT count() const { return count_; }
    DWORD offset(UINT i) const { return offsets_[i]; }
    void clear() { count_ = 0; }

  private:
    std::array<DWORD, kMaxLongParts + 1> offsets_{};
    UINT count_ = 0;
    BYTE next_ = 0;
    BYTE checksum_ = 0;
    bool broken_ = false;
};

struct Repair {
    FATFS* fs;
    ClusterMarks* marks;
    bool first_pass;  // fixes entries and chains; later passes only mark
    bool complete;    // every folder was walked
    // exFAT: the entries just walked follow a file entry whose set could not be read, so the
    // secondary entries that come next are its own, not entries of no set.
    bool in_unread_set = false;
};

DWORD cluster_bytes(const FATFS* fs) {
    return static_cast<DWORD>(fs->csize) * kSectorSize;
}

DWORD end_of_chain(const FATFS* fs) {
    switch (fs->fs_type) {
        case FS_FAT12:
            return 0xFFF;
        case FS_FAT16:
            return 0xFFFF;
        case FS_FAT32:
            return 0x0FFFFFFF;
        default:
            return kExfatEndOfChain;
    }
}

// The raw FAT entry of cluster `c` as it is stored, for the bad-cluster test.
FRESULT fat_raw(FATFS* fs, DWORD c, DWORD* value) {
    if (fs->fs_type != FS_EXFAT) {
        *value = fat_read(fs, c);
        return *value == kClusterDiskError ? FR_DISK_ERR : FR_OK;
    }
    FRESULT res = window_load(fs, fs->fatbase + c / (kSectorSize / 4));
    if (res == FR_OK) *value = load_le32(fs->win + c * 4 % kSectorSize);
    return res;
}

bool is_bad_cluster(const FATFS* fs, DWORD value) {
    switch (fs->fs_type) {
        case FS_FAT12:
            return value == 0xFF7;
        case FS_FAT16:
            return value == 0xFFF7;
        case FS_FAT32:
            return value == 0x0FFFFFF7;
        default:
            return value == 0xFFFFFFF7;
    }
}

void note_shared(FATFS* fs, DWORD first) {
    DWORD* free_slot = nullptr;
    for (DWORD& s : fs->shared) {
        if (s == first) return;
        if (s == 0 && free_slot == nullptr) free_slot = &s;
    }
    if (free_slot != nullptr) *free_slot = first;
}

// Notes the clusters of an object whose data starts at cluster `first`: `size` bytes of them
// when `sized` (cutting a longer FAT chain at the size in the first pass), else the whole
// chain (a FAT folder); `contiguous` for an exFAT object without a FAT chain. False in
// `*whole` when the chain breaks before its end.
FRESULT mark_object(Repair& r, DWORD first, QWORD size, bool sized, bool contiguous, bool* whole) {
    FATFS* fs = r.fs;
    *whole = true;
    if (first == 0) return FR_OK;
    const QWORD needed = sized ? (size + cluster_bytes(fs) - 1) / cluster_bytes(fs) : ~QWORD{0};
    if (contiguous) {
        for (QWORD i = 0; i < needed; i++) {
            const QWORD c = first + i;
            if (c < 2 || c >= fs->n_fatent) {
                *whole = false;
                return FR_OK;
            }
            const DWORD clst = static_cast<DWORD>(c);
            if (r.marks->covers(clst) && r.marks->mark(clst)) {
                note_shared(fs, first);
                return FR_OK;
            }
        }
        return FR_OK;
    }
    DWORD c = first;
    for (QWORD n = 1;; n++) {
        if (c < 2 || c >= fs->n_fatent || n > fs->n_fatent) {
            *whole = false;  // out of the volume, or a loop
            return FR_OK;
        }
        if (r.marks->covers(c) && r.marks->mark(c)) {
            note_shared(fs, first);  // another entry's chain, or a loop back into this one
            return FR_OK;
        }
        const DWORD next = fat_read(fs, c);
        if (next == kClusterDiskError) return FR_DISK_ERR;
        if (next == kClusterFree || next == kClusterBroken) {
            *whole = false;
            return FR_OK;
        }
        if (next >= fs->n_fatent) return FR_OK;  // the chain's end
        if (n == needed) {
            // The size ends here: the clusters after it were appended for data whose size
            // never reached the entry. They become unnamed and are freed with the others.
            return r.first_pass ? fat_write(fs, c, end_of_chain(fs)) : FR_OK;
        }
        c = next;
    }
}

// Marks the entry at dp deleted (FAT), or takes its in-use bit (exFAT), in the first pass.
void entry_delete(Repair& r, DIR* dp) {
    if (!r.first_pass) return;
    dp->dir[0] =
        r.fs->fs_type == FS_EXFAT ? static_cast<BYTE>(dp->dir[0] & ~kTypeInUse) : kEntryDeleted;
    r.fs->wflag = 1;
}

// Deletes the pending long-name entries of the folder dp walks, which belong to no entry.
FRESULT long_parts_delete(Repair& r, DIR* dp, LongParts* parts) {
    FRESULT res = FR_OK;
    if (r.first_pass) {
        for (UINT i = 0; i < parts->count() && res == FR_OK; i++) {
            DIR at = *dp;
            res = dir_seek(&at, parts->offset(i));
            if (res == FR_OK) res = window_load(r.fs, at.sect);
            if (res == FR_OK) entry_delete(r, &at);
        }
        if (res == FR_OK) res = window_load(r.fs, dp->sect);
    }
    parts->clear();
    return res;
}

// A folder to walk next, starting at cluster `first` (with its size on exFAT); false in
// r.complete when the folders nest too deep.
void folder_push(Repair& r, DIR* stack, UINT* depth, DWORD first, QWORD size, bool contiguous) {
    if (*depth == kMaxDepth) {
        r.complete = false;
        return;
    }
    DIR& sub = stack[(*depth)++];
    sub = DIR{};
    sub.obj.fs = r.fs;
    sub.obj.sclust = first;
    sub.obj.objsize = size;
    sub.obj.stat = contiguous ? kChainContiguous : 0;
    if (dir_seek(&sub, 0) != FR_OK) {
        r.complete = false;
        (*depth)--;
    }
}

// One entry of a FAT folder; *advance is the count of entries to move on (0: the folder ends).
FRESULT fat_entry(Repair& r, DIR* dp, LongParts* parts, DIR* stack, UINT* depth, UINT* advance) {
    const BYTE* entry = dp->dir;
    const BYTE first = entry[kEntryName];
    const BYTE attr = entry[kEntryAttributes] & kAttrMask;
    *advance = 1;
    if (first == 0) {
        *advance = 0;
        return long_parts_delete(r, dp, parts);
    }
    if (first != kEntryDeleted && attr == kAttrLongName) {
        FRESULT res = FR_OK;
        if (parts->starts_anew(entry)) res = long_parts_delete(r, dp, parts);
        parts->add(dp->dir, dp->dptr);
        return res;
    }
    const bool is_object = first != kEntryDeleted && !(attr & kAttrVolume) && first != '.';
    if (!is_object || !parts->belong_to(entry)) {
        FRESULT res = long_parts_delete(r, dp, parts);
        if (res != FR_OK || !is_object) return res;
    }
    parts->clear();
    entry = dp->dir;
    const DWORD start = entry_first_cluster(r.fs, entry);
    const bool folder = (attr & AM_DIR) != 0;
    bool whole;
    FRESULT res = mark_object(r, start, load_le32(entry + kEntryFileSize), !folder, false, &whole);
    if (res != FR_OK) return res;
    if (folder && start != 0) {
        if (whole) {
            folder_push(r, stack, depth, start, 0, false);
        } else {
            r.complete = false;
        }
    }
    return window_load(r.fs, dp->sect);
}

// One entry of an exFAT folder; *advance as for fat_entry.
FRESULT exfat_entry(Repair& r, DIR* dp, DIR* stack, UINT* depth, UINT* advance) {
    FATFS* fs = r.fs;
    const BYTE type = dp->dir[0];
    *advance = 1;
    if (type == 0) {
        *advance = 0;
        return FR_OK;
    }
    if (!(type & kTypeInUse)) {
        r.in_unread_set = false;
        return FR_OK;
    }
    if (type & kTypeSecondary) {
        if (!r.in_unread_set) entry_delete(r, dp);  // no file entry claims it
        return FR_OK;
    }
    r.in_unread_set = false;
    bool whole = true;
    FRESULT res = FR_OK;
    switch (type) {
        case kTypeBitmap:
        case kTypeUpcase:
            res = mark_object(r, load_le32(dp->dir + kCriticalFirstCluster),
                              load_le64(dp->dir + kCriticalDataLength), true, false, &whole);
            if (!whole) r.complete = false;
            return res;
        case kTypeLabel:
            return FR_OK;
        case kTypeFile:
            break;
        default:
            // Another primary entry (a volume GUID, ...) and the secondary entries it counts.
            *advance = 1u + dp->dir[kFileSecondaryCount];
            return FR_OK;
    }
    res = set_copy_in(dp);
    if (res != FR_OK && res != FR_INT_ERR) return res;
    const BYTE* set = fs->dirbuf;
    const UINT count = set[kFileSecondaryCount] + 1u;
    const bool copied = res == FR_OK;
    const bool formed = copied && set_well_formed(set);
    // The secondary entries the set claims are its own, a damaged set's as well.
    *advance = 1;
    if (copied) {
        while (*advance < count && (set[*advance * kEntrySize] & (kTypeInUse | kTypeSecondary)) ==
                                       (kTypeInUse | kTypeSecondary)) {
            (*advance)++;
        }
    }
    r.in_unread_set = !copied;
    if (!copied || set[kEntrySize] != kTypeStream) return window_load(fs, dp->sect);
    const BYTE* stream = set + kEntrySize;
    const DWORD start = load_le32(stream + kStreamFirstCluster);
    const bool contiguous = (stream[kStreamFlags] & kStreamNoFatChain) != 0;
    const QWORD size = load_le64(stream + kStreamDataLength);
    res = mark_object(r, start, size, true, contiguous, &whole);
    if (res == FR_OK && formed && (load_le16(set + kFileAttributes) & AM_DIR) && start != 0) {
        if (whole) {
            folder_push(r, stack, depth, start, size, contiguous);
        } else {
            r.complete = false;
        }
    }
    if (res == FR_OK) res = window_load(fs, dp->sect);
    return res;
}

// Walks every folder from the root, marking the clusters in use that r.marks covers.
FRESULT walk_volume(Repair& r, DIR* stack) {
    FATFS* fs = r.fs;
    if (fs->fs_type == FS_FAT32 || fs->fs_type == FS_EXFAT) {
        bool whole;
        FRESULT res = mark_object(r, fs->dirbase, 0, false, false, &whole);
        if (res != FR_OK) return res;
        if (!whole) r.complete = false;
    }
    UINT depth = 0;
    folder_push(r, stack, &depth, 0, 0, false);
    LongParts parts;
    while (depth > 0) {
        DIR* dp = &stack[depth - 1];
        const UINT level = depth;
        FRESULT res = window_load(fs, dp->sect);
        UINT advance = 0;
        if (res == FR_OK) {
            res = fs->fs_type == FS_EXFAT ? exfat_entry(r, dp, stack, &depth, &advance)
                                          : fat_entry(r, dp, &parts, stack, &depth, &advance);
        }
        if (res != FR_OK) return res;
        // A folder pushed above this one is walked first; this one goes on after it.
        dp = &stack[level - 1];
        const bool ended = advance == 0;
        for (; advance > 0 && res == FR_OK; advance--) res = dir_advance(dp, false);
        if (ended || res == FR_NO_FILE) {
            res = long_parts_delete(r, dp, &parts);
            if (res != FR_OK) return res;
            // The folder is done: on to the one it is in, or the one pushed after it.
            std::copy(stack + level, stack + depth, stack + level - 1);
            depth--;
            continue;
        }
        if (res == FR_INT_ERR) {
            r.complete = false;  // a folder chain that breaks
            std::copy(stack + level, stack + depth, stack + level - 1);
            depth--;
            continue;
        }
        if (res != FR_OK) return res;
        if (depth > level) parts.clear();
    }
    return FR_OK;
}

// Frees the clusters r.marks covers that are in use and were not marked.
FRESULT reclaim(Repair& r) {
    FATFS* fs = r.fs;
    for (DWORD c = std::max<DWORD>(2, r.marks->base()); c < r.marks->end(); c++) {
        if (r.marks->marked(c)) continue;
        if (fs->fs_type == FS_EXFAT) {
            const int used = bitmap_in_use(fs, c);
            if (used < 0) return FR_DISK_ERR;
            if (!used) continue;
        }
        DWORD raw;
        FRESULT res = fat_raw(fs, c, &raw);
        if (res != FR_OK) return res;
        if (is_bad_cluster(fs, raw)) continue;
        if (fs->fs_type == FS_EXFAT) {
            res = bitmap_mark(fs, c, false);
        } else if (raw != kClusterFree) {
            res = fat_write(fs, c, kClusterFree);
        }
        if (res != FR_OK) return res;
    }
    return FR_OK;
}

// Copies every sector of the first FAT that differs over the second.
FRESULT fat_copies_align(FATFS* fs) {
    if (fs->fs_type == FS_EXFAT || fs->n_fats != 2) return FR_OK;
    BYTE* second = fs->dirbuf;
    for (DWORD i = 0; i < fs->fsize; i++) {
        FRESULT res = window_load(fs, fs->fatbase + i);
        if (res != FR_OK) return res;
        const LBA_t copy = fs->fatbase + fs->fsize + i;
        if (disk_read(fs->pdrv, second, copy, 1) != RES_OK) return FR_DISK_ERR;
        if (std::memcmp(second, fs->win, kSectorSize) != 0 &&
            disk_write(fs->pdrv, fs->win, copy, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

}  // namespace

FRESULT volume_repair(FATFS* fs) {
    LongNameBuffer names(fs);
    if (!names.ok()) return FR_NOT_ENOUGH_CORE;
    FRESULT res = fat_copies_align(fs);
    if (res != FR_OK) return res;
    std::fill(std::begin(fs->shared), std::end(fs->shared), DWORD{0});
    auto* stack = static_cast<DIR*>(ff_memalloc(kMaxDepth * sizeof(DIR)));
    const DWORD clusters = fs->n_fatent;
    DWORD bytes = std::min<DWORD>(kMaxMarkBytes, (clusters + 7) / 8);
    BYTE* bits = nullptr;
    while (stack != nullptr && bits == nullptr && bytes >= kSectorSize / 8) {
        bits = static_cast<BYTE*>(ff_memalloc(bytes));
        if (bits == nullptr) bytes /= 2;
    }
    bool complete = stack != nullptr && bits != nullptr;
    // Pass by pass over the clusters; the entries are put right in the first pass.
    for (DWORD base = 0; complete && res == FR_OK && base < clusters; base += bytes * 8) {
        ClusterMarks marks(bits, base, std::min<DWORD>(bytes * 8, clusters - base));
        Repair r{fs, &marks, base == 0, true};
        res = walk_volume(r, stack);
        complete = r.complete;
        if (res == FR_OK && complete) res = reclaim(r);
    }
    ff_memfree(bits);
    ff_memfree(stack);
    if (res != FR_OK) return res;
    // The free-cluster count is counted again when it is next needed (and for FSInfo).
    fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag |= 1;
    res = volume_sync(fs);
    if (res == FR_OK) fs->vflag &= static_cast<BYTE>(~kVolumeNeedsRepair);
    return res;
}

bool shared_chain_release(FATFS* fs, DWORD first) {
    for (DWORD& s : fs->shared) {
        if (first != 0 && s == first) {
            s = 0;
            return true;
        }
    }
    return false;
}

}  // namespace fat
