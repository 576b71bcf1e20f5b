// Host model of the serial audio interface (SAI1); sai_model.h says what it models.
//
// Locks: `mutex` guards the blocks; it is taken by the DMA's beats (the data register's callback,
// with the DMA's beat lock held) and by the steps, and is held while the request lines are driven
// (the DMA model's documented order: its beat lock, a peripheral's lock, its own lock) and while
// the amplifier's gate is asked. The WAV file's own lock guards the file, which only the board
// event queue's thread and host threads write: the frames a step produces wait in `pending` until
// the step writes them out, once it holds the file's lock and has released `mutex` (order: `mutex`,
// then the file's).
#include "sai_model.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <vesk_port.h>

#include "gpdma_model.h"
#include "rcc_model.h"
#include "sim_events.h"
#include "sim_state.h"
#include "sim_time.h"
#include "sim_trace.h"

namespace {

constexpr char kWavFile[] = "audio.wav";
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kNotStopping = UINT64_MAX;
constexpr uint32_t kRequest[McuSaiBlockCount] = {kMcuGpdmaRequestSai1A, kMcuGpdmaRequestSai1B};
constexpr const char* kBlockName[McuSaiBlockCount] = {"A", "B"};
// Frames a step produces at most before it writes them out.
constexpr uint32_t kPendingFrames = 4096;
constexpr uint32_t kWavHeaderBytes = 44;
// How long reading the enable bit waits at most for the step that plays a run's last frames.
constexpr std::chrono::milliseconds kRunEndWait{200};

struct Block {
    McuSaiConfiguration configuration;
    McuSaiControl control;
    McuSaiFrame frame;
    McuSaiSlots slots;
    bool dma;
    bool stuck;
    bool playing;
    uint64_t start_ns;    // board time of the run's frame 0
    double frame_ns;      // 0: no kernel clock, no frame ever comes
    uint64_t run_frames;  // frames of this run played
    uint64_t stop_frame;  // the run ends before this frame (kNotStopping: it goes on)
    uint32_t rate_mhz;
    uint32_t fifo[kMcuSaiFifoDepth];
    uint32_t fifo_head;
    uint32_t fifo_count;
    uint32_t flags;
    uint64_t frames;
    uint64_t underruns;
    uint64_t audible_frames;
    // The FIFO ran dry with frames due: the DMA's beats get one turn of the queue, and if it is
    // still dry the frames due play silence until data comes again.
    bool dry_retry;
    bool starved;
    bool underrun_traced;
    uint32_t step_serial;  // the step event that is current carries this
    SimEventId step_event;
};

struct State {
    std::mutex mutex;
    std::condition_variable run_ended;
    Block blocks[McuSaiBlockCount] = {};
    McuSaiSyncOutput sync_output = McuSaiSyncOutputNone;
    bool pdm = false;
    SaiModelOutputGate gate = nullptr;
    void* gate_context = nullptr;
    // Block A's frames produced and not yet written out.
    int16_t pending[kPendingFrames] = {};
    uint32_t pending_count = 0;
    uint32_t pending_rate = 0;
    State();
};

// Until the block first plays, the header gives the nominal rate.
constexpr uint32_t kNominalRate = 44100;

struct Wav {
    std::mutex mutex;
    FILE* file = nullptr;
    uint32_t rate = kNominalRate;
    uint64_t data_bytes = 0;
    uint64_t bytes_since_header = 0;
};

volatile uint32_t g_data_register[McuSaiBlockCount];

void write_data_register(uint32_t value, uint8_t width, void* context);

State::State() {
    for (uint32_t b = 0; b < McuSaiBlockCount; ++b) {
        gpdma_model_map_register(
            &g_data_register[b],
            {nullptr, write_data_register, reinterpret_cast<void*>(static_cast<uintptr_t>(b))});
    }
}

State& state() {
    static State s;
    return s;
}

Wav& wav() {
    static Wav w;
    return w;
}

bool valid(McuSaiBlock block) {
    return block < McuSaiBlockCount;
}

void put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The RIFF header of 16-bit mono PCM with the sizes so far, written over the file's first bytes.
void write_header_locked(Wav& w) {
    if (w.file == nullptr) return;
    const uint32_t data = w.data_bytes > UINT32_MAX - kWavHeaderBytes
                              ? UINT32_MAX - kWavHeaderBytes
                              : static_cast<uint32_t>(w.data_bytes);
    uint8_t h[kWavHeaderBytes];
    memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 1);  // mono
    put_u32(h + 24, w.rate);
    put_u32(h + 28, w.rate * 2);
    put_u16(h + 32, 2);
    put_u16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put_u32(h + 40, data);
    fseek(w.file, 0, SEEK_SET);
    fwrite(h, 1, sizeof h, w.file);
    fseek(w.file, 0, SEEK_END);
    fflush(w.file);
    w.bytes_since_header = 0;
}

// Under the file's lock.
void write_samples(Wav& w, const int16_t* samples, uint32_t count, uint32_t rate, bool final) {
    if (w.file == nullptr) return;
    if (rate != 0 && rate != w.rate) {
        w.rate = rate;
        write_header_locked(w);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t le[2];
        put_u16(le, static_cast<uint16_t>(samples[i]));
        fwrite(le, 1, 2, w.file);
    }
    w.data_bytes += 2ull * count;
    w.bytes_since_header += 2ull * count;
    if (final || w.bytes_since_header >= 2ull * w.rate) write_header_locked(w);
}

uint32_t data_bits(McuSaiDataSize size) {
    switch (size) {
        case McuSaiDataSize8:
            return 8;
        case McuSaiDataSize10:
            return 10;
        case McuSaiDataSize20:
            return 20;
        case McuSaiDataSize24:
            return 24;
        case McuSaiDataSize32:
            return 32;
        default:
            return 16;
    }
}

// A data word as a 16-bit sample: the word's data bits, signed, scaled to 16 bits.
int16_t sample_of(const Block& b, uint32_t word) {
    const uint32_t bits = data_bits(b.configuration.data_size);
    const uint32_t shift = 32 - bits;
    const int32_t value = static_cast<int32_t>(word << shift) >> shift;
    return static_cast<int16_t>(bits >= 16 ? value >> (bits - 16) : value << (16 - bits));
}

uint32_t words_per_frame(const Block& b) {
    if (b.configuration.mono) return 1;
    const uint32_t count = b.slots.count == 0 ? 1 : b.slots.count;
    const uint32_t mask = count >= 16 ? 0xFFFFu : (1u << count) - 1;
    const uint32_t slots = static_cast<uint32_t>(__builtin_popcount(b.slots.enabled & mask));
    return slots == 0 ? 1 : slots;
}

void update_request_locked(McuSaiBlock id, const Block& b) {
    gpdma_model_set_request(kRequest[id], b.dma && b.fifo_count < kMcuSaiFifoDepth);
}

// Frames of the run begun by board time `t`.
uint64_t frames_begun(const Block& b, uint64_t t) {
    if (b.frame_ns <= 0 || t < b.start_ns) return 0;
    return static_cast<uint64_t>(static_cast<double>(t - b.start_ns) / b.frame_ns) + 1;
}

uint64_t frame_time(const Block& b, uint64_t frame) {
    return b.start_ns + static_cast<uint64_t>(static_cast<double>(frame) * b.frame_ns);
}

void step(void* context);

// Block A's frames go to the audio file at their real rate, for a listener who plays the file as
// it grows: while the block plays, board time keeps real time (it does not jump under the
// virtual clock).
void set_playing_locked(McuSaiBlock id, Block& b, bool playing) {
    if (id == McuSai1A && playing != b.playing) {
        if (playing) {
            sim_events_hold_real_time();
        } else {
            sim_events_release_real_time();
        }
    }
    b.playing = playing;
}

void schedule_step_locked(McuSaiBlock id, Block& b, uint64_t now) {
    if (b.step_event != 0) sim_events_cancel(b.step_event);
    b.step_event = 0;
    if (!b.playing || b.frame_ns <= 0) return;
    uint64_t next = b.run_frames + kSaiModelFramesPerStep - 1;
    if (b.stop_frame != kNotStopping && next > b.stop_frame - 1) next = b.stop_frame - 1;
    const uint64_t at = frame_time(b, next);
    ++b.step_serial;
    const uintptr_t token = (static_cast<uintptr_t>(b.step_serial) << 1) | id;
    b.step_event =
        sim_events_schedule(at > now ? at - now : 0, step, reinterpret_cast<void*>(token));
}

void end_run_locked(McuSaiBlock id, Block& b) {
    set_playing_locked(id, b, false);
    state().run_ended.notify_all();
    if (b.step_event != 0) sim_events_cancel(b.step_event);
    b.step_event = 0;
    SimTrace("sai", "stopped").str("block", kBlockName[id]).u64("frames", b.run_frames).emit();
}

// Plays the run's frames due by `now`: all of them (Done), or up to a FIFO that ran dry and gives
// the DMA its turn first (DmaTurn), or up to the room in `pending` for block A (Full).
enum class Produced { Done, DmaTurn, Full };
Produced produce_locked(State& s, McuSaiBlock id, uint64_t now) {
    Block& b = s.blocks[id];
    uint64_t due = frames_begun(b, now);
    if (b.stop_frame != kNotStopping && due > b.stop_frame) due = b.stop_frame;
    const uint32_t words = words_per_frame(b);
    Produced result = Produced::Done;
    while (b.run_frames < due) {
        if (id == McuSai1A && s.pending_count == kPendingFrames) {
            result = Produced::Full;
            break;
        }
        int16_t sample = 0;
        if (b.fifo_count < words && !b.starved) {
            if (!b.dry_retry) {
                b.dry_retry = true;
                result = Produced::DmaTurn;
                break;
            }
            b.dry_retry = false;
            b.starved = true;
        }
        if (b.fifo_count < words) {
            b.flags |= kMcuSaiFlagOverrunUnderrun;
            ++b.underruns;
            if (!b.underrun_traced) {
                b.underrun_traced = true;
                SimTrace("sai", "underrun")
                    .str("block", kBlockName[id])
                    .u64("frame", b.run_frames)
                    .emit();
            }
        } else {
            sample = sample_of(b, b.fifo[b.fifo_head]);
            b.fifo_head = (b.fifo_head + words) % kMcuSaiFifoDepth;
            b.fifo_count -= words;
            b.dry_retry = false;
            b.underrun_traced = false;
        }
        if (id == McuSai1A) {
            const bool audible =
                s.gate == nullptr || s.gate(frame_time(b, b.run_frames), s.gate_context);
            if (audible) ++b.audible_frames;
            s.pending[s.pending_count++] = audible ? sample : 0;
            s.pending_rate = (b.rate_mhz + 500) / 1000;
        }
        ++b.run_frames;
        ++b.frames;
    }
    update_request_locked(id, b);
    if (b.stop_frame != kNotStopping && b.run_frames >= b.stop_frame) end_run_locked(id, b);
    return result;
}

// Takes block A's pending frames out for writing.
uint32_t take_pending_locked(State& s, int16_t* out, uint32_t* rate) {
    const uint32_t n = s.pending_count;
    memcpy(out, s.pending, n * sizeof(int16_t));
    s.pending_count = 0;
    *rate = s.pending_rate;
    return n;
}

void step(void* context) {
    const auto token = reinterpret_cast<uintptr_t>(context);
    const auto id = static_cast<McuSaiBlock>(token & 1u);
    const auto serial = static_cast<uint32_t>(token >> 1);
    State& s = state();
    static int16_t out[kPendingFrames];
    for (;;) {
        uint32_t n = 0, rate = 0;
        bool again = false, final = false;
        // The file's lock is taken before the blocks' is released, so that whoever sees the frames
        // counted sees them in the file once it gets the file.
        std::unique_lock<std::mutex> file_lock;
        {
            std::lock_guard lk(s.mutex);
            Block& b = s.blocks[id];
            if (serial != b.step_serial) return;
            b.step_event = 0;
            const uint64_t now = sim_time_ns();
            const Produced p = b.playing ? produce_locked(s, id, now) : Produced::Done;
            if (p == Produced::DmaTurn) {
                ++b.step_serial;
                const uintptr_t next = (static_cast<uintptr_t>(b.step_serial) << 1) | id;
                b.step_event = sim_events_schedule(0, step, reinterpret_cast<void*>(next));
            } else if (p == Produced::Done) {
                schedule_step_locked(id, b, now);
            }
            again = p == Produced::Full;
            final = !b.playing;
            n = take_pending_locked(s, out, &rate);
            file_lock = std::unique_lock(wav().mutex);
        }
        if (n != 0 || final) write_samples(wav(), out, n, rate, final);
        file_lock.unlock();
        if (!again) return;
    }
}

void write_data_register(uint32_t value, uint8_t, void* context) {
    const auto id = static_cast<McuSaiBlock>(reinterpret_cast<uintptr_t>(context));
    State& s = state();
    std::lock_guard lk(s.mutex);
    Block& b = s.blocks[id];
    if (b.fifo_count == kMcuSaiFifoDepth) {
        SimTrace("sai", "fifo-full").str("block", kBlockName[id]).emit();
        return;
    }
    b.fifo[(b.fifo_head + b.fifo_count) % kMcuSaiFifoDepth] = value;
    ++b.fifo_count;
    b.starved = false;
    update_request_locked(id, b);
}

bool power_of_two(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

void start_run_locked(McuSaiBlock id, Block& b, uint64_t now) {
    const uint32_t kernel = rcc_model_sai1_kernel_hz();
    const uint32_t divider =
        b.configuration.master_clock_divider == 0 ? 1 : b.configuration.master_clock_divider;
    const uint32_t length = b.frame.length == 0 ? 1 : b.frame.length;
    if (!b.configuration.no_divider && !power_of_two(length)) {
        b.flags |= kMcuSaiFlagWrongClock;
        SimTrace("sai", "wrong-clock").str("block", kBlockName[id]).u32("frame", length).emit();
        return;
    }
    const uint64_t per_frame =
        static_cast<uint64_t>(divider) *
        (b.configuration.no_divider ? length : (b.configuration.oversampling_512 ? 512u : 256u));
    b.frame_ns = kernel == 0
                     ? 0
                     : static_cast<double>(per_frame) * static_cast<double>(kNsPerSecond) / kernel;
    b.rate_mhz = static_cast<uint32_t>(static_cast<uint64_t>(kernel) * 1000 / per_frame);
    set_playing_locked(id, b, true);
    b.start_ns = now;
    b.run_frames = 0;
    b.stop_frame = kNotStopping;
    b.dry_retry = false;
    b.starved = false;
    b.underrun_traced = false;
    SimTrace("sai", "enable")
        .str("block", kBlockName[id])
        .u32("kernel_hz", kernel)
        .u32("rate_mhz", b.rate_mhz)
        .emit();
    schedule_step_locked(id, b, now);
}

void sai_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (uint32_t id = 0; id < McuSaiBlockCount; ++id) {
        Block& b = s.blocks[id];
        if (b.step_event != 0) sim_events_cancel(b.step_event);
        set_playing_locked(static_cast<McuSaiBlock>(id), b, false);
        const uint32_t serial = b.step_serial + 1;
        b = Block{};
        b.stop_frame = kNotStopping;
        b.step_serial = serial;
    }
    s.sync_output = McuSaiSyncOutputNone;
    s.pdm = false;
    s.pending_count = 0;
}

bool sai_attach(std::string* error) {
    return sai_model_open_wav(sim_state_path(kWavFile), error);
}

void sai_flush() {
    Wav& w = wav();
    std::lock_guard lk(w.mutex);
    write_header_locked(w);
}

template <typename F>
void change(McuSaiBlock block, F&& f) {
    if (!valid(block)) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    f(s.blocks[block]);
}

}  // namespace

SIM_MODEL(sai_model) = {
    .name = "sai",
    .attach = sai_attach,
    .flush = sai_flush,
    .power_on = sai_power_on,
};

void mcu_sai_set_sync_output(McuSaiSyncOutput output) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.sync_output = output;
}

void mcu_sai_set_pdm(bool enabled) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.pdm = enabled;
}

void mcu_sai_configure(McuSaiBlock block, const McuSaiConfiguration* configuration) {
    const McuSaiConfiguration c = *configuration;
    change(block, [&c](Block& b) {
        b.configuration = c;
        b.configuration.master_clock_divider &= kMcuSaiMaxMasterClockDivider;
    });
}

void mcu_sai_set_control(McuSaiBlock block, const McuSaiControl* control) {
    const McuSaiControl c = *control;
    change(block, [&c](Block& b) { b.control = c; });
}

void mcu_sai_set_frame(McuSaiBlock block, const McuSaiFrame* frame) {
    const McuSaiFrame f = *frame;
    change(block, [&f](Block& b) { b.frame = f; });
}

void mcu_sai_set_slots(McuSaiBlock block, const McuSaiSlots* slots) {
    const McuSaiSlots sl = *slots;
    change(block, [&sl](Block& b) { b.slots = sl; });
}

void mcu_sai_enable(McuSaiBlock block, bool enabled) {
    if (!valid(block)) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    Block& b = s.blocks[block];
    if (b.stuck) return;
    const uint64_t now = sim_time_ns();
    if (enabled) {
        if (b.playing && b.stop_frame == kNotStopping) return;
        if (b.playing && now < frame_time(b, b.stop_frame)) {
            // Enabled again before the disable took effect: the run goes on.
            b.stop_frame = kNotStopping;
            schedule_step_locked(block, b, now);
            return;
        }
        // A run that has ended but whose last frames are not played yet plays them first (they
        // wait in `pending` for the next step to write them).
        while (b.playing && produce_locked(s, block, now) == Produced::DmaTurn) {
        }
        if (b.playing) end_run_locked(block, b);
        start_run_locked(block, b, now);
    } else if (b.playing && b.stop_frame == kNotStopping) {
        // The frame in progress ends the run.
        b.stop_frame = frames_begun(b, now);
        if (b.stop_frame == 0) b.stop_frame = 1;
        SimTrace("sai", "disable")
            .str("block", kBlockName[block])
            .u64("frame", b.stop_frame)
            .emit();
        schedule_step_locked(block, b, now);
    }
}

bool mcu_sai_is_enabled(McuSaiBlock block) {
    vesk_port_preemption_point();
    if (!valid(block)) return false;
    State& s = state();
    std::unique_lock lk(s.mutex);
    const Block& b = s.blocks[block];
    if (!b.playing) return false;
    if (b.stop_frame == kNotStopping || sim_time_ns() < frame_time(b, b.stop_frame)) return true;
    // The last frame's time has passed; the bit clears once the model has played it (its step may
    // run a little late on the host), so that the DMA is not stopped under frames still due.
    s.run_ended.wait_for(lk, kRunEndWait, [&b] { return !b.playing; });
    return b.playing;
}

void mcu_sai_set_dma(McuSaiBlock block, bool enabled) {
    if (!valid(block)) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    Block& b = s.blocks[block];
    b.dma = enabled;
    update_request_locked(block, b);
}

volatile uint32_t* mcu_sai_data_register(McuSaiBlock block) {
    (void)state();  // maps the data registers for the DMA
    return valid(block) ? &g_data_register[block] : nullptr;
}

uint32_t mcu_sai_get_flags(McuSaiBlock block) {
    if (!valid(block)) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    const Block& b = s.blocks[block];
    const bool wants = b.fifo_count < kMcuSaiFifoDepth;
    return b.flags | (wants ? kMcuSaiFlagFifoRequest : 0u);
}

void mcu_sai_clear_flags(McuSaiBlock block, uint32_t flags) {
    change(block, [flags](Block& b) {
        b.flags &= ~(flags & (kMcuSaiFlagOverrunUnderrun | kMcuSaiFlagWrongClock));
    });
}

void sai_model_set_output_gate(SaiModelOutputGate gate, void* context) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.gate = gate;
    s.gate_context = context;
}

bool sai_model_open_wav(const std::string& path, std::string* error) {
    Wav& w = wav();
    std::lock_guard lk(w.mutex);
    if (w.file != nullptr) fclose(w.file);
    w.file = fopen(path.c_str(), "w+b");
    w.rate = kNominalRate;
    w.data_bytes = 0;
    w.bytes_since_header = 0;
    if (w.file == nullptr) {
        if (error) *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    write_header_locked(w);
    return true;
}

void sai_model_close_wav(void) {
    Wav& w = wav();
    std::lock_guard lk(w.mutex);
    if (w.file == nullptr) return;
    write_header_locked(w);
    fclose(w.file);
    w.file = nullptr;
}

SaiModelBlock sai_model_block(McuSaiBlock block) {
    if (!valid(block)) return {};
    State& s = state();
    std::lock_guard lk(s.mutex);
    const Block& b = s.blocks[block];
    return SaiModelBlock{b.playing, b.dma,       b.configuration,  b.control,
                         b.frame,   b.slots,     b.rate_mhz,       b.fifo_count,
                         b.frames,  b.underruns, b.audible_frames, b.flags};
}

void sai_model_set_stuck(McuSaiBlock block, bool stuck) {
    change(block, [stuck](Block& b) { b.stuck = stuck; });
}
