// The list of the built-in time zones with the offset each has at a given moment, sorted for
// showing to a user (the time-zone choice, the zone list of the local HTTP API).
#pragma once

#include <stddef.h>

#include <utz/utz.h>

typedef struct {
    const char* name;            // the zone's name in the built-in table
    const char* abbr_formatter;  // "CE%sT": "%s" stands for abbr_param; or a fixed text
    const char* abbr_param;      // the letters in force ("", "S", "D")
    utz_offset_t offset;         // the offset in force
} TzutilTzInfo;

typedef struct {
    TzutilTzInfo* entries;
    size_t count;
} TzutilTzInfoList;

// Fills `result` with every zone of the built-in table and its offset at the UTC date-time,
// sorted by offset, then by name. The entries are allocated; tzutil_info_list_free frees them.
void tzutil_compile_zone_list(TzutilTzInfoList* result, const utz_datetime_t* datetime);
void tzutil_info_list_free(TzutilTzInfoList* list);
