// Host model of the tamper block (TAMP): the 32 backup registers and the privilege and security
// configuration, kept in the backup domain (the file tamp.bin of the state directory).
//
// Modelled: the bus clock shared with the RTC (APB3ENR RTCAPBEN; without it reads give 0 and
// writes are dropped), the backup domain's write protection (PWR DBP; without it writes are
// dropped), the backup domain reset (everything to zero). Each write is traced, and so is each
// dropped one.
//
// Left out: the tamper inputs and their erase of the backup registers, the monotonic counter, the
// interrupts, and any effect of the privilege and security configuration (the host has one kind
// of access).
#include "tamp_model.h"

#include <mutex>
#include <string>

#include <mcu/rcc.h>
#include <mcu/tamp.h>

#include "backup_domain_model.h"
#include "rcc_model.h"
#include "sim_mapped_file.h"
#include "sim_state.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kMagic = 0x54414D31;  // "TAM1"
constexpr char kFile[] = "tamp.bin";
const SimStateFile kFiles[] = {{kFile, SimLifetimeBackupDomain}};

constexpr uint32_t kWritable[McuTampRegisterCount] = {
    kTampPrivcfgrAll,
    kTampSeccfgrTampsec | kTampSeccfgrBkpwsecMask | kTampSeccfgrBkprwsecMask,
};
constexpr const char* kNames[McuTampRegisterCount] = {"privcfgr", "seccfgr"};

struct Record {
    uint32_t magic;
    uint32_t config[McuTampRegisterCount];
    uint32_t reserved;
    uint32_t backup[kMcuTampBackupRegisterCount];
};
static_assert(sizeof(Record) == 144);

struct State {
    std::mutex mutex;
    SimMappedRecord<Record> record;
};

State& state() {
    static State s;
    return s;
}

// A record of another layout or none (zeros) is the block after a backup domain reset.
Record* record_locked(State& s) {
    Record* r = s.record.get();
    if (r->magic != kMagic) *r = Record{kMagic, {}, 0, {}};
    return r;
}

bool clocked() {
    return rcc_model_peek(McuRccRegisterApb3enr) & kRccApb3enrRtcapben;
}

// Whether a write reaches the block; a dropped one is traced with its reason.
bool admit_write(const char* what, uint32_t index, uint32_t value) {
    const char* refused = !clocked()                              ? "unclocked"
                          : !backup_domain_model_writes_allowed() ? "backup-domain-protected"
                                                                  : nullptr;
    if (refused) {
        SimTrace("tamp", "write-dropped")
            .str("register", what)
            .u32("index", index)
            .hex("value", value)
            .str("reason", refused)
            .emit();
    }
    return refused == nullptr;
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
    s.record.clear_memory();
}

}  // namespace

SIM_MODEL(tamp_model) = {
    .name = "tamp",
    .state_files = kFiles,
    .attach = attach,
    .flush = flush,
    .power_on = power_on,
};

uint32_t mcu_tamp_read_backup(uint32_t index) {
    if (index >= kMcuTampBackupRegisterCount || !clocked()) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return record_locked(s)->backup[index];
}

void mcu_tamp_write_backup(uint32_t index, uint32_t value) {
    if (index >= kMcuTampBackupRegisterCount || !admit_write("bkpr", index, value)) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        record_locked(s)->backup[index] = value;
    }
    SimTrace("tamp", "write")
        .str("register", "bkpr")
        .u32("index", index)
        .hex("value", value)
        .emit();
}

uint32_t mcu_tamp_read(McuTampRegister reg) {
    if (reg >= McuTampRegisterCount || !clocked()) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return record_locked(s)->config[reg];
}

void mcu_tamp_write(McuTampRegister reg, uint32_t value) {
    if (reg >= McuTampRegisterCount || !admit_write(kNames[reg], 0, value)) return;
    State& s = state();
    const uint32_t v = value & kWritable[reg];
    {
        std::lock_guard lk(s.mutex);
        record_locked(s)->config[reg] = v;
    }
    SimTrace("tamp", "write").str("register", kNames[reg]).hex("value", v).emit();
}

uint32_t tamp_model_peek_backup(uint32_t index) {
    if (index >= kMcuTampBackupRegisterCount) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return record_locked(s)->backup[index];
}

void tamp_model_backup_domain_reset(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    *s.record.get() = Record{kMagic, {}, 0, {}};
}

void tamp_model_detach(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.record.detach();
}
