// The countdown widget on the real-time clock's model: one table of direction, hours mode and
// distance to the moment against the text and the callback; the callback once a clock second
// while a countdown stands at zero, until it stops; a new start always drawn at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gui_widgets/countdown.h>
#include <rtc_model.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_rtc.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "lvgl.h"

using board_test::on_host_thread;

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kHour = 3600;

// The GUI library's clock, moved by the tests together with the real-time clock.
uint32_t g_tick = 0;
uint32_t test_tick() {
    return g_tick;
}

// Moves both clocks by `ms` and runs the library's timers.
void advance(uint32_t ms) {
    on_host_thread([ms] { rtc_model_advance_manual_clock(int64_t{ms} * kNsPerMs); });
    g_tick += ms;
    lv_timer_handler();
}

// 2026-03-14 at `hour`:`minute`:`second`.000, a Saturday.
void set_clock(uint8_t hour, uint8_t minute, uint8_t second) {
    DateTimeMs t{};
    t.dt.date = {2026, 3, 14, static_cast<utz_dayofweek_t>(6)};
    t.dt.time = {hour, minute, second};
    t.millis = 0;
    vesk_hal_rtc_set_datetime(&t);
}

vesk_test::FirmwareConfig board() {
    vesk_test::FirmwareConfig c;
    c.before_scheduler = [] {
        mcu_host_power_on();
        on_host_thread([] { rtc_model_use_manual_clock(1773500966LL * 1000 * kNsPerMs); });
        vesk_hal_cortex_init_early();
        vesk_hal_clock_init_early();
        vesk_hal_bus_init_early();
        vesk_hal_rtc_init_early();
        vesk_hal_nvm_init_early();
    };
    return c;
}

// Runs body(screen) in a firmware run with the clock set and the GUI library on a display.
template <typename Body>
void with_countdown_world(Body&& body) {
    vesk_test::run_firmware(
        [&] {
            vesk_hal_rtc_init();
            set_clock(12, 0, 30);
            g_tick = 0;
            lv_init();
            lv_tick_set_cb(test_tick);
            lv_display_t* disp = lv_display_create(72, 16);
            body(lv_display_get_screen_active(disp));
            lv_deinit();
        },
        board());
}

int g_calls = 0;
void count_call(void* context) {
    EXPECT_EQ(context, &g_calls);
    g_calls++;
}

std::string text_of(Countdown* countdown) {
    return lv_label_get_text(countdown->label);
}

}  // namespace

// Each distance both ways and in both hours modes; the callback comes only counting down to a
// moment reached or past. Hours are shown whole from 60 hours on.
TEST(Countdown, TextAndCallbackByDirectionModeAndDistance) {
    struct Case {
        int64_t seconds;  // from now to the moment (TimeLeft); the moment's age for TimeSince
        const char* always;
        const char* when_non_zero;
    };
    static const Case kCases[] = {
        {90, "00:01:30", "01:30"},
        {0, "00:00:00", "00:00"},
        {3599, "00:59:59", "59:59"},
        {3600, "01:00:00", "01:00:00"},
        {59 * kHour + 59 * 60 + 59, "59:59:59", "59:59:59"},
        {60 * kHour, "60:00:00", "60:00:00"},
        {72 * kHour, "72:00:00", "72:00:00"},
        {100 * kHour, "100:00:00", "100:00:00"},
        {-45, "00:00:00", "00:00"},  // the moment passed (TimeLeft), or is to come (TimeSince)
    };
    struct Seen {
        std::string text;
        int calls;
    };
    static std::vector<Seen> seen;
    seen.clear();
    with_countdown_world([](lv_obj_t* screen) {
        Countdown* countdown = countdown_alloc(screen);
        countdown_set_callback(countdown, count_call, &g_calls);
        const time_t now = static_cast<time_t>(vesk_hal_rtc_get_timestamp());
        for (const Case& c : kCases) {
            for (int direction = 0; direction < 2; direction++) {
                for (int hours = 0; hours < 2; hours++) {
                    g_calls = 0;
                    const time_t moment =
                        direction == CountdownDirectionTimeLeft ? now + c.seconds : now - c.seconds;
                    countdown_begin(countdown, moment, static_cast<CountdownDirection>(direction),
                                    static_cast<CountdownShowHour>(hours));
                    seen.push_back({text_of(countdown), g_calls});
                }
            }
        }
        countdown_free(countdown);
    });
    size_t i = 0;
    for (const Case& c : kCases) {
        for (int direction = 0; direction < 2; direction++) {
            for (int hours = 0; hours < 2; hours++, i++) {
                SCOPED_TRACE(std::to_string(c.seconds) + " s, direction " +
                             std::to_string(direction) + ", hours mode " + std::to_string(hours));
                ASSERT_LT(i, seen.size());
                EXPECT_EQ(seen[i].text, hours == 0 ? c.always : c.when_non_zero);
                const bool fires = direction == CountdownDirectionTimeLeft && c.seconds <= 0;
                EXPECT_EQ(seen[i].calls, fires ? 1 : 0);
            }
        }
    }
}

// Counting down to a moment passed: the callback once a clock second (the timer runs every
// 100 ms) until stopped; counting up from it never calls it; the text goes on with the clock.
TEST(Countdown, AtZeroTheCallbackComesOnceAClockSecondUntilStopped) {
    static int at_begin, after_3_s, after_stop, since_calls;
    static std::string since_text;
    with_countdown_world([](lv_obj_t* screen) {
        Countdown* countdown = countdown_alloc(screen);
        countdown_set_callback(countdown, count_call, &g_calls);
        const time_t now = static_cast<time_t>(vesk_hal_rtc_get_timestamp());
        g_calls = 0;
        countdown_begin(countdown, now, CountdownDirectionTimeLeft, CountdownShowHourAlways);
        at_begin = g_calls;
        for (int i = 0; i < 30; i++) advance(kCountdownPeriodMs);
        after_3_s = g_calls;
        countdown_stop(countdown);
        for (int i = 0; i < 30; i++) advance(kCountdownPeriodMs);
        after_stop = g_calls;

        g_calls = 0;
        countdown_begin(countdown, static_cast<time_t>(vesk_hal_rtc_get_timestamp()),
                        CountdownDirectionTimeSince, CountdownShowHourWhenNonZero);
        for (int i = 0; i < 25; i++) advance(kCountdownPeriodMs);
        since_calls = g_calls;
        since_text = text_of(countdown);
        countdown_free(countdown);
    });
    EXPECT_EQ(at_begin, 1);
    EXPECT_EQ(after_3_s, 4);
    EXPECT_EQ(after_stop, 4);
    EXPECT_EQ(since_calls, 0);
    EXPECT_EQ(since_text, "00:02");
}

// A start at the clock's second 0, and a second start with a new moment within the same clock
// second, are both drawn at once.
TEST(Countdown, EveryStartIsDrawnAtOnce) {
    static std::string at_second_zero, first, second;
    with_countdown_world([](lv_obj_t* screen) {
        Countdown* countdown = countdown_alloc(screen);
        set_clock(12, 1, 0);
        const time_t now = static_cast<time_t>(vesk_hal_rtc_get_timestamp());
        countdown_begin(countdown, now + 90, CountdownDirectionTimeLeft, CountdownShowHourAlways);
        at_second_zero = text_of(countdown);
        countdown_begin(countdown, now + 5, CountdownDirectionTimeLeft, CountdownShowHourAlways);
        first = text_of(countdown);
        countdown_begin(countdown, now + 7200, CountdownDirectionTimeLeft, CountdownShowHourAlways);
        second = text_of(countdown);
        countdown_free(countdown);
    });
    EXPECT_EQ(at_second_zero, "00:01:30");
    EXPECT_EQ(first, "00:00:05");
    EXPECT_EQ(second, "02:00:00");
}
