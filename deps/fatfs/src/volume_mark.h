// The mark a volume carries on the disk while it is being changed, so that a power cut in the
// middle of a change is noticed at the next mount: on FAT16 and FAT32 the clean bit of FAT
// entry 1 (cleared while in use, in both FATs), on exFAT the VolumeDirty flag of the boot
// sector (outside its checksum). FAT12 has no such mark: its volumes are not marked.
//
// A call that writes marks the volume before its first change (volume_mount does so for the
// calls that write) and settles it at its end: once nothing of the volume is open for writing,
// everything is written back and the mark is cleared, last. A volume found marked at its mount
// (FATFS.vflag) is repaired (volume_repair.h) before the next call that writes changes it.
#pragma once

#include "ff.h"

namespace fat {

// FATFS.vflag bits.
constexpr BYTE kVolumeMarked = 0x01;
constexpr BYTE kVolumeNeedsRepair = 0x02;

// At a mount (the volume's layout known): whether the disk holds the mark, in either FAT on
// FAT16/32; sets vflag to match.
FRESULT volume_mark_read(FATFS* fs);

// Writes the mark unless it is there.
FRESULT volume_mark_in_use(FATFS* fs);

// Whether the files open for writing keep the mark when the volume settles: they do, unless the
// caller has synced every one of them (f_settle).
enum class OpenWriters { KeepTheMark, Synced };

// When nothing of the volume is open for writing (or every file open for writing was synced and
// `writers` says so) and the repair noted no chain that two entries name: writes everything back
// (volume_sync) and then clears the mark. Otherwise only writes back. A later change through a
// file still open marks the volume again (volume_mark_in_use).
FRESULT volume_settle(FATFS* fs, OpenWriters writers = OpenWriters::KeepTheMark);

}  // namespace fat
