// FAT file system library: volumes, the FAT, directories, names and the file and folder calls.
//
// Written from Microsoft's published description of the FAT32 file system (version 1.03) for the on-disk
// layout and from the FatFs application interface documentation for the calls and their results.
//
// Layout of this file, bottom up: hooks, volume table and object lock, the window buffer (one
// sector of FAT or directory data per volume), FAT access and cluster chains, directory
// positioning, names (UTF-8 path segments, long-name entries, short names), path resolution,
// mounting, and the public calls.
#include <algorithm>
#include <array>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ff_internal.h"

using namespace ff_internal;

// ---------------------------------------------------------------------------------------------
// Hooks with weak defaults.

extern "C" {

// Maps each volume number to a physical drive (pd) and a partition (pt). By default volumes 0 and
// 1 are partitions 1 and 2 of drive 0. find_volume reads pt 0 as sector 0 or the first FAT
// partition. Being weak, the table can be replaced by a program's own.
__attribute__((weak)) PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// Packs local time as a FAT time stamp. Bits 25 to 31 hold the years since 1980, then come the
// month, day, hour and minute, and bits 0 to 4 hold the seconds halved. For example, 14:30:15
// gives 14 << 11 | 30 << 5 | 7 in the low half.
__attribute__((weak)) DWORD get_fattime(void) {
    const time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    // A clock before 1980 cannot be stored, so it gives year 0, month 1, day 1, at midnight.
    if (t.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    return static_cast<DWORD>(t.tm_year - 80) << 25 | static_cast<DWORD>(t.tm_mon + 1) << 21 |
           static_cast<DWORD>(t.tm_mday) << 16 | static_cast<DWORD>(t.tm_hour) << 11 |
           static_cast<DWORD>(t.tm_min) << 5 | static_cast<DWORD>(t.tm_sec / 2);
}

// Allocation hooks used by NameBuffer; they are weak, so a program may route them elsewhere.
__attribute__((weak)) void* ff_memalloc(UINT msize) {
    return malloc(msize);
}

__attribute__((weak)) void ff_memfree(void* mblock) {
    free(mblock);
}

// Weak default that prints a warning to stderr with a "fatfs:" prefix.
__attribute__((weak)) void ff_warning(const char* text) {
    fprintf(stderr, "fatfs: %s\n", text);
}

}  // extern "C"

namespace {

// Name status flags, kept in DIR.fn[kNsFlag] next to the 8.3 name.
constexpr UINT kNsFlag = 11;
constexpr BYTE kNsLoss = 0x01;    // The short name is a lossy conversion: it needs a numbered tail.
constexpr BYTE kNsLfn = 0x02;     // Long-name entries are needed.
constexpr BYTE kNsLast = 0x04;    // Last segment of the path.
constexpr BYTE kNsBody = 0x08;    // Body is all lower case (NT flag).
constexpr BYTE kNsExt = 0x10;     // Extension is all lower case (NT flag).
constexpr BYTE kNsNoName = 0x80;  // The path names the root folder.

constexpr DWORD kMaxDirBytes = 0x200000;  // A folder holds at most 65,536 entries.
// The blk_ofs value for an entry with no valid run of long-name entries before it. get_fileinfo
// then shows the short name, and dir_remove marks only the short entry.
constexpr DWORD kNoBlock = 0xFFFFFFFF;
constexpr DWORD kBadCluster = 0xFFFFFFFF;  // get_fat/create_chain: disk error
// A long-name entry holds 13 UTF-16 units, at the byte offsets listed in kLfnOffsets.
constexpr UINT kLfnChars = 13;
constexpr std::array<BYTE, kLfnChars> kLfnOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// File state bits kept in FIL.flag next to the FA_* mode.
constexpr BYTE kFaSeekEnd = 0x20;
// kFaModified: f_sync must rewrite the directory entry. kFaDirty: fp->buf holds data not yet
// written to fp->sect.
constexpr BYTE kFaModified = 0x40;
constexpr BYTE kFaDirty = 0x80;

// Raised on each mount and copied into each handle, so validate can tell handles from an earlier
// mount.
DWORD g_mount_id;

// Object lock: one entry per open object, keyed by the folder holding its entry and the entry's
// offset (an open folder is keyed by its own first cluster and offset 0).
struct ShareEntry {
    // Null marks a free slot.
    FATFS* fs;
    DWORD clu;
    DWORD ofs;
    UINT ctr;  // Read opens, or kShareWrite.
};
// The ctr value of a write open; read opens count 1, 2 and so on instead.
constexpr UINT kShareWrite = 0x100;
std::array<ShareEntry, FF_FS_LOCK> g_shares;

// Long-name working buffer for one call, given to the volume while the call runs.
class NameBuffer {
  public:
    // Allocates FF_MAX_LFN + 1 units (room for the terminator) and hands them to the volume as
    // lfnbuf for this object's lifetime. The allocation can fail, which ok() reports; the volume
    // then holds null.
    explicit NameBuffer(FATFS* fs)
        : fs_(fs), buf_(static_cast<WCHAR*>(ff_memalloc((FF_MAX_LFN + 1) * sizeof(WCHAR)))) {
        fs_->lfnbuf = buf_;
    }
    // lfnbuf is reset before the buffer is released, so the volume is not left pointing at
    // released memory.
    ~NameBuffer() {
        fs_->lfnbuf = nullptr;
        ff_memfree(buf_);
    }
    // Not copyable: a copy would release the same buffer twice.
    NameBuffer(const NameBuffer&) = delete;
    NameBuffer& operator=(const NameBuffer&) = delete;
    bool ok() const { return buf_ != nullptr; }

  private:
    FATFS* fs_;
    WCHAR* buf_;
};

// ---------------------------------------------------------------------------------------------
// Object lock.

FRESULT share_check(const DIR* dp, int acc) {
    // acc is 0 for reading, 1 for writing and 2 for deleting (f_unlink). An object already in the
    // table refuses any write or delete, and refuses a read only while it is open for writing.
    bool has_free = false;
    for (const ShareEntry& e : g_shares) {
        if (e.fs == nullptr) {
            has_free = true;
        } else if (e.fs == dp->obj.fs && e.clu == dp->obj.sclust && e.ofs == dp->dptr) {
            return (acc != 0 || e.ctr == kShareWrite) ? FR_LOCKED : FR_OK;
        }
    }
    // An object not yet open needs a free slot for the share_inc that follows an open. A delete
    // takes no slot.
    return (!has_free && acc != 2) ? FR_TOO_MANY_OPEN_FILES : FR_OK;
}

// f_open asks this before creating a file, so no entry is added for a file the lock table could
// not then hold.
bool share_has_free() {
    return std::any_of(g_shares.begin(), g_shares.end(),
                       [](const ShareEntry& e) { return e.fs == nullptr; });
}

// Used with offset 0 to ask whether a folder is open: f_opendir keys an open folder by its own
// first cluster.
bool share_held(const FATFS* fs, DWORD clu, DWORD ofs) {
    return std::any_of(g_shares.begin(), g_shares.end(), [&](const ShareEntry& e) {
        return e.fs == fs && e.clu == clu && e.ofs == ofs;
    });
}

// Takes a share for dp's object; returns its 1-based id, 0 when refused or the table is full.
UINT share_inc(const DIR* dp, int acc) {
    // Looks first for the object's existing slot, else takes the first free one, filled with count
    // 0.
    UINT i;
    for (i = 0; i < FF_FS_LOCK; i++) {
        const ShareEntry& e = g_shares[i];
        if (e.fs == dp->obj.fs && e.clu == dp->obj.sclust && e.ofs == dp->dptr) break;
    }
    if (i == FF_FS_LOCK) {
        for (i = 0; i < FF_FS_LOCK && g_shares[i].fs != nullptr; i++) {
        }
        if (i == FF_FS_LOCK) return 0;
        g_shares[i] = {dp->obj.fs, dp->obj.sclust, dp->dptr, 0};
    }
    // A write open is refused when the object already has opens.
    if (acc >= 1 && g_shares[i].ctr != 0) return 0;
    // Ids are i + 1, so that 0 can mean refusal.
    g_shares[i].ctr = acc ? kShareWrite : g_shares[i].ctr + 1;
    return i + 1;
}

// Ids outside 1..FF_FS_LOCK are ignored, 0 among them (a folder opened without a lock).
void share_dec(UINT id) {
    if (id == 0 || id > FF_FS_LOCK) return;
    ShareEntry& e = g_shares[id - 1];
    // A write open counts as one and drops to 0; read opens count down. Example: two reads go 2,
    // 1, 0, and the slot is freed at 0.
    UINT n = e.ctr == kShareWrite ? 0 : e.ctr;
    if (n > 0) n--;
    e.ctr = n;
    if (n == 0) e.fs = nullptr;
}

// Drops every lock of one volume, on remount or unmount.
void share_clear(const FATFS* fs) {
    for (ShareEntry& e : g_shares) {
        if (e.fs == fs) e.fs = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Window buffer.

FRESULT sync_window(FATFS* fs) {
    // Nothing to do unless a change set wflag.
    if (!fs->wflag) return FR_OK;
    const LBA_t sect = fs->winsect;
    if (disk_write(fs->pdrv, fs->win, sect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    // Keep the second FAT a copy of the first.
    if (sect - fs->fatbase < fs->fsize && fs->n_fats == 2) {
        // A sector of the first FAT is mirrored fsize sectors on, into the second FAT. For sectors
        // before fatbase, sect - fatbase wraps to a huge value, so they are not mirrored. Example:
        // with fatbase 32 and fsize 100, sector 40 is also written to 140.
        if (disk_write(fs->pdrv, fs->win, sect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT move_window(FATFS* fs, LBA_t sect) {
    // The window already holds the sector: no I/O happens, and pending changes stay in the window.
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        // After a failed read the buffer matches no sector. winsect -1 makes the next load read
        // again instead of trusting it.
        fs->winsect = static_cast<LBA_t>(-1);
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Subtracting 2 first wraps clusters 0 and 1 to huge values, so one comparison refuses them and
// clusters past the end. Example: database 1000, csize 8, cluster 4 → 1000 + 8 × 2 = 1016.
LBA_t clst2sect(const FATFS* fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + static_cast<LBA_t>(fs->csize) * clst;
}

// ---------------------------------------------------------------------------------------------
// FAT access and cluster chains.

// Value of FAT entry `clst`: the next cluster, a value >= n_fatent for the end of a chain, 0 for
// a free cluster, 1 for an invalid cluster number and kBadCluster for a disk error.
DWORD get_fat(FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // One and a half bytes per FAT12 entry, at byte clst + clst / 2. Cluster 5 is bytes 7
            // and 8, and being odd its value is the top 12 bits. The pair may cross into the next
            // sector, hence the second window load.
            UINT bc = clst + clst / 2;
            if (move_window(fs, fs->fatbase + bc / kSectorSize) != FR_OK) return kBadCluster;
            UINT wc = fs->win[bc++ % kSectorSize];
            if (move_window(fs, fs->fatbase + bc / kSectorSize) != FR_OK) return kBadCluster;
            wc |= static_cast<UINT>(fs->win[bc % kSectorSize]) << 8;
            return (clst & 1) ? wc >> 4 : wc & 0xFFF;
        }
        case FS_FAT16:
            if (move_window(fs, fs->fatbase + clst / (kSectorSize / 2)) != FR_OK)
                return kBadCluster;
            // Example: cluster 700 lies in FAT sector 2 (700 / 256), at byte 1400 % 512 = 376.
            return ld_word(fs->win + clst * 2 % kSectorSize);
        case FS_FAT32:
            if (move_window(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK)
                return kBadCluster;
            return ld_dword(fs->win + clst * 4 % kSectorSize) & 0x0FFFFFFF;
        default:
            return 1;
    }
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            res = move_window(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            // Odd cluster: the low nibble belongs to the even neighbour and stays, while the
            // value's low four bits go high. Even cluster: the whole byte takes the value's low
            // eight bits.
            BYTE* p = fs->win + bc++ % kSectorSize;
            *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4 & 0xF0))
                            : static_cast<BYTE>(val);
            fs->wflag = 1;
            res = move_window(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            // Second byte: an odd cluster puts value bits 4 to 11 here. An even one puts bits 8 to
            // 11 in the low nibble and keeps the neighbour's high nibble.
            p = fs->win + bc % kSectorSize;
            *p = (clst & 1) ? static_cast<BYTE>(val >> 4)
                            : static_cast<BYTE>((*p & 0xF0) | (val >> 8 & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = move_window(fs, fs->fatbase + clst / (kSectorSize / 2));
            if (res != FR_OK) return res;
            st_word(fs->win + clst * 2 % kSectorSize, static_cast<WORD>(val));
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32: {
            res = move_window(fs, fs->fatbase + clst / (kSectorSize / 4));
            if (res != FR_OK) return res;
            BYTE* p = fs->win + clst * 4 % kSectorSize;
            // The top four bits of the entry are preserved.
            st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000));
            fs->wflag = 1;
            return FR_OK;
        }
        default:
            return FR_INT_ERR;
    }
}

// Counts the free clusters by reading the whole FAT.
FRESULT count_free(FATFS* fs, DWORD* nfree) {
    DWORD n = 0;
    if (fs->fs_type == FS_FAT12) {
        // FAT12 entries straddle bytes, so they go through get_fat one at a time. Here a result of
        // 1 means the FAT type is not one get_fat knows.
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            const DWORD v = get_fat(fs, c);
            if (v == kBadCluster) return FR_DISK_ERR;
            if (v == 1) return FR_INT_ERR;
            if (v == 0) n++;
        }
    } else {
        const UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
        DWORD c = 0;
        // FAT16 and FAT32 walk the FAT sector by sector, 256 or 128 entries each. Entries 0 and 1
        // are skipped but still counted in c.
        for (LBA_t sect = fs->fatbase; c < fs->n_fatent; sect++) {
            FRESULT res = move_window(fs, sect);
            if (res != FR_OK) return res;
            for (UINT i = 0; i < kSectorSize && c < fs->n_fatent; i += width, c++) {
                if (c < 2) continue;
                const DWORD v =
                    width == 2 ? ld_word(fs->win + i) : ld_dword(fs->win + i) & 0x0FFFFFFF;
                if (v == 0) n++;
            }
        }
    }
    *nfree = n;
    return FR_OK;
}

// Writes the window out, then the FSInfo sector on FAT32, then asks the drive to sync.
FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    // fsi_flag is exactly 1 only on a volume whose FSInfo sector was read at mount. Otherwise
    // load_volume starts it at 0x80, and a later |= 1 keeps that bit, so those volumes never get
    // one written.
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        // An unknown count (0xFFFFFFFF) is counted before it is stored.
        if (fs->free_clst > fs->n_fatent - 2) {
            DWORD nfree;
            res = count_free(fs, &nfree);
            if (res != FR_OK) return res;
            fs->free_clst = nfree;
        }
        // The window serves as scratch space. It was flushed just above, and winsect is set to the
        // sector written, so the buffer and its recorded sector agree.
        std::memset(fs->win, 0, kSectorSize);
        st_dword(fs->win + kFsiLeadSig, 0x41615252);
        st_dword(fs->win + kFsiStrucSig, 0x61417272);
        st_dword(fs->win + kFsiFreeCount, fs->free_clst);
        st_dword(fs->win + kFsiNxtFree, fs->last_clst);
        st_dword(fs->win + kFsiTrailSig, 0xAA550000);
        fs->winsect = fs->volbase + 1;
        if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
        fs->fsi_flag = 0;
    }
    if (disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Frees the chain from `clst` on; when `pclst` is given it becomes the chain's new end.
FRESULT remove_chain(FATFS* fs, DWORD clst, DWORD pclst) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    if (pclst != 0) {
        // pclst becomes the end of its chain before anything is freed.
        res = put_fat(fs, pclst, 0x0FFFFFFF);
        if (res != FR_OK) return res;
    }
    do {
        const DWORD nxt = get_fat(fs, clst);
        if (nxt == 0) break;
        if (nxt == 1) return FR_INT_ERR;
        if (nxt == kBadCluster) return FR_DISK_ERR;
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        // Only a known count (at most n_fatent - 2) is raised.
        if (fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
        fs->fsi_flag |= 1;
        clst = nxt;
    } while (clst < fs->n_fatent);
    return FR_OK;
}

// Follows or extends the chain after `clst` (0: starts a new chain). Returns the next cluster,
// 0 when the volume is full, 1 for a broken chain or kBadCluster for a disk error.
DWORD create_chain(FATFS* fs, DWORD clst) {
    DWORD scl;
    if (clst == 0) {
        // A new chain starts searching from the last_clst hint. With no hint it uses 1, so the
        // search begins at cluster 2.
        scl = fs->last_clst;
        if (scl == 0 || scl >= fs->n_fatent) scl = 1;
    } else {
        const DWORD cs = get_fat(fs, clst);
        // A free or invalid entry inside a chain means the chain is broken. A disk error or an
        // existing next cluster is returned directly; an end mark moves on to allocate.
        if (cs < 2) return 1;
        if (cs == kBadCluster || cs < fs->n_fatent) return cs;
        scl = clst;
    }
    if (fs->free_clst == 0) return 0;
    DWORD ncl = scl;
    // Scans upward from scl, wrapping to 2 after the last cluster, until it finds a free cluster
    // or comes back to scl. Example with n_fatent 50 and scl 48: it tries 49, then 2, 3 and so on
    // up to 48.
    for (;;) {
        ncl++;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
            if (ncl > scl) return 0;
        }
        const DWORD cs = get_fat(fs, ncl);
        if (cs == 0) break;
        if (cs == 1 || cs == kBadCluster) return cs;
        if (ncl == scl) return 0;
    }
    // The new cluster becomes a chain end first, and only then is clst pointed at it.
    FRESULT res = put_fat(fs, ncl, 0x0FFFFFFF);
    if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
    if (res != FR_OK) return res == FR_DISK_ERR ? kBadCluster : 1;
    fs->last_clst = ncl;
    // Lowered only when the count is known.
    if (fs->free_clst <= fs->n_fatent - 2) fs->free_clst--;
    fs->fsi_flag |= 1;
    return ncl;
}

// The high half of the cluster number is used only on FAT32.
DWORD ld_clust(const FATFS* fs, const BYTE* dir) {
    DWORD cl = ld_word(dir + kDirFstClusLo);
    if (fs->fs_type == FS_FAT32) cl |= static_cast<DWORD>(ld_word(dir + kDirFstClusHi)) << 16;
    return cl;
}

void st_clust(const FATFS* fs, BYTE* dir, DWORD cl) {
    st_word(dir + kDirFstClusLo, static_cast<WORD>(cl));
    if (fs->fs_type == FS_FAT32) st_word(dir + kDirFstClusHi, static_cast<WORD>(cl >> 16));
}

// Fills a cluster with zeros; leaves its first sector in the window.
FRESULT dir_clear(FATFS* fs, DWORD clst) {
    // The window is reused for the zeros, so its pending changes are written first. winsect then
    // names the cluster's first sector, whose zeros the buffer now matches.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    const LBA_t sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    fs->winsect = sect;
    std::memset(fs->win, 0, kSectorSize);
    for (UINT n = 0; n < fs->csize; n++) {
        if (disk_write(fs->pdrv, fs->win, sect + n, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// ---------------------------------------------------------------------------------------------
// Directory positioning.

FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    // Puts dp at byte `ofs` of its folder. sclust 0 is the root: on FAT32 the chain from dirbase,
    // otherwise the fixed area of n_rootdir entries. dp->dir points into the window and is valid
    // only after move_window(dp->sect).
    FATFS* fs = dp->obj.fs;
    if (ofs >= kMaxDirBytes || ofs % kDirEntrySize) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) clst = fs->dirbase;
    LBA_t sect;
    if (clst == 0) {
        // The fixed root cannot go past its n_rootdir entries.
        if (ofs / kDirEntrySize >= fs->n_rootdir) return FR_INT_ERR;
        sect = fs->dirbase;
    } else {
        const DWORD csz = static_cast<DWORD>(fs->csize) * kSectorSize;
        // Example: csize 4 gives 2048-byte clusters. An ofs of 5000 follows two links and leaves
        // 904, which is the cluster's second sector at window offset 392.
        while (ofs >= csz) {
            clst = get_fat(fs, clst);
            if (clst == kBadCluster) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
            ofs -= csz;
        }
        sect = clst2sect(fs, clst);
        if (sect == 0) return FR_INT_ERR;
    }
    // dp->clust stays 0 for the fixed root; dir_next tests for that.
    dp->clust = clst;
    dp->sect = sect + ofs / kSectorSize;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

// Moves to the next entry; with `stretch` the folder grows by a cleared cluster at its end.
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    const DWORD ofs = dp->dptr + kDirEntrySize;
    // A folder of 65,536 entries has nothing after its last one.
    if (ofs >= kMaxDirBytes) dp->sect = 0;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs % kSectorSize == 0) {
        dp->sect++;
        // The fixed root ends after n_rootdir entries and never grows.
        if (dp->clust == 0) {
            if (ofs / kDirEntrySize >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if ((ofs / kSectorSize & (fs->csize - 1u)) == 0) {
            // csize is a power of two, so the mask above tells when the next sector starts a new
            // cluster, whose number comes from the FAT.
            DWORD clst = get_fat(fs, dp->clust);
            if (clst <= 1) return FR_INT_ERR;
            if (clst == kBadCluster) return FR_DISK_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                // Appends a cluster to the folder; a full volume gives FR_DENIED.
                clst = create_chain(fs, dp->clust);
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == kBadCluster) return FR_DISK_ERR;
                // The new cluster is cleared so its entries read as the end of the folder (first
                // byte 0).
                if (dir_clear(fs, clst) != FR_OK) return FR_DISK_ERR;
            }
            dp->clust = clst;
            dp->sect = clst2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

// Finds `n_ent` consecutive free entries and leaves dp on the last of them.
FRESULT dir_alloc(DIR* dp, UINT n_ent) {
    // Counts a run of free entries (deleted or never used) from the folder's start, restarting at
    // each used one. When the run reaches the folder's end, the folder grows (dir_next with
    // stretch).
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res == FR_OK) {
        UINT n = 0;
        do {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            if (dp->dir[kDirName] == kDeletedMark || dp->dir[kDirName] == 0) {
                if (++n == n_ent) break;
            } else {
                n = 0;
            }
            res = dir_next(dp, true);
        } while (res == FR_OK);
    }
    // A folder that cannot grow (a full fixed root, or 65,536 entries) is reported as FR_DENIED.
    if (res == FR_NO_FILE) res = FR_DENIED;
    return res;
}

// ---------------------------------------------------------------------------------------------
// Names.

BYTE sum_sfn(const BYTE* dir) {
    // For each of the 11 bytes, the sum is rotated right by one and the byte is added. Every
    // long-name entry stores this sum of its short entry, which ties the run to that entry.
    BYTE sum = 0;
    for (UINT n = 0; n < 11; n++) sum = static_cast<BYTE>((sum >> 1) + (sum << 7) + dir[n]);
    return sum;
}

// Compares one long-name entry with its part of the name in lfnbuf, ignoring case.
bool cmp_lfn(const WCHAR* lfnbuf, const BYTE* dir) {
    // A long-name entry's cluster field must be 0. ord counts from 1, and entry ord holds units
    // (ord - 1) × 13 to ord × 13 - 1; ord 2, for example, holds units 13 to 25.
    if (ld_word(dir + kLdirFstClusLo) != 0) return false;
    const UINT ord = dir[kLdirOrd] & 0x3F;
    if (ord == 0) return false;
    UINT i = (ord - 1) * kLfnChars;
    WCHAR wc = 1;
    for (BYTE off : kLfnOffsets) {
        const WCHAR uc = ld_word(dir + off);
        // Units up to and including the name's terminator are compared ignoring case. After the
        // terminator, every slot must be 0xFFFF padding.
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1 || wtoupper(uc) != wtoupper(lfnbuf[i++])) return false;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A last entry (highest ord) filled to its 13th unit has no terminator, so the searched name
    // must end right there. A searched name that goes on past the stored one is no match.
    if ((dir[kLdirOrd] & kLastLongEntry) && wc != 0 && lfnbuf[i] != 0) return false;
    return true;
}

// Copies one long-name entry's part of the name into lfnbuf.
bool pick_lfn(WCHAR* lfnbuf, const BYTE* dir) {
    // Follows the same layout rules as cmp_lfn. Units go into lfnbuf at (ord - 1) × 13, and a name
    // past FF_MAX_LFN units refuses the run.
    if (ld_word(dir + kLdirFstClusLo) != 0) return false;
    const UINT ord = dir[kLdirOrd] & 0x3F;
    if (ord == 0) return false;
    UINT i = (ord - 1) * kLfnChars;
    WCHAR wc = 1;
    for (BYTE off : kLfnOffsets) {
        const WCHAR uc = ld_word(dir + off);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) return false;
            lfnbuf[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    // A last entry filled to its 13th unit carries no terminator of its own, so one is added here.
    if (dir[kLdirOrd] & kLastLongEntry && wc != 0) {
        if (i >= FF_MAX_LFN + 1) return false;
        lfnbuf[i] = 0;
    }
    return true;
}

void put_lfn(const WCHAR* lfn, BYTE* dir, BYTE ord, BYTE sum) {
    // Writes units (ord - 1) × 13 onward of lfn into one long-name entry: the name's terminator
    // after its last unit, then 0xFFFF in the slots left.
    dir[kLdirChksum] = sum;
    dir[kLdirAttr] = kAmLfn;
    dir[kLdirType] = 0;
    st_word(dir + kLdirFstClusLo, 0);
    UINT i = (ord - 1u) * kLfnChars;
    WCHAR wc = 0;
    for (BYTE off : kLfnOffsets) {
        if (wc != 0xFFFF) wc = lfn[i++];
        st_word(dir + off, wc);
        if (wc == 0) wc = 0xFFFF;
    }
    // The entry is flagged last when padding was reached, or when the name ends exactly after its
    // 13 units. Example: a name of 13 units is one entry, ord 1, flagged last, with no terminator
    // stored.
    if (wc == 0xFFFF || !lfn[i]) ord |= kLastLongEntry;
    dir[kLdirOrd] = ord;
}

// Numbered short name: the body of `src` with "~N" (N in hex) at its end. From the sixth try on,
// N is drawn from a hash of the long name so that many similar names do not collide in turn.
void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    std::memcpy(dst, src, 11);
    if (seq > 5) {
        // Mixes the try number with the long name's units. Results below 6 are raised by 6, so
        // they do not repeat tries 1 to 5.
        DWORD h = 2166136261u ^ seq;
        for (const WCHAR* p = lfn; *p; p++) h = (h ^ *p) * 16777619u;
        seq = (h ^ h >> 16) & 0xFFFF;
        if (seq < 6) seq += 6;
    }
    std::array<char, 8> ns{};
    UINT i = 7;
    // Hex digits fill ns from the right, then '~' goes before them. seq 26 gives "1A" in ns[6..7]
    // and '~' in ns[5].
    do {
        char c = static_cast<char>('0' + seq % 16);
        if (c > '9') c = static_cast<char>(c + 7);
        ns[i--] = c;
        seq /= 16;
    } while (seq && i);
    ns[i] = '~';
    // The tail goes after the body's last non-space, but no further than where it still fits in 8
    // bytes. Body "LONGFILE" with tail "~1A" gives "LONGF~1A"; body "AB" gives "AB~1A", padded
    // with spaces.
    UINT j = 0;
    while (j < i && dst[j] != ' ') j++;
    do {
        dst[j++] = (i < 8) ? static_cast<BYTE>(ns[i++]) : ' ';
    } while (j < 8);
}

bool is_surrogate(WCHAR c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Short-name byte for one character of a long name; sets kNsLoss when nothing fits.
BYTE sfn_char(WCHAR wc, BYTE& cf, BYTE& caps, BYTE lower_bit, BYTE upper_bit) {
    // A non-ASCII character always needs long-name entries. It is upper-cased and mapped to the
    // OEM code page, and a result below 0x80 is not taken (surrogates are sent as 0). The short
    // name then gets '_' and later a numbered tail.
    if (wc >= 0x80) {
        cf |= kNsLfn;
        const BYTE oem = is_surrogate(wc) ? 0 : uni_to_oem(wtoupper(wc));
        if (oem < 0x80) {
            cf |= kNsLoss;
            return '_';
        }
        return oem;
    }
    // These characters are allowed in long names but not in short ones.
    if (std::strchr("+,;=[]", static_cast<int>(wc)) != nullptr) {
        cf |= kNsLoss | kNsLfn;
        return '_';
    }
    // caps records the case of each part through lower_bit and upper_bit, and lower case is stored
    // upper.
    if (wc >= 'A' && wc <= 'Z') caps |= upper_bit;
    if (wc >= 'a' && wc <= 'z') {
        caps |= lower_bit;
        wc = static_cast<WCHAR>(wc - 0x20);
    }
    return static_cast<BYTE>(wc);
}

// Reads one path segment into lfnbuf (UTF-16) and its short-name form into dp->fn, and moves
// *path past the segment and the separators after it.
FRESULT create_name(DIR* dp, const TCHAR** path) {
    WCHAR* lfn = dp->obj.fs->lfnbuf;
    const TCHAR* p = *path;
    UINT di = 0;
    while (*p != 0 && *p != '/' && *p != '\\') {
        const DWORD uc = utf8_decode(&p);
        // Invalid UTF-8 (0xFFFFFFFF from utf8_decode) and control characters refuse the segment.
        if (uc == 0xFFFFFFFF || uc < 0x20) return FR_INVALID_NAME;
        if (uc < 0x80 && std::strchr("*:<>|\"?\x7F", static_cast<int>(uc)) != nullptr) {
            return FR_INVALID_NAME;
        }
        // Beyond U+FFFF the name takes a surrogate pair. U+1F600 gives v 0xF600 and the units
        // D83D, DE00.
        if (uc >= 0x10000) {
            if (di + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            const DWORD v = uc - 0x10000;
            lfn[di++] = static_cast<WCHAR>(0xD800 | v >> 10);
            lfn[di++] = static_cast<WCHAR>(0xDC00 | (v & 0x3FF));
        } else {
            // At most FF_MAX_LFN units are taken, leaving lfn[FF_MAX_LFN] for the terminator.
            if (di + 1 > FF_MAX_LFN) return FR_INVALID_NAME;
            lfn[di++] = static_cast<WCHAR>(uc);
        }
    }
    while (*p == '/' || *p == '\\') p++;
    *path = p;
    // kNsLast is set when no segment follows. Trailing separators were skipped, so "a/b/" ends at
    // "b".
    BYTE cf = (*p == 0) ? kNsLast : 0;

    // Trailing spaces and dots are not part of a name; a segment of only those ("." and ".."
    // among them) is no name at all, as there are no relative paths.
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;
    lfn[di] = 0;
    if (di == 0) return FR_INVALID_NAME;

    BYTE* fn = dp->fn;
    std::memset(fn, ' ', 11);
    UINT si = 0;
    // Leading spaces and dots cannot be in a short name; dropping them makes it lossy.
    while (lfn[si] == ' ' || lfn[si] == '.') {
        si++;
        cf |= kNsLoss | kNsLfn;
    }
    // The last dot splits body and extension, and earlier dots are dropped from the body.
    // "my.file.txt" gives body "MYFILE" and extension "TXT", lossy, so it later gets a numbered
    // form such as "MYFILE~1TXT".
    UINT dot = di;
    for (UINT k = si; k < di; k++) {
        if (lfn[k] == '.') dot = k;
    }
    BYTE caps = 0;  // bit 0/1: lower/upper case in the body, bit 2/3: in the extension
    UINT i = 0;
    for (UINT k = si; k < dot; k++) {
        const WCHAR wc = lfn[k];
        if (wc == ' ' || wc == '.') {
            cf |= kNsLoss | kNsLfn;
            continue;
        }
        // A body over 8 characters (or an extension over 3, below) is cut, which makes it lossy.
        if (i >= 8) {
            cf |= kNsLoss | kNsLfn;
            break;
        }
        fn[i++] = sfn_char(wc, cf, caps, 0x01, 0x02);
    }
    if (dot < di) {
        i = 8;
        for (UINT k = dot + 1; k < di; k++) {
            const WCHAR wc = lfn[k];
            if (wc == ' ') {
                cf |= kNsLoss | kNsLfn;
                continue;
            }
            if (i >= 11) {
                cf |= kNsLoss | kNsLfn;
                break;
            }
            fn[i++] = sfn_char(wc, cf, caps, 0x04, 0x08);
        }
    }
    // A first byte equal to the deleted mark is stored as 0x05; get_fileinfo turns it back.
    if (fn[0] == kDeletedMark) fn[0] = 0x05;
    // Mixed case within the body or the extension can only be kept by a long name.
    if ((caps & 0x03) == 0x03 || (caps & 0x0C) == 0x0C) cf |= kNsLfn;
    // Without long-name entries, an all-lower body or extension is kept as an NT case flag.
    // "readme.txt" becomes "README  TXT" with kNsBody and kNsExt, and needs a single entry.
    if (!(cf & kNsLfn)) {
        if (caps & 0x01) cf |= kNsBody;
        if (caps & 0x04) cf |= kNsExt;
    }
    fn[kNsFlag] = cf;
    return FR_OK;
}

// Finds the entry named by lfnbuf/dp->fn in the folder at dp->obj.sclust.
FRESULT dir_find(DIR* dp) {
    // Walks the entries while tracking a run of long-name entries. A short entry ends the search
    // when its run counted down to 0 with a matching checksum and every part matched. It also ends
    // the search, for a short form that is not lossy, when its 11 bytes equal dp->fn. blk_ofs then
    // holds the run's start, or kNoBlock.
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    BYTE ord = 0xFF;     // next ordinal expected in the long-name run
    BYTE sum = 0;        // checksum of the run
    bool match = false;  // the run so far matches the name
    dp->blk_ofs = kNoBlock;
    do {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE c = dp->dir[kDirName];
        // A first byte of 0 marks the end of the folder's entries.
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        const BYTE a = dp->dir[kDirAttr] & kAmMask;
        // obj.attr keeps the attributes of the entry looked at last, which callers read after a
        // match.
        dp->obj.attr = a;
        if (c == kDeletedMark || ((a & kAmVol) && a != kAmLfn)) {
            ord = 0xFF;
            dp->blk_ofs = kNoBlock;
        } else if (a == kAmLfn) {
            BYTE o = c;
            // The flagged entry opens a run: its checksum and ordinal set what the following
            // entries must show.
            if (o & kLastLongEntry) {
                sum = dp->dir[kLdirChksum];
                o &= static_cast<BYTE>(~kLastLongEntry);
                ord = o;
                match = true;
                dp->blk_ofs = dp->dptr;
            }
            // Each following entry must carry the next lower ordinal and the same checksum;
            // otherwise the run is dropped.
            if (o == ord && sum == dp->dir[kLdirChksum] && ord != 0xFF) {
                if (match) match = cmp_lfn(fs->lfnbuf, dp->dir);
                ord--;
            } else {
                ord = 0xFF;
                dp->blk_ofs = kNoBlock;
            }
        } else {
            const bool has_lfn = ord == 0 && sum == sum_sfn(dp->dir);
            if (!has_lfn) dp->blk_ofs = kNoBlock;
            if (has_lfn && match) break;
            // A lossy short form came from a conversion that drops characters, so it is never
            // compared byte for byte.
            if (!(dp->fn[kNsFlag] & kNsLoss) && std::memcmp(dp->dir, dp->fn, 11) == 0) break;
            ord = 0xFF;
            dp->blk_ofs = kNoBlock;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

// Reads the next entry: an object (vol false) or the volume label (vol true).
FRESULT dir_read(DIR* dp, bool vol) {
    // Tracks runs as dir_find does, but stops at the first object (or label) entry. Long-name
    // parts are copied into lfnbuf as they pass.
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF;
    BYTE sum = 0;
    bool lfn_ok = false;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE b = dp->dir[kDirName];
        if (b == 0) {
            res = FR_NO_FILE;
            break;
        }
        const BYTE a = dp->dir[kDirAttr] & kAmMask;
        dp->obj.attr = a;
        const bool is_label = (a & ~AM_ARC) == kAmVol;
        // Deleted entries, "." and "..", and entries of the other kind are skipped.
        if (b == kDeletedMark || b == '.' || is_label != vol) {
            ord = 0xFF;
        } else if (a == kAmLfn) {
            BYTE o = b;
            if (o & kLastLongEntry) {
                sum = dp->dir[kLdirChksum];
                o &= static_cast<BYTE>(~kLastLongEntry);
                ord = o;
                lfn_ok = true;
                dp->blk_ofs = dp->dptr;
            }
            if (o == ord && ord != 0xFF && sum == dp->dir[kLdirChksum]) {
                if (lfn_ok && !vol) lfn_ok = pick_lfn(fs->lfnbuf, dp->dir);
                ord--;
            } else {
                ord = 0xFF;
            }
        } else if (!vol || is_label) {
            // With no valid run before the entry, blk_ofs becomes kNoBlock, so get_fileinfo uses
            // the short name.
            if (ord != 0 || sum != sum_sfn(dp->dir) || !lfn_ok) dp->blk_ofs = kNoBlock;
            res = FR_OK;
            break;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    // dp->sect 0 marks the end, so a later call returns FR_NO_FILE without reading.
    if (res != FR_OK) dp->sect = 0;
    return res;
}

DWORD sfn_hash(const BYTE* name) {
    // Hashes an 11-byte short name, to place candidates in pick_numname's table.
    DWORD h = 2166136261u;
    for (UINT i = 0; i < 11; i++) h = (h ^ name[i]) * 16777619u;
    return h;
}

// Picks the first numbered short name (tails 1 to 99 in gen_numname's order) that no entry of
// the folder uses, in one pass over the folder (candidates sit in a small hash table, so a
// folder of thousands of similar names costs one scan, not one per try); the result goes to
// dp->fn.
FRESULT pick_numname(DIR* dp, const BYTE* sn, const WCHAR* lfn) {
    constexpr UINT kTries = 99;
    // 256 slots for 99 candidates: linear probing always finds a free slot, and each lookup stops
    // at one.
    constexpr UINT kSlots = 256;
    std::array<std::array<BYTE, 11>, kTries> cand;
    std::array<bool, kTries> taken{};
    std::array<BYTE, kSlots> slot{};  // candidate index + 1, 0 for empty
    for (UINT n = 0; n < kTries; n++) {
        gen_numname(cand[n].data(), sn, lfn, n + 1);
        UINT h = sfn_hash(cand[n].data()) % kSlots;
        while (slot[h] != 0) h = (h + 1) % kSlots;
        // Stores the index plus 1 (at most 99, which fits a byte), so that 0 stays "empty".
        slot[h] = static_cast<BYTE>(n + 1);
    }
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* d = dp->dir;
        if (d[kDirName] == 0) {
            res = FR_NO_FILE;
            break;
        }
        if (d[kDirName] != kDeletedMark && !(d[kDirAttr] & kAmVol)) {
            // Every candidate in the probe chain is compared, since different names can share a
            // slot.
            for (UINT h = sfn_hash(d) % kSlots; slot[h] != 0; h = (h + 1) % kSlots) {
                if (std::memcmp(cand[slot[h] - 1].data(), d, 11) == 0) taken[slot[h] - 1] = true;
            }
        }
        res = dir_next(dp, false);
    }
    // Only a pass that reached the folder's end counts; errors are passed on.
    if (res != FR_NO_FILE) return res;
    for (UINT n = 0; n < kTries; n++) {
        if (!taken[n]) {
            std::memcpy(dp->fn, cand[n].data(), 11);
            // The chosen name keeps the original flags.
            dp->fn[kNsFlag] = sn[kNsFlag];
            return FR_OK;
        }
    }
    return FR_DENIED;
}

// Writes a new entry (with its long-name entries) for the name in lfnbuf/dp->fn.
FRESULT dir_register(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    BYTE* fn = dp->fn;
    const WCHAR* lfn = fs->lfnbuf;
    // The root folder has no entry of its own to create.
    if (fn[kNsFlag] & kNsNoName) return FR_INVALID_NAME;
    UINT len = 0;
    while (lfn[len]) len++;
    std::array<BYTE, 12> sn;
    // Keeps the 8.3 name and its flags apart from dp->fn, which pick_numname overwrites with the
    // numbered name.
    std::memcpy(sn.data(), fn, 12);
    FRESULT res;
    if (sn[kNsFlag] & kNsLoss) {
        res = pick_numname(dp, sn.data(), lfn);
        if (res != FR_OK) return res;
    }
    // One entry per 13 units, plus the short entry: a name of 20 units takes 2 + 1 = 3.
    UINT n_ent = (sn[kNsFlag] & kNsLfn) ? (len + kLfnChars - 1) / kLfnChars + 1 : 1;
    res = dir_alloc(dp, n_ent);
    if (res == FR_OK && --n_ent) {
        // dir_alloc left dp on the last free entry, so dp steps back to the run's first one.
        res = dir_sdi(dp, dp->dptr - n_ent * kDirEntrySize);
        if (res == FR_OK) {
            // The checksum is taken of the final short name, after numbering.
            const BYTE sum = sum_sfn(dp->fn);
            do {
                res = move_window(fs, dp->sect);
                if (res != FR_OK) break;
                // Ordinals go down from the highest, so the entry flagged last comes first on
                // disk. That is the order dir_find and dir_read expect.
                put_lfn(fs->lfnbuf, dp->dir, static_cast<BYTE>(n_ent), sum);
                fs->wflag = 1;
                res = dir_next(dp, false);
            } while (res == FR_OK && --n_ent);
        }
    }
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res == FR_OK) {
            // A fresh short entry has no cluster, size 0 and attributes 0; callers add times and
            // attributes.
            std::memset(dp->dir, 0, kDirEntrySize);
            std::memcpy(dp->dir + kDirName, dp->fn, 11);
            dp->dir[kDirNtRes] = dp->fn[kNsFlag] & (kNsBody | kNsExt);
            fs->wflag = 1;
        }
    }
    return res;
}

// Marks the entry at dp (and its long-name entries) deleted.
FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    // Marks entries from the run's first one (or the entry alone) up to the short entry at `last`.
    const DWORD last = dp->dptr;
    FRESULT res = (dp->blk_ofs == kNoBlock) ? FR_OK : dir_sdi(dp, dp->blk_ofs);
    if (res == FR_OK) {
        do {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            dp->dir[kDirName] = kDeletedMark;
            fs->wflag = 1;
            if (dp->dptr >= last) break;
            res = dir_next(dp, false);
        } while (res == FR_OK);
        // Running out of entries before reaching `last` means the position was wrong.
        if (res == FR_NO_FILE) res = FR_INT_ERR;
    }
    return res;
}

// Appends the UTF-8 form of `cp` to out at *di when it fits in `size` bytes (terminator
// included).
bool put_utf8(DWORD cp, TCHAR* out, UINT* di, UINT size) {
    std::array<TCHAR, 4> tmp;
    const UINT n = utf8_encode(cp, tmp.data());
    if (*di + n + 1 > size) return false;
    std::memcpy(out + *di, tmp.data(), n);
    *di += n;
    return true;
}

void get_fileinfo(DIR* dp, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    // dp->sect 0 (the end of the folder) leaves both names empty.
    if (dp->sect == 0) return;

    UINT di = 0;
    // With a valid run, the UTF-16 name in lfnbuf becomes UTF-8. An unpaired surrogate, or a name
    // too long for fname, drops it (di 0), and the short name is used instead.
    if (dp->blk_ofs != kNoBlock) {
        const WCHAR* lfn = fs->lfnbuf;
        bool ok = true;
        for (UINT si = 0; lfn[si] != 0 && ok; si++) {
            DWORD cp = lfn[si];
            if (is_surrogate(lfn[si])) {
                const WCHAR lo = lfn[si + 1];
                if (lfn[si] >= 0xDC00 || lo < 0xDC00 || lo > 0xDFFF) {
                    ok = false;
                    break;
                }
                // Example: D83D, DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((static_cast<DWORD>(lfn[si]) - 0xD800) << 10) + (lo - 0xDC00);
                si++;
            }
            ok = put_utf8(cp, fno->fname, &di, sizeof(fno->fname));
        }
        if (!ok) di = 0;
    }
    fno->fname[di] = 0;

    UINT ai = 0;
    // Builds the 8.3 name without its padding spaces. A '.' goes before the extension's first
    // character; an extension of spaces gets none, since spaces are skipped first.
    for (UINT si = 0; si < 11; si++) {
        BYTE c = dp->dir[si];
        if (c == ' ') continue;
        if (si == 0 && c == 0x05) c = kDeletedMark;
        if (si == 8 && !put_utf8('.', fno->altname, &ai, sizeof(fno->altname))) break;
        // A character that cannot be encoded drops the short name too.
        if (!put_utf8(oem_to_uni(c), fno->altname, &ai, sizeof(fno->altname))) {
            ai = 0;
            break;
        }
    }
    fno->altname[ai] = 0;

    if (fno->fname[0] == 0) {
        if (ai == 0) {
            // '?' when neither name could be made.
            fno->fname[0] = '?';
            fno->fname[1] = 0;
        } else {
            // Without a long name, fname is the short name with the NT flags' lower case applied.
            // From the '.' on, the extension's flag decides.
            BYTE lower = kNtLowerBody;
            UINT i;
            for (i = 0; fno->altname[i]; i++) {
                TCHAR c = fno->altname[i];
                if (c == '.') lower = kNtLowerExt;
                if (c >= 'A' && c <= 'Z' && (dp->dir[kDirNtRes] & lower))
                    c = static_cast<TCHAR>(c + 0x20);
                fno->fname[i] = c;
            }
            fno->fname[i] = 0;
            // altname is then kept only when it differs from fname in case.
            if (!(dp->dir[kDirNtRes] & (kNtLowerBody | kNtLowerExt))) fno->altname[0] = 0;
        }
    }
    fno->fattrib = dp->dir[kDirAttr] & kAmMask;
    fno->fsize = ld_dword(dp->dir + kDirFileSize);
    fno->ftime = ld_word(dp->dir + kDirModTime);
    // The modification date is the high half of the stamp that f_sync writes with st_dword.
    fno->fdate = ld_word(dp->dir + kDirModTime + 2);
}

// Resolves a path (after its volume prefix) to its entry; for the root sets kNsNoName.
FRESULT follow_path(DIR* dp, const TCHAR* path) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') path++;
    // Every path starts at the root; there are no relative paths.
    dp->obj.sclust = 0;
    if (*path == 0) {
        dp->fn[kNsFlag] = kNsNoName;
        return dir_sdi(dp, 0);
    }
    FRESULT res;
    for (;;) {
        res = create_name(dp, &path);
        if (res != FR_OK) break;
        res = dir_find(dp);
        const BYTE ns = dp->fn[kNsFlag];
        if (res != FR_OK) {
            // A missing last segment gives FR_NO_FILE, which the creating calls act on. A missing
            // folder on the way gives FR_NO_PATH.
            if (res == FR_NO_FILE && !(ns & kNsLast)) res = FR_NO_PATH;
            break;
        }
        if (ns & kNsLast) break;
        if (!(dp->obj.attr & AM_DIR)) {
            res = FR_NO_PATH;
            break;
        }
        // Descends into the found folder, taking its first cluster from the entry still in the
        // window at dp->dptr.
        dp->obj.sclust = ld_clust(fs, fs->win + dp->dptr % kSectorSize);
    }
    return res;
}

// ---------------------------------------------------------------------------------------------
// Mounting.

enum CheckFs { kCheckFsFat = 0, kCheckFsOther = 2, kCheckFsNone = 3, kCheckFsDiskErr = 4 };

CheckFs check_fs(FATFS* fs, LBA_t sect) {
    // Cleared so that move_window neither writes the old window back nor skips the read.
    fs->wflag = 0;
    fs->winsect = static_cast<LBA_t>(-1);
    if (move_window(fs, sect) != FR_OK) return kCheckFsDiskErr;
    const BYTE* w = fs->win;
    const WORD sign = ld_word(w + kBs55AA);
    const BYTE jmp = w[kBsJmpBoot];
    // The result is kCheckFsFat for a FAT boot sector, kCheckFsOther for a sector with the 0xAA55
    // signature that is not one (an MBR can be), and kCheckFsNone otherwise.
    if (jmp == 0xEB || jmp == 0xE9 || jmp == 0xE8) {
        if (sign == 0xAA55 && std::memcmp(w + kBsFilSysType32, "FAT32   ", 8) == 0)
            return kCheckFsFat;
        // Without the FAT32 type string, the BPB must look sane: 512-byte sectors, a power-of-two
        // cluster size, reserved sectors, 1 or 2 FATs, root entries and a 16-bit FAT size. A count
        // of 0 FATs wraps the unsigned difference and fails.
        const WORD bps = ld_word(w + kBpbBytsPerSec);
        const BYTE spc = w[kBpbSecPerClus];
        if (bps == kSectorSize && spc != 0 && (spc & (spc - 1)) == 0 &&
            ld_word(w + kBpbRsvdSecCnt) != 0 && static_cast<UINT>(w[kBpbNumFats]) - 1 <= 1 &&
            ld_word(w + kBpbRootEntCnt) != 0 &&
            (ld_word(w + kBpbTotSec16) >= 128 || ld_dword(w + kBpbTotSec32) >= 0x10000) &&
            ld_word(w + kBpbFatSz16) != 0) {
            return kCheckFsFat;
        }
    }
    return sign == 0xAA55 ? kCheckFsOther : kCheckFsNone;
}

// Finds the volume's boot sector: in partition `part` of the MBR, or (part 0) in sector 0 or
// the first FAT partition. Sets *bsect and *psize (0 when the size is not bounded).
FRESULT find_volume(FATFS* fs, UINT part, LBA_t* bsect, LBA_t* psize) {
    LBA_t drive_size = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &drive_size) != RES_OK) return FR_DISK_ERR;
    const CheckFs fmt0 = check_fs(fs, 0);
    if (fmt0 == kCheckFsDiskErr) return FR_DISK_ERR;
    *bsect = 0;
    *psize = drive_size;
    // pt 0 with a FAT at sector 0 means an unpartitioned drive.
    if (part == 0 && fmt0 == kCheckFsFat) return FR_OK;
    if (fmt0 != kCheckFsOther || part > 4) return FR_NO_FILESYSTEM;
    std::array<LBA_t, 4> start{}, size{};
    std::array<BYTE, 4> type{};
    // The partition table is copied out, because check_fs below reloads the window.
    for (UINT i = 0; i < 4; i++) {
        const BYTE* pte = fs->win + kMbrTable + i * kPteSize;
        type[i] = pte[kPteSystem];
        start[i] = ld_dword(pte + kPteStLba);
        size[i] = ld_dword(pte + kPteSizLba);
    }
    for (UINT i = part ? part - 1 : 0; i < 4; i++) {
        // A partition is usable when it has a type other than 0 and 0xEE, a start inside the
        // drive, and a size that fits after that start.
        const bool usable = type[i] != 0 && type[i] != 0xEE && start[i] != 0 &&
                            start[i] < drive_size && size[i] <= drive_size - start[i];
        if (usable) {
            const CheckFs fmt = check_fs(fs, start[i]);
            if (fmt == kCheckFsDiskErr) return FR_DISK_ERR;
            if (fmt == kCheckFsFat) {
                *bsect = start[i];
                *psize = size[i];
                return FR_OK;
            }
        }
        // An explicit partition is the only one tried; pt 0 takes the first usable FAT partition.
        if (part != 0) break;
    }
    return FR_NO_FILESYSTEM;
}

// Reads and checks the boot sector at bsect and sets up fs for it.
FRESULT load_volume(FATFS* fs, LBA_t bsect, LBA_t psize) {
    // The window still holds the boot sector that check_fs read.
    const BYTE* w = fs->win;
    if (ld_word(w + kBpbBytsPerSec) != kSectorSize) return FR_NO_FILESYSTEM;
    const QWORD fsize =
        ld_word(w + kBpbFatSz16) ? ld_word(w + kBpbFatSz16) : ld_dword(w + kBpbFatSz32);
    const BYTE n_fats = w[kBpbNumFats];
    const BYTE csize = w[kBpbSecPerClus];
    const WORD n_rootdir = ld_word(w + kBpbRootEntCnt);
    const QWORD tsect =
        ld_word(w + kBpbTotSec16) ? ld_word(w + kBpbTotSec16) : ld_dword(w + kBpbTotSec32);
    const WORD nrsv = ld_word(w + kBpbRsvdSecCnt);
    if (fsize == 0 || (n_fats != 1 && n_fats != 2) || csize == 0 || (csize & (csize - 1)) ||
        n_rootdir % (kSectorSize / kDirEntrySize) || nrsv == 0 || tsect > psize) {
        return FR_NO_FILESYSTEM;
    }
    // Counts the sectors before the data area: reserved sectors, the FATs and the fixed root.
    // Example: 32 reserved and 2 FATs of 100 with no fixed root give 232. With 100000 sectors and
    // csize 8, that leaves 12,471 clusters.
    const QWORD sysect = nrsv + fsize * n_fats + n_rootdir / (kSectorSize / kDirEntrySize);
    if (tsect < sysect) return FR_NO_FILESYSTEM;
    const QWORD nclst = (tsect - sysect) / csize;
    if (nclst == 0) return FR_NO_FILESYSTEM;
    BYTE fmt = 0;
    // Each test overrides the one before, so the smallest type whose limit fits the cluster count
    // wins.
    if (nclst <= kMaxFat32) fmt = FS_FAT32;
    if (nclst <= kMaxFat16) fmt = FS_FAT16;
    if (nclst <= kMaxFat12) fmt = FS_FAT12;
    if (fmt == 0) return FR_NO_FILESYSTEM;

    fs->n_fats = n_fats;
    fs->csize = csize;
    fs->n_rootdir = n_rootdir;
    fs->fsize = static_cast<DWORD>(fsize);
    // Clusters are numbered from 2, so there are as many entries as clusters plus 2.
    fs->n_fatent = static_cast<DWORD>(nclst + 2);
    fs->volbase = bsect;
    fs->fatbase = bsect + nrsv;
    fs->database = static_cast<LBA_t>(bsect + sysect);
    QWORD szbfat;
    if (fmt == FS_FAT32) {
        if (ld_word(w + kBpbFsVer32) != 0 || n_rootdir != 0) return FR_NO_FILESYSTEM;
        fs->dirbase = ld_dword(w + kBpbRootClus32);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        szbfat = static_cast<QWORD>(fs->n_fatent) * 4;
    } else {
        if (n_rootdir == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = static_cast<LBA_t>(fs->fatbase + fsize * n_fats);
        // FAT12 takes one and a half bytes per entry, rounded up. The test below requires the FAT
        // to hold every entry.
        szbfat =
            (fmt == FS_FAT16) ? fs->n_fatent * 2ull : fs->n_fatent * 3ull / 2 + (fs->n_fatent & 1);
    }
    if (fsize < (szbfat + kSectorSize - 1) / kSectorSize) return FR_NO_FILESYSTEM;

    // 0xFFFFFFFF marks both the free count and the next-free hint as unknown.
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    // 0x80 means there is no FSInfo sector to update. It becomes 0 only when the FSInfo sector is
    // read, which is what lets sync_fs write it.
    fs->fsi_flag = 0x80;
    if (fmt == FS_FAT32 && ld_word(w + kBpbFsInfo32) == 1 && move_window(fs, bsect + 1) == FR_OK) {
        fs->fsi_flag = 0;
        if (ld_dword(fs->win + kFsiLeadSig) == 0x41615252 &&
            ld_dword(fs->win + kFsiStrucSig) == 0x61417272 &&
            ld_dword(fs->win + kFsiTrailSig) == 0xAA550000) {
            // FF_FS_NOFSINFO bits make the stored count or hint be ignored.
            if (!(FF_FS_NOFSINFO & 1)) fs->free_clst = ld_dword(fs->win + kFsiFreeCount);
            if (!(FF_FS_NOFSINFO & 2)) fs->last_clst = ld_dword(fs->win + kFsiNxtFree);
        }
    }
    fs->fs_type = fmt;
    // A new id, so that handles from earlier mounts fail validate.
    fs->id = ++g_mount_id;
    return FR_OK;
}

// Finds the volume of a path, mounting it when needed; moves *path past the drive prefix.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE mode) {
    *rfs = nullptr;
    const int vol = volume_from_path(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if (fs == nullptr) return FR_NOT_ENABLED;
    *rfs = fs;
    // With FA_READ removed, any bit left means write access.
    mode &= static_cast<BYTE>(~FA_READ);
    // Already mounted and the drive still initialised: nothing needs reading.
    if (fs->fs_type != 0) {
        const DSTATUS stat = disk_status(fs->pdrv);
        if (!(stat & STA_NOINIT)) {
            if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    // (Re)mount: whatever was open on the old mount is gone.
    share_clear(fs);
    fs->fs_type = 0;
    // The drive and the partition both come from VolToPart.
    fs->pdrv = VolToPart[vol].pd;
    fs->ldrv = static_cast<BYTE>(vol);
    const DSTATUS stat = disk_initialize(fs->pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
    LBA_t bsect, psize;
    FRESULT res = find_volume(fs, VolToPart[vol].pt, &bsect, &psize);
    if (res != FR_OK) return res;
    return load_volume(fs, bsect, psize);
}

// Checks that a handle belongs to the current mount of a registered volume. The volume object
// is only looked at once it is known to be registered, so a handle whose volume was unmounted
// (and perhaps freed) is refused without touching it.
FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    if (obj == nullptr || obj->fs == nullptr) return FR_INVALID_OBJECT;
    const bool registered =
        std::find(std::begin(g_volumes), std::end(g_volumes), obj->fs) != std::end(g_volumes);
    if (!registered) return FR_INVALID_OBJECT;
    FATFS* fs = obj->fs;
    // Either the volume is unmounted or the handle is from an earlier mount.
    if (fs->fs_type == 0 || obj->id != fs->id) return FR_INVALID_OBJECT;
    if (disk_status(fs->pdrv) & STA_NOINIT) return FR_INVALID_OBJECT;
    *rfs = fs;
    return FR_OK;
}

FRESULT abort_file(FIL* fp, FRESULT res) {
    // The error stays in fp->err, and every later read, write, seek or sync returns it.
    fp->err = static_cast<BYTE>(res);
    return res;
}

// Moves the read/write position within the file (ofs <= objsize).
FRESULT seek_within(FIL* fp, FATFS* fs, FSIZE_t ofs) {
    // Rebuilds fptr, fp->clust and fp->sect for ofs. The chain is walked from the current cluster
    // when ofs is not behind it, else from the first cluster.
    const FSIZE_t ifptr = fp->fptr;
    LBA_t nsect = 0;
    fp->fptr = 0;
    if (ofs > 0) {
        const DWORD bcs = static_cast<DWORD>(fs->csize) * kSectorSize;
        DWORD clst;
        // Example with 2048-byte clusters, seeking from 3000 to 5000: 4999 / 2048 = 2 is at least
        // 2999 / 2048 = 1. So the walk starts at the cluster holding byte 2999, with fptr 2048 and
        // one link to go.
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~static_cast<FSIZE_t>(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            fp->clust = clst;
        }
        if (clst < 2 || clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
        // `>` rather than `>=`: an ofs at a cluster's end stays on that cluster, and f_read or
        // f_write fetch the next one when they start it.
        while (ofs > bcs) {
            ofs -= bcs;
            fp->fptr += bcs;
            clst = get_fat(fs, clst);
            if (clst == kBadCluster) return abort_file(fp, FR_DISK_ERR);
            if (clst <= 1 || clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
            fp->clust = clst;
        }
        fp->fptr += ofs;
        // At a sector boundary no sector is loaded; the next read or write does that.
        if (ofs % kSectorSize) {
            nsect = clst2sect(fs, clst);
            if (nsect == 0) return abort_file(fp, FR_INT_ERR);
            nsect += static_cast<LBA_t>(ofs / kSectorSize);
        }
    }
    // Mid-sector on a different sector: the buffer is written back if dirty, then the new sector
    // is read.
    if (fp->fptr % kSectorSize && nsect != fp->sect) {
        if (fp->flag & kFaDirty) {
            if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK)
                return abort_file(fp, FR_DISK_ERR);
            fp->flag &= static_cast<BYTE>(~kFaDirty);
        }
        if (disk_read(fs->pdrv, fp->buf, nsect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
        fp->sect = nsect;
    }
    return FR_OK;
}

// The source of zeros for f_lseek's extension, written 4096 bytes at a time.
constexpr std::array<BYTE, 4096> kZeros{};

}  // namespace

namespace ff_internal {

// The FATFS registered for each volume number, or null.
FATFS* g_volumes[FF_VOLUMES];

// An "N:" prefix with one digit below FF_VOLUMES picks volume N and is skipped. No colon before
// the first separator means volume 0, with the path unchanged. "1:/a" gives 1 and leaves "/a";
// "ab:x" gives -1.
int volume_from_path(const TCHAR** path) {
    const TCHAR* tp = *path;
    if (tp == nullptr) return -1;
    const TCHAR* tt = tp;
    while (*tt != 0 && *tt != ':' && *tt != '/' && *tt != '\\') tt++;
    if (*tt != ':') return 0;
    if (tt - tp == 1 && tp[0] >= '0' && tp[0] <= '9' && tp[0] - '0' < FF_VOLUMES) {
        *path = tt + 1;
        return tp[0] - '0';
    }
    return -1;
}

// Locks are dropped, the volume counts as unmounted, and the window's pending changes are
// discarded.
void volume_invalidate(FATFS* fs) {
    share_clear(fs);
    fs->fs_type = 0;
    fs->wflag = 0;
}

}  // namespace ff_internal

// ---------------------------------------------------------------------------------------------
// Public calls.

extern "C" {

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path;
    const int vol = volume_from_path(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* cfs = g_volumes[vol];
    if (cfs != nullptr) {
        // Write out what the window still holds, so that the FAT and the folders on the disk
        // are consistent; files left open keep their unsynced data.
        if (cfs->fs_type != 0 && !(disk_status(cfs->pdrv) & STA_NOINIT)) (void)sync_fs(cfs);
        volume_invalidate(cfs);
        g_volumes[vol] = nullptr;
    }
    if (fs != nullptr) {
        // A FATFS registered under another number is taken off there, so one object is registered
        // only once.
        for (FATFS*& other : g_volumes) {
            if (other == fs) {
                volume_invalidate(fs);
                other = nullptr;
            }
        }
        fs->fs_type = 0;
        fs->wflag = 0;
        fs->lfnbuf = nullptr;
        fs->ldrv = static_cast<BYTE>(vol);
        fs->pdrv = VolToPart[vol].pd;
        g_volumes[vol] = fs;
    }
    // opt 1 mounts at once; otherwise the first call on the volume mounts it.
    if (fs == nullptr || opt != 1) return FR_OK;
    rp = path;
    FATFS* mfs;
    return mount_volume(&rp, &mfs, 0);
}

// The first steps of the calls that take a path: mount the volume the path names, give the
// volume its long-name buffer for the call, and look the path up. `ready` is FR_OK when the
// lookup ran; `found` is its result (FR_NO_FILE or FR_NO_PATH when the object is not there).
class PathLookup {
public:
    // Runs in order: mount, long-name buffer, lookup. The buffer lives as long as the PathLookup,
    // so lfnbuf stays valid while the caller registers or reads names.
    PathLookup(const TCHAR* path, BYTE mode) {
        ready = mount_volume(&path, &fs, mode);
        if (ready != FR_OK) return;
        names.emplace(fs);
        if (!names->ok()) {
            ready = FR_NOT_ENOUGH_CORE;
            return;
        }
        dj.obj.fs = fs;
        found = follow_path(&dj, path);
    }

    FRESULT ready = FR_OK;
    FRESULT found = FR_OK;
    FATFS* fs = nullptr;
    DIR dj{};

private:
    // Held in an optional, so no buffer is allocated when mounting fails.
    std::optional<NameBuffer> names;
};

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    // A failed open leaves fs null, which validate refuses.
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    PathLookup look(path, mode);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.found;
    if (res == FR_OK) {
        // The root is not a file. An open with any mode bit besides FA_READ asks for a write lock.
        res = (dj.fn[kNsFlag] & kNsNoName) ? FR_INVALID_NAME
                                           : share_check(&dj, (mode & ~FA_READ) ? 1 : 0);
    }
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            // A missing file is created only when the lock table has room for it.
            if (res == FR_NO_FILE)
                res = share_has_free() ? dir_register(&dj) : FR_TOO_MANY_OPEN_FILES;
            // A new file goes through the create-always steps below to get its times and empty
            // state.
            mode |= FA_CREATE_ALWAYS;
        } else if (dj.obj.attr & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            const DWORD tm = get_fattime();
            BYTE* dir = dj.dir;
            st_dword(dir + kDirCrtTime, tm);
            st_dword(dir + kDirModTime, tm);
            const DWORD cl = ld_clust(fs, dir);
            dir[kDirAttr] = AM_ARC;
            st_clust(fs, dir, 0);
            st_dword(dir + kDirFileSize, 0);
            fs->wflag = 1;
            if (cl != 0) {
                // remove_chain moves the window; loading sc again makes dj.dir point at the entry
                // once more.
                const LBA_t sc = fs->winsect;
                res = remove_chain(fs, cl, 0);
                if (res == FR_OK) {
                    res = move_window(fs, sc);
                    // The next allocation starts at the freed first cluster.
                    fs->last_clst = cl - 1;
                }
            }
        }
    } else if (res == FR_OK) {
        // A folder cannot be opened as a file.
        if (dj.obj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;

    // A created or emptied file counts as modified, so closing it writes its entry.
    if (mode & FA_CREATE_ALWAYS) mode |= kFaModified;
    // dir_ptr points into the window; f_sync uses it after move_window(dir_sect).
    fp->dir_sect = fs->winsect;
    fp->dir_ptr = dj.dir;
    fp->obj.lockid = share_inc(&dj, (mode & ~FA_READ) ? 1 : 0);
    if (fp->obj.lockid == 0) return FR_INT_ERR;
    fp->obj.sclust = ld_clust(fs, dj.dir);
    fp->obj.objsize = ld_dword(dj.dir + kDirFileSize);
    fp->obj.attr = dj.dir[kDirAttr] & kAmMask;
    fp->obj.stat = 0;
    fp->obj.id = fs->id;
    fp->flag = mode;
    fp->err = 0;
    fp->sect = 0;
    fp->fptr = 0;
    fp->clust = 0;
    std::memset(fp->buf, 0, sizeof(fp->buf));
    // With kFaSeekEnd the position starts at the end of the file, and the walk reaches the last
    // cluster.
    if ((mode & kFaSeekEnd) && fp->obj.objsize > 0) {
        fp->fptr = fp->obj.objsize;
        const DWORD bcs = static_cast<DWORD>(fs->csize) * kSectorSize;
        DWORD clst = fp->obj.sclust;
        FSIZE_t ofs = fp->obj.objsize;
        // `ofs > bcs`: a size that is a whole number of clusters leaves clust on the last one.
        // Example: 4096 bytes with 2048-byte clusters takes one link.
        for (; res == FR_OK && ofs > bcs; ofs -= bcs) {
            clst = get_fat(fs, clst);
            if (clst <= 1 || (clst != kBadCluster && clst >= fs->n_fatent)) res = FR_INT_ERR;
            if (clst == kBadCluster) res = FR_DISK_ERR;
        }
        fp->clust = clst;
        // When the end falls mid-sector, that sector is read into buf, so appended data keeps its
        // existing bytes.
        if (res == FR_OK && ofs % kSectorSize) {
            const LBA_t sc = clst2sect(fs, clst);
            if (sc == 0) {
                res = FR_INT_ERR;
            } else {
                fp->sect = sc + static_cast<LBA_t>(ofs / kSectorSize);
                if (disk_read(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) res = FR_DISK_ERR;
            }
        }
    }
    fp->obj.fs = fs;
    // A failure releases the lock taken above.
    if (res != FR_OK) {
        share_dec(fp->obj.lockid);
        fp->obj.fs = nullptr;
    }
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    UINT dummy;
    if (br == nullptr) br = &dummy;
    *br = 0;
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if (buff == nullptr && btr > 0) return FR_INVALID_PARAMETER;
    auto* rbuff = static_cast<BYTE*>(buff);
    // btr is cut to what lies before the end of the file.
    const FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain) btr = static_cast<UINT>(remain);
    for (UINT rcnt; btr > 0; btr -= rcnt, *br += rcnt, rbuff += rcnt, fp->fptr += rcnt) {
        if (fp->fptr % kSectorSize == 0) {
            const UINT csect = static_cast<UINT>(fp->fptr / kSectorSize & (fs->csize - 1u));
            // At a cluster start, the next cluster comes from the FAT (or is the first cluster, at
            // offset 0).
            if (csect == 0) {
                const DWORD clst = fp->fptr == 0 ? fp->obj.sclust : get_fat(fs, fp->clust);
                if (clst < 2) return abort_file(fp, FR_INT_ERR);
                if (clst == kBadCluster) return abort_file(fp, FR_DISK_ERR);
                fp->clust = clst;
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            // Whole sectors go straight into the caller's buffer, up to the end of the cluster.
            UINT cc = btr / kSectorSize;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_read(fs->pdrv, rbuff, sect, cc) != RES_OK)
                    return abort_file(fp, FR_DISK_ERR);
                // A dirty buffered sector within that range is newer than the disk, so its bytes
                // replace what was read. When fp->sect is below sect, the unsigned difference is
                // huge and the test fails.
                if ((fp->flag & kFaDirty) && fp->sect - sect < cc) {
                    std::memcpy(rbuff + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
                }
                rcnt = kSectorSize * cc;
                continue;
            }
            // A partial sector goes through buf, which is written back first if dirty.
            if (fp->sect != sect) {
                if (fp->flag & kFaDirty) {
                    if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK)
                        return abort_file(fp, FR_DISK_ERR);
                    fp->flag &= static_cast<BYTE>(~kFaDirty);
                }
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK)
                    return abort_file(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        // Copies up to the end of the sector or of the request.
        rcnt = kSectorSize - static_cast<UINT>(fp->fptr % kSectorSize);
        if (rcnt > btr) rcnt = btr;
        std::memcpy(rbuff, fp->buf + fp->fptr % kSectorSize, rcnt);
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    UINT dummy;
    if (bw == nullptr) bw = &dummy;
    *bw = 0;
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (buff == nullptr && btw > 0) return FR_INVALID_PARAMETER;
    const auto* wbuff = static_cast<const BYTE*>(buff);
    // A FAT file holds at most 4 GiB - 1 bytes.
    if (fp->fptr + btw > 0xFFFFFFFFu) btw = static_cast<UINT>(0xFFFFFFFFu - fp->fptr);
    // objsize follows fptr as the write passes the end of the file.
    for (UINT wcnt; btw > 0; btw -= wcnt, *bw += wcnt, wbuff += wcnt, fp->fptr += wcnt,
                             fp->obj.objsize = std::max(fp->obj.objsize, fp->fptr)) {
        if (fp->fptr % kSectorSize == 0) {
            const UINT csect = static_cast<UINT>(fp->fptr / kSectorSize & (fs->csize - 1u));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    // An empty file gets its first cluster here.
                    if (clst == 0) clst = create_chain(fs, 0);
                } else {
                    // Follows the chain, or appends a cluster at its end.
                    clst = create_chain(fs, fp->clust);
                }
                if (clst == 0) break;  // volume full: the count tells how much was written
                if (clst == 1) return abort_file(fp, FR_INT_ERR);
                if (clst == kBadCluster) return abort_file(fp, FR_DISK_ERR);
                fp->clust = clst;
                // The first cluster of a new chain becomes the file's start.
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
            }
            // buf is written back before any other sector is used.
            if (fp->flag & kFaDirty) {
                if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK)
                    return abort_file(fp, FR_DISK_ERR);
                fp->flag &= static_cast<BYTE>(~kFaDirty);
            }
            LBA_t sect = clst2sect(fs, fp->clust);
            if (sect == 0) return abort_file(fp, FR_INT_ERR);
            sect += csect;
            UINT cc = btw / kSectorSize;
            if (cc > 0) {
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->pdrv, wbuff, sect, cc) != RES_OK)
                    return abort_file(fp, FR_DISK_ERR);
                // When the direct write covered the buffered sector, buf takes its new bytes, so
                // it holds no older copy.
                if (fp->sect - sect < cc) {
                    std::memcpy(fp->buf, wbuff + (fp->sect - sect) * kSectorSize, kSectorSize);
                    fp->flag &= static_cast<BYTE>(~kFaDirty);
                }
                wcnt = kSectorSize * cc;
                fp->flag |= kFaModified;
                continue;
            }
            // A partial write loads the sector only when it holds file data; past the end there is
            // nothing to keep.
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (disk_read(fs->pdrv, fp->buf, sect, 1) != RES_OK)
                    return abort_file(fp, FR_DISK_ERR);
            }
            fp->sect = sect;
        }
        wcnt = kSectorSize - static_cast<UINT>(fp->fptr % kSectorSize);
        if (wcnt > btw) wcnt = btw;
        std::memcpy(fp->buf + fp->fptr % kSectorSize, wbuff, wcnt);
        fp->flag |= kFaDirty | kFaModified;
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    // Nothing has changed since the last sync, so nothing is written.
    if (!(fp->flag & kFaModified)) return FR_OK;
    if (fp->flag & kFaDirty) {
        if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK)
            return abort_file(fp, FR_DISK_ERR);
        fp->flag &= static_cast<BYTE>(~kFaDirty);
    }
    const DWORD tm = get_fattime();
    // Brings the entry's sector into the window; dir_ptr points into it.
    res = move_window(fs, fp->dir_sect);
    if (res != FR_OK) return abort_file(fp, res);
    BYTE* dir = fp->dir_ptr;
    dir[kDirAttr] |= AM_ARC;
    st_clust(fs, dir, fp->obj.sclust);
    st_dword(dir + kDirFileSize, static_cast<DWORD>(fp->obj.objsize));
    st_dword(dir + kDirModTime, tm);
    // The last access date is the date half of the stamp.
    st_word(dir + kDirLstAccDate, static_cast<WORD>(tm >> 16));
    fs->wflag = 1;
    // Writes out the window holding the entry, and FSInfo on FAT32.
    res = sync_fs(fs);
    if (res != FR_OK) return abort_file(fp, res);
    fp->flag &= static_cast<BYTE>(~kFaModified);
    return FR_OK;
}

// Unlike a failing sync in FatFs, a failing sync here still closes the file: the handle and its
// object lock are released and the error is returned, so a file that met a disk error does not
// stay locked until the volume is remounted.
FRESULT f_close(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    // The file is released whatever f_sync returned.
    res = f_sync(fp);
    share_dec(fp->obj.lockid);
    fp->obj.fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    // A FAT file ends at 4 GiB - 1.
    if (ofs > 0xFFFFFFFFu) ofs = 0xFFFFFFFFu;
    // Without write access, a seek cannot go past the end.
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    if (ofs <= fp->obj.objsize) return seek_within(fp, fs, ofs);
    // Extending in write mode: the new part reads as zeros (not as whatever the clusters held
    // before). On a full volume the file ends where the space ran out, as f_tell shows.
    res = seek_within(fp, fs, fp->obj.objsize);
    // Example: size 1000, seeking to 10000, writes 4096, 4096 and 808 bytes. A short write (volume
    // full) stops the loop.
    while (res == FR_OK && fp->fptr < ofs) {
        const UINT chunk = static_cast<UINT>(std::min<FSIZE_t>(ofs - fp->fptr, kZeros.size()));
        UINT bw;
        res = f_write(fp, kZeros.data(), chunk, &bw);
        if (bw < chunk) break;
    }
    return res;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    // At or past the end there is nothing to cut.
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    // At position 0 the whole chain goes, and the file is left with no cluster.
    if (fp->fptr == 0) {
        res = fp->obj.sclust ? remove_chain(fs, fp->obj.sclust, 0) : FR_OK;
        fp->obj.sclust = 0;
    } else {
        // Otherwise the clusters after the current one are freed, and the current one becomes the
        // chain's end. An end mark (ncl >= n_fatent) means none follow.
        const DWORD ncl = get_fat(fs, fp->clust);
        if (ncl == kBadCluster) res = FR_DISK_ERR;
        if (ncl == 1) res = FR_INT_ERR;
        if (res == FR_OK && ncl < fs->n_fatent) res = remove_chain(fs, ncl, fp->clust);
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= kFaModified;
    // buf is written so that the kept part is on disk.
    if (res == FR_OK && (fp->flag & kFaDirty)) {
        if (disk_write(fs->pdrv, fp->buf, fp->sect, 1) != RES_OK) {
            res = FR_DISK_ERR;
        } else {
            fp->flag &= static_cast<BYTE>(~kFaDirty);
        }
    }
    if (res != FR_OK) return abort_file(fp, res);
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    PathLookup look(path, 0);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& d = look.dj;
    FRESULT res = look.found;
    // The root (kNsNoName) keeps sclust 0; any other path must name a folder.
    if (res == FR_OK && !(d.fn[kNsFlag] & kNsNoName)) {
        if (d.obj.attr & AM_DIR) {
            d.obj.sclust = ld_clust(fs, d.dir);
        } else {
            res = FR_NO_PATH;
        }
    }
    if (res == FR_OK) {
        d.obj.id = fs->id;
        // Reading starts at the first entry.
        res = dir_sdi(&d, 0);
    }
    if (res == FR_OK) {
        d.obj.lockid = 0;
        // A folder with a cluster is locked as its own cluster at offset 0, which f_unlink checks
        // with share_held. The root gets no lock, and its id stays 0.
        if (d.obj.sclust != 0) {
            d.obj.lockid = share_inc(&d, 0);
            if (d.obj.lockid == 0) res = FR_TOO_MANY_OPEN_FILES;
        }
    }
    // A missing last segment is reported as a missing path.
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    // dp changes only on success.
    if (res == FR_OK) *dp = d;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    share_dec(dp->obj.lockid);
    dp->obj.fs = nullptr;
    return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    // A null fno rewinds the folder.
    if (fno == nullptr) return dir_sdi(dp, 0);
    NameBuffer nb(fs);
    if (!nb.ok()) return FR_NOT_ENOUGH_CORE;
    res = dir_read(dp, false);
    // At the end, FR_OK with an empty fname tells the caller there are no more entries.
    if (res == FR_NO_FILE) res = FR_OK;
    if (res == FR_OK) {
        get_fileinfo(dp, fno);
        // Moves past this entry, so the next call starts after it.
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) res = FR_OK;
    }
    return res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    PathLookup look(path, 0);
    if (look.ready != FR_OK) return look.ready;
    DIR& dj = look.dj;
    FRESULT res = look.found;
    if (res == FR_OK) {
        // The root has no entry to report.
        if (dj.fn[kNsFlag] & kNsNoName) {
            res = FR_INVALID_NAME;
        } else if (fno != nullptr) {
            get_fileinfo(&dj, fno);
        }
    }
    return res;
}

FRESULT f_unlink(const TCHAR* path) {
    PathLookup look(path, FA_WRITE);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.found;
    // acc 2 refuses the delete while the object is open in any way.
    if (res == FR_OK) res = (dj.fn[kNsFlag] & kNsNoName) ? FR_INVALID_NAME : share_check(&dj, 2);
    DWORD dclst = 0;
    if (res == FR_OK) {
        if (dj.obj.attr & AM_RDO) {
            res = FR_DENIED;
        } else {
            dclst = ld_clust(fs, dj.dir);
            if (dj.obj.attr & AM_DIR) {
                // A folder that is open (being read) is locked like an open file.
                if (share_held(fs, dclst, 0)) {
                    res = FR_LOCKED;
                } else {
                    DIR sdj{};
                    sdj.obj.fs = fs;
                    sdj.obj.sclust = dclst;
                    // A folder entry without a cluster is damaged.
                    res = dclst ? dir_sdi(&sdj, 0) : FR_INT_ERR;
                    if (res == FR_OK) {
                        // dir_read skips "." and "..", so any entry it finds means the folder is
                        // not empty.
                        res = dir_read(&sdj, false);
                        if (res == FR_OK) res = FR_DENIED;
                        if (res == FR_NO_FILE) res = FR_OK;
                    }
                }
            }
        }
    }
    // The entry goes first, then its clusters, then a sync.
    if (res == FR_OK) res = dir_remove(&dj);
    if (res == FR_OK && dclst != 0) res = remove_chain(fs, dclst, 0);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_mkdir(const TCHAR* path) {
    PathLookup look(path, FA_WRITE);
    if (look.ready != FR_OK) return look.ready;
    FATFS* fs = look.fs;
    DIR& dj = look.dj;
    FRESULT res = look.found;
    if (res == FR_OK) return FR_EXIST;
    if (res != FR_NO_FILE) return res;
    // The cluster is taken before the entry is written. If clearing it or registering the entry
    // fails, the cluster is freed again.
    const DWORD dcl = create_chain(fs, 0);
    if (dcl == 0) return FR_DENIED;
    if (dcl == 1) return FR_INT_ERR;
    if (dcl == kBadCluster) return FR_DISK_ERR;
    const DWORD tm = get_fattime();
    // dir_clear leaves the new folder's first sector in the window, where "." and ".." are built.
    res = dir_clear(fs, dcl);
    if (res == FR_OK) {
        BYTE* d = fs->win;
        std::memset(d, ' ', 11);
        d[kDirName] = '.';
        d[kDirAttr] = AM_DIR;
        st_dword(d + kDirModTime, tm);
        st_dword(d + kDirCrtTime, tm);
        st_clust(fs, d, dcl);
        std::memcpy(d + kDirEntrySize, d, kDirEntrySize);
        d[kDirEntrySize + 1] = '.';
        DWORD pcl = dj.obj.sclust;
        // A ".." that points at the FAT32 root stores 0.
        if (fs->fs_type == FS_FAT32 && pcl == fs->dirbase) pcl = 0;
        st_clust(fs, d + kDirEntrySize, pcl);
        fs->wflag = 1;
        // dir_register may move the window. wflag, set just above, makes the dot entries be
        // written out when it does.
        res = dir_register(&dj);
    }
    if (res == FR_OK) {
        // dir_register left dj on the new short entry.
        res = move_window(fs, dj.sect);
        if (res == FR_OK) {
            st_dword(dj.dir + kDirModTime, tm);
            st_dword(dj.dir + kDirCrtTime, tm);
            st_clust(fs, dj.dir, dcl);
            dj.dir[kDirAttr] = AM_DIR;
            fs->wflag = 1;
            res = sync_fs(fs);
        }
    } else {
        (void)remove_chain(fs, dcl, 0);
    }
    return res;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (fatfs != nullptr) *fatfs = fs;
    // An unknown count is counted now and flagged for the next FSInfo write.
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD nfree;
        res = count_free(fs, &nfree);
        if (res != FR_OK) return res;
        fs->free_clst = nfree;
        fs->fsi_flag |= 1;
    }
    if (nclst != nullptr) *nclst = fs->free_clst;
    return FR_OK;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (label != nullptr) {
        NameBuffer nb(fs);
        if (!nb.ok()) return FR_NOT_ENOUGH_CORE;
        DIR dj{};
        dj.obj.fs = fs;
        res = dir_sdi(&dj, 0);
        // The label entry is looked for in the root.
        if (res == FR_OK) res = dir_read(&dj, true);
        label[0] = 0;
        if (res == FR_OK) {
            // put_utf8 gets 34 bytes: 11 characters of up to 3 UTF-8 bytes each, plus the
            // terminator.
            UINT di = 0;
            for (UINT si = 0; si < 11; si++) {
                BYTE c = dj.dir[si];
                if (si == 0 && c == 0x05) c = kDeletedMark;
                (void)put_utf8(oem_to_uni(c), label, &di, 34);
            }
            while (di > 0 && label[di - 1] == ' ') di--;
            label[di] = 0;
        }
        // No label entry gives an empty label.
        if (res == FR_NO_FILE) res = FR_OK;
    }
    if (res == FR_OK && vsn != nullptr) {
        // The serial number lies in the boot sector, at a place that depends on the FAT type.
        res = move_window(fs, fs->volbase);
        if (res == FR_OK)
            *vsn = ld_dword(fs->win + (fs->fs_type == FS_FAT32 ? kBsVolId32 : kBsVolId));
    }
    return res;
}

// Label rules for FAT volumes: up to 11 characters of the OEM code page, stored upper case,
// none of + . , ; = [ ] / * : < > | \ " ? or DEL, not starting with 0xE5 or a space; trailing
// spaces are dropped and an empty label removes it. Besides the root folder entry, the label is
// written into the boot sector (and its FAT32 backup), which is where fsck.fat and other systems
// look.
FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = mount_volume(&label, &fs, FA_WRITE);
    if (res != FR_OK) return res;
    std::array<BYTE, 11> dirvn;
    dirvn.fill(' ');
    UINT di = 0;
    while (*label != 0) {
        const DWORD dc = utf8_decode(&label);
        // Only characters of the basic plane are taken, since the OEM mapping works on one UTF-16
        // unit.
        if (dc == 0xFFFFFFFF || dc < 0x20 || dc >= 0x10000) return FR_INVALID_NAME;
        const BYTE oem = uni_to_oem(wtoupper(static_cast<WCHAR>(dc)));
        if (oem == 0 || (oem < 0x80 && std::strchr("+.,;=[]/*:<>|\\\"?\x7F", oem) != nullptr) ||
            di >= dirvn.size()) {
            return FR_INVALID_NAME;
        }
        dirvn[di++] = oem;
    }
    while (di > 0 && dirvn[di - 1] == ' ') di--;
    // A label may not start with 0xE5 (the deleted-entry mark), nor with a space: fsck.fat
    // takes such a label for damage and removes it.
    if (dirvn[0] == kDeletedMark || (di > 0 && dirvn[0] == ' ')) return FR_INVALID_NAME;

    NameBuffer nb(fs);
    if (!nb.ok()) return FR_NOT_ENOUGH_CORE;
    DIR dj{};
    dj.obj.fs = fs;
    res = dir_sdi(&dj, 0);
    // Finds the existing label entry, if there is one.
    if (res == FR_OK) res = dir_read(&dj, true);
    const DWORD tm = get_fattime();
    if (res == FR_OK) {
        if (di != 0) {
            std::memcpy(dj.dir, dirvn.data(), 11);
            st_dword(dj.dir + kDirModTime, tm);
        } else {
            // An empty label deletes the entry.
            dj.dir[kDirName] = kDeletedMark;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (di != 0) {
            // A new entry goes in the root; on FAT32 the root may grow by a cluster.
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) {
                std::memset(dj.dir, 0, kDirEntrySize);
                std::memcpy(dj.dir, dirvn.data(), 11);
                dj.dir[kDirAttr] = kAmVol;
                st_dword(dj.dir + kDirModTime, tm);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) res = move_window(fs, fs->volbase);
    if (res == FR_OK) {
        const bool fat32 = fs->fs_type == FS_FAT32;
        BYTE* bs = fs->win;
        // Only a boot sector with 0x29 in that byte gets its label field written.
        if (bs[fat32 ? kBsBootSig32 : kBsBootSig] == 0x29) {
            std::memcpy(bs + (fat32 ? kBsVolLab32 : kBsVolLab),
                        di ? dirvn.data() : reinterpret_cast<const BYTE*>("NO NAME    "), 11);
            fs->wflag = 1;
            res = sync_window(fs);
            const WORD bk = ld_word(bs + kBpbBkBootSec32);
            // On FAT32 the backup boot sector gets the same copy when it lies inside the reserved
            // area.
            if (res == FR_OK && fat32 && bk != 0 && bk < fs->fatbase - fs->volbase) {
                if (disk_write(fs->pdrv, fs->win, fs->volbase + bk, 1) != RES_OK) res = FR_DISK_ERR;
            }
        }
    }
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

}  // extern "C"
