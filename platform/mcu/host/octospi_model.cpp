#include "octospi_model.h"

#include <string.h>

#include <mutex>

#include "gpdma_model.h"
#include "rcc_model.h"
#include "sim_events.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

struct State {
    std::mutex mutex;
    OctospiModelState regs{};
    uint32_t flags = 0;  // TEF, TCF
    // The present transfer: the bytes taken from the data register (kept for the board), and
    // the board time its first byte was written; byte k leaves the lines at start + k byte times.
    uint8_t sent[kOctospiModelMaxTransfer] = {};
    uint32_t taken = 0;
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;  // when its last byte leaves
    uint64_t byte_ns = 0;
    SimEventId room_event = 0;
    SimEventId end_event = 0;
    OctospiModelOutput output = nullptr;
    void* output_context = nullptr;
};

State& state() {
    static State s;
    return s;
}

volatile uint8_t g_data_register;

uint64_t byte_ns_locked(const State& s) {
    const uint32_t lines_code = s.regs.lines;
    const uint32_t lines = lines_code == 0 ? 1 : 1u << (lines_code - 1);
    const uint64_t clocks_per_byte = 8 / lines;
    const uint64_t hz = rcc_model_hclk_hz() == 0 ? 1 : rcc_model_hclk_hz();
    return clocks_per_byte * (s.regs.prescaler + 1) * 1'000'000'000ull / hz;
}

// Bytes of the transfer that have left the lines by board time `t`.
uint32_t departed_locked(const State& s, uint64_t t) {
    if (!s.regs.busy || s.byte_ns == 0 || t <= s.start_ns) return 0;
    const uint64_t n = (t - s.start_ns) / s.byte_ns;
    return n < s.taken ? static_cast<uint32_t>(n) : s.taken;
}

uint32_t fifo_level_locked(const State& s, uint64_t t) {
    return s.regs.busy ? s.taken - departed_locked(s, t) : 0;
}

void room_event(void*);

// The FIFO asks for data while it has room and the transfer takes more; when it is full, it asks
// again once the lines have emptied it down to the threshold.
void update_request_locked(State& s) {
    const uint64_t now = sim_time_ns();
    const bool takes = s.regs.busy ? s.taken < s.regs.data_length : true;
    const bool room = fifo_level_locked(s, now) < kMcuOctospiFifoDepth;
    const bool on = s.regs.enabled && s.regs.indirect_write && s.regs.dma;
    gpdma_model_set_request(kMcuGpdmaRequestOctospi1, on && takes && room);
    if (on && takes && !room && s.room_event == 0) {
        const uint32_t threshold = s.regs.fifo_threshold == 0 ? 1 : s.regs.fifo_threshold;
        const uint64_t at = s.start_ns + (s.taken - kMcuOctospiFifoDepth + threshold) * s.byte_ns;
        s.room_event = sim_events_schedule_at(at, room_event, nullptr);
    }
}

void room_event(void*) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.room_event = 0;
    update_request_locked(s);
}

// Hands the transfer's bytes to the board (its end, or an abort): what to call once the lock is
// released.
struct Handover {
    OctospiModelOutput output = nullptr;
    void* context = nullptr;
    uint32_t count = 0;
    uint64_t start_ns = 0;
    uint64_t end_ns = 0;
};

Handover end_transfer_locked(State& s) {
    const uint32_t kept = s.taken < kOctospiModelMaxTransfer ? s.taken : kOctospiModelMaxTransfer;
    Handover h{s.output, s.output_context, kept, s.start_ns, s.end_ns};
    s.regs.busy = false;
    if (s.room_event != 0) sim_events_cancel(s.room_event);
    if (s.end_event != 0) sim_events_cancel(s.end_event);
    s.room_event = 0;
    s.end_event = 0;
    return h;
}

void hand_over(State& s, const Handover& h) {
    if (h.output != nullptr) h.output(s.sent, h.count, h.start_ns, h.end_ns, h.context);
}

// The transfer's last byte has left the lines.
void end_event(void*) {
    State& s = state();
    Handover h{};
    {
        std::lock_guard lk(s.mutex);
        s.end_event = 0;
        if (!s.regs.busy) return;
        h = end_transfer_locked(s);
        s.flags |= kMcuOctospiFlagTc;
        update_request_locked(s);
    }
    SimTrace("octospi", "transfer").u32("bytes", h.count).emit();
    hand_over(s, h);
}

// Takes bytes written to the data register while the FIFO has room; how many it took (all of
// them when the interface ignores writes).
uint64_t take_bytes_locked(State& s, const uint8_t* bytes, uint64_t count) {
    if (!s.regs.enabled || !s.regs.indirect_write) return count;
    const uint64_t now = sim_time_ns();
    uint64_t n = 0;
    for (; n < count; ++n) {
        if (!s.regs.busy) {
            s.regs.busy = true;
            s.taken = 0;
            s.byte_ns = byte_ns_locked(s);
            s.regs.transfers++;
            s.regs.last_start_ns = now;
            s.start_ns = now;
        } else if (s.taken >= s.regs.data_length) {
            s.regs.early_writes++;  // a byte for a transfer that has taken all its bytes
            continue;
        } else if (fifo_level_locked(s, now) >= kMcuOctospiFifoDepth) {
            break;  // the FIFO is full
        }
        if (s.taken < kOctospiModelMaxTransfer) s.sent[s.taken] = bytes[n];
        s.taken++;
        // A stream the DMA fed late (the lines would have stalled) ends a byte time after its
        // last byte.
        if (s.taken == s.regs.data_length) {
            const uint64_t nominal = s.start_ns + s.taken * s.byte_ns;
            const uint64_t at = nominal > now + s.byte_ns ? nominal : now + s.byte_ns;
            s.end_ns = at;
            s.end_event = sim_events_schedule_at(at, end_event, nullptr);
        }
    }
    update_request_locked(s);
    return n;
}

void write_byte(uint8_t byte) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    take_bytes_locked(s, &byte, 1);  // a write into a full FIFO is lost
}

uint64_t write_many(const uint8_t* data, uint64_t beats, uint8_t, void*) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return take_bytes_locked(s, data, beats);
}

void write_data_register(uint32_t value, uint8_t, void*) {
    write_byte(static_cast<uint8_t>(value));
}

struct Mapping {
    Mapping() {
        gpdma_model_map_register(&g_data_register,
                                 {nullptr, write_data_register, nullptr, write_many});
    }
};

template <typename F>
void change(F&& f) {
    static Mapping mapping;
    State& s = state();
    std::lock_guard lk(s.mutex);
    f(s);
    update_request_locked(s);
}

void octospi_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.room_event != 0) sim_events_cancel(s.room_event);
    if (s.end_event != 0) sim_events_cancel(s.end_event);
    s.room_event = 0;
    s.end_event = 0;
    s.regs = OctospiModelState{};
    s.flags = 0;
    s.taken = 0;
    gpdma_model_set_request(kMcuGpdmaRequestOctospi1, false);
}

}  // namespace

SIM_MODEL(octospi_model) = {
    .name = "octospi",
    .after = {"gpdma"},
    .power_on = octospi_power_on,
};

void octospi_model_set_output(OctospiModelOutput output, void* context) {
    change([&](State& s) {
        s.output = output;
        s.output_context = context;
    });
}

OctospiModelState octospi_model_state(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.regs;
}

void mcu_octospi_set_enabled(bool enabled) {
    change([enabled](State& s) { s.regs.enabled = enabled; });
}

bool mcu_octospi_is_enabled(void) {
    return octospi_model_state().enabled;
}

void mcu_octospi_abort(void) {
    // What has left so far reaches the board as a cut stream.
    State& s = state();
    Handover h{};
    bool cut = false;
    {
        std::lock_guard lk(s.mutex);
        if (s.regs.busy) {
            s.taken = departed_locked(s, sim_time_ns());
            s.end_ns = sim_time_ns();
            h = end_transfer_locked(s);
            cut = true;
        }
        update_request_locked(s);
    }
    if (cut) hand_over(s, h);
}

void mcu_octospi_set_prescaler(uint32_t prescaler) {
    change([prescaler](State& s) { s.regs.prescaler = prescaler & 0xFF; });
}

void mcu_octospi_set_indirect_write(uint32_t fifo_threshold_bytes) {
    change([fifo_threshold_bytes](State& s) {
        s.regs.indirect_write = true;
        s.regs.fifo_threshold = fifo_threshold_bytes;
    });
}

void mcu_octospi_set_data_phase(McuOctospiDataLines lines) {
    change([lines](State& s) { s.regs.lines = lines; });
}

void mcu_octospi_set_dma(bool enabled) {
    change([enabled](State& s) { s.regs.dma = enabled; });
}

void mcu_octospi_set_data_length(uint32_t bytes) {
    change([bytes](State& s) {
        if (!s.regs.busy) s.regs.data_length = bytes;
    });
}

void mcu_octospi_write_data8(uint8_t byte) {
    static Mapping mapping;
    write_byte(byte);
}

volatile uint8_t* mcu_octospi_data_register(void) {
    static Mapping mapping;
    return &g_data_register;
}

uint32_t mcu_octospi_get_flags(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.flags | (s.regs.busy ? kMcuOctospiFlagBusy : 0);
}

void mcu_octospi_clear_flags(uint32_t flags) {
    change([flags](State& s) { s.flags &= ~(flags & (kMcuOctospiFlagTc | kMcuOctospiFlagTe)); });
}
