// Every built-in zone against the C library's conversion of the same tzdata: the UTC offset and
// the abbreviation at every hour from 2025 to 2035. Differences are allowed only where the table
// generator reports that the packed tables approximate the zone, and each approximation it
// reports must show.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <ostream>
#include <string>
#include <vector>

#include <utz/utz.h>
#include <utz/utz_tzdata.h>

// Names the zone in test output instead of its bytes.
void PrintTo(const UtzTzdataZone& zone, std::ostream* os) {
    *os << zone.name << " (" << zone.iana << ")";
}

namespace {

// Sampling runs from the first hour of 2025 up to, but excluding, 2036, so 4017 days, or 96408
// hours, are checked for each zone.
constexpr int64_t first_hour = 1735689600;  // 2025-01-01T00:00:00Z
constexpr int64_t end_hour = 2082758400;    // 2036-01-01T00:00:00Z

static_assert(utz_tzdata_check_first_year <= 2025 && utz_tzdata_check_last_year >= 2035,
              "the generator checked the tables over the oracle's years");

// Replaces the first "%s" with the letters, so "CE%sT" and "S" give "CEST"; a formatter without
// "%s", such as "UTC", is returned unchanged.
std::string abbreviation(const char* formatter, const char* letters) {
    std::string s = formatter;
    if (size_t at = s.find("%s"); at != std::string::npos) s.replace(at, 2, letters);
    return s;
}

// Formats a Unix time as UTC for failure messages only.
std::string utc_text(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// One test instance runs for each entry of utz_tzdata_zones.
class UtzOracle : public ::testing::TestWithParam<UtzTzdataZone> {};

TEST_P(UtzOracle, AgreesWithTheCLibraryEveryHourFrom2025To2035) {
    const UtzTzdataZone& zone = GetParam();
    utz_zone_t z;
    ASSERT_TRUE(utz_get_zone_by_name(zone.name, &z));
    ASSERT_STREQ(z.name, zone.name);
    // TZ is set to the zone's tzdata name and tzset reloads it, so localtime_r below converts in
    // the same zone that utz is checked for.
    ASSERT_EQ(setenv("TZ", (std::string(":") + zone.iana).c_str(), 1), 0);
    tzset();

    std::vector<UtzApproximation> allowed;
    // The approximation list ends with an entry whose name is null; only this zone's stretches are
    // kept.
    for (const UtzApproximation* a = utz_tzdata_approximations; a->name != nullptr; ++a) {
        if (strcmp(a->name, zone.name) == 0) allowed.push_back(*a);
    }
    std::vector<bool> shown(allowed.size(), false);
    // Stretches are half-open, [start, end); the first stretch of the right kind that contains t
    // is marked as shown.
    auto allows = [&](UtzApproximationKind kind, int64_t t) {
        for (size_t i = 0; i < allowed.size(); ++i) {
            if (allowed[i].kind == kind && allowed[i].start <= t && t < allowed[i].end) {
                shown[i] = true;
                return true;
            }
        }
        return false;
    };

    int failures = 0;
    // The loop stops after five failures so one badly wrong zone cannot flood the output.
    for (int64_t t = first_hour; t < end_hour && failures < 5; t += 3600) {
        const time_t tt = static_cast<time_t>(t);
        struct tm gm, local;
        ASSERT_NE(gmtime_r(&tt, &gm), nullptr);
        ASSERT_NE(localtime_r(&tt, &local), nullptr);
        utz_datetime_t dt;
        utz_date_init(&dt.date, static_cast<uint16_t>(gm.tm_year + 1900),
                      static_cast<uint8_t>(gm.tm_mon + 1), static_cast<uint8_t>(gm.tm_mday));
        // Minutes and seconds are zero because each sample falls on a whole UTC hour.
        dt.time = {.hour = static_cast<uint8_t>(gm.tm_hour), .minute = 0, .second = 0};

        utz_offset_t offset;
        const char* letters = utz_get_current_offset(&z, &dt, &offset);
        // The offset is turned into seconds to match tm_gmtoff: hours -4 and minutes 30 give
        // -14400 + 1800 = -12600.
        const long seconds = offset.hours * 3600L + offset.minutes * 60L;
        const std::string abbr = abbreviation(z.abrev_formatter, letters);

        if (seconds != local.tm_gmtoff && !allows(UtzApproximationKindOffset, t)) {
            ADD_FAILURE() << zone.name << " at " << utc_text(t) << ": offset " << seconds
                          << " s, tzdata " << local.tm_gmtoff << " s";
            ++failures;
        }
        if (abbr != local.tm_zone && !allows(UtzApproximationKindAbbreviation, t)) {
            ADD_FAILURE() << zone.name << " at " << utc_text(t) << ": \"" << abbr << "\", tzdata \""
                          << local.tm_zone << "\"";
            ++failures;
        }
    }
    // The generator's report is exact: every stretch it names within the years checked here
    // (that holds a whole hour) differs.
    for (size_t i = 0; i < allowed.size() && failures == 0; ++i) {
        const UtzApproximation& a = allowed[i];
        // Rounds the start up to the next whole hour, the first instant the loop samples: a start
        // of 1000 gives 3600. Only stretches holding such an hour inside the sampled range must
        // have shown.
        const int64_t first_sample = (a.start + 3599) / 3600 * 3600;
        if (first_sample < a.end && first_sample >= first_hour && first_sample < end_hour) {
            EXPECT_TRUE(shown[i]) << zone.name << ": reported approximation from "
                                  << utc_text(a.start) << " to " << utc_text(a.end)
                                  << " does not show";
        }
    }
}

// Keeps only ASCII letters and digits so the zone name is valid in a test name: "Washington, D.C."
// becomes "WashingtonDC".
std::string test_name(const ::testing::TestParamInfo<UtzTzdataZone>& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))
            s += *p;
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(AllZones, UtzOracle, ::testing::ValuesIn(utz_tzdata_zones), test_name);

TEST(UtzOracleCoverage, EveryZoneIsChecked) {
    // The oracle's zone list must have as many entries as utz has names, so no zone goes
    // unchecked.
    EXPECT_EQ(sizeof utz_tzdata_zones / sizeof utz_tzdata_zones[0], utz_num_zone_names);
}

}  // namespace
