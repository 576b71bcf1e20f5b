// The manifest "update.json" of an unpacked update bundle: the format version, the hardware
// target, the stage image with its CRC-32 and the paths of the other parts. Pure logic on cJSON;
// the checks against the device and the files live in update_config.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

// The manifest is read whole; the boot-time loader takes no larger one, so neither does the
// updater.
constexpr size_t kUpdateManifestMaxSize = 2047;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VeskString* updater_stage;
    VeskString* updater_resources;
    VeskString* updater_sil_fw;
    VeskString* updater_sil_radio_fw;
    VeskString* updater_dfu;
    VeskString* update_name;
    uint8_t target;
};

// Empty paths and zero numbers; free with updater_manifest_free (null allowed).
UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

// Takes every member of the JSON text of `json_size` bytes (a non-zero size and data required):
// numbers as unsigned 32-bit integers (the target cut to its low 8 bits), strings as they are; a
// member that is missing or of another type reads as 0 or empty. False, with the manifest reset,
// when the text is not JSON, is larger than kUpdateManifestMaxSize, or names a path that could
// leave the bundle's folder (update_manifest_path_is_safe).
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json_data,
                                       size_t json_size);

// Whether a path of the manifest stays inside the manifest's folder: not starting with "/", no
// "\", and no "." or ".." segment. An empty path is safe (it names nothing).
bool update_manifest_path_is_safe(const char* path);

// Each non-empty one of the five paths (not the name) becomes prefix + "/" + path.
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

// The selected path, or null for an unknown selector.
const VeskString* updater_manifest_get_path(const UpdateManifest* manifest,
                                            UpdateManifestPath which);
uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
