// The time settings' texts: the zone's abbreviation now, the menu's rows, the zone list's items,
// and the position of the stored zone in the list. Pure: it also runs on the device's
// instruction set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <toolbox/tzutil.h>
#include <utz/utz.h>

// The abbreviation shown is at most 7 characters.
constexpr size_t kTimeSettingsAbbreviationSize = 8;
// A menu row or a zone item, with its terminator.
constexpr size_t kTimeSettingsRowSize = 48;

// The time formats by their index (the time service's time_format): "24h", "12h".
constexpr uint32_t kTimeSettingsFormatCount = 2;
extern const char* const time_settings_format_names[kTimeSettingsFormatCount];
// The name of a format; an index out of range gives the first.
const char* time_settings_format_name(int format);

// The abbreviation format (a "%s" stands for the letters, "CE%sT") filled with the letters,
// cut to 7 characters.
void time_settings_abbreviation(const char* formatter, const char* letters, char* text,
                                size_t size);
// The zone's abbreviation at the UTC date-time.
void time_settings_zone_abbreviation(const utz_zone_t* zone, const utz_datetime_t* datetime,
                                     char* text, size_t size);

// The menu's rows, the value right-aligned against ">" in each display's width: front "Time
// zone%7.7s>" and "Time format%6.6s>", back "Time zone %13.13s>" and "Time format%12.12s>".
void time_settings_zone_row(bool back, const char* abbreviation, char* text, size_t size);
void time_settings_format_row(bool back, const char* format_name, char* text, size_t size);

// "UTC%s, %s" of the entry's offset ("+01:00") and name.
void time_settings_zone_item(const TzutilTzInfo* entry, char* text, size_t size);
// The position of the entry named `name` in the list, 0 when none is (or the name is null).
size_t time_settings_zone_position(const TzutilTzInfoList* list, const char* name);
