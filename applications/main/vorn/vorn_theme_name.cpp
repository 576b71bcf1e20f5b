// Which names may name a theme folder.
#include <string.h>

#include "vorn_theme.h"

bool vorn_theme_name_is_safe(const char* name) {
    // Null and empty are refused before strlen is called.
    if (name == nullptr || name[0] == '\0') return false;
    const size_t length = strlen(name);
    if (length > kVornThemeNameMaxLength) return false;
    if (strchr(name, '/') != nullptr || strchr(name, '\\') != nullptr) return false;
    // Refused anywhere in the name, so "a..b" fails as well as "..".
    if (strstr(name, "..") != nullptr) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Bytes below 0x20 and 0x7F are refused; bytes from 0x80 up pass, so UTF-8 names are
        // allowed.
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}
