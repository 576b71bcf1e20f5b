/*
 * Builds the time settings' strings into buffers the caller gives, and finds a named zone's index
 * in a list. It keeps no state and allocates nothing; each text is written with snprintf or a
 * bounded copy, so it is cut to fit the buffer.
 */
#include "time_settings_texts.h"

#include <stdio.h>
#include <string.h>

#include <datetime/datetime.h>
#include <vesk/core/check.h>

const char* const time_settings_format_names[kTimeSettingsFormatCount] = {"24h", "12h"};

const char* time_settings_format_name(int format) {
    // The negative check comes before the cast, so a negative index cannot wrap to a huge unsigned
    // value; for example, -1 and 2 both give "24h".
    if (format < 0 || static_cast<uint32_t>(format) >= kTimeSettingsFormatCount) format = 0;
    return time_settings_format_names[format];
}

void time_settings_abbreviation(const char* formatter, const char* letters, char* text,
                                size_t size) {
    vesk_check(text != nullptr && size > 0);
    // At most the smaller of size - 1 and 7 characters are written, leaving room for the
    // terminator: with size 5, "CE%sT" and "S" give "CES".
    const size_t limit =
        size - 1 < kTimeSettingsAbbreviationSize - 1 ? size - 1 : kTimeSettingsAbbreviationSize - 1;
    size_t n = 0;
    for (const char* at = formatter != nullptr ? formatter : ""; *at != '\0' && n < limit; ++at) {
        // A '%' at the very end meets the terminator in at[1], so it is copied as an ordinary
        // character; the "%s" check reads no further than that.
        if (at[0] == '%' && at[1] == 's') {
            for (const char* l = letters != nullptr ? letters : ""; *l != '\0' && n < limit; ++l) {
                text[n++] = *l;
            }
            // Skips the 's' of "%s"; the loop's own increment then moves past it. A formatter with
            // no "%s" is copied as it stands, and null letters put nothing in its place.
            ++at;
        } else {
            text[n++] = *at;
        }
    }
    text[n] = '\0';
}

void time_settings_zone_abbreviation(const utz_zone_t* zone, const utz_datetime_t* datetime,
                                     char* text, size_t size) {
    vesk_check(zone != nullptr && datetime != nullptr);
    utz_offset_t offset;
    const char* letters = utz_get_current_offset(zone, datetime, &offset);
    time_settings_abbreviation(zone->abrev_formatter, letters, text, size);
}

void time_settings_zone_row(bool back, const char* abbreviation, char* text, size_t size) {
    // The precision cuts the value and the width pads it on the left. At the front, "CET" gives
    // "Time zone    CET>"; a value longer than the width is cut, never widening the row.
    snprintf(text, size, back ? "Time zone %13.13s>" : "Time zone%7.7s>", abbreviation);
}

void time_settings_format_row(bool back, const char* format_name, char* text, size_t size) {
    snprintf(text, size, back ? "Time format%12.12s>" : "Time format%6.6s>", format_name);
}

void time_settings_zone_item(const TzutilTzInfo* entry, char* text, size_t size) {
    vesk_check(entry != nullptr);
    char offset[DateTimeOffsetTextSize];
    datetime_format_offset(entry->offset, offset);
    snprintf(text, size, "UTC%s, %s", offset, entry->name);
}

size_t time_settings_zone_position(const TzutilTzInfoList* list, const char* name) {
    vesk_check(list != nullptr);
    if (name == nullptr) return 0;
    for (size_t i = 0; i < list->count; ++i) {
        // Returns the first exact match. A missing name also gives 0, so a caller cannot tell it
        // from a match on the first entry.
        if (strcmp(list->entries[i].name, name) == 0) return i;
    }
    return 0;
}
