// The RPS header's version, its text, and the co-processor's running version.
#include "sl_rps.h"

#include <string.h>

#include <cli_intercom.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "SlRps";
// Byte offsets of the two four-byte version fields in the RPS header.
constexpr uint32_t kFwVersionOffset = 12;
constexpr uint32_t kExtVersionOffset = 44;
constexpr char kVersionKey[] = "sl_nwp_firmware";

}  // namespace

bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* fw_version,
                              UpdaterRpsExtFwVersion* ext_version) {
    uint8_t fw[4], ext[4];
    // A failed seek or a short read returns false before either output is written.
    if (!storage_file_seek(file, kFwVersionOffset, true) ||
        storage_file_read(file, fw, sizeof fw) != sizeof fw ||
        !storage_file_seek(file, kExtVersionOffset, true) ||
        storage_file_read(file, ext, sizeof ext) != sizeof ext)
        return false;
    *fw_version = {fw[0], fw[1], fw[2], fw[3]};
    *ext_version = {ext[0], ext[1], ext[2], ext[3]};
    return true;
}

SlRpsNwpVersion sl_rps_nwp_version_of(const UpdaterRpsFwVersion& fw,
                                      const UpdaterRpsExtFwVersion& ext) {
    SlRpsNwpVersion v;
    v.major = fw.major;
    v.minor = fw.minor;
    v.build = fw.build;
    v.security = fw.security;
    v.patch = ext.patch;
    v.rom_id = ext.rom_id;
    v.chip_id = ext.chip_id;
    v.customer_id = ext.customer_id;
    return v;
}

void sl_rps_format_nwp_version(const SlRpsNwpVersion* v, VeskString* out) {
    // chip_id and rom_id are printed in hex with nothing between them. For example, chip_id 1,
    // rom_id 10, major 2, minor 1, security 0, patch 3, customer_id 0 and build 5 give
    // 1a.2.1.0.3.0.5.
    vesk_string_printf(out, "%x%x.%u.%u.%u.%u.%u.%u", v->chip_id, v->rom_id, v->major, v->minor,
                       v->security, v->patch, v->customer_id, v->build);
}

// "device_info" through the command-line bridge; the value of its version line.
bool nwp_get_active_version(VeskString* out) {
    VeskString* answer = vesk_string_alloc();
    bool found = false;
    if (cli_command_sl_cli_send_command_get_response(answer, "device_info")) {
        const size_t key = vesk_string_search_str(answer, kVersionKey, 0);
        // The ": " search starts at the key, so an earlier one in the answer is not taken; a
        // failed key search carries through as failure.
        const size_t colon =
            key == VESK_STRING_FAILURE ? key : vesk_string_search_str(answer, ": ", key);
        if (colon != VESK_STRING_FAILURE) {
            // The value runs from after ": " to the first CR or LF, or to the end of the answer. A
            // line "sl_nwp_firmware: 1a.2.1" followed by CR LF gives 1a.2.1.
            size_t end = colon + 2;
            while (end < vesk_string_size(answer) && vesk_string_get_char(answer, end) != '\r' &&
                   vesk_string_get_char(answer, end) != '\n')
                ++end;
            vesk_string_set_n(out, answer, colon + 2, end - colon - 2);
            // An empty value counts as no version.
            found = !vesk_string_empty(out);
        }
    }
    vesk_string_free(answer);
    if (!found) vesk_log_warn(kTag, "No active co-processor version");
    return found;
}

bool updater_nwp_session_is_current_version(const char* rps_path) {
    vesk_check(rps_path != nullptr);
    VeskString* active = vesk_string_alloc();
    // Installing is the default. Failing to get the running version, to open the image or to read
    // its header all end in an install.
    bool install = true;
    if (nwp_get_active_version(active)) {
        auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        UpdaterRpsFwVersion fw;
        UpdaterRpsExtFwVersion ext;
        if (storage_file_open(file, rps_path, FSAM_READ, FSOM_OPEN_EXISTING) &&
            updater_rps_read_version(file, &fw, &ext)) {
            const SlRpsNwpVersion version = sl_rps_nwp_version_of(fw, ext);
            VeskString* text = vesk_string_alloc();
            sl_rps_format_nwp_version(&version, text);
            install = !vesk_string_equal(text, active);
            vesk_log_info(kTag, "Image %s, running %s", vesk_string_get_cstr(text),
                          vesk_string_get_cstr(active));
            vesk_string_free(text);
        }
        // The file is closed and freed whether or not it opened.
        storage_file_close(file);
        storage_file_free(file);
        vesk_record_close(RECORD_STORAGE);
    }
    vesk_string_free(active);
    return install;
}
