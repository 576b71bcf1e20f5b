// The backup domain's models driven through their ports alone: the gates of every write (the
// bus clocks, the power controller's DBP, the RTC's keys and initialisation mode), the backup
// domain control register and its reset, the RTC's calendar, counter, shift and flags, the
// control-channel verbs, and the files that keep the domain across starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <backup_domain_model.h>
#include <bkpsram_model.h>
#include <mcu/bkpsram.h>
#include <mcu/pwr.h>
#include <mcu/rcc.h>
#include <mcu/rtc.h>
#include <mcu/tamp.h>
#include <mcu_host_models.h>
#include <rtc_model.h>
#include <sim_control.h>
#include <sim_time.h>
#include <tamp_model.h>

#include "board_test_support.h"
#include "host_test_support.h"

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// 2026-03-14 15:09:26 UTC, a Saturday.
constexpr int64_t kSaturdayAfternoon = 1773500966;

void set_bits(McuRccRegister reg, uint32_t bits) {
    mcu_rcc_write(reg, mcu_rcc_read(reg) | bits);
}

// The RTC on a running LSE with its bus clock, its calendar at `wall_ns` of a manual clock.
void start_rtc(int64_t wall_ns = kSaturdayAfternoon * kNsPerSecond) {
    rtc_model_use_manual_clock(wall_ns);
    board_test::open_backup_domain();
    set_bits(McuRccRegisterApb3enr, kRccApb3enrRtcapben);
    set_bits(McuRccRegisterBdcr, kRccBdcrLseon);
    set_bits(McuRccRegisterBdcr, kRccBdcrRtcselLse | kRccBdcrRtcen);
}

void unlock_rtc() {
    mcu_rtc_write(McuRtcRegisterWpr, kRtcWprKey1);
    mcu_rtc_write(McuRtcRegisterWpr, kRtcWprKey2);
}

// Polls a flag of ICSR until it reads `set`, for at most `within_ns` of board time (a second by
// default; a flag the model sets comes within microseconds).
bool icsr_becomes(uint32_t flag, bool set, uint64_t within_ns = 1000000000u) {
    const uint64_t t0 = sim_time_ns();
    while (sim_time_ns() - t0 < within_ns) {
        if (((mcu_rtc_read(McuRtcRegisterIcsr) & flag) != 0) == set) return true;
    }
    return false;
}

// TR and DR written in initialisation mode (keys given); the calendar starts when it ends.
void load_calendar(uint32_t tr, uint32_t dr) {
    unlock_rtc();
    mcu_rtc_write(McuRtcRegisterIcsr, kRtcIcsrInit);
    ASSERT_TRUE(icsr_becomes(kRtcIcsrInitf, true));
    mcu_rtc_write(McuRtcRegisterTr, tr);
    mcu_rtc_write(McuRtcRegisterDr, dr);
    mcu_rtc_write(McuRtcRegisterIcsr, 0);
    mcu_rtc_write(McuRtcRegisterWpr, kRtcWprLock);
}

void advance(int64_t ns) {
    rtc_model_advance_manual_clock(ns);
}

// One step of the sub-second counter at the reset prescalers: 128 periods of 32,768 Hz.
constexpr int64_t kStepNs = kNsPerSecond / 256;

// The sub-second counter, and DR read after it so that the next reading is fresh.
uint32_t ssr() {
    const uint32_t v = mcu_rtc_read(McuRtcRegisterSsr);
    (void)mcu_rtc_read(McuRtcRegisterDr);
    return v;
}

std::string control(const std::string& line) {
    SimControlReply reply;
    return sim_control_execute(line, &reply);
}

}  // namespace

// The backup SRAM answers only with its clock, and takes a write only while the backup domain is
// open, which needs the power controller's clock.
TEST(BackupSram, WritesNeedTheClockAndTheBackupDomainOpen) {
    struct Case {
        const char* label;
        bool pwr_clock, dbp, bkpsram_clock;
        bool written;
    };
    const Case cases[] = {
        {"nothing", false, false, false, false},
        {"clock only (the start-up step before the header check missing)", false, false, true,
         false},
        {"DBP without the power controller's clock", false, true, true, false},
        {"backup domain open, no backup SRAM clock", true, true, false, false},
        {"all", true, true, true, true},
    };
    for (const Case& c : cases) {
        mcu_host_power_on();
        if (c.pwr_clock) set_bits(McuRccRegisterAhb3enr, kRccAhb3enrPwren);
        if (c.dbp) mcu_pwr_set_backup_write_enabled(true);
        if (c.bkpsram_clock) set_bits(McuRccRegisterAhb1enr, kRccAhb1enrBkpsramen);
        EXPECT_EQ(mcu_pwr_backup_write_enabled(), c.pwr_clock && c.dbp) << c.label;
        mcu_bkpsram_write32(8, 0x12345678u);
        mcu_bkpsram_write8(12, 0x9A);
        uint32_t word;
        memcpy(&word, bkpsram_model_memory() + 8, 4);
        EXPECT_EQ(word, c.written ? 0x12345678u : 0u) << c.label;
        EXPECT_EQ(bkpsram_model_memory()[12], c.written ? 0x9A : 0) << c.label;
        EXPECT_EQ(mcu_bkpsram_read32(8), c.written ? 0x12345678u : 0u) << c.label;
    }
    // Without its clock the SRAM reads zeros whatever it holds.
    mcu_rcc_write(McuRccRegisterAhb1enr,
                  mcu_rcc_read(McuRccRegisterAhb1enr) & ~kRccAhb1enrBkpsramen);
    EXPECT_EQ(mcu_bkpsram_read8(12), 0);
    EXPECT_EQ(bkpsram_model_memory()[12], 0x9A);
}

// The control channel reaches the content as a debug probe does, with or without the clock and
// the write access the core needs; a range past the end or a value over a byte changes nothing.
TEST(BackupSram, ControlVerbsReadAndWriteAsAProbe) {
    sim_control_reset();
    sim_control_register(bkpsram_model.verbs);
    mcu_host_power_on();
    EXPECT_EQ(control("bkpsram write 12 1 0x2A 255"), "ok\n");
    EXPECT_EQ(bkpsram_model_memory()[12], 1);
    EXPECT_EQ(bkpsram_model_memory()[14], 0xFF);
    EXPECT_EQ(control("bkpsram read 11 5"), "ok 00 01 2a ff 00\n");
    EXPECT_EQ(control("bkpsram read 12"), "ok 01\n");
    EXPECT_EQ(mcu_bkpsram_read8(12), 0) << "the core still needs the clock";
    EXPECT_EQ(control("bkpsram write 2047 7"), "ok\n");
    EXPECT_EQ(control("bkpsram read 2047 1"), "ok 07\n");
    for (const char* bad :
         {"bkpsram write 2047 1 2", "bkpsram read 2040 9", "bkpsram read 0 0",
          "bkpsram write 0 256", "bkpsram write 2048 1", "bkpsram write 0", "bkpsram read"}) {
        EXPECT_THAT(control(bad), HasSubstr("error")) << bad;
    }
    EXPECT_EQ(control("bkpsram read 11 5"), "ok 00 01 2a ff 00\n");
    EXPECT_EQ(control("bkpsram read 2047"), "ok 07\n");
    sim_control_reset();
}

// On the host the backup SRAM may be a file: what is written survives the process, and a short
// or missing file reads as zeros past its end.
TEST(BackupSram, ContentSurvivesInItsFile) {
    const vesk_test::HostTempDir dir;
    const std::string path = dir.file("bkpsram.bin");
    {
        std::ofstream f(path, std::ios::binary);
        const uint8_t head[4] = {0x05, 0x00, 0x0B, 0xB0};
        f.write(reinterpret_cast<const char*>(head), sizeof head);
    }
    mcu_host_power_on();
    ASSERT_TRUE(bkpsram_model_attach_file(path.c_str()));
    board_test::open_backup_domain();
    set_bits(McuRccRegisterAhb1enr, kRccAhb1enrBkpsramen);
    EXPECT_EQ(mcu_bkpsram_read32(0), 0xB00B0005u);
    EXPECT_EQ(mcu_bkpsram_read32(4), 0u);
    mcu_bkpsram_write8(12, 1);
    mcu_host_power_on();
    EXPECT_EQ(bkpsram_model_memory()[12], 1) << "a power-on keeps the file's content";
    bkpsram_model_detach();
    EXPECT_EQ(bkpsram_model_memory()[12], 0) << "detached: zeroed process memory";

    std::ifstream f(path, std::ios::binary);
    const std::vector<char> content((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    ASSERT_EQ(content.size(), kMcuBkpsramSize);
    EXPECT_EQ(static_cast<uint8_t>(content[3]), 0xB0);
    EXPECT_EQ(static_cast<uint8_t>(content[12]), 1);
}

// BDCR lives in the backup domain: closed to writes without DBP; the RTC's clock is chosen once;
// the backup domain reset clears BDCR, the RTC and the backup registers, not the backup SRAM.
TEST(BackupDomainControl, ProtectionOnceOnlyClockChoiceAndReset) {
    mcu_host_power_on();
    mcu_rcc_write(McuRccRegisterBdcr, kRccBdcrLseon);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterBdcr), 0u) << "DBP clear";
    start_rtc();
    EXPECT_TRUE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLserdy);
    EXPECT_TRUE(backup_domain_model_rtc_clocked());
    set_bits(McuRccRegisterBdcr, 2u << 8);  // LSI
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrRtcselMask, kRccBdcrRtcselLse);

    mcu_tamp_write_backup(0, 0x10F1);
    mcu_tamp_write_backup(31, 7);
    set_bits(McuRccRegisterAhb1enr, kRccAhb1enrBkpsramen);
    mcu_bkpsram_write32(0, 0xB00B0005u);
    load_calendar(0x123456, 0x0026C314);
    EXPECT_EQ(mcu_tamp_read_backup(0), 0x10F1u);

    set_bits(McuRccRegisterBdcr, kRccBdcrBdrst);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterBdcr), kRccBdcrBdrst);
    mcu_rcc_write(McuRccRegisterBdcr, 0);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterBdcr), 0u);
    EXPECT_FALSE(backup_domain_model_rtc_clocked());
    EXPECT_EQ(mcu_tamp_read_backup(0), 0u);
    EXPECT_EQ(mcu_tamp_read_backup(31), 0u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x00002101u) << "2000-01-01, a Monday";
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterPrer), 0x007F00FFu);
    EXPECT_EQ(mcu_bkpsram_read32(0), 0xB00B0005u) << "the backup SRAM keeps its content";
    set_bits(McuRccRegisterBdcr, 2u << 8);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrRtcselMask, 2u << 8)
        << "a new choice after the reset";
}

// An LSE failure its clock security reports: LSECSSD reads set whatever is written; a stopped
// crystal no longer reads ready and the calendar stands still. The backup domain reset clears
// both.
TEST(BackupDomainControl, LseFailureStopsTheCalendarUntilTheBackupDomainReset) {
    mcu_host_power_on();
    start_rtc();
    load_calendar(0x120000, 0x0026C314);
    backup_domain_model_lse_css_failure(false);
    EXPECT_TRUE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLsecssd);
    EXPECT_TRUE(backup_domain_model_rtc_clocked()) << "found running";
    mcu_rcc_write(McuRccRegisterBdcr, mcu_rcc_read(McuRccRegisterBdcr) & ~kRccBdcrLsecssd);
    EXPECT_TRUE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLsecssd) << "read-only";

    backup_domain_model_lse_css_failure(true);
    EXPECT_FALSE(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLserdy);
    EXPECT_FALSE(backup_domain_model_rtc_clocked());
    advance(3 * kNsPerSecond);
    EXPECT_FALSE(rtc_model_calendar().counting);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x120000u);
    (void)mcu_rtc_read(McuRtcRegisterDr);

    set_bits(McuRccRegisterBdcr, kRccBdcrBdrst);
    mcu_rcc_write(McuRccRegisterBdcr, kRccBdcrLseon);
    EXPECT_EQ(mcu_rcc_read(McuRccRegisterBdcr), kRccBdcrLseon | kRccBdcrLserdy);
}

// The RTC takes writes only with its bus clock, the backup domain open, and (for the protected
// registers) after both keys; a wrong key locks again. TR and DR only in initialisation mode.
TEST(RtcModel, WritesNeedTheKeysAndTheInitialisationMode) {
    mcu_host_power_on();
    start_rtc();
    load_calendar(0x123456, 0x00268314);  // 2026-03-14 written as a Thursday: kept as written
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x00268314u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x123456u);

    // Locked: INIT is refused.
    mcu_rtc_write(McuRtcRegisterIcsr, kRtcIcsrInit);
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrInit);
    // A wrong second key.
    mcu_rtc_write(McuRtcRegisterWpr, kRtcWprKey1);
    mcu_rtc_write(McuRtcRegisterWpr, 0x54);
    mcu_rtc_write(McuRtcRegisterIcsr, kRtcIcsrInit);
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrInit);
    // Unlocked but not in initialisation mode: TR is refused.
    unlock_rtc();
    mcu_rtc_write(McuRtcRegisterTr, 0x235959);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x123456u);
    // DBP clear: nothing is taken, not even the keys.
    mcu_rtc_write(McuRtcRegisterWpr, kRtcWprLock);
    mcu_pwr_set_backup_write_enabled(false);
    unlock_rtc();
    mcu_rtc_write(McuRtcRegisterIcsr, kRtcIcsrInit);
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrInit);
    // Without the bus clock it reads zero.
    mcu_rcc_write(McuRccRegisterApb3enr,
                  mcu_rcc_read(McuRccRegisterApb3enr) & ~kRccApb3enrRtcapben);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0u);
}

// The calendar: SSR counts down from PREDIV_S once per 1/256 s, the second follows its wrap, the
// days, months and years (with the weekday) follow the seconds; the calendar stands still in
// initialisation mode and restarts at the beginning of the second.
TEST(RtcModel, CounterAndCalendarRunOnTheClock) {
    mcu_host_power_on();
    start_rtc();
    load_calendar(0x235958, 0x00999231);  // 2099-12-31, a Thursday (4), 23:59:58
    EXPECT_TRUE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrInits) << "year 99";
    EXPECT_EQ(ssr(), 255u);
    advance(kStepNs);
    EXPECT_EQ(ssr(), 254u);
    advance(kStepNs - 1);
    EXPECT_EQ(ssr(), 254u);
    advance(254 * kStepNs);
    EXPECT_EQ(ssr(), 0u);
    advance(1);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterSsr), 255u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x235959u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x00999231u);
    advance(kNsPerSecond);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x0000A101u) << "00-01-01, a Friday (5)";
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrInits) << "year 00";

    // Leap days of the chip's years.
    load_calendar(0x235959, 0x00246228);  // 2024-02-28, Wednesday (3)
    advance(kNsPerSecond);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x00248229u) << "2024-02-29, Thursday";
    advance(86400 * kNsPerSecond);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x0024A301u) << "2024-03-01, Friday";
    load_calendar(0x235959, 0x00256228);  // 2025-02-28 written as a Wednesday (3)
    advance(kNsPerSecond);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x00258301u) << "2025-03-01, the next weekday";

    // Initialisation mode stops the calendar, and its end starts a fresh second.
    advance(kStepNs * 100);
    unlock_rtc();
    mcu_rtc_write(McuRtcRegisterIcsr, kRtcIcsrInit);
    ASSERT_TRUE(icsr_becomes(kRtcIcsrInitf, true));
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrRsf);
    advance(5 * kNsPerSecond);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0u);
    mcu_rtc_write(McuRtcRegisterIcsr, 0);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterSsr), 255u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0u);
}

// Reading SSR or TR holds the calendar until DR is read, so the three belong to one moment.
TEST(RtcModel, ReadingSsrOrTrHoldsTheCalendarUntilDr) {
    mcu_host_power_on();
    start_rtc();
    load_calendar(0x235959, 0x00246228);
    advance(255 * kStepNs);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterSsr), 0u);
    advance(kStepNs);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x235959u) << "held at the SSR read";
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x00246228u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0u) << "DR read: the next read is fresh";
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x00248229u);
}

// A shift adds SUBFS to the counter, which may then exceed PREDIV_S; ADD1S adds a second. RSF is
// clear while the shift is pending and comes back after two clock periods; writing RSF to 0 clears
// it until the next copy of the calendar, unless the copy is frozen.
TEST(RtcModel, ShiftAndTheSynchronisedFlag) {
    mcu_host_power_on();
    start_rtc();
    load_calendar(0x123456, 0x0026C314);
    ASSERT_TRUE(icsr_becomes(kRtcIcsrRsf, true));
    advance(55 * kStepNs);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterSsr), 200u);
    (void)mcu_rtc_read(McuRtcRegisterDr);
    mcu_rtc_write(McuRtcRegisterShiftr, kRtcShiftrAdd1s | 100u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterSsr), 200u) << "locked: no shift";
    (void)mcu_rtc_read(McuRtcRegisterDr);
    unlock_rtc();
    mcu_rtc_write(McuRtcRegisterShiftr, kRtcShiftrAdd1s | 100u);
    EXPECT_TRUE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrShpf);
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrRsf);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterSsr), 300u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x123457u) << "one second less than shown";
    (void)mcu_rtc_read(McuRtcRegisterDr);
    ASSERT_TRUE(icsr_becomes(kRtcIcsrRsf, true));
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrShpf);
    const RtcModelCalendar c = rtc_model_calendar();
    EXPECT_EQ(c.seconds % 60, 56) << "the true time: 12:34:56";
    EXPECT_EQ(c.millis, (255u - 44u) * 1000u / 256u) << "156 steps on: 211 of 256";
    advance(300 * kStepNs);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterSsr), 0u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x123457u);
    (void)mcu_rtc_read(McuRtcRegisterDr);

    mcu_rtc_write(McuRtcRegisterIcsr, mcu_rtc_read(McuRtcRegisterIcsr) & ~kRtcIcsrRsf);
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrRsf);
    EXPECT_TRUE(icsr_becomes(kRtcIcsrRsf, true));
    board_test::on_host_thread([] { rtc_model_set_sync_frozen(true); });
    EXPECT_FALSE(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrRsf);
    EXPECT_FALSE(icsr_becomes(kRtcIcsrRsf, true, 20000000u)) << "frozen";
    board_test::on_host_thread([] { rtc_model_set_sync_frozen(false); });
    EXPECT_TRUE(icsr_becomes(kRtcIcsrRsf, true));
}

// The control channel: the calendar's status, a jump either way, the synchronisation freeze.
TEST(RtcModel, ControlVerbs) {
    sim_control_reset();
    sim_control_register(rtc_model.verbs);
    mcu_host_power_on();
    start_rtc();
    load_calendar(0x150926, 0x0026C314);  // 2026-03-14, Saturday (6)
    EXPECT_EQ(control("rtc status"),
              "ok 2026-03-14 15:09:26.000 weekday 6 timestamp 1773500966.000 counting\n");
    EXPECT_EQ(control("rtc jump +3600"), "ok\n");
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x160926u);
    (void)mcu_rtc_read(McuRtcRegisterDr);
    EXPECT_EQ(control("rtc jump -86400"), "ok\n");
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterTr), 0x160926u);
    EXPECT_EQ(mcu_rtc_read(McuRtcRegisterDr), 0x0026A313u) << "2026-03-13, Friday";
    EXPECT_EQ(control("rtc freeze-sync on"), "ok\n");
    EXPECT_FALSE(icsr_becomes(kRtcIcsrRsf, true, 20000000u));
    EXPECT_EQ(control("rtc freeze-sync off"), "ok\n");
    EXPECT_THAT(control("rtc jump soon"), HasSubstr("error"));
    EXPECT_THAT(control("rtc freeze-sync maybe"), HasSubstr("error"));
    sim_control_reset();
}

// The calendar in the state directory follows the host's real time while no simulator runs: a
// later start finds it moved on by the time that passed. A backup domain loss forgets it.
TEST(RtcModel, CalendarKeepsRunningBetweenStartsOnHostTime) {
    board_test::BackupDomainState state;
    mcu_host_power_on();
    ASSERT_TRUE(state.attach());
    start_rtc();
    board_test::on_host_thread([] {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        rtc_model_use_manual_clock(static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec);
    });
    load_calendar(0x000000, 0x00268101);  // 2026-01-01 00:00:00, a Thursday
    mcu_host_power_on();  // host time again: the calendar moved with it, not with the test clock
    const RtcModelCalendar before = rtc_model_calendar();
    timespec t0;
    clock_gettime(CLOCK_REALTIME, &t0);
    state.after(SimPowerEventPowerRemoval);
    mcu_host_power_on();
    ASSERT_TRUE(state.attach());
    const RtcModelCalendar after = rtc_model_calendar();
    timespec t1;
    clock_gettime(CLOCK_REALTIME, &t1);
    const int64_t host_ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
    const int64_t rtc_ms = (after.seconds - before.seconds) * 1000 +
                           static_cast<int64_t>(after.millis) - before.millis;
    EXPECT_TRUE(after.counting);
    EXPECT_NEAR(static_cast<double>(rtc_ms), static_cast<double>(host_ms), 10.0);
    EXPECT_EQ(after.seconds / 86400, 1767225600 / 86400) << "still 2026-01-01";

    state.after(SimPowerEventBackupDomainLoss);
    mcu_host_power_on();
    ASSERT_TRUE(state.attach());
    const RtcModelCalendar lost = rtc_model_calendar();
    EXPECT_FALSE(lost.counting) << "no clock after the backup domain's power-on";
    EXPECT_EQ(lost.seconds, 946684800) << "2000-01-01 00:00:00";
}
