// The real-time clock on the RTC, tamper and backup domain models: the first start (LSE, the
// marker, 2026-01-01), setting and reading back to the millisecond, the BCD calendar over its
// edges, the synchronisation time-out, the calls it refuses, and the clock across starts against
// the host's clock (`date`).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include <irq_ctrl.h>
#include <mcu/rcc.h>
#include <mcu/rtc.h>
#include <rcc_model.h>
#include <rtc_model.h>
#include <sim_time.h>
#include <tamp_model.h>
#include <vesk/core/kernel.h>
#include <vesk_hal.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_interrupt.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_rtc.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "host_test_support.h"
#include "log_capture_support.h"

using namespace board_test;
using ::testing::HasSubstr;

namespace {

constexpr int64_t kNsPerMs = 1000000;
// 2026-03-14 15:09:26 UTC: where the manual clock of the tests starts.
constexpr int64_t kTestClockStartNs = 1773500966LL * 1000 * kNsPerMs;
constexpr int64_t kDefaultTimestamp = 1767225600;  // 2026-01-01 00:00:00

vesk_test::LogCapture g_log;
void (*g_inject)() = nullptr;

// The start-up's steps the clock depends on, in their order, on a fresh board; `inject` runs on
// the model side first (a test clock, a fault).
void early_start_up() {
    vesk_hal_cortex_init_early();
    vesk_hal_clock_init_early();
    vesk_hal_bus_init_early();
    vesk_hal_rtc_init_early();
    vesk_hal_nvm_init_early();
}

vesk_test::FirmwareConfig board(void (*inject)() = nullptr) {
    g_inject = inject;
    vesk_test::FirmwareConfig c;
    c.before_scheduler = [] {
        mcu_host_power_on();
        g_log.size = 0;
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        if (g_inject) on_host_thread(g_inject);
        early_start_up();
    };
    return c;
}

void manual_clock() {
    rtc_model_use_manual_clock(kTestClockStartNs);
}

// "2024-02-29 23:59:59.500 4": date, time, milliseconds, weekday (1 Monday to 7 Sunday).
std::string text(const DateTimeMs& t) {
    char s[40];
    snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u.%03u %u", t.dt.date.year, t.dt.date.month,
             t.dt.date.dayofmonth, t.dt.time.hour, t.dt.time.minute, t.dt.time.second, t.millis,
             static_cast<unsigned>(t.dt.date.dayofweek));
    return s;
}

DateTimeMs parse(const std::string& s) {
    unsigned y, mo, d, h, mi, se, ms, wd;
    EXPECT_EQ(sscanf(s.c_str(), "%u-%u-%u %u:%u:%u.%u %u", &y, &mo, &d, &h, &mi, &se, &ms, &wd), 8)
        << s;
    DateTimeMs t{};
    t.dt.date = {static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
                 static_cast<utz_dayofweek_t>(wd)};
    t.dt.time = {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(se)};
    t.millis = static_cast<uint16_t>(ms);
    return t;
}

// The host's clock through its own `date` (run on a host thread): seconds, or milliseconds.
int64_t host_date(const char* format) {
    int64_t value = -1;
    on_host_thread([&] {
        const vesk_test::CommandResult r = vesk_test::run_command(std::string("date -u ") + format);
        if (r.status == 0) value = strtoll(r.output.c_str(), nullptr, 10);
    });
    return value;
}

class RtcDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// The first start: the backup domain reset and LSE at low drive as the RTC's clock, the RTC
// enabled and clocked (in sleep too), the calendar on 127/255 in 24-hour format, the marker
// written and the clock at 2026-01-01 00:00:00.000, a Thursday.
TEST(Rtc, FirstStartRunsOnLseAndSetsTheDefaultDate) {
    std::string read, log;
    uint32_t bdcr = 0, apb3 = 0, apb3_sleep = 0, prer = 0, cr = 0, marker = 0;
    bool time_set = true;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_rtc_init();
            read = text(vesk_hal_rtc_get_datetime());
            bdcr = rcc_model_peek(McuRccRegisterBdcr);
            apb3 = rcc_model_peek(McuRccRegisterApb3enr);
            apb3_sleep = rcc_model_peek(McuRccRegisterApb3smenr);
            prer = mcu_rtc_read(McuRtcRegisterPrer);
            cr = mcu_rtc_read(McuRtcRegisterCr);
            marker = tamp_model_peek_backup(0);
            time_set = vesk_hal_rtc_is_set();
        },
        board(manual_clock));
    EXPECT_EQ(read, "2026-01-01 00:00:00.000 4");
    EXPECT_EQ(marker, 0x10F1u);
    EXPECT_FALSE(time_set) << "the default date is no time given";
    EXPECT_EQ(bdcr & (kRccBdcrLseon | kRccBdcrLserdy | kRccBdcrRtcen),
              kRccBdcrLseon | kRccBdcrLserdy | kRccBdcrRtcen);
    EXPECT_EQ(bdcr & kRccBdcrRtcselMask, kRccBdcrRtcselLse);
    EXPECT_EQ(bdcr & kRccBdcrLsedrvMask, 0u) << "low drive";
    EXPECT_TRUE(apb3 & kRccApb3enrRtcapben);
    EXPECT_TRUE(apb3_sleep & kRccApb3enrRtcapben);
    EXPECT_EQ(prer, 0x007F00FFu);
    EXPECT_EQ(cr & kRtcCrFmt, 0u);
    EXPECT_THAT(g_log.text(), HasSubstr("[I][VeskHalRtc] \x1b[0mInit OK\r\n"));
}

// Set and read back at once (the test clock standing still): the sub-second step nearest to the
// milliseconds, never more than half a step (2 ms) away; millis 0 reads 0 in the same second.
TEST(Rtc, SetAndReadBackToTheNearestStep) {
    struct Case {
        uint16_t millis;
        const char* read;
    };
    static constexpr Case kCases[] = {
        {0, "2026-03-14 12:34:56.000 6"},   {1, "2026-03-14 12:34:56.000 6"},
        {2, "2026-03-14 12:34:56.003 6"},   {500, "2026-03-14 12:34:56.500 6"},
        {789, "2026-03-14 12:34:56.789 6"}, {998, "2026-03-14 12:34:56.996 6"},
        {999, "2026-03-14 12:34:57.000 6"},
    };
    static std::string read[std::size(kCases)];
    vesk_test::run_firmware(
        [] {
            vesk_hal_rtc_init();
            for (size_t i = 0; i < std::size(kCases); ++i) {
                DateTimeMs t = parse("2026-03-14 12:34:56.000 6");
                t.millis = kCases[i].millis;
                vesk_hal_rtc_set_datetime(&t);
                read[i] = text(vesk_hal_rtc_get_datetime());
            }
        },
        board(manual_clock));
    for (size_t i = 0; i < std::size(kCases); ++i) {
        EXPECT_EQ(read[i], kCases[i].read) << kCases[i].millis << " ms";
        const DateTimeMs got = parse(read[i]);
        DateTimeMs set = parse("2026-03-14 12:34:56.000 6");
        set.millis = kCases[i].millis;
        EXPECT_LE(llabs(datetime_datetime_to_timestamp_ms(&got) -
                        datetime_datetime_to_timestamp_ms(&set)),
                  2)
            << kCases[i].millis << " ms";
    }
}

// On the host's clock, where time goes on between the set and the read: the calendar read back is
// the one set plus the board time that passed between the two calls (a loaded host may take long
// between them), to the step the registers hold.
TEST(Rtc, SetAndReadBackOnRealTime) {
    static int64_t advanced_ms = 0;
    static uint64_t elapsed_ns = 0;
    vesk_test::run_firmware(
        [] {
            vesk_hal_rtc_init();
            const DateTimeMs t = parse("2026-03-14 12:34:56.789 6");
            const uint64_t before = sim_time_ns();
            vesk_hal_rtc_set_datetime(&t);
            const DateTimeMs got = vesk_hal_rtc_get_datetime();
            elapsed_ns = sim_time_ns() - before;
            advanced_ms =
                datetime_datetime_to_timestamp_ms(&got) - datetime_datetime_to_timestamp_ms(&t);
        },
        board());
    EXPECT_GE(advanced_ms, 0);
    EXPECT_LE(advanced_ms, static_cast<int64_t>(elapsed_ns / 1000000) + 2)
        << "the board time between the set and the read: " << elapsed_ns << " ns";
}

// The BCD calendar over its edges: set, let time pass on the test clock, read. The leap days of
// 2000 and 2024 (not 2023), the ends of months and years, 2099; and the readings right after a
// shift, whose registers show the next second (here the next day and year): one second less.
TEST(Rtc, CalendarEdges) {
    struct Case {
        const char* set;
        int64_t after_ms;
        const char* read;
    };
    static constexpr Case kCases[] = {
        {"2000-01-01 00:00:00.000 6", 0, "2000-01-01 00:00:00.000 6"},
        {"2000-02-28 23:59:59.000 1", 1000, "2000-02-29 00:00:00.000 2"},
        {"2023-02-28 23:59:59.500 2", 500, "2023-03-01 00:00:00.000 3"},
        {"2024-02-29 23:59:59.000 4", 1000, "2024-03-01 00:00:00.000 5"},
        {"2024-12-31 23:59:59.500 2", 0, "2024-12-31 23:59:59.500 2"},
        {"2024-12-31 23:59:59.500 2", 499, "2024-12-31 23:59:59.996 2"},
        {"2024-12-31 23:59:59.500 2", 500, "2025-01-01 00:00:00.000 3"},
        {"2026-04-30 23:59:59.750 4", 250, "2026-05-01 00:00:00.000 5"},
        {"2026-06-30 09:08:07.004 2", 0, "2026-06-30 09:08:07.003 2"},
        {"2099-12-31 23:59:59.000 4", 0, "2099-12-31 23:59:59.000 4"},
        {"2099-12-31 12:00:00.000 4", 3600000, "2099-12-31 13:00:00.000 4"},
    };
    static std::string read[std::size(kCases)];
    vesk_test::run_firmware(
        [] {
            vesk_hal_rtc_init();
            for (size_t i = 0; i < std::size(kCases); ++i) {
                const DateTimeMs t = parse(kCases[i].set);
                vesk_hal_rtc_set_datetime(&t);
                static int64_t ms;
                ms = kCases[i].after_ms;
                on_host_thread([] { rtc_model_advance_manual_clock(ms * kNsPerMs); });
                read[i] = text(vesk_hal_rtc_get_datetime());
            }
        },
        board(manual_clock));
    for (size_t i = 0; i < std::size(kCases); ++i)
        EXPECT_EQ(read[i], kCases[i].read) << kCases[i].set << " + " << kCases[i].after_ms;
}

// The timestamps of the reading: seconds and milliseconds since 1970.
TEST(Rtc, TimestampsOfTheReading) {
    uint32_t seconds = 0;
    uint64_t millis = 0;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_rtc_init();
            const DateTimeMs t = parse("2026-03-14 15:09:26.500 6");
            vesk_hal_rtc_set_datetime(&t);
            seconds = vesk_hal_rtc_get_timestamp();
            millis = vesk_hal_rtc_get_timestamp_ms();
        },
        board(manual_clock));
    EXPECT_EQ(seconds, 1773500966u);
    EXPECT_EQ(millis, 1773500966500u);
}

// The shadow registers never synchronise: after a second of waiting, the time-out's text.
TEST_F(RtcDeathTest, FrozenSynchronisationEndsInTheTimeOutAfterASecond) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        vesk_hal_rtc_init();
                        on_host_thread([] { rtc_model_set_sync_frozen(true); });
                        (void)vesk_hal_rtc_get_datetime();
                    },
                    board()),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "\\[TestBody\\] RTC sync timeout: RS flag not set in time");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

void read_clock(void*) {
    (void)vesk_hal_rtc_get_datetime();
}

TEST_F(RtcDeathTest, ReadingFromAnInterruptCrashes) {
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        vesk_hal_rtc_init();
                        vesk_hal_interrupt_set_isr(VeskHalInterruptIdGPDMA1Channel9, read_clock,
                                                   nullptr);
                        on_host_thread([] { irq_ctrl_raise(81); });
                        vesk_delay_ms(10);
                    },
                    board()),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

// A null pointer or a date-time the calendar cannot hold (a year past 2099, February 30, weekday
// 0) is refused with a crash rather than written as garbage.
TEST_F(RtcDeathTest, SettingNothingOrAnInvalidDateCrashes) {
    static const char* kInvalid[] = {nullptr,
                                     "2100-01-01 00:00:00.000 5",
                                     "1999-12-31 23:59:59.000 5",
                                     "2024-02-30 00:00:00.000 5",
                                     "2024-02-28 24:00:00.000 3",
                                     "2024-02-28 00:00:00.000 0",
                                     "2024-02-28 00:00:00.1000 3"};
    for (const char* invalid : kInvalid) {
        static const char* s_invalid;
        s_invalid = invalid;
        EXPECT_EXIT(vesk_test::run_firmware(
                        [] {
                            vesk_hal_rtc_init();
                            if (s_invalid == nullptr) {
                                vesk_hal_rtc_set_datetime(nullptr);
                            } else {
                                const DateTimeMs t = parse(s_invalid);
                                vesk_hal_rtc_set_datetime(&t);
                            }
                        },
                        board()),
                    ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed")
            << (invalid ? invalid : "null");
    }
}

// Set from the host's time (`date`), the clock reads within a second of `date -u +%s`, and so it
// does at the starts after a system reset and after a power removal, which find the marker and
// leave the calendar running, still counting as set. Losing the backup domain takes both markers:
// 2026-01-01 again, not set.
TEST(RtcAcrossStarts, TimestampFollowsTheHostsClock) {
    BackupDomainState state;
    static BackupDomainState* s_state;
    s_state = &state;
    auto start = [] {
        vesk_test::FirmwareConfig c = board();
        c.before_scheduler = [] {
            mcu_host_power_on();
            EXPECT_TRUE(s_state->attach());
            early_start_up();
        };
        return c;
    };
    struct Reading {
        int64_t rtc = 0;
        int64_t host = 0;
        bool set = false;
    };
    Reading first, after_reset, after_power_removal, after_loss;
    bool set_before = true;
    vesk_test::run_firmware(
        [&] {
            vesk_hal_rtc_init();
            set_before = vesk_hal_rtc_is_set();
            DateTimeMs now{};
            datetime_timestamp_ms_to_datetime(&now, host_date("+%s%3N"));
            vesk_hal_rtc_set_datetime(&now);
            first = {vesk_hal_rtc_get_timestamp(), host_date("+%s"), vesk_hal_rtc_is_set()};
        },
        start());
    for (auto [event, reading] : {std::pair{SimPowerEventSystemReset, &after_reset},
                                  std::pair{SimPowerEventPowerRemoval, &after_power_removal},
                                  std::pair{SimPowerEventBackupDomainLoss, &after_loss}}) {
        state.after(event);
        Reading* r = reading;
        vesk_test::run_firmware(
            [r] {
                vesk_hal_rtc_init();
                *r = {vesk_hal_rtc_get_timestamp(), host_date("+%s"), vesk_hal_rtc_is_set()};
            },
            start());
    }
    EXPECT_GT(first.host, 1767225600) << "date ran";
    EXPECT_LE(llabs(first.rtc - first.host), 1);
    EXPECT_LE(llabs(after_reset.rtc - after_reset.host), 1);
    EXPECT_LE(llabs(after_power_removal.rtc - after_power_removal.host), 1);
    EXPECT_GE(after_loss.rtc, kDefaultTimestamp);
    EXPECT_LE(after_loss.rtc, kDefaultTimestamp + 1);
    // The time given is kept with the calendar, and lost with it.
    EXPECT_FALSE(set_before);
    EXPECT_TRUE(first.set);
    EXPECT_TRUE(after_reset.set);
    EXPECT_TRUE(after_power_removal.set);
    EXPECT_FALSE(after_loss.set);
}

// The start-up, cold and then warm: every write to the backup domain's blocks reaches
// them (none is dropped for a missing clock, key or write access), the RTC's set is traced in
// its order, and the warm start leaves the calendar alone.
TEST(RtcAcrossStarts, StartUpWritesAreTakenAndTraced) {
    BackupDomainState state;
    static BackupDomainState* s_state;
    s_state = &state;
    const TraceFile trace;
    auto start = [] {
        vesk_test::FirmwareConfig c;
        c.log_to_stderr = false;
        c.before_scheduler = [] {
            mcu_host_power_on();
            EXPECT_TRUE(s_state->attach());
            vesk_hal_init_early();
        };
        return c;
    };
    trace.start();
    vesk_test::run_firmware([] { vesk_hal_init(); }, start());
    const std::vector<std::string> cold = trace.lines();
    state.after(SimPowerEventSystemReset);
    // The hardware layer's start-up runs once per process: the warm start's clock step alone.
    vesk_test::run_firmware([] { vesk_hal_rtc_init(); }, start());
    sim_trace_close();
    std::vector<std::string> warm = trace.lines();
    warm.erase(warm.begin(), warm.begin() + static_cast<ptrdiff_t>(cold.size()));

    auto registers_written = [](const std::vector<std::string>& lines, const char* model) {
        std::vector<std::string> out;
        const std::string head = std::string("\"model\":\"") + model + "\",\"event\":\"write\"";
        for (const std::string& l : lines) {
            const size_t at = l.find(head);
            if (at == std::string::npos) continue;
            const size_t r = l.find("\"register\":\"", at);
            out.push_back(l.substr(r + 12, l.find('"', r + 12) - r - 12));
        }
        return out;
    };
    for (const std::string& l : cold) EXPECT_EQ(l.find("write-dropped"), std::string::npos) << l;
    for (const std::string& l : warm) EXPECT_EQ(l.find("write-dropped"), std::string::npos) << l;
    const std::vector<std::string> rtc = registers_written(cold, "rtc");
    EXPECT_THAT(rtc, ::testing::ElementsAre("privcfgr", "seccfgr", "wpr", "wpr", "icsr", "tr", "dr",
                                            "icsr", "wpr"))
        << "the default date (millis 0: no shift)";
    EXPECT_THAT(registers_written(warm, "rtc"), ::testing::ElementsAre("privcfgr", "seccfgr"));
    EXPECT_THAT(registers_written(warm, "tamp"), ::testing::ElementsAre("privcfgr", "seccfgr"));
    bool bkpsram_written = false;
    for (const std::string& l : cold)
        bkpsram_written = bkpsram_written ||
                          l.find("\"model\":\"bkpsram\",\"event\":\"write\"") != std::string::npos;
    EXPECT_TRUE(bkpsram_written) << "the record's reset at the first start";
}
