// Host model of the front display's board: the LED chain, the row drivers, the supply and the
// panel view; front_display_model.h says what it models.
#include "front_display_model.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "gpio_model.h"
#include "octospi_model.h"
#include "png_file.h"
#include "sim_events.h"
#include "sim_model.h"
#include "sim_state.h"
#include "sim_trace.h"
#include "spi_model.h"
#include "tim_model.h"

namespace {

constexpr GpioModelPin kSupply = gpio_model_pin('B', 12);
constexpr char kPngName[] = "front_display.png";
// Three groups of eight lines, numbered as row_line numbers them.
constexpr uint32_t kScanLines = 24;
using Panel = std::array<uint8_t, 3 * kLedChainPanelWidth * kLedChainPanelHeight>;

// Shared by the OCTOSPI, SPI, timer and GPIO callbacks, the PNG event and the control verb; every
// access takes mutex.
struct State {
    std::mutex mutex;
    FrontDisplayModelState board{};
    uint8_t row_shift = 0;  // the row drivers' shift register
    uint32_t frames_since_supply = 0;
    // TIM5 compare-interrupt count already credited to a frame, so a single compare begins at most
    // one counted frame.
    uint64_t cc1_interrupts_used = 0;
    Panel shown{};
    bool shown_valid = false;
    uint32_t images = 0;  // changes of the shown panel since the process started
    // At most one PNG event is queued; it copies whatever panel is current when it runs.
    bool png_pending = false;
    // Left empty, no PNG is written.
    char png_path[4096] = {};
    bool png_path_set = false;
    bool wired = false;
};

State& state() {
    static State s;
    return s;
}

// The row drivers' outputs for a latched byte: the line lit, -1 for none.
int8_t row_line(uint8_t latched) {
    if (latched & 0x20) return -1;
    int32_t group = -1;
    if (latched & 0x01) group = 0;
    if (latched & 0x02) group = 1;
    if (latched & 0x40) group = 2;
    if (group < 0) return -1;
    const uint32_t code = (latched >> 2) & 7u;
    const uint32_t line = ((code & 1u) << 2) | (code & 2u) | ((code & 4u) >> 2);
    return static_cast<int8_t>(group * 8 + static_cast<int32_t>(line));
}

// Copies the panel and path under the lock and writes outside it. png_writes counts only
// successful writes.
void write_png(void*) {
    State& s = state();
    Panel panel;
    std::string path;
    {
        std::lock_guard lk(s.mutex);
        s.png_pending = false;
        panel = s.shown;
        path = s.png_path;
    }
    if (path.empty()) return;
    const bool ok =
        png_file_write(path, PngFileRgb, panel.data(), kLedChainPanelWidth, kLedChainPanelHeight);
    {
        std::lock_guard lk(s.mutex);
        if (ok) ++s.board.png_writes;
    }
    SimTrace("front_display", "png").flag("ok", ok).emit();
}

// The panel again; a PNG when it changed.
void show_locked(State& s) {
    // images counts only changes, so an unchanged panel neither advances it nor queues a PNG.
    const Panel now = led_chain_model_panel(&s.board.chain);
    if (s.shown_valid && now == s.shown) return;
    s.shown = now;
    s.shown_valid = true;
    ++s.images;
    // The default path is taken from the state directory once, unless
    // front_display_model_set_png_path set one first.
    if (!s.png_path_set) {
        const std::string& dir = sim_state_dir();
        if (!dir.empty()) snprintf(s.png_path, sizeof s.png_path, "%s/%s", dir.c_str(), kPngName);
        s.png_path_set = true;
    }
    if (s.png_path[0] == '\0' || s.png_pending) return;
    s.png_pending = true;
    sim_events_schedule(0, write_png, nullptr);
}

void on_stream(const uint8_t* bytes, uint32_t count, uint64_t start_ns, uint64_t end_ns, void*) {
    // The row drivers up to date before the chain's state is recorded with theirs.
    tim_model_sync();
    const TimModelState t5 = tim_model_state(McuTim5);
    State& s = state();
    std::lock_guard lk(s.mutex);
    FrontDisplayModelState& b = s.board;
    b.streams++;
    led_chain_model_stream(&b.chain, bytes, count);
    // Only streams of at least a frame's length count as frames for the compare statistics.
    if (count >= kFrontDisplayModelFrameStream) {
        b.frame_streams++;
        // Begun after a compare interrupt that no earlier frame began after.
        if (t5.cc1_interrupts > s.cc1_interrupts_used && t5.last_cc1_ns <= start_ns) {
            b.frames_after_compare++;
            // One compare interrupt since the frame before: the handler that began this frame
            // ended before the next line's compare (a later one raised another).
            const bool one_compare = t5.cc1_interrupts == s.cc1_interrupts_used + 1;
            s.cc1_interrupts_used = t5.cc1_interrupts;
            const uint32_t line = static_cast<uint32_t>(t5.last_cc1_period % kScanLines);
            if (line == 0) b.frames_after_first_line_compare++;
            if (line > b.latest_compare_line) b.latest_compare_line = line;
            // The compare that began it came after the driver's clear of the flag (no stale one).
            if (t5.last_cc1_ns >= t5.last_cc1_clear_ns) b.frames_after_fresh_compare++;
            if (t5.last_cc1_clear_period % kScanLines == 0 && t5.last_cc1_clear_before_compare &&
                one_compare) {
                b.frames_armed_in_first_line++;
                if (line == 0 && t5.last_cc1_period == t5.last_cc1_clear_period)
                    b.frames_armed_in_first_line_begun_there++;
            }
        }
        // End times are kept only for the first tracked frames after the supply came on; later
        // frames are counted but not stored.
        if (s.frames_since_supply < kFrontDisplayModelTrackedFrames)
            b.frame_end_ns[s.frames_since_supply] = end_ns;
        s.frames_since_supply++;
    }
    show_locked(s);
}

void on_row_byte(void*, uint8_t byte, const SpiModelFormat*) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.row_shift = byte;
}

void on_row_latch(uint64_t first_period, uint64_t count, uint64_t t_ns, void*) {
    // The period is needed only to backdate a batch of several latches.
    const uint64_t period_ns = count > 1 ? tim_model_period_ns(McuTim5) : 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    FrontDisplayModelState& b = s.board;
    const int8_t line = row_line(s.row_shift);
    b.row_latches += count;
    if (line >= 0 && b.supply) {
        // first_lit_ns is backdated to the batch's first latch: count 3 at t_ns gives t_ns minus
        // two periods.
        if (b.lit_latches == 0) b.first_lit_ns = t_ns - (count - 1) * period_ns;
        b.lit_latches += count;
    }
    // Only the batch's last period is recorded in its line slot: first_period 22 with count 5
    // lands at 26 % 24 = 2.
    b.shown[(first_period + count - 1) % kScanLines] = line;
}

void set_supply_locked(State& s, bool on) {
    FrontDisplayModelState& b = s.board;
    if (b.supply && !on) b.supply_cuts++;
    // Any change, including a chain whose power disagrees with the supply, clears the row drivers,
    // the shown lines, the frame tracking and the lit timing.
    if (b.supply != on || b.chain.powered != on) {
        led_chain_model_power(&b.chain, on);
        // The row drivers share the supply: they come up cleared (every row off).
        s.row_shift = 0;
        b.shown.fill(-1);
        s.frames_since_supply = 0;
        b.lit_latches = 0;
        b.first_lit_ns = 0;
        b.frame_end_ns = {};
    }
    b.supply = on;
    show_locked(s);
}

void on_supply_edge(const GpioModelEdge* edge, void*) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    set_supply_locked(s, edge->level);
}

const SpiModelDeviceOps kRowDriverOps = {on_row_byte};

void wire() {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        // Attaches the callbacks only once, however many times power_on runs.
        if (s.wired) return;
        s.wired = true;
    }
    octospi_model_set_output(on_stream, nullptr);
    spi_model_attach(McuSpi2, "row-drivers", &kRowDriverOps, nullptr);
    tim_model_set_latch_output(on_row_latch, nullptr);
    gpio_model_subscribe(kSupply, on_supply_edge, nullptr);
}

void power_on() {
    wire();
    const bool supply = gpio_model_level(kSupply);
    State& s = state();
    std::lock_guard lk(s.mutex);
    const uint32_t png_writes = s.board.png_writes;
    // Board counters start afresh except png_writes, which counts PNG files across power cycles.
    s.board = FrontDisplayModelState{};
    s.board.png_writes = png_writes;
    s.board.shown.fill(-1);
    s.row_shift = 0;
    s.cc1_interrupts_used = 0;
    s.shown_valid = false;
    s.board.supply = !supply;  // so that the supply's state is applied afresh
    set_supply_locked(s, supply);
    // Drops the cut set_supply_locked counts when the supply is found off at power-on.
    s.board.supply_cuts = 0;
}

bool attach(std::string*) {
    power_on();
    return true;
}

bool front_display_verb(const SimControlArgs& args, SimControlReply* reply) {
    // Only the image verb is accepted; the SINCE handling is left to sim_control_image_reply.
    if (args.empty() || args[0] != "image") return reply->usage();
    Panel shown;
    uint32_t count = 0;
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        count = s.images;
        shown = s.shown;
    }
    return sim_control_image_reply(args, count, kLedChainPanelWidth, kLedChainPanelHeight, "rgb",
                                   shown.data(), shown.size(), reply);
}

const SimControlVerb kVerbs[] = {
    {"front-display",
     "front-display image [SINCE]  the panel: \"image COUNT 72 16 rgb BASE64\" (three bytes a\n"
     "                             pixel, as the PNG; COUNT counts changes), \"image COUNT\n"
     "                             unchanged\" while COUNT is SINCE",
     front_display_verb},
};

const SimStateFile kFiles[] = {{kPngName, SimLifetimeChip}};

}  // namespace

SIM_MODEL(front_display_model) = {
    .name = "front_display",
    .kind = SimModelKindBoard,
    .verbs = kVerbs,
    .state_files = kFiles,
    .attach = attach,
    .power_on = power_on,
};

FrontDisplayModelState front_display_model_state(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    // Returns a copy taken under the lock, so the caller sees one consistent snapshot.
    return s.board;
}

void front_display_model_set_png_path(const std::string& path) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    // An empty path turns PNG writing off, and the state directory's default is then never
    // applied.
    snprintf(s.png_path, sizeof s.png_path, "%s", path.c_str());
    s.png_path_set = true;
}
