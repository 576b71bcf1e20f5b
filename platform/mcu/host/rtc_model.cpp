// Host model of the real-time clock (RTC).
//
// Modelled:
// - The calendar, kept in the backup domain (the file rtc.bin of the state directory) as a point
//   of the host's real time (CLOCK_REALTIME) and the calendar value there, so it goes on running
//   across resets, power removals and while no simulator runs; board time's jumps under the
//   virtual clock move it on too. It counts only while it has its
//   clock (RCC BDCR: the RTC enabled on a running LSE) and is not in initialisation mode.
// - The prescalers: one sub-second step every PREDIV_A + 1 periods of the 32,768 Hz clock; the
//   down-counter SSR from PREDIV_S to 0, then the next second.
// - TR and DR in BCD (24- or 12-hour format), years 00 to 99 as 2000 to 2099; the weekday as
//   written, moving on with the days. Reading SSR or TR holds the calendar until DR is read.
// - Initialisation mode: INITF two clock periods after INIT; TR, DR and PRER written there; on
//   leaving it the calendar starts from what was written with SSR at PREDIV_S.
// - RSF: clear on writing 0, in initialisation mode and while a shift is pending; set again two
//   clock periods (61 µs of board time) later. It can be frozen clear (fault injection).
// - SHIFTR: ADD1S adds a second, SUBFS is added to SSR (which may then exceed PREDIV_S); SHPF for
//   two clock periods.
// - The write protection: the keys 0xCA then 0x53 in WPR, any other value locks; the backup
//   domain's write protection (PWR DBP); the bus clock (APB3ENR RTCAPBEN). A write they refuse is
//   dropped and traced with its reason; each write taken is traced.
//
// Left out: alarms, the wake-up timer, time stamps, smooth calibration, the binary and mixed
// modes, the daylight-saving bits, shadow-register bypass, interrupts and the effect of the
// privilege and security settings (stored only). Past 2099-12-31 the years wrap to 00 but the
// days follow the real calendar (the chip would take 2100 for a leap year).
#include "rtc_model.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <mutex>
#include <string>

#include <mcu/rcc.h>
#include <mcu/rtc.h>

#include "backup_domain_model.h"
#include "rcc_model.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_mapped_file.h"
#include "sim_state.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr int64_t kClockHz = 32768;
constexpr int64_t kNsPerSecond = 1000000000;
// Two periods of the RTC clock: a shadow copy, the grant of the initialisation mode, a shift.
constexpr uint64_t kTwoPeriodsNs = (2 * kNsPerSecond + kClockHz - 1) / kClockHz;
constexpr uint32_t kPrerReset = (127u << kRtcPrerPredivAShift) | 255u;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kYear2000 = 946684800;  // 2000-01-01 00:00:00 in seconds since 1970
constexpr uint32_t kTrMask = kRtcTrPm | kRtcTrHourMask | kRtcTrMinuteMask | kRtcTrSecondMask;
constexpr uint32_t kDrMask = kRtcDrYearMask | kRtcDrWeekdayMask | kRtcDrMonthMask | kRtcDrDayMask;

constexpr uint32_t kMagic = 0x52544331;  // "RTC1"
constexpr char kFile[] = "rtc.bin";
const SimStateFile kFiles[] = {{kFile, SimLifetimeBackupDomain}};

constexpr const char* kNames[McuRtcRegisterCount] = {"tr", "dr",       "ssr",     "icsr", "prer",
                                                     "cr", "privcfgr", "seccfgr", "wpr",  "shiftr"};

// What the backup domain keeps. The calendar is `base_seconds` and `base_ss` (the down-counter)
// at sub-second step `base_step` after `origin_ns` while it counts, or simply that while it
// stands still. `weekday` is the chip's weekday on day `base_day`.
struct Record {
    uint32_t magic;
    uint32_t prer;
    uint32_t cr;
    uint32_t privcfgr;
    uint32_t seccfgr;
    uint32_t counting;
    uint32_t weekday;
    uint32_t base_ss;
    int64_t base_seconds;
    int64_t base_day;
    int64_t origin_ns;
    int64_t base_step;
};
static_assert(sizeof(Record) == 64);

struct Calendar {
    int64_t seconds;  // since 1970, as TR and DR show it
    uint32_t ss;      // the down-counter
};

struct State {
    std::mutex mutex;
    SimMappedRecord<Record> record;
    // The rest is lost at a system reset.
    bool clocked = false;
    int wpr_stage = 0;  // 0 locked, 1 first key written, 2 unlocked
    bool init = false;
    uint64_t initf_at = 0;  // board time from which INITF reads set
    uint32_t pending_tr = 0;
    uint32_t pending_dr = 0;
    bool latched = false;  // SSR or TR read, DR not yet
    Calendar latch{};
    uint64_t rsf_at = 0;  // board time from which RSF reads set
    uint64_t shift_done_at = 0;
    bool sync_frozen = false;
    bool manual_clock = false;
    int64_t manual_ns = 0;
    // Board time's jumps (sim_time_jumped_ns) the calendar has taken in.
    uint64_t jumps_taken = 0;
};

State& state() {
    static State s;
    return s;
}

// Days since 1970-01-01 of a date of the Gregorian calendar, and back.
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t* y, uint32_t* m, uint32_t* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

uint32_t to_bcd(uint32_t v) {
    return ((v / 10) << 4) | (v % 10);
}
bool bcd_valid(uint32_t b) {
    return (b & 0xF) <= 9 && (b >> 4) <= 9;
}
uint32_t from_bcd(uint32_t b) {
    return (b >> 4) * 10 + (b & 0xF);
}

void reset_record(Record* r) {
    *r =
        Record{kMagic, kPrerReset, 0, 0, 0, 0, 1, 255, kYear2000, kYear2000 / kSecondsPerDay, 0, 0};
}

// A record of another layout or none (zeros) is the RTC after a backup domain reset. When board
// time has jumped (the virtual clock), a counting calendar moves on by the jump: its origin moves
// back by it in the record, so the calendar keeps what it gained across resets and power
// removals.
Record* record_locked(State& s) {
    Record* r = s.record.get();
    if (r->magic != kMagic) reset_record(r);
    const uint64_t jumped = sim_time_jumped_ns();
    if (!s.manual_clock && r->counting && jumped > s.jumps_taken)
        r->origin_ns -= static_cast<int64_t>(jumped - s.jumps_taken);
    s.jumps_taken = jumped;
    return r;
}

int64_t wall_ns(const State& s) {
    if (s.manual_clock) return s.manual_ns;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

uint32_t sync_predivider(const Record* r) {
    return r->prer & kRtcPrerPredivSMask;
}

// Sub-second steps from the origin to `wall` (none before it: a host clock set back holds the
// calendar until it has caught up).
int64_t steps_at(const Record* r, int64_t wall) {
    if (wall <= r->origin_ns) return 0;
    const uint32_t a = ((r->prer & kRtcPrerPredivAMask) >> kRtcPrerPredivAShift) + 1;
    const __int128 elapsed = wall - r->origin_ns;
    return static_cast<int64_t>(elapsed * kClockHz / (static_cast<__int128>(a) * kNsPerSecond));
}

Calendar current_locked(const State& s, const Record* r) {
    if (!r->counting) return {r->base_seconds, r->base_ss};
    int64_t n = steps_at(r, wall_ns(s)) - r->base_step;
    if (n < 0) n = 0;
    if (n <= r->base_ss) return {r->base_seconds, static_cast<uint32_t>(r->base_ss - n)};
    // The step that takes the counter from 0 back to PREDIV_S ends the second.
    const int64_t period = sync_predivider(r) + 1;
    n -= r->base_ss + 1;
    return {r->base_seconds + 1 + n / period,
            static_cast<uint32_t>(sync_predivider(r) - n % period)};
}

// The calendar from now on at `c`, with the prescaler's phase kept.
void rebase_locked(State& s, Record* r, Calendar c) {
    if (r->counting) r->base_step = steps_at(r, wall_ns(s));
    r->base_seconds = c.seconds;
    r->base_ss = c.ss;
}

void set_counting_locked(State& s, Record* r, bool counting) {
    if (counting == (r->counting != 0)) return;
    if (!counting) {
        const Calendar c = current_locked(s, r);
        r->base_seconds = c.seconds;
        r->base_ss = c.ss;
        r->counting = 0;
    } else {
        // The prescaler starts afresh.
        r->origin_ns = wall_ns(s);
        r->base_step = 0;
        r->counting = 1;
    }
}

void settle_locked(State& s) {
    set_counting_locked(s, record_locked(s), s.clocked && !s.init);
}

uint32_t weekday_of(const Record* r, int64_t seconds) {
    if (r->weekday == 0) return 0;  // not a weekday: kept as written
    const int64_t days = floor_div(seconds, kSecondsPerDay) - r->base_day;
    return static_cast<uint32_t>(((r->weekday - 1 + days) % 7 + 7) % 7 + 1);
}

uint32_t tr_of(const Record* r, Calendar c) {
    const int64_t sod = c.seconds - floor_div(c.seconds, kSecondsPerDay) * kSecondsPerDay;
    uint32_t hour = static_cast<uint32_t>(sod / 3600);
    uint32_t pm = 0;
    if (r->cr & kRtcCrFmt) {
        pm = hour >= 12 ? kRtcTrPm : 0;
        hour = hour % 12 == 0 ? 12 : hour % 12;
    }
    return pm | (to_bcd(hour) << kRtcTrHourShift) |
           (to_bcd(static_cast<uint32_t>(sod / 60 % 60)) << kRtcTrMinuteShift) |
           (to_bcd(static_cast<uint32_t>(sod % 60)) << kRtcTrSecondShift);
}

uint32_t dr_of(const Record* r, Calendar c) {
    int64_t y;
    uint32_t m, d;
    civil_from_days(floor_div(c.seconds, kSecondsPerDay), &y, &m, &d);
    const uint32_t yy = static_cast<uint32_t>(((y - 2000) % 100 + 100) % 100);
    return (to_bcd(yy) << kRtcDrYearShift) | (weekday_of(r, c.seconds) << kRtcDrWeekdayShift) |
           (to_bcd(m) << kRtcDrMonthShift) | (to_bcd(d) << kRtcDrDayShift);
}

// Leaving the initialisation mode: the calendar from the written TR and DR, at the start of the
// second.
void load_pending_locked(State& s, Record* r) {
    const uint32_t yy = (s.pending_dr & kRtcDrYearMask) >> kRtcDrYearShift;
    const uint32_t mb = (s.pending_dr & kRtcDrMonthMask) >> kRtcDrMonthShift;
    const uint32_t db = (s.pending_dr & kRtcDrDayMask) >> kRtcDrDayShift;
    const uint32_t hb = (s.pending_tr & kRtcTrHourMask) >> kRtcTrHourShift;
    const uint32_t nb = (s.pending_tr & kRtcTrMinuteMask) >> kRtcTrMinuteShift;
    const uint32_t sb = (s.pending_tr & kRtcTrSecondMask) >> kRtcTrSecondShift;
    const bool digits = bcd_valid(yy) && bcd_valid(mb) && bcd_valid(db) && bcd_valid(hb) &&
                        bcd_valid(nb) && bcd_valid(sb);
    const int64_t year = 2000 + from_bcd(yy);
    uint32_t month = from_bcd(mb), day = from_bcd(db), hour = from_bcd(hb);
    const uint32_t minute = from_bcd(nb), second = from_bcd(sb);
    if (r->cr & kRtcCrFmt) hour = hour % 12 + ((s.pending_tr & kRtcTrPm) ? 12 : 0);
    const bool valid = digits && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 &&
                       minute < 60 && second < 60;
    if (!valid) {
        SimTrace("rtc", "invalid-calendar").hex("tr", s.pending_tr).hex("dr", s.pending_dr).emit();
        month = month < 1 ? 1 : month > 12 ? 12 : month;
        day = day < 1 ? 1 : day > 31 ? 31 : day;
    }
    r->base_seconds =
        days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    r->base_ss = sync_predivider(r);
    r->weekday = (s.pending_dr & kRtcDrWeekdayMask) >> kRtcDrWeekdayShift;
    r->base_day = floor_div(r->base_seconds, kSecondsPerDay);
}

bool clocked_bus() {
    return rcc_model_peek(McuRccRegisterApb3enr) & kRccApb3enrRtcapben;
}

bool initf_locked(const State& s, uint64_t now) {
    return s.init && s.clocked && now >= s.initf_at;
}

bool rsf_locked(const State& s, uint64_t now) {
    return !s.sync_frozen && s.clocked && !s.init && now >= s.rsf_at && now >= s.shift_done_at;
}

uint32_t read_locked(State& s, McuRtcRegister reg) {
    Record* r = record_locked(s);
    const uint64_t now = sim_time_ns();
    switch (reg) {
        case McuRtcRegisterTr:
        case McuRtcRegisterSsr:
            if (s.init) return reg == McuRtcRegisterTr ? s.pending_tr : r->base_ss & kRtcSsrMask;
            if (!s.latched) {
                s.latch = current_locked(s, r);
                s.latched = true;
            }
            return reg == McuRtcRegisterTr ? tr_of(r, s.latch) : s.latch.ss & kRtcSsrMask;
        case McuRtcRegisterDr: {
            if (s.init) return s.pending_dr;
            const Calendar c = s.latched ? s.latch : current_locked(s, r);
            s.latched = false;
            return dr_of(r, c);
        }
        case McuRtcRegisterIcsr: {
            uint32_t v = 0;
            if (s.init) v |= kRtcIcsrInit;
            if (initf_locked(s, now)) v |= kRtcIcsrInitf;
            if (rsf_locked(s, now)) v |= kRtcIcsrRsf;
            const uint32_t dr = s.init ? s.pending_dr : dr_of(r, current_locked(s, r));
            if (dr & kRtcDrYearMask) v |= kRtcIcsrInits;
            if (now < s.shift_done_at) v |= kRtcIcsrShpf;
            return v;
        }
        case McuRtcRegisterPrer:
            return r->prer;
        case McuRtcRegisterCr:
            return r->cr;
        case McuRtcRegisterPrivcfgr:
            return r->privcfgr;
        case McuRtcRegisterSeccfgr:
            return r->seccfgr;
        default:
            return 0;  // WPR and SHIFTR read as zero
    }
}

// Why a write is refused, or null when it is taken (and applied).
const char* write_locked(State& s, McuRtcRegister reg, uint32_t value) {
    Record* r = record_locked(s);
    const uint64_t now = sim_time_ns();
    if (!backup_domain_model_writes_allowed()) return "backup-domain-protected";
    const bool unlocked = s.wpr_stage == 2;
    switch (reg) {
        case McuRtcRegisterWpr:
            s.wpr_stage = (value & 0xFF) == kRtcWprKey1                       ? 1
                          : s.wpr_stage == 1 && (value & 0xFF) == kRtcWprKey2 ? 2
                                                                              : 0;
            return nullptr;
        case McuRtcRegisterPrivcfgr:
            r->privcfgr = value & kRtcCfgrAll;
            return nullptr;
        case McuRtcRegisterSeccfgr:
            r->seccfgr = value & kRtcCfgrAll;
            return nullptr;
        case McuRtcRegisterSsr:
            return "read-only";
        case McuRtcRegisterIcsr: {
            const bool init = value & kRtcIcsrInit;
            if (init != s.init && !unlocked) return "write-protected";
            if (!(value & kRtcIcsrRsf)) s.rsf_at = now + kTwoPeriodsNs;
            if (init && !s.init) {
                const Calendar c = current_locked(s, r);
                s.pending_tr = tr_of(r, c);
                s.pending_dr = dr_of(r, c);
                s.latched = false;
                s.init = true;
                s.initf_at = now + kTwoPeriodsNs;
                settle_locked(s);
            } else if (!init && s.init) {
                s.init = false;
                load_pending_locked(s, r);
                s.rsf_at = now + kTwoPeriodsNs;
                settle_locked(s);
            }
            return nullptr;
        }
        default:
            break;
    }
    if (!unlocked) return "write-protected";
    switch (reg) {
        case McuRtcRegisterTr:
        case McuRtcRegisterDr:
        case McuRtcRegisterPrer:
            if (!initf_locked(s, now)) return "not-in-initialisation";
            if (reg == McuRtcRegisterTr) s.pending_tr = value & kTrMask;
            if (reg == McuRtcRegisterDr) s.pending_dr = value & kDrMask;
            if (reg == McuRtcRegisterPrer)
                r->prer = value & (kRtcPrerPredivAMask | kRtcPrerPredivSMask);
            return nullptr;
        case McuRtcRegisterCr:
            if ((value & kRtcCrFmt) != (r->cr & kRtcCrFmt) && !initf_locked(s, now))
                return "not-in-initialisation";
            r->cr = value & kRtcCrFmt;
            return nullptr;
        case McuRtcRegisterShiftr: {
            if (s.init) return "in-initialisation";
            if (now < s.shift_done_at) return "shift-pending";
            const Calendar c = current_locked(s, r);
            rebase_locked(s, r,
                          {c.seconds + ((value & kRtcShiftrAdd1s) ? 1 : 0),
                           c.ss + (value & kRtcShiftrSubfsMask)});
            s.latched = false;
            s.shift_done_at = now + kTwoPeriodsNs;
            return nullptr;
        }
        default:
            return "read-only";
    }
}

void reset_process_state(State& s) {
    s.wpr_stage = 0;
    s.init = false;
    s.latched = false;
    s.rsf_at = sim_time_ns() + kTwoPeriodsNs;
    s.shift_done_at = 0;
    s.sync_frozen = false;
    s.manual_clock = false;
    s.clocked = backup_domain_model_rtc_clocked();
}

bool attach(std::string* error) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!s.record.attach_state_file(kFile, error)) return false;
    s.clocked = backup_domain_model_rtc_clocked();
    settle_locked(s);
    return true;
}

void flush() {
    state().record.flush();
}

void power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.record.clear_memory();
    reset_process_state(s);
    settle_locked(s);
}

RtcModelCalendar calendar_locked(State& s) {
    const Record* r = record_locked(s);
    Calendar c = current_locked(s, r);
    const uint32_t p = sync_predivider(r);
    RtcModelCalendar out{};
    out.counting = r->counting != 0;
    out.subseconds = c.ss;
    out.sync_predivider = p;
    // Right after a shift the counter may be above PREDIV_S: one second less than shown.
    if (c.ss > p) {
        c.seconds -= 1;
        c.ss %= p + 1;
    }
    out.seconds = c.seconds;
    out.millis = (p - c.ss) * 1000 / (p + 1);
    out.weekday = weekday_of(r, c.seconds);
    return out;
}

bool parse_seconds(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long v = strtoll(text.c_str(), &end, 10);
    constexpr long long kCentury = 100LL * 366 * kSecondsPerDay;
    if (*end != '\0' || v < -kCentury || v > kCentury) return false;
    *value = v;
    return true;
}

bool rtc_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "status") {
        const RtcModelCalendar c = rtc_model_calendar();
        int64_t y;
        uint32_t m, d;
        civil_from_days(floor_div(c.seconds, kSecondsPerDay), &y, &m, &d);
        const int64_t sod = c.seconds - floor_div(c.seconds, kSecondsPerDay) * kSecondsPerDay;
        char text[160];
        snprintf(text, sizeof text,
                 "%04lld-%02u-%02u %02lld:%02lld:%02lld.%03u weekday %u timestamp %lld.%03u %s",
                 static_cast<long long>(y), m, d, static_cast<long long>(sod / 3600),
                 static_cast<long long>(sod / 60 % 60), static_cast<long long>(sod % 60), c.millis,
                 c.weekday, static_cast<long long>(c.seconds), c.millis,
                 c.counting ? "counting" : "stopped");
        return reply->ok(text);
    }
    int64_t seconds = 0;
    if (args.size() == 2 && args[0] == "jump" && parse_seconds(args[1], &seconds)) {
        rtc_model_jump(seconds);
        return reply->ok();
    }
    bool on = false;
    if (args.size() == 2 && args[0] == "freeze-sync" && sim_control_parse_on_off(args[1], &on)) {
        rtc_model_set_sync_frozen(on);
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"rtc",
     "rtc status                   the calendar: date, time, weekday, timestamp, counting\n"
     "rtc jump SECONDS             the calendar moves by SECONDS (+3600, -60), as if time passed\n"
     "rtc freeze-sync on|off       fault injection: the registers-synchronised flag stays clear",
     rtc_verb},
};

}  // namespace

SIM_MODEL(rtc_model) = {
    .name = "rtc",
    .after = {"backup_domain"},
    .verbs = kVerbs,
    .state_files = kFiles,
    .attach = attach,
    .flush = flush,
    .power_on = power_on,
};

uint32_t mcu_rtc_read(McuRtcRegister reg) {
    if (reg >= McuRtcRegisterCount || !clocked_bus()) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return read_locked(s, reg);
}

void mcu_rtc_write(McuRtcRegister reg, uint32_t value) {
    if (reg >= McuRtcRegisterCount) return;
    const char* refused = "unclocked";
    if (clocked_bus()) {
        State& s = state();
        std::lock_guard lk(s.mutex);
        refused = write_locked(s, reg, value);
    }
    SimTrace trace("rtc", refused ? "write-dropped" : "write");
    trace.str("register", kNames[reg]).hex("value", value);
    if (refused) trace.str("reason", refused);
    trace.emit();
}

RtcModelCalendar rtc_model_calendar(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return calendar_locked(s);
}

void rtc_model_jump(int64_t seconds) {
    sim_require_model_context("rtc_model_jump");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        Record* r = record_locked(s);
        const Calendar c = current_locked(s, r);
        rebase_locked(s, r, {c.seconds + seconds, c.ss});
        s.latched = false;
    }
    char text[24];
    snprintf(text, sizeof text, "%+lld", static_cast<long long>(seconds));
    SimTrace("rtc", "jump").str("seconds", text).emit();
}

void rtc_model_set_sync_frozen(bool frozen) {
    sim_require_model_context("rtc_model_set_sync_frozen");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.sync_frozen = frozen;
    }
    SimTrace("rtc", "freeze-sync").flag("on", frozen).emit();
}

void rtc_model_use_manual_clock(int64_t wall_ns) {
    sim_require_model_context("rtc_model_use_manual_clock");
    State& s = state();
    std::lock_guard lk(s.mutex);
    Record* r = record_locked(s);
    const bool counting = r->counting != 0;
    set_counting_locked(s, r, false);
    s.manual_clock = true;
    s.manual_ns = wall_ns;
    set_counting_locked(s, r, counting);
}

void rtc_model_advance_manual_clock(int64_t ns) {
    sim_require_model_context("rtc_model_advance_manual_clock");
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.manual_ns += ns;
}

void rtc_model_backup_domain_reset(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    reset_record(s.record.get());
    s.init = false;
    s.latched = false;
    s.wpr_stage = 0;
}

void rtc_model_clock_changed(bool clocked) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.clocked = clocked;
    settle_locked(s);
}

void rtc_model_detach(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.record.detach();
}
