/*
 * Implements the FAT back end's callbacks and collects them in the fs_api table, which
 * storage_ext_init binds to a volume together with an SDData holding its volume object and drive
 * prefix. Opening a file or folder attaches a fresh FIL or DIR to the handle's registry entry, and
 * closing frees it; every other handle call looks that object up and records the library's result
 * in the handle. Stat, remove, mkdir and rename pass the caller's path straight to the library,
 * while free space, settle, format and card info use the volume's own prefix. Path equivalence is
 * decided here, name by name, without touching the card.
 */
#include "storage_ext.h"

#include <stdio.h>
#include <string.h>

#include <diskio.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <fatfs_volumes.h>
#include <vesk_hal_sdmmc.h>

namespace {

constexpr char kTag[] = "StorageExt";
// Sector size every derived figure assumes: free space and card info multiply a cluster's sector
// count by it.
constexpr uint32_t kSectorSize = 512;
// Work area of the format and repartitioning calls: one sector.
constexpr UINT kWorkSize = kSectorSize;
// The first partition (/bkp) of a repartitioned card.
constexpr LBA_t kBackupSectors = 0x80000;
constexpr char kLabel[] = "Morlund SD";
constexpr size_t kPrefixSize = 4;  // "N:/" and the terminator

// The back end's data of one volume.
struct SDData {
    // The volume object that f_mount registers; it has to outlive the mount, so it lives in the
    // heap block that StorageData points to.
    FATFS fs;
    // Written by fatfs_init, e.g. "0:/" for unit 0; format reads path[0] as the drive digit.
    char path[kPrefixSize];
};

SDData* sd_data(StorageData* storage) {
    return static_cast<SDData*>(storage->data);
}

const char* prefix_of(StorageData* storage) {
    return sd_data(storage)->path;
}

// Stores a result in the handle; true when it maps to FSE_OK.
bool set_result(File* file, FRESULT result) {
    // The raw FRESULT is kept beside the mapped error so that results sharing one FS_Error stay
    // distinguishable, e.g. FR_NO_FILE and FR_NO_PATH both give FSE_NOT_EXIST.
    file->internal_error_id = result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// The library's object of a handle (FIL or DIR), kept in its registry entry.
template <typename Object>
Object* object_of(StorageData* storage, File* file) {
    StorageFile* entry = storage_get_file(file, storage);
    // A handle without an entry in this volume's registry fails the check instead of reaching the
    // library.
    vesk_check(entry != nullptr);
    return static_cast<Object*>(entry->file_data);
}

// A new object attached to the handle's entry before the library opens it, so that a failed
// open keeps it until the service closes the handle.
template <typename Object>
Object* attach(StorageData* storage, File* file) {
    StorageFile* entry = storage_get_file(file, storage);
    // The entry must be empty: a second attach on the same entry would lose the earlier object.
    vesk_check(entry != nullptr && entry->file_data == nullptr);
    auto* object = static_cast<Object*>(memmgr_calloc(1, sizeof(Object)));
    entry->file_data = object;
    return object;
}

// Closes the handle's object (an object that never opened fails harmlessly with an invalid
// object result), frees it and detaches it.
template <typename Object>
bool detach(StorageData* storage, File* file, FRESULT (*close)(Object*)) {
    StorageFile* entry = storage_get_file(file, storage);
    vesk_check(entry != nullptr);
    auto* object = static_cast<Object*>(entry->file_data);
    // With no object attached, the result is FR_INVALID_OBJECT, reported as FSE_INVALID_PARAMETER.
    // The entry still ends up detached.
    const FRESULT result = object ? close(object) : FR_INVALID_OBJECT;
    memmgr_free(object);
    entry->file_data = nullptr;
    return set_result(file, result);
}

void fill_info(const FILINFO& info, FileInfo* fileinfo) {
    if (!fileinfo) return;
    // Only the directory flag and the size carry over; FILINFO's other attributes and its time
    // stamps are dropped.
    fileinfo->flags = (info.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
    fileinfo->size = info.fsize;
}

// Files.

bool storage_ext_file_open(StorageData* storage, File* file, const char* path,
                           FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Access bits are masked with the library's read and write bits, then each open-mode flag adds
    // its library counterpart; e.g. a write with FSOM_CREATE_ALWAYS becomes FA_WRITE |
    // FA_CREATE_ALWAYS.
    BYTE mode = access_mode & (FA_READ | FA_WRITE);
    if (open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return set_result(file, f_open(attach<FIL>(storage, file), path, mode));
}

bool storage_ext_file_close(StorageData* storage, File* file) {
    return detach<FIL>(storage, file, f_close);
}

uint32_t storage_ext_file_read(StorageData* storage, File* file, void* buff,
                               uint32_t bytes_to_read) {
    // The count starts at zero so that a failed call reports no bytes; a count below bytes_to_read
    // together with FSE_OK means the end of the file was reached.
    UINT read = 0;
    set_result(file, f_read(object_of<FIL>(storage, file), buff, bytes_to_read, &read));
    return read;
}

uint32_t storage_ext_file_write(StorageData* storage, File* file, const void* buff,
                                uint32_t bytes_to_write) {
    // A count below bytes_to_write together with FSE_OK means the volume ran out of space.
    UINT written = 0;
    set_result(file, f_write(object_of<FIL>(storage, file), buff, bytes_to_write, &written));
    return written;
}

bool storage_ext_file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FIL* fil = object_of<FIL>(storage, file);
    // A relative seek can only move forward, since the unsigned offset is added to the current
    // position: at 100, an offset of 20 seeks to 120.
    const FSIZE_t target = from_start ? FSIZE_t{offset} : f_tell(fil) + offset;
    return set_result(file, f_lseek(fil, target));
}

uint64_t storage_ext_file_tell(StorageData* storage, File* file) {
    // Tell, size and eof read fields of the object and cannot fail, so each one first sets the
    // handle's error to FSE_OK.
    set_result(file, FR_OK);
    return f_tell(object_of<FIL>(storage, file));
}

bool storage_ext_file_truncate(StorageData* storage, File* file) {
    return set_result(file, f_truncate(object_of<FIL>(storage, file)));
}

uint64_t storage_ext_file_size(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return f_size(object_of<FIL>(storage, file));
}

bool storage_ext_file_sync(StorageData* storage, File* file) {
    return set_result(file, f_sync(object_of<FIL>(storage, file)));
}

bool storage_ext_file_eof(StorageData* storage, File* file) {
    set_result(file, FR_OK);
    return f_eof(object_of<FIL>(storage, file));
}

// Folders.

bool storage_ext_dir_open(StorageData* storage, File* file, const char* path) {
    return set_result(file, f_opendir(attach<DIR>(storage, file), path));
}

bool storage_ext_dir_close(StorageData* storage, File* file) {
    return detach<DIR>(storage, file, f_closedir);
}

bool storage_ext_dir_read(StorageData* storage, File* file, FileInfo* fileinfo, char* name,
                          uint16_t name_length) {
    FILINFO info;
    if (!set_result(file, f_readdir(object_of<DIR>(storage, file), &info))) return false;
    // f_readdir marks the end of a folder with FR_OK and an empty name; this is turned into
    // FSE_NOT_EXIST so that loops stop on false.
    if (info.fname[0] == '\0') {
        file->error_id = FSE_NOT_EXIST;
        return false;
    }
    fill_info(info, fileinfo);
    // snprintf cuts names longer than name_length - 1 and still terminates them.
    if (name && name_length > 0) snprintf(name, name_length, "%s", info.fname);
    return true;
}

bool storage_ext_dir_rewind(StorageData* storage, File* file) {
    // A null FILINFO makes f_readdir go back to the first entry instead of reading one.
    return set_result(file, f_readdir(object_of<DIR>(storage, file), nullptr));
}

// Paths.

FS_Error storage_ext_common_stat(StorageData*, const char* path, FileInfo* fileinfo) {
    FILINFO info;
    const FRESULT result = f_stat(path, &info);
    // The caller's struct is filled only on success; after a failed stat it is left as it was.
    if (result == FR_OK) fill_info(info, fileinfo);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(StorageData*, const char* path) {
    return storage_ext_parse_error(f_unlink(path));
}

FS_Error storage_ext_common_mkdir(StorageData*, const char* path) {
    return storage_ext_parse_error(f_mkdir(path));
}

FS_Error storage_ext_common_fs_info(StorageData* storage, const char*, uint64_t* total_space,
                                    uint64_t* free_space) {
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    // The figures are always this volume's own: the path argument is ignored and the prefix is
    // passed instead.
    const FRESULT result = f_getfree(prefix_of(storage), &free_clusters, &fs);
    if (result != FR_OK) return storage_ext_parse_error(result);
    const uint64_t cluster_bytes = uint64_t{fs->csize} * kSectorSize;
    // n_fatent includes two reserved entries. For example, 1002 entries with 64-sector clusters
    // give 1000 × 32768 = 32768000 bytes.
    if (total_space) *total_space = uint64_t{fs->n_fatent - 2} * cluster_bytes;
    if (free_space) *free_space = uint64_t{free_clusters} * cluster_bytes;
    return FSE_OK;
}

// One name of a path as the library looks it up: between separators ("/" or "\"), without the
// trailing spaces and dots it ignores.
struct Segment {
    const char* begin;
    const char* end;
};

// Returns false when only separators or nothing remain. Otherwise it moves *path past the name, to
// its separator or terminator. For example, "/a/b. /" yields "a", then "b" (trimmed), then false.
bool next_segment(const char** path, Segment* segment) {
    const char* p = *path;
    while (*p == '/' || *p == '\\') ++p;
    if (*p == '\0') return false;
    segment->begin = p;
    while (*p != '\0' && *p != '/' && *p != '\\') ++p;
    *path = p;
    segment->end = p;
    while (segment->end > segment->begin && (segment->end[-1] == ' ' || segment->end[-1] == '.'))
        --segment->end;
    return true;
}

// The next code point of UTF-8 text; a byte that starts no well-formed sequence stands for
// itself (above every code point, so that it equals only the same byte).
uint32_t next_code_point(const char** text, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(*text);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    const unsigned char lead = *p;
    // The lead byte sets the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
    // four. Continuation bytes and 0xF8 upward give 0, which never counts as valid.
    const int length = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
    uint32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    // The whole sequence must fit before end, and every byte after the lead must be 10xxxxxx,
    // adding six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    bool valid = length > 0 && stop - p >= length;
    for (int i = 1; valid && i < length; ++i) {
        valid = (p[i] & 0xC0) == 0x80;
        code = code << 6 | (p[i] & 0x3F);
    }
    if (!valid) {
        *text += 1;
        // For example, a lone 0xE9 becomes 0x800000E9 and moves the text on by a single byte.
        return 0x80000000u | lead;
    }
    *text += length;
    return code;
}

bool segments_equal(const Segment& a, const Segment& b) {
    const char* pa = a.begin;
    const char* pb = b.begin;
    // Code points are folded with ff_wtoupper and compared one at a time, so sequences of
    // different byte lengths still line up. The segments are equal only if both run out together,
    // so "ab" against "abc" is unequal.
    while (pa < a.end && pb < b.end) {
        if (ff_wtoupper(next_code_point(&pa, a.end)) != ff_wtoupper(next_code_point(&pb, b.end)))
            return false;
    }
    return pa == a.end && pb == b.end;
}

// Whether two paths name the same entry as the library resolves names: name by name, letter
// case folded with the library's own folding (on exFAT volumes too).
bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    Segment a, b;
    for (;;) {
        const bool more_a = next_segment(&path1, &a);
        const bool more_b = next_segment(&path2, &b);
        // Both paths must also end together: "/a/b" and "a\\b\\" are equivalent, but "/a" and
        // "/a/b" are not.
        if (!more_a || !more_b) return more_a == more_b;
        if (!segments_equal(a, b)) return false;
    }
}

FS_Error storage_ext_common_rename(StorageData*, const char* old_path, const char* new_path) {
    return storage_ext_parse_error(f_rename(old_path, new_path));
}

// Volumes.

FS_Error storage_ext_mount_proxy(StorageData* storage) {
    // The table refers to these wrappers, which forward to the public mount and unmount defined
    // after it.
    return storage_ext_mount(storage);
}

FS_Error storage_ext_unmount_proxy(StorageData* storage) {
    return storage_ext_unmount(storage);
}

FS_Error storage_ext_settle(StorageData* storage) {
    return storage_ext_parse_error(f_settle(prefix_of(storage)));
}

// Makes a file system of the type the volume's size calls for, labels and mounts it; the status
// follows the steps, so a failed step leaves the volume unusable until a format succeeds or the
// device restarts.
FS_Error sd_format_card(StorageData* storage) {
    SDData* sd = sd_data(storage);
    BYTE work[kWorkSize];
    // FM_ANY with every other field zero leaves the file-system type and cluster size to the
    // library, chosen by the volume's size.
    const MKFS_PARM parameters = {FM_ANY, 0, 0, 0, 0};
    storage->status = StorageStatusNotAccessible;
    FRESULT result = f_mkfs(sd->path, &parameters, work, sizeof work);
    if (result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNoFS;
    // The label goes after the drive number alone: "/" is no label character.
    char label[sizeof "N:" + sizeof kLabel];
    // For "1:/" the label text is "1:" followed by kLabel. The buffer has room for both strings
    // and the terminator.
    snprintf(label, sizeof label, "%c:%s", sd->path[0], kLabel);
    result = f_setlabel(label);
    if (result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusNotMounted;
    // Option 1 mounts at once, so a bad new file system fails here and not at first access.
    result = f_mount(&sd->fs, sd->path, 1);
    if (result != FR_OK) return storage_ext_parse_error(result);
    storage->status = StorageStatusOK;
    return FSE_OK;
}

SDFsType fs_type_of(BYTE fs_type) {
    switch (fs_type) {
        case FS_FAT12:
            return FST_FAT12;
        case FS_FAT16:
            return FST_FAT16;
        case FS_FAT32:
            return FST_FAT32;
        case FS_EXFAT:
            return FST_EXFAT;
        default:
            return FST_UNKNOWN;
    }
}

// KiB of `clusters` clusters of `cluster_sectors` sectors, in steps of 512 KiB.
uint32_t kib_in_steps(uint64_t clusters, uint16_t cluster_sectors) {
    // The multiplication comes before both steps, and the division by 1024 rounds down to whole
    // 1024-sector blocks (512 KiB each). For example, 1000 clusters of 8 sectors give 8000 / 1024
    // = 7, times 512 = 3584, where the exact size is 4000.
    return static_cast<uint32_t>(clusters * cluster_sectors / 1024 * 512);
}

// The volume's label, type and sizes, and the card's identification.
FS_Error sd_card_info(StorageData* storage, SDInfo* info) {
    const char* path = prefix_of(storage);
    *info = {};
    // The free-space lookup runs only after the label is read. The card's identification is read
    // whatever happened before, yet the return value reflects only the volume lookups.
    FRESULT result = f_getlabel(path, info->label, nullptr);
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        result = f_getfree(path, &free_clusters, &fs);
        if (result == FR_OK) {
            info->fs_type = fs_type_of(fs->fs_type);
            // n_fatent - 2 is the volume's usable cluster count, as in the free-space call.
            info->kb_total = kib_in_steps(fs->n_fatent - 2, fs->csize);
            info->kb_free = kib_in_steps(free_clusters, fs->csize);
            info->cluster_size = fs->csize;
            info->sector_size = kSectorSize;
        }
    }
    VeskHalSdInfo card;
    // The identification fields are copied only when the driver reports success; otherwise they
    // stay zero.
    if (vesk_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof info->oem_id);
        memcpy(info->product_name, card.product_name, sizeof info->product_name);
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

const char* storage_ext_prefix(StorageData* storage) {
    return prefix_of(storage);
}

}  // namespace

// Aggregate initialization fills FS_Api's members in declaration order, so moving an entry changes
// which operation the service calls.
const FS_Api fs_api = {
    {storage_ext_file_open, storage_ext_file_close, storage_ext_file_read, storage_ext_file_write,
     storage_ext_file_seek, storage_ext_file_tell, storage_ext_file_truncate, storage_ext_file_size,
     storage_ext_file_sync, storage_ext_file_eof},
    {storage_ext_dir_open, storage_ext_dir_close, storage_ext_dir_read, storage_ext_dir_rewind},
    {storage_ext_common_stat, storage_ext_common_remove, storage_ext_common_mkdir,
     storage_ext_common_fs_info, storage_ext_common_equivalent_path, storage_ext_common_rename},
    {storage_ext_mount_proxy, storage_ext_unmount_proxy, sd_format_card, sd_card_info,
     storage_ext_prefix, storage_ext_settle},
};

void storage_ext_init(StorageData* storage, uint8_t logical_unit_number) {
    // The unit indexes the library's volume table, so it has to be below FF_VOLUMES.
    vesk_check(logical_unit_number < FF_VOLUMES);
    auto* sd = static_cast<SDData*>(memmgr_calloc(1, sizeof(SDData)));
    // The disk glue links the card's driver under the unit and writes the volume's prefix.
    const bool linked = fatfs_init(sd->path, logical_unit_number);
    // data and fs_api are set only after the glue has accepted the unit.
    vesk_check(linked);
    storage->data = sd;
    storage->fs_api = &fs_api;
}

FS_Error storage_ext_init_bsp(void) {
    return vesk_hal_sdmmc_init_card() ? FSE_OK : FSE_NOT_READY;
}

FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = sd_data(storage);
    // A failed mount leaves the status unchanged. FR_NO_FILESYSTEM comes back as FSE_NOT_EXIST,
    // the same error as a missing path.
    const FRESULT result = f_mount(&sd->fs, sd->path, 1);
    if (result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_unmount(StorageData* storage) {
    // A null volume object unregisters the volume; option 0 because nothing is mounted.
    const FRESULT result = f_mount(nullptr, prefix_of(storage), 0);
    if (result == FR_OK) storage->status = StorageStatusNotReady;
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_mk_partititons(void) {
    LBA_t sectors = 0;
    // The sector count is that of physical drive 0, so the partitions are laid out over the whole
    // card.
    const DRESULT counted = disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
    if (counted != RES_OK) {
        vesk_log_error(kTag, "disk_ioctl failed: %d", static_cast<int>(counted));
        return FSE_INTERNAL;
    }
    BYTE work[kWorkSize];
    // Sizes in sectors, ending with 0. For example, a card of 0x1D9C000 sectors gets 0x80000 and
    // 0x1D1C000. A card of no more than 0x80000 sectors gets 0 as its second size.
    const LBA_t partitions[] = {kBackupSectors,
                                sectors > kBackupSectors ? sectors - kBackupSectors : 0, 0};
    FRESULT result = f_fdisk(0, partitions, work);
    if (result != FR_OK) {
        vesk_log_error(kTag, "f_fdisk failed: %d", static_cast<int>(result));
        return storage_ext_parse_error(result);
    }
    const MKFS_PARM parameters = {FM_EXFAT, 0, 0, 0, 0};
    constexpr const char* kVolumes[] = {"0:/", "1:/"};
    // Both volumes get exFAT and share one work buffer. The first failure ends the loop, so when
    // 0:/ fails, 1:/ is not formatted.
    for (const char* volume : kVolumes) {
        result = f_mkfs(volume, &parameters, work, sizeof work);
        if (result != FR_OK) {
            vesk_log_error(kTag, "f_mkfs \"%s\" failed: %d", volume, static_cast<int>(result));
            return storage_ext_parse_error(result);
        }
    }
    return FSE_OK;
}

FS_Error storage_ext_parse_error(FRESULT result) {
    // Unlisted results, such as disk errors, collapse into FSE_INTERNAL. For handle calls the raw
    // value stays in internal_error_id.
    switch (result) {
        case FR_OK:
            return FSE_OK;
        case FR_NOT_READY:
            return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM:
            return FSE_NOT_EXIST;
        case FR_INVALID_NAME:
            return FSE_INVALID_NAME;
        case FR_DENIED:
            return FSE_DENIED;
        case FR_EXIST:
            return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER:
            return FSE_INVALID_PARAMETER;
        default:
            return FSE_INTERNAL;
    }
}
