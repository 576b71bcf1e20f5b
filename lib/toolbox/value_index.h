// Index lookups of a value in a table of the values a setting may take.
#pragma once

#include <stddef.h>

// The index of the first non-null entry of `values` equal to `value`; 0 when none is, so the
// table's first entry is the fallback.
size_t value_index_string(const char* value, const char* const values[], size_t values_count);
