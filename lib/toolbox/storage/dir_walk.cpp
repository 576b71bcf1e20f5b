/*
 * Walks a folder tree depth first with one File handle. dir_walk_read reads entries from the open
 * folder. When a recursive walk meets a folder, enter_folder saves how many entries were read,
 * closes the handle and opens the subfolder. When a folder's reads end with FSE_NOT_EXIST,
 * leave_folder pops that count, reopens the parent and skips that many entries to resume. The path
 * string, the level stack and current_index are shared state that these two helpers keep in step.
 * dir_walk_open must come before any read, and dir_walk_close resets all three.
 */
#include "dir_walk.h"

#include <vesk/core/check.h>
#include <vesk/core/list.h>
#include <vesk/core/memmgr.h>

namespace {

// Names of up to 255 bytes and their terminator.
constexpr uint16_t kNameSize = 256;

// The entries read in a folder above the current one, saved while the walk is below it.
struct DirWalkLevel {
    VeskListLink<DirWalkLevel> link;
    // The parent's current_index at the moment the walk went down, which is how many reads
    // leave_folder replays.
    uint32_t index;
};

// Innermost level at the front.
typedef VeskList<DirWalkLevel, &DirWalkLevel::link> DirWalkLevelStack;

}  // namespace

// index_list holds one level per folder entered below the one given to dir_walk_open. When it is
// empty, the walk is in that first folder, and the end of a read there ends the whole walk.
struct DirWalk {
    File* file;
    VeskString* path;  // the folder being read
    DirWalkLevelStack index_list;
    uint32_t current_index;  // entries read in the current folder
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
};

namespace {

// Each level is heap-allocated here and freed only by pop_index, so every enter_folder is balanced
// by a leave_folder or by empty_index_list.
void push_index(DirWalk* walk) {
    auto* level = static_cast<DirWalkLevel*>(memmgr_calloc(1, sizeof(DirWalkLevel)));
    level->index = walk->current_index;
    walk->index_list.push_front(level);
}

// Callers pop only while a level exists: dir_walk_read checks empty() before leave_folder, and
// empty_index_list loops on it.
uint32_t pop_index(DirWalk* walk) {
    DirWalkLevel* level = walk->index_list.pop_front();
    const uint32_t index = level->index;
    memmgr_free(level);
    return index;
}

void empty_index_list(DirWalk* walk) {
    while (!walk->index_list.empty()) pop_index(walk);
}

// Goes down into the folder `name` of the current folder.
void enter_folder(DirWalk* walk, const char* name) {
    // The parent's count is saved before it is reset to 0 for the subfolder.
    push_index(walk);
    walk->current_index = 0;
    // Only one folder is ever open; the handle is closed before it is reused for the subfolder.
    storage_dir_close(walk->file);
    vesk_string_push_back(walk->path, '/');
    vesk_string_cat_str(walk->path, name);
    storage_dir_open(walk->file, vesk_string_get_cstr(walk->path));
}

// Goes back up to the parent folder and reads again the entries read there before; false when
// one of those reads fails.
bool leave_folder(DirWalk* walk) {
    const uint32_t saved_index = pop_index(walk);
    storage_dir_close(walk->file);
    // Strips the "/<name>" that enter_folder appended, so "/ext/apps/games" becomes "/ext/apps"
    // again.
    const size_t slash = vesk_string_search_rchar(walk->path, '/', 0);
    if (slash != VESK_STRING_FAILURE) vesk_string_left(walk->path, slash);
    storage_dir_open(walk->file, vesk_string_get_cstr(walk->path));
    walk->current_index = 0;
    // Replays the earlier reads. With a saved index of 3, three reads are made, so the next read
    // gets the parent's fourth entry.
    while (walk->current_index < saved_index) {
        if (!storage_dir_read(walk->file, nullptr, nullptr, 0)) return false;
        ++walk->current_index;
    }
    return true;
}

}  // namespace

DirWalk* dir_walk_alloc(Storage* storage) {
    vesk_check(storage != nullptr);
    // calloc leaves filter_cb null and current_index 0, so a new walk has no filter.
    auto* walk = static_cast<DirWalk*>(memmgr_calloc(1, sizeof(DirWalk)));
    walk->file = storage_file_alloc(storage);
    walk->path = vesk_string_alloc();
    walk->recursive = true;
    return walk;
}

void dir_walk_free(DirWalk* walk) {
    // Closing first closes the handle and frees the saved levels before the File and the path are
    // freed.
    dir_walk_close(walk);
    storage_file_free(walk->file);
    vesk_string_free(walk->path);
    memmgr_free(walk);
}

void dir_walk_set_recursive(DirWalk* walk, bool recursive) {
    vesk_check(walk != nullptr);
    walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* walk, DirWalkFilterCb filter_cb, void* context) {
    vesk_check(walk != nullptr);
    walk->filter_cb = filter_cb;
    walk->filter_context = context;
}

bool dir_walk_open(DirWalk* walk, const char* path) {
    vesk_check(walk != nullptr && path != nullptr);
    // Drops levels left by an earlier walk that was never closed.
    empty_index_list(walk);
    walk->current_index = 0;
    vesk_string_set_str(walk->path, path);
    return storage_dir_open(walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* walk, VeskString* return_path, FileInfo* fileinfo) {
    vesk_check(walk != nullptr);
    char name[kNameSize];
    bool found = false;
    while (!found) {
        FileInfo info = {};
        if (storage_dir_read(walk->file, &info, name, kNameSize)) {
            // Counts every entry read, filtered out or not, because leave_folder replays raw reads
            // and needs the same count.
            ++walk->current_index;
            if (walk->filter_cb == nullptr || walk->filter_cb(name, &info, walk->filter_context)) {
                if (return_path != nullptr) {
                    vesk_string_printf(return_path, "%s/%s", vesk_string_get_cstr(walk->path),
                                       name);
                }
                if (fileinfo != nullptr) *fileinfo = info;
                found = true;
            }
            // Entered even when the filter refused the entry or it was just returned; the next
            // read then starts inside it, so a folder's contents follow the folder.
            if (file_info_is_dir(&info) && walk->recursive) enter_folder(walk, name);
        } else if (storage_file_get_error(walk->file) == FSE_NOT_EXIST) {
            if (walk->index_list.empty()) return DirWalkLast;
            if (!leave_folder(walk)) return DirWalkError;
        } else {
            // Any other failure stops the walk; the handle keeps its error for dir_walk_get_error.
            return DirWalkError;
        }
    }
    return DirWalkOK;
}

FS_Error dir_walk_get_error(DirWalk* walk) {
    vesk_check(walk != nullptr);
    return storage_file_get_error(walk->file);
}

void dir_walk_close(DirWalk* walk) {
    vesk_check(walk != nullptr);
    // The handle is closed only if open, so closing twice or before any open is harmless.
    if (storage_file_is_open(walk->file)) storage_dir_close(walk->file);
    empty_index_list(walk);
    walk->current_index = 0;
    vesk_string_reset(walk->path);
}
