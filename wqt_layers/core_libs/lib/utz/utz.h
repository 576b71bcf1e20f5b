// Time zones: date-times and UTC offsets, and the built-in zone table that gives the offset and
// the abbreviation letters in force at a given moment.
//
// All dates are Gregorian. The zone table covers the years 2000 to 2255 (a rule's years are kept
// as one byte counted from 2000); outside them a zone keeps its standard offset. The tables are
// generated at build time from the machine's tzdata by tools/gen_utz.py and describe each zone as
// it stood then; the generator's report lists where they approximate it.
//
// Everything here is pure: no state is shared between callers, so any thread may use it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <bit>

#include <utz/utz_tables.h>

typedef enum : uint8_t {
    UTZ_MONDAY = 1,
    UTZ_TUESDAY = 2,
    UTZ_WEDNESDAY = 3,
    UTZ_THURSDAY = 4,
    UTZ_FRIDAY = 5,
    UTZ_SATURDAY = 6,
    UTZ_SUNDAY = 7,
} utz_dayofweek_t;

typedef struct {
    uint16_t year;
    uint8_t month;       // 1-12
    uint8_t dayofmonth;  // 1-31
    utz_dayofweek_t dayofweek;
} utz_date_t;

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} utz_time_t;

typedef struct {
    utz_date_t date;
    utz_time_t time;
} utz_datetime_t;

// A UTC offset. The minutes are always added: -3:30 is stored as hours -4 and minutes 30.
typedef struct {
    uint8_t minutes;  // 0-59
    int8_t hours;
} utz_offset_t;

// A zone definition as packed in the table (6 bytes).
typedef struct {
    int8_t offset_inc_minutes;  // standard offset in 15-minute steps
    uint8_t rules_idx;          // first rule in utz_zone_rules
    uint8_t rules_len;
    uint8_t unused;
    uint16_t abrev_formatter;  // offset of the abbreviation text in utz_zone_abrevs
} uzone_packed_t;

// A daylight-saving rule as packed in the table (5 bytes, fields from bit 0 up).
typedef struct {
    uint8_t from_year;  // years counted from 2000
    uint8_t to_year;    // 255: no end
    // byte 2: the day. Weekday 0: the fixed day `on_dayofmonth`. Otherwise the first such
    // weekday on or after `on_dayofmonth`, or the last one of the month when that is 0.
    uint8_t on_dayofweek : 3;
    uint8_t on_dayofmonth : 5;
    // byte 3: the time of day, in local standard time or UTC; hours may run past 24:00.
    uint8_t at_is_local_time : 1;
    uint8_t at_hours : 5;
    uint8_t at_inc_minutes : 2;  // 15-minute steps
    // byte 4
    uint8_t letter : 2;  // 0 "", 1 "S", 2 "D"
    uint8_t in_month : 4;
    uint8_t offset_hours : 2;  // hours added to the standard offset while the rule is in force
} utz_rule_packed_t;

static_assert(sizeof(uzone_packed_t) == 6 && offsetof(uzone_packed_t, abrev_formatter) == 4);
static_assert(sizeof(utz_rule_packed_t) == 5);
// The tables are laid out for a little-endian target (the abbreviation offset, the bit fields
// from the lowest bit up).
static_assert(std::endian::native == std::endian::little);

// A zone found by name.
typedef struct {
    const char* name;                // points into utz_zone_names
    utz_offset_t offset;             // standard offset
    const utz_rule_packed_t* rules;  // the zone's first rule
    uint8_t rules_len;
    const char* abrev_formatter;  // "CE%sT": "%s" stands for the letters; or a fixed text
    const uzone_packed_t* src;    // the packed definition, the zone's identity
} utz_zone_t;

// A rule unpacked for one year.
typedef struct {
    utz_datetime_t datetime;  // when it takes effect
    bool is_local_time;       // datetime is in local standard time, not UTC
    const char* letters;      // "", "S" or "D"; null marks an empty place
    uint8_t offset_hours;
} utz_rule_t;

// The built-in tables (tools/gen_utz.py). Names: each a zero-terminated name followed by one
// byte, the index of its definition; an empty name ends the list.
extern const char utz_zone_names[utz_zone_names_size];
extern const std::array<uzone_packed_t, utz_num_zone_defns> utz_zone_defns;
extern const std::array<utz_rule_packed_t, utz_num_zone_rules> utz_zone_rules;
extern const char utz_zone_abrevs[utz_zone_abrevs_size];

// "Universal": offset 0, no rules, "UTC".
extern const utz_zone_t utz_zone_default;

// Looks a zone up by name. A name matches when its first 17 characters agree with the text,
// either text ending early counting as agreement, so "Amm" finds Amman, "Londonderry" London
// and the empty text the first zone; the first match in list order wins. False when none does.
bool utz_get_zone_by_name(const char* name, utz_zone_t* zone);

// The name after `previous` (a name of the list), or null after the last. Null gives the first
// name, so walking from null lists every zone.
const char* utz_next_zone_name(const char* previous);

// The offset in force in the zone at a UTC date-time (the standard offset plus the active
// rule's hours) is written to `offset`; returns the active rule's letters ("" without one).
const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* datetime,
                                   utz_offset_t* offset);

// A date with its weekday computed. The _checked form refuses years outside 2000-2255, months
// outside 1-12 and days outside the month.
void utz_date_init(utz_date_t* date, uint16_t year, uint8_t month, uint8_t day);
bool utz_date_init_checked(utz_date_t* date, uint16_t year, uint8_t month, uint8_t day);
// Refuses hours above 23 and minutes or seconds above 59.
bool utz_time_init_checked(utz_time_t* time, uint8_t hour, uint8_t minute, uint8_t second);
// hours + minutes / 60 and minutes % 60, negated into the stored form when `negative`.
utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes);

// The weekday of a Gregorian date (month 1-12).
utz_dayofweek_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day);
// The same after checking the date as utz_date_init_checked does; false for a bad date.
bool utz_dayofweek_checked(uint16_t year, uint8_t month, uint8_t day, utz_dayofweek_t* dayofweek);
bool utz_is_leap_year(uint16_t year);

// Negative, zero or positive as a is before, at or after b (year, month, day, hour, minute,
// second; the weekday is ignored).
int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b);
// By hours, then minutes.
int utz_offset_cmp(const utz_offset_t* a, const utz_offset_t* b);
// datetime + offset and datetime - offset, rolling days, months and years (with the weekday);
// seconds are unchanged. `out` may be `datetime`.
void utz_udatetime_add(utz_datetime_t* out, const utz_datetime_t* datetime,
                       const utz_offset_t* offset);
void utz_udatetime_sub(utz_datetime_t* out, const utz_datetime_t* datetime,
                       const utz_offset_t* offset);
utz_offset_t utz_offset_neg(utz_offset_t offset);
// Days from one weekday to the next given one: (target - current + 7) mod 7.
uint8_t utz_next_dayofweek_offset(utz_dayofweek_t current, utz_dayofweek_t target);
