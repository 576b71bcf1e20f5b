// The updater's pure rules: its status texts, the battery allowance, the nightly window of the
// automatic update, the release version order and the state detail's length. No storage, no
// threads; run on the device's processor as well.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    UpdaterStatusOk = 0,
    UpdaterStatusBatteryLow = 1,
    UpdaterStatusBusy = 2,
    UpdaterStatusDownloadFailure = 3,
    UpdaterStatusDownloadAbort = 4,
    UpdaterStatusShaMismatch = 5,
    UpdaterStatusUnpackCreateStagingDirectoryFailure = 6,
    UpdaterStatusUnpackArchiveOpenFailure = 7,
    UpdaterStatusUnpackArchiveUnpackFailure = 8,
    UpdaterStatusInstallationPrepareManifestNotFound = 9,
    UpdaterStatusInstallationPrepareManifestInvalid = 10,
    UpdaterStatusInstallationPrepareSessionConfigSetupFailure = 11,
    UpdaterStatusInstallationPreparePointerSetupFailure = 12,
    UpdaterStatusUnknownFailure = 13,
} UpdaterStatus;

// "Success", "Battery level too low", ...; "Unknown error code" for any other value.
const char* updater_get_status_string(UpdaterStatus status);

// The charge below which no session starts, unless the debug flag is set and USB power present.
constexpr uint8_t kUpdaterMinCharge = 40;
UpdaterStatus updater_allowance(uint8_t charge, bool debug_flag, bool usb_power);

// Whether the minute of the day `minute` lies in the window [start, end) (minutes of the day); an
// end before the start wraps midnight, an end equal to the start is an empty window.
bool updater_window_contains(int start, int end, int minute);

// Whether `release` is newer than the running version `active` in version order: dot-separated
// numbers compared one by one (a missing number counts as 0; a leading "v" is skipped). A
// development build (`active` empty or beginning with "r") sees any release as newer; a release
// text without a number is never newer than a numbered version.
bool updater_version_is_newer(const char* active, const char* release);

// The detail text of the update state: at most this many characters, then the terminator.
constexpr size_t kUpdaterDetailMaxLength = 127;
// `text` cut to kUpdaterDetailMaxLength characters into `detail` (kUpdaterDetailMaxLength + 1
// bytes); null gives the empty text.
void updater_detail_set(char* detail, const char* text);

// Whether `sha` is the lower-case hex text of a SHA-256 (64 digits 0-9, a-f): only such a text
// can match the digest the updater computes, so an upper-case one never matches.
bool updater_sha256_text_is_lower_hex(const char* sha);
