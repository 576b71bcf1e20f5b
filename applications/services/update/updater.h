// The updater service (thread "UpdaterSvc", record "updater", log tag "Updater"): one update
// session at a time runs the pipeline download → SHA-256 → unpack into the staging folder →
// prepare (manifest check, session file, pointer file) → apply (boot mode "update" and a reset,
// after which the boot-time loader starts the update stage). It also looks for releases on a
// timer and installs a newer one inside the nightly window. Progress is published in two states.
//
// The steps are synchronous: each returns its status when the service has run it. Every step
// needs a session (updater_session_start); the caller stops it afterwards.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <vesk/core/state.h>
#include <vesk/core/vesk_string.h>

#include "updater_rules.h"
#include "updater_settings.h"

#define RECORD_UPDATER "updater"

#define UPDATER_BUNDLE_PATH "/ext/update/bundle.tar"
#define UPDATER_STAGING_PATH "/ext/update/staging"
#define UPDATER_MANIFEST_PATH "/ext/update/staging/update.json"
#define UPDATER_RECOVERY_MANIFEST_PATH "/bkp/recovery/update.json"

typedef enum : uint8_t {
    UpdaterUpdateEventSessionStart = 0,
    UpdaterUpdateEventSessionStop = 1,
    UpdaterUpdateEventActionBegin = 2,
    UpdaterUpdateEventActionDone = 3,
    UpdaterUpdateEventDetailChange = 4,
    UpdaterUpdateEventActionProgress = 5,
    UpdaterUpdateEventNone = 6,
} UpdaterUpdateEvent;

typedef enum : uint8_t {
    UpdaterUpdateActionDownload = 0,
    UpdaterUpdateActionShaVerification = 1,
    UpdaterUpdateActionUnpack = 2,
    UpdaterUpdateActionInstallationPrepare = 3,
    UpdaterUpdateActionInstallationApply = 4,
    UpdaterUpdateActionNone = 5,
} UpdaterUpdateAction;

struct UpdaterUpdateState {
    struct {
        uint64_t total_size;
        uint64_t received_size;
        uint32_t speed_bytes_per_sec;
    } as_download;
    UpdaterUpdateEvent event;
    UpdaterUpdateAction action;
    UpdaterStatus status;
    char detail[kUpdaterDetailMaxLength + 1];
};

typedef enum : uint8_t {
    UpdaterCheckResultAvailable = 0,
    UpdaterCheckResultNotAvailable = 1,
    UpdaterCheckResultFailure = 2,
    UpdaterCheckResultNone = 3,
} UpdaterCheckResult;

typedef enum : uint8_t {
    UpdaterCheckEventStart = 0,
    UpdaterCheckEventStop = 1,
    UpdaterCheckEventNone = 2,
} UpdaterCheckEvent;

struct UpdaterCheckState {
    UpdaterCheckResult result;
    UpdaterCheckEvent event;
};

// The last release found; each non-null member gets a copy.
struct UpdateCheckInfo {
    VeskString* version;
    VeskString* url;
    VeskString* id;
    VeskString* sha256;
    VeskString* changelog;
};

typedef struct Updater Updater;

// The service's entry (the service table's row "UpdaterSvc"); never returns.
int32_t updater_srv(void* context);

// BatteryLow when the allowance fails, Busy when another session runs; Ok with the session taken.
UpdaterStatus updater_session_start(Updater* updater);
void updater_session_stop(Updater* updater);
// BatteryLow below 40 % unless the debug flag is set and USB power is present.
UpdaterStatus updater_get_allowance_status(Updater* updater);

// The steps (null paths take the fixed ones). A download url must be https unless the build
// allows plain http for tests.
UpdaterStatus updater_download(Updater* updater, const char* url, const char* path);
// Asks a running download to stop (dropped when a request is pending already).
void updater_abort_download(Updater* updater);
// `sha` the lower-case hex text of the bundle's SHA-256 (an upper-case one never matches).
UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha);
// Clears and creates the staging folder, then unpacks the bundle into it; `manifest_path` (unless
// null) gets the staging folder's "update.json".
UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
                             VeskString* manifest_path);
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path);
// Sets the boot mode "update" and resets the device; does not return on the device.
void updater_installation_apply(Updater* updater);
// The whole pipeline in the thread "UpdateInstall", which stops the session at the end. A
// downloaded bundle is installed only with its SHA-256 (a null or empty one is refused).
void updater_install_from_url(Updater* updater, const char* url, const char* sha256);

// Starts a check of the release directory; Busy while one runs.
UpdaterStatus updater_check_for_update(Updater* updater);
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info);

VeskState* updater_get_update_state(Updater* updater);
VeskState* updater_get_check_state(Updater* updater);

// `settings` initialised with updater_settings_init.
void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings);
// False (nothing changed) when a member is out of range or the file cannot be written.
bool updater_set_settings(Updater* updater, const UpdaterSettingsV1* settings);

// A nesting pause of the automatic installation; a resume without a pause does nothing.
void updater_pause_autoupdates(Updater* updater);
void updater_resume_autoupdates(Updater* updater);
bool updater_autoupdates_paused(Updater* updater);

// The running firmware's version text, or its git hash for a development build.
const char* updater_get_active_version(void);
