// The updater's pure rules; see updater_rules.h.
#include "updater_rules.h"

#include <string.h>

namespace {

// The texts follow UpdaterStatus by position, since updater_get_status_string uses the status
// value as the index; a status added to or moved in the enum needs its text at the same place
// here.
const char* const kStatusTexts[] = {
    "Success",
    "Battery level too low",
    "Operation already in progress",
    "Failed to download update bundle",
    "Download aborted",
    "SHA256 checksum verification failed",
    "Failed to create staging directory",
    "Failed to open tar file",
    "Failed to unpack tar file",
    "Manifest not found",
    "Failed to validate manifest",
    "Failed to save session config",
    "Failed to write pointer file",
    "Unknown error",
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The next dot-separated number of `*text` (0 when none), moving past it and its dot; stops at
// the first character that is neither a digit nor a dot (a suffix such as "-rc1" is ignored).
uint32_t next_number(const char** text) {
    uint32_t value = 0;
    while (is_digit(**text)) {
        const uint32_t digit = static_cast<uint32_t>(**text - '0');
        // The value saturates instead of wrapping. For "4294967299", at the last digit 9 the check
        // finds 429496729 > (4294967295 - 9) / 10 = 429496728, so the number is UINT32_MAX.
        value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
        ++*text;
    }
    // Only one dot is consumed, so "1..2" reads as 1, then 0 for the empty part, then 2.
    if (**text == '.') ++*text;
    return value;
}

const char* skip_prefix(const char* text) {
    return (text[0] == 'v' || text[0] == 'V') ? text + 1 : text;
}

}  // namespace

const char* updater_get_status_string(UpdaterStatus status) {
    const size_t index = static_cast<size_t>(status);
    // A value past the table, such as a cast from a larger number, gets the fixed text instead of
    // a read past the array.
    if (index >= sizeof kStatusTexts / sizeof kStatusTexts[0]) return "Unknown error code";
    return kStatusTexts[index];
}

UpdaterStatus updater_allowance(uint8_t charge, bool debug_flag, bool usb_power) {
    if (charge >= kUpdaterMinCharge) return UpdaterStatusOk;
    return (debug_flag && usb_power) ? UpdaterStatusOk : UpdaterStatusBatteryLow;
}

bool updater_window_contains(int start, int end, int minute) {
    // A wrapped window: with start 1380 and end 60, minute 30 is inside (it is not both before
    // 1380 and at or after 60), while minute 600 is outside.
    if (end < start) return !(minute < start && minute >= end);
    // A plain window: start 120 and end 300 contain minutes 120 to 299; start equal to end
    // contains no minute.
    return !(minute < start || minute >= end);
}

bool updater_version_is_newer(const char* active, const char* release) {
    if (release == nullptr || release[0] == '\0') return false;
    if (active == nullptr || active[0] == '\0' || active[0] == 'r') return true;
    const char* a = skip_prefix(active);
    const char* r = skip_prefix(release);
    if (!is_digit(*r)) return false;
    // The loop runs while either side still has digits, so the shorter text reads as 0. For "1.2"
    // against "1.2.1", 1 equals 1, 2 equals 2, then 0 < 1, so the release is newer.
    while (is_digit(*a) || is_digit(*r)) {
        const uint32_t va = next_number(&a);
        const uint32_t vr = next_number(&r);
        if (vr != va) return vr > va;
    }
    return false;
}

void updater_detail_set(char* detail, const char* text) {
    size_t length = 0;
    if (text != nullptr) {
        while (length < kUpdaterDetailMaxLength && text[length] != '\0') ++length;
        memcpy(detail, text, length);
    }
    // The terminator goes at the cut length, so a longer text keeps its first 127 characters in
    // the 128-byte buffer.
    detail[length] = '\0';
}

bool updater_sha256_text_is_lower_hex(const char* sha) {
    if (sha == nullptr || strlen(sha) != 64) return false;
    for (size_t i = 0; i < 64; ++i) {
        const char c = sha[i];
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}
