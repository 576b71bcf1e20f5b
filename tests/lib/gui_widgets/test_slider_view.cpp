// The slider view on both test displays with their themes: its key rule (not consumed at a bound),
// the value's text with and without a suffix, the arrows' disabled state and colour, the level
// image chosen by the value, the range's clamp, and the bar's gradient.
#include <gtest/gtest.h>

#include <string>

#include <gui_widgets/slider_view.h>

#include "text_widgets_test_support.h"

namespace {

using text_widgets_test::Back;
using text_widgets_test::Front;
using text_widgets_test::solid_image_file;

constexpr char kFull[] = "/ext/full.bin";
constexpr char kHalf[] = "/ext/half.bin";
constexpr char kMute[] = "/ext/mute.bin";

// Builds a short press by default; the two trailing fields stay zero for every key case.
InputEvent key(InputKey k, InputType type = InputTypeShort) {
    return InputEvent{k, type, 0, 0};
}

// Starts the value at -1 so a slider that never calls back is distinguishable from one that
// reported 0.
struct Calls {
    int count = 0;
    int32_t value = -1;
};

// Passed as the slider callback with a Calls* as context; it counts each report and keeps the
// latest value.
void record(int32_t value, void* context) {
    auto* calls = static_cast<Calls*>(context);
    calls->count++;
    calls->value = value;
}

class SliderTest : public text_widgets_test::TextWidgetTest {
  protected:
    // Each level image gets a readable 4 x 4 white file so adding it can load it; the three files
    // are identical, so the tests tell the images apart by object, never by pixels.
    void SetUp() override {
        TextWidgetTest::SetUp();
        fs->files[kFull] = solid_image_file(4, 4, 0xFFFFFF);
        fs->files[kHalf] = solid_image_file(4, 4, 0xFFFFFF);
        fs->files[kMute] = solid_image_file(4, 4, 0xFFFFFF);
    }

    // The sound settings' slider: 0..100 in steps of 5 with "%" and the three level images.
    SliderView* volume_slider(text_widgets_test::Display d, int32_t value, Calls* calls) {
        SliderView* view = slider_view_alloc(parent(d));
        slider_view_set_range(view, 0, 100);
        slider_view_set_step(view, 5);
        slider_view_set_value(view, value);
        slider_view_set_suffix(view, "%");
        // The images are added from the highest threshold down, so level_images index 0 is full, 1
        // half and 2 mute. The shown one is the entry with the highest threshold at or below the
        // value: 100 picks full, 50 picks half (threshold 1), and 0 picks mute.
        slider_view_add_level_image(view, 100, kFull);
        slider_view_add_level_image(view, 1, kHalf);
        slider_view_add_level_image(view, 0, kMute);
        slider_view_set_callback(view, record, calls);
        return view;
    }
};

bool disabled(lv_obj_t* obj) {
    return lv_obj_has_state(obj, LV_STATE_DISABLED);
}

// Gives the starting value, the event fed in, whether the slider should consume it, and the value
// expected afterwards.
struct KeyCase {
    int32_t value;
    InputEvent event;
    bool consumed;
    int32_t after;
};

// Short Up and Down move by the step of 5, and the result is clamped to the range: 95 + 5 = 100
// and 5 - 5 = 0. Long and Repeat presses and the Ok, Start and Back keys leave the value alone and
// are not consumed.
const KeyCase kKeyCases[] = {
    {50, key(InputKeyUp), true, 55},
    {50, key(InputKeyDown), true, 45},
    {95, key(InputKeyUp), true, 100},
    {5, key(InputKeyDown), true, 0},
    {100, key(InputKeyUp), false, 100},  // at the bound: nothing, not consumed
    {0, key(InputKeyDown), false, 0},
    {50, key(InputKeyUp, InputTypeLong), false, 50},
    {50, key(InputKeyDown, InputTypeRepeat), false, 50},
    {50, key(InputKeyOk), false, 50},
    {50, key(InputKeyStart), false, 50},
    {50, key(InputKeyBack), false, 50},
};

// Every case builds a fresh slider on each display, so no value or callback count carries over
// from one case to the next.
TEST_F(SliderTest, KeyTable) {
    for (auto d : {Front, Back}) {
        for (const KeyCase& c : kKeyCases) {
            SCOPED_TRACE(std::to_string(d) + ": " + std::to_string(c.value) + " key " +
                         std::to_string(c.event.key) + " type " + std::to_string(c.event.type));
            Calls calls;
            SliderView* view = volume_slider(d, c.value, &calls);
            EXPECT_EQ(widget_input(slider_view_get_base(view), &c.event), c.consumed);
            EXPECT_EQ(slider_view_get_value(view), c.after);
            EXPECT_EQ(lv_bar_get_value(view->bar), c.after);
            EXPECT_EQ(calls.count, c.consumed ? 1 : 0);
            if (c.consumed) {
                EXPECT_EQ(calls.value, c.after);
            }
            EXPECT_STREQ(lv_label_get_text(view->value_label),
                         (std::to_string(c.after) + "%").c_str());
            // The left arrow is disabled exactly when the value sits at the minimum of 0, and the
            // right arrow exactly at the maximum of 100.
            EXPECT_EQ(disabled(view->left_arrow_label), c.after == 0);
            EXPECT_EQ(disabled(view->right_arrow_label), c.after == 100);
            slider_view_free(view);
        }
    }
}

TEST_F(SliderTest, LevelImageFollowsTheValue) {
    Calls calls;
    SliderView* view = volume_slider(Back, 0, &calls);
    lv_obj_t* full = view->level_images[0].image;
    lv_obj_t* half = view->level_images[1].image;
    lv_obj_t* mute = view->level_images[2].image;
    for (int32_t value = 0; value <= 100; value += 5) {
        SCOPED_TRACE(value);
        slider_view_set_value(view, value);
        lv_obj_t* expected = value == 0 ? mute : (value == 100 ? full : half);
        EXPECT_EQ(view->active_image, expected);
        for (lv_obj_t* image : {full, half, mute}) {
            EXPECT_EQ(lv_obj_has_flag(image, LV_OBJ_FLAG_HIDDEN), image != expected);
        }
    }
    // Only consumed key input reports the value; slider_view_set_value changes it silently.
    EXPECT_EQ(calls.count, 0);  // setting the value never reports it
    // No entry at or below the value: none shown.
    slider_view_set_range(view, -10, 100);
    slider_view_set_value(view, -5);
    EXPECT_EQ(view->active_image, nullptr);
    for (lv_obj_t* image : {full, half, mute}) {
        EXPECT_TRUE(lv_obj_has_flag(image, LV_OBJ_FLAG_HIDDEN));
    }
    slider_view_free(view);
}

TEST_F(SliderTest, RangeClampsAndSuffixIsCopied) {
    SliderView* view = slider_view_alloc(parent(Front));
    // A fresh slider mirrors its range into the bar, and its label shows the bare value with no
    // suffix.
    EXPECT_EQ(view->min_value, lv_bar_get_min_value(view->bar));
    EXPECT_EQ(view->max_value, lv_bar_get_max_value(view->bar));
    EXPECT_STREQ(lv_label_get_text(view->value_label), "0");
    slider_view_set_value(view, 70);
    // Narrowing the range clamps the earlier 70 down to 20, and the later -3 is raised to 10.
    slider_view_set_range(view, 10, 20);
    EXPECT_EQ(slider_view_get_value(view), 20);
    slider_view_set_value(view, -3);
    EXPECT_EQ(slider_view_get_value(view), 10);
    char suffix[] = " dB";
    slider_view_set_suffix(view, suffix);
    // Editing the caller's buffer after the call leaves the label unchanged, which shows the
    // slider keeps its own copy of the suffix.
    suffix[1] = 'X';
    EXPECT_STREQ(lv_label_get_text(view->value_label), "10 dB");
    slider_view_set_suffix(view, nullptr);
    EXPECT_STREQ(lv_label_get_text(view->value_label), "10");
    // A step larger than the room left stops at the bound.
    slider_view_set_step(view, 7);
    const InputEvent up = key(InputKeyUp);
    EXPECT_TRUE(widget_input(slider_view_get_base(view), &up));
    EXPECT_TRUE(widget_input(slider_view_get_base(view), &up));
    EXPECT_EQ(slider_view_get_value(view), 20);
    EXPECT_FALSE(widget_input(slider_view_get_base(view), &up));
    slider_view_free(view);
}

TEST_F(SliderTest, ThemesStyleTheParts) {
    Calls calls;
    // A value of 0 disables the left arrow and leaves the right one enabled.
    SliderView* back = volume_slider(Back, 0, &calls);
    // The back theme's disabled arrow is dark grey, the enabled one the text row's white.
    EXPECT_EQ(text_widgets_test::rgb_of(
                  lv_obj_get_style_text_color(back->left_arrow_label, LV_PART_MAIN)),
              0x444444u);
    EXPECT_EQ(text_widgets_test::rgb_of(
                  lv_obj_get_style_text_color(back->right_arrow_label, LV_PART_MAIN)),
              0xFFFFFFu);
    EXPECT_EQ(lv_obj_get_style_height(back->bar, LV_PART_MAIN), 12);
    // The first three bytes are blue, green and red, so {0x24, 0x42, 0x10} reads back as rgb
    // 0x104224.
    slider_view_set_bar_gradient(back, Color{0x24, 0x42, 0x10, 0xFF},
                                 Color{0x4A, 0xA3, 0x16, 0xFF});
    EXPECT_EQ(text_widgets_test::rgb_of(lv_obj_get_style_bg_color(back->bar, LV_PART_INDICATOR)),
              0x104224u);
    EXPECT_EQ(
        text_widgets_test::rgb_of(lv_obj_get_style_bg_grad_color(back->bar, LV_PART_INDICATOR)),
        0x16A34Au);
    EXPECT_EQ(lv_obj_get_style_bg_grad_dir(back->bar, LV_PART_INDICATOR), LV_GRAD_DIR_HOR);
    slider_view_free(back);
}

}  // namespace
