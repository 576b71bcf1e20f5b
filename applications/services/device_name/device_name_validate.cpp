/*
 * Checks, in order, that a name is non-empty, at most 20 bytes, made of allowed characters and not
 * all spaces, and reports the first failure.
 */
#include "device_name_validate.h"

#include <string.h>

#include "device_name.h"

namespace {

constexpr char kAllowedPunctuation[] = "!()-_=+;:,.?'|@#$%^&*[]{}/\\<>\" ";

bool is_allowed(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // '\0' is excluded by hand because strchr would find the terminator and accept it.
    return c != '\0' && strchr(kAllowedPunctuation, c) != nullptr;
}

bool refuse(VeskString* error, const char* reason) {
    if (error) vesk_string_set_str(error, reason);
    return false;
}

}  // namespace

bool device_name_validate(const char* name, size_t size, VeskString* error) {
    if (size == 0) return refuse(error, "Name is empty");
    if (size > kDeviceNameMaxLength) {
        if (error)
            vesk_string_printf(error, "Name exceeds %d characters", int(kDeviceNameMaxLength));
        return false;
    }
    bool only_spaces = true;
    for (size_t i = 0; i < size; ++i) {
        if (!is_allowed(name[i])) {
            if (error) vesk_string_printf(error, "Disallowed character: %c", name[i]);
            return false;
        }
        // Any non-space clears the flag, so "  a" passes and "   " is refused.
        only_spaces &= name[i] == ' ';
    }
    if (only_spaces) return refuse(error, "Name can't consist of only spaces");
    return true;
}
