// Loading an unpacked bundle's manifest and checking it against this device and its stage
// image, and the pointer file through which the boot-time loader finds the manifest.
#pragma once

#include <stdint.h>

#include <storage.h>

#include "update_manifest.h"

// The manifest path the boot-time loader follows; no terminator, no line end.
#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

struct UpdateConfig {
    Storage* storage;
    File* file;  // reused for the manifest and the stage
    UpdateManifest* config;
};

// The open manifest file read whole and parsed (updater_manifest_init_from_memory); false for an
// empty file, one larger than kUpdateManifestMaxSize or a short read.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

// "OK", "Manifest invalid", ...; "Unknown error code" for any other value.
const char* update_config_validation_get_error_str(UpdateConfigValidation validation);

// Opens the record "storage"; update_config_free closes it.
UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* state);
UpdateManifest* update_config_get_manifest(UpdateConfig* state);

// Reads the manifest, prefixes its paths with its folder and checks, in this order: the format
// version (1), the hardware target, the stage file's presence and its CRC-32. Logs each failure
// under "Updater"; nothing on storage changes.
UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path);

// Writes the manifest path into the pointer file (create-always). False when the manifest is not
// a file or the pointer cannot be written.
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);
