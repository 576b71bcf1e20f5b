// A module of its own for a test build of the simulator: the updater's entry draws a pattern of
// distinct colours over the whole front display (a Canvas on its Main layer) and puts a
// DisplayMirror on the back display's Top layer (all 160 columns, so the mirror is centred on
// the glass). Each short Ok draws the next pattern. A timer redraws the front every 50 ms, as a
// live front (an animation) does, so that the mirror follows it by its front refreshes (every
// second one) rather than by its catch-up on a still front. The probe counts the front
// refreshes after each pattern until the back display's frame holds the pattern's mirror, and
// then logs "pattern N on the back after K front refreshes".
//
// Pattern n, pixel (x, y): red 3x + 7n, green 15y + 11n, blue xy + 31n (each modulo 256); the
// test computes the same.
#include <stdint.h>

#include <gui.h>
#include <gui_widgets/canvas.h>
#include <gui_widgets/display_mirror.h>
#include <lvgl.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "MirrorProbe";
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr int32_t kBackWidth = 160;
// Where the mirror's 144 x 32 image starts on the back display.
constexpr int32_t kMirrorX = 8;
constexpr int32_t kMirrorY = 24;
constexpr uint32_t kFrontRedrawMs = 50;

struct Probe {
    Gui* gui;
    Canvas* canvas;
    uint32_t pattern;          // the pattern drawn last
    bool waiting;              // for the back to show it
    uint32_t front_refreshes;  // since it was drawn
};

Probe g_probe;

Color pattern_colour(int32_t x, int32_t y, uint32_t n) {
    return Color{.blue = static_cast<uint8_t>(x * y + static_cast<int32_t>(n) * 31),
                 .green = static_cast<uint8_t>(y * 15 + static_cast<int32_t>(n) * 11),
                 .red = static_cast<uint8_t>(x * 3 + static_cast<int32_t>(n) * 7),
                 .alpha = 0xFF};
}

// With the GUI lock held.
void draw_pattern(uint32_t n) {
    canvas_draw_begin(g_probe.canvas);
    for (int32_t y = 0; y < kFrontHeight; y++) {
        for (int32_t x = 0; x < kFrontWidth; x++) {
            canvas_draw_pixel(g_probe.canvas, x, y, pattern_colour(x, y, n));
        }
    }
    canvas_draw_end(g_probe.canvas);
    g_probe.pattern = n;
    g_probe.front_refreshes = 0;
    g_probe.waiting = true;
}

// Whether the back frame holds the mirror of the pattern: each front pixel a 2 x 2 block of its
// luminance.
bool back_shows_pattern(uint32_t n) {
    const uint8_t* back = gui_display_get_frame_buffer(g_probe.gui, GuiDisplayIdBack);
    for (int32_t y = 0; y < 2 * kFrontHeight; y++) {
        for (int32_t x = 0; x < 2 * kFrontWidth; x++) {
            const Color c = pattern_colour(x / 2, y / 2, n);
            const uint8_t grey = lv_color_luminance(lv_color_make(c.red, c.green, c.blue));
            if (back[(kMirrorY + y) * kBackWidth + kMirrorX + x] != grey) return false;
        }
    }
    return true;
}

// In "Gui", after each refresh of the front display.
void front_refreshed(lv_event_t*) {
    if (g_probe.waiting) g_probe.front_refreshes++;
}

// In "Gui", after each refresh of the back display.
void back_refreshed(lv_event_t*) {
    if (!g_probe.waiting || !back_shows_pattern(g_probe.pattern)) return;
    g_probe.waiting = false;
    vesk_log_info(kTag, "pattern %lu on the back after %lu front refreshes",
                  static_cast<unsigned long>(g_probe.pattern),
                  static_cast<unsigned long>(g_probe.front_refreshes));
}

// In "Gui" with the lock held.
void redraw_front(lv_timer_t*) {
    lv_obj_invalidate(&canvas_get_base(g_probe.canvas)->base);
}

// In "Gui" with the lock held.
bool on_key(const InputEvent* event, void*) {
    if (event->key != InputKeyOk || event->type != InputTypeShort) return false;
    draw_pattern(g_probe.pattern + 1);
    return true;
}

// The GUI library's display that renders into the frame buffer.
lv_display_t* display_of(const uint8_t* frame_buffer) {
    for (lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        if (lv_display_get_buf_active(d)->data == frame_buffer) return d;
    }
    return nullptr;
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    g_probe.gui = gui;
    gui_lock(gui);
    lv_display_add_event_cb(display_of(gui_display_get_frame_buffer(gui, GuiDisplayIdFront)),
                            front_refreshed, LV_EVENT_REFR_READY, nullptr);
    lv_display_add_event_cb(display_of(gui_display_get_frame_buffer(gui, GuiDisplayIdBack)),
                            back_refreshed, LV_EVENT_REFR_READY, nullptr);
    GuiLayer* main = gui_get_layer(gui, GuiLayerIdMain);
    g_probe.canvas =
        canvas_alloc(&gui_layer_get_root_widget(main, GuiDisplayIdFront)->base, 72, 16);
    display_mirror_alloc(
        &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdBack)->base);
    draw_pattern(1);
    lv_timer_create(redraw_front, kFrontRedrawMs, nullptr);
    gui_layer_add_input_callback(main, on_key, nullptr);
    gui_unlock(gui);
    vesk_log_info(kTag, "pattern 1 drawn");
    for (;;) vesk_delay_ms(60000);
}
