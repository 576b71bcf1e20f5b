// The bundle's SHA-256 through the storage service; see update_bundle_verify.h.
#include "update_bundle_verify.h"

#include <string.h>

#include <storage.h>
#include <toolbox/hex.h>
#include <toolbox/storage/file_digest.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

// Tag under which every failure of the bundle check is logged.
constexpr char kTag[] = "UpdateBundle";
constexpr size_t kHexDigits = 64;

// Accepts exactly 64 characters, each a hex digit of either case; anything shorter, longer or with
// another character is refused before the file is read.
bool is_sha256_text(const char* text) {
    if (strlen(text) != kHexDigits) return false;
    for (size_t i = 0; i < kHexDigits; ++i) {
        if (hex_digit_value(text[i]) < 0) return false;
    }
    return true;
}

// Two digests as hex text of the same length, compared by value (either case).
bool same_digest(const char* a, const char* b) {
    // Texts of different lengths never match. Each character is then compared by its digit value,
    // so "aB" and "Ab" are the same digest.
    if (strlen(a) != strlen(b)) return false;
    for (; *a != '\0'; ++a, ++b) {
        if (hex_digit_value(*a) != hex_digit_value(*b)) return false;
    }
    return true;
}

}  // namespace

bool update_bundle_sha256_matches(const char* path, const char* expected) {
    vesk_check(path && expected);
    if (!is_sha256_text(expected)) {
        vesk_log_error(kTag, "No SHA-256 to check %s against", path);
        return false;
    }
    // Opened here and closed on the single exit below, whatever the outcome.
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    VeskString* actual = vesk_string_alloc();
    bool matches = false;
    // A read failure and a mismatch both leave `matches` false. Each logs its own reason.
    if (!sha256_string_calc_file(file, path, actual, nullptr)) {
        vesk_log_error(kTag, "Failed to read bundle %s", path);
    } else if (!same_digest(vesk_string_get_cstr(actual), expected)) {
        vesk_log_error(kTag, "SHA-256 mismatch of %s: %s, expected %s", path,
                       vesk_string_get_cstr(actual), expected);
    } else {
        matches = true;
    }
    // Freed in reverse order of allocation, on every path.
    vesk_string_free(actual);
    storage_file_free(file);
    vesk_record_close(RECORD_STORAGE);
    return matches;
}
