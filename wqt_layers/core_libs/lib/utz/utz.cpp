// Time zones: calendar helpers and the decoder of the packed zone table.
#include "utz.h"

#include <string.h>

#include <span>

#include <vesk/core/check.h>

// Constant-initialised: only addresses into the tables.
constinit const utz_zone_t utz_zone_default = {
    .name = &utz_zone_names[utz_zone_default_name_at],
    .offset = {.minutes = 0, .hours = 0},
    .rules = utz_zone_rules.data(),
    .rules_len = 0,
    .abrev_formatter = &utz_zone_abrevs[utz_zone_default_abrev_at],
    .src = utz_zone_defns.data() + utz_zone_default_defn_idx,
};

namespace {

constexpr uint16_t utz_first_year = 2000;
constexpr uint16_t utz_last_year = 2255;
// Names agree when their first this many characters do.
constexpr size_t utz_name_match_length = 17;
// Rules a zone may have in force in one year; place 0 before them stands for the year's start.
constexpr size_t utz_rules_per_year = 4;
constexpr std::array<const char*, 4> utz_letters = {"", "S", "D", ""};

constexpr std::array<std::array<uint8_t, 12>, 2> utz_days_per_month = {{
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
}};

uint8_t utz_days_in_month(uint16_t year, uint8_t month) {
    vesk_check(month >= 1 && month <= 12);
    return utz_days_per_month[utz_is_leap_year(year) ? 1 : 0][month - 1];
}

// Moves a date by whole days, rolling months and years, and gives it its new weekday.
void utz_date_move(utz_date_t* date, int days) {
    if (days == 0) return;
    for (; days > 0; --days) {
        if (date->dayofmonth < utz_days_in_month(date->year, date->month)) {
            date->dayofmonth++;
        } else if (date->month < 12) {
            date->month++;
            date->dayofmonth = 1;
        } else {
            date->year++;
            date->month = 1;
            date->dayofmonth = 1;
        }
    }
    for (; days < 0; ++days) {
        if (date->dayofmonth > 1) {
            date->dayofmonth--;
        } else if (date->month > 1) {
            date->month--;
            date->dayofmonth = utz_days_in_month(date->year, date->month);
        } else {
            date->year--;
            date->month = 12;
            date->dayofmonth = 31;
        }
    }
    date->dayofweek = utz_dayofweek(date->year, date->month, date->dayofmonth);
}

int utz_floor_div(int a, int b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

int utz_sign(int x) {
    return (x > 0) - (x < 0);
}

// One packed rule for a year. A time past 24:00 is carried into the following day, so that the
// field-by-field comparison of date-times sees the true moment.
utz_rule_t utz_unpack_rule(const utz_rule_packed_t& packed, uint16_t year) {
    uint8_t day = packed.on_dayofmonth;
    if (packed.on_dayofweek != 0) {
        uint8_t first =
            day != 0 ? day : static_cast<uint8_t>(utz_days_in_month(year, packed.in_month) - 6);
        auto target = static_cast<utz_dayofweek_t>(packed.on_dayofweek);
        day =
            first + utz_next_dayofweek_offset(utz_dayofweek(year, packed.in_month, first), target);
    }
    utz_rule_t rule = {};
    utz_date_init(&rule.datetime.date, year, packed.in_month, day);
    rule.datetime.time = {.hour = packed.at_hours,
                          .minute = static_cast<uint8_t>(packed.at_inc_minutes * 15),
                          .second = 0};
    if (rule.datetime.time.hour >= 24) {
        rule.datetime.time.hour -= 24;
        utz_date_move(&rule.datetime.date, 1);
    }
    rule.is_local_time = packed.at_is_local_time;
    rule.letters = utz_letters[packed.letter];
    rule.offset_hours = packed.offset_hours;
    return rule;
}

// The zone's rules in force in a year, in table order, into places 1 to 4; place 0 receives the
// one of the latest month, dated January 1, 00:00:00: the rule in force when the year begins.
// Places left empty keep null letters. The places belong to the caller, so concurrent callers
// never see each other's rules.
void utz_unpack_rules(const utz_zone_t* zone, uint16_t year,
                      std::span<utz_rule_t, utz_rules_per_year + 1> places) {
    for (utz_rule_t& place : places) place = utz_rule_t{};
    if (year < utz_first_year || year > utz_last_year) return;
    const auto y = static_cast<uint8_t>(year - utz_first_year);
    const utz_rule_packed_t* latest = nullptr;
    size_t filled = 0;
    for (size_t i = 0; i < zone->rules_len && filled < utz_rules_per_year; ++i) {
        const utz_rule_packed_t& packed = zone->rules[i];
        if (packed.from_year > y || packed.to_year < y) continue;
        places[1 + filled++] = utz_unpack_rule(packed, year);
        if (latest == nullptr || packed.in_month > latest->in_month) latest = &packed;
    }
    if (latest == nullptr) return;
    places[0] = utz_unpack_rule(*latest, year);
    utz_date_init(&places[0].datetime.date, year, 1, 1);
    places[0].datetime.time = {.hour = 0, .minute = 0, .second = 0};
}

bool utz_zone_name_matches(const char* name, const char* text) {
    for (size_t i = 0; i < utz_name_match_length; ++i) {
        if (name[i] == '\0' || text[i] == '\0') return true;
        if (name[i] != text[i]) return false;
    }
    return true;
}

void utz_unpack_zone(const char* name, uint8_t defn_idx, utz_zone_t* zone) {
    vesk_assert(defn_idx < utz_zone_defns.size());
    const uzone_packed_t& defn = utz_zone_defns[defn_idx];
    vesk_assert(defn.rules_idx + defn.rules_len <= utz_zone_rules.size());
    vesk_assert(defn.abrev_formatter < utz_zone_abrevs_size);
    int hours = defn.offset_inc_minutes / 4;
    int minutes = (defn.offset_inc_minutes % 4) * 15;
    if (minutes < 0) {
        hours -= 1;
        minutes += 60;
    }
    zone->name = name;
    zone->offset = {.minutes = static_cast<uint8_t>(minutes), .hours = static_cast<int8_t>(hours)};
    zone->rules = utz_zone_rules.data() + defn.rules_idx;
    zone->rules_len = defn.rules_len;
    zone->abrev_formatter = &utz_zone_abrevs[defn.abrev_formatter];
    zone->src = &defn;
}

}  // namespace

bool utz_get_zone_by_name(const char* name, utz_zone_t* zone) {
    vesk_check(name != nullptr && zone != nullptr);
    for (const char* n = utz_next_zone_name(nullptr); n != nullptr; n = utz_next_zone_name(n)) {
        if (utz_zone_name_matches(n, name)) {
            utz_unpack_zone(n, static_cast<uint8_t>(n[strlen(n) + 1]), zone);
            return true;
        }
    }
    return false;
}

const char* utz_next_zone_name(const char* previous) {
    if (previous == nullptr) return utz_zone_names[0] != '\0' ? utz_zone_names : nullptr;
    vesk_check(previous >= utz_zone_names && previous < utz_zone_names + utz_zone_names_size - 1);
    const char* next = previous + strlen(previous) + 2;
    return *next != '\0' ? next : nullptr;
}

const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* datetime,
                                   utz_offset_t* offset) {
    vesk_check(zone != nullptr && datetime != nullptr && offset != nullptr);
    std::array<utz_rule_t, utz_rules_per_year + 1> places;
    utz_unpack_rules(zone, datetime->date.year, places);

    // Rules in local time are compared with local standard time.
    utz_datetime_t local;
    utz_udatetime_add(&local, datetime, &zone->offset);
    const utz_rule_t* active = places[0].letters != nullptr ? &places[0] : nullptr;
    for (size_t i = 1; i < places.size(); ++i) {
        if (places[i].letters == nullptr) break;
        const utz_datetime_t* now = places[i].is_local_time ? &local : datetime;
        if (utz_udatetime_cmp(&places[i].datetime, now) > 0) break;
        active = &places[i];
    }
    *offset = zone->offset;
    if (active == nullptr) return "";
    offset->hours = static_cast<int8_t>(offset->hours + active->offset_hours);
    return active->letters;
}

void utz_date_init(utz_date_t* date, uint16_t year, uint8_t month, uint8_t day) {
    vesk_check(date != nullptr);
    *date = {.year = year,
             .month = month,
             .dayofmonth = day,
             .dayofweek = utz_dayofweek(year, month, day)};
}

bool utz_date_init_checked(utz_date_t* date, uint16_t year, uint8_t month, uint8_t day) {
    vesk_check(date != nullptr);
    if (year < utz_first_year || year > utz_last_year || month < 1 || month > 12) return false;
    if (day < 1 || day > utz_days_in_month(year, month)) return false;
    utz_date_init(date, year, month, day);
    return true;
}

bool utz_time_init_checked(utz_time_t* time, uint8_t hour, uint8_t minute, uint8_t second) {
    vesk_check(time != nullptr);
    if (hour > 23 || minute > 59 || second > 59) return false;
    *time = {.hour = hour, .minute = minute, .second = second};
    return true;
}

utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes) {
    utz_offset_t offset = {.minutes = static_cast<uint8_t>(minutes % 60),
                           .hours = static_cast<int8_t>(hours + minutes / 60)};
    return negative ? utz_offset_neg(offset) : offset;
}

// Sakamoto's method. The year counts from March, so January and February belong to the year
// before; the 400-year term is computed from that year (a constant would be wrong for January
// and February 2000). 400 years are a whole number of weeks, so adding them keeps the
// arithmetic non-negative for January and February of year 0.
utz_dayofweek_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day) {
    static constexpr std::array<uint8_t, 12> t = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    vesk_check(month >= 1 && month <= 12);
    uint32_t y = year + 400u - (month < 3 ? 1u : 0u);
    uint32_t d = (y + y / 4 - y / 100 + y / 400 + t[month - 1] + day) % 7;
    return static_cast<utz_dayofweek_t>(d == 0 ? 7 : d);
}

bool utz_dayofweek_checked(uint16_t year, uint8_t month, uint8_t day, utz_dayofweek_t* dayofweek) {
    vesk_check(dayofweek != nullptr);
    utz_date_t date;
    if (!utz_date_init_checked(&date, year, month, day)) return false;
    *dayofweek = date.dayofweek;
    return true;
}

bool utz_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b) {
    vesk_check(a != nullptr && b != nullptr);
    const std::array<int, 6> x = {a->date.year, a->date.month,  a->date.dayofmonth,
                                  a->time.hour, a->time.minute, a->time.second};
    const std::array<int, 6> y = {b->date.year, b->date.month,  b->date.dayofmonth,
                                  b->time.hour, b->time.minute, b->time.second};
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i]) return utz_sign(x[i] - y[i]);
    }
    return 0;
}

int utz_offset_cmp(const utz_offset_t* a, const utz_offset_t* b) {
    vesk_check(a != nullptr && b != nullptr);
    if (a->hours != b->hours) return utz_sign(a->hours - b->hours);
    return utz_sign(a->minutes - b->minutes);
}

// Carries minutes into hours and hours into whole days in both directions, so any offset the
// type can hold gives a valid date-time.
void utz_udatetime_add(utz_datetime_t* out, const utz_datetime_t* datetime,
                       const utz_offset_t* offset) {
    vesk_check(out != nullptr && datetime != nullptr && offset != nullptr);
    utz_datetime_t result = *datetime;
    int minutes = datetime->time.minute + offset->minutes;
    int hours = datetime->time.hour + offset->hours + minutes / 60;
    minutes %= 60;
    int days = utz_floor_div(hours, 24);
    hours -= days * 24;
    result.time.hour = static_cast<uint8_t>(hours);
    result.time.minute = static_cast<uint8_t>(minutes);
    utz_date_move(&result.date, days);
    *out = result;
}

void utz_udatetime_sub(utz_datetime_t* out, const utz_datetime_t* datetime,
                       const utz_offset_t* offset) {
    vesk_check(offset != nullptr);
    utz_offset_t negated = utz_offset_neg(*offset);
    utz_udatetime_add(out, datetime, &negated);
}

utz_offset_t utz_offset_neg(utz_offset_t offset) {
    if (offset.minutes > 0) {
        return {.minutes = static_cast<uint8_t>(60 - offset.minutes),
                .hours = static_cast<int8_t>(-offset.hours - 1)};
    }
    return {.minutes = 0, .hours = static_cast<int8_t>(-offset.hours)};
}

uint8_t utz_next_dayofweek_offset(utz_dayofweek_t current, utz_dayofweek_t target) {
    return static_cast<uint8_t>((target - current + 7) % 7);
}
