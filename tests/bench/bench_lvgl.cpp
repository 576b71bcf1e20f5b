// The GUI library's full-screen redraw of a busy scene (nested objects with rounded corners,
// borders, gradients, an object faded as one, the blend modes, text, scrolling content) on the
// front display's size in RGB888 and the back display's in L8, each next to the redraw of an empty
// screen (clearing the buffer, the least a refresh does) in the same run. The budget is the
// refresh period, 16 ms.
#include <vector>

#include "bench_support.h"
#include "gui_fonts.h"
#include "lvgl.h"
#include "lvgl_private.h"

namespace {

lv_obj_t* box(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_color(obj, lv_color_hex(color), 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    return obj;
}

// Rows of cards across the screen, each a rounded, bordered gradient with children: a faded
// group, a blended badge, a clipped round icon, and a recoloured label over them.
void busy_scene(lv_obj_t* screen, int32_t w, int32_t h) {
    lv_obj_set_style_bg_color(screen, lv_color_hex(0x102030), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    const lv_blend_mode_t modes[] = {LV_BLEND_MODE_ADDITIVE, LV_BLEND_MODE_SUBTRACTIVE,
                                     LV_BLEND_MODE_MULTIPLY, LV_BLEND_MODE_DIFFERENCE};
    const int32_t card_w = w / 4;
    const int32_t card_h = h / 2;
    int i = 0;
    for (int32_t y = 0; y + card_h <= h; y += card_h) {
        for (int32_t x = 0; x + card_w <= w; x += card_w, i++) {
            lv_obj_t* card = box(screen, x, y, card_w, card_h, 0x3050A0 + 0x101010 * (i % 4));
            lv_obj_set_style_radius(card, card_h / 4, 0);
            lv_obj_set_style_border_width(card, 1, 0);
            lv_obj_set_style_border_color(card, lv_color_hex(0xE0E0E0), 0);
            lv_obj_set_style_bg_grad_color(card, lv_color_hex(0xA02060), 0);
            lv_obj_set_style_bg_grad_dir(card, i % 2 != 0 ? LV_GRAD_DIR_HOR : LV_GRAD_DIR_VER, 0);
            lv_obj_set_style_bg_main_stop(card, 32, 0);
            lv_obj_set_style_bg_grad_stop(card, 224, 0);

            lv_obj_t* group = box(card, 1, 1, card_w / 2, card_h / 2, 0x20C040);
            lv_obj_set_style_opa(group, LV_OPA_70, 0);
            box(group, 1, 1, card_w / 4, card_h / 4, 0xFFFF00);

            lv_obj_t* badge = box(card, card_w / 2, card_h / 3, card_w / 3, card_h / 2, 0x806040);
            lv_obj_set_style_blend_mode(badge, modes[i % 4], 0);

            lv_obj_t* icon =
                box(card, card_w - card_h / 2 - 1, 1, card_h / 2, card_h / 2, 0xFFFFFF);
            lv_obj_set_style_radius(icon, LV_RADIUS_CIRCLE, 0);
            lv_obj_set_style_clip_corner(icon, true, 0);
            box(icon, 0, 0, card_h / 4, card_h / 2, 0xFF0000);

            lv_obj_t* label = lv_label_create(card);
            lv_obj_set_pos(label, 1, card_h / 4);
            lv_obj_set_width(label, card_w - 2);
            lv_obj_set_style_text_font(label, h > 16 ? &lv_font_ark_regular_20 : &lv_font_tiny5_8,
                                       0);
            lv_obj_set_style_text_color(label, lv_color_hex(0xFFFFFF), 0);
            lv_label_set_long_mode(label, LV_LABEL_LONG_CLIP);
            lv_label_set_recolor(label, true);
            lv_label_set_text(label, "25:#FF8000 00# Focus");
        }
    }
}

uint32_t tick() {
    return 0;
}

void redraw(benchmark::State& state, int32_t w, int32_t h, lv_color_format_t cf, bool busy) {
    lv_init();
    lv_tick_set_cb(tick);
    lv_display_t* disp = lv_display_create(w, h);
    lv_display_set_color_format(disp, cf);
    std::vector<uint8_t> buf(static_cast<size_t>(w * h) * lv_color_format_get_size(cf));
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, buf.data(), nullptr, static_cast<uint32_t>(buf.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    if (busy) busy_scene(screen, w, h);
    lv_refr_now(disp);
    const uint64_t drawn_before = disp->rendered_px;
    for (auto _ : state) {
        lv_obj_invalidate(screen);
        lv_refr_now(disp);
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["px_per_redraw"] = static_cast<double>(disp->rendered_px - drawn_before) /
                                      static_cast<double>(state.iterations());
    state.counters["redraws_per_s"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["objects"] = static_cast<double>(lv_obj_get_child_count(screen));
    lv_deinit();
}

void front_busy(benchmark::State& state) {
    redraw(state, 72, 16, LV_COLOR_FORMAT_RGB888, true);
}
void front_empty(benchmark::State& state) {
    redraw(state, 72, 16, LV_COLOR_FORMAT_RGB888, false);
}
void back_busy(benchmark::State& state) {
    redraw(state, 160, 80, LV_COLOR_FORMAT_L8, true);
}
void back_empty(benchmark::State& state) {
    redraw(state, 160, 80, LV_COLOR_FORMAT_L8, false);
}

BENCHMARK(front_busy)->Unit(benchmark::kMicrosecond);
BENCHMARK(front_empty)->Unit(benchmark::kMicrosecond);
BENCHMARK(back_busy)->Unit(benchmark::kMicrosecond);
BENCHMARK(back_empty)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return vesk_bench::run(argc, argv,
                           {{"front_busy", "front_empty"}, {"back_busy", "back_empty"}});
}
