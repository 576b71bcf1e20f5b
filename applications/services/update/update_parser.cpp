// The matching rule of the release directory.
#include "update_parser.h"

#include <stdio.h>
#include <string.h>

#include <toolbox/json_text.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr char kTag[] = "UpdateParser";

// A member of any non-string type reads as absent (null).
const char* string_of(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

bool string_is(const cJSON* object, const char* name, const char* expected) {
    const char* text = string_of(object, name);
    return text && strcmp(text, expected) == 0;
}

// Metadata fields left null by the caller are skipped.
void copy_into(VeskString* field, const char* text) {
    if (field) vesk_string_set_str(field, text);
}

// The version's matching file entry, or null.
const cJSON* matching_file(const cJSON* files, const char* target_text) {
    const cJSON* file = nullptr;
    cJSON_ArrayForEach(file, files) {
        if (!cJSON_IsObject(file)) {
            vesk_log_debug(kTag, "Skipping a file entry that is not an object");
            continue;
        }
        if (string_is(file, "target", target_text) && string_of(file, "url") &&
            string_is(file, "type", "update_tgz") && string_of(file, "sha256")) {
            return file;
        }
    }
    return nullptr;
}

}  // namespace

bool parse_update_json(const char* text, size_t size, const char* channel_id, uint8_t target,
                       UpdateMetadata* metadata) {
    vesk_check(text && channel_id && metadata);
    // An empty or oversized directory is refused before parsing.
    if (size == 0 || size > kUpdateDirectoryMaxSize) return false;
    json_text_use_system_heap();
    cJSON* root = json_text_parse(text, size);
    if (!root) {
        vesk_log_debug(kTag, "Directory is not valid JSON");
        return false;
    }
    const cJSON* channels = cJSON_GetObjectItemCaseSensitive(root, "channels");
    // The root must be an object holding a "channels" array. Otherwise nothing is reported.
    if (!cJSON_IsObject(root) || !cJSON_IsArray(channels)) {
        cJSON_Delete(root);
        return false;
    }

    const cJSON* channel = nullptr;
    const cJSON* candidate = nullptr;
    // The first object whose "id" equals `channel_id` exactly; later channels with the same id are
    // ignored.
    cJSON_ArrayForEach(candidate, channels) {
        if (cJSON_IsObject(candidate) && string_is(candidate, "id", channel_id)) {
            channel = candidate;
            break;
        }
    }
    if (!channel) {
        cJSON_Delete(root);
        return false;
    }
    vesk_log_debug(kTag, "Found update channel: %s", channel_id);

    // Target 7 gives "f7". The largest, 255, gives "f255", which fits in 8 bytes with its
    // terminator.
    char target_text[8];
    snprintf(target_text, sizeof target_text, "f%u", static_cast<unsigned>(target));
    const cJSON* versions = cJSON_GetObjectItemCaseSensitive(channel, "versions");
    bool found = false;
    const cJSON* version = nullptr;
    if (cJSON_IsArray(versions)) {
        unsigned index = 0;
        // The loop doesn't stop at a match. Every later matching version overwrites the metadata,
        // so the last matching version in the array is the one reported.
        cJSON_ArrayForEach(version, versions) {
            const unsigned at = index++;
            const char* version_text = string_of(version, "version");
            const char* changelog = string_of(version, "changelog");
            const cJSON* files = cJSON_GetObjectItemCaseSensitive(version, "files");
            // An entry needs a string "version", a string "changelog" and a "files" array; `at`
            // counts every entry, skipped ones too, for the log.
            if (!version_text || !changelog || !cJSON_IsArray(files)) {
                vesk_log_debug(kTag, "Skipping malformed version entry %u", at);
                continue;
            }
            const cJSON* file = matching_file(files, target_text);
            if (!file) continue;
            copy_into(metadata->id, channel_id);
            copy_into(metadata->version, version_text);
            copy_into(metadata->url, string_of(file, "url"));
            copy_into(metadata->sha256, string_of(file, "sha256"));
            copy_into(metadata->changelog, changelog);
            vesk_log_debug(kTag, "Found update ID: %s", channel_id);
            vesk_log_debug(kTag, "Found update version: %s", version_text);
            vesk_log_debug(kTag, "Found update URL: %s", string_of(file, "url"));
            vesk_log_debug(kTag, "Found update SHA256: %s", string_of(file, "sha256"));
            found = true;
        }
    }
    // Metadata is written only for a match, so when nothing matches the caller's strings keep what
    // they held.
    cJSON_Delete(root);
    return found;
}
