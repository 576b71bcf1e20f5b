// The session file "/ext/.update_session.json" that the update stage reads after the reboot:
// which parts to install, and the SHA-256 of the manifest and of the stage image as they were
// when the installation was prepared, which the boot-time loader checks again before it starts
// the stage.
#pragma once

#include <stdbool.h>

#include <vesk/core/vesk_string.h>

#include "update_manifest.h"

#define UPDATER_SESSION_FILE_PATH "/ext/.update_session.json"

struct UpdaterSessionConfig {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
    char manifest_sha256[65];  // lower-case hex
    char stage_sha256[65];
};

// The parts the manifest names (the radio stack when it names a radio image whose version is not
// the one the co-processor reports running, or when none is reported), and the two digests of the
// files; false when either file cannot be read.
bool updater_session_config_compose(UpdaterSessionConfig* config, const char* manifest_path,
                                    const UpdateManifest* manifest);
// Writes the file whole; false on any error.
bool updater_session_config_save(const UpdaterSessionConfig* config);
// Removes the file; a missing file counts as success.
bool updater_session_config_delete(void);
