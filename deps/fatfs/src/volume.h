// Volumes: the table of registered volume objects, the window buffer through which the FAT and
// folder sectors are read and written, mounting, and writing a volume's state back.
#pragma once

#include "ff.h"

namespace fat {

// The registered volume object of each logical volume, or null.
extern FATFS* g_volumes[FF_VOLUMES];

// Logical volume number from the "N:" prefix of *path, advancing past it; 0 when there is no
// prefix, -1 for an invalid drive.
int volume_from_path(const TCHAR** path);

// Finds the volume of a path, mounting it when needed (again after a format or a change of
// medium); moves *path past the drive prefix. `mode` holds FA_WRITE (or an open mode that
// creates) for calls that write: the volume is then prepared for the change.
FRESULT volume_mount(const TCHAR** path, FATFS** rfs, BYTE mode);

// Before a call changes the volume: marks it in use (volume_mark.h) and, when it was found
// marked at its mount, repairs it first (volume_repair.h). The call settles it at its end.
FRESULT volume_prepare_for_change(FATFS* fs);

// Forgets every object lock held on `fs` and marks it unmounted, so that its handles are refused
// from now on. Used by unmount, by f_mkfs and by f_fdisk.
void volume_invalidate(FATFS* fs);

// Writes the window back when it holds changes; a FAT sector goes to both FATs.
FRESULT window_flush(FATFS* fs);

// Makes the window hold sector `sect`, writing its old content back first.
FRESULT window_load(FATFS* fs, LBA_t sect);

// Writes everything the volume holds back: the window, the FSInfo sector of FAT32 (when its
// counts changed), and a CTRL_SYNC to the drive.
FRESULT volume_sync(FATFS* fs);

// Fills a whole FSInfo sector with the free-cluster count and the next-free hint.
void fsinfo_fill(BYTE* sector, DWORD free_clusters, DWORD next_free);

}  // namespace fat
