// The updater service; see updater.h. Its requests run one after another in the thread
// "UpdaterSvc"; a download blocks the loop until it ends, so requests queue up behind it.
#include "updater.h"

#include <stdio.h>
#include <string.h>

#include <power.h>
#include <sntp.h>
#include <storage.h>
#include <toolbox/storage/path_create_dir.h>
#include <toolbox/storage/tar_archive.h>
#include <version/version.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/service_serve.h>
#include <vesk/core/thread.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_power.h>

#include "fetch_loader.h"
#include "update_bundle_verify.h"
#include "update_checker.h"
#include "update_config.h"
#include "updater_i.h"
#include "updater_session_config.h"

#ifndef VESK_UPDATER_ALLOW_PLAIN_HTTP
// Zero unless defined at build time. With zero, both the bundle download and the update checker
// accept only https; with 1, they also accept http.
#define VESK_UPDATER_ALLOW_PLAIN_HTTP 0
#endif

namespace {

constexpr char kTag[] = "Updater";
// Capacity of the service's request queue passed to vesk_service_queue_alloc.
constexpr uint32_t kQueueLength = 8;
// Bound on each of the two power queries in updater_get_allowance_status.
constexpr uint32_t kPowerTimeoutMs = 1000;
// The autoupdate semaphore starts full at this count. Each pause takes one count and each resume
// gives one back, and any count below 64 means paused. So up to 64 pauses nest; a 65th acquire
// with timeout 0 fails and is ignored.
constexpr uint32_t kPauseCounts = 64;
// Stack size of the "UpdateInstall" thread.
constexpr size_t kInstallStack = 2048;
// 300000 ms, so one autoupdate attempt every five minutes while enabled.
constexpr uint32_t kAutoupdatePeriodMs = 300000;
// Bound on the wait for local time from SNTP in inside_window.
constexpr uint32_t kTimeTimeoutMs = 1000;
// The custom events of the service loop: the check ended, well or not.
constexpr uint32_t kEventCheckSucceeded = 1;
// Distinct bits, because on_custom_event tests them with a mask.
constexpr uint32_t kEventCheckFailed = 2;

// The requests, in the order of the handler table; the synchronous callers keep their texts
// alive while the service runs them.
struct SessionStart {
    using Reply = UpdaterStatus;
};
struct SessionStop {
    using Reply = UpdaterStatus;
};
// path is never null here: updater_download replaces a null path with UPDATER_BUNDLE_PATH before
// queuing.
struct Download {
    using Reply = UpdaterStatus;
    const char* url;
    const char* path;
};
struct VerifyBundleSha {
    using Reply = UpdaterStatus;
    const char* tar_path;
    const char* sha;
};
struct Unpack {
    using Reply = UpdaterStatus;
    const char* tar_path;
    const char* staging_path;
    // Optional. When non-null it receives "<staging>/update.json", and only after a successful
    // unpack.
    VeskString* manifest_path;
};
struct InstallationPrepare {
    using Reply = UpdaterStatus;
    const char* manifest_path;
};
struct InstallationApply {
    using Reply = UpdaterStatus;
};
struct CheckForUpdate {
    using Reply = UpdaterStatus;
};
struct GetSettings {
    using Reply = UpdaterStatus;
    // The caller's buffer, filled by updater_settings_copy in the service thread.
    UpdaterSettingsV1* settings;
};
struct SetSettings {
    using Reply = UpdaterStatus;
    const UpdaterSettingsV1* settings;
};

using UpdaterRequests = VeskServiceRequests<SessionStart, SessionStop, Download, VerifyBundleSha,
                                            Unpack, InstallationPrepare, InstallationApply,
                                            CheckForUpdate, GetSettings, SetSettings>;

// Two kinds of message travel on the one-slot download_queue: the loader's final status
// (is_abort_request false) and an abort request from updater_abort_download. download() is their
// only reader.
struct DownloadQueueMessage {
    bool is_abort_request;
    UpdaterStatus status;
};

}  // namespace

// Shared by the service thread, the checker thread, the install thread and API callers. The
// check_* strings are guarded by check_info_mutex; update_lock is held from session start until
// updater_session_stop.
struct Updater {
    Storage* storage;
    Power* power;
    VeskEventLoop* event_loop;
    VeskServiceQueue<UpdaterRequests> queue;
    UpdaterSettingsV1 settings;
    // Binary semaphore taken without waiting by updater_session_start or the autoupdate timer, and
    // released by updater_session_stop. A second concurrent session gets UpdaterStatusBusy.
    VeskSemaphore* update_lock;
    VeskState* update_state;
    // One slot, shared between on_download_done and updater_abort_download.
    VeskMessageQueue* download_queue;
    UpdateChecker* update_checker;
    VeskState* check_state;
    // Guards check_version through check_changelog, which check_done writes from the
    // "UpdateChecker" thread and which updater_get_check_info and the autoupdate timer read.
    VeskMutex* check_info_mutex;
    VeskString* check_version;
    VeskString* check_url;
    VeskString* check_id;
    VeskString* check_sha256;
    VeskString* check_changelog;
    VeskEventLoopTimer* check_timer;
    // The last install thread. It is joined and freed before another one starts, so at most one
    // exists.
    VeskThread* install_thread;
    // start_install copies its arguments here, so the install thread does not depend on the
    // caller's buffers.
    VeskString* install_url;
    VeskString* install_sha256;
    bool install_is_autoupdate;
    VeskEventLoopTimer* autoupdate_timer;
    // Pause counter: a count of kPauseCounts means not paused, and any lower count means paused.
    VeskSemaphore* autoupdate_semaphore;
};

namespace {

// ---- Publishing.

void publish(Updater* updater, UpdaterUpdateEvent event, UpdaterUpdateAction action,
             UpdaterStatus status) {
    // Zero-initialised, so the progress and detail fields read as empty for events other than
    // progress. Each call replaces the whole published state.
    UpdaterUpdateState state{};
    state.event = event;
    state.action = action;
    state.status = status;
    vesk_state_set(updater->update_state, &state);
}

// An action's begin and end around its handler.
template <typename Step>
UpdaterStatus as_action(Updater* updater, UpdaterUpdateAction action, Step step) {
    // Subscribers see Begin with Busy, then Done with the step's status. A failed check, for
    // example, publishes Begin/ShaVerification/Busy and then Done/ShaVerification/ShaMismatch.
    publish(updater, UpdaterUpdateEventActionBegin, action, UpdaterStatusBusy);
    const UpdaterStatus status = step();
    publish(updater, UpdaterUpdateEventActionDone, action, status);
    return status;
}

// Loader progress callback. It republishes the loader's counters as a Progress event of the
// download action.
void on_download_status(FetchClientStatus status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterUpdateState state{};
    state.event = UpdaterUpdateEventActionProgress;
    state.action = UpdaterUpdateActionDownload;
    state.status = UpdaterStatusBusy;
    state.as_download.total_size = status.total_download_size;
    state.as_download.received_size = status.received_download_size;
    state.as_download.speed_bytes_per_sec = status.speed_bytes_per_sec;
    vesk_state_set(updater->update_state, &state);
}

void on_download_state(const VeskString* text, void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterUpdateState state{};
    state.event = UpdaterUpdateEventDetailChange;
    state.action = UpdaterUpdateActionDownload;
    state.status = UpdaterStatusBusy;
    updater_detail_set(state.detail, text != nullptr ? vesk_string_get_cstr(text) : nullptr);
    vesk_state_set(updater->update_state, &state);
}

// Status values other than the three handled ones stay UnknownFailure. The put waits for the
// single slot, which download() empties as it waits.
void on_download_done(FetchLoaderDoneStatus status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    DownloadQueueMessage message{false, UpdaterStatusUnknownFailure};
    if (status == FetchLoaderDoneStatusSuccess) message.status = UpdaterStatusOk;
    if (status == FetchLoaderDoneStatusFailure) message.status = UpdaterStatusDownloadFailure;
    if (status == FetchLoaderDoneStatusAbort) message.status = UpdaterStatusDownloadAbort;
    vesk_check(vesk_message_queue_put(updater->download_queue, &message, VeskWaitForever) ==
               VeskStatusOk);
}

bool url_allowed(const char* url) {
    if (strncmp(url, "https://", 8) == 0) return true;
    return VESK_UPDATER_ALLOW_PLAIN_HTTP && strncmp(url, "http://", 7) == 0;
}

// ---- The handlers (in the thread "UpdaterSvc").

UpdaterStatus do_session_start(Updater* updater, SessionStart&) {
    publish(updater, UpdaterUpdateEventSessionStart, UpdaterUpdateActionNone, UpdaterStatusOk);
    return UpdaterStatusOk;
}

UpdaterStatus do_session_stop(Updater* updater, SessionStop&) {
    publish(updater, UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone, UpdaterStatusOk);
    return UpdaterStatusOk;
}

// Blocks the service thread until the loader's done message arrives, so other requests wait in the
// queue. If fetch_loader_run refuses to start, the result stays DownloadFailure.
UpdaterStatus download(Updater* updater, const char* url, const char* path) {
    vesk_log_debug(kTag, "Downloading update bundle from %s into %s", url, path);
    if (!url_allowed(url)) {
        vesk_log_error(kTag, "Update bundle url must be https: %s", url);
        return UpdaterStatusDownloadFailure;
    }
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_status_callback(loader, on_download_status, updater);
    fetch_loader_set_state_callback(loader, on_download_state, updater);
    fetch_loader_set_done_callback(loader, on_download_done, updater);
    UpdaterStatus status = UpdaterStatusDownloadFailure;
    if (fetch_loader_run(loader, url, path)) {
        bool aborting = false;
        // Abort messages never end the loop. The first abort forces the loader to finish, later
        // ones are swallowed, and the returned status is whatever the loader's done message
        // carries.
        for (;;) {
            DownloadQueueMessage message;
            vesk_check(vesk_message_queue_get(updater->download_queue, &message, VeskWaitForever) ==
                       VeskStatusOk);
            if (!message.is_abort_request) {
                status = message.status;
                break;
            }
            if (!aborting) {
                aborting = true;
                fetch_loader_forced_done(loader);
            }
        }
    }
    if (status == UpdaterStatusOk) {
        vesk_log_debug(kTag, "Update bundle downloaded successfully");
    } else if (status == UpdaterStatusDownloadAbort) {
        vesk_log_debug(kTag, "Update bundle download aborted");
    } else if (status == UpdaterStatusUnknownFailure) {
        vesk_log_debug(kTag, "Update bundle download caused unknown failure");
    } else {
        vesk_log_error(kTag, "Failed to download update bundle from %s into %s", url, path);
    }
    // Freed only after the loader's done message has been taken.
    fetch_loader_free(loader);
    return status;
}

UpdaterStatus do_download(Updater* updater, Download& request) {
    return as_action(updater, UpdaterUpdateActionDownload,
                     [&] { return download(updater, request.url, request.path); });
}

// The || short-circuits, so a digest that is not lower-case hex fails with ShaMismatch without the
// bundle being hashed.
UpdaterStatus verify(const char* tar_path, const char* sha) {
    vesk_log_debug(kTag, "Verifying SHA256 checksum of %s", tar_path);
    // The digest is compared as the lower-case text it is computed as.
    if (!updater_sha256_text_is_lower_hex(sha) || !update_bundle_sha256_matches(tar_path, sha)) {
        vesk_log_error(kTag, "SHA256 checksum verification failed for %s", tar_path);
        return UpdaterStatusShaMismatch;
    }
    vesk_log_debug(kTag, "SHA256 checksum verified successfully");
    return UpdaterStatusOk;
}

UpdaterStatus do_verify_bundle_sha(Updater* updater, VerifyBundleSha& request) {
    return as_action(updater, UpdaterUpdateActionShaVerification,
                     [&] { return verify(request.tar_path, request.sha); });
}

// Any previous staging tree is removed first, so no file from an earlier bundle stays beside the
// new ones. The removal's result is not checked, but creating the directory is.
UpdaterStatus unpack(Updater* updater, const char* tar_path, const char* staging,
                     VeskString* manifest_path) {
    vesk_log_debug(kTag, "Unpacking update bundle from %s into %s", tar_path, staging);
    if (storage_common_exists(updater->storage, staging)) {
        vesk_log_debug(kTag, "Cleaning up staging directory recursively...");
        storage_simply_remove_recursive(updater->storage, staging);
    }
    vesk_log_debug(kTag, "Creating staging directory...");
    if (path_recursive_create_dir(updater->storage, staging) != FSE_OK) {
        vesk_log_error(kTag, "Failed to create staging directory %s", staging);
        return UpdaterStatusUnpackCreateStagingDirectoryFailure;
    }
    TarArchive* archive = tar_archive_alloc(updater->storage);
    UpdaterStatus status = UpdaterStatusOk;
    if (!tar_archive_open(archive, tar_path, TarOpenModeReadAuto)) {
        vesk_log_error(kTag, "Failed to open %s as .tar archive", tar_path);
        status = UpdaterStatusUnpackArchiveOpenFailure;
    } else if (!tar_archive_unpack_to(archive, staging, nullptr)) {
        vesk_log_error(kTag, "Failed to unpack %s contents into %s", tar_path, staging);
        status = UpdaterStatusUnpackArchiveUnpackFailure;
    }
    tar_archive_free(archive);
    // After a failed open or unpack, the partly filled staging directory is left in place and
    // manifest_path is not written.
    if (status != UpdaterStatusOk) return status;
    if (manifest_path != nullptr) {
        // For example, a staging path of "/x/stage" yields "/x/stage/update.json".
        vesk_string_printf(manifest_path, "%s/update.json", staging);
    }
    vesk_log_debug(kTag, "Update bundle unpacked successfully");
    return status;
}

UpdaterStatus do_unpack(Updater* updater, Unpack& request) {
    return as_action(updater, UpdaterUpdateActionUnpack, [&] {
        return unpack(updater, request.tar_path, request.staging_path, request.manifest_path);
    });
}

// The installation's preparation (also of the factory reset's recovery manifest).
UpdaterStatus prepare_manifest(Updater* updater, const char* manifest_path) {
    vesk_log_debug(kTag, "Preparing update bundle for installation using manifest %s",
                   manifest_path);
    vesk_log_debug(kTag, "Checking for manifest...");
    if (!storage_file_exists(updater->storage, manifest_path)) {
        vesk_log_error(kTag, "Manifest file not found: %s", manifest_path);
        return UpdaterStatusInstallationPrepareManifestNotFound;
    }
    vesk_log_debug(kTag, "Loading manifest configuration...");
    UpdateConfig* config = update_config_alloc();
    const UpdateConfigValidation validation = update_config_load(config, manifest_path);
    if (validation != UpdateConfigValidationOK) {
        vesk_log_error(kTag, "Failed to load updater configuration: %s",
                       update_config_validation_get_error_str(validation));
        update_config_free(config);
        return UpdaterStatusInstallationPrepareManifestInvalid;
    }
    vesk_log_debug(kTag, "Setting up session config...");
    UpdaterSessionConfig session;
    const bool saved = updater_session_config_compose(&session, manifest_path,
                                                      update_config_get_manifest(config)) &&
                       updater_session_config_save(&session);
    // Freed before the result is tested, so both the success and the failure paths release the
    // config.
    update_config_free(config);
    if (!saved) {
        vesk_log_error(kTag, "Failed to set up session config");
        return UpdaterStatusInstallationPrepareSessionConfigSetupFailure;
    }
    vesk_log_debug(kTag, "Setting up pointer file...");
    if (!update_config_write_pointer_file(updater->storage, manifest_path)) {
        vesk_log_error(kTag, "Failed to set up pointer file");
        // The saved session config is removed again when the pointer file fails, so no
        // half-prepared installation stays behind.
        updater_session_config_delete();
        return UpdaterStatusInstallationPreparePointerSetupFailure;
    }
    vesk_log_debug(kTag, "Update bundle prepared for installation successfully");
    return UpdaterStatusOk;
}

UpdaterStatus do_installation_prepare(Updater* updater, InstallationPrepare& request) {
    return as_action(updater, UpdaterUpdateActionInstallationPrepare,
                     [&] { return prepare_manifest(updater, request.manifest_path); });
}

// Sets the NVM boot mode to update and resets the device. It never returns, so a caller of
// InstallationApply never gets a reply.
[[noreturn]] void apply() {
    vesk_hal_nvm_set_boot_mode(VeskHalNvmBootModeUpdate);
    vesk_log_debug(kTag, "Boot mode set to \"update\", device will reboot...");
    vesk_delay_ms(100);
    vesk_hal_power_reset();
}

// Only ActionBegin is published; no Done event can follow, because apply() resets the device.
UpdaterStatus do_installation_apply(Updater* updater, InstallationApply&) {
    publish(updater, UpdaterUpdateEventActionBegin, UpdaterUpdateActionInstallationApply,
            UpdaterStatusBusy);
    apply();
}

// A null field is stored as an empty string, so readers always get a valid string.
void store_check_info(Updater* updater, const UpdaterCheckerInfo* info) {
    VeskMutexLock lock(updater->check_info_mutex);
    vesk_string_set_str(updater->check_version, info->version ? info->version : "");
    vesk_string_set_str(updater->check_url, info->url ? info->url : "");
    vesk_string_set_str(updater->check_id, info->id ? info->id : "");
    vesk_string_set_str(updater->check_sha256, info->sha256 ? info->sha256 : "");
    vesk_string_set_str(updater->check_changelog, info->changelog ? info->changelog : "");
}

// In the thread "UpdateChecker".
void check_done(bool success, const UpdaterCheckerInfo* info, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // Starts as Failure/Stop. A successful check with no version becomes NotAvailable. The check_*
    // strings change only when a newer release is found, so otherwise they keep the last stored
    // release.
    UpdaterCheckState state{UpdaterCheckResultFailure, UpdaterCheckEventStop};
    if (success && info != nullptr && info->version != nullptr) {
        // Only a newer release is offered: an older one in the directory is never installed by
        // itself. A development build (its version empty or beginning with "r") takes any.
        if (updater_version_is_newer(version_get_version(version_get()), info->version)) {
            store_check_info(updater, info);
            state.result = UpdaterCheckResultAvailable;
        } else {
            state.result = UpdaterCheckResultNotAvailable;
        }
    } else if (success) {
        state.result = UpdaterCheckResultNotAvailable;
    }
    vesk_state_set(updater->check_state, &state);
    // The event depends only on success, not on whether an update was found.
    vesk_event_loop_set_custom_event(updater->event_loop,
                                     success ? kEventCheckSucceeded : kEventCheckFailed);
}

// Only the event becomes Start; the result of the previous check is kept. When update_checker_run
// refuses, the check state is untouched and Busy is returned.
UpdaterStatus start_check(Updater* updater) {
    if (!update_checker_run(updater->update_checker,
                            vesk_string_get_cstr(updater->settings.check_url),
                            vesk_string_get_cstr(updater->settings.check_channel_id))) {
        return UpdaterStatusBusy;
    }
    UpdaterCheckState state;
    vesk_state_get(updater->check_state, &state);
    state.event = UpdaterCheckEventStart;
    vesk_state_set(updater->check_state, &state);
    return UpdaterStatusOk;
}

// In the service loop.
void on_check_timer(void* context) {
    (void)start_check(static_cast<Updater*>(context));
}

// After a success, the one-shot check timer is started with check_interval; after a failure it is
// restarted instead. If both bits arrive in one call, the else-if makes the success branch win.
void on_custom_event(uint32_t events, void* context) {
    auto* updater = static_cast<Updater*>(context);
    if (events & kEventCheckSucceeded) {
        vesk_event_loop_timer_start(updater->check_timer,
                                    static_cast<uint32_t>(updater->settings.check_interval));
    } else if (events & kEventCheckFailed) {
        vesk_event_loop_timer_restart(updater->check_timer);
    }
}

// Runs at allocation and after every successful settings change. The first check follows
// check_startup_interval, and the periodic autoupdate timer runs only while autoupdate is enabled.
void restart_timers(Updater* updater) {
    vesk_event_loop_timer_start(updater->check_timer,
                                static_cast<uint32_t>(updater->settings.check_startup_interval));
    if (updater->settings.autoupdate_enabled) {
        vesk_event_loop_timer_start(updater->autoupdate_timer, kAutoupdatePeriodMs);
    } else {
        vesk_event_loop_timer_stop(updater->autoupdate_timer);
    }
}

void start_install(Updater* updater, const char* url, const char* sha256, bool autoupdate);

// Whether the local time lies in the settings' window (logged when not).
bool inside_window(Updater* updater) {
    // try_open, because the SNTP record may be absent; the record is closed only when it was
    // opened.
    auto* sntp = static_cast<Sntp*>(vesk_record_try_open(RECORD_SNTP));
    LocalTime local{};
    const bool known = sntp != nullptr && sntp_get_local_time_bounded(sntp, &local, kTimeTimeoutMs);
    if (sntp != nullptr) vesk_record_close(RECORD_SNTP);
    if (!known) {
        vesk_log_debug(kTag, "Autoupdate: skipped, local time unknown");
        return false;
    }
    // Minute of the day, for example 02:30 gives 2*60+30 = 150.
    const int minute = local.dt.time.hour * 60 + local.dt.time.minute;
    if (!updater_window_contains(updater->settings.autoupdate_interval_start,
                                 updater->settings.autoupdate_interval_end, minute)) {
        vesk_log_debug(kTag, "Autoupdate: skipped, outside time window (%02d:%02d)",
                       local.dt.time.hour, local.dt.time.minute);
        return false;
    }
    return true;
}

// Every kAutoupdatePeriodMs while enabled, in the service loop.
void on_autoupdate_timer(void* context) {
    auto* updater = static_cast<Updater*>(context);
    vesk_log_debug(kTag, "Autoupdate: starting check...");
    if (updater_autoupdates_paused(updater)) {
        vesk_log_debug(kTag, "Autoupdate: skipped, on pause");
        return;
    }
    if (vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug)) {
        vesk_log_debug(kTag, "Autoupdate: skipped, debug is enabled");
        return;
    }
    if (!inside_window(updater)) return;
    UpdaterCheckState check;
    vesk_state_get(updater->check_state, &check);
    // Reads the last published result, so it needs a check to have found a newer release earlier.
    if (check.result != UpdaterCheckResultAvailable) {
        vesk_log_debug(kTag, "Autoupdate: skipped, no update available");
        return;
    }
    if (check.event != UpdaterCheckEventStop) {
        vesk_log_debug(kTag, "Autoupdate: skipped, check for update is running");
        return;
    }
    // The session taken here, in the service's own thread, without a request to itself.
    UpdaterStatus status = updater_get_allowance_status(updater);
    if (status == UpdaterStatusOk &&
        vesk_semaphore_acquire(updater->update_lock, 0) != VeskStatusOk) {
        status = UpdaterStatusBusy;
    }
    if (status != UpdaterStatusOk) {
        vesk_log_warn(kTag, "Autoupdate: failed to start (%s)", updater_get_status_string(status));
        return;
    }
    publish(updater, UpdaterUpdateEventSessionStart, UpdaterUpdateActionNone, UpdaterStatusOk);
    // The URL and digest are copied under the mutex, so a concurrent check_done cannot change them
    // mid-copy. start_install copies them again, so these temporaries can be freed right after.
    VeskString* url = vesk_string_alloc();
    VeskString* sha = vesk_string_alloc();
    {
        VeskMutexLock lock(updater->check_info_mutex);
        vesk_string_set(url, updater->check_url);
        vesk_string_set(sha, updater->check_sha256);
    }
    start_install(updater, vesk_string_get_cstr(url), vesk_string_get_cstr(sha), true);
    vesk_string_free(sha);
    vesk_string_free(url);
    vesk_log_info(kTag, "Autoupdate: installation started");
}

UpdaterStatus do_check_for_update(Updater* updater, CheckForUpdate&) {
    return start_check(updater);
}

UpdaterStatus do_get_settings(Updater* updater, GetSettings& request) {
    updater_settings_copy(request.settings, &updater->settings);
    return UpdaterStatusOk;
}

UpdaterStatus do_set_settings(Updater* updater, SetSettings& request) {
    // The settings are saved first. The in-memory copy and the timer restart happen only when the
    // save succeeded, so a failed save leaves the running settings unchanged.
    if (!updater_settings_save(request.settings)) return UpdaterStatusUnknownFailure;
    updater_settings_copy(&updater->settings, request.settings);
    restart_timers(updater);
    return UpdaterStatusOk;
}

// The handler order must match the type order of UpdaterRequests.
constexpr auto kHandlers =
    vesk_service_handlers<UpdaterRequests, do_session_start, do_session_stop, do_download,
                          do_verify_bundle_sha, do_unpack, do_installation_prepare,
                          do_installation_apply, do_check_for_update, do_get_settings,
                          do_set_settings>();

Updater* updater_alloc() {
    // calloc zero-fills, so install_thread starts null, which start_install relies on.
    auto* updater = static_cast<Updater*>(memmgr_calloc(1, sizeof(Updater)));
    updater->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    updater->power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    updater->event_loop = vesk_event_loop_alloc();
    updater->queue = vesk_service_queue_alloc<UpdaterRequests>(kQueueLength);
    updater_settings_init(&updater->settings);
    // Init first gives defaults, which a failed or partial load leaves in place.
    updater_settings_load(&updater->settings);
    // Maximum and initial count of 1: one session at a time.
    updater->update_lock = vesk_semaphore_alloc(1, 1);
    updater->update_state = vesk_state_alloc(sizeof(UpdaterUpdateState));
    UpdaterUpdateState initial{};
    initial.event = UpdaterUpdateEventNone;
    initial.action = UpdaterUpdateActionNone;
    vesk_state_set(updater->update_state, &initial);
    // Capacity 1: one done message or one abort request at a time.
    updater->download_queue = vesk_message_queue_alloc(1, sizeof(DownloadQueueMessage));
    updater->update_checker = update_checker_alloc();
    update_checker_set_done_callback(updater->update_checker, check_done, updater);
    // The checker gets the same http rule as url_allowed.
    update_checker_set_plain_http_allowed(updater->update_checker, VESK_UPDATER_ALLOW_PLAIN_HTTP);
    updater->check_state = vesk_state_alloc(sizeof(UpdaterCheckState));
    const UpdaterCheckState check_initial{UpdaterCheckResultNone, UpdaterCheckEventNone};
    vesk_state_set(updater->check_state, &check_initial);
    updater->check_info_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    updater->check_version = vesk_string_alloc();
    updater->check_url = vesk_string_alloc();
    updater->check_id = vesk_string_alloc();
    updater->check_sha256 = vesk_string_alloc();
    updater->check_changelog = vesk_string_alloc();
    updater->install_url = vesk_string_alloc();
    updater->install_sha256 = vesk_string_alloc();
    updater->autoupdate_semaphore = vesk_semaphore_alloc(kPauseCounts, kPauseCounts);
    // One-shot: each check is rearmed by on_custom_event or restart_timers, not by the timer
    // itself.
    updater->check_timer = vesk_event_loop_timer_alloc(updater->event_loop, on_check_timer,
                                                       VeskEventLoopTimerTypeOnce, updater);
    updater->autoupdate_timer = vesk_event_loop_timer_alloc(
        updater->event_loop, on_autoupdate_timer, VeskEventLoopTimerTypePeriodic, updater);
    // The handlers, custom event callback and timers are all registered before updater_service_run
    // starts the loop, so nothing is missed at startup.
    vesk_service_serve_on_loop<kHandlers>(updater->event_loop, updater->queue, updater);
    vesk_event_loop_set_custom_event_callback(updater->event_loop, on_custom_event, updater);
    restart_timers(updater);
    return updater;
}

// Synchronous: returns the handler's reply once the service thread has run the request.
UpdaterStatus call(Updater* updater, auto request) {
    vesk_check(updater != nullptr);
    return vesk_service_call(updater->queue, request);
}

// In the thread "UpdateInstall": each step only after all before it succeeded.
int32_t install_thread(void* context);

// Any earlier install thread is joined first, so this call blocks until a previous install has
// returned.
void start_install(Updater* updater, const char* url, const char* sha256, bool autoupdate) {
    if (updater->install_thread != nullptr) {
        vesk_thread_join(updater->install_thread);
        vesk_thread_free(updater->install_thread);
        updater->install_thread = nullptr;
    }
    vesk_string_set_str(updater->install_url, url);
    // No digest, no installation: a bundle from the network is installed only when it is the
    // one the release directory names.
    vesk_string_set_str(updater->install_sha256, sha256 != nullptr ? sha256 : "");
    updater->install_is_autoupdate = autoupdate;
    updater->install_thread =
        vesk_thread_alloc_ex("UpdateInstall", kInstallStack, install_thread, updater);
    vesk_thread_start(updater->install_thread);
}

// Calls the public API, so each step passes through the service queue like any external caller;
// the null arguments select the default bundle, staging and manifest paths.
int32_t install_thread(void* context) {
    auto* updater = static_cast<Updater*>(context);
    const char* sha = vesk_string_get_cstr(updater->install_sha256);
    UpdaterStatus status =
        updater_download(updater, vesk_string_get_cstr(updater->install_url), nullptr);
    if (status == UpdaterStatusOk) status = updater_verify_bundle_sha(updater, nullptr, sha);
    if (status == UpdaterStatusOk) status = updater_unpack(updater, nullptr, nullptr, nullptr);
    if (status == UpdaterStatusOk) status = updater_installation_prepare(updater, nullptr);
    // Pause is checked only after preparation, before apply. A pause during the download therefore
    // stops only the reboot, and the prepared bundle stays.
    if (status == UpdaterStatusOk && updater->install_is_autoupdate &&
        updater_autoupdates_paused(updater)) {
        vesk_log_info(kTag, "Autoupdate: installation aborted, paused by user");
    } else if (status == UpdaterStatusOk) {
        updater_installation_apply(updater);
    }
    // Reached on every path except a successful apply, and it releases update_lock.
    updater_session_stop(updater);
    return 0;
}

}  // namespace

Updater* updater_service_alloc(void) {
    return updater_alloc();
}

void updater_service_run(Updater* updater) {
    vesk_event_loop_run(updater->event_loop);
}

UpdaterStatus updater_get_allowance_status(Updater* updater) {
    vesk_check(updater != nullptr);
    PowerInfo info{};
    // A failed power query is reported as BatteryLow.
    if (!power_get_info_bounded(updater->power, &info, kPowerTimeoutMs)) {
        return UpdaterStatusBatteryLow;
    }
    bool usb_power = false;
    // A failed USB query counts as no USB power.
    if (!power_is_usb_connected_bounded(updater->power, &usb_power, kPowerTimeoutMs)) {
        usb_power = false;
    }
    return updater_allowance(info.charge, vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug), usb_power);
}

UpdaterStatus updater_session_start(Updater* updater) {
    vesk_check(updater != nullptr);
    // The allowance is checked before the lock, so a refused allowance never takes update_lock.
    const UpdaterStatus allowance = updater_get_allowance_status(updater);
    if (allowance != UpdaterStatusOk) return allowance;
    if (vesk_semaphore_acquire(updater->update_lock, 0) != VeskStatusOk) return UpdaterStatusBusy;
    return call(updater, SessionStart{});
}

// Releases update_lock unconditionally after SessionStop has been handled.
void updater_session_stop(Updater* updater) {
    call(updater, SessionStop{});
    vesk_semaphore_release(updater->update_lock);
}

UpdaterStatus updater_download(Updater* updater, const char* url, const char* path) {
    vesk_check(url != nullptr);
    DownloadQueueMessage stale;
    // Drops a leftover abort or done message without waiting, so a stale abort cannot cancel this
    // download. The drain runs in the caller's thread before the request is queued.
    while (vesk_message_queue_get(updater->download_queue, &stale, 0) == VeskStatusOk) {
    }
    return call(updater, Download{url, path != nullptr ? path : UPDATER_BUNDLE_PATH});
}

void updater_abort_download(Updater* updater) {
    vesk_check(updater != nullptr);
    const DownloadQueueMessage message{true, UpdaterStatusDownloadAbort};
    (void)vesk_message_queue_put(updater->download_queue, &message, 0);
}

UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha) {
    vesk_check(sha != nullptr);
    return call(updater,
                VerifyBundleSha{tar_path != nullptr ? tar_path : UPDATER_BUNDLE_PATH, sha});
}

UpdaterStatus updater_unpack(Updater* updater, const char* tar_path, const char* staging_path,
                             VeskString* manifest_path) {
    return call(updater, Unpack{tar_path != nullptr ? tar_path : UPDATER_BUNDLE_PATH,
                                staging_path != nullptr ? staging_path : UPDATER_STAGING_PATH,
                                manifest_path});
}

UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path) {
    return call(updater, InstallationPrepare{manifest_path != nullptr ? manifest_path
                                                                      : UPDATER_MANIFEST_PATH});
}

void updater_installation_apply(Updater* updater) {
    call(updater, InstallationApply{});
}

void updater_install_from_url(Updater* updater, const char* url, const char* sha256) {
    vesk_check(updater != nullptr && url != nullptr);
    start_install(updater, url, sha256, false);
}

UpdaterStatus updater_check_for_update(Updater* updater) {
    return call(updater, CheckForUpdate{});
}

void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    vesk_check(updater != nullptr && info != nullptr);
    VeskMutexLock lock(updater->check_info_mutex);
    // Only the fields the caller set to non-null are filled.
    if (info->version) vesk_string_set(info->version, updater->check_version);
    if (info->url) vesk_string_set(info->url, updater->check_url);
    if (info->id) vesk_string_set(info->id, updater->check_id);
    if (info->sha256) vesk_string_set(info->sha256, updater->check_sha256);
    if (info->changelog) vesk_string_set(info->changelog, updater->check_changelog);
}

VeskState* updater_get_update_state(Updater* updater) {
    vesk_check(updater != nullptr);
    return updater->update_state;
}

VeskState* updater_get_check_state(Updater* updater) {
    vesk_check(updater != nullptr);
    return updater->check_state;
}

void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings) {
    vesk_check(settings != nullptr);
    call(updater, GetSettings{settings});
}

bool updater_set_settings(Updater* updater, const UpdaterSettingsV1* settings) {
    vesk_check(settings != nullptr);
    return call(updater, SetSettings{settings}) == UpdaterStatusOk;
}

void updater_pause_autoupdates(Updater* updater) {
    vesk_check(updater != nullptr);
    (void)vesk_semaphore_acquire(updater->autoupdate_semaphore, 0);
}

void updater_resume_autoupdates(Updater* updater) {
    vesk_check(updater != nullptr);
    // Releases only below full, so extra resumes cannot push the count above kPauseCounts.
    if (vesk_semaphore_get_count(updater->autoupdate_semaphore) < kPauseCounts) {
        (void)vesk_semaphore_release(updater->autoupdate_semaphore);
    }
}

bool updater_autoupdates_paused(Updater* updater) {
    vesk_check(updater != nullptr);
    return vesk_semaphore_get_count(updater->autoupdate_semaphore) < kPauseCounts;
}

const char* updater_get_active_version(void) {
    const Version* version = version_get();
    const char* text = version_get_version(version);
    // A development build, whose version is empty or begins with "r", reports its git hash
    // instead.
    if (text == nullptr || text[0] == '\0' || text[0] == 'r') return version_get_githash(version);
    return text;
}
