// The factory reset; see factory_reset.h.
#include "factory_reset.h"

#include <stdio.h>

#include <storage.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk_hal_nvm.h>

#include "update_config.h"

namespace {

constexpr char kTag[] = "Updater";

// The recovery manifest as the installation's preparation will check it, before anything is
// formatted.
UpdaterStatus check_recovery(void) {
    // The record is held only for the existence check and released before the manifest is loaded.
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const bool exists = storage_file_exists(storage, UPDATER_RECOVERY_MANIFEST_PATH);
    vesk_record_close(RECORD_STORAGE);
    if (!exists) {
        vesk_log_error(kTag, "Manifest file not found: %s", UPDATER_RECOVERY_MANIFEST_PATH);
        return UpdaterStatusInstallationPrepareManifestNotFound;
    }
    // The manifest is loaded only to validate it and the config is freed at once; any result but
    // UpdateConfigValidationOK counts as an invalid manifest.
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation validation =
        update_config_load(config, UPDATER_RECOVERY_MANIFEST_PATH);
    update_config_free(config);
    return validation == UpdateConfigValidationOK ? UpdaterStatusOk
                                                  : UpdaterStatusInstallationPrepareManifestInvalid;
}

void format_emmc_ext(void) {
    printf("Formatting EMMC...\r\n");
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    // The format's outcome is only printed: a failed format does not stop the reset, which still
    // sets the flag and prepares the installation.
    const FS_Error error = storage_sd_format(storage, "/ext");
    vesk_record_close(RECORD_STORAGE);
    if (error != FSE_OK) {
        printf("EMMC formatting error: %s\r\n", storage_error_get_desc(error));
    } else {
        printf("EMMC was successfully formatted\r\n");
    }
}

}  // namespace

UpdaterStatus factory_reset_prepare(Updater* updater, bool shipping_mode) {
    vesk_check(updater != nullptr);
    printf("Performing factory reset...\r\n");
    // A device without a usable recovery bundle keeps its data.
    UpdaterStatus status = check_recovery();
    if (status != UpdaterStatusOk) {
        printf("Factory reset prepare install failed: %s\r\n", updater_get_status_string(status));
        return status;
    }
    format_emmc_ext();
    // The flag is written before the installation is prepared, so it stays set even when the
    // preparation then fails.
    if (shipping_mode) vesk_hal_nvm_set_flag(VeskHalNvmFlagRebootIntoShippingMode);
    printf("Resetting firmware to factory default...\r\n");
    status = updater_installation_prepare(updater, UPDATER_RECOVERY_MANIFEST_PATH);
    if (status != UpdaterStatusOk) {
        printf("Factory reset prepare install failed: %s\r\n", updater_get_status_string(status));
        return status;
    }
    printf("Preparation for the installation is complete, device will reboot...\r\n");
    // Flushed so the last line is out before factory_reset_perform applies the installation and
    // the device reboots.
    fflush(stdout);
    return UpdaterStatusOk;
}

void factory_reset_perform(Updater* updater, bool shipping_mode) {
    // A failed preparation returns quietly here, since factory_reset_prepare has already printed
    // its reason.
    if (factory_reset_prepare(updater, shipping_mode) == UpdaterStatusOk) {
        updater_installation_apply(updater);
    }
}
