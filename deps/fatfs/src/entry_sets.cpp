// exFAT entry sets (entry_sets.h).
#include "entry_sets.h"

#include <algorithm>
#include <array>

#include "directory.h"
#include "fat_table.h"
#include "text.h"
#include "upcase_table.h"
#include "volume.h"

namespace fat {

namespace {

// Gives the byte offset of name unit `i`. Name entries begin at entry 2, each holding
// kUnitsPerNameEntry two-byte units from kNameUnits on. For example, unit kUnitsPerNameEntry + 1
// lies in entry 3 at kNameUnits + 2.
UINT name_offset(UINT i) {
    return (2 + i / kUnitsPerNameEntry) * kEntrySize + kNameUnits + i % kUnitsPerNameEntry * 2;
}

// Whether the name of the set in fs->dirbuf, folded by the volume's up-case table, is `folded`
// (`length` units). Uses the window for a volume's own table: the caller loads its sector again.
FRESULT set_name_matches(FATFS* fs, const WCHAR* folded, UINT length, bool* matches) {
    *matches = false;
    const BYTE* set = fs->dirbuf;
    // A different length rejects the set without folding it.
    if (set_name_length(set) != length) return FR_OK;
    // The first FF_MAX_LFN units of the fold buffer hold the caller's folded name, so the set's
    // units and their folding go in the two areas after it.
    WCHAR* units = fold_buffer(fs) + FF_MAX_LFN;
    WCHAR* units_folded = units + FF_MAX_LFN;
    for (UINT i = 0; i < length; i++) units[i] = set_name_unit(set, i);
    FRESULT res = upcase_map_name(fs, units, length, units_folded);
    if (res != FR_OK) return res;
    *matches = std::equal(units_folded, units_folded + length, folded);
    return FR_OK;
}

}  // namespace

bool set_well_formed(const BYTE* set) {
    // The count is the file entry plus its secondary entries.
    const UINT count = set[kFileSecondaryCount] + 1u;
    const UINT length = set_name_length(set);
    const UINT names = (length + kUnitsPerNameEntry - 1) / kUnitsPerNameEntry;
    // Entry 1 must be the stream and the name must not be empty. The file entry, stream and name
    // entries must fit the count: a name spanning three name entries needs a count of at least 5.
    if (set[kEntrySize] != kTypeStream || length == 0 || 2 + names > count) return false;
    for (UINT i = 2; i < count; i++) {
        const BYTE type = set[i * kEntrySize];
        // Entries after the name entries may be of any type, but must be in-use secondaries.
        if (i < 2 + names ? type != kTypeName
                          : (type & (kTypeInUse | kTypeSecondary)) != (kTypeInUse | kTypeSecondary))
            return false;
    }
    return true;
}

FRESULT set_copy_in(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* set = fs->dirbuf;
    FRESULT res = window_load(fs, dp->sect);
    if (res != FR_OK) return res;
    // dp must sit on a file entry.
    if (dp->dir[0] != kTypeFile) return FR_INT_ERR;
    const UINT count = dp->dir[kFileSecondaryCount] + 1u;
    // A set needs at least a file, a stream and one name entry, and must fit the set buffer.
    if (count < 3 || count > kMaxSetEntries) return FR_INT_ERR;
    // dp is put back afterwards, so the caller stays on the file entry.
    const DIR start = *dp;
    for (UINT i = 0;;) {
        std::memcpy(set + i * kEntrySize, dp->dir, kEntrySize);
        if (++i == count) break;
        res = dir_advance(dp, false);
        if (res == FR_OK) res = window_load(fs, dp->sect);
        if (res != FR_OK) break;
    }
    *dp = start;
    // A folder that ends before the set does is a damaged set.
    if (res == FR_NO_FILE) return FR_INT_ERR;  // the folder ends within the set
    return res;
}

namespace {

UINT name_length(const WCHAR* name) {
    UINT n = 0;
    while (name[n]) n++;
    return n;
}

}  // namespace

WORD set_checksum(const BYTE* set) {
    const UINT bytes = (set[kFileSecondaryCount] + 1u) * kEntrySize;
    WORD sum = 0;
    for (UINT i = 0; i < bytes; i++) {
        // The checksum field itself is left out of the sum.
        if (i == kFileSetChecksum || i == kFileSetChecksum + 1) continue;
        sum = sum16_step(sum, set[i]);
    }
    return sum;
}

WORD folded_name_hash(const WCHAR* folded, UINT length) {
    WORD sum = 0;
    for (UINT i = 0; i < length; i++) {
        // Each unit adds its low byte, then its high byte.
        sum = sum16_step(sum, static_cast<BYTE>(folded[i]));
        sum = sum16_step(sum, static_cast<BYTE>(folded[i] >> 8));
    }
    return sum;
}

FRESULT name_hash(FATFS* fs, const WCHAR* name, UINT length, WORD* hash) {
    WCHAR* folded = fold_buffer(fs);
    FRESULT res = upcase_map_name(fs, name, length, folded);
    if (res != FR_OK) return res;
    *hash = folded_name_hash(folded, length);
    return FR_OK;
}

WCHAR set_name_unit(const BYTE* set, UINT i) {
    return load_le16(set + name_offset(i));
}

FRESULT set_load(DIR* dp) {
    FRESULT res = set_copy_in(dp);
    if (res != FR_OK) return res;
    const BYTE* set = dp->obj.fs->dirbuf;
    // A set counts as loaded only when it is both well formed and its stored checksum matches;
    // otherwise the result is FR_INT_ERR.
    return set_well_formed(set) && set_checksum(set) == load_le16(set + kFileSetChecksum)
               ? FR_OK
               : FR_INT_ERR;
}

FRESULT set_store(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* set = fs->dirbuf;
    const UINT count = set[kFileSecondaryCount] + 1u;
    // The checksum is recomputed from the buffer before writing, so edits made by callers are
    // covered.
    store_le16(set + kFileSetChecksum, set_checksum(set));
    // Where each entry lies, walking the folder once; then the sectors, last first.
    std::array<LBA_t, kMaxSetEntries> sectors;
    std::array<UINT, kMaxSetEntries> offsets;
    const DIR start = *dp;
    FRESULT res = FR_OK;
    for (UINT i = 0;;) {
        sectors[i] = dp->sect;
        offsets[i] = dp->dptr % kSectorSize;
        if (++i == count) break;
        res = dir_advance(dp, false);
        if (res != FR_OK) break;
    }
    *dp = start;
    if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    // Sectors are written last first, so the file entry's sector, which holds the checksum, is the
    // last loaded into the window.
    for (UINT i = count; i-- > 0;) {
        res = window_load(fs, sectors[i]);
        if (res != FR_OK) return res;
        std::memcpy(fs->win + offsets[i], set + i * kEntrySize, kEntrySize);
        fs->wflag = 1;
    }
    return FR_OK;
}

void set_object(const DIR* dp, FFOBJID* obj) {
    const BYTE* set = dp->obj.fs->dirbuf;
    const BYTE* stream = set + kEntrySize;
    // The folder first: obj may be dp's own object.
    obj->c_scl = dp->obj.sclust;
    // c_size keeps the folder size with its low 8 bits dropped and uses that low byte for the
    // folder's contiguous flag; set_load_of splits them again.
    obj->c_size =
        (static_cast<DWORD>(dp->obj.objsize) & 0xFFFFFF00) | (dp->obj.stat & kChainContiguous);
    obj->c_ofs = dp->dptr;
    obj->attr = static_cast<BYTE>(load_le16(set + kFileAttributes) & kExfatAttrMask);
    obj->sclust = load_le32(stream + kStreamFirstCluster);
    obj->objsize = load_le64(stream + kStreamDataLength);
    // A stream marked as having no FAT chain makes the object contiguous.
    obj->stat = (stream[kStreamFlags] & kStreamNoFatChain) ? kChainContiguous : 0;
}

FRESULT set_load_of(DIR* dp, const FFOBJID* obj) {
    FATFS* fs = obj->fs;
    *dp = DIR{};
    dp->obj.fs = fs;
    dp->obj.sclust = obj->c_scl;
    dp->obj.objsize = obj->c_size & 0xFFFFFF00;
    dp->obj.stat = static_cast<BYTE>(obj->c_size & 0xFF);
    FRESULT res = dir_seek(dp, obj->c_ofs);
    if (res == FR_OK) res = set_load(dp);
    return res;
}

FRESULT set_find_name(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* name = fs->lfnbuf;
    const UINT length = name_length(name);
    // The name as the volume folds it, and its hash: only a set of the same hash (or a damaged
    // one, whose hash may be what is damaged) has its own name folded and compared.
    WCHAR* folded = fold_buffer(fs);
    FRESULT res = upcase_map_name(fs, name, length, folded);
    if (res != FR_OK) return res;
    const WORD hash = folded_name_hash(folded, length);
    bool damaged_match = false;
    res = dir_seek(dp, 0);
    while (res == FR_OK) {
        res = window_load(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE type = dp->dir[0];
        // Type 0 ends the folder's entries.
        if (type == 0) break;
        if (type == kTypeFile) {
            res = set_copy_in(dp);
            // FR_INT_ERR from the copy marks the set as damaged, and the scan goes on.
            if (res != FR_OK && res != FR_INT_ERR) break;
            const BYTE* set = fs->dirbuf;
            const bool formed = res == FR_OK && set_well_formed(set);
            const bool damaged = !formed || set_checksum(set) != load_le16(set + kFileSetChecksum);
            // A formed set is compared when its hash equals the name's, or when it is damaged. A
            // set whose shape is broken is never compared.
            const bool candidate =
                formed && (damaged || load_le16(set + kEntrySize + kStreamNameHash) == hash);
            bool matches = false;
            if (candidate) {
                res = set_name_matches(fs, folded, length, &matches);
                // Comparing may have used the window for the up-case table, so the folder sector
                // is loaded again before dir_advance.
                if (res == FR_OK) res = window_load(fs, dp->sect);
                if (res != FR_OK) break;
            }
            // A damaged match is only noted; a sound match found later still wins.
            if (matches && damaged) damaged_match = true;
            if (matches && !damaged) {
                dp->obj.attr = static_cast<BYTE>(load_le16(set + kFileAttributes) & kExfatAttrMask);
                dp->blk_ofs = dp->dptr;
                return FR_OK;
            }
            // Clears a possible FR_INT_ERR so the scan continues.
            res = FR_OK;
        }
        res = dir_advance(dp, false);
    }
    // A name found only in a damaged set gives FR_INT_ERR rather than FR_NO_FILE, which would tell
    // a caller the name is free.
    if (res == FR_OK || res == FR_NO_FILE) return damaged_match ? FR_INT_ERR : FR_NO_FILE;
    return res;
}

FRESULT set_read_entry(DIR* dp, bool label) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    while (dp->sect) {
        res = window_load(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE type = dp->dir[0];
        if (type == 0) {
            res = FR_NO_FILE;
            break;
        }
        // For a label, dp is left on the label entry with FR_OK.
        if (label && type == kTypeLabel) break;
        if (!label && type == kTypeFile) {
            res = set_load(dp);
            if (res == FR_OK) {
                dp->obj.attr =
                    static_cast<BYTE>(load_le16(fs->dirbuf + kFileAttributes) & kExfatAttrMask);
                dp->blk_ofs = dp->dptr;
                break;
            }
            // A damaged set is passed over: the entries after it are still listed.
            if (res != FR_INT_ERR) break;
        }
        res = dir_advance(dp, false);
        if (res != FR_OK) break;
    }
    // dp->sect 0 marks the end for later reads.
    if (res != FR_OK) dp->sect = 0;
    return res;
}

FRESULT set_folder_has_entries(DIR* dp, bool* has) {
    FATFS* fs = dp->obj.fs;
    *has = false;
    FRESULT res = dir_seek(dp, 0);
    while (res == FR_OK) {
        res = window_load(fs, dp->sect);
        if (res != FR_OK) return res;
        const BYTE type = dp->dir[0];
        if (type == 0) return FR_OK;
        // An entry of any type with its in-use bit set makes the folder non-empty.
        if (type & kTypeInUse) {
            *has = true;
            return FR_OK;
        }
        res = dir_advance(dp, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT set_add_entry(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    const WCHAR* name = fs->lfnbuf;
    const UINT length = name_length(name);
    // The set is a file entry, a stream and enough name entries: a name that fills exactly one
    // name entry gives 3.
    const UINT count = 2 + (length + kUnitsPerNameEntry - 1) / kUnitsPerNameEntry;
    WORD hash;
    FRESULT res = name_hash(fs, name, length, &hash);
    if (res == FR_OK) res = dir_allocate(dp, count);
    if (res != FR_OK) return res;
    // dir_allocate leaves dp on the last entry of the run; the set starts count - 1 entries before
    // it.
    const DWORD first = dp->dptr - (count - 1) * kEntrySize;
    // dir_allocate may have grown the folder, so its new size is stored in the parent before the
    // set is written.
    res = folder_size_store(dp);
    if (res == FR_OK) res = dir_seek(dp, first);
    if (res != FR_OK) return res;
    BYTE* set = fs->dirbuf;
    std::memset(set, 0, count * kEntrySize);
    set[0] = kTypeFile;
    set[kFileSecondaryCount] = static_cast<BYTE>(count - 1);
    // Creation, modification and access times get the same stamp.
    const DWORD tm = get_fattime();
    store_le32(set + kFileCreateTime, tm);
    store_le32(set + kFileModifyTime, tm);
    store_le32(set + kFileAccessTime, tm);
    BYTE* stream = set + kEntrySize;
    stream[0] = kTypeStream;
    stream[kStreamFlags] = kStreamAllocationPossible;
    stream[kStreamNameLength] = static_cast<BYTE>(length);
    store_le16(stream + kStreamNameHash, hash);
    for (UINT i = 2; i < count; i++) set[i * kEntrySize] = kTypeName;
    for (UINT i = 0; i < length; i++) store_le16(set + name_offset(i), name[i]);
    res = set_store(dp);
    // blk_ofs points at the file entry, as set_find_name and set_read_entry leave it.
    if (res == FR_OK) dp->blk_ofs = dp->dptr;
    return res;
}

FRESULT set_remove_entry(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = window_load(fs, dp->sect);
    if (res != FR_OK) return res;
    const UINT count = dp->dir[kFileSecondaryCount] + 1u;
    for (UINT i = 0;;) {
        // Clearing the in-use bit frees each entry of the set in turn, starting with the file
        // entry.
        dp->dir[0] &= static_cast<BYTE>(~kTypeInUse);
        fs->wflag = 1;
        if (++i == count) break;
        res = dir_advance(dp, false);
        if (res == FR_OK) res = window_load(fs, dp->sect);
        if (res != FR_OK) break;
    }
    // A folder that ends within the set means a damaged set.
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

FRESULT folder_size_store(DIR* dp) {
    if (!(dp->obj.stat & kFolderGrown)) return FR_OK;
    // The flag is cleared before the store; if the store fails, it is not tried again.
    dp->obj.stat &= static_cast<BYTE>(~kFolderGrown);
    // The root (first cluster 0) has no entry set to hold its size.
    if (dp->obj.sclust == 0) return FR_OK;
    DIR parent;
    // The folder's own set, in its parent, is located through the c_ fields of dp->obj.
    FRESULT res = set_load_of(&parent, &dp->obj);
    if (res != FR_OK) return res;
    BYTE* stream = dp->obj.fs->dirbuf + kEntrySize;
    store_le64(stream + kStreamValidLength, dp->obj.objsize);
    // Valid length and data length both take the folder's new size.
    store_le64(stream + kStreamDataLength, dp->obj.objsize);
    stream[kStreamFlags] = static_cast<BYTE>(
        kStreamAllocationPossible | ((dp->obj.stat & kChainContiguous) ? kStreamNoFatChain : 0));
    return set_store(&parent);
}

}  // namespace fat
