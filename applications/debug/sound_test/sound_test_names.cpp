// The sound test's names; see sound_test_names.h.
#include "sound_test_names.h"

#include <stdlib.h>
#include <string.h>

#include <toolbox/path.h>
#include <toolbox/storage/dir_walk.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr char kTag[] = "Sound";
constexpr char kExtension[] = ".snd";

// Directories are rejected; a file passes if ".snd" appears anywhere in its name, so "a.snd.bak"
// is accepted too.
bool accept(const char* name, FileInfo* info, void*) {
    vesk_log_debug(kTag, "Filter %s", name);
    if (info->flags & FSF_DIRECTORY) return false;
    return strstr(name, kExtension) != nullptr;
}

void add(SoundTestNames* names, const char* name) {
    // The array grows by one slot per name; on the first add names is null and realloc acts like
    // malloc.
    auto** grown = static_cast<char**>(realloc(names->names, (names->count + 1) * sizeof(char*)));
    vesk_check(grown != nullptr);
    names->names = grown;
    // Each name is copied, and the copy is freed by sound_test_names_clear.
    names->names[names->count] = strdup(name);
    vesk_check(names->names[names->count] != nullptr);
    names->count++;
}

}  // namespace

void sound_test_names_load(SoundTestNames* names, Storage* storage, const char* path) {
    // The list must start empty, so each name is added only once.
    vesk_check(names != nullptr && names->count == 0);
    DirWalk* walk = dir_walk_alloc(storage);
    // Only the folder itself is listed, not its sub-folders.
    dir_walk_set_recursive(walk, false);
    dir_walk_set_filter_cb(walk, accept, nullptr);
    VeskString* found = vesk_string_alloc();
    VeskString* name = vesk_string_alloc();
    if (dir_walk_open(walk, path)) {
        FileInfo info;
        while (dir_walk_read(walk, found, &info) == DirWalkOK) {
            // The path is reduced to its file name without the extension, for example
            // "/ext/sound/OK/beep.snd" to "beep".
            path_extract_filename(vesk_string_get_cstr(found), name, true);
            vesk_log_debug(kTag, "Add sound: %s", vesk_string_get_cstr(name));
            add(names, vesk_string_get_cstr(name));
        }
    }
    // An empty folder or one that cannot be opened still gives the selector one entry.
    if (names->count == 0) add(names, kSoundTestNoData);
    vesk_string_free(name);
    vesk_string_free(found);
    dir_walk_free(walk);
}

void sound_test_names_clear(SoundTestNames* names) {
    for (size_t i = 0; i < names->count; ++i) free(names->names[i]);
    free(names->names);
    // Reset so that the list can be loaded again.
    names->names = nullptr;
    names->count = 0;
}

bool sound_test_names_is_file(const char* name) {
    // A whole-string comparison, so only the exact placeholder is treated as no file.
    return strcmp(name, kSoundTestNoData) != 0;
}
