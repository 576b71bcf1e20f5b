// A walk over a folder tree through the storage service: depth first, each entry before the
// contents of the folder it names.
//
// The walk holds one directory handle. Going down into a folder it saves how many entries of the
// current folder it has read and opens the subfolder; at the end of the subfolder it opens the
// parent again and reads that many entries to come back where it was. So only one folder is open
// at a time, whatever the depth, and a folder changed during the walk shows the change.
//
//     DirWalk* walk = dir_walk_alloc(storage);
//     if (dir_walk_open(walk, "/ext/apps")) {
//         while (dir_walk_read(walk, path, &info) == DirWalkOK) { ... }
//     }
//     dir_walk_free(walk);
//
// A null walk is a broken invariant.
#pragma once

#include <storage.h>
#include <vesk/core/vesk_string.h>

typedef struct DirWalk DirWalk;

typedef enum : uint8_t {
    DirWalkOK = 0,     // an entry was returned
    DirWalkError = 1,  // a read failed: dir_walk_get_error tells why
    DirWalkLast = 2,   // the tree has no more entries
} DirWalkResult;

// Whether the entry `name` is returned by the walk. A folder the filter refuses is still walked
// into (in a recursive walk): the filter chooses results, not the folders visited.
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

// A recursive walk without a filter.
DirWalk* dir_walk_alloc(Storage* storage);
// Closes the walk and frees it.
void dir_walk_free(DirWalk* walk);
// Whether the walk goes down into folders (true) or lists the first folder alone.
void dir_walk_set_recursive(DirWalk* walk, bool recursive);
void dir_walk_set_filter_cb(DirWalk* walk, DirWalkFilterCb filter_cb, void* context);

// Starts the walk at the folder `path`, opened as storage_dir_open opens it (waiting as that
// waits). False when the folder cannot be opened.
bool dir_walk_open(DirWalk* walk, const char* path);
// The next entry: its full path ("<folder>/<name>") into `return_path` and its information into
// `fileinfo`, each unless null. Names of up to 255 bytes are returned whole.
DirWalkResult dir_walk_read(DirWalk* walk, VeskString* return_path, FileInfo* fileinfo);
// The error of the walk's handle, after DirWalkError for instance.
FS_Error dir_walk_get_error(DirWalk* walk);
// Closes the handle if it is open and forgets where the walk was; the walk can be opened again.
void dir_walk_close(DirWalk* walk);
