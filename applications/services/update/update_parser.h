// The release directory the update server publishes: the release of one channel for this
// device's hardware target. `parse_update_json` is pure logic on cJSON;
// `update_parser_metadata_parse` reads the downloaded file through the storage service.
//
//     {"channels": [{"id": "release", "versions": [{"version": "1.2.0", "changelog": "...",
//       "files": [{"target": "f7", "type": "update_tgz", "url": "https://...",
//                  "sha256": "<lower-case hex>"}]}]}]}
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

// A larger directory is refused before it is read: a hostile server cannot exhaust the memory.
constexpr size_t kUpdateDirectoryMaxSize = 256 * 1024;

// The release found; each field may be null (not wanted).
struct UpdateMetadata {
    VeskString* url;
    VeskString* id;
    VeskString* version;
    VeskString* sha256;
    VeskString* changelog;
};

// The first channel whose "id" is `channel_id`; in it the last version ("version" and
// "changelog" strings, "files" an array) with a file entry whose "target" is "f<target>", whose
// "type" is "update_tgz" and whose "url" and "sha256" are strings. True with the non-null fields
// of `metadata` set when a version matched; false (metadata untouched) otherwise, also for a
// text that is not JSON or is larger than kUpdateDirectoryMaxSize. Logs under "UpdateParser".
bool parse_update_json(const char* text, size_t size, const char* channel_id, uint8_t target,
                       UpdateMetadata* metadata);

// Reads the file at `file_path` whole (at most kUpdateDirectoryMaxSize bytes) and applies
// parse_update_json for this device's hardware target. False when the file cannot be read, is
// empty or too large, or holds no match.
bool update_parser_metadata_parse(const char* file_path, const char* branch_id,
                                  UpdateMetadata* metadata);
