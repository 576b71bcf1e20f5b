// Host model of the back display's SSD1320 controller and its glass; what it models and leaves
// out is in ssd1320_model.h.
#include "ssd1320_model.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "gpio_model.h"
#include "png_file.h"
#include "sim_context.h"
#include "sim_events.h"
#include "sim_time.h"
#include "sim_state.h"
#include "sim_trace.h"
#include "spi_model.h"

namespace {

// The pin roles follow from the code: A6 high means the chip is not selected and its rising edge
// ends a window, C4 high marks a data byte, C0's level is the glass's supply, and C5 carries the
// frame pulses.
constexpr GpioModelPin kCs = gpio_model_pin('A', 6);
constexpr GpioModelPin kDc = gpio_model_pin('C', 4);
constexpr GpioModelPin kVcc = gpio_model_pin('C', 0);
constexpr GpioModelPin kFr = gpio_model_pin('C', 5);
// Glass row y shows common 40 + y before any remap, offset or start line is applied, so a 0 in row
// 0 of the image comes from common 40.
constexpr uint32_t kFirstCommon = 40;  // the glass's top row
// Going over this rate only emits one trace per reset; the byte is still accepted.
constexpr uint32_t kRatedSckHz = 10000000;
constexpr char kPngName[] = "back_display.png";
// The command buffer keeps the command byte plus at most this many arguments. Later bytes are
// dropped, but they still count down `wanted`.
constexpr size_t kMaxArguments = 32;  // an unknown command's window beyond this is only counted

// The commands the controller knows, with their argument counts.
struct CommandShape {
    uint8_t command;
    uint8_t arguments;
};
// 0xBE's 15 arguments go straight into the grey table. Listed commands that execute does not
// handle are still gathered and counted, so their arguments never land in RAM.
constexpr CommandShape kCommands[] = {
    {0x20, 1}, {0x21, 2},  {0x22, 2}, {0x25, 1}, {0x81, 1}, {0xA0, 0}, {0xA1, 0}, {0xA2, 1},
    {0xA4, 0}, {0xA5, 0},  {0xA6, 0}, {0xA7, 0}, {0xA8, 1}, {0xAD, 1}, {0xAE, 0}, {0xAF, 0},
    {0xBC, 1}, {0xBE, 15}, {0xBF, 0}, {0xC0, 0}, {0xC8, 0}, {0xD3, 1}, {0xD5, 1}, {0xD8, 3},
    {0xD9, 1}, {0xDA, 1},  {0xDB, 1}, {0xE3, 0}, {0xFD, 1},
};

// -1: unknown.
int argument_count(uint8_t command) {
    // Linear scan; the first match wins.
    for (const CommandShape& c : kCommands) {
        if (c.command == command) return c.arguments;
    }
    return -1;
}

using Image = uint8_t[kSsd1320ModelHeight][kSsd1320ModelWidth];

// One instance per process. Every field is read and written under `mutex`, apart from the
// frame-line pulse, which is driven with the lock released.
struct State {
    std::mutex mutex;
    Ssd1320ModelState chip = {};
    uint8_t ram[kSsd1320ModelRamRows][kSsd1320ModelRamColumns] = {};
    // The command being gathered in this chip-select window.
    uint8_t command[1 + kMaxArguments] = {};
    size_t command_size = 0;
    int wanted = 0;  // arguments still wanted; -1: an unknown command, to the window's end
    // This window's data.
    uint32_t window_data = 0;
    // The RAM address of the window's first data byte, kept only for the end-of-window trace.
    uint8_t data_column = 0, data_row = 0;
    uint32_t window_bad_frames = 0;
    bool warned_sck = false;
    // Output.
    Image shown = {};
    bool shown_valid = false;
    // Counted only when show or power_on replaces the shown image, not on each data byte.
    uint32_t images = 0;  // changes of the shown image since the process started
    // Keeps at most one write_png queued at a time. A change that arrives while one is queued
    // rides on that write.
    bool png_pending = false;
    // Fixed storage: the path is first needed in the firmware's context (the first change of the
    // image), where a model must not allocate from the firmware's heap.
    char png_path[4096] = {};
    bool png_path_set = false;
    uint32_t png_writes = 0;
    bool wired = false;
    // The frame line.
    GpioModelDriverId driver = 0;
    uint32_t frame_rate_hz = kSsd1320ModelDefaultFrameRateHz;
    bool frames_running = false;
    // Passed as the tick event's argument. Each new run increments it, so a tick from an older run
    // sees a mismatch and ends.
    uintptr_t frame_run = 0;  // which run of frames the scheduled tick belongs to
    SimEventId frame_event = 0;
    uint64_t next_frame_ns = 0;
    uint32_t frames = 0;
};

State& state() {
    static State s;
    return s;
}

// Fills RAM with a byte pattern that wraps at 8 bits, e.g. row 0 column 0 gets 0x5A and row 1
// column 0 gets 31 + 90 = 0x79. The frame rate, image count and PNG state are left as they are.
void reset_chip(State& s) {
    Ssd1320ModelState& c = s.chip;
    c = Ssd1320ModelState{};
    c.contrast = 0x7F;
    c.multiplex = 159;
    c.column_end = kSsd1320ModelRamColumns - 1;
    c.row_end = kSsd1320ModelRamRows - 1;
    for (uint32_t r = 0; r < kSsd1320ModelRamRows; ++r) {
        for (uint32_t col = 0; col < kSsd1320ModelRamColumns; ++col)
            s.ram[r][col] = static_cast<uint8_t>(r * 31 + col * 17 + 0x5A);
    }
    s.command_size = 0;
    s.wanted = 0;
    s.window_data = 0;
    s.window_bad_frames = 0;
    s.warned_sck = false;
    s.shown_valid = false;
}

// Row y's common is flipped by common_remap, shifted by offset, blanked past multiplex, and moved
// by start_line to pick a RAM row. Contrast and the grey table do not affect the output.
void render(const State& s, Image& out) {
    const Ssd1320ModelState& c = s.chip;
    const bool lit = c.display_on && c.supply_on;
    for (uint32_t y = 0; y < kSsd1320ModelHeight; ++y) {
        uint32_t common = kFirstCommon + y;
        if (c.common_remap) common = kSsd1320ModelRamRows - 1 - common;
        const uint32_t line = (common + c.offset) % kSsd1320ModelRamRows;
        const bool row_lit = lit && line <= c.multiplex;
        const uint32_t ram_row = (line + c.start_line) % kSsd1320ModelRamRows;
        for (uint32_t x = 0; x < kSsd1320ModelWidth; ++x) {
            if (!row_lit) {
                out[y][x] = 0;
                continue;
            }
            // Without segment_remap the image is mirrored: x = 0 reads pixel W-1. Each RAM byte
            // holds two pixels, the even one in its low nibble and the odd one in its high nibble.
            const uint32_t segment = kSsd1320ModelWidth - 1 - x;
            const uint32_t pixel = c.segment_remap ? kSsd1320ModelWidth - 1 - segment : segment;
            const uint8_t byte = s.ram[ram_row][pixel / 2];
            uint8_t level = (pixel & 1) ? byte >> 4 : byte & 0x0F;
            // entire_on applies before inverse, so both set gives 0. level * 17 stretches 0..15 to
            // 0..255, since 15 * 17 = 255.
            if (c.entire_on) level = 15;
            if (c.inverse) level = static_cast<uint8_t>(15 - level);
            out[y][x] = static_cast<uint8_t>(level * 17);
        }
    }
}

// Runs as an event. It clears png_pending and copies the image and path under the lock, then
// writes the file without the lock. A change made during the write therefore queues a fresh write
// rather than being lost.
void write_png(void*) {
    State& s = state();
    static Image image;
    std::string path;
    {
        std::lock_guard lk(s.mutex);
        s.png_pending = false;
        memcpy(image, s.shown, sizeof image);
        path = s.png_path;
    }
    if (path.empty()) return;
    const bool ok =
        png_file_write(path, PngFileGrey, &image[0][0], kSsd1320ModelWidth, kSsd1320ModelHeight);
    {
        std::lock_guard lk(s.mutex);
        if (ok) ++s.png_writes;
    }
    SimTrace("ssd1320", "png").flag("ok", ok).emit();
}

// The image again; a PNG when it changed.
void show(State& s) {
    static Image now;
    render(s, now);
    if (s.shown_valid && memcmp(now, s.shown, sizeof now) == 0) return;
    memcpy(s.shown, now, sizeof now);
    s.shown_valid = true;
    ++s.images;
    if (!s.png_path_set) {
        const std::string& dir = sim_state_dir();
        if (!dir.empty()) snprintf(s.png_path, sizeof s.png_path, "%s/%s", dir.c_str(), kPngName);
        s.png_path_set = true;
    }
    if (s.png_path[0] == '\0' || s.png_pending) return;
    s.png_pending = true;
    sim_events_schedule(0, write_png, nullptr);
}

void trace_command(const State& s, const char* event) {
    // Three characters per byte, for up to 1 + kMaxArguments bytes plus the terminator.
    // command_size never exceeds that, so the text fits.
    char text[3 * (1 + kMaxArguments) + 1];
    size_t n = 0;
    for (size_t i = 0; i < s.command_size; ++i)
        n += snprintf(text + n, sizeof text - n, i ? " %02X" : "%02X", s.command[i]);
    text[n] = '\0';
    SimTrace("ssd1320", event).str("bytes", text).emit();
}

// ---- The frame line: a short high pulse at the start of every frame while the display is on.

void frame_tick(void*);

// Starts or stops the frames as the display and the rate say now (with the lock held).
void update_frames(State& s) {
    // Acts only when the wanted state differs from the running one. The first tick comes one
    // period after now, e.g. 1e9 / 60 = 16666666 ns at 60 Hz.
    const bool run = s.chip.display_on && s.frame_rate_hz > 0;
    if (run == s.frames_running) return;
    s.frames_running = run;
    if (!run) {
        if (s.frame_event != 0) sim_events_cancel(s.frame_event);
        s.frame_event = 0;
        return;
    }
    // Makes ticks of any earlier run stale even if one is already executing and cannot be
    // cancelled.
    ++s.frame_run;
    s.next_frame_ns = sim_time_ns() + 1000000000ull / s.frame_rate_hz;
    s.frame_event =
        sim_events_schedule_at(s.next_frame_ns, frame_tick, reinterpret_cast<void*>(s.frame_run));
}

// One pulse on the line, driven without the lock (its edge may interrupt the firmware, which may
// be in the middle of a bus exchange with this chip).
void pulse_frame_line(State& s) {
    gpio_model_drive(s.driver, kFr, GpioModelDriveHigh);
    gpio_model_drive(s.driver, kFr, GpioModelDriveLow);
}

// The next time is added to the last scheduled time, not to now, so late ticks do not drift. The
// next tick is queued before the pulse so that the run continues whatever the pulse triggers.
void frame_tick(void* run) {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        // A tick that was already running when its run was stopped ends here.
        if (!s.frames_running || reinterpret_cast<uintptr_t>(run) != s.frame_run) return;
        ++s.frames;
        s.next_frame_ns += 1000000000ull / s.frame_rate_hz;
        s.frame_event = sim_events_schedule_at(s.next_frame_ns, frame_tick, run);
    }
    pulse_frame_line(s);
}

uint8_t clamp(uint8_t value, uint32_t top) {
    return value > top ? static_cast<uint8_t>(top) : value;
}

// Runs once a known command has all its arguments, with s.command[0] as the command and `a` as its
// arguments.
void execute(State& s) {
    Ssd1320ModelState& c = s.chip;
    const uint8_t* a = s.command + 1;
    switch (s.command[0]) {
        case 0x20:
            // Only an argument whose low two bits are 01 selects vertical addressing; every other
            // value selects horizontal.
            c.vertical_mode = (a[0] & 3) == 1;
            break;
        case 0x21:
            // Setting a window also moves the address to its start, so the next data byte lands at
            // the window's first column.
            c.column_start = clamp(a[0], kSsd1320ModelRamColumns - 1);
            c.column_end = clamp(a[1], kSsd1320ModelRamColumns - 1);
            c.column = c.column_start;
            break;
        case 0x22:
            c.row_start = clamp(a[0], kSsd1320ModelRamRows - 1);
            c.row_end = clamp(a[1], kSsd1320ModelRamRows - 1);
            c.row = c.row_start;
            break;
        case 0x81:
            c.contrast = a[0];
            break;
        case 0xA0:
            c.segment_remap = false;
            break;
        case 0xA1:
            c.segment_remap = true;
            break;
        case 0xA2:
            c.start_line = clamp(a[0], kSsd1320ModelRamRows - 1);
            break;
        case 0xA4:
            c.entire_on = false;
            break;
        case 0xA5:
            c.entire_on = true;
            break;
        case 0xA6:
            c.inverse = false;
            break;
        case 0xA7:
            c.inverse = true;
            break;
        case 0xA8:
            // Values below 15 are ignored and leave multiplex as it was.
            if (a[0] >= 15) c.multiplex = clamp(a[0], kSsd1320ModelRamRows - 1);
            break;
        case 0xAE:
            c.display_on = false;
            update_frames(s);
            break;
        case 0xAF:
            c.display_on = true;
            update_frames(s);
            break;
        case 0xBE:
            memcpy(c.grey_table, a, sizeof c.grey_table);
            break;
        case 0xBF:
            // Resets only the first 15 entries, to 0, 4, ..., 56.
            for (uint32_t i = 0; i < 15; ++i) c.grey_table[i] = static_cast<uint8_t>(i * 4);
            break;
        case 0xC0:
            c.common_remap = false;
            break;
        case 0xC8:
            c.common_remap = true;
            break;
        case 0xD3:
            c.offset = clamp(a[0], kSsd1320ModelRamRows - 1);
            break;
        default:
            break;  // kept by the chip, no effect on the image
    }
    ++c.commands;
    trace_command(s, "command");
}

// Writes at the current address, then advances it within the window and wraps at the window's end.
// For example, with columns 2..3, rows 0..1 and horizontal mode, the addresses go (0,2) (0,3)
// (1,2) (1,3) (0,2). Starts and ends are clamped and step never passes `end`, so the address stays
// inside RAM.
void write_data(State& s, uint8_t byte) {
    Ssd1320ModelState& c = s.chip;
    if (s.window_data++ == 0) {
        s.data_column = c.column;
        s.data_row = c.row;
    }
    s.ram[c.row][c.column] = byte;
    auto step = [](uint8_t& v, uint8_t start, uint8_t end) {
        // Testing >= rather than == also wraps at once when start lies past end.
        if (v >= end) {
            v = start;
            return true;
        }
        ++v;
        return false;
    };
    if (c.vertical_mode) {
        if (step(c.row, c.row_start, c.row_end)) step(c.column, c.column_start, c.column_end);
    } else {
        if (step(c.column, c.column_start, c.column_end)) step(c.row, c.row_start, c.row_end);
    }
}

// The first byte after an empty buffer is the command. For zero-argument commands `wanted` is 0
// and they execute at once. An unknown command keeps `wanted` at -1, so it never executes and
// stays pending until a data byte or the window's end reports it.
void command_byte(State& s, uint8_t byte) {
    if (s.command_size == 0) {
        s.command[0] = byte;
        s.command_size = 1;
        s.wanted = argument_count(byte);
    } else {
        if (s.command_size < sizeof s.command) s.command[s.command_size++] = byte;
        if (s.wanted > 0) --s.wanted;
    }
    if (s.wanted == 0) {
        execute(s);
        s.command_size = 0;
    }
}

void on_frame(void*, uint8_t byte, const SpiModelFormat* format) {
    // The select and data/command levels are read before the lock is taken.
    if (gpio_model_level(kCs)) return;  // not selected
    const bool data = gpio_model_level(kDc);
    State& s = state();
    std::lock_guard lk(s.mutex);
    // Only 8-bit MSB-first frames with cpol equal to cpha are taken; others are counted for the
    // window and dropped.
    if (format->cpol != format->cpha || format->lsb_first || format->bits != 8) {
        ++s.window_bad_frames;
        return;
    }
    if (format->sck_hz > kRatedSckHz && !s.warned_sck) {
        s.warned_sck = true;
        SimTrace("ssd1320", "sck-over-rating").u32("sck_hz", format->sck_hz).emit();
    }
    if (!data) {
        command_byte(s, byte);
        return;
    }
    // A data byte in the middle of a command abandons that command: it is traced and discarded,
    // not executed.
    if (s.command_size > 0) {
        trace_command(s, s.wanted < 0 ? "unknown" : "incomplete");
        s.command_size = 0;
    }
    write_data(s, byte);
}

// The end of a chip-select window.
void end_window(State& s) {
    if (s.command_size > 0) {
        trace_command(s, s.wanted < 0 ? "unknown" : "incomplete");
        s.command_size = 0;
    }
    if (s.window_data > 0) {
        SimTrace("ssd1320", "data")
            .u32("bytes", s.window_data)
            .u32("column", s.data_column)
            .u32("row", s.data_row)
            .emit();
        s.window_data = 0;
    }
    if (s.window_bad_frames > 0) {
        SimTrace("ssd1320", "format").u32("frames", s.window_bad_frames).emit();
        s.window_bad_frames = 0;
    }
    show(s);
}

void on_cs_edge(const GpioModelEdge* edge, void*) {
    // Only a rising edge, the deselect, ends a window.
    if (!edge->level) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    end_window(s);
}

void on_vcc_edge(const GpioModelEdge* edge, void*) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    // Any change of supply level re-renders, so the glass blanks or relights without bus traffic.
    s.chip.supply_on = edge->level;
    SimTrace("ssd1320", "supply").flag("on", edge->level).emit();
    show(s);
}

const SpiModelDeviceOps kOps = {on_frame};

// The board's wiring, once per process.
void wire() {
    // Returns early after the first call. The flag is set under the lock, but the attaching and
    // subscribing run outside it.
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        if (s.wired) return;
        s.wired = true;
    }
    spi_model_attach(McuSpi1, "ssd1320", &kOps, nullptr);
    s.driver = gpio_model_add_driver("ssd1320");
    gpio_model_subscribe(kCs, on_cs_edge, nullptr);
    gpio_model_subscribe(kVcc, on_vcc_edge, nullptr);
}

void power_on() {
    wire();
    // The supply level is read before the lock is taken.
    const bool supply = gpio_model_level(kVcc);
    State& s = state();
    std::lock_guard lk(s.mutex);
    // Resets the chip, then update_frames settles the frame run to match the reset display state
    // before the counter is zeroed.
    reset_chip(s);
    s.chip.supply_on = supply;
    s.png_writes = 0;
    s.frame_rate_hz = kSsd1320ModelDefaultFrameRateHz;
    update_frames(s);
    s.frames = 0;
    // The reset image becomes the shown image directly: it counts as a change but queues no PNG.
    render(s, s.shown);
    s.shown_valid = true;
    ++s.images;
    gpio_model_drive(s.driver, kFr, GpioModelDriveLow);
}

bool attach(std::string*) {
    power_on();
    return true;
}

bool back_display_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t hz = 0;
    // Rates above the maximum fail to parse and fall through to usage.
    if (args.size() == 2 && args[0] == "frame-rate" &&
        sim_control_parse_u32(args[1], kSsd1320ModelMaxFrameRateHz, &hz)) {
        ssd1320_model_set_frame_rate(hz);
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "frame") {
        ssd1320_model_frame_signal();
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "contrast") {
        reply->print("contrast " + std::to_string(ssd1320_model_state().contrast));
        return reply->ok();
    }
    // Everything other than the verbs above, and the image verb, goes through here; a missing or
    // unknown first word gets the usage text.
    if (args.empty() || args[0] != "image") return reply->usage();
    // Copied under the lock, so that it is one image.
    static Image shown;
    uint32_t count = 0;
    {
        State& s = state();
        std::lock_guard lk(s.mutex);
        count = s.images;
        memcpy(shown, s.shown, sizeof shown);
    }
    return sim_control_image_reply(args, count, kSsd1320ModelWidth, kSsd1320ModelHeight, "grey",
                                   &shown[0][0], sizeof shown, reply);
}

// The usage text these verbs print, one line per form.
const SimControlVerb kVerbs[] = {
    {"back-display",
     "back-display frame-rate HZ   the panel's frames a second (its frame line; 0: stopped)\n"
     "back-display frame           one pulse on the frame line now\n"
     "back-display contrast        the controller's contrast setting (0-255)\n"
     "back-display image [SINCE]   the glass: \"image COUNT 160 80 grey BASE64\" (a byte a pixel,\n"
     "                             as the PNG; COUNT counts changes), \"image COUNT unchanged\"\n"
     "                             while COUNT is SINCE",
     back_display_verb},
};

// Registers the display's PNG file with the state directory.
const SimStateFile kFiles[] = {{kPngName, SimLifetimeChip}};

}  // namespace

// Registers the model's name, verbs, state file, attach and power-on hooks.
SIM_MODEL(ssd1320_model) = {
    .name = "ssd1320",
    .kind = SimModelKindBoard,
    .verbs = kVerbs,
    .state_files = kFiles,
    .attach = attach,
    .power_on = power_on,
};

// Returns a copy taken under the lock.
Ssd1320ModelState ssd1320_model_state(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.chip;
}

uint8_t ssd1320_model_ram(uint32_t row, uint32_t column) {
    // Out-of-range addresses read 0, the same as a stored 0.
    if (row >= kSsd1320ModelRamRows || column >= kSsd1320ModelRamColumns) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.ram[row][column];
}

// Renders RAM as it is now. It can therefore differ from the shown image in the middle of a
// window.
void ssd1320_model_image(uint8_t (&image)[kSsd1320ModelHeight][kSsd1320ModelWidth]) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    render(s, image);
}

void ssd1320_model_set_png_path(const std::string& path) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    // The path is truncated to 4095 characters. Setting the flag stops show from choosing the
    // state-directory path, and an empty path turns PNG output off.
    snprintf(s.png_path, sizeof s.png_path, "%s", path.c_str());
    s.png_path_set = true;
}

uint32_t ssd1320_model_png_writes(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.png_writes;
}

void ssd1320_model_set_frame_rate(uint32_t hz) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    // The rate is clamped to the maximum. Zero leaves the frames stopped.
    s.frame_rate_hz = hz > kSsd1320ModelMaxFrameRateHz ? kSsd1320ModelMaxFrameRateHz : hz;
    // A new rate starts a new run of frames.
    if (s.frames_running) {
        // Stopping first makes update_frames begin a new run, with a new token and a period
        // counted from now, whenever the display is on.
        s.frames_running = false;
        if (s.frame_event != 0) sim_events_cancel(s.frame_event);
        s.frame_event = 0;
    }
    update_frames(s);
}

void ssd1320_model_frame_signal(void) {
    // Counts and pulses whether or not the display is on or frames are running.
    sim_require_model_context("ssd1320_model_frame_signal");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        ++s.frames;
    }
    pulse_frame_line(s);
}

// Counts both scheduled ticks and manual pulses, and is zeroed at power-on.
uint32_t ssd1320_model_frames(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.frames;
}
