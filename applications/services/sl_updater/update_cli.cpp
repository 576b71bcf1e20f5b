// The "update" command: bundles installed through the updater service (prepare a manifest, unpack
// a bundle first, or download it first, then apply), and the co-processor's images flashed in up
// to three attempts, each a step slower on the line (throttles 0, 1, 2: 921600, 460800, 230400
// baud). Every subcommand but the probe takes an update session, so it waits for no other update
// and runs only on the battery the updater allows.
#include "update_cli.h"

#include <stdio.h>
#include <string.h>

#include <cli/cli_args.h>
#include <vesk_hal_nvm.h>

#include <updater.h>
#include <vesk/core/record.h>

#include "sl_updater.h"

namespace {

constexpr int kAttempts = 3;
constexpr uint8_t kStackInstallSeconds = 30;
constexpr uint8_t kMcuInstallSeconds = 15;

struct Progress {
    bool upload_done;
};

void updater_cli_progress_callback(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* progress = static_cast<Progress*>(context);
    if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        printf("Uploading: %d%%\r", percent);
        fflush(stdout);
    } else if (!progress->upload_done) {
        progress->upload_done = true;
        printf("\nUpload complete. Awaiting installation...\r\n");
        fflush(stdout);
    }
}

void updater_cli_command_print_usage(void) {
    const bool debug = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
    printf("Usage:\r\n");
    printf("update <917|917_ta%s|install|install_tar|install_web> path\r\n",
           debug ? "|917_probe" : "");
}

// The updater's session around `body`; a refusal is printed and `body` does not run.
template <typename Body>
void updater_cli_in_session(Body body) {
    auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
    const UpdaterStatus status = updater_session_start(updater);
    if (status != UpdaterStatusOk) {
        printf("Update not allowed: %s\r\n", updater_get_status_string(status));
    } else {
        body(updater);
        updater_session_stop(updater);
    }
    vesk_record_close(RECORD_UPDATER);
}

enum class BundleSource : uint8_t { Manifest, Tar, Web };

// Each step runs only when the one before succeeded; a successful preparation is applied (the
// device resets).
void updater_cli_execute_bundle(BundleSource source, const char* path) {
    printf("Installing update bundle from: %s\r\n", path);
    fflush(stdout);
    updater_cli_in_session([&](Updater* updater) {
        UpdaterStatus status = UpdaterStatusOk;
        if (source == BundleSource::Web) {
            status = updater_download(updater, path, nullptr);
            if (status != UpdaterStatusOk)
                printf("Download failed: %s\r\n", updater_get_status_string(status));
        }
        if (status == UpdaterStatusOk && source != BundleSource::Manifest) {
            status = updater_unpack(updater, source == BundleSource::Tar ? path : nullptr, nullptr,
                                    nullptr);
            if (status != UpdaterStatusOk)
                printf("Update unpack TAR failed: %s\r\n", updater_get_status_string(status));
        }
        if (status == UpdaterStatusOk) {
            status = updater_installation_prepare(
                updater, source == BundleSource::Manifest ? path : nullptr);
            if (status != UpdaterStatusOk)
                printf("Update preparation failed: %s\r\n", updater_get_status_string(status));
        }
        if (status == UpdaterStatusOk) {
            printf("Update preparation successful, rebooting...\r\n");
            fflush(stdout);
            updater_installation_apply(updater);
        }
    });
    fflush(stdout);
}

bool updater_cli_execute(const char* path, bool is_stack_image, uint8_t throttle) {
    Progress progress = {false};
    SlUpdater* updater = sl_updater_alloc();
    sl_updater_set_progress_callback(updater, updater_cli_progress_callback, &progress);
    const bool ok =
        sl_updater_run(updater, path, is_stack_image,
                       is_stack_image ? kStackInstallSeconds : kMcuInstallSeconds, throttle);
    sl_updater_free(updater);
    return ok;
}

void updater_cli_execute_917_attempts(const char* path, bool is_stack_image) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        printf("Update in progress\r\n");
        fflush(stdout);
        if (updater_cli_execute(path, is_stack_image, static_cast<uint8_t>(attempt))) {
            printf("Update succeeded\r\n");
            return;
        }
        printf("Update failed, retrying (%d/%d)\r\n", attempt + 1, kAttempts);
        fflush(stdout);
    }
    printf("Update failed\r\n");
}

// A co-processor flash interrupted by a flat battery or raced by a bundle installation leaves the
// co-processor without firmware, so it takes the session like the bundles do.
void updater_cli_execute_917(const char* path, bool is_stack_image) {
    updater_cli_in_session(
        [&](Updater*) { updater_cli_execute_917_attempts(path, is_stack_image); });
    fflush(stdout);
}

void updater_cli_execute_917probe(void) {
    VeskString* version = vesk_string_alloc();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        printf("Probing...\r\n");
        fflush(stdout);
        SlUpdater* updater = sl_updater_alloc();
        const bool ok = sl_update_probe(updater, static_cast<uint8_t>(attempt), version);
        sl_updater_free(updater);
        if (ok) {
            printf("Success\r\n%s\r\n", vesk_string_get_cstr(version));
            vesk_string_free(version);
            return;
        }
        printf("Probing failed, retrying (%d/%d)\r\n", attempt + 1, kAttempts);
        fflush(stdout);
    }
    printf("Probe failed\r\n");
    vesk_string_free(version);
}

}  // namespace

void update_cli_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    VeskString* command = vesk_string_alloc();
    VeskString* path = vesk_string_alloc();
    const bool debug = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
    if (!args_read_string_and_trim(args, command)) {
        updater_cli_command_print_usage();
    } else if (debug && vesk_string_equal_str(command, "917_probe")) {
        updater_cli_execute_917probe();
    } else if (!args_read_probably_quoted_string_and_trim(args, path)) {
        updater_cli_command_print_usage();
    } else if (vesk_string_equal_str(command, "917")) {
        updater_cli_execute_917(vesk_string_get_cstr(path), false);
    } else if (vesk_string_equal_str(command, "917_ta")) {
        updater_cli_execute_917(vesk_string_get_cstr(path), true);
    } else if (vesk_string_equal_str(command, "install")) {
        updater_cli_execute_bundle(BundleSource::Manifest, vesk_string_get_cstr(path));
    } else if (vesk_string_equal_str(command, "install_tar")) {
        updater_cli_execute_bundle(BundleSource::Tar, vesk_string_get_cstr(path));
    } else if (vesk_string_equal_str(command, "install_web")) {
        updater_cli_execute_bundle(BundleSource::Web, vesk_string_get_cstr(path));
    } else {
        updater_cli_command_print_usage();
    }
    vesk_string_free(path);
    vesk_string_free(command);
}
