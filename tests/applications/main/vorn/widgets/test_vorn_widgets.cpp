// The focus timer's widgets on the device's test displays with a manual tick: the timer label's
// texts, fonts, colours and slide; the indicator's layers, slot text, clamps and width
// transition; the transition overlay's cover and Press effect; the pause overlay's snapshot,
// blink and fade; the overview's texts and highlight; the summary's swap; the prompt's cycle,
// offsets and held Start, with and without its wave; the progress view's bars, cover, blink and
// scroll; the progress counter's roll; the summary view's elements and their lighting; the theme
// picker's keys, arrows and layers.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gui_fonts.h>
#include <gui_widgets/gui_classes.h>
#include <lottie_service.h>
#include <overview_label.h>
#include <pause_overlay.h>
#include <progress_counter.h>
#include <progress_view.h>
#include <prompt_overlay.h>
#include <summary_label.h>
#include <summary_view.h>
#include <theme_picker.h>
#include <theme_picker_model.h>
#include <timer_indicator.h>
#include <timer_label.h>
#include <transition_overlay.h>
#include <storage_posix.h>
#include <vesk/core/thread.h>

#include "anim_widgets_test_support.h"
#include "crash_test_support.h"

using namespace anim_widgets_test;

// The GUI's frame buffers, as the service gives them: here the test displays' own.
const uint8_t* gui_display_get_frame_buffer(Gui*, GuiDisplayId display_id) {
    // Any display id other than the front gets the back buffer.
    return display_id == GuiDisplayIdFront ? g_front_frame : g_back_frame;
}

namespace {

constexpr char kWavePath[] = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";
constexpr char kShimmerPath[] = "/ext/apps_assets/vorn/animations/transition_pause_72x16.anim";
// Short paths on the test card for the indicator's background, its transition and the transition
// overlay's mask.
constexpr char kBgPath[] = "/ext/ind_bg.anim";
constexpr char kTransitionPath[] = "/ext/ind_transition.anim";
constexpr char kMaskPath[] = "/ext/mask.anim";

// A wave of 40 display frames at 10 fps ("default" 0..39) and a held frame ("idle" 40).
std::vector<CardFile> card_files(bool with_wave = true) {
    // Each anim_description gives the frame count, the frames per second and named frame ranges.
    // The shimmer has 4 frames and the others 2 or 3, all at 10 fps.
    std::vector<CardFile> files = {
        {kShimmerPath, animgen(anim_description(4, 10, {{"default", 0, 3}}))},
        {kBgPath, animgen(anim_description(2, 10, {{"default", 0, 1}}))},
        {kTransitionPath, animgen(anim_description(2, 10, {{"default", 0, 1}}))},
        {kMaskPath, animgen(anim_description(3, 10, {{"default", 0, 2}}))},
    };
    // Leaving the wave out lets WithoutTheWave check that the prompt overlay works with nothing to
    // play.
    if (with_wave) {
        files.push_back(
            {kWavePath, animgen(anim_description(41, 10, {{"default", 0, 39}, {"idle", 40, 40}}))});
    }
    return files;
}

uint32_t rgb(lv_color_t c) {
    // Packs a colour as 0xRRGGBB so it compares directly with hex constants and with front_pixel's
    // values.
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

uint32_t text_rgb(lv_obj_t* obj) {
    return rgb(lv_obj_get_style_text_color(obj, LV_PART_MAIN));
}

long opa_of(lv_obj_t* obj) {
    return lv_obj_get_style_opa(obj, LV_PART_MAIN);
}

long translate_y_of(lv_obj_t* obj) {
    return lv_obj_get_style_translate_y(obj, LV_PART_MAIN);
}

bool hidden(lv_obj_t* obj) {
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// The Lottie service reads its documents through the storage's POSIX layer.
void start_lottie_service(Storage* storage) {
    storage_posix_api_init(storage);
    VeskThread* thread = vesk_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
    vesk_thread_set_appid(thread, "lottie");
    vesk_thread_start(thread);
    // Opening the record waits until the service has created it, so later widgets find the service
    // running. The handle is closed at once because only the wait is needed.
    vesk_record_open(RECORD_LOTTIE);  // once it exists
    vesk_record_close(RECORD_LOTTIE);
}

// Runs a body that must stop the system with `message`.
template <typename Body>
void expect_stop(const char* message, Body body) {
    // The handler sends the log to stderr, where EXPECT_EXIT matches the stop message. The
    // threadsafe style runs the child by re-running the binary, which suits a world with running
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(with_widgets(card_files(), nullptr,
                             [&](World& w) {
                                 vesk_log_add_handler({vesk_test::stderr_log_handler, nullptr});
                                 body(w);
                             }),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), message);
}

}  // namespace

// Below an hour "MM:SS" without seconds; from an hour "H:MM" with the seconds in the small
// font; from ten hours the condensed numerals.
TEST(TimerLabel, TextsAndFontsByTime) {
    // Findings is static because the lambda passed to with_widgets captures nothing. It is reset
    // at each test's start and reported after with_widgets returns.
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        TimerLabel* label = timer_label_alloc(screen_of(w.front));
        struct Case {
            uint32_t seconds;
            const char* main;
            bool seconds_shown;
            const char* seconds_text;
            const lv_font_t* font;
        };
        // 1500 comes last to check that leaving the hour range hides the seconds and goes back to
        // the regular font.
        const Case cases[] = {
            {3599, "59:59", false, "", &lv_font_ark_numerals_regular_10},
            {3600, "1:00", true, "00", &lv_font_ark_numerals_regular_10},
            {35999, "9:59", true, "59", &lv_font_ark_numerals_regular_10},
            {36000, "10:00", true, "00", &lv_font_ark_numerals_condensed_10},
            {1500, "25:00", false, "", &lv_font_ark_numerals_regular_10},
        };
        for (const Case& c : cases) {
            timer_label_set_time(label, c.seconds);
            f.is(strcmp(lv_label_get_text(label->main_label), c.main) == 0, c.main);
            f.is(hidden(label->seconds_label) != c.seconds_shown, "seconds shown");
            f.is(strcmp(lv_label_get_text(label->seconds_label), c.seconds_text) == 0, "seconds");
            f.is(lv_obj_get_style_text_font(label->main_label, LV_PART_MAIN) == c.font, "font");
        }
        // Whatever the time, the seconds label keeps the small numerals.
        f.is(lv_obj_get_style_text_font(label->seconds_label, LV_PART_MAIN) ==
                 &lv_font_ark_numerals_small_10,
             "the seconds' font");
        f.is(strcmp(lv_label_get_text(label->bottom_label), "LEFT") == 0, "LEFT");
        f.is(lv_obj_get_style_text_font(label->bottom_label, LV_PART_MAIN) == &lv_font_tiny5_8,
             "LEFT in the front theme's normal font");
        // The layout is updated first so the width and x read back are the laid-out values.
        lv_obj_update_layout(&label->base.base);
        f.eq(lv_obj_get_width(&label->base.base), 40, "40 px wide");
        f.eq(lv_obj_get_x(label->main_layout), 10, "the text 10 px from the left");
        timer_label_free(label);
    });
    f.report();
}

// White above 4 s; at 4 s the fade to the base colour in 1000 ms; at 3, 2, 1 and 0 s a blink to
// the blink colour in 333 ms and back in 667 ms; white again once time is added.
TEST(TimerLabel, CountdownColours) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        TimerLabel* label = timer_label_alloc(screen_of(w.front));
        // The first colour, 0x0000C8, is expected as the blink and the second, 0xC80000, as the
        // base.
        const TimerLabelPreset preset = {{Color{0, 0, 200, 255}, Color{200, 0, 0, 255}}};
        timer_label_set_preset(label, &preset);
        const uint32_t base = 0xC80000, blink = 0x0000C8;
        timer_label_set_time(label, 5);
        f.eq(text_rgb(label->main_label), 0xFFFFFF, "white at 5 s");
        // The clock goes to 1000 first, so each phase below starts at a known time t.
        uint32_t t = 1000;
        advance_to(t);
        timer_label_set_time(label, 4);
        advance_to(t + 500);
        // lv_color_mix with 127 is the half-way point between the base and white, which a linear
        // fade shows at 500 of its 1000 ms.
        f.eq(text_rgb(label->main_label),
             rgb(lv_color_mix(lv_color_hex(base), lv_color_white(), 127)), "half-way at 500 ms");
        advance_to(t + 980);
        f.is(text_rgb(label->main_label) != base, "not yet at 980 ms");
        advance_to(t + 1000);
        f.eq(text_rgb(label->main_label), base, "the base colour at 1000 ms");
        f.eq(text_rgb(label->bottom_label), base, "LEFT too");
        // s runs 3, 2, 1, 0 with one second between. The break at 0 comes before s--, so the
        // unsigned counter never wraps.
        for (uint32_t s = 3;; s--) {
            t += 1000;
            advance_to(t);
            timer_label_set_time(label, s);
            // The seconds label is checked because each new second restarts the blink from the
            // base colour.
            f.eq(text_rgb(label->seconds_label), base, "the blink starts at the base colour");
            advance_to(t + 333);
            f.eq(text_rgb(label->main_label), blink, "the blink colour at 333 ms");
            advance_to(t + 1000);
            f.eq(text_rgb(label->main_label), base, "back at 333 + 667 ms");
            if (s == 0) break;
        }
        // 304 s is far above 4 s, so the label goes white at once with no fade back.
        timer_label_set_time(label, 304);
        f.eq(text_rgb(label->main_label), 0xFFFFFF, "white again after time is added");
        advance_to(t + 2000);
        f.eq(text_rgb(label->main_label), 0xFFFFFF, "and stays white");
        timer_label_free(label);
    });
    f.report();
}

// Show and hide act on a change only: the background slides to x 0 or 40 in 667 ms, the text
// fades in after 250 ms or out at once, in 333 ms; without animation both are set at once.
TEST(TimerLabel, ShowAndHide) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        TimerLabel* label = timer_label_alloc(screen_of(w.front));
        // The background is enabled before show and hide so there is a gradient to slide.
        timer_label_enable_background(label, true);
        f.is(!hidden(label->bg_gradient), "the background shown");
        timer_label_show(label, true);
        // A new label starts shown, so showing it again starts no animation.
        f.eq(lv_anim_count_running(), 0, "show while shown does nothing");
        advance_to(1000);
        timer_label_hide(label, true);
        // On hide the text fades at once: 1000 + 333 ms.
        advance_to(1333);
        f.eq(opa_of(label->main_layout), 0, "the text out in 333 ms");
        advance_to(1640);
        // At 640 of the 667 ms the slide has not yet reached 40.
        f.is(lv_obj_get_style_x(label->bg_gradient, LV_PART_MAIN) < 40, "sliding at 640 ms");
        advance_to(1667);
        f.eq(lv_obj_get_style_x(label->bg_gradient, LV_PART_MAIN), 40, "at x 40 after 667 ms");
        timer_label_hide(label, true);
        f.eq(lv_anim_count_running(), 0, "hide while hidden does nothing");
        advance_to(2000);
        timer_label_show(label, true);
        advance_to(2240);
        // 2240 is 240 ms after show, still inside the 250 ms delay.
        f.eq(opa_of(label->main_layout), 0, "the text waits 250 ms");
        advance_to(2583);
        // 2583 = 2000 + 250 ms delay + 333 ms fade.
        f.eq(opa_of(label->main_layout), 255, "then fades in in 333 ms");
        advance_to(2667);
        f.eq(lv_obj_get_style_x(label->bg_gradient, LV_PART_MAIN), 0, "at x 0 after 667 ms");
        // Without animation the end states are set inside the call, with no time advanced.
        timer_label_hide(label, false);
        f.eq(lv_obj_get_style_x(label->bg_gradient, LV_PART_MAIN), 40, "hidden at once");
        f.eq(opa_of(label->main_layout), 0, "the text at once");
        timer_label_free(label);
    });
    f.report();
}

// The layers in the order background, Lottie, foreground, rebuilt on each preset; the slot text
// by direction with the progress clamped; a transition's width 70 to 39 px in 666 ms, then the
// layers.
TEST(TimerIndicator, LayersSlotTextAndTransition) {
    static Findings f;
    f = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        start_lottie_service(w.storage);
        // The test compares ind->current_preset with these presets' addresses, so each preset is a
        // single static object. The .json and .bin paths are not on the card, yet all three layers
        // are still built, as the child count shows.
        static const TimerIndicatorPreset rest = {
            {kBgPath},
            {"/ext/missing.json", TimerIndicatorProgressDirectionVertical, 0, 22},
            {"/ext/missing.bin"}};
        // Null background and foreground paths leave the Lottie as the only layer, as the count of
        // 1 below confirms.
        static const TimerIndicatorPreset work = {
            {nullptr},
            {"/ext/missing.json", TimerIndicatorProgressDirectionHorizontal, 0, 38},
            {nullptr}};
        TimerIndicator* ind = timer_indicator_alloc(screen_of(w.front));
        timer_indicator_set_preset(ind, &rest, nullptr);
        lv_obj_t* obj = &ind->base.base;
        f.eq(lv_obj_get_child_count(obj), 3, "three layers");
        f.is(lv_obj_get_child(obj, 0) == &ind->bg_anim->base.base, "background first");
        f.is(lv_obj_get_child(obj, 1) == &ind->progress_lottie->base.base, "then the Lottie");
        f.is(lv_obj_get_child(obj, 2) == &ind->fg_image->base.base, "then the foreground");
        struct Case {
            const TimerIndicatorPreset* preset;
            float progress;
            const char* text;
        };
        const Case cases[] = {
            {&rest, 0.5f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     11.00   ]}}}"},
            {&work, 0.25f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     9.50,     0.00   ]}}}"},
            {&work, NAN, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
            {&work, -1.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
            {&work, 2.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     38.00,     0.00   ]}}}"},
        };
        for (const Case& c : cases) {
            // The preset is set only when it changes, so the progress cases for one preset run on
            // the same Lottie layer.
            if (ind->current_preset != c.preset) timer_indicator_set_preset(ind, c.preset, nullptr);
            // On 0 to 38, 0.25 gives 9.5; NAN and -1 clamp to 0, and 2 clamps to 1, which gives
            // 38.
            timer_indicator_set_progress(ind, c.progress);
            f.is(strcmp(ind->slot_store, c.text) == 0, c.text);
        }
        f.eq(lv_obj_get_child_count(obj), 1, "the work preset: the Lottie alone");
        f.is(ind->bg_anim == nullptr && ind->fg_image == nullptr, "no other layers");

        // The fields are read here as the animation path, 666 ms, and a width from 70 to 39 px.
        const TimerIndicatorTransition inf_to_simple = {kTransitionPath, 666, 70, 39};
        advance_to(1000);
        timer_indicator_set_preset(ind, &rest, &inf_to_simple);
        f.eq(lv_obj_get_child_count(obj), 1, "the transition's animation alone");
        f.is(ind->progress_lottie == nullptr, "no Lottie during the transition");
        timer_indicator_set_progress(ind, 0.9f);  // nothing to move
        lv_obj_update_layout(obj);
        f.eq(lv_obj_get_width(obj), 70, "70 px at the start");
        advance_to(1320);
        lv_obj_update_layout(obj);
        // At 320 of the 666 ms the width lies strictly between the two ends.
        f.is(lv_obj_get_width(obj) > 39 && lv_obj_get_width(obj) < 70, "between at 320 ms");
        advance_to(1640);
        f.eq(lv_obj_get_child_count(obj), 1, "still the transition");
        advance_to(1666);
        // At 1000 + 666 ms the transition is over and the rest preset's three layers are back.
        f.eq(lv_obj_get_child_count(obj), 3, "the preset's layers at 666 ms");
        // The fixed width that drives the transition is dropped, so the indicator sizes to its
        // layers again.
        f.eq(lv_obj_get_style_width(obj, LV_PART_MAIN), LV_SIZE_CONTENT, "content size again");
        timer_indicator_free(ind);
    });
    f.report();
}

TEST(TimerIndicator, UnknownDirectionStops) {
    expect_stop("Invalid TimerIndicatorProgressDirection value", [](World& w) {
        start_lottie_service(w.storage);
        static TimerIndicatorPreset bad = {
            {nullptr},
            {"/ext/missing.json", TimerIndicatorProgressDirectionHorizontal, 0, 38},
            {nullptr}};
        // The enum has no third direction, so the cast writes 2 into the static preset. The stop
        // is expected by the time progress is set.
        bad.progress_config.direction = static_cast<TimerIndicatorProgressDirection>(2);
        TimerIndicator* ind = timer_indicator_alloc(screen_of(w.front));
        timer_indicator_set_preset(ind, &bad, nullptr);
        timer_indicator_set_progress(ind, 0.5f);
    });
}

// Start without show does nothing; a colour cover hides the snapshot exactly at in_ms and the
// overlay at in_ms + out_ms, with the snapshot back for the next capture; Press moves the
// snapshot and the pressed widget 0 to 3 px in in_ms and back.
TEST(TransitionOverlay, CoverTimingsAndPress) {
    static Findings f;
    f = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        // window stands for the widget that the Press effect pushes down.
        Widget* window = widget_alloc(screen_of(w.front));
        TransitionOverlay* overlay = transition_overlay_alloc(screen_of(w.front));
        Widget* base = transition_overlay_get_base(overlay);
        f.is(!widget_is_visible(base), "hidden after construction");
        TransitionOverlayPreset preset = {};
        preset.type = TransitionOverlayTypeColor;
        preset.blend_mode = TransitionOverlayBlendModeMultiply;
        preset.timings = {100, 1000};
        preset.effect = TransitionOverlayEffectPress;
        preset.mask.color = Color{0, 0, 0, 255};
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_set_pressed_widget(overlay, window);
        transition_overlay_start(overlay);
        // Before show there is no snapshot to cover, so start starts no animation.
        f.eq(lv_anim_count_running(), 0, "start without show does nothing");
        f.is(!widget_is_visible(base), "still hidden");

        // The timings {100, 1000} are in_ms and out_ms: from 1000 the cover is full at 1100 and
        // the overlay hides at 2100.
        advance_to(1000);
        transition_overlay_show(overlay);
        f.is(widget_is_visible(base), "shown by show");
        f.is(widget_is_visible(&overlay->snap->base), "the frozen picture");
        f.is(hidden(overlay->color), "the colour layer hidden until start");
        transition_overlay_start(overlay);
        f.is(!hidden(overlay->color), "the colour layer");
        f.eq(lv_obj_get_style_blend_mode(overlay->color, LV_PART_MAIN), LV_BLEND_MODE_MULTIPLY,
             "blended by the preset");
        advance_to(1080);
        f.is(widget_is_visible(&overlay->snap->base), "the snapshot until in_ms");
        // At 80 of the 100 ms the press is under way.
        f.is(translate_y_of(&window->base) > 0, "pressing");
        advance_to(1100);
        f.is(!widget_is_visible(&overlay->snap->base), "the snapshot hidden at in_ms");
        f.eq(opa_of(overlay->color), 255, "fully covered at in_ms");
        f.eq(translate_y_of(&window->base), 3, "pressed 3 px at in_ms");
        f.eq(translate_y_of(&overlay->snap->base.base), 3, "the snapshot too");
        advance_to(1200);
        // The press goes 0 to 3 px in in_ms and back in another in_ms, so it is 0 at 1200.
        f.eq(translate_y_of(&window->base), 0, "back at 2 x in_ms");
        advance_to(2080);
        f.is(widget_is_visible(base), "shown until in_ms + out_ms");
        advance_to(2100);
        f.is(!widget_is_visible(base), "hidden at in_ms + out_ms");
        // The snapshot is visible again once the overlay hides, ready for the next show to capture
        // into it.
        f.is(widget_is_visible(&overlay->snap->base), "the snapshot back for the next capture");

        // The same overlay is reused with a mask preset: 200 ms in and 300 ms out from 3000.
        preset.type = TransitionOverlayTypeMask;
        preset.blend_mode = TransitionOverlayBlendModeAdd;
        preset.effect = TransitionOverlayEffectNone;
        preset.timings = {200, 300};
        preset.mask.file_path = kMaskPath;
        transition_overlay_set_preset(overlay, &preset);
        advance_to(3000);
        transition_overlay_show(overlay);
        f.is(!widget_is_visible(&overlay->mask->base), "the mask hidden until start");
        transition_overlay_start(overlay);
        f.is(widget_is_visible(&overlay->mask->base), "the mask plays");
        // Add maps to LVGL's additive blend, as Multiply mapped to LV_BLEND_MODE_MULTIPLY above.
        f.eq(lv_obj_get_style_blend_mode(&overlay->mask->base.base, LV_PART_MAIN),
             LV_BLEND_MODE_ADDITIVE, "added");
        advance_to(3180);
        f.is(widget_is_visible(&overlay->snap->base), "mask: the snapshot until in_ms");
        advance_to(3200);
        f.is(!widget_is_visible(&overlay->snap->base), "mask: hidden at in_ms");
        advance_to(3500);
        f.is(!widget_is_visible(base), "mask: the overlay hidden at in_ms + out_ms");
        transition_overlay_free(overlay);
    });
    f.report();
}

TEST(TransitionOverlay, MaskWithNormalBlendStops) {
    expect_stop("A mask transition blends by Multiply or Add", [](World& w) {
        TransitionOverlay* overlay = transition_overlay_alloc(screen_of(w.front));
        TransitionOverlayPreset preset = {};
        preset.type = TransitionOverlayTypeMask;
        preset.blend_mode = TransitionOverlayBlendModeNormal;
        preset.timings = {100, 100};
        preset.mask.file_path = kMaskPath;
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_show(overlay);
        transition_overlay_start(overlay);
    });
}

// Over a white frame the snapshot's corner is the 3 x 3 box blur twice (4 x 255 / 9 = 113 at
// the corner and 6 x 255 / 9 = 170 on the edges after one pass; (113 + 2 x 170 + 255) / 9 = 78
// after two) darkened by 160; the icon blinks out in 666 ms after 416 ms and back in 666 ms; the
// overlay fades out in 200 ms.
TEST(PauseOverlay, SnapshotBlinkAndFade) {
    static Findings f;
    f = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        lv_obj_t* scr = screen_of(w.front);
        // A white, fully opaque screen gives a known frame, so the blurred and darkened values
        // below are fixed.
        lv_obj_set_style_bg_color(scr, lv_color_white(), 0);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, 0);
        PauseOverlay* overlay = pause_overlay_alloc(scr);
        f.is(!widget_is_visible(pause_overlay_get_base(overlay)), "hidden after construction");
        lv_refr_now(w.front);
        f.eq(front_pixel(0, 0), 0xFFFFFF, "the known frame");
        advance_to(1000);
        pause_overlay_show(overlay, true);
        f.is(widget_is_visible(pause_overlay_get_base(overlay)), "shown");
        // The corner grey of 78 is darkened by 160. Red is read from the result because the grey
        // has equal channels.
        const uint8_t corner = lv_color_darken(lv_color_make(78, 78, 78), 160).red;
        // canvas_buf holds 3 bytes per pixel, blue first, so byte 0 is the first pixel's blue and
        // byte 2 its red.
        f.eq(overlay->snap->canvas_buf[0], corner, "the corner blurred and dimmed (blue)");
        f.eq(overlay->snap->canvas_buf[2], corner, "(red)");
        // (1 × 72 + 1) × 3 is the byte offset of pixel (1, 1) on a 72 px wide canvas.
        f.eq(overlay->snap->canvas_buf[(1 * 72 + 1) * 3],
             lv_color_darken(lv_color_make(201, 201, 201), 160).red,
             "the pixel inside it: (113 + 4 x 170 + 4 x 255) / 9 = 201, dimmed");
        f.is(hidden(overlay->layout), "the text waits for its slide");
        advance_to(1083);
        // The text's slide starts 83 ms after show, and the text is unhidden then.
        f.is(!hidden(overlay->layout), "the text shown when the slide starts at 83 ms");
        advance_to(1416);
        f.eq(lv_obj_get_style_y(overlay->layout, LV_PART_MAIN), -1, "1 px above the middle");
        f.eq(opa_of(overlay->pause_img), 255, "the icon lit until 416 ms");
        // From 416 ms the icon blinks 666 ms out and 666 ms back, again and again.
        advance_to(1416 + 666);
        f.eq(opa_of(overlay->pause_img), 0, "out after 666 ms");
        advance_to(1416 + 1332);
        f.eq(opa_of(overlay->pause_img), 255, "back after 666 ms more");
        advance_to(1416 + 1998);
        f.eq(opa_of(overlay->pause_img), 0, "and on without end");
        advance_to(4000);
        // Hiding stops the blink with the icon at full opacity, then fades the whole overlay in
        // 200 ms.
        pause_overlay_show(overlay, false);
        f.eq(opa_of(overlay->pause_img), 255, "the blinking stopped");
        advance_to(4180);
        f.is(widget_is_visible(pause_overlay_get_base(overlay)), "fading");
        advance_to(4200);
        f.is(!widget_is_visible(pause_overlay_get_base(overlay)), "hidden after 200 ms");
        f.eq(opa_of(&overlay->base.base), 0, "faded out");
        pause_overlay_free(overlay);
    });
    f.report();
}

// "WORK" and "REST" over the lengths; Work lights at once, Rest after 1000 ms, each for 250 ms
// up, 750 ms held and 250 ms down.
TEST(OverviewLabel, TextsAndHighlight) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        OverviewLabel* label = overview_label_alloc(screen_of(w.front));
        // References into the label's columns, so each check below reads that column's labels.
        auto& work = label->columns[OverviewLabelColumnIdxWork];
        auto& rest = label->columns[OverviewLabelColumnIdxRest];
        f.is(strcmp(lv_label_get_text(work.top_label), "WORK") == 0, "WORK");
        f.is(strcmp(lv_label_get_text(rest.top_label), "REST") == 0, "REST");
        const struct {
            uint32_t work, rest;
            const char *work_text, *rest_text;
        } cases[] = {{5, 60, "5m", "1h"}, {90, 480, "1:30", "8h"}};
        for (const auto& c : cases) {
            overview_label_set_intervals(label, c.work, c.rest);
            f.is(strcmp(lv_label_get_text(work.bottom_label), c.work_text) == 0, c.work_text);
            f.is(strcmp(lv_label_get_text(rest.bottom_label), c.rest_text) == 0, c.rest_text);
        }
        // The unlit colour of both headers.
        const uint32_t grey = 0x3F444D;
        f.eq(text_rgb(work.top_label), grey, "grey at first");
        advance_to(250);
        f.eq(text_rgb(work.top_label), 0xFF0000, "Work red at 250 ms");
        f.eq(text_rgb(work.bottom_label), 0xFFFFFF, "its time white");
        f.eq(text_rgb(rest.top_label), grey, "Rest still grey");
        // Work's 250 ms up and 750 ms held end at 1000 ms, where Rest's highlight begins.
        advance_to(1000);
        f.eq(text_rgb(work.top_label), 0xFF0000, "held until 1000 ms");
        f.eq(text_rgb(rest.top_label), grey, "Rest starts at 1000 ms");
        advance_to(1250);
        f.eq(text_rgb(work.top_label), grey, "Work grey again at 1250 ms");
        f.eq(text_rgb(rest.top_label), 0x13F562, "Rest green at 1250 ms");
        // Rest ends at 1000 + 250 + 750 + 250 = 2250 ms.
        advance_to(2250);
        f.eq(text_rgb(rest.top_label), grey, "Rest grey again at 2250 ms");
        // No animation is left running, so the highlight plays once.
        f.eq(lv_anim_count_running(), 0, "once only");
        overview_label_free(label);
    });
    f.report();
}

// "3/3" with the tick, then "Well done!" in 250 ms, and back.
TEST(SummaryLabel, SwapsInAQuarterSecond) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        SummaryLabel* label = summary_label_alloc(screen_of(w.front));
        // Before a count is set the cycles row is fully transparent.
        f.eq(opa_of(label->cycles_layout), 0, "the row transparent at first");
        summary_label_set_cycles_count(label, 3);
        f.is(strcmp(lv_label_get_text(label->cycles_label), "3/3") == 0, "3/3");
        f.eq(opa_of(label->cycles_layout), 255, "the row shown");
        f.eq(opa_of(label->message_label), 0, "the message hidden");
        f.is(strcmp(lv_label_get_text(label->message_label), "Well done!") == 0, "Well done!");
        advance_to(100);
        // The switch starts at 100 ms and ends 250 ms later, at 350.
        summary_label_switch_display(label);
        // The message comes down from 8 px above while it fades in, and the row leaves 8 px upward
        // while it fades out.
        f.eq(translate_y_of(label->message_label), -8, "the message from 8 px above");
        advance_to(330);
        f.is(opa_of(label->message_label) < 255, "still fading at 230 ms");
        advance_to(350);
        f.eq(opa_of(label->message_label), 255, "the message in at 250 ms");
        f.eq(translate_y_of(label->message_label), 0, "in its place");
        f.eq(opa_of(label->cycles_layout), 0, "the row out");
        f.eq(translate_y_of(label->cycles_layout), -8, "gone up");
        // A second switch reverses the swap, started at 350 and ending at 600.
        summary_label_switch_display(label);
        advance_to(600);
        f.eq(opa_of(label->cycles_layout), 255, "the row back");
        f.eq(translate_y_of(label->cycles_layout), 0, "in its place again");
        f.eq(opa_of(label->message_label), 0, "the message out");
        summary_label_free(label);
    });
    f.report();
}

namespace {

// Holds up to eight call times taken from g_now. count keeps growing past eight, so extra calls
// still show in the total.
struct Calls {
    uint32_t count;
    uint32_t at[8];
};
Calls g_calls;

void count_call(void* context) {
    Calls* calls = static_cast<Calls*>(context);
    // Times past the eighth call are not stored, but they are still counted.
    if (calls->count < 8) calls->at[calls->count] = g_now;
    calls->count++;
}

// f and wave are static because the lambda passed to with_widgets captures nothing, so wave
// carries the argument into it.
void run_prompt(bool with_wave) {
    static Findings f;
    static bool wave;
    f = {};
    wave = with_wave;
    g_calls = {};
    // The two runs differ only in whether the wave file is on the card.
    with_widgets(card_files(with_wave), nullptr, [](World& w) {
        lv_obj_t* target = lv_label_create(screen_of(w.front));
        PromptOverlay* overlay = prompt_overlay_alloc(screen_of(w.front));
        prompt_overlay_set_animation_target(overlay, target);
        prompt_overlay_set_callback(overlay, count_call, &g_calls);
        Widget* base = prompt_overlay_get_base(overlay);
        f.is(lv_obj_check_type(&base->base, &prompt_overlay_lvgl_class), "its class");
        f.is(lv_obj_has_class(&base->base, &anim_player_lvgl_class), "a player");
        // The canvas is hidden when the wave is absent and shown when it is present.
        f.is(hidden(overlay->base.canvas) != wave, "frames drawn only with the wave");
        // Step 10 ms at a time; from the wave's start at 2000 ms each frame of 100 ms nudges the
        // target by the table.
        const int32_t offsets[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
        bool offsets_ok = true;
        // Steps of 10 ms from 10 to 9500 ms check the target's offset during the wave and let the
        // callback fire three times.
        for (uint32_t t = 10; t <= 9500; t += 10) {
            advance_to(t);
            if (wave && t >= 2000 && t < 5000) {
                // A frame_idx of 30 or more has no table entry. The target is then expected at 0,
                // and index 0 only keeps the lookup in range.
                const int32_t want = offsets[overlay->frame_idx < 30 ? overlay->frame_idx : 0];
                if (translate_y_of(target) != (overlay->frame_idx < 30 ? want : 0)) {
                    offsets_ok = false;
                }
            }
        }
        f.is(offsets_ok, "the target follows the table per frame");
        f.eq(g_calls.count, 3, "three calls by 9500 ms");
        // The first call is at 3000 ms and the next ones follow every 3000 ms: 3000, 6000 and 9000
        // by 9500.
        f.eq(g_calls.at[0], 3000, "first at 1000 + 2000 ms");
        f.eq(g_calls.at[1], 6000, "then every 3000 ms");
        f.eq(g_calls.at[2], 9000, "and again");

        const InputEvent press = {InputKeyStart, InputTypePress, 0, 1};
        const InputEvent release = {InputKeyStart, InputTypeRelease, 0, 1};
        const InputEvent ok = {InputKeyOk, InputTypeShort, 0, 2};
        const InputEvent start_short = {InputKeyStart, InputTypeShort, 0, 1};
        // Pressing Start shifts the target 2 px down and holds the call cycle.
        f.is(widget_input(base, &press), "Start's press consumed");
        f.eq(translate_y_of(target), 2, "held 2 px down");
        f.is(overlay->is_pressed, "held");
        // 3.5 s of holding passes a whole 3 s period with no call.
        for (uint32_t t = 9510; t <= 13000; t += 10) advance_to(t);
        f.eq(g_calls.count, 3, "no calls while held");
        f.eq(translate_y_of(target), 2, "still 2 px down");
        // Frame 40 is the file's "idle" range, where the wave holds while Start is down.
        if (wave) f.eq(shown_frame(overlay->base.canvas_buf), 40, "the wave holds on \"idle\"");
        f.is(!widget_input(base, &ok), "other keys pass on");
        // Only Start's Press and Release are consumed. Ok, and Start's short press, return false
        // so other handlers get them.
        f.is(!widget_input(base, &start_short), "other types pass on");
        f.is(widget_input(base, &release), "Start's release consumed");
        f.eq(translate_y_of(target), 0, "the shift reset");
        // The release at 13000 ms restarts the period, so the next call is due at 16000.
        for (uint32_t t = 13010; t < 15990; t += 10) advance_to(t);
        f.eq(g_calls.count, 3, "none before 3000 ms after the release");
        for (uint32_t t = 15990; t <= 16100; t += 10) advance_to(t);
        f.eq(g_calls.count, 4, "the cycle restarted");
        // The engine passes every 16 ms; here at odd tens of milliseconds.
        f.eq(g_calls.at[3], 16010, "its call at the first pass from 3000 ms after the release");
        prompt_overlay_free(overlay);
    });
    f.report();
}

}  // namespace

TEST(PromptOverlay, CycleOffsetsAndHeldStart) {
    run_prompt(true);
}

// Without the wave the overlay still exists and calls its callback every 3 s, drawing nothing.
TEST(PromptOverlay, WithoutTheWave) {
    run_prompt(false);
}

namespace {

struct BarLook {
    uint32_t top, bottom;
};

// A bar's look is its top colour and its gradient's bottom colour.
BarLook look_of(lv_obj_t* bar) {
    return {rgb(lv_obj_get_style_bg_color(bar, LV_PART_MAIN)),
            rgb(lv_obj_get_style_bg_grad_color(bar, LV_PART_MAIN))};
}

uint32_t dimmed(uint32_t c) {
    // The colour a done bar takes while waiting for the next: darkened by 127.
    return rgb(lv_color_darken(lv_color_hex(c), 127));
}

constexpr uint32_t kGreyBar = 0x656C6F;

// The clock moved 10 ms at a time, as the engine's passes would see it.
void step_to(uint32_t ms) {
    // Each 10 ms tick on the way is visited, so whatever falls due between g_now and ms runs at
    // its own time rather than all at once at ms.
    for (uint32_t t = g_now + 10; t < ms; t += 10) advance_to(t);
    advance_to(ms);
}

}  // namespace

// Three cycles at the second work bar: the first work and rest bars in their gradients, the
// second work bar under a grey cover that shrinks after 1 s in 333 ms, the last two grey; on the
// display the bar's red shows once the cover has gone.
TEST(ProgressView, ColoursAndCover) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        ProgressView* view = progress_view_alloc(screen_of(w.front));
        // Index 2 of 3 cycles, not waiting: bars 0 and 1 are done and bar 2 is the current work
        // bar.
        progress_view_set_progress(view, 2, 3, false);
        lv_obj_t* obj = &view->base.base;
        lv_obj_update_layout(obj);
        // Three cycles give work, rest, work, rest, work.
        f.eq(lv_obj_get_child_count(obj), 5, "2 x 3 - 1 bars");
        const int32_t widths[5] = {18, 7, 18, 7, 18};
        for (int32_t i = 0; i < 5; i++) {
            lv_obj_t* bar = lv_obj_get_child(obj, i);
            f.eq(lv_obj_get_width(bar), widths[i], "the width by the table");
            f.eq(lv_obj_get_height(bar), 3, "3 px high");
        }
        // Before bar 4 come two work bars, two rest bars and four 1 px gaps: 36 + 14 + 4 = 54.
        f.eq(lv_obj_get_x(lv_obj_get_child(obj, 4)), 18 * 2 + 7 * 2 + 4, "1 px gaps");
        const BarLook want[5] = {{0xFF0002, 0x9B0000},
                                 {0x00E96B, 0x00833D},
                                 {0xFF0002, 0x9B0000},
                                 {kGreyBar, kGreyBar},
                                 {kGreyBar, kGreyBar}};
        for (int32_t i = 0; i < 5; i++) {
            const BarLook got = look_of(lv_obj_get_child(obj, i));
            f.eq(got.top, want[i].top, "the bar's top colour");
            f.eq(got.bottom, want[i].bottom, "the bar's bottom colour");
        }
        f.eq(lv_obj_get_child_count(lv_obj_get_child(obj, 0)), 0, "no cover on the first");
        lv_obj_t* second = lv_obj_get_child(obj, 2);
        f.eq(lv_obj_get_child_count(second), 1, "the second work bar covered");
        lv_obj_t* cover = lv_obj_get_child(second, 0);
        f.eq(look_of(cover).top, 0x9FAAAF, "the cover's light grey");
        f.eq(look_of(cover).bottom, kGreyBar, "to the bars' grey");
        // Bar 2 starts after 18 + 7 px and two gaps, at 27. The display is read 9 px into it, on
        // row 1.
        const int32_t bar_x = 18 + 7 + 2;
        advance_to(990);
        lv_obj_update_layout(obj);
        f.eq(lv_obj_get_width(cover), 18, "whole until 1 s");
        lv_refr_now(w.front);
        const uint32_t covered = front_pixel(bar_x + 9, 1);
        // A green channel above 0x40 means grey, since the bar's red has almost no green.
        f.is(((covered >> 8) & 0xFF) > 0x40, "grey on the display while covered");
        advance_to(1166);
        lv_obj_update_layout(obj);
        f.is(lv_obj_get_width(cover) > 0 && lv_obj_get_width(cover) < 18, "shrinking");
        // The cover's right edge stays at 18 while its x grows, so it shrinks from the left.
        f.eq(lv_obj_get_x(cover) + lv_obj_get_width(cover), 18, "from the left, kept to the right");
        advance_to(1333);
        lv_obj_update_layout(obj);
        f.eq(lv_obj_get_width(cover), 0, "gone at 1333 ms");
        lv_refr_now(w.front);
        const uint32_t shown = front_pixel(bar_x + 9, 1);
        // High red and low green are the bar's own gradient, no longer covered.
        f.is((shown >> 16) > 0x80 && ((shown >> 8) & 0xFF) < 0x20, "then the bar's red");
        progress_view_free(view);
    });
    f.report();
}

// The row laid out: up to 7 cycles end exactly at the display's 72 px, 10 cycles run past it.
TEST(ProgressView, RowWidthsByCycles) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        const struct {
            uint32_t cycles;
            int32_t width;
        } cases[] = {{1, 72}, {2, 72}, {3, 72}, {4, 72}, {5, 72}, {6, 72}, {7, 72}, {10, 105}};
        for (const auto& c : cases) {
            // Each case gets a fresh view, freed before the next, so the child count belongs to
            // that row alone.
            ProgressView* view = progress_view_alloc(screen_of(w.front));
            progress_view_set_progress(view, 0, c.cycles, false);
            lv_obj_t* obj = &view->base.base;
            lv_obj_update_layout(obj);
            const uint32_t bars = 2 * c.cycles - 1;
            f.eq(lv_obj_get_child_count(obj), bars, "2 x cycles - 1 bars");
            lv_obj_t* last = lv_obj_get_child(obj, static_cast<int32_t>(bars) - 1);
            // The last bar's right edge is the row's width: 72 up to 7 cycles, 105 for 10.
            f.eq(lv_obj_get_x(last) + lv_obj_get_width(last), c.width, "the row's width");
            // The view itself stays as wide as the display, and the wider row scrolls inside it.
            f.eq(lv_obj_get_width(obj), 72, "the view as wide as the display");
            progress_view_free(view);
        }
    });
    f.report();
}

// With wait_next the three bars done are darkened by 127 and the fourth blinks without end:
// grey until 1000 ms, its colour 500 ms later, grey again 1500 ms after that, and so on.
TEST(ProgressView, WaitNextDimsAndBlinks) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        ProgressView* view = progress_view_alloc(screen_of(w.front));
        // Waiting at index 2: bars 0 to 2 are done and dimmed, and bar 3, a rest bar, is the next
        // one and blinks.
        progress_view_set_progress(view, 2, 3, true);
        lv_obj_t* obj = &view->base.base;
        const BarLook want[3] = {{0xFF0002, 0x9B0000}, {0x00E96B, 0x00833D}, {0xFF0002, 0x9B0000}};
        for (int32_t i = 0; i < 3; i++) {
            const BarLook got = look_of(lv_obj_get_child(obj, i));
            f.eq(got.top, dimmed(want[i].top), "darkened top");
            f.eq(got.bottom, dimmed(want[i].bottom), "darkened bottom");
            f.eq(lv_obj_get_child_count(lv_obj_get_child(obj, i)), 0, "no cover");
        }
        lv_obj_t* next = lv_obj_get_child(obj, 3);
        const struct {
            uint32_t at;
            uint32_t top;
            const char* what;
        } steps[] = {
            {0, kGreyBar, "grey at first"},         {1000, kGreyBar, "grey until 1000 ms"},
            {1500, 0x00FB91, "the rest colour"},    {2250, 0, "on the way back"},
            {3000, kGreyBar, "grey after 1500 ms"}, {3500, 0x00FB91, "and again"},
            {5000, kGreyBar, "without end"},
        };
        for (const auto& s : steps) {
            advance_to(s.at);
            const BarLook got = look_of(next);
            // A top of 0 marks the step taken mid-change, checked only as neither grey nor the
            // rest colour.
            if (s.top == 0) {
                f.is(got.top != kGreyBar && got.top != 0x00FB91, s.what);
            } else {
                f.eq(got.top, s.top, s.what);
                // The rest bar's blink colour has equal top and bottom stops.
                f.eq(got.bottom, s.top, "the rest's both stops");
            }
        }
        f.eq(look_of(lv_obj_get_child(obj, 4)).top, kGreyBar, "the last bar grey");
        // A work bar that waits blinks in its own gradient.
        progress_view_set_progress(view, 1, 3, true);
        advance_to(5000 + 1500);
        f.eq(look_of(lv_obj_get_child(obj, 2)).top, 0xFE567A, "the work blink's top");
        f.eq(look_of(lv_obj_get_child(obj, 2)).bottom, 0xE80919, "and bottom");
        progress_view_free(view);
    });
    f.report();
}

// Ten cycles at index 8: the row scrolls to bar 15 (its right edge at 8 x 6 + 8 x 3 + 15 gaps =
// 87 px, 15 past the 72), starting 600 ms late; with wait_next at once; up to index 5 not at all.
TEST(ProgressView, ScrollsPastIndexFive) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        ProgressView* view = progress_view_alloc(screen_of(w.front));
        lv_obj_t* obj = &view->base.base;
        // Index 8 of 10 cycles, not waiting: the scroll starts 600 ms late.
        progress_view_set_progress(view, 8, 10, false);
        f.eq(lv_obj_get_child_count(obj), 19, "19 bars");
        advance_to(590);
        f.eq(lv_obj_get_scroll_x(obj), 0, "not before 600 ms");
        advance_to(3000);
        // Bar 15's right edge at 87 px is 15 past the 72 px view, so the scroll is 15.
        f.eq(lv_obj_get_scroll_x(obj), 15, "bar 15 in view");
        progress_view_set_progress(view, 8, 10, true);
        lv_obj_update_layout(obj);
        // With wait_next the view reaches the same scroll without the 600 ms delay.
        f.eq(lv_obj_get_scroll_x(obj), 15, "at once while waiting");
        ProgressView* early = progress_view_alloc(screen_of(w.front));
        // A second view at index 5 shows that up to index 5 the row does not scroll.
        progress_view_set_progress(early, 5, 10, false);
        advance_to(6000);
        f.eq(lv_obj_get_scroll_x(&early->base.base), 0, "index 5 does not scroll");
        progress_view_free(early);
        progress_view_free(view);
    });
    f.report();
}

// "2" over "1" in a one-line roller, then "/3": the roller shows 1 at once and rolls to 2 from
// 500 ms on.
TEST(ProgressCounter, RollsFromDoneMinusOne) {
    static Findings f;
    f = {};
    with_widgets({}, nullptr, [](World& w) {
        ProgressCounter* counter = progress_counter_alloc(screen_of(w.front));
        advance_to(1000);
        // Values set at 1000 ms, so the 500 ms wait ends at 1500.
        progress_counter_set_values(counter, 2, 3);
        f.is(strcmp(lv_label_get_text(counter->done_label), "2") == 0, "done");
        f.is(strcmp(lv_label_get_text(counter->prev_label), "1") == 0, "the one before");
        f.is(strcmp(lv_label_get_text(counter->total_label), "/3") == 0, "the total");
        f.eq(text_rgb(counter->done_label), 0xFFFFFF, "white");
        lv_obj_update_layout(&counter->base.base);
        const int32_t line = lv_obj_get_height(counter->total_label);
        f.is(line > 0, "a line high");
        f.eq(lv_obj_get_height(counter->roller), line, "the roller one line high");
        // A roller scrolled to prev_label's y shows the value before, here 1.
        f.eq(lv_obj_get_scroll_y(counter->roller), lv_obj_get_y(counter->prev_label),
             "the one before shown at once");
        step_to(1490);
        f.eq(lv_obj_get_scroll_y(counter->roller), lv_obj_get_y(counter->prev_label),
             "until 500 ms");
        step_to(1600);
        f.is(lv_obj_get_scroll_y(counter->roller) < lv_obj_get_y(counter->prev_label),
             "rolling after 500 ms");
        step_to(3000);
        // Scroll 0 shows done_label, the roller's first line.
        f.eq(lv_obj_get_scroll_y(counter->roller), 0, "done shown");
        progress_counter_free(counter);
    });
    f.report();
}

namespace {

uint32_t g_completed_at;
uint32_t g_completed_count;

void on_summary_completed(void* context) {
    g_completed_count++;
    // context points at g_now, so the callback stores the time when it ran.
    g_completed_at = *static_cast<uint32_t*>(context);
}

}  // namespace

// Twelve cycles: ten elements of 7 px, lit in turn from 500 ms (each in 500 ms with a white flash
// of 250 ms up and 250 ms down), the callback once the last one has lit.
TEST(SummaryView, TenElementsLitInTurn) {
    static Findings f;
    f = {};
    g_completed_at = 0;
    g_completed_count = 0;
    with_widgets({}, nullptr, [](World& w) {
        SummaryView* view = summary_view_alloc(screen_of(w.front));
        // &g_now lets the callback read the manual clock at the moment it fires.
        summary_view_set_completed_callback(view, on_summary_completed, &g_now);
        summary_view_set_cycles_count(view, 12);
        lv_obj_t* obj = &view->base.base;
        lv_obj_update_layout(obj);
        // 12 cycles are shown as 10 elements of 70 / 10 = 7 px.
        f.eq(view->elements_count, 10, "at most ten elements");
        f.eq(lv_obj_get_child_count(obj), 10, "ten children");
        for (uint32_t i = 0; i < 10; i++) {
            f.eq(lv_obj_get_width(view->elements[i]), 7, "7 px wide");
            f.eq(lv_obj_get_height(view->elements[i]), 7, "7 px high");
            f.eq(opa_of(view->elements[i]), 0, "dark at first");
        }
        f.eq(look_of(view->elements[0]).top, 0xFF001D, "the element's red");
        f.eq(look_of(view->elements[0]).bottom, 0x680000, "to dark red");
        f.eq(look_of(obj).top, 0x4F4B4B, "the row's grey");
        f.eq(lv_obj_get_width(obj), 70, "70 px in all");
        step_to(490);
        f.eq(opa_of(view->elements[0]), 0, "nothing before 500 ms");
        step_to(750);
        // The first pass of the engine from 500 ms on starts it.
        f.is(opa_of(lv_obj_get_child(view->elements[0], 0)) > 230, "the flash near its height");
        step_to(1000);
        f.eq(opa_of(view->elements[0]), 255, "the first lit at 1000 ms");
        f.eq(opa_of(lv_obj_get_child(view->elements[0], 0)), 0, "its flash over");
        f.eq(opa_of(view->elements[9]), 0, "the last not yet");
        bool in_turn = true;
        for (uint32_t t = 1000; t <= 1990; t += 10) {
            advance_to(t);
            // Opacity never rises from one element to the next, so no later element gets ahead of
            // an earlier one.
            for (uint32_t i = 0; i + 1 < 10; i++) {
                if (opa_of(view->elements[i]) < opa_of(view->elements[i + 1])) in_turn = false;
            }
        }
        f.is(in_turn, "each element lights after the one before");
        f.eq(g_completed_count, 0, "no callback before the last has lit");
        step_to(2000);
        f.eq(opa_of(view->elements[9]), 255, "the last lit at 2000 ms");
        f.eq(g_completed_count, 1, "the callback once the last has lit");
        // The last finishes at 2000 ms, so the ten 500 ms lightings overlap rather than run end to
        // end.
        f.eq(g_completed_at, 2000, "at 2000 ms");
        advance_to(4000);
        // Running on to 4000 ms adds no second call.
        f.eq(g_completed_count, 1, "once");
        summary_view_free(view);
    });
    f.report();
}

TEST(ProgressView, NoCyclesStops) {
    expect_stop("A progress view shows 1 cycle or more", [](World& w) {
        // Zero cycles must stop the system when the progress is set.
        progress_view_set_progress(progress_view_alloc(screen_of(w.front)), 0, 0, false);
    });
}

TEST(ProgressCounter, DoneZeroStops) {
    expect_stop("A progress counter counts from 1", [](World& w) {
        progress_counter_set_values(progress_counter_alloc(screen_of(w.front)), 0, 3);
    });
}

// Two cycles: two elements of 35 px, the callback once the second has lit.
TEST(SummaryView, TwoElements) {
    static Findings f;
    f = {};
    g_completed_count = 0;
    with_widgets({}, nullptr, [](World& w) {
        SummaryView* view = summary_view_alloc(screen_of(w.front));
        summary_view_set_completed_callback(view, on_summary_completed, &g_now);
        summary_view_set_cycles_count(view, 2);
        lv_obj_update_layout(&view->base.base);
        // Two cycles give 70 / 2 = 35 px each.
        f.eq(lv_obj_get_width(view->elements[1]), 35, "35 px wide");
        step_to(3000);
        f.eq(opa_of(view->elements[1]), 255, "both lit");
        f.eq(g_completed_count, 1, "the callback");
        summary_view_free(view);
    });
    f.report();
}

namespace {

constexpr char kImageTheme[] = "/ext/apps_assets/vorn/themes/img/theme.json";
constexpr char kAnimTheme[] = "/ext/apps_assets/vorn/themes/mov/theme.json";

// The text's bytes without the terminator, as card file contents.
Bytes text_bytes(const char* text) {
    return Bytes(text, text + strlen(text));
}

}  // namespace

// Three themes (the default animation, an image, an animation): Up and Down wrap round, Ok, Back
// and Start report the index and are consumed with the other keys' types passed on; the arrows
// by the display's font; the layer of the theme's type shown.
TEST(ThemePicker, KeysWrapReportAndShowTheThemesLayer) {
    static Findings f;
    f = {};
    // The img theme's background is a one-byte image file, and the mov theme points at the
    // background animation.
    const std::vector<CardFile> files = {
        {kImageTheme, text_bytes("{\"bg_path\": \"/ext/apps_assets/vorn/themes/img/bg.bin\"}")},
        {"/ext/apps_assets/vorn/themes/img/bg.bin", text_bytes("B")},
        {kAnimTheme, text_bytes("{\"bg_path\": \"/ext/ind_bg.anim\"}")},
        {kBgPath, animgen(anim_description(2, 10, {{"default", 0, 1}}))},
    };
    with_widgets(files, nullptr, [](World& w) {
        ThemePickerModel* model = theme_picker_model_alloc();
        // One theme object is added three times, read again between adds. The items behave
        // differently below, so each add takes the theme as it was at that moment.
        VornTheme* theme = vorn_theme_alloc_default();
        theme_picker_model_add_item(model, theme);
        f.is(vorn_theme_read(theme, "img"), "image theme read");
        theme_picker_model_add_item(model, theme);
        f.is(vorn_theme_read(theme, "mov"), "animation theme read");
        theme_picker_model_add_item(model, theme);
        vorn_theme_free(theme);

        ThemePicker* front = theme_picker_alloc(screen_of(w.front));
        ThemePicker* back = theme_picker_alloc(screen_of(w.back));
        // Static so that the captureless callback lambda can reach it.
        static std::vector<uint32_t> reported;
        reported.clear();
        theme_picker_set_callback(
            front, [](uint32_t index, void*) { reported.push_back(index); }, nullptr);
        theme_picker_set_model(front, model);
        theme_picker_set_model(back, model);
        lv_obj_t* obj = &theme_picker_get_base(front)->base;
        // Children 3 and 5 are the arrows: triangles in the front display's font, and < and > on
        // the back.
        f.is(strcmp(lv_label_get_text(lv_obj_get_child(obj, 3)), "◃") == 0, "front left arrow");
        f.is(strcmp(lv_label_get_text(lv_obj_get_child(obj, 5)), "▹") == 0, "front right arrow");
        lv_obj_t* back_obj = &theme_picker_get_base(back)->base;
        f.is(strcmp(lv_label_get_text(lv_obj_get_child(back_obj, 3)), "<") == 0, "back left");
        f.is(strcmp(lv_label_get_text(lv_obj_get_child(back_obj, 5)), ">") == 0, "back right");

        Widget* base = theme_picker_get_base(front);
        const auto key = [&](InputKey k, InputType type = InputTypeShort) {
            const InputEvent event = {k, type, 0, 1};
            return widget_input(base, &event);
        };
        const auto image_shown = [&] { return !hidden(&front->image->base.base); };
        const auto player_shown = [&] { return !hidden(&front->anim_player->base.base); };
        f.is(player_shown() && !image_shown(), "the default theme's animation shows");
        f.is(key(InputKeyUp), "Up consumed");
        // Up moves to the next index, and its type's layer replaces the last one.
        f.eq(front->current_idx, 1, "Up: the next theme");
        f.is(image_shown() && !player_shown(), "the image theme's image shows");
        key(InputKeyUp);
        f.is(player_shown() && !image_shown(), "the animation theme's player shows");
        key(InputKeyUp);
        f.eq(front->current_idx, 0, "Up after the last: the first");
        f.is(key(InputKeyDown), "Down consumed");
        f.eq(front->current_idx, 2, "Down before the first: the last");
        for (InputKey k : {InputKeyOk, InputKeyBack, InputKeyStart}) {
            f.is(key(k), "Ok, Back and Start consumed");
        }
        // Ok, Back and Start each report the current index once.
        f.eq(static_cast<long>(reported.size()), 3, "each reported once");
        for (uint32_t index : reported) f.eq(index, 2, "the current index reported");
        f.is(!key(InputKeyOk, InputTypeLong), "a long Ok passes on");
        f.is(!key(InputKeyRight), "Right passes on");
        // Setting the item directly also switches the shown layer.
        theme_picker_set_current_item(front, 1);
        f.is(image_shown(), "set_current_item shows that theme");
        theme_picker_free(front);
        theme_picker_free(back);
        theme_picker_model_free(model);
    });
    f.report();
}
