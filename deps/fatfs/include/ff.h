// FAT file system library: FAT12, FAT16, FAT32 and exFAT volumes with long file names.
//
// Provides this subset of the FatFs application interface, with its names and documented
// behaviour: f_mount, f_open, f_close, f_read, f_write, f_lseek, f_truncate, f_sync, f_opendir,
// f_closedir, f_readdir, f_stat, f_unlink, f_mkdir, f_rename, f_getfree, f_getlabel, f_setlabel,
// f_mkfs, f_fdisk, ff_wtoupper, f_settle (an addition), and the
// f_tell/f_size/f_eof/f_error/f_rewind/f_rewinddir/f_rmdir/ f_unmount macros. Not provided:
// f_chmod, f_utime, f_chdir, f_chdrive, f_getcwd, f_findfirst/next, f_forward, f_expand, the string
// functions and fast seek.
//
// Paths are UTF-8, "N:" selects logical volume N (default 0), "/" and "\" separate segments,
// repeated and trailing separators are ignored, and there are no relative paths: a "." or ".."
// segment is an invalid name. Lookup is case-insensitive: names are compared unit by unit
// through ff_wtoupper on FAT volumes, and through the volume's own up-case table on exFAT
// volumes (which also gives the name hashes their entries hold), on lookup and on create alike.
// An exFAT entry set that breaks the format or fails its checksum is passed over by lookups and
// listings, so the rest of its folder stays reachable; a lookup of its own name gives
// FR_INT_ERR.
//
// Power cuts: the library orders its writes so that a cut at any sector (a sector is taken to be
// written whole) leaves every entry naming clusters in use with its own data: clusters are
// allocated before an entry names them and freed after it stops, an entry's sector is its commit
// (an entry or entry set never spans two sectors where it fits in one), and a folder's new
// cluster is cleared before it joins the folder. What a cut can leave besides (clusters no entry
// names, a chain longer than its file's size, parts of long names of no entry, the second FAT
// behind the first, two names on one chain after a rename) is put right by a repair before the
// next change: a volume carries an in-use mark on the disk while it is being changed (FAT16 and
// FAT32: the clean bit of FAT entry 1; exFAT: VolumeDirty), and one found marked at its mount is
// repaired by the first call that writes. FAT12 volumes carry no mark and are not repaired.
//
// The library does not depend on the firmware runtime: it reaches the drive through diskio.h,
// memory through ff_memalloc/ff_memfree and the clock through get_fattime. The build chooses who
// provides each (cmake/VeskBackends.cmake): on the firmware the SD/eMMC glue, the real-time clock
// and the system heap; in tests and host tools image files and the C library's local time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;     // UTF-8 code units on the API.
typedef DWORD LBA_t;    // Sector number (32-bit: MBR partitions).
typedef QWORD FSIZE_t;  // File size and position: 64-bit (exFAT), limited to 4 GiB - 1 on FAT.

// Logical volume to physical drive and partition (1-4 in the MBR; 0 means "first FAT found").
typedef struct {
    BYTE pd;
    BYTE pt;
} PARTITION;
extern PARTITION VolToPart[FF_VOLUMES];

// A mounted volume.
typedef struct {
    BYTE fs_type;     // FS_FAT12/16/32 or FS_EXFAT, or 0 when not mounted.
    BYTE pdrv;        // Physical drive.
    BYTE ldrv;        // Logical volume number.
    BYTE n_fats;      // Number of FAT copies (1 or 2).
    BYTE wflag;       // The window buffer holds unwritten changes.
    BYTE fsi_flag;    // FSInfo: bit 7 no FSInfo, bit 0 needs writing.
    BYTE vflag;       // Volume state: bit 0 the volume is marked in use on the disk, bit 1 it
                      // was found marked at the mount (a power cut) and awaits its repair.
    DWORD id;         // Mount generation: handles carry it and are refused after a remount.
    WORD n_rootdir;   // Root directory entries (FAT12/16).
    WORD csize;       // Sectors per cluster.
    WCHAR* lfnbuf;    // Long-name working buffer of the current call.
    BYTE* dirbuf;     // Entry-set buffer of the current call (exFAT), next to lfnbuf.
    DWORD last_clst;  // Last allocated cluster (search hint).
    DWORD free_clst;  // Free clusters, 0xFFFFFFFF when not yet counted.
    DWORD n_fatent;   // Clusters + 2.
    DWORD fsize;      // Sectors per FAT.
    LBA_t volbase;    // First sector of the volume.
    LBA_t fatbase;    // First sector of the first FAT.
    LBA_t dirbase;    // Root directory: first sector (FAT12/16) or first cluster (FAT32, exFAT).
    LBA_t database;   // First sector of cluster 2.
    LBA_t bitbase;    // First sector of the allocation bitmap (exFAT).
    DWORD ucbase;     // First cluster of the up-case table (exFAT; 0: the library's own).
    DWORD ucsize;     // Its size in bytes.
    DWORD shared[4];  // First clusters of chains two entries name (found by the repair, 0 for
                      // none): removing or emptying one of the entries keeps the clusters.
    LBA_t winsect;    // Sector held in win.
    BYTE win[FF_MAX_SS];  // Window buffer for directory, FAT and FSInfo sectors.
} FATFS;

// Identity of an open object, shared by files and folders.
typedef struct {
    FATFS* fs;
    DWORD id;         // fs->id at open time.
    BYTE attr;        // Object attributes.
    BYTE stat;        // exFAT: bit 1 the clusters follow each other with no FAT chain, bit 2 a
                      // folder grew and its entry needs the new size. 0 on FAT.
    DWORD sclust;     // First cluster (0 for an empty file or the root).
    FSIZE_t objsize;  // Size (files; exFAT folders too).
    DWORD c_scl;      // exFAT: first cluster of the folder holding the object's entry (0: root),
    DWORD c_size;     // that folder's size (bits 31-8) and stat (bits 7-0),
    DWORD c_ofs;      // and the offset of the object's entry set in it.
    UINT lockid;      // Slot in the object lock table, 1-based.
} FFOBJID;

// An open file.
typedef struct {
    FFOBJID obj;
    BYTE flag;            // Access mode and state bits.
    BYTE err;             // Sticky error: a failed operation aborts later ones.
    FSIZE_t fptr;         // Read/write position.
    FSIZE_t valid;        // exFAT: the valid data length; the bytes after it read as zeros.
    DWORD clust;          // Cluster holding fptr (0 before the first cluster).
    LBA_t sect;           // Sector held in buf (0: none).
    LBA_t dir_sect;       // Sector holding the directory entry.
    BYTE* dir_ptr;        // Directory entry within the window.
    BYTE buf[FF_MAX_SS];  // File data sector buffer.
} FIL;

// An open folder.
typedef struct {
    FFOBJID obj;
    DWORD dptr;         // Current read/write offset within the folder.
    DWORD clust;        // Current cluster.
    LBA_t sect;         // Current sector (0: end of the folder reached).
    BYTE* dir;          // Current entry within the window.
    BYTE fn[12];        // Short name being looked up: 8.3 form plus flags.
    DWORD blk_ofs;      // Offset of the first entry of the current object (long name included).
    DWORD chain_mark;   // A cluster the walk along the folder's chain passed (loop watch).
    DWORD chain_steps;  // Clusters followed since the walk started.
} DIR;

// Information about a file or folder.
typedef struct {
    FSIZE_t fsize;                  // File size.
    WORD fdate;                     // Modified date.
    WORD ftime;                     // Modified time.
    BYTE fattrib;                   // AM_* attributes.
    TCHAR altname[FF_SFN_BUF + 1];  // Short name.
    TCHAR fname[FF_LFN_BUF + 1];    // Long name in UTF-8 (the short name when it does not fit).
} FILINFO;

// Format parameters for f_mkfs.
typedef struct {
    BYTE fmt;       // FM_* bits.
    BYTE n_fat;     // FAT copies: 1 or 2 (others: 1).
    UINT align;     // Data area alignment in sectors (0: the drive's erase block size).
    UINT n_root;    // Root directory entries on FAT12/16 (0: 512).
    DWORD au_size;  // Cluster size in bytes (0: chosen from the volume size).
} MKFS_PARM;

typedef enum {
    FR_OK = 0,               // Succeeded.
    FR_DISK_ERR,             // A hard error in the disk layer.
    FR_INT_ERR,              // Assertion failed: inconsistent volume structure.
    FR_NOT_READY,            // The drive does not work.
    FR_NO_FILE,              // No such file.
    FR_NO_PATH,              // No such path.
    FR_INVALID_NAME,         // The path name format is invalid.
    FR_DENIED,               // Access denied or directory full.
    FR_EXIST,                // The object exists.
    FR_INVALID_OBJECT,       // The file or folder object is invalid.
    FR_WRITE_PROTECTED,      // The drive is write protected.
    FR_INVALID_DRIVE,        // The logical volume number is invalid.
    FR_NOT_ENABLED,          // The volume has no work area.
    FR_NO_FILESYSTEM,        // No valid FAT volume.
    FR_MKFS_ABORTED,         // f_mkfs could not build the volume.
    FR_TIMEOUT,              // Could not get access to the volume in time.
    FR_LOCKED,               // Refused by the object lock.
    FR_NOT_ENOUGH_CORE,      // The long-name working buffer could not be allocated.
    FR_TOO_MANY_OPEN_FILES,  // More than FF_FS_LOCK open objects.
    FR_INVALID_PARAMETER     // A parameter is invalid.
} FRESULT;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
// Gives the file or folder `path_old` the name `path_new`, on the volume of `path_old` (a drive
// prefix in `path_new` is ignored). The entry moves with its attributes, time stamps, clusters
// and size; a folder moves with everything in it (on FAT its ".." entry follows it). FR_NO_FILE
// or FR_NO_PATH when `path_old` or the folder of `path_new` is missing, FR_EXIST when `path_new`
// names another object (only the object itself may hold it, for a change of letter case),
// FR_LOCKED while `path_old` is open, FR_INVALID_NAME for a volume root or a folder moved into
// itself.
// The new entry is written before the old one is removed, so a power cut between the two (when
// they lie in two sectors) leaves both names on the same clusters; the repair after the cut
// notes them, and removing either name then keeps the clusters for the other.
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
// Not in FatFs: writes back what the volume of `path` holds in its window and clears the
// volume's in-use mark, even while files are open for writing: for a shutdown that has synced
// every such file (f_sync) and may cut the power next, so that the card is clean for other
// systems. It is the caller's word that those files are synced; their data is not written here.
// A later write, truncation or extension through one of them marks the volume again. A volume
// the repair still has to finish with stays marked.
FRESULT f_settle(const TCHAR* path);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_rmdir(path) f_unlink(path)
#define f_unmount(path) f_mount(0, path, 0)

// What the program provides: the time stamp for new and modified entries (bits 31-25 year
// from 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 seconds / 2), memory for the
// long-name working buffers (and the entry-set buffer of exFAT).
DWORD get_fattime(void);
void* ff_memalloc(UINT msize);
void ff_memfree(void* mblock);

// The upper case of a Unicode code point as names are compared: the simple upper-case mapping
// within the Basic Multilingual Plane; other code points (and surrogates) are their own.
DWORD ff_wtoupper(DWORD uni);

// File access modes and open methods (f_open).
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Format options (MKFS_PARM.fmt).
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

// File system types (FATFS.fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// File attributes (FILINFO.fattrib).
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif
