// Host model of the true random-number generator (RNG).
//
// Modelled: the enable; the bus clock (AHB2 RNGEN: without it the registers read zero) and the
// kernel clock (HSI48 running and selected for the RNG: without it a clock error is current while
// the generator is enabled); the data-ready flag (set while enabled with both clocks and no error
// current: words come at once); the latched error flags, cleared by the firmware; the recovery
// from a seed error as the RM describes it (clear the flag, then read 12 words); injected seed
// and clock errors. Words come from the host's random source, or from a generator seeded by
// --rng-seed for reproducible runs.
//
// Left out: the conditioning configuration, the health-test settings, the interrupt.
#include "rng_model.h"

#include <sys/random.h>

#include <mutex>
#include <string>

#include <mcu/rcc.h>
#include <mcu/rng.h>

#include "rcc_model.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kRngBusEnable = 1u << 18;  // AHB2ENR1.RNGEN
constexpr uint32_t kSeedRecoveryWords = 12;

struct State {
    std::mutex mutex;
    bool enabled = false;
    bool clock_error_injected = false;
    bool clock_error_flag = false;  // CEIS
    bool seed_error = false;        // SECS
    bool seed_error_flag = false;   // SEIS
    uint32_t recovery_reads = 0;    // words read since SEIS was cleared during a seed error
    uint32_t words_read = 0;
    bool seeded = false;
    uint64_t seed = 0;
};

State& state() {
    static State s;
    return s;
}

bool bus_clock_on() {
    return rcc_model_peek(McuRccRegisterAhb2enr1) & kRngBusEnable;
}

bool kernel_clock_on() {
    const uint32_t sel = rcc_model_peek(McuRccRegisterCcipr2) & kRccCcipr2RngselMask;
    const bool hsi48 = rcc_model_peek(McuRccRegisterCr) & kRccCrHsi48rdy;
    // HSI48 or HSI48 / 2; HSI16 (selection 2) also clocks it, but too slowly for its checks.
    return hsi48 && sel != (2u << kRccCcipr2RngselShift) && sel != (3u << kRccCcipr2RngselShift);
}

bool clock_error_locked(State& s) {
    const bool current = s.enabled && (s.clock_error_injected || !kernel_clock_on());
    if (current) s.clock_error_flag = true;
    return current;
}

uint32_t next_word(State& s) {
    if (s.seeded) {
        // splitmix64
        uint64_t z = (s.seed += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>(z ^ (z >> 31));
    }
    uint32_t word = 0;
    while (getrandom(&word, sizeof word, 0) != sizeof word) {
    }
    return word;
}

bool apply_seed(const std::string& value, void*, std::string* expected) {
    *expected = "a number";
    uint32_t seed = 0;
    if (!sim_control_parse_u32(value, UINT32_MAX, &seed)) return false;
    State& s = state();
    s.seeded = true;
    s.seed = seed;
    return true;
}

bool rng_verb(const SimControlArgs& args, SimControlReply* reply) {
    bool on = false;
    if (args.size() == 1 && args[0] == "seed-error") {
        rng_model_inject_seed_error();
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "clock-error" && sim_control_parse_on_off(args[1], &on)) {
        rng_model_set_clock_error(on);
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "reads")
        return reply->ok(std::to_string(rng_model_words_read()));
    return reply->usage();
}

const SimOption kOptions[] = {
    {"rng-seed",
     "  --rng-seed=N           random words from a generator seeded with N (reproducible runs)\n"
     "                         instead of the host's random source\n",
     apply_seed, nullptr, false},
};

const SimControlVerb kVerbs[] = {
    {"rng",
     "rng seed-error               the generator reports a seed error until it has recovered\n"
     "rng clock-error on|off       the generator reports a clock error for as long as it is on\n"
     "rng reads                    words read since power-on",
     rng_verb},
};

void rng_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.enabled = s.clock_error_injected = s.clock_error_flag = false;
    s.seed_error = s.seed_error_flag = false;
    s.recovery_reads = s.words_read = 0;
}

}  // namespace

SIM_MODEL(rng_model) = {
    .name = "rng",
    .options = kOptions,
    .verbs = kVerbs,
    .power_on = rng_power_on,
};

void mcu_rng_set_enabled(bool enabled) {
    if (!bus_clock_on()) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.enabled = enabled;
}

bool mcu_rng_data_ready(void) {
    if (!bus_clock_on()) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.enabled && !clock_error_locked(s) && !s.seed_error;
}

bool mcu_rng_clock_error_current(void) {
    if (!bus_clock_on()) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return clock_error_locked(s);
}

bool mcu_rng_seed_error_current(void) {
    if (!bus_clock_on()) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.seed_error;
}

void mcu_rng_clear_clock_error_flag(void) {
    if (!bus_clock_on()) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.clock_error_flag = false;
}

void mcu_rng_clear_seed_error_flag(void) {
    if (!bus_clock_on()) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.seed_error_flag = false;
    s.recovery_reads = 0;
}

uint32_t mcu_rng_read_data(void) {
    if (!bus_clock_on()) return 0;
    State& s = state();
    bool recovered = false;
    uint32_t word;
    {
        std::lock_guard lk(s.mutex);
        ++s.words_read;
        word = next_word(s);
        if (s.seed_error && !s.seed_error_flag && ++s.recovery_reads >= kSeedRecoveryWords) {
            s.seed_error = false;
            recovered = true;
        }
    }
    if (recovered) SimTrace("rng", "seed-recovered").emit();
    return word;
}

void rng_model_inject_seed_error(void) {
    sim_require_model_context("rng_model_inject_seed_error");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.seed_error = s.seed_error_flag = true;
        s.recovery_reads = 0;
    }
    SimTrace("rng", "seed-error").emit();
}

void rng_model_set_clock_error(bool on) {
    sim_require_model_context("rng_model_set_clock_error");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.clock_error_injected = on;
    }
    SimTrace("rng", "clock-error").flag("on", on).emit();
}

uint32_t rng_model_words_read(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.words_read;
}
