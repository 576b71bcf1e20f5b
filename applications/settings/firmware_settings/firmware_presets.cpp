/*
 * Builds the fixed firmware result screens as FirmwarePreset constants, picks the battery preset
 * from the charger state, and turns download byte counts into a percent. The presets hold only
 * string literals and a millisecond timeout, and the caller copies their text into its own
 * strings. The two battery presets have no timeout and share their back image and auxiliary text.
 */
#include "firmware_presets.h"

namespace {

constexpr char kErrorBack[] = "/ext/apps_assets/firmware/images/error_back_11x11.bin";
// Shared by both battery-low presets as their back auxiliary text.
constexpr char kNeeded[] = "40% needed to start update";

}  // namespace

const FirmwarePreset firmware_preset_up_to_date = {
    "/ext/apps_assets/firmware/images/checkmark_front_8x8.bin",
    "Up to date",
    "/ext/apps_assets/firmware/images/checkmark_back_11x11.bin",
    "Firmware is up to date",
    "Current version %s",
    3000,
};

const FirmwarePreset firmware_preset_battery_low_charging = {
    "/ext/apps_assets/firmware/images/charging_battery_front_8x8.bin",
    "Charging to 40%\nto start update...",
    kErrorBack,
    "Battery is charging...",
    kNeeded,
    kFirmwarePresetNoTimeout,
};

const FirmwarePreset firmware_preset_battery_low_not_charging = {
    "/ext/apps_assets/firmware/images/low_battery_front_8x8.bin",
    "Charge device up\nto 40% to update",
    kErrorBack,
    "Charge your VORN Bar",
    kNeeded,
    kFirmwarePresetNoTimeout,
};

const FirmwarePreset firmware_preset_download_failed = {
    "/ext/apps_assets/firmware/images/error_front_8x8.bin",
    "Download failed",
    kErrorBack,
    "Download failed",
    "Cannot download file",
    4000,
};

// A check that ended without an answer (no network, a server error): the error images, never
// the up-to-date screen.
const FirmwarePreset firmware_preset_cannot_check = {
    "/ext/apps_assets/firmware/images/error_front_8x8.bin",
    "Cannot check",
    kErrorBack,
    "Cannot check for update",
    "Try again later",
    3000,
};

// true gives the charging preset, false the not-charging one; both stay until Back.
const FirmwarePreset* firmware_preset_battery_low(bool is_charging) {
    return is_charging ? &firmware_preset_battery_low_charging
                       : &firmware_preset_battery_low_not_charging;
}

// For example, 512 of 2048 bytes gives 25; 3000 of 2000 is clamped to 100; a total of 0 gives 0
// instead of dividing by zero.
uint8_t firmware_download_percent(uint64_t received, uint64_t total) {
    if (total == 0) return 0;
    if (received >= total) return 100;
    // received < total, so received x 100 fits in 64 bits for every size below 2^57.
    return static_cast<uint8_t>(received * 100 / total);
}
