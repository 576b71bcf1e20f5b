// The manifest's checks before an installation, and the pointer file.
#include "update_config.h"

#include <string.h>

#include <toolbox/path.h>
#include <toolbox/storage/file_digest.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk_hal_version.h>

namespace {

constexpr char kTag[] = "Updater";
constexpr uint32_t kManifestVersion = 1;

// Indexed by the UpdateConfigValidation value, so the order must follow the enum: eleven texts for
// values 0 to 10.
constexpr const char* kValidationTexts[] = {
    "OK",
    "Manifest path invalid",
    "Manifest folder not found",
    "Manifest invalid",
    "Stage missing",
    "Stage integrity error",
    "Manifest pointer create error",
    "Manifest pointer check error",
    "Target mismatch",
    "Outdated manifest version",
    "Unspecified error",
};

}  // namespace

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    vesk_check(manifest && file);
    const uint64_t size = storage_file_size(file);
    // An empty file or one over 2047 bytes is refused before any allocation.
    if (size == 0 || size > kUpdateManifestMaxSize) return false;
    // One extra byte for the terminator written after a full read.
    auto* text = static_cast<char*>(memmgr_malloc(static_cast<size_t>(size) + 1));
    const size_t read = storage_file_read(file, text, static_cast<size_t>(size));
    bool parsed = false;
    // A short read frees the buffer and returns false without parsing.
    if (read == size) {
        text[read] = '\0';
        parsed = updater_manifest_init_from_memory(manifest, text, read);
    }
    memmgr_free(text);
    return parsed;
}

const char* update_config_validation_get_error_str(UpdateConfigValidation validation) {
    const size_t index = static_cast<size_t>(validation);
    // Any value outside 0..10, including a negative one (huge after the cast), gets the fallback
    // text.
    if (index >= sizeof kValidationTexts / sizeof kValidationTexts[0]) return "Unknown error code";
    return kValidationTexts[index];
}

UpdateConfig* update_config_alloc(void) {
    auto* state = static_cast<UpdateConfig*>(memmgr_calloc(1, sizeof(UpdateConfig)));
    state->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    state->file = storage_file_alloc(state->storage);
    state->config = updater_manifest_alloc();
    return state;
}

void update_config_free(UpdateConfig* state) {
    vesk_check(state);
    updater_manifest_free(state->config);
    storage_file_free(state->file);
    vesk_record_close(RECORD_STORAGE);
    memmgr_free(state);
}

UpdateManifest* update_config_get_manifest(UpdateConfig* state) {
    vesk_check(state);
    return state->config;
}

UpdateConfigValidation update_config_load(UpdateConfig* state, const char* update_manifest_path) {
    vesk_check(state && update_manifest_path);
    VeskString* folder = vesk_string_alloc();
    // The manifest's folder, used below as the prefix of its relative paths.
    path_extract_dirname(update_manifest_path, folder);
    UpdateConfigValidation result = UpdateConfigValidationOK;
    UpdateManifest* manifest = state->config;

    // A missing file is ManifestPathInvalid, while an unreadable or unparsable one is
    // ManifestInvalid. Either way the later checks are skipped.
    if (!storage_file_open(state->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(kTag, "Failed to open manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if (!updater_manifest_init_from_file(manifest, state->file)) {
        vesk_log_error(kTag, "Failed to read manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestInvalid;
    }
    // Closed before the stage is opened, because the same File object is reused for it.
    storage_file_close(state->file);

    if (result == UpdateConfigValidationOK) {
        // Done only after a successful parse, so a stage "stage.bin" in folder F becomes
        // F/stage.bin before it is opened.
        updater_manifest_prefix_paths(manifest, vesk_string_get_cstr(folder));
        const char* stage = vesk_string_get_cstr(manifest->updater_stage);
        vesk_log_info(kTag, "Updater stage from manifest: %s", stage);
        const uint8_t device_target = vesk_hal_version_get_hw_target();
        // Checks run in a fixed order and the first failure decides the result: version 1, then
        // target, then a non-empty stage, then opening it, then its CRC.
        if (manifest->version != kManifestVersion) {
            vesk_log_error(kTag, "Manifest version mismatch: expected %d, got %lu",
                           static_cast<int>(kManifestVersion),
                           static_cast<unsigned long>(manifest->version));
            result = UpdateConfigValidationOutdatedManifestVersion;
        } else if (manifest->target != device_target) {
            vesk_log_error(kTag, "Target mismatch: manifest for '%u', device is '%u'",
                           static_cast<unsigned>(manifest->target),
                           static_cast<unsigned>(device_target));
            result = UpdateConfigValidationTargetMismatch;
        } else if (stage[0] == '\0') {
            vesk_log_error(kTag, "Stage path is empty in manifest");
            result = UpdateConfigValidationStageMissing;
        } else if (!storage_file_open(state->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
            vesk_log_error(kTag, "Failed to open stage file %s", stage);
            // Closed on this failed path as well, leaving the shared File closed on every path.
            storage_file_close(state->file);
            result = UpdateConfigValidationStageMissing;
        } else {
            // The CRC-32 is computed over the open stage file and compared with the manifest's
            // updater_stage_crc32.
            const uint32_t crc = crc32_calc_file(state->file, nullptr, nullptr);
            storage_file_close(state->file);
            if (crc != manifest->updater_stage_crc32) {
                vesk_log_error(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage,
                               static_cast<unsigned long>(manifest->updater_stage_crc32),
                               static_cast<unsigned long>(crc));
                result = UpdateConfigValidationStageIntegrityError;
            }
        }
    }
    vesk_string_free(folder);
    return result;
}

bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    vesk_check(storage && manifest_path);
    vesk_log_debug(kTag, "Saving '%s' to pointer file", manifest_path);
    // Fails before the pointer file is touched, so a missing manifest leaves any existing pointer
    // file as it was.
    if (!storage_file_exists(storage, manifest_path)) {
        vesk_log_error(kTag, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool written = false;
    // Create-always truncates, so the file holds only the new path.
    if (!storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        vesk_log_error(kTag, "Failed to open pointer file %s for writing: %s",
                       UPDATE_POINTER_FILE_PATH, storage_file_get_error_desc(file));
    } else {
        // Exactly strlen bytes, with no terminator or line end. A short write counts as failure.
        const size_t length = strlen(manifest_path);
        written = storage_file_write(file, manifest_path, length) == length;
        if (!written) {
            vesk_log_error(kTag, "Failed to write to pointer file %s: %s", UPDATE_POINTER_FILE_PATH,
                           storage_file_get_error_desc(file));
        }
    }
    // Closed and freed on both the open-failure and the write paths.
    storage_file_close(file);
    storage_file_free(file);
    return written;
}
