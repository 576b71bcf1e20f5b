/*
 * Scans the table in order, skipping null entries, and returns the first match's index or 0 on a
 * miss.
 */
#include "value_index.h"

#include <string.h>

#include <vesk/core/check.h>

size_t value_index_string(const char* value, const char* const values[], size_t values_count) {
    vesk_check(value != nullptr && (values != nullptr || values_count == 0));
    for (size_t i = 0; i < values_count; ++i) {
        if (values[i] != nullptr && strcmp(values[i], value) == 0) return i;
    }
    return 0;
}
