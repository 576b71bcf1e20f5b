// Host model of the NS4168 amplifier's control pin; ns4168_model.h says what it models.
//
// The decoder runs at each edge of the pin and, lazily, whenever it is asked about a time: a
// latch or a switch-off that falls due while the pin holds still is applied then, stamped with the
// time it fell due. The speaker's on/off changes are kept in a short history, since the SAI model
// asks about frames that played a little before it gets to them.
#include "ns4168_model.h"

#include <mutex>

#include "gpio_model.h"
#include "sai_model.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr GpioModelPin kControlPin = gpio_model_pin('H', 3);

struct FilterMode {
    uint32_t pulses;
    uint32_t hz;
};
constexpr FilterMode kFilterModes[] = {
    {1, 28},  {3, 40},   {4, 65},    {5, 120},   {6, 240}, {7, 458},
    {8, 910}, {9, 1820}, {10, 3500}, {11, 6600}, {12, 20},
};

enum class Phase { Off, Train, On };

struct Change {
    uint64_t t_ns;
    bool audible;
};
constexpr size_t kHistory = 16;

struct State {
    std::mutex mutex;
    bool connected = false;
    bool level = false;
    uint64_t fall_ns = 0;
    uint64_t last_edge_ns = 0;
    Phase phase = Phase::Off;
    bool silenced = false;  // on, but the pin has been low long enough to mean a new train or off
    uint32_t pulses = 0;
    uint32_t trains = 0;
    Ns4168ModelState train{};
    Change history[kHistory] = {};
    size_t history_count = 0;  // entries ever written; the last kHistory are kept
};

State& state() {
    static State s;
    return s;
}

void record_locked(State& s, uint64_t t_ns, bool audible) {
    s.history[s.history_count % kHistory] = Change{t_ns, audible};
    ++s.history_count;
}

// Applies what falls due by board time `t` while the pin holds its level.
void settle_locked(State& s, uint64_t t) {
    if (s.phase == Phase::Train && s.level && t - s.train.last_rise_ns >= kNs4168ModelLatchNs) {
        const uint64_t at = s.train.last_rise_ns + kNs4168ModelLatchNs;
        s.pulses = s.train.train_pulses;
        ++s.trains;
        const uint32_t hz = ns4168_model_filter_hz(s.pulses);
        s.phase = hz != 0 ? Phase::On : Phase::Off;
        s.silenced = false;
        if (hz != 0) record_locked(s, at, true);
        SimTrace("ns4168", "mode")
            .u32("pulses", s.pulses)
            .u32("filter_hz", hz)
            .u64("at_ns", at)
            .emit();
    }
    if (s.phase == Phase::On && !s.level) {
        if (!s.silenced && t - s.fall_ns >= kNs4168ModelTrainLowNs) {
            s.silenced = true;
            record_locked(s, s.fall_ns + kNs4168ModelTrainLowNs, false);
        }
        if (t - s.fall_ns >= kNs4168ModelOffNs) {
            s.phase = Phase::Off;
            SimTrace("ns4168", "off").u64("at_ns", s.fall_ns + kNs4168ModelOffNs).emit();
        }
    }
}

bool audible_now_locked(const State& s) {
    return s.phase == Phase::On && !s.silenced;
}

void decode_edge(const GpioModelEdge* edge) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const uint64_t t = edge->t_ns;
    settle_locked(s, t);
    s.last_edge_ns = t;
    if (edge->level == s.level) return;
    s.level = edge->level;
    Ns4168ModelState& train = s.train;
    if (!edge->level) {
        if (s.phase == Phase::Train) {
            const uint64_t high = t - train.last_rise_ns;
            if (train.min_high_ns == 0 || high < train.min_high_ns) train.min_high_ns = high;
            if (high > train.max_high_ns) train.max_high_ns = high;
        }
        s.fall_ns = t;
        return;
    }
    const uint64_t low = t - s.fall_ns;
    if (low >= kNs4168ModelTrainLowNs) {
        s.phase = Phase::Train;  // an amplifier that was on is silenced by settle_locked already
        train = Ns4168ModelState{};
        train.train_pulses = 1;
        train.start_low_ns = low;
        train.first_rise_ns = t;
        train.last_rise_ns = t;
    } else if (s.phase == Phase::Train) {
        ++train.train_pulses;
        if (train.min_low_ns == 0 || low < train.min_low_ns) train.min_low_ns = low;
        if (low > train.max_low_ns) train.max_low_ns = low;
        train.last_rise_ns = t;
    }
}

void on_edge(const GpioModelEdge* edge, void*) {
    decode_edge(edge);
}

// The SAI model's output gate: was the amplifier on at board time `t`?
bool audible_at(uint64_t t, void*) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (t >= s.last_edge_ns) {
        settle_locked(s, t);
        if (s.history_count == 0 || t >= s.history[(s.history_count - 1) % kHistory].t_ns)
            return audible_now_locked(s);
    }
    const size_t kept = s.history_count < kHistory ? s.history_count : kHistory;
    for (size_t i = 0; i < kept; ++i) {
        const Change& c = s.history[(s.history_count - 1 - i) % kHistory];
        if (c.t_ns <= t) return c.audible;
    }
    return false;
}

void connect() {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        if (s.connected) return;
        s.connected = true;
    }
    gpio_model_subscribe(kControlPin, on_edge, nullptr);
    sai_model_set_output_gate(audible_at, nullptr);
}

bool ns4168_attach(std::string*) {
    connect();
    return true;
}

void ns4168_power_on() {
    connect();
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.level = gpio_model_level(kControlPin);
    s.fall_ns = 0;
    s.last_edge_ns = 0;
    s.phase = Phase::Off;
    s.silenced = false;
    s.pulses = 0;
    s.trains = 0;
    s.train = Ns4168ModelState{};
    s.history_count = 0;
}

}  // namespace

SIM_MODEL(ns4168_model) = {
    .name = "ns4168",
    .kind = SimModelKindBoard,
    .attach = ns4168_attach,
    .power_on = ns4168_power_on,
};

uint32_t ns4168_model_filter_hz(uint32_t pulses) {
    for (const FilterMode& m : kFilterModes) {
        if (m.pulses == pulses) return m.hz;
    }
    return 0;
}

void ns4168_model_edge(const GpioModelEdge* edge) {
    decode_edge(edge);
}

Ns4168ModelState ns4168_model_state_at(uint64_t t_ns) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    settle_locked(s, t_ns < s.last_edge_ns ? s.last_edge_ns : t_ns);
    Ns4168ModelState out = s.train;
    out.on = audible_now_locked(s);
    out.pulses = s.pulses;
    out.filter_hz = ns4168_model_filter_hz(s.pulses);
    out.trains = s.trains;
    return out;
}

Ns4168ModelState ns4168_model_state(void) {
    return ns4168_model_state_at(sim_time_ns());
}
