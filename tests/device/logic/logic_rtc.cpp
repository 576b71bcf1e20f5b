// The real-time clock's arithmetic on the device's instruction set: the calendar registers' BCD
// fields both ways, the milliseconds of the sub-second count, the second a shift has not yet
// taken off, and the shift that sets the calendar to the nearest sub-second step.
#include <vesk_hal_rtc.h>

#include "logic_test.h"

namespace {

constexpr uint32_t kPrescalers = (127u << 16) | 255u;  // 1 Hz in 256 sub-second steps
constexpr uint32_t kAdd1s = 1u << 31;

DateTimeMs at(uint16_t year, uint8_t month, uint8_t day, utz_dayofweek_t weekday, uint8_t hour,
              uint8_t minute, uint8_t second, uint16_t millis) {
    return DateTimeMs{{{year, month, day, weekday}, {hour, minute, second}}, millis};
}

void expect_time(const DateTimeMs& t, const DateTimeMs& expected) {
    LOGIC_EXPECT_EQ(t.dt.date.year, expected.dt.date.year);
    LOGIC_EXPECT_EQ(t.dt.date.month, expected.dt.date.month);
    LOGIC_EXPECT_EQ(t.dt.date.dayofmonth, expected.dt.date.dayofmonth);
    LOGIC_EXPECT_EQ(t.dt.date.dayofweek, expected.dt.date.dayofweek);
    LOGIC_EXPECT_EQ(t.dt.time.hour, expected.dt.time.hour);
    LOGIC_EXPECT_EQ(t.dt.time.minute, expected.dt.time.minute);
    LOGIC_EXPECT_EQ(t.dt.time.second, expected.dt.time.second);
    LOGIC_EXPECT_EQ(t.millis, expected.millis);
}

// Outside the caller's loop: the crash's long jump leaves only this frame.
void expect_no_words(const DateTimeMs& t) {
    LOGIC_EXPECT_CRASH(vesk_hal_rtc_encode(&t));
}

}  // namespace

// Register words as the reference manual lays them out (TR: hours 21:16, minutes 14:8, seconds
// 6:0; DR: years 23:16, weekday 15:13, month 12:8, day 5:0, all BCD), and the sub-second count
// counting down from 255: 255 is the second's start, 128 its middle, 0 its last step.
LOGIC_CASE(Rtc, DecodesTheCalendarWords) {
    const struct {
        VeskHalRtcReading reading;
        DateTimeMs expected;
    } rows[] = {
        {{255, kPrescalers, 0x00123456, 0x0026E315}, at(2026, 3, 15, UTZ_SUNDAY, 12, 34, 56, 0)},
        {{128, kPrescalers, 0x00235959, 0x00999231},
         at(2099, 12, 31, UTZ_THURSDAY, 23, 59, 59, 496)},
        {{0, kPrescalers, 0x00000000, 0x0000C101}, at(2000, 1, 1, UTZ_SATURDAY, 0, 0, 0, 996)},
        {{200, kPrescalers, 0x00090705, 0x00248229}, at(2024, 2, 29, UTZ_THURSDAY, 9, 7, 5, 214)},
    };
    for (const auto& r : rows) expect_time(vesk_hal_rtc_decode(&r.reading), r.expected);
}

// Right after a shift the count stands above the prescaler: the second shown has not begun. At
// a new year's first second that is the old year's last.
LOGIC_CASE(Rtc, CountPastThePrescalerIsTheSecondBefore) {
    const VeskHalRtcReading shifted = {255 + 45, kPrescalers, 0x00000000, 0x00268101};
    // (255 - 44) × 1000 / 256 = 824 ms of 2025-12-31 23:59:59, a Wednesday.
    expect_time(vesk_hal_rtc_decode(&shifted), at(2025, 12, 31, UTZ_WEDNESDAY, 23, 59, 59, 824));
}

LOGIC_CASE(Rtc, EncodesTheCalendarWords) {
    const DateTimeMs t = at(2026, 3, 15, UTZ_SUNDAY, 12, 34, 56, 0);
    const VeskHalRtcSetting s = vesk_hal_rtc_encode(&t);
    LOGIC_EXPECT_EQ(s.tr, 0x00123456u);
    LOGIC_EXPECT_EQ(s.dr, 0x0026E315u);
    LOGIC_EXPECT_EQ(s.shiftr, 0u);
    const DateTimeMs last = at(2099, 12, 31, UTZ_THURSDAY, 23, 59, 59, 0);
    LOGIC_EXPECT_EQ(vesk_hal_rtc_encode(&last).tr, 0x00235959u);
    LOGIC_EXPECT_EQ(vesk_hal_rtc_encode(&last).dr, 0x00999231u);
}

// The shift: one second on (ADD1S) less the steps still to come, to the step nearest to the
// milliseconds; none when that step is the second's start. 999 ms is nearest to the next
// second's start, a whole second on and nothing taken back.
LOGIC_CASE(Rtc, ShiftToTheNearestStep) {
    const struct {
        uint16_t millis;
        uint32_t shiftr;
    } rows[] = {
        {0, 0},
        {1, 0},
        {2, kAdd1s | 255},
        {500, kAdd1s | 128},
        {250, kAdd1s | 192},
        {998, kAdd1s | 1},
        {999, kAdd1s | 0},
    };
    for (const auto& r : rows) {
        const DateTimeMs t = at(2026, 3, 15, UTZ_SUNDAY, 12, 34, 56, r.millis);
        LOGIC_EXPECT_EQ(vesk_hal_rtc_encode(&t).shiftr, r.shiftr);
    }
}

// Set, shifted, read back at once: the calendar then shows the next second with the count past
// the prescaler by the shift's subtraction, which reads as the millisecond set, to within one
// sub-second step (3.9 ms), for every millisecond of a second.
LOGIC_CASE(Rtc, MillisecondsSurviveTheShift) {
    for (uint16_t ms = 0; ms < 1000; ++ms) {
        const DateTimeMs t = at(2026, 3, 15, UTZ_SUNDAY, 12, 34, 56, ms);
        const VeskHalRtcSetting s = vesk_hal_rtc_encode(&t);
        VeskHalRtcReading after = {255, kPrescalers, s.tr, s.dr};
        if (s.shiftr & kAdd1s) {
            after.tr = 0x00123457;  // the second added
            after.ssr = 255 + (s.shiftr & 0x7FFFu);
        }
        const DateTimeMs back = vesk_hal_rtc_decode(&after);
        const int64_t set = 56000 + ms;
        const int64_t got = back.dt.time.second * 1000 + back.millis;
        LOGIC_EXPECT(got <= set + 2 && got >= set - 4);
    }
}

LOGIC_CASE(Rtc, InvalidDatesHaveNoWords) {
    const DateTimeMs rows[] = {
        at(1999, 12, 31, UTZ_FRIDAY, 0, 0, 0, 0),
        at(2100, 1, 1, UTZ_FRIDAY, 0, 0, 0, 0),
        at(2026, 13, 1, UTZ_MONDAY, 0, 0, 0, 0),
        at(2025, 2, 29, UTZ_MONDAY, 0, 0, 0, 0),
        at(2026, 1, 1, static_cast<utz_dayofweek_t>(0), 0, 0, 0, 0),
        at(2026, 1, 1, UTZ_THURSDAY, 24, 0, 0, 0),
        at(2026, 1, 1, UTZ_THURSDAY, 0, 0, 0, 1000),
    };
    for (const DateTimeMs& t : rows) expect_no_words(t);
    LOGIC_EXPECT_CRASH(vesk_hal_rtc_encode(nullptr));
}
