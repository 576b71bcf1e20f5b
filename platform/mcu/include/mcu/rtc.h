// Port of the real-time clock (RTC): its calendar in BCD, the sub-second down-counter and the
// prescalers, the initialisation mode, the shift of the sub-seconds, the write-protection keys
// and the registers-synchronised flag.
//
// Registers are read and written whole; the constants name the fields. The block answers only
// while its bus clock runs (RCC APB3ENR RTCAPBEN): reads give 0 otherwise. A write also needs the
// backup domain open for writes (PWR DBPR DBP), and every register but ICSR's RSF, PRIVCFGR and
// SECCFGR is locked until the two keys have been written to WPR; TR, DR and PRER (and CR's FMT)
// take a write only while the initialisation mode is granted (ICSR INITF). A write that breaks
// one of these rules is dropped.
//
// The calendar runs on the RTC's clock (RCC BDCR: LSE selected, on, the RTC enabled), from which
// the asynchronous prescaler makes the sub-second steps and the synchronous prescaler the second:
// SSR counts down from PREDIV_S to 0 once per step. The shadow registers TR, DR and SSR are
// copied from the calendar every two clock periods, which sets RSF; software clears RSF to wait
// for the next copy.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuRtcRegisterTr = 0,        // time: hours, minutes, seconds (BCD)
    McuRtcRegisterDr = 1,        // date: year, weekday, month, day (BCD)
    McuRtcRegisterSsr = 2,       // sub-second down-counter
    McuRtcRegisterIcsr = 3,      // initialisation and status
    McuRtcRegisterPrer = 4,      // prescalers
    McuRtcRegisterCr = 5,        // control: hour format
    McuRtcRegisterPrivcfgr = 6,  // which functions need privileged access
    McuRtcRegisterSeccfgr = 7,   // which functions need secure access
    McuRtcRegisterWpr = 8,       // write protection keys (write only)
    McuRtcRegisterShiftr = 9,    // shift of the sub-seconds (write only)
    McuRtcRegisterCount = 10,
} McuRtcRegister;

// RTC_TR: hour tens and units, minute tens and units, second tens and units; PM in 12-hour
// format.
constexpr uint32_t kRtcTrHourShift = 16;  // HT 21:20, HU 19:16
constexpr uint32_t kRtcTrHourMask = 0x3Fu << kRtcTrHourShift;
constexpr uint32_t kRtcTrMinuteShift = 8;  // MNT 14:12, MNU 11:8
constexpr uint32_t kRtcTrMinuteMask = 0x7Fu << kRtcTrMinuteShift;
constexpr uint32_t kRtcTrSecondShift = 0;  // ST 6:4, SU 3:0
constexpr uint32_t kRtcTrSecondMask = 0x7Fu << kRtcTrSecondShift;
constexpr uint32_t kRtcTrPm = 1u << 22;

// RTC_DR: year tens and units (years 2000 to 2099 as 00 to 99), weekday (1 Monday to 7 Sunday),
// month tens and units, day tens and units.
constexpr uint32_t kRtcDrYearShift = 16;  // YT 23:20, YU 19:16
constexpr uint32_t kRtcDrYearMask = 0xFFu << kRtcDrYearShift;
constexpr uint32_t kRtcDrWeekdayShift = 13;  // WDU 15:13
constexpr uint32_t kRtcDrWeekdayMask = 7u << kRtcDrWeekdayShift;
constexpr uint32_t kRtcDrMonthShift = 8;  // MT 12, MU 11:8
constexpr uint32_t kRtcDrMonthMask = 0x1Fu << kRtcDrMonthShift;
constexpr uint32_t kRtcDrDayShift = 0;  // DT 5:4, DU 3:0
constexpr uint32_t kRtcDrDayMask = 0x3Fu << kRtcDrDayShift;

// RTC_SSR: the sub-second counter. It is above PREDIV_S only right after a shift; the time is
// then one second less than TR and DR show.
constexpr uint32_t kRtcSsrMask = 0xFFFFu;

// RTC_ICSR: initialisation mode asked for (INIT) and granted (INITF), registers synchronised (RSF,
// cleared by writing 0), calendar initialised (INITS: the year is not 00), shift pending (SHPF).
constexpr uint32_t kRtcIcsrInit = 1u << 7;
constexpr uint32_t kRtcIcsrInitf = 1u << 6;
constexpr uint32_t kRtcIcsrRsf = 1u << 5;
constexpr uint32_t kRtcIcsrInits = 1u << 4;
constexpr uint32_t kRtcIcsrShpf = 1u << 3;

// RTC_PRER: asynchronous prescaler (PREDIV_A) and synchronous prescaler (PREDIV_S); the
// calendar's second is (PREDIV_A + 1) × (PREDIV_S + 1) clock periods. Written in two accesses,
// the synchronous value first.
constexpr uint32_t kRtcPrerPredivAShift = 16;
constexpr uint32_t kRtcPrerPredivAMask = 0x7Fu << kRtcPrerPredivAShift;
constexpr uint32_t kRtcPrerPredivSMask = 0x7FFFu;

// RTC_CR: FMT set selects the 12-hour format (AM/PM), clear the 24-hour format.
constexpr uint32_t kRtcCrFmt = 1u << 6;

// RTC_PRIVCFGR / RTC_SECCFGR: the whole block (bit 15), its initialisation (14) and calibration
// (13), the time stamp (3), the wake-up timer (2) and the alarms (1, 0) restricted to privileged
// or secure access. Zero opens everything.
constexpr uint32_t kRtcCfgrAll = 0xE00Fu;

// RTC_WPR: 0xCA then 0x53 unlock the protected registers; any other value locks them again.
constexpr uint32_t kRtcWprKey1 = 0xCA;
constexpr uint32_t kRtcWprKey2 = 0x53;
constexpr uint32_t kRtcWprLock = 0xFF;

// RTC_SHIFTR: add one second (ADD1S) and subtract SUBFS sub-second steps (SUBFS is added to the
// down-counter). Ignored in initialisation mode and while a shift is pending.
constexpr uint32_t kRtcShiftrAdd1s = 1u << 31;
constexpr uint32_t kRtcShiftrSubfsMask = 0x7FFFu;

uint32_t mcu_rtc_read(McuRtcRegister reg);
void mcu_rtc_write(McuRtcRegister reg, uint32_t value);
