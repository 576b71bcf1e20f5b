// Host model of the flash controller's non-secure programming side, the user option bytes and the
// OTP area.
//
// Modelled:
// - the key sequences: the control register's lock (set at reset) opens with its two keys in
//   order; the option bytes' lock opens with theirs once the control register is open; a wrong
//   key, the wrong order or a key written while open locks the register until the next reset.
//   Setting LOCK locks the option bytes too. While locked, control and option-register writes are
//   ignored;
// - quad-word programming of the OTP area: with PG set, each word store goes into the write
//   buffer of its 16-byte quad word; WDW is set while the buffer holds part of a quad word; the
//   fourth word starts the programming, which keeps BSY set for a while (board time) and then
//   sets EOP. The errors, each of which programs nothing: PGSERR for a store without PG or while
//   an earlier error flag is still set, for PG cleared with a partial quad word (the buffer is
//   dropped) and for burst programming (not modelled); PGAERR for a store outside the buffer's
//   quad word (the buffer is dropped) or at an address that is not word aligned; PROGERR for a
//   quad word that is not blank, unless the new data is all zeros; WRPERR for a store outside the
//   OTP area (the main flash array is not modelled);
// - the option bytes: the option register is loaded from their non-volatile cells at reset;
//   OPTSTRT keeps BSY set for a while and then stores the register's value; OBL_LAUNCH loads the
//   cells, which resets the device (a system reset of the simulator);
// - injected faults: a controller that stays busy, an operation that fails with given flags.
//
// The OTP area takes the data when the programming starts (not when BSY ends). Left out: erase,
// the main flash array, the secure side, interrupts, ECC, write protection areas.
//
// In the simulator the OTP area is otp.bin and the option bytes option_bytes.bin (four bytes,
// little-endian) of the state directory, both non-volatile, mapped shared so that what is
// programmed is in the file at once.
#include "flash_model.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <mutex>

#include <mcu/flash.h>

#include "sim_board_config.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_mapped_file.h"
#include "sim_power.h"
#include "sim_state.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr uint64_t kQuadWordProgramNs = 100000;  // 100 µs
constexpr uint64_t kOptionProgramNs = 5000000;   // 5 ms
constexpr uint32_t kQuadWord = 16;
constexpr char kOtpFile[] = "otp.bin";
constexpr char kOptionFile[] = "option_bytes.bin";
constexpr char kPa15Key[] = "pa15-pullup-option";

// A block of bytes that is either process memory or a file mapped shared.
struct Region {
    uint8_t* data;
    size_t size;
    bool mapped = false;
};

// The controller's registers and what is under way; all of it back to its reset values at a
// power-on.
struct Registers {
    bool locked = true;
    bool option_locked = true;
    bool locked_until_reset = false;
    bool options_locked_until_reset = false;
    bool key1_seen = false;
    bool option_key1_seen = false;
    bool programming = false;
    bool burst = false;
    uint32_t flags = 0;  // EOP and the error flags, latched
    uint64_t busy_until_ns = 0;
    bool eop_due = false;
    bool busy_stuck = false;
    uint32_t fail_next = 0;
    // The write buffer: the quad word being filled and which of its words have come.
    bool buffer_open = false;
    uint32_t buffer_address = 0;
    uint32_t buffer_words[4] = {};
    uint32_t buffer_filled = 0;
    uint32_t quad_words = 0;
    // The option register, loaded from the option bytes' cells at reset, and a store under way.
    uint32_t option_register = kFlashModelBoardOptionBytes;
    bool option_store_due = false;
    uint32_t option_value_due = 0;
};

struct State {
    std::mutex mutex;
    Registers r;
};

State& state() {
    static State s;
    return s;
}

constexpr std::array<uint8_t, kMcuOtpSize> blank_otp() {
    std::array<uint8_t, kMcuOtpSize> bytes{};
    bytes.fill(0xFF);
    return bytes;
}

constexpr std::array<uint8_t, 4> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Process memory until files are attached.
alignas(16) std::array<uint8_t, kMcuOtpSize> g_otp_memory = blank_otp();
alignas(4) std::array<uint8_t, 4> g_option_memory = le32(kFlashModelBoardOptionBytes);
Region g_otp = {g_otp_memory.data(), kMcuOtpSize};
Region g_options = {g_option_memory.data(), g_option_memory.size()};

uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t stored_options() {
    return get_le32(g_options.data);
}

void release(Region* r, uint8_t* memory) {
    if (r->mapped) sim_mapped_file_close(r->data, r->size);
    r->data = memory;
    r->mapped = false;
}

// Maps `size` bytes of `path`; bytes the file lacks are written from `initial` first.
bool map_region(const std::string& path, const uint8_t* initial, size_t size, Region* out,
                std::string* error) {
    void* map = sim_mapped_file_open(path.c_str(), size, initial);
    if (map == nullptr) {
        *error = "cannot map " + path + ": " + strerror(errno);
        return false;
    }
    out->data = static_cast<uint8_t*>(map);
    out->size = size;
    out->mapped = true;
    return true;
}

// Completes what the board time says has finished: the end of operation, the option bytes'
// store.
void settle(State& s, uint64_t now) {
    if (s.r.busy_until_ns == 0 || now < s.r.busy_until_ns) return;
    s.r.busy_until_ns = 0;
    if (s.r.eop_due) s.r.flags |= kFlashSrEop;
    s.r.eop_due = false;
    if (s.r.option_store_due) {
        put_le32(g_options.data, s.r.option_value_due);
        s.r.option_store_due = false;
        SimTrace("flash", "option-stored").hex("optr", s.r.option_value_due).emit();
    }
}

bool busy(const State& s, uint64_t now) {
    return s.r.busy_stuck || (s.r.busy_until_ns != 0 && now < s.r.busy_until_ns);
}

void fail(State& s, uint32_t flag, uint32_t address) {
    s.r.flags |= flag;
    SimTrace("flash", "error").hex("flags", flag).hex("address", address).emit();
}

void drop_buffer(State& s) {
    s.r.buffer_open = false;
    s.r.buffer_filled = 0;
}

// The fourth word of a quad word has come.
void program_quad_word(State& s, uint64_t now) {
    const uint32_t address = s.r.buffer_address;
    drop_buffer(s);
    if (s.r.fail_next) {
        fail(s, s.r.fail_next, address);
        s.r.fail_next = 0;
        return;
    }
    uint8_t* target = g_otp.data + (address - kMcuOtpAddress);
    bool blank = true, zeros = true;
    for (int i = 0; i < 4; ++i) {
        blank = blank && get_le32(target + 4 * i) == 0xFFFFFFFFu;
        zeros = zeros && s.r.buffer_words[i] == 0;
    }
    if (!blank && !zeros) {
        fail(s, kFlashSrProgerr, address);
        return;
    }
    for (int i = 0; i < 4; ++i) put_le32(target + 4 * i, s.r.buffer_words[i]);
    ++s.r.quad_words;
    s.r.busy_until_ns = now + kQuadWordProgramNs;
    s.r.eop_due = true;
    SimTrace("flash", "program").hex("address", address).emit();
}

std::string hex_line(size_t offset) {
    char line[80];
    int n = snprintf(line, sizeof line, "%08x:", static_cast<unsigned>(kMcuOtpAddress + offset));
    for (size_t i = 0; i < kQuadWord; ++i)
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02x",
                      g_otp.data[offset + i]);
    return line;
}

bool otp_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "dump") {
        std::lock_guard lk(state().mutex);
        for (size_t offset = 0; offset < kMcuOtpSize; offset += kQuadWord)
            reply->print(hex_line(offset));
        return reply->ok();
    }
    return reply->usage();
}

bool flash_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "options") {
        State& s = state();
        std::lock_guard lk(s.mutex);
        settle(s, sim_time_ns());
        char text[96];
        snprintf(text, sizeof text, "optr 0x%08x stored 0x%08x pa15-pullup %s",
                 static_cast<unsigned>(s.r.option_register),
                 static_cast<unsigned>(stored_options()),
                 stored_options() & kFlashOptrPa15Pupen ? "on" : "off");
        return reply->ok(text);
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"otp", "otp dump                     the OTP area, 16 bytes a line", otp_verb},
    {"flash",
     "flash options                the option register, the stored option bytes and PA15's "
     "pull-up at reset",
     flash_verb},
};

const SimStateFile kFiles[] = {{kOtpFile, SimLifetimeNonVolatile},
                               {kOptionFile, SimLifetimeNonVolatile}};

bool attach(std::string* error) {
    uint32_t options = kFlashModelBoardOptionBytes;
    std::string value;
    if (sim_board_config_get(kPa15Key, &value)) {
        bool on = false;
        if (!sim_control_parse_on_off(value, &on)) {
            *error = std::string(kSimBoardConfigFile) + ": " + kPa15Key + " is on or off, not '" +
                     value + "'";
            return false;
        }
        if (on) options = kFlashModelDeliveredOptionBytes;
    }
    return flash_model_attach_dir(sim_state_dir(), options, error);
}

void flush() {
    if (g_otp.mapped) sim_mapped_file_sync(g_otp.data, g_otp.size);
    if (g_options.mapped) sim_mapped_file_sync(g_options.data, g_options.size);
}

void power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r = Registers{};
    s.r.option_register = stored_options();
}

}  // namespace

SIM_MODEL(flash_model) = {
    .name = "flash",
    .verbs = kVerbs,
    .state_files = kFiles,
    .attach = attach,
    .flush = flush,
    .power_on = power_on,
};

void mcu_flash_write_key(uint32_t key) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.r.locked_until_reset) return;
    if (s.r.locked && !s.r.key1_seen && key == kFlashKey1) {
        s.r.key1_seen = true;
        return;
    }
    if (s.r.locked && s.r.key1_seen && key == kFlashKey2) {
        s.r.locked = s.r.key1_seen = false;
        SimTrace("flash", "unlock").emit();
        return;
    }
    s.r.locked = s.r.option_locked = s.r.locked_until_reset = true;
    SimTrace("flash", "key-error").hex("key", key).emit();
}

void mcu_flash_write_option_key(uint32_t key) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.r.locked || s.r.options_locked_until_reset) return;
    if (s.r.option_locked && !s.r.option_key1_seen && key == kFlashOptionKey1) {
        s.r.option_key1_seen = true;
        return;
    }
    if (s.r.option_locked && s.r.option_key1_seen && key == kFlashOptionKey2) {
        s.r.option_locked = s.r.option_key1_seen = false;
        SimTrace("flash", "option-unlock").emit();
        return;
    }
    s.r.option_locked = s.r.options_locked_until_reset = true;
    SimTrace("flash", "option-key-error").hex("key", key).emit();
}

bool mcu_flash_is_locked(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.locked;
}

void mcu_flash_lock(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.r.locked) return;
    s.r.locked = s.r.option_locked = true;
    s.r.key1_seen = s.r.option_key1_seen = false;
    SimTrace("flash", "lock").emit();
}

bool mcu_flash_is_option_locked(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.option_locked;
}

void mcu_flash_set_programming(bool enabled) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.r.locked) return;
    if (!enabled && s.r.buffer_open) {
        fail(s, kFlashSrPgserr, s.r.buffer_address);
        drop_buffer(s);
    }
    s.r.programming = enabled;
}

void mcu_flash_set_burst(bool enabled) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!s.r.locked) s.r.burst = enabled;
}

void mcu_flash_start_option_programming(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.r.locked || s.r.option_locked) return;
    const uint64_t now = sim_time_ns();
    settle(s, now);
    if (busy(s, now) || (s.r.flags & kFlashSrErrors)) {
        fail(s, kFlashSrPgserr, 0);
        return;
    }
    if (s.r.fail_next) {
        fail(s, s.r.fail_next, 0);
        s.r.fail_next = 0;
        return;
    }
    s.r.busy_until_ns = now + kOptionProgramNs;
    s.r.eop_due = true;
    s.r.option_store_due = true;
    s.r.option_value_due = s.r.option_register;
    SimTrace("flash", "option-program").hex("optr", s.r.option_register).emit();
}

void mcu_flash_launch_option_load(void) {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        if (s.r.locked || s.r.option_locked) return;
        settle(s, sim_time_ns());
        // What the cells hold is loaded, whether or not a programming has finished.
        s.r.option_store_due = false;
        SimTrace("flash", "option-load").hex("optr", stored_options()).emit();
    }
    sim_power_event(SimPowerEventSystemReset, "option-bytes");
}

uint32_t mcu_flash_get_status(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const uint64_t now = sim_time_ns();
    settle(s, now);
    return s.r.flags | (busy(s, now) ? kFlashSrBsy : 0) | (s.r.buffer_open ? kFlashSrWdw : 0);
}

void mcu_flash_clear_status(uint32_t flags) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    settle(s, sim_time_ns());
    s.r.flags &= ~(flags & (kFlashSrEop | kFlashSrErrors));
}

void mcu_flash_program_word(uint32_t address, uint32_t value) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const uint64_t now = sim_time_ns();
    settle(s, now);
    if (s.r.locked || !s.r.programming || s.r.burst || (s.r.flags & kFlashSrErrors)) {
        fail(s, kFlashSrPgserr, address);
        return;
    }
    if (address % 4 != 0) {
        fail(s, kFlashSrPgaerr, address);
        return;
    }
    if (address < kMcuOtpAddress || address - kMcuOtpAddress >= kMcuOtpSize) {
        fail(s, kFlashSrWrperr, address);
        return;
    }
    const uint32_t quad = address & ~(kQuadWord - 1);
    if (s.r.buffer_open && quad != s.r.buffer_address) {
        fail(s, kFlashSrPgaerr, address);
        drop_buffer(s);
        return;
    }
    if (!s.r.buffer_open) {
        s.r.buffer_open = true;
        s.r.buffer_address = quad;
        s.r.buffer_filled = 0;
    }
    const uint32_t word = (address - quad) / 4;
    s.r.buffer_words[word] = value;
    s.r.buffer_filled |= 1u << word;
    if (s.r.buffer_filled == 0xFu) program_quad_word(s, now);
}

uint32_t mcu_flash_get_option_register(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.option_register;
}

void mcu_flash_set_option_register(uint32_t value) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (!s.r.locked && !s.r.option_locked) s.r.option_register = value;
}

const volatile uint8_t* mcu_flash_otp_base(void) {
    std::lock_guard lk(state().mutex);
    return g_otp.data;
}

void flash_model_new_chip(uint32_t option_bytes) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    release(&g_otp, g_otp_memory.data());
    release(&g_options, g_option_memory.data());
    g_otp_memory = blank_otp();
    g_option_memory = le32(option_bytes);
    s.r.option_register = option_bytes;
    s.r.option_store_due = false;
}

bool flash_model_attach_dir(const std::string& dir, uint32_t option_bytes, std::string* error) {
    static constexpr std::array<uint8_t, kMcuOtpSize> kBlank = blank_otp();
    const std::array<uint8_t, 4> options = le32(option_bytes);
    Region otp = {nullptr, 0}, opt = {nullptr, 0};
    if (!map_region(dir + "/" + kOtpFile, kBlank.data(), kMcuOtpSize, &otp, error)) return false;
    if (!map_region(dir + "/" + kOptionFile, options.data(), options.size(), &opt, error)) {
        release(&otp, nullptr);
        return false;
    }
    State& s = state();
    std::lock_guard lk(s.mutex);
    release(&g_otp, g_otp_memory.data());
    release(&g_options, g_option_memory.data());
    g_otp = otp;
    g_options = opt;
    s.r.option_register = stored_options();
    s.r.option_store_due = false;
    return true;
}

uint32_t flash_model_stored_option_bytes(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    settle(s, sim_time_ns());
    return stored_options();
}

void flash_model_set_stored_option_bytes(uint32_t value) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    put_le32(g_options.data, value);
    s.r.option_register = value;
    s.r.option_store_due = false;
}

void flash_model_write_otp(size_t offset, const uint8_t* data, size_t size) {
    std::lock_guard lk(state().mutex);
    if (offset >= kMcuOtpSize || size == 0) return;
    if (size > kMcuOtpSize - offset) size = kMcuOtpSize - offset;
    memcpy(g_otp.data + offset, data, size);
}

uint32_t flash_model_quad_words_programmed(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.r.quad_words;
}

void flash_model_set_busy_stuck(bool on) {
    sim_require_model_context("flash_model_set_busy_stuck");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.r.busy_stuck = on;
    }
    SimTrace("flash", "busy-stuck").flag("on", on).emit();
}

void flash_model_fail_next_operation(uint32_t error_flags) {
    sim_require_model_context("flash_model_fail_next_operation");
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.r.fail_next = error_flags & kFlashSrErrors;
}
