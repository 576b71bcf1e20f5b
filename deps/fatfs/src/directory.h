// Folders: positions within a folder, finding, reading, adding and removing entries, and
// resolving a path to its entry.
#pragma once

#include "ff.h"

namespace fat {

// The object whose entry dp is on (just found or read, in the window on FAT, in fs->dirbuf on
// exFAT): attributes, first cluster, size and chain status, and on exFAT where its entry lies.
// `obj` may be dp's own object, which then walks the folder of the entry.
void entry_object(const DIR* dp, FFOBJID* obj);

// First cluster of the file or folder of a FAT entry, and setting it.
DWORD entry_first_cluster(const FATFS* fs, const BYTE* entry);
void entry_set_first_cluster(const FATFS* fs, BYTE* entry, DWORD clst);

// Fills cluster `clst` with zeros for a new folder; leaves its first sector in the window.
FRESULT folder_cluster_clear(FATFS* fs, DWORD clst);

// Moves dp to byte offset `ofs` of the folder starting at dp->obj.sclust (0: the root).
FRESULT dir_seek(DIR* dp, DWORD ofs);

// Moves dp to the next entry; FR_NO_FILE at the folder's end, unless `stretch`, which grows the
// folder by a cleared cluster there.
FRESULT dir_advance(DIR* dp, bool stretch);

// Finds `count` consecutive free entries (growing the folder when needed) and leaves dp on the
// last of them. A run of at most one sector's entries lies within one sector; a longer run
// starts at a sector's start.
FRESULT dir_allocate(DIR* dp, UINT count);

// Finds the entry named by the volume's long-name buffer and dp->fn in the folder at
// dp->obj.sclust; FR_NO_FILE when there is none.
FRESULT dir_find_name(DIR* dp);

// Reads the entry at dp or the next one there is: a file or folder, or with `label` the volume
// label. FR_NO_FILE (and dp->sect 0) at the end of the folder.
FRESULT dir_read_entry(DIR* dp, bool label);

// Adds an entry (with its long-name entries and, where needed, a numbered short name) for the
// name in the volume's long-name buffer and dp->fn; leaves dp on the new entry.
FRESULT dir_add_entry(DIR* dp);

// Marks the entry at dp and its long-name entries deleted, the entry first.
FRESULT dir_remove_entry(DIR* dp);

// Resolves a path (after its volume prefix) to its entry; for the root sets kNameIsRoot. A path
// that passes through the folder whose first cluster is `barred` (not 0) is FR_INVALID_NAME: a
// folder is not moved into itself.
FRESULT path_resolve(DIR* dp, const TCHAR* path, DWORD barred = 0);

}  // namespace fat
