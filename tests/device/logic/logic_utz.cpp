// The time-zone tables on the device: the packed records' bit fields as the device's compiler
// lays them out, and the offsets they give across the changes of a year.
#include <string.h>

#include <utz/utz.h>

#include "logic_test.h"

namespace {

// Looks the zone up by name, and records a failed expectation if the name is unknown.
utz_zone_t zone(const char* name) {
    utz_zone_t z{};
    LOGIC_EXPECT(utz_get_zone_by_name(name, &z));
    return z;
}

// Compares the record's first five bytes as the compiler laid them out, so the bit field order is
// checked directly.
bool bytes_are(const utz_rule_packed_t& rule, const uint8_t (&expected)[5]) {
    uint8_t raw[5];
    // Copies the bytes rather than casting, so the comparison does not depend on how the record is
    // aligned.
    memcpy(raw, &rule, sizeof raw);
    return memcmp(raw, expected, sizeof raw) == 0;
}

utz_datetime_t utc(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                   uint8_t second) {
    utz_datetime_t dt{};
    utz_date_init(&dt.date, year, month, day);
    dt.time = {hour, minute, second};
    return dt;
}

}  // namespace

LOGIC_CASE(Utz, PackedEncodingOfNewYorkAndBerlin) {
    const utz_zone_t ny = zone("New York");
    // -20 increments match the -5 hours below, so each increment is a quarter of an hour.
    LOGIC_EXPECT_EQ(ny.src->offset_inc_minutes, -20);
    LOGIC_EXPECT_EQ(ny.offset.hours, -5);
    LOGIC_EXPECT_STREQ(ny.abrev_formatter, "E%sT");
    LOGIC_EXPECT_EQ(ny.rules_len, 2);
    // March, first Sunday on or after the 8th, 2:00 local, "D", +1 hour; November, first Sunday
    // on or after the 1st, 1:00 local standard time, "S".
    const uint8_t ny_march[5] = {0, 255, 7 | 8 << 3, 1 | 2 << 1, 2 | 3 << 2 | 1 << 6};
    // Unlike March, no +1 hour bit is set here.
    const uint8_t ny_november[5] = {0, 255, 7 | 1 << 3, 1 | 1 << 1, 1 | 11 << 2};
    LOGIC_EXPECT(bytes_are(ny.rules[0], ny_march));
    LOGIC_EXPECT(bytes_are(ny.rules[1], ny_november));
    // The named bit fields read back the same values the bytes encode.
    LOGIC_EXPECT_EQ(ny.rules[0].in_month, 3);
    LOGIC_EXPECT_EQ(ny.rules[0].on_dayofmonth, 8);
    LOGIC_EXPECT_EQ(ny.rules[0].at_hours, 2);

    const utz_zone_t berlin = zone("Berlin");
    const uint8_t berlin_march[5] = {0, 255, 7, 1 << 1, 1 | 3 << 2 | 1 << 6};
    LOGIC_EXPECT(bytes_are(berlin.rules[0], berlin_march));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(berlin.src);
    // Berlin's first byte is 4 quarter hours, the +1 hour offset.
    LOGIC_EXPECT_EQ(raw[0], 4);
    // Bytes 4 and 5 form a little-endian 16-bit index into utz_zone_abrevs, where the zone's
    // abbreviation format begins.
    LOGIC_EXPECT_EQ(raw[4] | raw[5] << 8, berlin.abrev_formatter - utz_zone_abrevs);
}

LOGIC_CASE(Utz, OffsetsAcrossChanges) {
    const struct {
        const char* zone;
        utz_datetime_t at;
        int8_t hours;
        uint8_t minutes;
        const char* letters;
    } rows[] = {
        {"New York", utc(2026, 3, 8, 6, 59, 59), -5, 0, "S"},
        {"New York", utc(2026, 3, 8, 7, 0, 0), -4, 0, "D"},
        {"New York", utc(2026, 11, 1, 6, 0, 0), -5, 0, "S"},
        {"Berlin", utc(2026, 3, 29, 1, 0, 0), 2, 0, "S"},
        {"Berlin", utc(2026, 10, 25, 1, 0, 0), 1, 0, ""},
        {"Sydney", utc(2026, 4, 4, 16, 0, 0), 10, 0, "S"},
        {"Sydney", utc(2026, 10, 3, 16, 0, 0), 11, 0, "D"},
        {"Jerusalem", utc(2026, 3, 27, 0, 0, 0), 3, 0, "D"},
        {"Santiago", utc(2026, 9, 6, 4, 0, 0), -3, 0, "S"},
        {"St Johns", utc(2026, 1, 15, 12, 0, 0), -4, 30, "S"},
        {"Katmandu", utc(2026, 7, 1, 12, 0, 0), 5, 45, ""},
        {"Berlin", utc(2256, 7, 1, 12, 0, 0), 1, 0, ""},
    };
    for (const auto& r : rows) {
        const utz_zone_t z = zone(r.zone);
        utz_offset_t o{};
        // The letters returned are the part of the zone's abbreviation that changes.
        const char* letters = utz_get_current_offset(&z, &r.at, &o);
        LOGIC_EXPECT_EQ(o.hours, r.hours);
        LOGIC_EXPECT_EQ(o.minutes, r.minutes);
        LOGIC_EXPECT_STREQ(letters, r.letters);
    }
}
