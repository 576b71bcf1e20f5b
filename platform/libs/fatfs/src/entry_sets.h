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

// Checksum of the set in `set` (its entry count from the file entry).
WORD set_checksum(const BYTE* set);

// Hash of a name of `length` UTF-16 units: the checksum of its units mapped by the volume's
// up-case table.
FRESULT name_hash(FATFS* fs, const WCHAR* name, UINT length, WORD* hash);

// Name unit `i` of the set in `set`, and its length in units.
WCHAR set_name_unit(const BYTE* set, UINT i);
inline UINT set_name_length(const BYTE* set) {
    return set[kEntrySize + kStreamNameLength];
}

// Reads the set whose file entry dp is on into fs->dirbuf; dp stays on the file entry.
// FR_INT_ERR for a set that breaks the format or fails its checksum.
FRESULT set_load(DIR* dp);

// Writes fs->dirbuf back as the set at dp, with a new checksum; dp stays on the file entry.
FRESULT set_store(DIR* dp);

// The object of the set in fs->dirbuf: attributes, first cluster, size and chain status; and
// where its set lies (the folder dp walks and dp's offset, dp on its file entry).
void set_object(const DIR* dp, FFOBJID* obj);

// Moves dp onto the set of object `obj` in the folder holding it (obj's c_scl, c_size, c_ofs)
// and loads the set.
FRESULT set_load_of(DIR* dp, const FFOBJID* obj);

// Finds the set named by the volume's long-name buffer in the folder dp walks, ignoring case,
// and loads it; FR_NO_FILE when there is none.
FRESULT set_find_name(DIR* dp);

// Reads the set at dp or the next one there is (or with `label` the volume label entry, not
// loaded). FR_NO_FILE (and dp->sect 0) at the end of the folder.
FRESULT set_read_entry(DIR* dp, bool label);

// Adds a set for the name in the volume's long-name buffer, with no clusters, attributes 0 and
// the time stamps of now; leaves it in fs->dirbuf and dp on its file entry.
FRESULT set_add_entry(DIR* dp);

// Marks the set at dp no longer in use.
FRESULT set_remove_entry(DIR* dp);

// Writes the size and chain status of the folder dp walks into its entry, when it grew
// (kFolderGrown); the root has no entry.
FRESULT folder_size_store(DIR* dp);

}  // namespace fat
