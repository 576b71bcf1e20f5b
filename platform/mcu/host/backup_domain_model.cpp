// Host model of the backup domain's control: the power controller's DBP bit (PWR DBPR), which
// opens the domain to writes, and the RCC's backup domain control register (BDCR): the LSE
// oscillator, the RTC's clock selection and enable, and the backup domain reset.
//
// Modelled: DBP takes a write only while the power controller's bus clock runs (AHB3ENR PWREN)
// and reads 0 without it; a system reset clears it. BDCR keeps its value in the backup domain
// (the file rcc_bdcr.bin of the state directory), takes writes only while DBP is set, keeps its
// reserved and status bits; LSE is ready as soon as it is on; the RTC clock source takes one
// choice after a backup domain reset and keeps it. Setting BDRST resets the backup domain: BDCR
// reads 0 but for BDRST, and the RTC and the tamper block go back to their reset state (the
// backup SRAM keeps its content) until BDRST is cleared. An LSE failure the clock-security system
// reports (fault injection through the clock tree's model) sets the read-only LSECSSD, and a
// stopped crystal no longer reads ready, which stops the RTC; both last until the process ends or
// a backup domain reset.
//
// Left out: LSI, the LSE bypass and glitch filter as clocks (stored only), LSE clock security's
// detector itself (a failure is reported whether LSECSSON is set or not) and the low-speed clock
// output.
#include "backup_domain_model.h"

#include <mutex>

#include <mcu/pwr.h>
#include <mcu/rcc.h>

#include "bkpsram_model.h"
#include "rcc_model.h"
#include "rtc_model.h"
#include "sim_mapped_file.h"
#include "sim_state.h"
#include "sim_trace.h"
#include "tamp_model.h"

namespace {

// Besides the port's fields: the glitch filter and trimming, the low-speed clock output, LSI with
// its ready flag (read-only) and divider.
constexpr uint32_t kLsegfon = 1u << 12, kLsetrimMask = 3u << 13, kLscoen = 1u << 24,
                   kLscosel = 1u << 25, kLsion = 1u << 26, kLsirdy = 1u << 27,
                   kLsiprediv = 1u << 28;
constexpr uint32_t kWritable = kRccBdcrLseon | kRccBdcrLsebyp | kRccBdcrLsedrvMask |
                               kRccBdcrLsecsson | kRccBdcrLsesysen | kRccBdcrRtcselMask | kLsegfon |
                               kLsetrimMask | kRccBdcrRtcen | kRccBdcrBdrst | kLscoen | kLscosel |
                               kLsion | kLsiprediv;

constexpr uint32_t kMagic = 0x42444331;  // "BDC1"
constexpr char kFile[] = "rcc_bdcr.bin";
const SimStateFile kFiles[] = {{kFile, SimLifetimeBackupDomain}};

// The part kept in the backup domain.
struct Record {
    uint32_t magic;
    uint32_t bdcr;
};

struct State {
    std::mutex mutex;
    SimMappedRecord<Record> record;
    bool dbp = false;  // power controller: lost at a system reset
    // The LSE's clock security has reported a failure (LSECSSD); the crystal has stopped.
    bool lse_css_detected = false;
    bool lse_stopped = false;
};

State& state() {
    static State s;
    return s;
}

// A record of another layout or none (zeros) is the backup domain after its reset.
Record* record_locked(State& s) {
    Record* r = s.record.get();
    if (r->magic != kMagic) *r = Record{kMagic, 0};
    return r;
}

bool pwr_clocked() {
    return rcc_model_peek(McuRccRegisterAhb3enr) & kRccAhb3enrPwren;
}

uint32_t read_locked(State& s) {
    uint32_t v = record_locked(s)->bdcr;
    if ((v & kRccBdcrLseon) && !s.lse_stopped) v |= kRccBdcrLserdy;
    if ((v & kRccBdcrLserdy) && (v & kRccBdcrLsesysen)) v |= kRccBdcrLsesysrdy;
    if (s.lse_css_detected) v |= kRccBdcrLsecssd;
    if (v & kLsion) v |= kLsirdy;
    return v;
}

bool rtc_clocked_locked(State& s) {
    const uint32_t v = read_locked(s);
    return (v & kRccBdcrRtcen) && (v & kRccBdcrRtcselMask) == kRccBdcrRtcselLse &&
           (v & kRccBdcrLserdy) && !(v & kRccBdcrBdrst);
}

bool attach(std::string* error) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.record.attach_state_file(kFile, error);
}

void flush() {
    state().record.flush();
}

void power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.dbp = false;
    s.lse_css_detected = false;
    s.lse_stopped = false;
    s.record.clear_memory();
}

}  // namespace

SIM_MODEL(backup_domain_model) = {
    .name = "backup_domain",
    .state_files = kFiles,
    .attach = attach,
    .flush = flush,
    .power_on = power_on,
};

void mcu_pwr_set_backup_write_enabled(bool enabled) {
    State& s = state();
    if (!pwr_clocked()) {
        SimTrace("pwr", "write-dropped").str("register", "dbpr").str("reason", "unclocked").emit();
        return;
    }
    {
        std::lock_guard lk(s.mutex);
        s.dbp = enabled;
    }
    SimTrace("pwr", "backup-write").flag("enabled", enabled).emit();
}

bool mcu_pwr_backup_write_enabled(void) {
    State& s = state();
    if (!pwr_clocked()) return false;
    std::lock_guard lk(s.mutex);
    return s.dbp;
}

bool backup_domain_model_writes_allowed(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.dbp;
}

uint32_t backup_domain_model_read_bdcr(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return read_locked(s);
}

uint32_t backup_domain_model_write_bdcr(uint32_t value, bool forced) {
    State& s = state();
    bool was_clocked, clocked, reset_starts;
    uint32_t after;
    {
        std::lock_guard lk(s.mutex);
        Record* r = record_locked(s);
        if (!forced && !s.dbp) {
            SimTrace("rcc", "write-dropped")
                .str("register", "bdcr")
                .hex("value", value)
                .str("reason", "backup-domain-protected")
                .emit();
            return read_locked(s);
        }
        was_clocked = rtc_clocked_locked(s);
        const uint32_t old = r->bdcr;
        uint32_t v = value & kWritable;
        if (v & kRccBdcrBdrst) {
            v = kRccBdcrBdrst;
            s.lse_css_detected = false;
            s.lse_stopped = false;
        } else if (!forced && (old & kRccBdcrRtcselMask) != 0) {
            v = (v & ~kRccBdcrRtcselMask) | (old & kRccBdcrRtcselMask);
        }
        r->bdcr = v;
        reset_starts = (v & kRccBdcrBdrst) && !(old & kRccBdcrBdrst);
        clocked = rtc_clocked_locked(s);
        after = read_locked(s);
    }
    if (reset_starts) {
        SimTrace("backup_domain", "reset").emit();
        rtc_model_backup_domain_reset();
        tamp_model_backup_domain_reset();
    }
    if (clocked != was_clocked) rtc_model_clock_changed(clocked);
    return after;
}

void backup_domain_model_lse_css_failure(bool lse_stopped) {
    State& s = state();
    bool was_clocked, clocked;
    {
        std::lock_guard lk(s.mutex);
        was_clocked = rtc_clocked_locked(s);
        s.lse_css_detected = true;
        if (lse_stopped) s.lse_stopped = true;
        clocked = rtc_clocked_locked(s);
    }
    if (clocked != was_clocked) rtc_model_clock_changed(clocked);
}

bool backup_domain_model_rtc_clocked(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return rtc_clocked_locked(s);
}

bool backup_domain_model_attach_state(std::string* error) {
    for (const SimModel* m : {&bkpsram_model, &backup_domain_model, &tamp_model, &rtc_model}) {
        if (!m->attach(error)) return false;
    }
    return true;
}

void backup_domain_model_detach_state(void) {
    bkpsram_model_detach();
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        s.record.detach();
    }
    tamp_model_detach();
    rtc_model_detach();
}
