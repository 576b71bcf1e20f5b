// Storage paths: which volume a path names, the aliases of the calling application, the
// canonical form the open registry compares, and the back end's form of a path.
#pragma once

#include <vesk/core/vesk_string.h>

#include "storage_internal.h"

// "/ext" or "/bkp", alone or followed by "/"; ST_MAX for anything else.
StorageType storage_get_type_by_path(const VeskString* path);

// True when no segment of the path is "." or "..".
bool storage_path_has_no_dot_segments(const char* path);

// Collapses runs of "/" into one and drops a trailing "/" (a lone "/" stays).
void storage_path_canonicalize(VeskString* path);

// Drops every trailing "/".
void storage_path_trim_trailing_slashes(VeskString* path);

typedef enum : uint8_t {
    StorageAliasNone = 0,
    StorageAliasData = 1,    // "/data" became "/ext/apps_data/<appid>"
    StorageAliasAssets = 2,  // "/assets" became "/ext/apps_assets/<appid>"
} StorageAlias;

// Replaces a leading "/data" or "/assets" by the application's folder. The test is a plain
// prefix test: "/datafile" becomes "/ext/apps_data/<appid>file".
StorageAlias storage_path_apply_alias(VeskString* path, const char* appid);

// The application's data folder, "/ext/apps_data/<appid>".
void storage_path_app_data_folder(VeskString* folder, const char* appid);

// The back end's form: its prefix of the volume followed by the path after the volume name.
void storage_path_to_backend(StorageData* storage_data, const VeskString* path,
                             VeskString* backend_path);
