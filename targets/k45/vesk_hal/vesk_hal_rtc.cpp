/*
 * Runs the real-time clock's calendar from the LSE crystal and converts between DateTimeMs and its
 * BCD registers. vesk_hal_rtc_init_early makes LSE the RTC clock and enables the RTC;
 * vesk_hal_rtc_init then fixes the prescalers and the 24-hour format, and writes a default date
 * when the marker in backup register 0 is absent. Writes go through write_calendar, inside the
 * WriteAccess and InitialisationMode guards. Reads wait for fresh shadow registers, copy them and
 * clear the flag; backup register 1 records that a caller has set the time.
 */
#include "vesk_hal_rtc.h"

#include <mcu/pwr.h>
#include <mcu/rcc.h>
#include <mcu/rtc.h>
#include <mcu/tamp.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/thread.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_cortex.h"

namespace {

constexpr char kTag[] = "VeskHalRtc";
// 32768 Hz / (127 + 1) / (255 + 1) = 1 Hz, in 256 sub-second steps.
constexpr uint32_t kAsyncPrescaler = 127;
constexpr uint32_t kSyncPrescaler = 255;
// 127 in the asynchronous field and 255 in the synchronous one; vesk_hal_rtc_init compares the
// whole register with this value to decide whether to program the prescalers.
constexpr uint32_t kPrescalers = (kAsyncPrescaler << kRtcPrerPredivAShift) | kSyncPrescaler;
constexpr uint32_t kMarkerRegister = 0;
constexpr uint32_t kTimeSetRegister = 1;
constexpr uint32_t kSyncTimeoutUs = 1000000;
constexpr char kSyncTimeout[] = "RTC sync timeout: RS flag not set in time";
constexpr uint16_t kFirstYear = 2000, kLastYear = 2099;
constexpr DateTime kDefaultDate = {{2026, 1, 1, UTZ_MONDAY}, {0, 0, 0}};

// Two decimal digits to packed BCD: 45 becomes 0x45, so the value must be below 100.
uint32_t to_bcd(uint32_t v) {
    return ((v / 10) << 4) | (v % 10);
}
uint32_t from_bcd(uint32_t b) {
    return (b >> 4) * 10 + (b & 0xF);
}
uint32_t field(uint32_t value, uint32_t mask, uint32_t shift) {
    return (value & mask) >> shift;
}

// Read-modify-write of the backup domain control register, shared with the clock module.
void update_bdcr(uint32_t clear, uint32_t set) {
    VeskCriticalSection critical;
    mcu_rcc_write(McuRccRegisterBdcr, (mcu_rcc_read(McuRccRegisterBdcr) & ~clear) | set);
}

bool lse_is_rtc_clock() {
    return (mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrRtcselMask) == kRccBdcrRtcselLse;
}

bool synchronised() {
    return mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrRsf;
}

void clear_synchronised() {
    mcu_rtc_write(McuRtcRegisterIcsr, mcu_rtc_read(McuRtcRegisterIcsr) & ~kRtcIcsrRsf);
}

// Waits for fresh shadow registers until `timer` expires, yielding between looks when asked (not
// inside a critical section).
void wait_synchronised(VeskHalCortexTimer timer, bool yield) {
    while (!synchronised()) {
        if (vesk_hal_cortex_timer_is_expired(timer)) vesk_crash(kSyncTimeout);
        if (yield) vesk_thread_yield();
    }
}

// The protected registers unlocked by the two keys for the guard's life.
class WriteAccess {
  public:
    WriteAccess() {
        mcu_rtc_write(McuRtcRegisterWpr, kRtcWprKey1);
        mcu_rtc_write(McuRtcRegisterWpr, kRtcWprKey2);
    }
    ~WriteAccess() { mcu_rtc_write(McuRtcRegisterWpr, kRtcWprLock); }
    WriteAccess(const WriteAccess&) = delete;
    WriteAccess& operator=(const WriteAccess&) = delete;
};

// The calendar stopped in initialisation mode (entered once granted) for the guard's life; it
// starts again from what was written when the guard ends.
class InitialisationMode {
  public:
    InitialisationMode() {
        mcu_rtc_write(McuRtcRegisterIcsr, mcu_rtc_read(McuRtcRegisterIcsr) | kRtcIcsrInit);
        while (!(mcu_rtc_read(McuRtcRegisterIcsr) & kRtcIcsrInitf)) {
        }
    }
    ~InitialisationMode() {
        mcu_rtc_write(McuRtcRegisterIcsr, mcu_rtc_read(McuRtcRegisterIcsr) & ~kRtcIcsrInit);
    }
    InitialisationMode(const InitialisationMode&) = delete;
    InitialisationMode& operator=(const InitialisationMode&) = delete;
};

bool valid(const DateTimeMs& t) {
    const utz_date_t& d = t.dt.date;
    const utz_time_t& h = t.dt.time;
    // The day of the month is checked against that month's length, so 29 February passes only in a
    // leap year.
    return d.year >= kFirstYear && d.year <= kLastYear && d.month >= 1 && d.month <= 12 &&
           d.dayofmonth >= 1 &&
           d.dayofmonth <= datetime_get_days_per_month(datetime_is_leap_year(d.year), d.month) &&
           d.dayofweek >= UTZ_MONDAY && d.dayofweek <= UTZ_SUNDAY && h.hour < 24 && h.minute < 60 &&
           h.second < 60 && t.millis < 1000;
}

}  // namespace

DateTimeMs vesk_hal_rtc_decode(const VeskHalRtcReading* r) {
    vesk_check(r != nullptr);
    DateTimeMs t{};
    t.dt.date.year =
        static_cast<uint16_t>(kFirstYear + from_bcd(field(r->dr, kRtcDrYearMask, kRtcDrYearShift)));
    t.dt.date.month =
        static_cast<uint8_t>(from_bcd(field(r->dr, kRtcDrMonthMask, kRtcDrMonthShift)));
    t.dt.date.dayofmonth =
        static_cast<uint8_t>(from_bcd(field(r->dr, kRtcDrDayMask, kRtcDrDayShift)));
    t.dt.date.dayofweek =
        static_cast<utz_dayofweek_t>(field(r->dr, kRtcDrWeekdayMask, kRtcDrWeekdayShift));
    t.dt.time.hour = static_cast<uint8_t>(from_bcd(field(r->tr, kRtcTrHourMask, kRtcTrHourShift)));
    t.dt.time.minute =
        static_cast<uint8_t>(from_bcd(field(r->tr, kRtcTrMinuteMask, kRtcTrMinuteShift)));
    t.dt.time.second =
        static_cast<uint8_t>(from_bcd(field(r->tr, kRtcTrSecondMask, kRtcTrSecondShift)));
    const uint32_t prescaler = r->prer & kRtcPrerPredivSMask;
    uint32_t subseconds = r->ssr & kRtcSsrMask;
    if (subseconds > prescaler) {
        // Only right after a shift: the time is one second less than the registers show.
        datetime_timestamp_to_datetime(&t.dt, datetime_datetime_to_timestamp(&t.dt) - 1);
        // With prescaler 255 and a reading of 300, the second goes back by one and 300 % 256 = 44
        // steps remain.
        subseconds %= prescaler + 1;
    }
    // The counter counts down: 255 gives 0 ms, 128 gives (255 - 128) * 1000 / 256 = 496 ms, and 0
    // gives 996 ms.
    t.millis = static_cast<uint16_t>((prescaler - subseconds) * 1000 / (prescaler + 1));
    return t;
}

VeskHalRtcSetting vesk_hal_rtc_encode(const DateTimeMs* datetime) {
    vesk_check(datetime != nullptr);
    vesk_check(valid(*datetime));
    const DateTime& dt = datetime->dt;
    VeskHalRtcSetting setting;
    setting.tr = (to_bcd(dt.time.hour) << kRtcTrHourShift) |
                 (to_bcd(dt.time.minute) << kRtcTrMinuteShift) |
                 (to_bcd(dt.time.second) << kRtcTrSecondShift);
    // The weekday goes in as the raw enum value rather than BCD; the year 2026 goes in as BCD
    // 0x26.
    setting.dr = (to_bcd(dt.date.year - kFirstYear) << kRtcDrYearShift) |
                 (static_cast<uint32_t>(dt.date.dayofweek) << kRtcDrWeekdayShift) |
                 (to_bcd(dt.date.month) << kRtcDrMonthShift) |
                 (to_bcd(dt.date.dayofmonth) << kRtcDrDayShift);
    // The calendar starts at the beginning of the second; a shift then takes it to the
    // sub-second step nearest to `millis`: one second on, less the steps still to come.
    const uint32_t steps_per_second = kSyncPrescaler + 1;
    // Rounded to the nearest step: 500 ms gives (128000 + 500) / 1000 = 128 steps, so shiftr is
    // add-one-second with 256 - 128 = 128; 999 ms gives 256 steps and a subtraction of 0.
    const uint32_t steps = (datetime->millis * steps_per_second + 500) / 1000;
    // Anything below 2 ms rounds to 0 steps, and then no shift is written.
    setting.shiftr = steps == 0 ? 0 : kRtcShiftrAdd1s | (steps_per_second - steps);
    return setting;
}

void vesk_hal_rtc_init_early(void) {
    // Left alone when LSE already drives the RTC, so a running calendar and the backup registers
    // survive a reset.
    if (!lse_is_rtc_clock()) vesk_hal_rtc_start_clock_and_switch();
    if (!(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrRtcen)) update_bdcr(0, kRccBdcrRtcen);
    vesk_hal_bus_enable(VeskHalBusRTCAPB);
    VeskCriticalSection critical;
    // Keeps the RTC's bus clock on in sleep mode too; this runs in a critical section because
    // other peripherals' bits share the register.
    mcu_rcc_write(McuRccRegisterApb3smenr,
                  mcu_rcc_read(McuRccRegisterApb3smenr) | vesk_hal_bus_get_mask(VeskHalBusRTCAPB));
}

void vesk_hal_rtc_start_clock_and_switch(void) {
    if (lse_is_rtc_clock()) return;
    const bool power_clock_off =
        (mcu_rcc_read(McuRccRegisterAhb3enr) & vesk_hal_bus_get_mask(VeskHalBusPWR)) == 0;
    // The power controller's clock is switched off again at the end if it was off on entry.
    if (power_clock_off) vesk_hal_bus_enable(VeskHalBusPWR);
    mcu_pwr_set_backup_write_enabled(true);
    while (!mcu_pwr_backup_write_enabled()) {
    }
    // The backup domain reset also clears the backup registers, and with them the marker.
    update_bdcr(0, kRccBdcrBdrst);
    update_bdcr(kRccBdcrBdrst, 0);
    update_bdcr(kRccBdcrLsedrvMask, 0);
    update_bdcr(0, kRccBdcrLseon);
    while (!(mcu_rcc_read(McuRccRegisterBdcr) & kRccBdcrLserdy)) {
    }
    update_bdcr(kRccBdcrRtcselMask, kRccBdcrRtcselLse);
    if (power_clock_off) vesk_hal_bus_disable(VeskHalBusPWR);
}

namespace {

void write_calendar(const DateTimeMs* datetime) {
    // Callable only from threads with interrupts unmasked; the check crashes otherwise.
    vesk_check(!vesk_kernel_is_irq_or_masked());
    const VeskHalRtcSetting setting = vesk_hal_rtc_encode(datetime);
    // The whole write runs in one critical section, so no reader sees the calendar between the
    // date and the shift; for the same reason the wait below does not yield.
    VeskCriticalSection critical;
    WriteAccess access;
    {
        InitialisationMode init;
        mcu_rtc_write(McuRtcRegisterTr, setting.tr);
        mcu_rtc_write(McuRtcRegisterDr, setting.dr);
    }
    // The calendar, restarted when the guard ended, must reach the shadow registers before the
    // shift is written.
    wait_synchronised(vesk_hal_cortex_timer_get(kSyncTimeoutUs), false);
    if (setting.shiftr != 0) mcu_rtc_write(McuRtcRegisterShiftr, setting.shiftr);
}

}  // namespace

void vesk_hal_rtc_init(void) {
    // Entering the initialisation mode stops the calendar and restarts its second: a calendar
    // already running on these settings (after a reset) is left running.
    if (mcu_rtc_read(McuRtcRegisterPrer) != kPrescalers ||
        (mcu_rtc_read(McuRtcRegisterCr) & kRtcCrFmt) != 0) {
        VeskCriticalSection critical;
        WriteAccess access;
        InitialisationMode init;
        // The prescaler register is written in two steps: the synchronous value alone first, then
        // both fields.
        mcu_rtc_write(McuRtcRegisterPrer, kSyncPrescaler);
        mcu_rtc_write(McuRtcRegisterPrer, kPrescalers);
        // Clearing FMT selects the 24-hour format, which encode and decode rely on: hours 0 to 23
        // and no AM/PM bit.
        mcu_rtc_write(McuRtcRegisterCr, mcu_rtc_read(McuRtcRegisterCr) & ~kRtcCrFmt);
    }
    mcu_rtc_write(McuRtcRegisterPrivcfgr, 0);
    mcu_rtc_write(McuRtcRegisterSeccfgr, 0);
    mcu_tamp_write(McuTampRegisterPrivcfgr, 0);
    mcu_tamp_write(McuTampRegisterSeccfgr, 0);
    // The marker survives resets but is cleared by a backup domain reset, so the default date is
    // written only on the first start after one.
    if (mcu_tamp_read_backup(kMarkerRegister) != VESK_HAL_RTC_CLOCK_SET_MARKER) {
        mcu_tamp_write_backup(kMarkerRegister, VESK_HAL_RTC_CLOCK_SET_MARKER);
        DateTimeMs start{};
        // start takes its fields from a round trip through a timestamp rather than straight from
        // kDefaultDate; millis stays 0, so no shift is written.
        datetime_timestamp_to_datetime(&start.dt, datetime_datetime_to_timestamp(&kDefaultDate));
        write_calendar(&start);  // the default date: no time was given
    }
    vesk_log_info(kTag, "Init OK");
}

// Nothing to undo here: the calendar keeps running from LSE.
void vesk_hal_rtc_deinit_early(void) {}

DateTimeMs vesk_hal_rtc_get_datetime(void) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // One timer covers every try, so the loop crashes at most one second after the call.
    const VeskHalCortexTimer timer = vesk_hal_cortex_timer_get(kSyncTimeoutUs);
    for (;;) {
        wait_synchronised(timer, true);
        VeskCriticalSection critical;
        // The flag may have been taken by another reader since the look.
        if (!synchronised()) continue;
        VeskHalRtcReading r;
        // The sub-seconds are read first and the date last, the order the peripheral needs for all
        // four values to belong to one moment.
        r.ssr = mcu_rtc_read(McuRtcRegisterSsr);
        r.prer = mcu_rtc_read(McuRtcRegisterPrer);
        r.tr = mcu_rtc_read(McuRtcRegisterTr);
        r.dr = mcu_rtc_read(McuRtcRegisterDr);
        // The next reading waits for the next copy of the calendar.
        clear_synchronised();
        return vesk_hal_rtc_decode(&r);
    }
}

void vesk_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    write_calendar(datetime);
    // The marker is written only when it is absent, so repeated settings do not rewrite the backup
    // register.
    if (mcu_tamp_read_backup(kTimeSetRegister) != VESK_HAL_RTC_TIME_SET_MARKER) {
        mcu_tamp_write_backup(kTimeSetRegister, VESK_HAL_RTC_TIME_SET_MARKER);
    }
}

// False until a caller sets the time; the default date written by vesk_hal_rtc_init does not
// count, and a backup domain reset clears the marker.
bool vesk_hal_rtc_is_set(void) {
    return mcu_tamp_read_backup(kTimeSetRegister) == VESK_HAL_RTC_TIME_SET_MARKER;
}

uint32_t vesk_hal_rtc_get_timestamp(void) {
    const DateTimeMs now = vesk_hal_rtc_get_datetime();
    return static_cast<uint32_t>(datetime_datetime_to_timestamp(&now.dt));
}

uint64_t vesk_hal_rtc_get_timestamp_ms(void) {
    const DateTimeMs now = vesk_hal_rtc_get_datetime();
    return static_cast<uint64_t>(datetime_datetime_to_timestamp_ms(&now));
}
