/*
 * Turns a request's path into the forms the storage service uses: it picks the volume from the
 * leading name and refuses "." and ".." segments. It also collapses slashes, rewrites the
 * application aliases to per-application folders on "/ext", and puts the back end's volume prefix
 * in place of the volume name. Every function reads or edits only the strings it is given.
 */
#include "storage_path.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

// Volume detection and the back-end conversion both assume that every volume name is exactly four
// characters long.
constexpr size_t kVolumeNameLength = 4;  // "/ext", "/bkp"
constexpr char kDataAlias[] = "/data";
constexpr char kAssetsAlias[] = "/assets";
constexpr char kAppsData[] = "/ext/apps_data/";
constexpr char kAppsAssets[] = "/ext/apps_assets/";

// Leaves the path untouched and returns false when the prefix is absent. For example, "/data/x"
// with appid "a" becomes "/ext/apps_data/a/x".
bool replace_prefix(VeskString* path, const char* prefix, const char* folder, const char* appid) {
    if (!vesk_string_start_with_str(path, prefix)) return false;
    VeskString* replacement = vesk_string_alloc_printf("%s%s", folder, appid);
    vesk_string_replace_at(path, 0, strlen(prefix), vesk_string_get_cstr(replacement));
    vesk_string_free(replacement);
    return true;
}

}  // namespace

StorageType storage_get_type_by_path(const VeskString* path) {
    const char* text = vesk_string_get_cstr(path);
    const size_t size = vesk_string_size(path);
    if (size < kVolumeNameLength) return ST_MAX;
    // The character after the name must be "/": "/extra" gives ST_MAX, while "/ext" and "/ext/x"
    // pass.
    if (size > kVolumeNameLength && text[kVolumeNameLength] != '/') return ST_MAX;
    if (strncmp(text, "/ext", kVolumeNameLength) == 0) return ST_EXT;
    if (strncmp(text, "/bkp", kVolumeNameLength) == 0) return ST_BKP;
    return ST_MAX;
}

bool storage_path_has_no_dot_segments(const char* path) {
    vesk_check(path != nullptr);
    const char* segment = path;
    for (;;) {
        const char* end = strchr(segment, '/');
        // The last segment runs to the terminator. An empty segment, as from a leading "/" or
        // "//", has length 0 and passes.
        const size_t length = end ? static_cast<size_t>(end - segment) : strlen(segment);
        if ((length == 1 && segment[0] == '.') ||
            (length == 2 && segment[0] == '.' && segment[1] == '.')) {
            return false;
        }
        if (!end) return true;
        segment = end + 1;
    }
}

void storage_path_canonicalize(VeskString* path) {
    size_t at = vesk_string_search_str(path, "//", 0);
    while (at != VESK_STRING_FAILURE) {
        vesk_string_replace_at(path, at, 2, "/");
        // Searching again from `at` rather than past it catches longer runs: "///" becomes "//",
        // then "/".
        at = vesk_string_search_str(path, "//", at);
    }
    const size_t size = vesk_string_size(path);
    // After the collapse at most one trailing slash is left, so one cut is enough.
    if (size > 1 && vesk_string_get_char(path, size - 1) == '/') vesk_string_left(path, size - 1);
}

void storage_path_trim_trailing_slashes(VeskString* path) {
    size_t size = vesk_string_size(path);
    while (size > 0 && vesk_string_get_char(path, size - 1) == '/') --size;
    vesk_string_left(path, size);
}

StorageAlias storage_path_apply_alias(VeskString* path, const char* appid) {
    if (replace_prefix(path, kDataAlias, kAppsData, appid)) return StorageAliasData;
    if (replace_prefix(path, kAssetsAlias, kAppsAssets, appid)) return StorageAliasAssets;
    return StorageAliasNone;
}

void storage_path_app_data_folder(VeskString* folder, const char* appid) {
    vesk_string_printf(folder, "%s%s", kAppsData, appid);
}

void storage_path_to_backend(StorageData* storage_data, const VeskString* path,
                             VeskString* backend_path) {
    vesk_string_set_str(backend_path, storage_data->fs_api->storage.prefix(storage_data));
    const size_t size = vesk_string_size(path);
    // "/ext" alone maps to the prefix alone, while "/ext/a" appends "/a" to the prefix.
    if (size > kVolumeNameLength) {
        vesk_string_cat_str(backend_path, vesk_string_get_cstr(path) + kVolumeNameLength);
    }
}
