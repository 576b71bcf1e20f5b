// Disk back end of the FAT library over image files, for tests and host tools.
//
// Provides disk_initialize, disk_status, disk_read, disk_write and disk_ioctl (diskio.h) for
// physical drives 0-3, each attached to an image file of whole 512-byte sectors. The erase block
// size reported for GET_BLOCK_SIZE is 512, the value the device's SD/eMMC glue reports, so that
// f_mkfs lays volumes out the same way on an image as on the device.
#pragma once

#include <cstdint>

#include "ff.h"

// How sectors reach the image file: through a shared memory mapping of the file (the default),
// or with a pread/pwrite system call per transfer. With the mapping, small transfers (the FAT
// and folder sectors) are a copy, fast once the pages are in, and large ones (file data) still
// go through pread/pwrite, sparing the first touch of each page its fault. Long-lived users that
// come back to the same sectors (tests, the simulator) do well with the mapping; a one-shot run
// over an image it mostly writes for the first time (the image tool) with system calls only.
enum FatfsImageDiskAccess {
    FatfsImageDiskAccessMapped,
    FatfsImageDiskAccessSyscalls,
};

// Attaches `path` (opened for reading and writing, or only reading when `read_only`) as drive
// `pdrv`; false when the file cannot be opened. A drive that is already attached is detached
// first. Where the file cannot be mapped, the drive falls back to system calls.
bool fatfs_image_disk_attach(BYTE pdrv, const char* path, bool read_only = false,
                             FatfsImageDiskAccess access = FatfsImageDiskAccessMapped);

// Detaches drive `pdrv` and closes its file; the drive then reports STA_NOINIT | STA_NODISK.
void fatfs_image_disk_detach(BYTE pdrv);

// What drive `pdrv` was asked to transfer since it was attached: disk_read and disk_write calls
// and their sectors (for tests of how the library reaches the drive).
struct FatfsImageDiskCounts {
    uint64_t reads;
    uint64_t sectors_read;
    uint64_t writes;
    uint64_t sectors_written;
};
FatfsImageDiskCounts fatfs_image_disk_counts(BYTE pdrv);

// Faults for tests of what the library and its users do when the card fails: once `writes` more
// disk_write calls (`reads` more disk_read calls) of drive `pdrv` have succeeded, every later one
// fails with RES_ERROR and transfers nothing, as a card that lost its power or went bad does.
// UINT64_MAX never fails, which is also what attaching sets.
void fatfs_image_disk_fail_after(BYTE pdrv, uint64_t writes, uint64_t reads);

// Power cuts, for tests of what a cut leaves: once `sectors` more sectors have been written to
// drive `pdrv`, its power goes. A transfer that reaches the count is cut inside: the sectors
// before the cut are written and the rest are not, so a cut may fall between any two sectors
// of a multi-sector transfer (a sector itself is written whole or not at all: the model takes a
// 512-byte sector write as atomic, which the library's ordering relies on). That transfer and every
// later one fail with RES_NOTRDY, and the drive reports STA_NOINIT, until the power is restored. 0
// cuts it at once.
void fatfs_image_disk_cut_power_after(BYTE pdrv, uint64_t sectors);
void fatfs_image_disk_restore_power(BYTE pdrv);
bool fatfs_image_disk_powered(BYTE pdrv);

// Checkpoints of drive `pdrv`'s content, so that a test tries many cuts from one starting state
// without copying the image: from a checkpoint on, the drive keeps the old content of every
// sector it writes, and a rewind puts all of them back (and starts again from the same
// checkpoint). A nested checkpoint starts a newer one on top (false without a checkpoint);
// rewinds then go back to it, until a release drops it and keeps its changes. Rewind and release
// give false when there is nothing to go back to or a sector could not be put back.
void fatfs_image_disk_checkpoint(BYTE pdrv);
bool fatfs_image_disk_checkpoint_nested(BYTE pdrv);
bool fatfs_image_disk_rewind(BYTE pdrv);
bool fatfs_image_disk_release(BYTE pdrv);

// A digest of what the sectors written since the oldest checkpoint hold now: two states reached
// from one checkpoint with the same digest hold the same content (tests check each distinct
// state once). 0 without a checkpoint.
uint64_t fatfs_image_disk_digest(BYTE pdrv);

// Creates (or truncates) `path` as a sparse image of `bytes` bytes; false on failure.
bool fatfs_image_disk_create(const char* path, uint64_t bytes);
