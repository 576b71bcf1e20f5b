// The calls on volumes: f_mount, f_getfree, f_getlabel and f_setlabel.
#include <algorithm>
#include <array>

#include "calls.h"
#include "diskio.h"
#include "directory.h"
#include "exfat_format.h"
#include "fat_table.h"
#include "names.h"
#include "text.h"
#include "volume.h"
#include "volume_mark.h"

using namespace fat;

namespace {

constexpr UINT kLabelLength = 11;
// f_getlabel's buffer: 11 code page characters of up to 3 bytes of UTF-8, and the terminator.
constexpr UINT kLabelBufferSize = 34;

// Reads the volume label entry of the root folder into dj (FR_NO_FILE when there is none).
FRESULT find_label(FATFS* fs, DIR* dj) {
    dj->obj.fs = fs;
    FRESULT res = dir_seek(dj, 0);
    if (res == FR_OK) res = dir_read_entry(dj, true);
    return res;
}

// The UTF-8 form of the label in a FAT (code page) or exFAT (UTF-16) label entry.
void label_text(const FATFS* fs, const BYTE* entry, TCHAR* label) {
    UINT di = 0;
    if (fs->fs_type == FS_EXFAT) {
        const UINT count = std::min<UINT>(entry[kLabelCount], kMaxLabelUnits);
        for (UINT i = 0; i < count; i++) {
            DWORD cp = load_le16(entry + kLabelUnits + i * 2);
            if (is_surrogate(static_cast<WCHAR>(cp))) {
                const DWORD lo = i + 1 < count ? load_le16(entry + kLabelUnits + i * 2 + 2) : 0;
                if (cp >= 0xDC00 || lo < 0xDC00 || lo > 0xDFFF) break;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i++;
            }
            if (!append_utf8(cp, label, &di, kLabelBufferSize)) break;
        }
        label[di] = 0;
        return;
    }
    for (UINT si = 0; si < kLabelLength; si++) {
        BYTE c = entry[si];
        if (si == 0 && c == kEntryDeletedEscape) c = kEntryDeleted;
        (void)append_utf8(code_page_to_unicode(c), label, &di, kLabelBufferSize);
    }
    while (di > 0 && label[di - 1] == ' ') di--;
    label[di] = 0;
}

// Label rules for exFAT volumes: up to 11 UTF-16 units, kept as given (case and spaces), none
// of / * : < > | \ " ? DEL or a control character. An empty label empties the label entry.
FRESULT exfat_set_label(FATFS* fs, const TCHAR* label) {
    std::array<WCHAR, kMaxLabelUnits> units{};
    UINT n = 0;
    while (*label != 0) {
        const DWORD dc = utf8_decode(&label);
        if (dc == kBadCodePoint || dc < 0x20 ||
            (dc < 0x80 && std::strchr("/*:<>|\\\"?\x7F", static_cast<int>(dc)) != nullptr)) {
            return FR_INVALID_NAME;
        }
        const UINT need = dc >= 0x10000 ? 2 : 1;
        if (n + need > units.size()) return FR_INVALID_NAME;
        if (dc >= 0x10000) {
            units[n++] = static_cast<WCHAR>(0xD800 | (dc - 0x10000) >> 10);
            units[n++] = static_cast<WCHAR>(0xDC00 | (dc & 0x3FF));
        } else {
            units[n++] = static_cast<WCHAR>(dc);
        }
    }
    LongNameBuffer names(fs);
    if (!names.ok()) return FR_NOT_ENOUGH_CORE;
    DIR dj{};
    FRESULT res = find_label(fs, &dj);
    if (res == FR_NO_FILE && n != 0) {
        res = dir_allocate(&dj, 1);
        if (res == FR_OK) {
            std::memset(dj.dir, 0, kEntrySize);
            dj.dir[0] = kTypeLabel;
        }
    }
    if (res == FR_OK) {
        dj.dir[kLabelCount] = static_cast<BYTE>(n);
        for (UINT i = 0; i < kMaxLabelUnits; i++)
            store_le16(dj.dir + kLabelUnits + i * 2, i < n ? units[i] : 0);
        fs->wflag = 1;
    }
    if (res == FR_NO_FILE) res = FR_OK;  // no label to empty
    if (res == FR_OK) res = volume_sync(fs);
    return res;
}

}  // namespace

extern "C" {

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path;
    const int vol = volume_from_path(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* cfs = g_volumes[vol];
    if (cfs != nullptr) {
        // Write out what the window still holds, so that the FAT and the folders on the disk
        // are consistent (and the volume settled when no file is open for writing); files left
        // open keep their unsynced data.
        if (cfs->fs_type != 0 && !(disk_status(cfs->pdrv) & STA_NOINIT)) (void)volume_settle(cfs);
        volume_invalidate(cfs);
        g_volumes[vol] = nullptr;
    }
    if (fs != nullptr) {
        for (FATFS*& other : g_volumes) {
            if (other == fs) {
                volume_invalidate(fs);
                other = nullptr;
            }
        }
        fs->fs_type = 0;
        fs->wflag = 0;
        fs->lfnbuf = nullptr;
        fs->dirbuf = nullptr;
        fs->ldrv = static_cast<BYTE>(vol);
        fs->pdrv = VolToPart[vol].pd;
        g_volumes[vol] = fs;
    }
    if (fs == nullptr || opt != 1) return FR_OK;
    rp = path;
    FATFS* mfs;
    return volume_mount(&rp, &mfs, 0);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = volume_mount(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (fatfs != nullptr) *fatfs = fs;
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD nfree;
        res = fat_count_free(fs, &nfree);
        if (res != FR_OK) return res;
        fs->free_clst = nfree;
        fs->fsi_flag |= 1;
    }
    if (nclst != nullptr) *nclst = fs->free_clst;
    return FR_OK;
}

FRESULT f_settle(const TCHAR* path) {
    FATFS* fs;
    const FRESULT res = volume_mount(&path, &fs, 0);
    if (res != FR_OK) return res;
    return volume_settle(fs, OpenWriters::Synced);
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = volume_mount(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (label != nullptr) {
        LongNameBuffer names(fs);
        if (!names.ok()) return FR_NOT_ENOUGH_CORE;
        DIR dj{};
        res = find_label(fs, &dj);
        label[0] = 0;
        if (res == FR_OK) label_text(fs, dj.dir, label);
        if (res == FR_NO_FILE) res = FR_OK;
    }
    if (res == FR_OK && vsn != nullptr) {
        res = window_load(fs, fs->volbase);
        if (res == FR_OK)
            *vsn = load_le32(fs->win + (fs->fs_type == FS_EXFAT   ? kExfatSerialNumber
                                        : fs->fs_type == FS_FAT32 ? kBootVolumeId32
                                                                  : kBootVolumeId));
    }
    return res;
}

// Label rules for FAT volumes: up to 11 characters of the OEM code page, stored upper case,
// none of + . , ; = [ ] / * : < > | \ " ? or DEL, not starting with 0xE5 or a space; trailing
// spaces are dropped and an empty label removes it. Besides the root folder entry, the label is
// written into the boot sector (and its FAT32 backup), which is where fsck.fat and other systems
// look.
}  // extern "C"

namespace {

FRESULT fat_set_label(FATFS* fs, const TCHAR* label) {
    FRESULT res;
    std::array<BYTE, kLabelLength> name;
    name.fill(' ');
    UINT di = 0;
    while (*label != 0) {
        const DWORD dc = utf8_decode(&label);
        if (dc == kBadCodePoint || dc < 0x20 || dc >= 0x10000) return FR_INVALID_NAME;
        const BYTE oem = unicode_to_code_page(upper_case(static_cast<WCHAR>(dc)));
        if (oem == 0 || (oem < 0x80 && std::strchr("+.,;=[]/*:<>|\\\"?\x7F", oem) != nullptr) ||
            di >= name.size()) {
            return FR_INVALID_NAME;
        }
        name[di++] = oem;
    }
    while (di > 0 && name[di - 1] == ' ') di--;
    // A label may not start with 0xE5 (the deleted-entry mark), nor with a space: fsck.fat
    // takes such a label for damage and removes it.
    if (name[0] == kEntryDeleted || (di > 0 && name[0] == ' ')) return FR_INVALID_NAME;

    LongNameBuffer names(fs);
    if (!names.ok()) return FR_NOT_ENOUGH_CORE;
    DIR dj{};
    res = find_label(fs, &dj);
    const DWORD tm = get_fattime();
    if (res == FR_OK) {
        if (di != 0) {
            std::memcpy(dj.dir, name.data(), kLabelLength);
            store_le32(dj.dir + kEntryModifyTime, tm);
        } else {
            dj.dir[kEntryName] = kEntryDeleted;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (di != 0) {
            res = dir_allocate(&dj, 1);
            if (res == FR_OK) {
                std::memset(dj.dir, 0, kEntrySize);
                std::memcpy(dj.dir, name.data(), kLabelLength);
                dj.dir[kEntryAttributes] = kAttrVolume;
                store_le32(dj.dir + kEntryModifyTime, tm);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) res = window_load(fs, fs->volbase);
    if (res == FR_OK) {
        const bool fat32 = fs->fs_type == FS_FAT32;
        BYTE* boot = fs->win;
        if (boot[fat32 ? kBootSignature32 : kBootSignature] == kExtendedBootSignature) {
            std::memcpy(boot + (fat32 ? kBootVolumeLabel32 : kBootVolumeLabel),
                        di ? name.data() : reinterpret_cast<const BYTE*>("NO NAME    "),
                        kLabelLength);
            fs->wflag = 1;
            res = window_flush(fs);
            const WORD backup = load_le16(boot + kBootBackupSector32);
            if (res == FR_OK && fat32 && backup != 0 && backup < fs->fatbase - fs->volbase) {
                if (disk_write(fs->pdrv, fs->win, fs->volbase + backup, 1) != RES_OK)
                    res = FR_DISK_ERR;
            }
        }
    }
    return res;
}

}  // namespace

extern "C" {

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = volume_mount(&label, &fs, FA_WRITE);
    if (res != FR_OK) return settle_after(fs, res);
    res = fs->fs_type == FS_EXFAT ? exfat_set_label(fs, label) : fat_set_label(fs, label);
    return settle_after(fs, res);
}

}  // extern "C"
