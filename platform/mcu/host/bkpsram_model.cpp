// Host model of the backup SRAM: 2 KiB in process memory, or the first 2 KiB of a file mapped
// shared, so that what the firmware writes survives a reset, a crash and a power removal of the
// simulator. In the simulator the file is bkpsram.bin of the state directory, of the backup
// domain's lifetime: losing the backup domain removes it, and the next start finds zeros.
//
// Modelled: the bus clock (AHB1ENR BKPSRAMEN; without it reads give 0 and writes are dropped) and
// the backup domain's write protection (PWR DBP; without it writes are dropped). Each write is
// traced, and so is each dropped one.
//
// The control channel reads and writes the content as a debug probe does (verb "bkpsram").
//
// Left out: the erase on a tamper event, ECC, and the protection of the region by privilege or
// security.
#include "bkpsram_model.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include <mcu/bkpsram.h>
#include <mcu/rcc.h>

#include "backup_domain_model.h"
#include "rcc_model.h"
#include "sim_mapped_file.h"
#include "sim_control.h"
#include "sim_state.h"
#include "sim_trace.h"

namespace {

struct Memory {
    uint8_t bytes[kMcuBkpsramSize];
};

struct State {
    std::mutex mutex;
    SimMappedRecord<Memory> memory;
};

State& state() {
    static State s;
    return s;
}

constexpr char kFile[] = "bkpsram.bin";
const SimStateFile kFiles[] = {{kFile, SimLifetimeBackupDomain}};

bool attach(std::string* error) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.memory.attach_state_file(kFile, error);
}

void power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.memory.clear_memory();
}

bool clocked() {
    return rcc_model_peek(McuRccRegisterAhb1enr) & kRccAhb1enrBkpsramen;
}

// Whether a write of `size` bytes at `offset` reaches the memory; traces it either way.
bool admit_write(size_t offset, size_t size, uint32_t value) {
    const char* refused = nullptr;
    if (offset > kMcuBkpsramSize - size || offset % size != 0) {
        refused = "out-of-range";
    } else if (!clocked()) {
        refused = "unclocked";
    } else if (!backup_domain_model_writes_allowed()) {
        refused = "backup-domain-protected";
    }
    SimTrace trace("bkpsram", refused ? "write-dropped" : "write");
    trace.u32("offset", static_cast<uint32_t>(offset))
        .u32("size", static_cast<uint32_t>(size))
        .hex("value", value);
    if (refused) trace.str("reason", refused);
    trace.emit();
    return refused == nullptr;
}

template <typename T>
T load(size_t offset) {
    if (offset > kMcuBkpsramSize - sizeof(T) || offset % sizeof(T) != 0 || !clocked()) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    T v;
    memcpy(&v, s.memory.get()->bytes + offset, sizeof v);
    return v;
}

template <typename T>
void store(size_t offset, T value) {
    if (!admit_write(offset, sizeof(T), value)) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    memcpy(s.memory.get()->bytes + offset, &value, sizeof value);
}

// The control channel reaches the content as a debug probe does: past the bus clock and the
// write protection that gate the core's accesses.
bool bkpsram_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t offset = 0, count = 1;
    if (args.size() < 2 || !sim_control_parse_u32(args[1], kMcuBkpsramSize - 1, &offset))
        return reply->usage();
    if (args[0] == "read" && args.size() <= 3) {
        if (args.size() == 3 && (!sim_control_parse_u32(args[2], kMcuBkpsramSize, &count) ||
                                 count == 0 || count > kMcuBkpsramSize - offset))
            return reply->error("the range leaves the backup SRAM");
        State& s = state();
        std::lock_guard lk(s.mutex);
        std::string text;
        char byte[4];
        for (uint32_t i = 0; i < count; ++i) {
            snprintf(byte, sizeof byte, i ? " %02x" : "%02x", s.memory.get()->bytes[offset + i]);
            text += byte;
        }
        return reply->ok(text);
    }
    if (args[0] == "write" && args.size() >= 3) {
        if (args.size() - 2 > kMcuBkpsramSize - offset)
            return reply->error("the range leaves the backup SRAM");
        uint8_t bytes[kMcuBkpsramSize];
        for (size_t i = 2; i < args.size(); ++i) {
            uint32_t value = 0;
            if (!sim_control_parse_u32(args[i], 0xFF, &value)) return reply->usage();
            bytes[i - 2] = static_cast<uint8_t>(value);
        }
        const uint32_t size = static_cast<uint32_t>(args.size() - 2);
        {
            State& s = state();
            std::lock_guard lk(s.mutex);
            memcpy(s.memory.get()->bytes + offset, bytes, size);
        }
        SimTrace("bkpsram", "probe-write").u32("offset", offset).u32("size", size).emit();
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"bkpsram",
     "bkpsram read OFFSET [COUNT]  the content from OFFSET, COUNT bytes in hex (default 1)\n"
     "bkpsram write OFFSET BYTE... bytes written from OFFSET, as a debug probe does",
     bkpsram_verb},
};

}  // namespace

SIM_MODEL(bkpsram_model) = {
    .name = "bkpsram",
    .verbs = kVerbs,
    .state_files = kFiles,
    .attach = attach,
    .flush = bkpsram_model_flush,
    .power_on = power_on,
};

uint8_t mcu_bkpsram_read8(size_t offset) {
    return load<uint8_t>(offset);
}
uint32_t mcu_bkpsram_read32(size_t offset) {
    return load<uint32_t>(offset);
}
void mcu_bkpsram_write8(size_t offset, uint8_t value) {
    store(offset, value);
}
void mcu_bkpsram_write32(size_t offset, uint32_t value) {
    store(offset, value);
}

uint8_t* bkpsram_model_memory(void) {
    return state().memory.get()->bytes;
}

bool bkpsram_model_attach_file(const char* path) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    std::string error;
    return s.memory.attach(path, &error);
}

void bkpsram_model_flush(void) {
    state().memory.flush();
}

void bkpsram_model_detach(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.memory.detach();
}
