// Configuration of the FAT file system library: the options the firmware relies on.
//
// Long names with a UTF-8 API, two logical volumes mapped onto partitions 1 and 2 of physical
// drive 0, the object lock, f_mkfs/f_fdisk and the volume label calls. Sector size is fixed at
// 512 bytes and partitions are addressed with 32-bit sector numbers (MBR only).
#pragma once

#define FFCONF_DEF 1

// Functions.
#define FF_FS_READONLY 0
#define FF_FS_MINIMIZE 0
#define FF_USE_MKFS 1
#define FF_USE_LABEL 1
#define FF_USE_FIND 0
#define FF_USE_FASTSEEK 0
#define FF_USE_EXPAND 0
#define FF_USE_CHMOD 0
#define FF_USE_FORWARD 0
#define FF_USE_STRFUNC 0

// Names: long file names with the working buffer from ff_memalloc, UTF-8 on the API.
#define FF_CODE_PAGE 437
#define FF_USE_LFN 3
#define FF_MAX_LFN 255
#define FF_LFN_UNICODE 2
// FILINFO's name buffers hold the UTF-8 form of any name the volume can hold: a long name of
// FF_MAX_LFN UTF-16 units takes up to three bytes per unit (a surrogate pair, two units, takes
// four), and each of the 11 characters of an 8.3 name in the code page up to three, plus the
// dot.
#define FF_LFN_BUF (FF_MAX_LFN * 3)
#define FF_SFN_BUF (11 * 3 + 1)
#define FF_FS_RPATH 0

// Volumes: "0:" and "1:", each on a partition given by VolToPart.
#define FF_VOLUMES 2
#define FF_STR_VOLUME_ID 0
#define FF_MULTI_PARTITION 1
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_USE_TRIM 0

// System.
#define FF_FS_TINY 0
// exFAT volumes: mounted, read, written and made by f_mkfs (FM_EXFAT, and FM_ANY on volumes of
// 32 GiB and more or with clusters over 64 KiB).
#define FF_FS_EXFAT 1
#define FF_FS_NORTC 0
// Bit 0: the free-cluster count of the FAT32 FSInfo sector is not trusted; the FAT is counted
// once per mount when the count is first needed. Bit 1 clear: the next-free hint is used.
#define FF_FS_NOFSINFO 1
// Number of objects (files and folders) that can be open at once under the object lock.
#define FF_FS_LOCK 64
// Not re-entrant: one thread (the storage thread, or the boot-time loader) uses the library.
#define FF_FS_REENTRANT 0
