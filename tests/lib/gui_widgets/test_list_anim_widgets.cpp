// The list and settings widgets that play frame animations, in firmware runs over files
// tools/animgen wrote (anim_widgets_test_support.h): a menu's animated icon runs only while its
// item is focused, and the status view switches between its animated and static icons.
#include <gtest/gtest.h>

#include <string.h>

#include <gui_widgets/menu.h>
#include <gui_widgets/status_view.h>

#include "anim_widgets_test_support.h"

using namespace anim_widgets_test;

namespace {

constexpr char kIconA[] = "/ext/a.anim";
constexpr char kIconB[] = "/ext/b.anim";
constexpr char kStatic[] = "/ext/none.bin";

const std::vector<CardFile>& list_files() {
    static const std::vector<CardFile> files = [] {
        const Bytes icon = animgen(anim_description(3, 10, {}));
        return std::vector<CardFile>{{kIconA, icon}, {kIconB, icon}};
    }();
    return files;
}

long g_steps[2];

void count_step(AnimPlayer*, const AnimFileFrameInfo*, void* context) {
    g_steps[*static_cast<int*>(context)]++;
}

bool hidden(lv_obj_t* obj) {
    return lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// Two items with animated icons: the focused one's player steps, the other's stands, and the
// focus moving over swaps them; on both displays.
TEST(MenuAnimatedIcon, AdvancesOnlyWhileItsItemIsFocused) {
    static Findings found;
    found = {};
    with_widgets(list_files(), nullptr, [](World& w) {
        for (lv_display_t* disp : {w.front, w.back}) {
            g_steps[0] = g_steps[1] = 0;
            static int ids[2] = {0, 1};
            Menu* menu = menu_alloc(screen_of(disp));
            MenuItem* a = menu_add_item(menu, "A", nullptr, kIconA, 0, nullptr, nullptr);
            MenuItem* b = menu_add_item(menu, "B", nullptr, kIconB, 1, nullptr, nullptr);
            found.is(a->icon_animated != nullptr && b->icon_animated != nullptr, "players");
            if (a->icon_animated == nullptr || b->icon_animated == nullptr) continue;
            found.is(hidden(a->icon) && !hidden(&a->icon_animated->base.base),
                     "the player shows, the image hides");
            anim_player_set_frame_callback(a->icon_animated, count_step, &ids[0]);
            anim_player_set_frame_callback(b->icon_animated, count_step, &ids[1]);
            const uint32_t start = g_now;
            for (uint32_t ms = 0; ms <= 300; ms += 50) advance_to(start + ms);
            found.is(g_steps[0] >= 3, "the focused item's icon steps");
            found.eq(g_steps[1], 0, "the other icon stands");

            const InputEvent up{InputKeyUp, InputTypeShort, 0, 0};
            widget_input(menu_get_base(menu), &up);
            const long a_before = g_steps[0];
            for (uint32_t ms = 350; ms <= 650; ms += 50) advance_to(start + ms);
            found.eq(g_steps[0], a_before, "the unfocused icon paused");
            found.is(g_steps[1] >= 3, "the newly focused icon steps");
            menu_free(menu);
        }
    });
    found.report();
}

// An animation and then an image: only the static image shows afterwards; the hidden player
// keeps its file.
TEST(StatusView, AnimationThenImageLeavesTheStaticImage) {
    static Findings found;
    found = {};
    with_widgets(list_files(), nullptr, [](World& w) {
        for (lv_display_t* disp : {w.front, w.back}) {
            StatusView* view = status_view_alloc(screen_of(disp));
            found.is(hidden(&view->icon_animated->base.base), "the player hidden at first");
            status_view_set_icon(view, kIconA);
            found.is(hidden(view->icon_static), "the image hidden for an animation");
            found.is(!hidden(&view->icon_animated->base.base), "the player shown");
            found.is(view->icon_animated->file != nullptr, "the animation opened");
            status_view_set_icon(view, kStatic);
            found.is(!hidden(view->icon_static), "the image shown");
            found.is(hidden(&view->icon_animated->base.base), "the player hidden");
            found.is(view->icon_animated->file_path != nullptr &&
                         strcmp(view->icon_animated->file_path, kIconA) == 0,
                     "the player keeps its file");
            status_view_set_header(view, "Updating");
            status_view_set_additional_text(view, "Please wait");
            found.is(strcmp(lv_label_get_text(view->header), "Updating") == 0, "header");
            found.is(strcmp(lv_label_get_text(view->additional_text), "Please wait") == 0,
                     "second line");
            status_view_free(view);
        }
    });
    found.report();
}

}  // namespace
