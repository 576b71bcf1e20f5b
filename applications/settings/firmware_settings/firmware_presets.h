// What the firmware settings' result scene shows (its presets), and the download's percent. The
// system settings' factory reset shows the battery presets too.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The largest value: the result scene stays until Back.
constexpr size_t kFirmwarePresetNoTimeout = SIZE_MAX;

typedef struct {
    const char* front_image_path;
    const char* front_text;
    const char* back_image_path;
    const char* back_primary_text;
    const char* back_auxiliary_text;  // a format for the up-to-date preset ("%s": the version)
    size_t timeout;                   // ms
} FirmwarePreset;

extern const FirmwarePreset firmware_preset_up_to_date;
extern const FirmwarePreset firmware_preset_battery_low_charging;
extern const FirmwarePreset firmware_preset_battery_low_not_charging;
extern const FirmwarePreset firmware_preset_download_failed;
extern const FirmwarePreset firmware_preset_cannot_check;

// The battery preset for the charger's state.
const FirmwarePreset* firmware_preset_battery_low(bool is_charging);

// Whole percents of the download: received x 100 / total in 64 bits (0 when the total is not
// known, 100 at most).
uint8_t firmware_download_percent(uint64_t received, uint64_t total);
