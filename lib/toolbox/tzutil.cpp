/*
 * Builds a list of up to utz_num_zone_names zones, each with its name, abbreviation formatter and
 * the offset in force at `datetime`. The list is sorted by offset and then by name. The entries
 * array comes from calloc, and tzutil_info_list_free releases it and empties the list.
 */
#include "tzutil.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr const char* tzutil_tag = "tzutil";

bool tzutil_info_before(const TzutilTzInfo& a, const TzutilTzInfo& b) {
    const int by_offset = utz_offset_cmp(&a.offset, &b.offset);
    if (by_offset != 0) return by_offset < 0;
    return strcmp(a.name, b.name) < 0;
}

}  // namespace

void tzutil_compile_zone_list(TzutilTzInfoList* result, const utz_datetime_t* datetime) {
    vesk_check(result != nullptr && datetime != nullptr);
    auto* entries = static_cast<TzutilTzInfo*>(calloc(utz_num_zone_names, sizeof(TzutilTzInfo)));
    size_t count = 0;
    for (const char* name = utz_next_zone_name(nullptr);
         name != nullptr && count < utz_num_zone_names; name = utz_next_zone_name(name)) {
        utz_zone_t zone;
        const bool found = utz_get_zone_by_name(name, &zone);
        // The name is logged first because the check that follows stops on a zone that cannot be
        // resolved.
        if (!found) vesk_log_error(tzutil_tag, "Cannot get zone %s", name);
        vesk_check(found);
        TzutilTzInfo& entry = entries[count++];
        entry.name = zone.name;
        entry.abbr_formatter = zone.abrev_formatter;
        // This fills entry.offset for this datetime and keeps the call's return value as
        // abbr_param.
        entry.abbr_param = utz_get_current_offset(&zone, datetime, &entry.offset);
    }
    // Zones with equal offsets are ordered by strcmp of their names, so the order does not depend
    // on iteration order.
    std::sort(entries, entries + count, tzutil_info_before);
    result->entries = entries;
    result->count = count;
}

void tzutil_info_list_free(TzutilTzInfoList* list) {
    vesk_check(list != nullptr);
    free(list->entries);
    // After the reset, a second call passes null to free, which accepts it.
    list->entries = nullptr;
    list->count = 0;
}
