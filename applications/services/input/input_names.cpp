// The checked names of the keys and event types, for the service's callers; input.h has them.
#include <vesk/core/check.h>

#include "input.h"

const char* input_get_key_name(InputKey key) {
    const char* name = input_key_name_or_null(key);
    vesk_check(name != nullptr);
    return name;
}

const char* input_get_type_name(InputType type) {
    const char* name = input_type_name_or_null(type);
    vesk_check(name != nullptr);
    return name;
}
