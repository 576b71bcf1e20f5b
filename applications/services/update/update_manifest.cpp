// The manifest's members through the JSON field reader, on the strict bounded parse.
#include "update_manifest.h"

#include <string.h>

#include <toolbox/json_field.h>
#include <toolbox/json_text.h>
#include <toolbox/path.h>
#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

namespace {

// Number of selectable paths, one per UpdateManifestPath value.
constexpr size_t kPathCount = 5;

// The five selectable paths, in selector order.
void paths_of(UpdateManifest* manifest, VeskString* (&paths)[kPathCount]) {
    paths[UpdateManifestPathStage] = manifest->updater_stage;
    paths[UpdateManifestPathResources] = manifest->updater_resources;
    paths[UpdateManifestPath917] = manifest->updater_sil_fw;
    paths[UpdateManifestPath917Radio] = manifest->updater_sil_radio_fw;
    paths[UpdateManifestPathDfu] = manifest->updater_dfu;
}

// Zeroes the numbers and empties all six strings, the name included, so a failed parse leaves
// nothing from an earlier manifest.
void reset(UpdateManifest* manifest) {
    manifest->version = 0;
    manifest->updater_stage_crc32 = 0;
    manifest->target = 0;
    vesk_string_reset(manifest->updater_stage);
    vesk_string_reset(manifest->updater_resources);
    vesk_string_reset(manifest->updater_sil_fw);
    vesk_string_reset(manifest->updater_sil_radio_fw);
    vesk_string_reset(manifest->updater_dfu);
    vesk_string_reset(manifest->update_name);
}

// A missing member or one of another type reads as 0. Otherwise the double goes through
// json_field_clamp for uint32_t.
uint32_t number_member(const cJSON* root, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, name);
    if (!cJSON_IsNumber(item)) return 0;
    return json_field_clamp<uint32_t>(item->valuedouble);
}

void string_member(const cJSON* root, const char* name, VeskString* out) {
    const char* text = nullptr;
    // A member the field reader rejects empties the string instead of keeping an old value.
    if (json_field_read_text(root, name, &text) == JsonFieldStatusOk) {
        vesk_string_set_str(out, text);
    } else {
        vesk_string_reset(out);
    }
}

}  // namespace

UpdateManifest* updater_manifest_alloc(void) {
    auto* manifest = static_cast<UpdateManifest*>(memmgr_calloc(1, sizeof(UpdateManifest)));
    manifest->updater_stage = vesk_string_alloc();
    manifest->updater_resources = vesk_string_alloc();
    manifest->updater_sil_fw = vesk_string_alloc();
    manifest->updater_sil_radio_fw = vesk_string_alloc();
    manifest->updater_dfu = vesk_string_alloc();
    manifest->update_name = vesk_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    if (!manifest) return;
    vesk_string_free(manifest->updater_stage);
    vesk_string_free(manifest->updater_resources);
    vesk_string_free(manifest->updater_sil_fw);
    vesk_string_free(manifest->updater_sil_radio_fw);
    vesk_string_free(manifest->updater_dfu);
    vesk_string_free(manifest->update_name);
    memmgr_free(manifest);
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data,
                                       size_t json_size) {
    vesk_check(manifest);
    vesk_check(json_data && json_size);
    // Reset first, so even the size and parse failures below return a zeroed manifest.
    reset(manifest);
    if (json_size > kUpdateManifestMaxSize) return false;
    // Selects the system heap for the parse that follows.
    json_text_use_system_heap();
    cJSON* root = json_text_parse(json_data, json_size);
    if (!root) return false;
    manifest->version = number_member(root, "version");
    // Only the low 8 bits are kept: 263 (0x107) becomes target 7.
    manifest->target = static_cast<uint8_t>(number_member(root, "target") & 0xFFu);
    manifest->updater_stage_crc32 = number_member(root, "updater_stage_crc32");
    string_member(root, "updater_stage", manifest->updater_stage);
    string_member(root, "updater_resources", manifest->updater_resources);
    string_member(root, "updater_sil_fw", manifest->updater_sil_fw);
    string_member(root, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
    string_member(root, "updater_dfu", manifest->updater_dfu);
    string_member(root, "update_name", manifest->update_name);
    // The tree is freed once every member has been read. The path check below uses only the
    // manifest's strings.
    cJSON_Delete(root);

    VeskString* paths[kPathCount];
    paths_of(manifest, paths);
    // One unsafe path among the five rejects the whole manifest. The update name isn't checked
    // because it is never used as a path.
    for (VeskString* path : paths) {
        if (!update_manifest_path_is_safe(vesk_string_get_cstr(path))) {
            reset(manifest);
            return false;
        }
    }
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    vesk_check(manifest && prefix);
    VeskString* paths[kPathCount];
    paths_of(manifest, paths);
    VeskString* joined = vesk_string_alloc();
    for (VeskString* path : paths) {
        // Empty paths stay empty, so an absent part never turns into the folder itself.
        if (vesk_string_empty(path)) continue;
        path_concat(prefix, vesk_string_get_cstr(path), joined);
        // `joined` is reused for each path and freed once after the loop.
        vesk_string_set(path, joined);
    }
    vesk_string_free(joined);
}

const VeskString* updater_manifest_get_path(const UpdateManifest* manifest,
                                            UpdateManifestPath which) {
    vesk_check(manifest);
    switch (which) {
        case UpdateManifestPathStage:
            return manifest->updater_stage;
        case UpdateManifestPathResources:
            return manifest->updater_resources;
        case UpdateManifestPath917:
            return manifest->updater_sil_fw;
        case UpdateManifestPath917Radio:
            return manifest->updater_sil_radio_fw;
        case UpdateManifestPathDfu:
            return manifest->updater_dfu;
    }
    // Reached only for a selector outside the five enum values.
    return nullptr;
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    vesk_check(manifest);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    vesk_check(manifest);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    vesk_check(manifest);
    return manifest->updater_stage_crc32;
}
