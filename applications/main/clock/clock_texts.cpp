/*
 * Builds the clock's display texts from a utz date-time and reads the start arguments word by
 * word. The month and weekday short names come from fixed tables that the date formatter looks up,
 * and the argument reader reports each unrecognised word to a callback.
 */
#include "clock_texts.h"

#include <stdio.h>
#include <string.h>

#include <vesk/core/check.h>

namespace {

// Indexed by month - 1, so 1 gives "Jan"; the range is checked before the index is used.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool word_is(const char* word, size_t length, const char* text) {
    return strlen(text) == length && strncmp(word, text, length) == 0;
}

}  // namespace

const char* clock_month_short_name(uint8_t month) {
    vesk_check(month >= 1 && month <= 12);
    return kMonths[month - 1];
}

const char* clock_weekday_short_name(uint8_t weekday) {
    vesk_check(weekday >= 1 && weekday <= 7);
    return kWeekdays[weekday - 1];
}

void clock_format_day(const utz_datetime_t* datetime, char* text, size_t size) {
    vesk_check(datetime != nullptr && text != nullptr);
    snprintf(text, size, "%hhu", datetime->date.dayofmonth);
}

void clock_format_date(const utz_datetime_t* datetime, char* text, size_t size) {
    vesk_check(datetime != nullptr && text != nullptr);
    snprintf(text, size, "%s, %s", clock_month_short_name(datetime->date.month),
             clock_weekday_short_name(datetime->date.dayofweek));
}

void clock_format_time(const utz_datetime_t* datetime, bool show_seconds, char* text, size_t size) {
    vesk_check(datetime != nullptr && text != nullptr);
    const utz_time_t& t = datetime->time;
    if (show_seconds) {
        snprintf(text, size, "%02hhu:%02hhu:%02hhu", t.hour, t.minute, t.second);
    } else {
        snprintf(text, size, "%02hhu:%02hhu", t.hour, t.minute);
    }
}

bool clock_arguments_skip_menu(const char* arguments, ClockUnknownArgumentCallback unknown,
                               void* context) {
    bool skip_menu = false;
    const char* at = arguments;
    // Each pass skips leading blanks and then takes one word; for "  -s foo " the reader sets
    // skip_menu and passes "foo" (length 3) to `unknown`.
    while (at != nullptr && *at != '\0') {
        while (is_blank(*at)) ++at;
        const char* word = at;
        while (*at != '\0' && !is_blank(*at)) ++at;
        const size_t length = static_cast<size_t>(at - word);
        // Only trailing blanks give an empty word, so that ends the reading.
        if (length == 0) break;
        if (word_is(word, length, "-s") || word_is(word, length, "--skip-menu")) {
            skip_menu = true;
        } else if (unknown != nullptr) {
            unknown(word, length, context);
        }
    }
    return skip_menu;
}
