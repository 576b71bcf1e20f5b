// The animated title card: the row, the wave over it, and the wave's frames moving the row's
// parts.
#include "anim_title_card.h"

#include <stdint.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "gui_classes.h"
#include "widget_module.h"

#define TAG "AnimTitleCard"

namespace {

// The vertical offset of the title and the icon at each of the wave's display frames (0 after).
constexpr int8_t card_offset_animation[] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
// The table has 30 offsets, one for each frame index 0 to 29. The bound check below gives 0 to
// index 30 and above.
static_assert(sizeof card_offset_animation == 30);

AnimTitleCard* as_card(lv_obj_t* obj) {
    return reinterpret_cast<AnimTitleCard*>(obj);
}

// Frame 6 moves the title and the icon down by 2 pixels together, and frame 40 puts them back at
// 0. An error frame leaves them where they are. On the last frame the wave is hidden and paused,
// and it stays that way until run_background_anim shows it and restarts it.
void wave_frame_callback(AnimPlayer* wave, const AnimFileFrameInfo* info, void* context) {
    AnimTitleCard* card = static_cast<AnimTitleCard*>(context);
    if (info->flags & AnimFileFrameFlagError) return;
    const int32_t offset =
        info->index < sizeof card_offset_animation ? card_offset_animation[info->index] : 0;
    lv_obj_set_style_translate_y(card->title_label, offset, 0);
    lv_obj_set_style_translate_y(&card->icon_anim->base.base, offset, 0);
    if (info->flags & AnimFileFrameFlagFinished) {
        widget_set_visible(&wave->base, false);
        anim_player_pause(wave);
    }
}

}  // namespace

void anim_title_card_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AnimTitleCard* card = as_card(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    card->icon_anim = anim_player_alloc(obj);
    // The label is created after the icon, so the flex row puts it second.
    card->title_label = widget_module_create<lv_obj_t>(&anim_title_card_label_lvgl_class, obj);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), 0);

    // Created last, so it is drawn over the row.
    card->background_anim = anim_player_alloc(obj);
    Widget* wave = &card->background_anim->base;
    // Ignoring the layout keeps the wave out of the row's placement.
    widget_set_ignore_layout(wave, true);
    widget_set_visible(wave, false);
    widget_set_blend_mode(wave, WidgetBlendModeAdditive);
    anim_player_set_frame_callback(card->background_anim, wave_frame_callback, card);
    anim_player_set_source(card->background_anim, kAnimTitleCardWavePath);
    // set_source starts the timer, but this pause comes before the library's next timer pass. No
    // wave frame is stepped until run_background_anim.
    anim_player_pause(card->background_anim);
}

AnimTitleCard* anim_title_card_alloc(lv_obj_t* parent) {
    return widget_module_create<AnimTitleCard>(&anim_title_card_lvgl_class, parent);
}

void anim_title_card_free(AnimTitleCard* card) {
    vesk_check(card);
    lv_obj_delete(&card->base.base);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    vesk_check(card);
    return &card->base;
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    vesk_check(card && path);
    anim_player_set_source(card->icon_anim, path);
    // The pause stops the timer that set_source started, before any frame is stepped into the
    // icon's buffer.
    anim_player_pause(card->icon_anim);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* text) {
    vesk_check(card && text);
    lv_label_set_text(card->title_label, text);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    vesk_check(card);
    widget_set_visible(&card->background_anim->base, true);
    // The "default" section is requested without the loop flag, so it plays once and the Finished
    // frame hides the wave again. If the request fails, the error is logged and the wave is still
    // started.
    if (!anim_player_set_section(card->background_anim, AnimFilePlayFlagNone, "default")) {
        vesk_log_error(TAG, "failed to reset icon animation");
    }
    anim_player_start(card->background_anim);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section) {
    vesk_check(card && section);
    if (!anim_player_set_section(card->icon_anim, AnimFilePlayFlagNone, section)) {
        vesk_log_error(TAG, "icon doesn't have \"%s\" section", section);
    }
    anim_player_start(card->icon_anim);
}
