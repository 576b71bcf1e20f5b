/*
 * Builds the text of the about pages into VeskString buffers. Small formatters turn raw values
 * (the unique ID, the hardware version bytes, the uptime in seconds) into strings. Each page
 * builder starts `out` with vesk_string_printf and appends the other caption lines with
 * vesk_string_cat_printf. about_general_text reuses one scratch string for every formatted part
 * and frees it at the end; the caller owns `out` and the info structs.
 */
#include "about_text.h"

namespace {

// Index of the byte before which the line break goes: an 8-byte ID gets no break, while a 12-byte
// ID prints 9 pairs, a newline, then 3 pairs.
constexpr size_t kUidBreakAfter = 9;
constexpr unsigned kApiVersion[3] = {9, 0, 0};

}  // namespace

void about_escape_recolor(VeskString* out, const char* text) {
    vesk_string_reset(out);
    // A null text gives an empty result.
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        if (*c == '#') vesk_string_push_back(out, '#');
        vesk_string_push_back(out, *c);
    }
}

void about_format_uid(VeskString* out, const uint8_t* uid, size_t size) {
    vesk_string_reset(out);
    for (size_t i = 0; i < size; ++i) {
        if (i == kUidBreakAfter) vesk_string_push_back(out, '\n');
        vesk_string_cat_printf(out, "%02x", uid[i]);
    }
}

void about_format_hw_version(VeskString* out, uint8_t version, uint8_t target, uint8_t body,
                             uint8_t connect) {
    // Example: version 1, target 7, body 9 and connect 2 give "1.F7B9C2".
    vesk_string_printf(out, "%u.F%uB%uC%u", version, target, body, connect);
}

void about_format_uptime(VeskString* out, uint64_t seconds) {
    // Hours and minutes are the remainders within the day and within the hour, and leftover
    // seconds are dropped: 90061 s gives "1d 01h 01m".
    vesk_string_printf(out, "%lud %02luh %02lum", static_cast<unsigned long>(seconds / 86400),
                       static_cast<unsigned long>(seconds / 3600 % 24),
                       static_cast<unsigned long>(seconds / 60 % 60));
}

void about_general_text(VeskString* out, const AboutGeneralInfo* info) {
    VeskString* part = vesk_string_alloc();
    // The name is escaped so that a "#" in it can neither end the grey caption nor open a colour
    // span.
    about_escape_recolor(part, info->device_name);
    vesk_string_printf(out, "#888888 Name:# %s\n", vesk_string_get_cstr(part));
    about_format_uid(part, info->uid, info->uid_size);
    vesk_string_cat_printf(out, "#888888 Serial number:#\n%s\n", vesk_string_get_cstr(part));
    about_format_hw_version(part, info->hw_version, info->hw_target, info->hw_body,
                            info->hw_connect);
    vesk_string_cat_printf(out, "#888888 Hardware version:#\n%s\n", vesk_string_get_cstr(part));
    // `usb_mac` must point at 6 readable bytes.
    const uint8_t* m = info->usb_mac;
    vesk_string_cat_printf(out, "#888888 Mac address [USB]:#\n%02x:%02x:%02x:%02x:%02x:%02x\n",
                           m[0], m[1], m[2], m[3], m[4], m[5]);
    // Both display sizes are fixed values here, not read from `info`.
    vesk_string_cat_printf(out, "#888888 Front display:#\n%dx%d (LED)\n", 72, 16);
    vesk_string_cat_printf(out, "#888888 Back display:#\n%dx%d (OLED)\n", 160, 80);
    vesk_string_free(part);
}

void about_firmware_text(VeskString* out, const AboutFirmwareInfo* info) {
    VeskString* uptime = vesk_string_alloc();
    about_format_uptime(uptime, info->uptime_s);
    vesk_string_printf(out,
                       "#888888 Version:# %s\n#888888 Branch:#\n%s\n#888888 Commit hash:#\n%s\n"
                       "#888888 API version:# %u.%u.%u\n#888888 Build date:#\n%s\n"
                       "#888888 Uptime:# %s\n",
                       info->version, info->branch, info->commit, kApiVersion[0], kApiVersion[1],
                       kApiVersion[2], info->build_date, vesk_string_get_cstr(uptime));
    vesk_string_free(uptime);
}

void about_compliance_info_text(VeskString* out, const char* fcc_id, const char* ic_id) {
    vesk_string_printf(out,
                       "#888888 Product:# VORN Bar\n#888888 Model/HVIN:# KQ.1\n"
                       "#888888 FCC ID:# %s\n#888888 IC:# %s",
                       fcc_id, ic_id);
}

void about_compliance_message_text(VeskString* out, const char* certificates_url) {
    vesk_string_printf(out, "#888888 For all compliance#\n#888888 certificates visit:#\n%s\n",
                       certificates_url);
}
