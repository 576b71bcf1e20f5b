// exFAT entry sets: a file or folder is a file entry, a stream extension entry (first cluster,
// sizes, name length and hash) and the entries of its name, guarded by one checksum. A set is
// read into and written from the volume's entry-set buffer (fs->dirbuf), as it may span
// sectors and clusters of its folder.
#pragma once

#include "exfat_format.h"

namespace fat {

// Entries of the longest set: the file and stream entries and the name entries of FF_MAX_LFN
// units.
constexpr UINT kMaxSetEntries = 2 + (FF_MAX_LFN + kUnitsPerNameEntry - 1) / kUnitsPerNameEntry;
constexpr UINT kSetBufferSize = kMaxSetEntries * kEntrySize;
// After the entry-set buffer: room for three names of FF_MAX_LFN units, as lookups fold them
// with the volume's up-case table (the name looked for, and a set's name before and after).
constexpr UINT kFoldBufferSize = 3 * FF_MAX_LFN * sizeof(WCHAR);

// The folding area after fs->dirbuf.
inline WCHAR* fold_buffer(FATFS* fs) {
    return reinterpret_cast<WCHAR*>(fs->dirbuf + kSetBufferSize);
}

// Checksum of the set in `set` (its entry count from the file entry).
WORD set_checksum(const BYTE* set);

// Hash of a name of `length` UTF-16 units: the checksum of its units mapped by the volume's
// up-case table.
FRESULT name_hash(FATFS* fs, const WCHAR* name, UINT length, WORD* hash);

// The hash of a name already mapped by the up-case table.
WORD folded_name_hash(const WCHAR* folded, UINT length);

// Name unit `i` of the set in `set`, and its length in units.
WCHAR set_name_unit(const BYTE* set, UINT i);
inline UINT set_name_length(const BYTE* set) {
    return set[kEntrySize + kStreamNameLength];
}

// Reads the set whose file entry dp is on into fs->dirbuf; dp stays on the file entry.
// FR_INT_ERR for a set that breaks the format or fails its checksum.
FRESULT set_load(DIR* dp);

// Copies the entries of the set whose file entry dp is on into fs->dirbuf without checking them
// (dp stays there): FR_INT_ERR when its entry count is out of range or the folder ends first.
FRESULT set_copy_in(DIR* dp);

// Whether the set in `set` has the entries of its format (its checksum aside): a stream entry,
// the name entries its name length needs, and further secondary entries in use.
bool set_well_formed(const BYTE* set);

// Writes fs->dirbuf back as the set at dp, with a new checksum; dp stays on the file entry. The
// sectors go to the drive last first, so that the sector of the file entry, which makes the set
// (and holds its stream entry: see dir_allocate), is written last: a power cut between them
// leaves the set as it was or, for a new set, secondary entries without a file entry, which
// belong to no set.
FRESULT set_store(DIR* dp);

// The object of the set in fs->dirbuf: attributes, first cluster, size and chain status; and
// where its set lies (the folder dp walks and dp's offset, dp on its file entry).
void set_object(const DIR* dp, FFOBJID* obj);

// Moves dp onto the set of object `obj` in the folder holding it (obj's c_scl, c_size, c_ofs)
// and loads the set.
FRESULT set_load_of(DIR* dp, const FFOBJID* obj);

// Finds the set named by the volume's long-name buffer in the folder dp walks, ignoring case as
// the volume's up-case table folds names, and loads it; FR_NO_FILE when there is none. A set
// that breaks the format or fails its checksum is passed over, so the rest of the folder stays
// reachable; FR_INT_ERR when the only set of the name is such a one (its name entries still
// read as the name).
FRESULT set_find_name(DIR* dp);

// Reads the set at dp or the next one there is (or with `label` the volume label entry, not
// loaded), passing over sets that break the format or fail their checksum. FR_NO_FILE (and
// dp->sect 0) at the end of the folder.
FRESULT set_read_entry(DIR* dp, bool label);

// Whether the folder dp walks holds any entry in use (damaged sets included); false at the end.
FRESULT set_folder_has_entries(DIR* dp, bool* has);

// Adds a set for the name in the volume's long-name buffer, with no clusters, attributes 0 and
// the time stamps of now; leaves it in fs->dirbuf and dp on its file entry.
FRESULT set_add_entry(DIR* dp);

// Marks the set at dp no longer in use, its file entry first: a power cut after it leaves
// secondary entries that belong to no set.
FRESULT set_remove_entry(DIR* dp);

// Writes the size and chain status of the folder dp walks into its entry, when it grew
// (kFolderGrown); the root has no entry.
FRESULT folder_size_store(DIR* dp);

}  // namespace fat
