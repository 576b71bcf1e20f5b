// The names of the keys and event types; what they are is in input_types.h.
#include "input_types.h"

#include <string.h>

namespace {

// Indexed by the InputKey value, so the order must match the enum; the name lookups below return
// positions in this table.
constexpr const char* kKeyNames[InputKeyMAX] = {
    "InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft",
    "InputKeyOk",     "InputKeyBack", "InputKeyStart", "InputKeyVorn",
    "InputKeyCustom", "InputKeyOff",  "InputKeyApps",  "InputKeySettings",
};

// Indexed by the InputType value, in the enum's order.
constexpr const char* kTypeNames[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat",
};

}  // namespace

const char* input_key_name_or_null(uint8_t key) {
    // Values from InputKeyMAX up get null rather than a read past the table.
    return key < InputKeyMAX ? kKeyNames[key] : nullptr;
}

const char* input_type_name_or_null(uint8_t type) {
    return type < InputTypeMAX ? kTypeNames[type] : nullptr;
}

bool input_key_from_name(const char* name, InputKey* key) {
    for (uint8_t k = 0; k < InputKeyMAX; ++k) {
        // Exact, case-sensitive comparison over every key; on no match `key` is left as it was.
        if (strcmp(name, kKeyNames[k]) != 0) continue;
        *key = static_cast<InputKey>(k);
        return true;
    }
    return false;
}

bool input_type_from_name(const char* name, InputType* type) {
    for (uint8_t t = 0; t < InputTypeMAX; ++t) {
        if (strcmp(name, kTypeNames[t]) != 0) continue;
        *type = static_cast<InputType>(t);
        return true;
    }
    return false;
}
