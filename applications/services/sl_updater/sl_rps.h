// The co-processor's firmware images in the vendor's RPS form: the version in their header, its
// text (which must equal what the running co-processor reports as "sl_nwp_firmware"), and the
// decision whether a radio image needs installing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>
#include <vesk/core/vesk_string.h>

// The header's firmware version at offset 12, one byte each in this order.
typedef struct {
    uint8_t build, security, minor, major;
} UpdaterRpsFwVersion;
// The extended version at offset 44.
typedef struct {
    uint8_t patch, customer_id, rom_id, chip_id;
} UpdaterRpsExtFwVersion;

typedef struct {
    uint8_t major, minor, patch, build, security, rom_id, chip_id, customer_id;
} SlRpsNwpVersion;

// Both fields of an open image; false unless both seeks and reads succeed.
bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* fw_version,
                              UpdaterRpsExtFwVersion* ext_version);
SlRpsNwpVersion sl_rps_nwp_version_of(const UpdaterRpsFwVersion& fw,
                                      const UpdaterRpsExtFwVersion& ext);
// "%x%x.%u.%u.%u.%u.%u.%u": chip_id and rom_id in hex, then major, minor, security, patch,
// customer_id and build (the co-processor's own form).
void sl_rps_format_nwp_version(const SlRpsNwpVersion* version, VeskString* out);

// The version the running co-processor reports on its command line ("device_info"'s
// "sl_nwp_firmware" line); false when none came.
bool nwp_get_active_version(VeskString* out);
// True when the radio image at `rps_path` should be installed: no active version known, the
// image unreadable, or its version's text differs from the active one.
bool updater_nwp_session_is_current_version(const char* rps_path);
