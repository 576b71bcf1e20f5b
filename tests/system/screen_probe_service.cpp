// A module of its own for a test build of the simulator: the updater's entry covers both
// displays with a Canvas on their System layer and draws a known pattern on each. After every
// refresh of a display it copies that display's frame buffer (the back one packed to 4 bits as
// the screen routes send it, by the formula here) and logs its CRC-32 when it changed:
// "screen probe front crc %08lx" / "screen probe back crc %08lx". The screen streaming test
// compares what the web routes send with these copies.
//
// A short Ok starts the animation: both patterns redrawn every 50 ms with the next n, a
// benchmark's load.
//
// Pattern n, in bands as a user interface has them (runs of equal pixels, with edges that move
// with n): front pixel (x, y): red 28 ((x + n) / 8), green 60 (y / 4), blue 31n; back pixel
// (x, y): red 40 ((x + n) / 16), green 30 (y / 10), blue 16 (x / 40) (each modulo 256).
#include <stdint.h>
#include <string.h>

#include <gui.h>
#include <gui_widgets/canvas.h>
#include <lvgl.h>
#include <toolbox/crc32_calc.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "ScreenProbe";
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr int32_t kBackWidth = 160;
constexpr int32_t kBackHeight = 80;
constexpr uint32_t kAnimateMs = 50;

struct Probe {
    Gui* gui;
    Canvas* front;
    Canvas* back;
    uint32_t n;
    bool animated;
    uint32_t crc[2];
    uint8_t packed[kBackWidth * kBackHeight / 2];
};

Probe g_probe;

Color colour(uint8_t r, uint8_t g, uint8_t b) {
    return Color{.blue = b, .green = g, .red = r, .alpha = 0xFF};
}

// With the GUI lock held.
void draw(uint32_t n) {
    canvas_draw_begin(g_probe.front);
    for (int32_t y = 0; y < kFrontHeight; y++) {
        for (int32_t x = 0; x < kFrontWidth; x++) {
            canvas_draw_pixel(
                g_probe.front, x, y,
                colour(static_cast<uint8_t>((x + n) / 8 * 28), static_cast<uint8_t>(y / 4 * 60),
                       static_cast<uint8_t>(n * 31)));
        }
    }
    canvas_draw_end(g_probe.front);
    canvas_draw_begin(g_probe.back);
    for (int32_t y = 0; y < kBackHeight; y++) {
        for (int32_t x = 0; x < kBackWidth; x++) {
            canvas_draw_pixel(
                g_probe.back, x, y,
                colour(static_cast<uint8_t>((x + n) / 16 * 40), static_cast<uint8_t>(y / 10 * 30),
                       static_cast<uint8_t>(x / 40 * 16)));
        }
    }
    canvas_draw_end(g_probe.back);
}

// In "Gui", after a refresh of the display (the event's user data).
void refreshed(lv_event_t* e) {
    const auto id =
        static_cast<GuiDisplayId>(reinterpret_cast<uintptr_t>(lv_event_get_user_data(e)));
    const uint8_t* frame = gui_display_get_frame_buffer(g_probe.gui, id);
    uint32_t crc;
    if (id == GuiDisplayIdFront) {
        crc = crc32_calc_buffer(0, frame, kGuiFrontFrameSize);
    } else {
        for (size_t i = 0; i < sizeof g_probe.packed; i++) {
            g_probe.packed[i] =
                static_cast<uint8_t>((frame[2 * i + 1] & 0xF0) | (frame[2 * i] >> 4));
        }
        crc = crc32_calc_buffer(0, g_probe.packed, sizeof g_probe.packed);
    }
    if (crc == g_probe.crc[id]) return;
    g_probe.crc[id] = crc;
    vesk_log_info(kTag, "screen probe %s crc %08lx", id == GuiDisplayIdFront ? "front" : "back",
                  static_cast<unsigned long>(crc));
}

// In "Gui" with the lock held.
void animate(lv_timer_t*) {
    draw(++g_probe.n);
}

lv_display_t* display_of(const uint8_t* frame_buffer) {
    for (lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        if (lv_display_get_buf_active(d)->data == frame_buffer) return d;
    }
    return nullptr;
}

// In "Gui" with the lock held.
bool on_key(const InputEvent* event, void*) {
    if (event->key != InputKeyOk || event->type != InputTypeShort) return false;
    if (!g_probe.animated) lv_timer_create(animate, kAnimateMs, nullptr);
    g_probe.animated = true;
    vesk_log_info(kTag, "screen probe animated");
    return true;
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    g_probe.gui = gui;
    gui_lock(gui);
    for (uintptr_t id = GuiDisplayIdFront; id < GuiDisplayIdMax; id++) {
        lv_display_add_event_cb(
            display_of(gui_display_get_frame_buffer(gui, static_cast<GuiDisplayId>(id))), refreshed,
            LV_EVENT_REFR_READY, reinterpret_cast<void*>(id));
    }
    GuiLayer* system = gui_get_layer(gui, GuiLayerIdSystem);
    g_probe.front = canvas_alloc(&gui_layer_get_root_widget(system, GuiDisplayIdFront)->base,
                                 kFrontWidth, kFrontHeight);
    g_probe.back = canvas_alloc(&gui_layer_get_root_widget(system, GuiDisplayIdBack)->base,
                                kBackWidth, kBackHeight);
    draw(1);
    g_probe.n = 1;
    gui_layer_add_input_callback(system, on_key, nullptr);
    gui_unlock(gui);
    vesk_log_info(kTag, "screen probe drawn");
    for (;;) vesk_delay_ms(60000);
}
