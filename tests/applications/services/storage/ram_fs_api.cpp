/*
 * Implements the storage service's file-system interface over an in-memory tree of RamVolume
 * nodes, keyed by upper-case paths so that lookups ignore letter case while each node keeps its
 * own spelling. Each call first counts itself and may fail through an injected fault; write-type
 * calls then count toward a simulated power cut, and only after that is the path parsed. An open
 * file or folder keeps a heap Handle in the service's StorageFile entry from open to close. The
 * binding at the end hands each logical unit one of g_card's volumes, and tests build and inspect
 * volumes through the put, query and image methods.
 */
#include "ram_fs_api.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <vesk/core/kernel.h>

namespace storage_test {

// Must point at the test's card before the service starts, since the binding's calls read it
// without a check.
RamCard* g_card = nullptr;

namespace {

// The back end's own codes, as a FAT library reports them.
constexpr int32_t kCodeOk = 0;
// The internal code a write carries when fail_after_bytes cuts it short.
constexpr int32_t kCodeDiskError = 1;
// The internal code of any error set through the two-argument set, whether injected or found by a
// check.
constexpr int32_t kCodeInjected = 99;

// Per-open state: key is the node's upper-case key (empty for the root folder), position a byte
// offset into its data, and open stays false after a failed open, which later calls treat as an
// invalid handle.
struct Handle {
    std::string key;
    uint64_t position = 0;
    FS_AccessMode access = FSAM_READ;
    bool open = false;
    std::string dir_last;  // key of the entry a folder read gave last; empty before the first
};

// The volume card_init_volume placed in the storage data.
RamVolume* volume_of(StorageData* storage) {
    return static_cast<RamVolume*>(storage->data);
}

// Only ASCII a to z change, so other bytes must match exactly for two keys to meet.
std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A path inside the volume ("a/b") split into its names; false for "." or "..".
bool split(const std::string& inner, std::vector<std::string>* names) {
    size_t start = 0;
    // Looping while start <= size also checks the piece after the last slash. Empty pieces are
    // dropped and names is appended to, not cleared: "/a//b/" gives {"a", "b"}.
    while (start <= inner.size()) {
        size_t end = inner.find('/', start);
        if (end == std::string::npos) end = inner.size();
        const std::string name = inner.substr(start, end - start);
        if (name == "." || name == "..") return false;
        if (!name.empty()) names->push_back(name);
        start = end + 1;
    }
    return true;
}

// Joins the first count names; count one less than the size gives the parent, and count 0 gives
// the empty key of the root.
std::string join(const std::vector<std::string>& names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += names[i];
    }
    return out;
}

// A back-end path ("1:/a//b") in parts: the key of the entry ("A/B"), its parent's key, its
// name. Empty key: the root.
struct Parsed {
    FS_Error error = FSE_OK;
    std::string key;
    std::string parent;
    std::string name;
};

Parsed parse(RamVolume* volume, const char* path) {
    // Every parsed path is recorded, the last one winning, so a test can see what the service
    // passed.
    volume->last_path = path;
    Parsed parsed;
    // Drops only the slash: "1:/" gives length 2, so the split starts at the slash of "1:/a", and
    // a path of just "1:" parses as the root.
    const size_t prefix = strlen(volume->prefix) - 1;  // "1:" of "1:/"
    if (strncmp(path, volume->prefix, prefix) != 0) {
        parsed.error = FSE_INVALID_NAME;
        return parsed;
    }
    std::vector<std::string> names;
    if (!split(path + prefix, &names)) {
        parsed.error = FSE_INVALID_NAME;
        return parsed;
    }
    // The root: key, parent and name all stay empty.
    if (names.empty()) return parsed;
    parsed.key = upper(join(names, names.size()));
    // For "1:/a/b" the key is "A/B", the parent "A" and the name "b", keeping its case.
    parsed.parent = upper(join(names, names.size() - 1));
    parsed.name = names.back();
    return parsed;
}

bool parent_is_dir(RamVolume* volume, const Parsed& parsed) {
    // An empty parent is the root, which has no node and always exists.
    if (parsed.parent.empty()) return true;
    auto it = volume->nodes.find(parsed.parent);
    return it != volume->nodes.end() && it->second.dir;
}

// Sums size() over every node; files and folders alike count against capacity.
uint64_t used_bytes(RamVolume* volume) {
    uint64_t used = 0;
    for (const auto& [key, node] : volume->nodes) used += node.size();
    return used;
}

// Counts the call; true when an injected fault makes it fail.
bool injected(RamVolume* volume, RamSlot slot, FS_Error* error) {
    // The count rises whether or not the call then fails. The first failing_skip matching calls
    // pass, and failing_times is only counted down while above zero; with skip 1 and times 2, the
    // first call passes, the next two fail, and later ones pass.
    ++volume->calls[slot];
    if (volume->failing_slot != slot || volume->failing_times == 0) return false;
    if (volume->failing_skip > 0) {
        --volume->failing_skip;
        return false;
    }
    if (volume->failing_times > 0) --volume->failing_times;
    *error = volume->failing_error;
    return true;
}

// Counts a write call; true when the power is gone, and the call must change nothing. `cut_now`
// (unless null) tells whether this is the call that met the removal.
bool power_lost(RamVolume* volume, bool* cut_now = nullptr) {
    if (cut_now) *cut_now = false;
    // The first power_cut_after_writes calls pass and are counted; every later call fails. With 2,
    // calls one and two pass, call three fails with cut_now true, and call four fails with cut_now
    // false.
    if (volume->write_calls < volume->power_cut_after_writes) {
        ++volume->write_calls;
        return false;
    }
    if (cut_now) *cut_now = !volume->powered_off;
    volume->powered_off = true;
    return true;
}

// Stores both codes and returns whether the call succeeded, so callers can return it directly as
// their result.
bool set(File* file, FS_Error error, int32_t code) {
    file->error_id = error;
    file->internal_error_id = code;
    return error == FSE_OK;
}

bool set(File* file, FS_Error error) {
    return set(file, error, error == FSE_OK ? kCodeOk : kCodeInjected);
}

Handle* handle_of(StorageData* storage, File* file) {
    StorageFile* entry = storage_get_file(file, storage);
    // Null when the service has no entry for this file.
    return entry ? static_cast<Handle*>(entry->file_data) : nullptr;
}

// The open file behind a handle, or null (error set).
RamVolume::Node* file_node(StorageData* storage, File* file, Handle** handle_out) {
    Handle* handle = handle_of(storage, file);
    if (!handle || !handle->open) {
        set(file, FSE_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = volume_of(storage)->nodes.find(handle->key);
    if (it == volume_of(storage)->nodes.end()) {
        set(file, FSE_INVALID_PARAMETER);
        return nullptr;
    }
    *handle_out = handle;
    return &it->second;
}

bool file_open(StorageData* storage, File* file, const char* path, FS_AccessMode access,
               FS_OpenMode mode) {
    RamVolume* volume = volume_of(storage);
    // The handle object is attached before the open, so a failed open keeps it until the
    // service closes the handle.
    StorageFile* entry = storage_get_file(file, storage);
    auto* handle = new Handle();
    handle->access = access;
    entry->file_data = handle;
    // Counted here and undone only in close_handle, so a test can check that every open, failed or
    // not, was closed.
    ++volume->open_handles;
    FS_Error error;
    // The injected fault comes first, then a write open counts toward the power cut, both before
    // the path is looked at.
    if (injected(volume, RamSlotFileOpen, &error)) return set(file, error);
    if ((access & FSAM_WRITE) && power_lost(volume)) return set(file, FSE_NOT_READY);
    const Parsed parsed = parse(volume, path);
    if (parsed.error != FSE_OK) return set(file, parsed.error);
    // The root cannot be opened as a file.
    if (parsed.key.empty()) return set(file, FSE_INVALID_NAME);
    if (!parent_is_dir(volume, parsed)) return set(file, FSE_NOT_EXIST);
    auto it = volume->nodes.find(parsed.key);
    // Any of these four modes may make a missing file; plain open-existing may not.
    const bool creates =
        (mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS)) != 0;
    if (it != volume->nodes.end()) {
        if (it->second.dir) return set(file, FSE_DENIED);
        // A repeated-pattern file holds only its pattern, so it may be opened for reading only.
        if (it->second.repeated_size && (access & FSAM_WRITE)) return set(file, FSE_DENIED);
        if (mode & FSOM_CREATE_NEW) return set(file, FSE_EXIST);
        if ((mode & FSOM_CREATE_ALWAYS) && !(access & FSAM_WRITE)) return set(file, FSE_DENIED);
        // The existing file is emptied; the check above ensures the handle can write.
        if (mode & FSOM_CREATE_ALWAYS) it->second.data.clear();
    } else {
        if (!creates) return set(file, FSE_NOT_EXIST);
        if (!(access & FSAM_WRITE)) return set(file, FSE_DENIED);
        // A new file takes the parsed key and keeps the name's own spelling, with no data.
        it = volume->nodes.emplace(parsed.key, RamVolume::Node{parsed.name, false, {}}).first;
    }
    handle->key = parsed.key;
    handle->open = true;
    // Append starts at the end; every other mode starts at offset 0.
    if (mode & FSOM_OPEN_APPEND) handle->position = it->second.data.size();
    return set(file, FSE_OK);
}

// Frees the handle's object in every case, as a FAT back end does.
bool close_handle(StorageData* storage, File* file, RamSlot slot) {
    RamVolume* volume = volume_of(storage);
    StorageFile* entry = storage_get_file(file, storage);
    auto* handle = entry ? static_cast<Handle*>(entry->file_data) : nullptr;
    FS_Error error;
    // The fault is drawn before the handle is checked, so the call counts even without one, but
    // its error is returned only after the handle is freed.
    const bool fails = injected(volume, slot, &error);
    if (!handle) return set(file, FSE_INVALID_PARAMETER);
    const bool was_open = handle->open;
    // Closing a file open for writing commits it, as on FAT.
    const bool unpowered =
        slot == RamSlotFileClose && was_open && (handle->access & FSAM_WRITE) && power_lost(volume);
    delete handle;
    entry->file_data = nullptr;
    --volume->open_handles;
    // An injected fault wins over a power cut, which wins over closing a handle whose open had
    // failed.
    if (fails) return set(file, error);
    if (unpowered) return set(file, FSE_NOT_READY);
    return set(file, was_open ? FSE_OK : FSE_INVALID_PARAMETER);
}

bool file_close(StorageData* storage, File* file) {
    return close_handle(storage, file, RamSlotFileClose);
}

uint32_t file_read(StorageData* storage, File* file, void* buff, uint32_t count) {
    RamVolume* volume = volume_of(storage);
    // Every requested count is recorded, even for reads that then fail.
    volume->read_requests.push_back(count);
    // The latency runs on the firmware's clock before any check, so a slow read also delays
    // failing ones.
    if (volume->read_latency_ms != 0) vesk_delay_ms(volume->read_latency_ms);
    FS_Error error;
    if (injected(volume, RamSlotFileRead, &error)) return set(file, error), 0;
    Handle* handle;
    RamVolume::Node* node = file_node(storage, file, &handle);
    if (!node) return 0;
    if (!(handle->access & FSAM_READ)) return set(file, FSE_DENIED), 0;
    const uint64_t size = node->size();
    // The position can lie past the end, for example after the file was truncated, and then
    // nothing is read.
    const uint64_t available = handle->position < size ? size - handle->position : 0;
    const auto moved = static_cast<uint32_t>(std::min<uint64_t>(available, count));
    if (node->repeated_size) {
        auto* out = static_cast<uint8_t*>(buff);
        for (uint32_t i = 0; i < moved; ++i) {
            // The stored pattern repeats up to the file's size: with pattern "ab" at position 3,
            // the bytes read are 'b' then 'a'.
            out[i] = node->data[(handle->position + i) % node->data.size()];
        }
    } else if (moved > 0) {
        memcpy(buff, node->data.data() + handle->position, moved);
    }
    handle->position += moved;
    set(file, FSE_OK);
    return moved;
}

uint32_t file_write(StorageData* storage, File* file, const void* buff, uint32_t count) {
    RamVolume* volume = volume_of(storage);
    // Every requested count is recorded, even for writes that then fail.
    volume->write_requests.push_back(count);
    FS_Error error;
    if (injected(volume, RamSlotFileWrite, &error)) return set(file, error), 0;
    Handle* handle;
    RamVolume::Node* node = file_node(storage, file, &handle);
    if (!node) return 0;
    if (!(handle->access & FSAM_WRITE)) return set(file, FSE_DENIED), 0;
    bool cut_now = false;
    if (power_lost(volume, &cut_now)) {
        // Only the call that met the cut lands its first power_cut_torn_bytes bytes, growing the
        // file if needed; later calls write nothing, and both return 0 with FSE_NOT_READY.
        const uint32_t torn = cut_now ? std::min(volume->power_cut_torn_bytes, count) : 0;
        if (handle->position + torn > node->data.size()) node->data.resize(handle->position + torn);
        if (torn > 0) memcpy(node->data.data() + handle->position, buff, torn);
        return set(file, FSE_NOT_READY), 0;
    }
    uint64_t moved = count;
    // A full volume: what fits is written and no error is reported, as FAT does.
    const uint64_t end = handle->position + count;
    const uint64_t growth = end > node->data.size() ? end - node->data.size() : 0;
    const uint64_t used = used_bytes(volume);
    const uint64_t room = volume->capacity > used ? volume->capacity - used : 0;
    // Example: capacity 100, used 90, a 10-byte file, position 8, count 20. The end is 28 and the
    // growth 18, against room for 10, so 12 bytes are written and the file grows to 20.
    if (growth > room) moved = count - (growth - room);
    // A failing disk: the bytes up to the limit are written, then the write fails.
    bool disk_error = false;
    // The limit spans all writes on the volume through bytes_written. With limit 100 and 95
    // already written, a 12-byte write stores 5 bytes and reports the disk error.
    const uint64_t left = volume->fail_after_bytes > volume->bytes_written
                              ? volume->fail_after_bytes - volume->bytes_written
                              : 0;
    if (moved > left) {
        moved = left;
        disk_error = true;
    }
    if (handle->position + moved > node->data.size()) {
        node->data.resize(handle->position + moved);
    }
    if (moved > 0) memcpy(node->data.data() + handle->position, buff, moved);
    handle->position += moved;
    volume->bytes_written += moved;
    if (disk_error)
        set(file, FSE_INTERNAL, kCodeDiskError);
    else
        set(file, FSE_OK);
    // The count can be below the request even with FSE_OK, when the volume is full.
    return static_cast<uint32_t>(moved);
}

bool file_seek(StorageData* storage, File* file, uint32_t offset, bool from_start) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotFileSeek, &error)) return set(file, error);
    Handle* handle;
    RamVolume::Node* node = file_node(storage, file, &handle);
    if (!node) return false;
    // The offset is unsigned, so a relative seek only moves forward.
    uint64_t target = from_start ? offset : handle->position + offset;
    // Past the end: a read handle stops at the end, a write handle extends the file.
    if (target > node->size()) {
        if (handle->access & FSAM_WRITE) {
            if (power_lost(volume_of(storage))) return set(file, FSE_NOT_READY);
            // The file is zero-filled up to the target, and only a seek that extends the file
            // counts toward the power cut. Seeking to 16 in a 10-byte file gives 16 bytes.
            node->data.resize(target);
        } else {
            target = node->size();
        }
    }
    handle->position = target;
    return set(file, FSE_OK);
}

uint64_t file_tell(StorageData* storage, File* file) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotFileTell, &error)) return set(file, error), 0;
    Handle* handle;
    if (!file_node(storage, file, &handle)) return 0;
    set(file, FSE_OK);
    return handle->position;
}

bool file_truncate(StorageData* storage, File* file) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotFileTruncate, &error)) return set(file, error);
    Handle* handle;
    RamVolume::Node* node = file_node(storage, file, &handle);
    if (!node) return false;
    if (!(handle->access & FSAM_WRITE)) return set(file, FSE_DENIED);
    if (power_lost(volume_of(storage))) return set(file, FSE_NOT_READY);
    // The file is cut at the position; a position at or past the end leaves the size as it is.
    if (handle->position < node->data.size()) node->data.resize(handle->position);
    return set(file, FSE_OK);
}

uint64_t file_size(StorageData* storage, File* file) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotFileSize, &error)) return set(file, error), 0;
    Handle* handle;
    RamVolume::Node* node = file_node(storage, file, &handle);
    if (!node) return 0;
    set(file, FSE_OK);
    return node->size();
}

bool file_sync(StorageData* storage, File* file) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotFileSync, &error)) return set(file, error);
    Handle* handle;
    if (!file_node(storage, file, &handle)) return false;
    // A sync on a write handle counts toward the power cut, and every sync adds to the call count
    // storage_settle records.
    if ((handle->access & FSAM_WRITE) && power_lost(volume_of(storage))) {
        return set(file, FSE_NOT_READY);
    }
    return set(file, FSE_OK);
}

bool file_eof(StorageData* storage, File* file) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotFileEof, &error)) return set(file, error);
    Handle* handle;
    RamVolume::Node* node = file_node(storage, file, &handle);
    if (!node) return false;
    set(file, FSE_OK);
    return handle->position >= node->size();
}

bool dir_open(StorageData* storage, File* file, const char* path) {
    RamVolume* volume = volume_of(storage);
    StorageFile* entry = storage_get_file(file, storage);
    auto* handle = new Handle();
    // As in file_open, the handle is attached before any check so that the close always finds it.
    entry->file_data = handle;
    ++volume->open_handles;
    FS_Error error;
    if (injected(volume, RamSlotDirOpen, &error)) return set(file, error);
    const Parsed parsed = parse(volume, path);
    if (parsed.error != FSE_OK) return set(file, parsed.error);
    // The root, with its empty key, always opens.
    if (!parsed.key.empty()) {
        auto it = volume->nodes.find(parsed.key);
        if (it == volume->nodes.end() || !it->second.dir) return set(file, FSE_NOT_EXIST);
    }
    handle->key = parsed.key;
    handle->open = true;
    return set(file, FSE_OK);
}

bool dir_close(StorageData* storage, File* file) {
    return close_handle(storage, file, RamSlotDirClose);
}

bool is_child(const std::string& key, const std::string& folder) {
    // A direct child starts with the folder's key and a slash and has no further slash; for the
    // root, any key without a slash qualifies. "A/B" is a child of "A", and "A/B/C" is not.
    const std::string prefix = folder.empty() ? "" : folder + "/";
    return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
           key.find('/', prefix.size()) == std::string::npos;
}

bool is_inside(const std::string& key, const std::string& folder) {
    // A descendant at any depth; "AB" is not inside "A", because the next character must be a
    // slash.
    return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 &&
           key[folder.size()] == '/';
}

// The children of a folder key, in key order.
std::vector<const RamVolume::Node*> children(RamVolume* volume, const std::string& key) {
    std::vector<const RamVolume::Node*> out;
    for (const auto& [k, node] : volume->nodes) {
        if (is_child(k, key)) out.push_back(&node);
    }
    return out;
}

// The child of a folder that follows `after` in key order (the first with an empty `after`), as
// a folder read finds it even when entries were removed since the last read.
std::map<std::string, RamVolume::Node>::const_iterator next_child(RamVolume* volume,
                                                                  const std::string& folder,
                                                                  const std::string& after) {
    // upper_bound finds the first key greater than after even if that entry has been removed; the
    // scan then skips every non-child in map order.
    auto it = after.empty() ? volume->nodes.begin() : volume->nodes.upper_bound(after);
    while (it != volume->nodes.end() && !is_child(it->first, folder)) ++it;
    return it;
}

bool dir_read(StorageData* storage, File* file, FileInfo* info, char* name, uint16_t length) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotDirRead, &error)) return set(file, error);
    Handle* handle = handle_of(storage, file);
    if (!handle || !handle->open) return set(file, FSE_INVALID_PARAMETER);
    const auto it = next_child(volume, handle->key, handle->dir_last);
    // FSE_NOT_EXIST marks the end of the listing.
    if (it == volume->nodes.end()) return set(file, FSE_NOT_EXIST);
    handle->dir_last = it->first;
    const RamVolume::Node* node = &it->second;
    if (info) {
        info->flags = node->dir ? FSF_DIRECTORY : 0;
        info->size = node->size();
    }
    if (name && length > 0) {
        // The name is cut to length - 1 bytes plus the terminator: with length 4, "hello" becomes
        // "hel".
        const size_t n = std::min<size_t>(node->name.size(), length - 1);
        memcpy(name, node->name.data(), n);
        name[n] = '\0';
    }
    return set(file, FSE_OK);
}

bool dir_rewind(StorageData* storage, File* file) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotDirRewind, &error)) return set(file, error);
    Handle* handle = handle_of(storage, file);
    if (!handle || !handle->open) return set(file, FSE_INVALID_PARAMETER);
    // With no last entry, the next read starts again from the first child.
    handle->dir_last.clear();
    return set(file, FSE_OK);
}

FS_Error common_stat(StorageData* storage, const char* path, FileInfo* info) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotStat, &error)) return error;
    const Parsed parsed = parse(volume, path);
    if (parsed.error != FSE_OK) return parsed.error;
    if (parsed.key.empty()) return FSE_INVALID_NAME;  // the root has no entry
    auto it = volume->nodes.find(parsed.key);
    if (it == volume->nodes.end()) return FSE_NOT_EXIST;
    if (info) {
        info->flags = it->second.dir ? FSF_DIRECTORY : 0;
        info->size = it->second.size();
    }
    return FSE_OK;
}

FS_Error common_remove(StorageData* storage, const char* path) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotRemove, &error)) return error;
    // The power cut counts before the path is parsed, so a bad path still uses up a write call.
    if (power_lost(volume)) return FSE_NOT_READY;
    const Parsed parsed = parse(volume, path);
    if (parsed.error != FSE_OK) return parsed.error;
    if (parsed.key.empty()) return FSE_INVALID_NAME;
    auto it = volume->nodes.find(parsed.key);
    if (it == volume->nodes.end()) return FSE_NOT_EXIST;
    // A folder can be removed only once it has no children.
    if (it->second.dir && !children(volume, parsed.key).empty()) return FSE_DENIED;
    volume->nodes.erase(it);
    return FSE_OK;
}

FS_Error common_mkdir(StorageData* storage, const char* path) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotMkdir, &error)) return error;
    if (power_lost(volume)) return FSE_NOT_READY;
    const Parsed parsed = parse(volume, path);
    if (parsed.error != FSE_OK) return parsed.error;
    if (parsed.key.empty()) return FSE_INVALID_NAME;
    if (!parent_is_dir(volume, parsed)) return FSE_NOT_EXIST;
    // Any node at the key, file or folder and in any letter case, blocks the new folder.
    if (volume->nodes.count(parsed.key)) return FSE_EXIST;
    volume->nodes.emplace(parsed.key, RamVolume::Node{parsed.name, true, {}});
    return FSE_OK;
}

FS_Error common_rename(StorageData* storage, const char* old_path, const char* new_path) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotRename, &error)) return error;
    if (power_lost(volume)) return FSE_NOT_READY;
    const Parsed from = parse(volume, old_path);
    const Parsed to = parse(volume, new_path);
    // A parse error in either path is reported as FSE_INVALID_NAME.
    if (from.error != FSE_OK || to.error != FSE_OK) return FSE_INVALID_NAME;
    if (from.key.empty() || to.key.empty()) return FSE_INVALID_NAME;
    auto source = volume->nodes.find(from.key);
    if (source == volume->nodes.end()) return FSE_NOT_EXIST;
    // A new letter case of the same name.
    if (to.key == from.key) {
        source->second.name = to.name;
        return FSE_OK;
    }
    // A folder cannot move into its own subtree.
    if (is_inside(to.key, from.key)) return FSE_INVALID_NAME;
    if (volume->nodes.count(to.key)) return FSE_EXIST;
    if (!parent_is_dir(volume, to)) return FSE_NOT_EXIST;
    std::map<std::string, RamVolume::Node> moved;
    // The node and its whole subtree are re-keyed under the new key: renaming "A" to "B" turns
    // "A/X" into "B/X". They are collected apart and merged after the loop, so the loop never
    // meets an entry it has already re-keyed.
    for (auto it = volume->nodes.begin(); it != volume->nodes.end();) {
        if (it->first == from.key || is_inside(it->first, from.key)) {
            moved.emplace(to.key + it->first.substr(from.key.size()), std::move(it->second));
            it = volume->nodes.erase(it);
        } else {
            ++it;
        }
    }
    // Only the renamed node takes the new spelling; its descendants keep their names.
    moved[to.key].name = to.name;
    volume->nodes.merge(moved);
    return FSE_OK;
}

FS_Error common_fs_info(StorageData* storage, const char*, uint64_t* total, uint64_t* free) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotFsInfo, &error)) return error;
    const uint64_t used = used_bytes(volume);
    // A nonzero reported value overrides the derived one; otherwise capacity 1000 with 300 bytes
    // used reports a total of 1000 and 700 free.
    if (total) *total = volume->reported_total ? volume->reported_total : volume->capacity;
    if (free) {
        *free = volume->reported_free ? volume->reported_free
                                      : (volume->capacity > used ? volume->capacity - used : 0);
    }
    return FSE_OK;
}

bool common_equivalent_path(const char* path1, const char* path2) {
    // Compares whole paths ignoring case only: "1:/a" matches "1:/A", but "1:/a//b" does not match
    // "1:/a/b".
    return upper(path1) == upper(path2);
}

FS_Error storage_mount(StorageData* storage) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotMount, &error)) return error;
    // mount_result holds until the test changes it, and the status becomes OK only when the mount
    // succeeds.
    if (volume->mount_result != FSE_OK) return volume->mount_result;
    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_unmount(StorageData* storage) {
    FS_Error error;
    if (injected(volume_of(storage), RamSlotUnmount, &error)) return error;
    storage->status = StorageStatusNotReady;
    return FSE_OK;
}

FS_Error storage_format(StorageData* storage) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotFormat, &error)) return error;
    if (power_lost(volume)) return FSE_NOT_READY;
    // Format empties the whole tree and leaves the volume ready.
    volume->nodes.clear();
    storage->status = StorageStatusOK;
    return FSE_OK;
}

FS_Error storage_info(StorageData* storage, SDInfo* info) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotInfo, &error)) return error;
    *info = {};
    info->fs_type = FST_FAT32;
    // The label is "RAM " followed by the prefix, cut to fit the field.
    snprintf(info->label, sizeof info->label, "RAM %s", volume->prefix);
    info->sector_size = 512;
    return FSE_OK;
}

const char* storage_prefix(StorageData* storage) {
    return volume_of(storage)->prefix;
}

FS_Error storage_settle(StorageData* storage) {
    RamVolume* volume = volume_of(storage);
    FS_Error error;
    if (injected(volume, RamSlotSettle, &error)) return error;
    // Recorded so that a test sees the settle come after the syncs.
    volume->syncs_before_settle = volume->calls[RamSlotFileSync];
    return FSE_OK;
}

// Turns a test-side path without a drive prefix into the key parse would give, so "a/b" here names
// the back end's "1:/a/b".
std::string key_of(const char* path) {
    std::vector<std::string> names;
    split(path, &names);
    return upper(join(names, names.size()));
}

FS_Error card_init_bsp() {
    return g_card->bsp_result;
}

void card_init_volume(StorageData* storage, uint8_t logical_unit) {
    storage->fs_api = &kRamFsApi;
    // Each logical unit gets g_card's volume at that index and this file's interface.
    storage->data = g_card->volumes[logical_unit];
}

FS_Error card_make_partitions() {
    ++g_card->partitions_calls;
    return g_card->partitions_result;
}

uint32_t card_rtc_seconds() {
    return g_card->rtc_seconds;
}

void card_started(Storage*) {
    ++g_card->started_calls;
}

}  // namespace

// Positional initialisation: the groups and the entries in each must follow FS_Api's member order.
const FS_Api kRamFsApi = {
    {file_open, file_close, file_read, file_write, file_seek, file_tell, file_truncate, file_size,
     file_sync, file_eof},
    {dir_open, dir_close, dir_read, dir_rewind},
    {common_stat, common_remove, common_mkdir, common_fs_info, common_equivalent_path,
     common_rename},
    {storage_mount, storage_unmount, storage_format, storage_info, storage_prefix, storage_settle},
};

void RamVolume::put_dir(const char* path) {
    std::vector<std::string> names;
    split(path, &names);
    // Overwrites any node at the key and needs no parent, so a test can build any tree directly.
    nodes[key_of(path)] = Node{names.back(), true, {}};
}

void RamVolume::put_file(const char* path, const std::string& content) {
    std::vector<std::string> names;
    split(path, &names);
    nodes[key_of(path)] = Node{names.back(), false, {content.begin(), content.end()}};
}

void RamVolume::put_repeated_file(const char* path, const std::string& pattern, uint64_t size) {
    std::vector<std::string> names;
    split(path, &names);
    // Only the pattern is stored, with the size the file reports; reads repeat the pattern up to
    // that size.
    nodes[key_of(path)] = Node{names.back(), false, {pattern.begin(), pattern.end()}, size};
}

bool RamVolume::exists(const char* path) const {
    return nodes.count(key_of(path)) != 0;
}

bool RamVolume::is_dir(const char* path) const {
    auto it = nodes.find(key_of(path));
    return it != nodes.end() && it->second.dir;
}

std::string RamVolume::content(const char* path) const {
    auto it = nodes.find(key_of(path));
    if (it == nodes.end()) return {};
    // For a repeated file this gives the stored pattern, not the expanded bytes.
    return {it->second.data.begin(), it->second.data.end()};
}

bool RamVolume::save_image(RamVolumeImage* image) const {
    image->count = 0;
    // All or nothing: too many nodes, or any repeated file or over-long key, name or data, leaves
    // the count at 0 and returns false.
    if (nodes.size() > RamVolumeImage::kEntries) return false;
    for (const auto& [key, node] : nodes) {
        RamVolumeImage::Entry& entry = image->entries[image->count];
        // Keys and names must be shorter than kNameSize so that the terminator fits.
        if (node.repeated_size || key.size() >= RamVolumeImage::kNameSize ||
            node.name.size() >= RamVolumeImage::kNameSize ||
            node.data.size() > RamVolumeImage::kDataSize) {
            image->count = 0;
            return false;
        }
        snprintf(entry.key, sizeof entry.key, "%s", key.c_str());
        snprintf(entry.name, sizeof entry.name, "%s", node.name.c_str());
        entry.dir = node.dir;
        entry.size = node.data.size();
        if (entry.size) memcpy(entry.data, node.data.data(), entry.size);
        ++image->count;
    }
    return true;
}

void RamVolume::load_image(const RamVolumeImage& image) {
    // The image replaces the whole tree, and its keys are taken as stored.
    nodes.clear();
    for (size_t i = 0; i < image.count; ++i) {
        const RamVolumeImage::Entry& entry = image.entries[i];
        nodes[entry.key] = Node{entry.name, entry.dir, {entry.data, entry.data + entry.size}};
    }
}

}  // namespace storage_test

// The firmware's binding, here the RAM card.
const StorageBackend storage_firmware_backend = {
    storage_test::card_init_bsp,        storage_test::card_init_volume,
    storage_test::card_make_partitions, storage_test::card_rtc_seconds,
    storage_test::card_started,
};
