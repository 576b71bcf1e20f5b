// The animated title card: an animated icon and a title side by side in the middle of the card,
// and a one-shot wave animation drawn over them (added to what is below) that makes both bob.
//
// The wave (wave_invitation_72x16.anim of the shared animations) stays hidden until
// anim_title_card_run_background_anim and hides again when its section "default" has played.
// During it the title and the icon move down by the wave frame's offset. Every call is made with
// the GUI lock held; a null card, path or text stops the system.
#pragma once

#include "anim_player.h"
#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;                  // a centred flex row
    AnimPlayer* background_anim;  // the wave, outside the row, hidden but while it plays
    AnimPlayer* icon_anim;        // first in the row
    lv_obj_t* title_label;        // second in the row, white
} AnimTitleCard;

// The wave's file.
inline constexpr char kAnimTitleCardWavePath[] =
    "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";

// The card under `parent`, 100% x 100% of it, with the wave loaded and paused.
AnimTitleCard* anim_title_card_alloc(lv_obj_t* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);

// Loads the icon's animation file and holds it before its first frame: the icon stays empty
// until anim_title_card_run_icon_anim.
void anim_title_card_set_icon(AnimTitleCard* card, const char* path);
void anim_title_card_set_title(AnimTitleCard* card, const char* text);
// Shows the wave and plays its section "default" once from its start.
void anim_title_card_run_background_anim(AnimTitleCard* card);
// Plays the icon's section at once (a missing one is logged and the icon goes on with its
// current section) and runs the icon.
void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section);

// The class's callback, for its row in gui_classes.cpp.
void anim_title_card_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
