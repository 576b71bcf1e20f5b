// Host model of the general-purpose DMA controller (GPDMA1); gpdma_model.h says what it models.
//
// Locks: `beat` is held while a channel moves data (and by a suspend or reset, which so wait for
// the beat in progress); `mutex` guards the registers and the request lines and is never held
// while a peripheral's register is reached; `line_mutex` keeps the interrupt lines' levels in
// the order they were computed. Order: beat, then a peripheral's own lock, then mutex.
#include "gpdma_model.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <mutex>
#include <string>

#include <vesk_port.h>

#include "irq_ctrl.h"
#include "sim_control.h"
#include "sim_events.h"
#include "sim_trace.h"

namespace {

constexpr uint32_t kChannels = kMcuGpdmaChannelCount;
// Beats one service of the queue moves before it lets other events run.
constexpr uint32_t kBeatsPerService = 4096;
// Widths are accepted at enable only as 1, 2 or 4 bytes, and a beat is the wider of the two, so
// one beat's data fits in this many bytes.
constexpr uint32_t kMaxBeat = 4;

// One channel's registers together with the model's own bookkeeping. Zero-initialized, so a
// channel starts disabled, unsuspended and with no flags.
struct Channel {
    bool enabled;
    bool suspended;
    // Kept within kMcuGpdmaEventMask by every firmware write. IDLE is never stored: readers add it
    // whenever `enabled` is false.
    uint32_t flags;  // TC, HT, DTE, ULE, USE, SUSP, TO (IDLE is computed)
    uint32_t interrupts;
    McuGpdmaPriority priority;
    // Stored as bit 0 only. Nothing in the data movement reads it.
    uint32_t link_port;
    McuGpdmaTransfer transfer;
    // An index into `requests`. mcu_gpdma_set_request wraps out-of-range values with a modulo, so
    // it is always a valid index.
    uint32_t request;
    McuGpdmaRequestMode request_mode;
    // Bytes still to move in the present block. It counts down by whole beats, and zero means the
    // block is done or was never set.
    uint32_t block_length;
    uintptr_t source;
    uintptr_t destination;
    // The linked-list item loaded when the present block ends, or at enable when no block length
    // was set. Null means the channel stops after this block.
    const McuGpdmaNode* next;
    // Progress of the current block and since the last reset.
    uint32_t block_start;
    bool half_reported;
    uint32_t blocks;
    uint64_t bytes;
    // Lets a reader of gpdma_model_channel tell how many bytes moved since the firmware last
    // looked at the flags.
    uint64_t bytes_at_flags_read;  // `bytes` when the firmware last read the flags
    // Changed by every enable, abort and reset: a beat begun before does not count.
    uint32_t generation;
    // At most one service event is queued per channel. The flag is set when one is queued and
    // cleared when it starts.
    bool service_scheduled;
    // The same one-queued-at-a-time rule, for interrupt-line syncs.
    bool line_sync_scheduled;
    // The level last handed to the interrupt controller. Syncs compare against it, so the
    // controller is only told about changes.
    bool line_level;
    // Counts mcu_gpdma_channel_reset calls. It survives a channel reset but is cleared at
    // power-on.
    uint32_t resets;
};

struct State {
    std::mutex beat;
    std::mutex mutex;
    std::mutex line_mutex;
    Channel channels[kChannels] = {};
    bool requests[kGpdmaModelRequestCount] = {};
    // Who is told when a channel on a counted request changes (gpdma_model_watch_request).
    struct Watch {
        uint32_t request;
        void (*changed)(void*);
        void* context;
    };
    // Holds one watch per request. A registration for a request not yet present, once all four
    // slots are taken, is not kept.
    std::array<Watch, 4> watches{};
    size_t watch_count = 0;
    // Called before a channel's line goes from low to high, with no lock of this model held.
    void (*before_interrupt)(void*) = nullptr;
    void* before_interrupt_context = nullptr;
};

State& state() {
    static State s;
    return s;
}

struct Mapping {
    const volatile void* address;
    GpdmaModelRegister reg;
};

struct Registers {
    std::mutex mutex;
    std::array<Mapping, kGpdmaModelMaxRegisters> rows{};
    size_t count = 0;
};

Registers& registers() {
    static Registers r;
    return r;
}

// Linear search by exact address. `reg` may be null to ask only whether the address is mapped.
// Takes only the table's own lock, so it can run while State's mutex is not held.
bool find_register(uintptr_t address, GpdmaModelRegister* reg) {
    Registers& r = registers();
    std::lock_guard lk(r.mutex);
    for (size_t i = 0; i < r.count; ++i) {
        if (reinterpret_cast<uintptr_t>(r.rows[i].address) == address) {
            if (reg != nullptr) *reg = r.rows[i].reg;
            return true;
        }
    }
    return false;
}

bool valid(uint32_t channel) {
    return channel < kChannels;
}

// Example: a 1-byte source into a 4-byte destination gives a 4-byte beat, which is four 1-byte
// reads followed by one 4-byte write.
uint32_t beat_of(const McuGpdmaTransfer& t) {
    return t.source_width > t.destination_width ? t.source_width : t.destination_width;
}

bool width_ok(uint8_t width) {
    return width == 1 || width == 2 || width == 4;
}

// Caller holds `mutex`. A software-request channel runs on its own; any other runs only while its
// request line is asserted.
bool runnable_locked(const State& s, const Channel& c) {
    if (!c.enabled || c.suspended || c.block_length == 0) return false;
    return c.request_mode == McuGpdmaRequestSoftware ||
           (c.request < kGpdmaModelRequestCount && s.requests[c.request]);
}

void service(void* context);

// Does nothing if a service is already queued or the channel cannot run yet. The channel index
// travels in the event's context pointer.
void schedule_service_locked(State& s, uint32_t channel) {
    Channel& c = s.channels[channel];
    if (c.service_scheduled || !runnable_locked(s, c)) return;
    c.service_scheduled = true;
    sim_events_schedule(0, service, reinterpret_cast<void*>(static_cast<uintptr_t>(channel)));
}

// Example: flags TC|HT with only TC enabled gives a high line. Clearing TC, or disabling its
// interrupt, lowers it.
bool line_level_locked(const Channel& c) {
    return (c.flags & c.interrupts & kMcuGpdmaEventMask) != 0;
}

// The hook is picked under the mutex, but only for a rising edge as seen at that moment, and it is
// called after the mutex is released. The level is then recomputed under `line_mutex`, which stays
// held through irq_ctrl_set_level, so two syncs cannot hand the controller their levels in the
// wrong order.
void sync_line_now(uint32_t channel) {
    State& s = state();
    void (*hook)(void*) = nullptr;
    void* hook_context = nullptr;
    {
        std::lock_guard lk(s.mutex);
        const Channel& c = s.channels[channel];
        if (!c.line_level && line_level_locked(c)) {
            hook = s.before_interrupt;
            hook_context = s.before_interrupt_context;
        }
    }
    if (hook != nullptr) hook(hook_context);
    std::lock_guard line_lk(s.line_mutex);
    bool level;
    {
        std::lock_guard lk(s.mutex);
        Channel& c = s.channels[channel];
        // Cleared before the comparison, so any later change can queue another sync.
        c.line_sync_scheduled = false;
        level = line_level_locked(c);
        if (level == c.line_level) return;
        c.line_level = level;
    }
    irq_ctrl_set_level(gpdma_model_channel_line(channel), level);
}

void sync_line_event(void* context) {
    sync_line_now(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
}

// The channel's interrupt line follows its flags. The controller model gives its lines from
// model context; a change the firmware made (a flag cleared, an interrupt enabled) is carried
// there by the event queue.
void sync_line(uint32_t channel) {
    // From model context the line is set at once. From firmware context a sync is queued, unless
    // one is already queued or the line already has the right level.
    if (!vesk_port_in_firmware_context()) {
        sync_line_now(channel);
        return;
    }
    State& s = state();
    std::lock_guard lk(s.mutex);
    Channel& c = s.channels[channel];
    if (c.line_sync_scheduled || line_level_locked(c) == c.line_level) return;
    c.line_sync_scheduled = true;
    sim_events_schedule(0, sync_line_event,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(channel)));
}

// Ends the transfer with an error flag.
void fail_locked(uint32_t channel, Channel& c, uint32_t flag, const char* what) {
    c.flags |= flag;
    c.enabled = false;
    SimTrace("gpdma", "error").u32("channel", channel).str("error", what).emit();
}

// Loads a linked-list item into the channel; false (ULE set, channel stopped) for an item that
// cannot be taken.
bool load_item_locked(uint32_t channel, Channel& c, const McuGpdmaNode* item) {
    // The item's words are, in order: byte count, source, destination and next item. Example: with
    // a 4-byte beat, a 6-byte item is refused with ULE, and so is a 0-byte one.
    const uint32_t bytes = static_cast<uint32_t>(item->words[0]);
    if (bytes == 0 || bytes > kMcuGpdmaMaxBlockLength || bytes % beat_of(c.transfer) != 0) {
        fail_locked(channel, c, kMcuGpdmaFlagUle, "item");
        return false;
    }
    c.block_length = bytes;
    c.source = item->words[1];
    c.destination = item->words[2];
    // An item whose next word points back to itself makes a one-item loop, which skip_loop_turns
    // can shortcut.
    c.next = reinterpret_cast<const McuGpdmaNode*>(item->words[3]);
    c.block_start = bytes;
    c.half_reported = false;
    return true;
}

// A mapped register is read through its callback, and with no read callback it reads as 0. Any
// other address is read as plain host memory.
void read_side(uintptr_t address, uint8_t width, uint8_t* out) {
    GpdmaModelRegister reg{};
    if (find_register(address, &reg)) {
        const uint32_t v = reg.read ? reg.read(width, reg.context) : 0;
        memcpy(out, &v, width);
    } else {
        memcpy(out, reinterpret_cast<const void*>(address), width);
    }
}

// A mapped register is written through its callback, and with no write callback the write is
// dropped. Any other address is written as plain host memory.
void write_side(uintptr_t address, uint8_t width, const uint8_t* in) {
    GpdmaModelRegister reg{};
    if (find_register(address, &reg)) {
        uint32_t v = 0;
        memcpy(&v, in, width);
        if (reg.write) reg.write(v, width, reg.context);
    } else {
        memcpy(reinterpret_cast<void*>(address), in, width);
    }
}

// A copy of what a beat needs, taken under `mutex`, so the data can be moved without holding it.
// The mutex must not be held while a peripheral's register is reached.
struct Beat {
    uint32_t generation;
    uint32_t unit;
    McuGpdmaTransfer transfer;
    uintptr_t source;
    uintptr_t destination;
};

// Moves up to `limit` beats of the channel while it may (by its request line, or, for counted
// requests, regardless of it); the beats moved. With the beat lock held.
uint64_t move_beats(uint32_t channel, uint64_t limit, bool counted) {
    State& s = state();
    uint64_t n = 0;
    for (;; ++n) {
        Beat b{};
        uint64_t left = 0;
        {
            std::lock_guard lk(s.mutex);
            Channel& c = s.channels[channel];
            // Counted service ignores the request line, because the caller has already said how
            // many requests came.
            if (counted ? !(c.enabled && !c.suspended && c.block_length != 0)
                        : !runnable_locked(s, c))
                break;
            if (n == limit) break;
            // A zero source or destination stops the channel with DTE before any data is moved.
            if (c.source == 0 || c.destination == 0) {
                fail_locked(channel, c, kMcuGpdmaFlagDte, "address");
                break;
            }
            b = Beat{c.generation, beat_of(c.transfer), c.transfer, c.source, c.destination};
            left = c.block_length / b.unit;
        }
        const McuGpdmaTransfer& t = b.transfer;
        // Memory into a register that takes many beats at once: as many as it takes now.
        uint64_t k = 1;
        GpdmaModelRegister reg{};
        // The bulk path needs an incrementing memory source into a fixed destination that has
        // write_many, with equal widths and a source that is not itself a mapped register. It asks
        // for at most the beats left in the block and in the limit.
        if (t.source_increment && !t.destination_increment &&
            t.source_width == t.destination_width && find_register(b.destination, &reg) &&
            reg.write_many != nullptr && !find_register(b.source, nullptr)) {
            const uint64_t want = left < limit - n ? left : limit - n;
            k = reg.write_many(reinterpret_cast<const uint8_t*>(b.source), want,
                               t.destination_width, reg.context);
            // The register takes nothing more now. Nothing is counted, and the channel waits for
            // its next service.
            if (k == 0) break;
        } else {
            // A single beat. Example: a 4-byte beat with an incrementing 1-byte source reads
            // source+0 through source+3, while a fixed source is read four times at the same
            // address.
            uint8_t data[kMaxBeat] = {};
            for (uint32_t i = 0; i < b.unit; i += t.source_width)
                read_side(b.source + (t.source_increment ? i : 0), t.source_width, data + i);
            for (uint32_t i = 0; i < b.unit; i += t.destination_width)
                write_side(b.destination + (t.destination_increment ? i : 0), t.destination_width,
                           data + i);
        }
        std::lock_guard lk(s.mutex);
        Channel& c = s.channels[channel];
        // An enable, abort or reset came while the data moved. The moved data is not counted, and
        // the pass stops.
        if (c.generation != b.generation) break;
        // The loop's own ++n adds the last of the k beats.
        n += k - 1;
        if (t.source_increment) c.source += k * b.unit;
        if (t.destination_increment) c.destination += k * b.unit;
        c.block_length -= static_cast<uint32_t>(k * b.unit);
        c.bytes += k * b.unit;
        // Example: for a 100-byte block, HT is set once 50 bytes have moved (50×2 ≥ 100), and not
        // at 48.
        if (!c.half_reported && (c.block_start - c.block_length) * 2 >= c.block_start) {
            c.half_reported = true;
            c.flags |= kMcuGpdmaFlagHt;
        }
        if (c.block_length != 0) continue;
        c.flags |= kMcuGpdmaFlagTc;
        ++c.blocks;
        SimTrace("gpdma", "block")
            .u32("channel", channel)
            .u32("bytes", c.block_start)
            .u32("blocks", c.blocks)
            .emit();
        // If the next item is refused, the channel is left stopped with ULE, and the next pass's
        // run check ends the loop.
        if (c.next != nullptr) {
            load_item_locked(channel, c, c.next);
        } else {
            c.enabled = false;
            SimTrace("gpdma", "idle").u32("channel", channel).emit();
        }
    }
    return n;
}

// Moves the channel's data while it may, on the event queue's thread.
void service(void* context) {
    const auto channel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    State& s = state();
    bool more = false;
    {
        std::lock_guard beat_lk(s.beat);
        {
            std::lock_guard lk(s.mutex);
            s.channels[channel].service_scheduled = false;
        }
        more = move_beats(channel, kBeatsPerService, false) == kBeatsPerService;
    }
    if (more) {
        std::lock_guard lk(s.mutex);
        schedule_service_locked(s, channel);
    }
    sync_line(channel);
}

// Whole turns of a one-item loop that `count` counted requests would run beyond what is left of
// the present block and two more turns, skipped without moving data: the block counts, the bytes
// and the flags advance as those turns would have left them.
uint64_t skip_loop_turns(uint32_t channel, uint64_t count) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    Channel& c = s.channels[channel];
    // Source, destination and block_length are left untouched. Whole turns of a loop end where
    // they began.
    if (!c.enabled || c.next == nullptr) return 0;
    const auto* item = c.next;
    if (reinterpret_cast<const McuGpdmaNode*>(item->words[3]) != item) return 0;
    const uint32_t unit = beat_of(c.transfer);
    const uint64_t turn = item->words[0] / unit;
    const uint64_t left = c.block_length / unit;
    if (turn == 0 || count < left + 3 * turn) return 0;
    const uint64_t turns = (count - left) / turn - 2;
    c.blocks += static_cast<uint32_t>(turns);
    c.bytes += turns * turn * unit;
    c.flags |= kMcuGpdmaFlagTc | kMcuGpdmaFlagHt;
    return turns * turn;
}

// The callbacks are collected under the mutex and called after it is released, so a callback may
// call back into this model.
void notify_watchers(uint32_t channel) {
    State& s = state();
    void (*changed[4])(void*) = {};
    void* contexts[4] = {};
    size_t n = 0;
    {
        std::lock_guard lk(s.mutex);
        const Channel& c = s.channels[channel];
        if (c.request_mode == McuGpdmaRequestSoftware) return;
        for (size_t i = 0; i < s.watch_count; ++i) {
            if (s.watches[i].request != c.request) continue;
            changed[n] = s.watches[i].changed;
            contexts[n++] = s.watches[i].context;
        }
    }
    for (size_t i = 0; i < n; ++i) changed[i](contexts[i]);
}

// Changes a channel's registers under the lock.
template <typename F>
void change(uint32_t channel, F&& f) {
    if (!valid(channel)) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        f(s, s.channels[channel]);
    }
    sync_line(channel);
    notify_watchers(channel);
}

// The same for the changes that wait for a beat in progress.
template <typename F>
void change_between_beats(uint32_t channel, F&& f) {
    if (!valid(channel)) return;
    State& s = state();
    {
        std::lock_guard beat_lk(s.beat);
        std::lock_guard lk(s.mutex);
        f(s, s.channels[channel]);
    }
    sync_line(channel);
    notify_watchers(channel);
}

// Every field is reset, including `resets`. `generation` still advances, so a beat begun before
// power-on is not counted.
void gpdma_power_on() {
    State& s = state();
    std::lock_guard beat_lk(s.beat);
    std::lock_guard lk(s.mutex);
    for (Channel& c : s.channels) {
        const uint32_t generation = c.generation + 1;
        c = Channel{};
        c.generation = generation;
    }
    for (bool& r : s.requests) r = false;
}

const char* request_side(const Channel& c) {
    switch (c.request_mode) {
        case McuGpdmaRequestSourcePeripheral:
            return "from-peripheral";
        case McuGpdmaRequestDestinationPeripheral:
            return "to-peripheral";
        case McuGpdmaRequestSoftware:
            return "memory";
    }
    return "?";
}

// One line per channel: how often it has been reset since power-on (the firmware's allocator
// resets a channel when it hands it out and when it takes it back), its request line and side,
// its enabled interrupts and whether it runs.
std::string status_line(uint32_t channel) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const Channel& c = s.channels[channel];
    char line[128];
    snprintf(line, sizeof line, "channel %u resets %u request %u %s interrupts 0x%X enabled %d",
             static_cast<unsigned>(channel), static_cast<unsigned>(c.resets),
             static_cast<unsigned>(c.request), request_side(c), static_cast<unsigned>(c.interrupts),
             c.enabled ? 1 : 0);
    return line;
}

// "status" prints every channel. "status N" accepts N from 0 to kChannels−1.
bool gpdma_verb(const SimControlArgs& args, SimControlReply* reply) {
    if (args.size() == 1 && args[0] == "status") {
        for (uint32_t ch = 0; ch < kChannels; ++ch) reply->print(status_line(ch));
        return reply->ok();
    }
    uint32_t channel = 0;
    if (args.size() == 2 && args[0] == "status" &&
        sim_control_parse_u32(args[1], kChannels - 1, &channel)) {
        return reply->ok(status_line(channel));
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"gpdma",
     "gpdma status [CHANNEL]       each channel's resets, request line and side, interrupts, run",
     gpdma_verb},
};

}  // namespace

SIM_MODEL(gpdma_model) = {
    .name = "gpdma",
    .verbs = kVerbs,
    .power_on = gpdma_power_on,
};

// The scheduled flags and the line level are kept because queued events and the controller's line
// still reflect them. The sync that follows then lowers a high line, and an event already queued
// clears its own flag when it runs.
void mcu_gpdma_channel_reset(uint32_t channel) {
    change_between_beats(channel, [](State&, Channel& c) {
        const uint32_t resets = c.resets + 1, generation = c.generation + 1;
        const bool scheduled = c.service_scheduled, line_sync = c.line_sync_scheduled;
        const bool level = c.line_level;
        c = Channel{};
        c.resets = resets;
        c.generation = generation;
        c.service_scheduled = scheduled;
        c.line_sync_scheduled = line_sync;
        c.line_level = level;
    });
    // Traced only for a valid index, because `change_between_beats` ignores an invalid one without
    // saying so.
    if (valid(channel)) SimTrace("gpdma", "channel-reset").u32("channel", channel).emit();
}

// Enabling an enabled channel does nothing. A bad width or length sets USE and leaves it disabled.
// If no block length was set, the first linked item is loaded. If one was set, that block runs
// first and the list follows it.
void mcu_gpdma_channel_enable(uint32_t channel) {
    change(channel, [channel](State& s, Channel& c) {
        if (c.enabled) return;
        const McuGpdmaTransfer& t = c.transfer;
        if (!width_ok(t.source_width) || !width_ok(t.destination_width)) {
            c.flags |= kMcuGpdmaFlagUse;
            SimTrace("gpdma", "error").u32("channel", channel).str("error", "width").emit();
            return;
        }
        ++c.generation;
        c.block_start = c.block_length;
        c.half_reported = false;
        if (c.block_length == 0 && c.next != nullptr) {
            c.enabled = true;
            if (!load_item_locked(channel, c, c.next)) return;
        } else if (c.block_length == 0 || c.block_length % beat_of(t) != 0) {
            c.flags |= kMcuGpdmaFlagUse;
            SimTrace("gpdma", "error").u32("channel", channel).str("error", "length").emit();
            return;
        }
        c.enabled = true;
        SimTrace("gpdma", "enable")
            .u32("channel", channel)
            .u32("request", c.request_mode == McuGpdmaRequestSoftware ? 0 : c.request)
            .u32("bytes", c.block_length)
            .flag("linked", c.next != nullptr)
            .emit();
        // The data moves later, on the event queue's thread, not inside this call.
        schedule_service_locked(s, channel);
    });
}

bool mcu_gpdma_channel_is_enabled(uint32_t channel) {
    return gpdma_model_channel(channel).enabled;
}

// SUSP is raised only for a channel that is running. A resume queues a service, since the channel
// may have work left.
void mcu_gpdma_channel_suspend(uint32_t channel, bool suspended) {
    change_between_beats(channel, [channel, suspended](State& s, Channel& c) {
        c.suspended = suspended;
        if (suspended && c.enabled) c.flags |= kMcuGpdmaFlagSusp;
        if (!suspended) schedule_service_locked(s, channel);
    });
}

// Keeps the block's length and addresses and any TC/HT flags. The generation bump discards a beat
// in progress.
void mcu_gpdma_channel_abort(uint32_t channel) {
    change_between_beats(channel, [](State&, Channel& c) {
        c.enabled = false;
        c.suspended = false;
        c.flags &= ~kMcuGpdmaFlagSusp;
        ++c.generation;
    });
}

// Records `bytes` at this read for gpdma_model_channel. The line is not resynced here, since
// reading changes no flag.
uint32_t mcu_gpdma_get_flags(uint32_t channel) {
    if (!valid(channel)) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    Channel& c = s.channels[channel];
    c.bytes_at_flags_read = c.bytes;
    return c.flags | (c.enabled ? 0u : kMcuGpdmaFlagIdle);
}

// Only event flags can be cleared. `change` then syncs the line, which drops it if no enabled flag
// is left.
void mcu_gpdma_clear_flags(uint32_t channel, uint32_t flags) {
    change(channel, [flags](State&, Channel& c) { c.flags &= ~(flags & kMcuGpdmaEventMask); });
}

void mcu_gpdma_set_interrupts(uint32_t channel, uint32_t flags) {
    change(channel, [flags](State&, Channel& c) { c.interrupts = flags & kMcuGpdmaEventMask; });
}

void mcu_gpdma_set_priority(uint32_t channel, McuGpdmaPriority priority) {
    change(channel, [priority](State&, Channel& c) { c.priority = priority; });
}

void mcu_gpdma_set_link_port(uint32_t channel, uint32_t port) {
    change(channel, [port](State&, Channel& c) { c.link_port = port & 1u; });
}

// The transfer is copied before the lock is taken, so `transfer` need only be valid for the
// duration of the call.
void mcu_gpdma_set_transfer(uint32_t channel, const McuGpdmaTransfer* transfer) {
    const McuGpdmaTransfer t = *transfer;
    change(channel, [t](State&, Channel& c) { c.transfer = t; });
}

void mcu_gpdma_set_request(uint32_t channel, uint32_t request, McuGpdmaRequestMode mode) {
    change(channel, [request, mode](State&, Channel& c) {
        c.request = request % kGpdmaModelRequestCount;
        c.request_mode = mode;
    });
}

// Only the low 16 bits are kept. For example, 0x10004 becomes 4.
void mcu_gpdma_set_block_length(uint32_t channel, uint32_t bytes) {
    change(channel, [bytes](State&, Channel& c) { c.block_length = bytes & 0xFFFFu; });
}

uint32_t mcu_gpdma_get_block_length(uint32_t channel) {
    return gpdma_model_channel(channel).block_length;
}

void mcu_gpdma_set_source(uint32_t channel, const volatile void* address) {
    const auto a = reinterpret_cast<uintptr_t>(address);
    change(channel, [a](State&, Channel& c) { c.source = a; });
}

void mcu_gpdma_set_destination(uint32_t channel, volatile void* address) {
    const auto a = reinterpret_cast<uintptr_t>(address);
    change(channel, [a](State&, Channel& c) { c.destination = a; });
}

// The word layout matches what load_item_locked reads.
void mcu_gpdma_node_set(McuGpdmaNode* node, uint32_t bytes, const volatile void* source,
                        volatile void* destination, const McuGpdmaNode* next) {
    node->words[0] = bytes;
    node->words[1] = reinterpret_cast<uintptr_t>(source);
    node->words[2] = reinterpret_cast<uintptr_t>(destination);
    node->words[3] = reinterpret_cast<uintptr_t>(next);
}

void mcu_gpdma_set_linked_list(uint32_t channel, const McuGpdmaNode* next) {
    change(channel, [next](State&, Channel& c) { c.next = next; });
}

// Mapping an address again replaces its callbacks. Once the table is full, new addresses are not
// kept.
void gpdma_model_map_register(const volatile void* address, const GpdmaModelRegister& reg) {
    Registers& r = registers();
    std::lock_guard lk(r.mutex);
    for (size_t i = 0; i < r.count; ++i) {
        if (r.rows[i].address == address) {
            r.rows[i].reg = reg;
            return;
        }
    }
    if (r.count < r.rows.size()) r.rows[r.count++] = Mapping{address, reg};
}

// Only a rising edge queues services. After a falling edge, a running service stops at its next
// run check, because the line is down.
void gpdma_model_set_request(uint32_t request, bool asserted) {
    if (request >= kGpdmaModelRequestCount) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.requests[request] == asserted) return;
    s.requests[request] = asserted;
    if (!asserted) return;
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        const Channel& c = s.channels[ch];
        if (c.request_mode != McuGpdmaRequestSoftware && c.request == request)
            schedule_service_locked(s, ch);
    }
}

bool gpdma_model_request(uint32_t request) {
    if (request >= kGpdmaModelRequestCount) return false;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.requests[request];
}

GpdmaModelChannel gpdma_model_channel(uint32_t channel) {
    if (!valid(channel)) return {};
    State& s = state();
    std::lock_guard lk(s.mutex);
    const Channel& c = s.channels[channel];
    return GpdmaModelChannel{
        c.enabled,    c.suspended,    c.flags | (c.enabled ? 0u : kMcuGpdmaFlagIdle),
        c.interrupts, c.priority,     c.transfer,
        c.request,    c.request_mode, c.block_length,
        c.source,     c.destination,  c.next,
        c.blocks,     c.bytes,        c.bytes_at_flags_read,
    };
}

uint32_t gpdma_model_channel_resets(uint32_t channel) {
    if (!valid(channel)) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.channels[channel].resets;
}

uint32_t gpdma_model_channel_line(uint32_t channel) {
    return channel < 8 ? 29 + channel : 80 + (channel - 8);
}

// DTE, ULE and USE also stop the channel, as a real error would.
void gpdma_model_inject_flags(uint32_t channel, uint32_t flags) {
    change_between_beats(channel, [flags](State&, Channel& c) {
        c.flags |= flags & kMcuGpdmaEventMask;
        if (flags & (kMcuGpdmaFlagDte | kMcuGpdmaFlagUle | kMcuGpdmaFlagUse)) c.enabled = false;
    });
    if (valid(channel))
        SimTrace("gpdma", "inject").u32("channel", channel).hex("flags", flags).emit();
}

// The channels are chosen once, as those enabled on this request at the start. Each one is served
// `count` requests on its own. The largest number of beats any of them moved is returned, or 0
// when none is on the request.
uint64_t gpdma_model_serve_requests(uint32_t request, uint64_t count) {
    if (request >= kGpdmaModelRequestCount || count == 0) return 0;
    State& s = state();
    uint32_t channels[kChannels];
    size_t n = 0;
    {
        std::lock_guard lk(s.mutex);
        for (uint32_t ch = 0; ch < kChannels; ++ch) {
            const Channel& c = s.channels[ch];
            if (c.enabled && c.request_mode != McuGpdmaRequestSoftware && c.request == request)
                channels[n++] = ch;
        }
    }
    uint64_t moved = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t done = 0;
        {
            std::lock_guard beat_lk(s.beat);
            // What is left of the present block beat by beat, whole turns of a loop skipped, the
            // last turns beat by beat again.
            uint64_t left = 0;
            {
                std::lock_guard lk(s.mutex);
                const Channel& c = s.channels[channels[i]];
                left = c.block_length / beat_of(c.transfer);
            }
            // The first phase stops at the end of the present block, so a loop skip can start at a
            // block boundary.
            done = move_beats(channels[i], left < count ? left : count, true);
            if (done < count) done += skip_loop_turns(channels[i], count - done);
            if (done < count) done += move_beats(channels[i], count - done, true);
        }
        sync_line(channels[i]);
        if (done > moved) moved = done;
    }
    return moved;
}

// Returns the fewest requests before any channel on this request sets an enabled TC or HT. It
// returns UINT64_MAX when none will. Example for HT: a 5-beat block with 1 beat moved has half =
// 3, so 2 more beats are needed, matching move_beats' 3×2 ≥ 5.
uint64_t gpdma_model_requests_to_interrupt(uint32_t request) {
    if (request >= kGpdmaModelRequestCount) return UINT64_MAX;
    State& s = state();
    std::lock_guard lk(s.mutex);
    uint64_t nearest = UINT64_MAX;
    for (const Channel& c : s.channels) {
        if (!c.enabled || c.request_mode == McuGpdmaRequestSoftware || c.request != request)
            continue;
        const uint32_t unit = beat_of(c.transfer);
        if (c.interrupts & kMcuGpdmaFlagTc) {
            const uint64_t left = c.block_length / unit;
            if (left < nearest) nearest = left;
        }
        if ((c.interrupts & kMcuGpdmaFlagHt) && !c.half_reported) {
            // The first beat that leaves at least half of the block moved.
            const uint64_t moved = (c.block_start - c.block_length) / unit;
            const uint64_t half = (c.block_start / unit + 1) / 2;
            // If half a block has already moved but HT has not been reported, it comes with the
            // next beat.
            const uint64_t to_half = half > moved ? half - moved : 1;
            if (to_half < nearest) nearest = to_half;
        }
    }
    return nearest;
}

// A request has at most one watcher, and registering again replaces it.
void gpdma_model_watch_request(uint32_t request, void (*changed)(void*), void* context) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (size_t i = 0; i < s.watch_count; ++i) {
        if (s.watches[i].request == request) {
            s.watches[i] = {request, changed, context};
            return;
        }
    }
    if (s.watch_count < s.watches.size()) s.watches[s.watch_count++] = {request, changed, context};
}

// There is a single hook for all channels, and a later call replaces it.
void gpdma_model_set_before_interrupt(void (*hook)(void*), void* context) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.before_interrupt = hook;
    s.before_interrupt_context = context;
}
