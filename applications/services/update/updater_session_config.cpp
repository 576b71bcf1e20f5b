// The session file; see updater_session_config.h.
#include "updater_session_config.h"

#include <stdio.h>
#include <string.h>

#include <sl_rps.h>
#include <storage.h>
#include <toolbox/storage/file_digest.h>
#include <toolbox/storage/json_config.h>
#include <vesk/core/check.h>
#include <vesk/core/record.h>

namespace {

// A path counts only when the manifest gives it and it is not empty.
bool named(const UpdateManifest* manifest, UpdateManifestPath which) {
    const VeskString* path = updater_manifest_get_path(manifest, which);
    return path != nullptr && vesk_string_size(path) > 0;
}

// `out` receives the hex text, cut by snprintf to 64 characters and a terminator; on failure `out`
// is left as it was.
bool digest(Storage* storage, const char* path, char out[65]) {
    File* file = storage_file_alloc(storage);
    VeskString* text = vesk_string_alloc();
    const bool ok = sha256_string_calc_file(file, path, text, nullptr);
    if (ok) snprintf(out, 65, "%s", vesk_string_get_cstr(text));
    vesk_string_free(text);
    storage_file_free(file);
    return ok;
}

}  // namespace

bool updater_session_config_compose(UpdaterSessionConfig* config, const char* manifest_path,
                                    const UpdateManifest* manifest) {
    vesk_check(config && manifest_path && manifest);
    *config = UpdaterSessionConfig{};
    config->do_update_u5_firmware = named(manifest, UpdateManifestPathDfu);
    config->do_update_917_firmware = named(manifest, UpdateManifestPath917);
    // A radio image is installed only when it differs from what the co-processor runs (or that
    // is not known): the stage would otherwise flash the same stack again on every update.
    const VeskString* radio = updater_manifest_get_path(manifest, UpdateManifestPath917Radio);
    config->do_update_917_radio_stack =
        named(manifest, UpdateManifestPath917Radio) &&
        updater_nwp_session_is_current_version(vesk_string_get_cstr(radio));
    config->do_update_resources = named(manifest, UpdateManifestPathResources);
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const VeskString* stage = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    // The && chain short-circuits. The stage digest is computed only after the manifest digest
    // succeeded, and a manifest without a stage path makes compose return false.
    const bool ok = digest(storage, manifest_path, config->manifest_sha256) && stage != nullptr &&
                    digest(storage, vesk_string_get_cstr(stage), config->stage_sha256);
    // The storage record is closed only after both digests, since both file reads use it.
    vesk_record_close(RECORD_STORAGE);
    return ok;
}

bool updater_session_config_save(const UpdaterSessionConfig* config) {
    vesk_check(config);
    // A file left by an earlier session holds nothing of this one.
    if (!updater_session_config_delete()) return false;
    JsonConfig* json = json_config_alloc();
    // Only the Error status fails the open; any other status goes on to the writes.
    if (json_config_open(json, UPDATER_SESSION_FILE_PATH) == JsonConfigStatusError) {
        json_config_free(json);
        return false;
    }
    // Each later write puts `ok` last in its &&, so every key is still written after one has
    // failed, and the result stays false.
    bool ok = json_config_write_bool(json, "do_update_u5_firmware",
                                     config->do_update_u5_firmware) == JsonConfigStatusOk;
    ok = json_config_write_bool(json, "do_update_917_firmware", config->do_update_917_firmware) ==
             JsonConfigStatusOk &&
         ok;
    ok = json_config_write_bool(json, "do_update_917_radio_stack",
                                config->do_update_917_radio_stack) == JsonConfigStatusOk &&
         ok;
    ok = json_config_write_bool(json, "do_update_resources", config->do_update_resources) ==
             JsonConfigStatusOk &&
         ok;
    ok = json_config_write_str(json, "manifest_sha256", config->manifest_sha256) ==
             JsonConfigStatusOk &&
         ok;
    ok = json_config_write_str(json, "stage_sha256", config->stage_sha256) == JsonConfigStatusOk &&
         ok;
    // The status of json_config_free counts too: a failure there makes the save false even when
    // every write succeeded.
    return json_config_free(json) == JsonConfigStatusOk && ok;
}

bool updater_session_config_delete(void) {
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, UPDATER_SESSION_FILE_PATH);
    vesk_record_close(RECORD_STORAGE);
    // A missing file counts as removed, so the first session, which has no file yet, can save.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}
