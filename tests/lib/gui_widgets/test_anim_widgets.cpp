// The animation widgets and the display mirror on test displays with a manual tick, over files
// that tools/animgen wrote (see anim_widgets_test_support.h): the player's frames at the file's
// rate, the same source kept, the load-error image and the recovery from it; the menu's keys,
// its transitions and the index a new source starts from; the title card's bobbing during the
// wave and its two error lines; the mirror's doubled grey copy of the front frame every second
// front refresh.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <gui_widgets/anim_menu.h>
#include <gui_widgets/anim_player.h>
#include <gui_widgets/anim_title_card.h>
#include <gui_widgets/canvas.h>
#include <gui_widgets/display_mirror.h>
#include <gui_widgets/gui_classes.h>
#include <gui_widgets/mirror_card.h>
#include <gui_widgets/widget_module.h>

#include "anim_widgets_test_support.h"
#include "lv_timer_private.h"

using namespace anim_widgets_test;
using vesk_test::LogCapture;

// The GUI's frame buffers, as the service gives them: here the test displays' own.
const uint8_t* gui_display_get_frame_buffer(Gui*, GuiDisplayId display_id) {
    return display_id == GuiDisplayIdFront ? g_front_frame : g_back_frame;
}

namespace {

constexpr char kPlayerPath[] = "/ext/player.anim";
constexpr char kCutPath[] = "/ext/cut.anim";
constexpr char kFpsZeroPath[] = "/ext/fps0.anim";
constexpr char kLatePath[] = "/ext/late.anim";  // written during the run
constexpr char kMenuPath[] = "/ext/menu.anim";
constexpr char kSmallMenuPath[] = "/ext/menu2.anim";
constexpr char kIconPath[] = "/ext/icon.anim";

// The menu's frames: 0 item-0, 1 item-1, 2 and 3 the move 0 to 1, 4 and 5 the move 1 to 2, 6
// and 7 item-2, 8 and 9 the move 2 to 1; there is no move 1 to 0.
const std::vector<AnimSection> kMenuSections = {
    {"item-0", 0, 0},
    {"item-1", 1, 1},
    {"item-2", 6, 7},
    {"transition-0-to-1", 2, 3},
    {"transition-1-to-2", 4, 5},
    {"transition-2-to-1", 8, 9},
};

const Bytes& player_file() {
    static const Bytes bytes = animgen(anim_description(3, 10, {}));
    return bytes;
}

const std::vector<CardFile>& card_files(bool with_wave = true) {
    static const std::vector<CardFile> files = [] {
        Bytes cut = player_file();
        cut.pop_back();
        Bytes fps0 = player_file();
        fps0[12] = 0;
        return std::vector<CardFile>{
            {kPlayerPath, player_file()},
            {kCutPath, cut},
            {kFpsZeroPath, fps0},
            {kMenuPath, animgen(anim_description(10, 10, kMenuSections))},
            {kSmallMenuPath,
             animgen(anim_description(2, 10, {{"item-0", 0, 0}, {"item-1", 1, 1}}))},
            {kIconPath, animgen(anim_description(3, 10, {{"wave", 2, 2}}))},
            {kAnimTitleCardWavePath, animgen(anim_description(32, 30, {}))},
        };
    }();
    static const std::vector<CardFile> without_wave(files.begin(), files.end() - 1);
    return with_wave ? files : without_wave;
}

// What a frame callback saw.
struct Steps {
    static constexpr size_t kMax = 64;
    size_t count = 0;
    uint8_t flags[kMax];
    size_t index[kMax];
    int frame[kMax];  // what the canvas shows after the step
};

void record_step(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    auto* steps = static_cast<Steps*>(context);
    if (steps->count == Steps::kMax) return;
    steps->flags[steps->count] = info->flags;
    steps->index[steps->count] = info->index;
    steps->frame[steps->count] = shown_frame(player->canvas_buf);
    steps->count++;
}

constexpr uint8_t L = AnimFileFrameFlagLast, F = AnimFileFrameFlagFinished,
                  LP = AnimFileFrameFlagLooping, SW = AnimFileFrameFlagSwitchToRequested,
                  NC = AnimFileFrameFlagNoChange;

// Whether the front display shows frame k of a test animation at (x0, y0).
bool front_shows_frame(int k, int32_t x0 = 0, int32_t y0 = 0) {
    for (int32_t y = 0; y < kAnimHeight; y++) {
        for (int32_t x = 0; x < kAnimWidth; x++) {
            if (front_pixel(x0 + x, y0 + y) != anim_pixel(k, y * kAnimWidth + x)) return false;
        }
    }
    return true;
}

// The player steps once at once, then every 1000 / fps ms (10 fps: every 100 ms), looping
// "default"; the canvas holds the decoded frame and the display shows it.
TEST(AnimPlayer, PlaysTheDecodedFramesAtTheFilesRate) {
    static Findings found;
    static Steps steps;
    found = {};
    steps = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        AnimPlayer* player = anim_player_alloc(screen_of(w.front));
        anim_player_set_frame_callback(player, record_step, &steps);
        found.is(anim_player_set_source(player, kPlayerPath), "the source opens");
        found.eq(player->timer->period, 100, "period");
        found.eq(static_cast<long>(player->canvas_buf_size), kAnimWidth * kAnimHeight * 3,
                 "frame buffer");
        struct Moment {
            uint32_t ms;
            long steps;
            int frame;
        };
        const Moment moments[] = {{0, 1, 0},   {99, 1, 0},  {100, 2, 1}, {150, 2, 1},
                                  {199, 2, 1}, {200, 3, 2}, {300, 4, 0}, {400, 5, 1}};
        for (const Moment& m : moments) {
            advance_to(m.ms);
            lv_refr_now(w.front);
            found.eq(static_cast<long>(steps.count), m.steps, "steps so far");
            found.eq(shown_frame(player->canvas_buf), m.frame, "frame in the canvas");
            for (int i = 0; i < kAnimWidth * kAnimHeight; i++) {
                const uint8_t* p = player->canvas_buf + i * 3;
                const uint32_t got = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
                found.eq(got, anim_pixel(m.frame, i), "canvas pixel");
            }
            found.is(front_shows_frame(m.frame), "the display shows the frame");
        }
        found.eq(steps.flags[3], LP, "the loop back to the first frame");
        anim_player_free(player);
    });
    found.report();
}

// Setting the same source again changes nothing: the steps go on from where they were. Another
// source starts again from its first frame.
TEST(AnimPlayer, SameSourceTwiceKeepsTheFrameIndex) {
    static Findings found;
    static Steps steps;
    found = {};
    steps = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        AnimPlayer* player = anim_player_alloc(screen_of(w.front));
        anim_player_set_frame_callback(player, record_step, &steps);
        anim_player_set_source(player, kPlayerPath);
        advance_to(0);
        advance_to(100);
        found.is(anim_player_set_source(player, kPlayerPath), "the same source");
        advance_to(200);
        found.eq(steps.frame[2], 2, "the third step shows the third frame");
        found.eq(static_cast<long>(steps.index[2]), 1, "index before the third step");
        found.is(anim_player_set_source(player, kIconPath), "another source");
        advance_to(200);  // due at once
        found.eq(static_cast<long>(steps.count), 4, "steps");
        found.eq(steps.frame[3], 0, "the other file's first frame");
        found.eq(steps.flags[3], SW, "a new range");
    });
    found.report();
}

// A file that does not open shows the 9 x 9 load-error image (set pixels white on the black
// screen), logs "Load error" and gives false; a valid file then replaces the image.
TEST(AnimPlayer, UnreadableFilesShowTheLoadErrorImage) {
    static const char* const kRows[9] = {"#########", "##.....##", "#.#...#.#",
                                         "#..#.#..#", "#...#...#", "#..#.#..#",
                                         "#.#...#.#", "##.....##", "#########"};
    struct Case {
        const char* name;
        const char* path;
        const char* valid_path;  // what replaces it
        bool write_late;         // the valid file is written at the same path meanwhile
    };
    static const Case kCases[] = {
        {"missing", "/ext/none.anim", kPlayerPath, false},
        {"cut one byte short", kCutPath, kPlayerPath, false},
        {"frame rate 0", kFpsZeroPath, kPlayerPath, false},
        {"missing, then written", kLatePath, kLatePath, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        static Findings found;
        static LogCapture log;
        static const Case* now;
        found = {};
        log.size = 0;
        now = &c;
        with_widgets(card_files(), &log, [](World& w) {
            AnimPlayer* player = anim_player_alloc(screen_of(w.front));
            found.is(!anim_player_set_source(player, now->path), "refused");
            found.is(lv_image_get_src(player->canvas) == &I_load_error_9x9, "the error image");
            found.is(lv_timer_get_paused(player->timer), "the timer paused");
            found.is(!anim_player_start(player) && !anim_player_pause(player) &&
                         !anim_player_set_section(player, AnimFilePlayFlagNone, "default"),
                     "nothing to play");
            advance_to(50);
            lv_refr_now(w.front);
            found.eq(widget_get_width(&player->base), 9, "width");
            found.eq(widget_get_height(&player->base), 9, "height");
            for (int32_t y = 0; y < 10; y++) {
                for (int32_t x = 0; x < 10; x++) {
                    const bool set = x < 9 && y < 9 && kRows[y][x] == '#';
                    found.eq(front_pixel(x, y), set ? 0xFFFFFF : 0, "error image pixel");
                }
            }
            if (now->write_late) {
                storage_simply_write_entire_file(w.storage, kLatePath, player_file().data(),
                                                 player_file().size());
            }
            found.is(anim_player_set_source(player, now->valid_path), "the valid file");
            advance_to(60);
            lv_refr_now(w.front);
            found.is(front_shows_frame(0), "its first frame");
            found.eq(front_pixel(5, 5), 0, "the error image gone");
            found.is(!anim_player_set_source(player, nullptr), "a null path");
            found.is(player->file == nullptr && !anim_player_start(player), "no file after it");
        });
        found.report();
        EXPECT_NE(log.text().find("[E][AnimFile] \x1b[0mLoad error\r\n"), std::string::npos);
    }
}

// A menu of the test file at `index`, reached by Short Up from 0 and left to settle in the
// option's loop.
AnimMenu* menu_at(World& w, size_t index, Steps* steps) {
    AnimMenu* menu = anim_menu_alloc(screen_of(w.front));
    anim_menu_set_source(menu, kMenuPath, 3);
    const InputEvent up = {InputKeyUp, InputTypeShort, 0, 0};
    uint32_t ms = g_now;
    advance_to(ms += 100);
    for (size_t i = 0; i < index; i++) {
        widget_input(anim_menu_get_base(menu), &up);
        for (int s = 0; s < 6; s++) advance_to(ms += 100);
    }
    anim_player_set_frame_callback(&menu->base, record_step, steps);
    return menu;
}

uint32_t g_chosen[8];
size_t g_chosen_count;
void choose(uint32_t index, void* context) {
    EXPECT_EQ(context, &g_chosen);
    if (g_chosen_count < 8) g_chosen[g_chosen_count++] = index;
}

// Short Up and Down move without wrapping and are consumed at the ends too, without a section
// change; Short Ok and Start go to the callback (consumed without one too); Long keys and the
// other keys are left to others.
TEST(AnimMenu, KeyTableOverThreeOptions) {
    struct Row {
        const char* name;
        size_t start;
        bool callback;
        InputKey key;
        InputType type;
        bool consumed;
        size_t index_after;
        long chosen;  // the index given to the callback, -1 none
    };
    static const Row kRows[] = {
        {"Up at the last option", 2, true, InputKeyUp, InputTypeShort, true, 2, -1},
        {"Down at the first option", 0, true, InputKeyDown, InputTypeShort, true, 0, -1},
        {"Up", 0, true, InputKeyUp, InputTypeShort, true, 1, -1},
        {"Down", 2, true, InputKeyDown, InputTypeShort, true, 1, -1},
        {"Ok with a callback", 1, true, InputKeyOk, InputTypeShort, true, 1, 1},
        {"Ok without a callback", 1, false, InputKeyOk, InputTypeShort, true, 1, -1},
        {"Start with a callback", 2, true, InputKeyStart, InputTypeShort, true, 2, 2},
        {"Start without a callback", 0, false, InputKeyStart, InputTypeShort, true, 0, -1},
        {"Long Ok", 1, true, InputKeyOk, InputTypeLong, false, 1, -1},
        {"Long Up", 0, true, InputKeyUp, InputTypeLong, false, 0, -1},
        {"Left", 1, true, InputKeyLeft, InputTypeShort, false, 1, -1},
        {"Right", 1, true, InputKeyRight, InputTypeShort, false, 1, -1},
        {"Back", 1, true, InputKeyBack, InputTypeShort, false, 1, -1},
    };
    static Findings found;
    found = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        for (const Row& row : kRows) {
            static Steps steps;
            steps = {};
            g_chosen_count = 0;
            AnimMenu* menu = menu_at(w, row.start, &steps);
            if (row.callback) anim_menu_set_callback(menu, choose, &g_chosen);
            found.eq(static_cast<long>(menu->current_idx), static_cast<long>(row.start), row.name);
            const InputEvent event = {row.key, row.type, 0, 0};
            found.eq(widget_input(anim_menu_get_base(menu), &event), row.consumed, row.name);
            found.eq(static_cast<long>(menu->current_idx), static_cast<long>(row.index_after),
                     row.name);
            found.eq(static_cast<long>(g_chosen_count), row.chosen >= 0 ? 1 : 0, row.name);
            if (row.chosen >= 0) found.eq(g_chosen[0], row.chosen, row.name);
            uint32_t ms = g_now;
            for (int s = 0; s < 4; s++) advance_to(ms += 100);
            bool switched = false;
            for (size_t s = 0; s < steps.count; s++) switched = switched || (steps.flags[s] & SW);
            found.eq(switched, row.index_after != row.start, row.name);
            anim_player_free(&menu->base);
        }
    });
    found.report();
}

// Moving from option 1 to 2 plays "transition-1-to-2" once, then "item-2" loops; moving from 1
// to 0, which has no transition, changes the option and leaves the animation on item-1's loop.
TEST(AnimMenu, MovesPlayTheirTransitionThenLoopTheNewItem) {
    static Findings found;
    static Steps up_steps, down_steps;
    found = {};
    up_steps = {};
    down_steps = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        const InputEvent up = {InputKeyUp, InputTypeShort, 0, 0};
        const InputEvent down = {InputKeyDown, InputTypeShort, 0, 0};
        AnimMenu* menu = menu_at(w, 1, &up_steps);
        widget_input(anim_menu_get_base(menu), &up);
        uint32_t ms = g_now;
        for (int s = 0; s < 7; s++) advance_to(ms += 100);
        anim_player_free(&menu->base);

        menu = menu_at(w, 1, &down_steps);
        widget_input(anim_menu_get_base(menu), &down);
        found.eq(static_cast<long>(menu->current_idx), 0, "the option moved");
        ms = g_now;
        for (int s = 0; s < 4; s++) advance_to(ms += 100);
    });
    const std::vector<int> frames(up_steps.frame, up_steps.frame + up_steps.count);
    const std::vector<uint8_t> flags(up_steps.flags, up_steps.flags + up_steps.count);
    EXPECT_EQ(frames, (std::vector<int>{4, 5, 6, 7, 6, 7, 6}));
    // The first step leaves item-1's one-frame loop, so it reports the loop with the switch.
    EXPECT_EQ(flags, (std::vector<uint8_t>{SW | LP, L, SW, L, LP, L, LP}));
    for (size_t s = 0; s < down_steps.count; s++) {
        EXPECT_EQ(down_steps.frame[s], 1) << s;
        EXPECT_EQ(down_steps.flags[s] & SW, 0) << s;
    }
    EXPECT_EQ(down_steps.count, 4u);
    found.report();
}

// A new source starts at option 0 with "item-0" shown, whatever option was current and however
// many options the new file has; the keys then stay within the new count.
TEST(AnimMenu, NewSourceStartsAtTheFirstOption) {
    static Findings found;
    static Steps steps;
    found = {};
    steps = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        const InputEvent up = {InputKeyUp, InputTypeShort, 0, 0};
        const InputEvent ok = {InputKeyOk, InputTypeShort, 0, 0};
        AnimMenu* menu = menu_at(w, 2, &steps);
        anim_menu_set_callback(menu, choose, &g_chosen);
        found.is(anim_menu_set_source(menu, kMenuPath, 3), "the same file again");
        found.eq(static_cast<long>(menu->current_idx), 0, "index");
        steps = {};
        advance_to(g_now + 100);
        found.eq(steps.frame[0], 0, "item-0 shown");
        // Left from item-2's one-frame loop into item-0's one-frame section.
        found.eq(steps.flags[0], SW | LP | L, "switched to it");
        g_chosen_count = 0;
        widget_input(anim_menu_get_base(menu), &ok);
        found.eq(g_chosen[0], 0, "Ok gives option 0");

        widget_input(anim_menu_get_base(menu), &up);
        widget_input(anim_menu_get_base(menu), &up);
        found.eq(static_cast<long>(menu->current_idx), 2, "at option 2 again");
        found.is(anim_menu_set_source(menu, kSmallMenuPath, 2), "a file of two options");
        found.eq(static_cast<long>(menu->option_count), 2, "count");
        found.eq(static_cast<long>(menu->current_idx), 0, "index");
        widget_input(anim_menu_get_base(menu), &up);
        widget_input(anim_menu_get_base(menu), &up);
        found.eq(static_cast<long>(menu->current_idx), 1, "bounded by the new count");

        found.is(!anim_menu_set_source(menu, "/ext/none.anim", 3), "a missing file");
        found.eq(static_cast<long>(menu->current_idx), 0, "index after a missing file");
        for (int i = 0; i < 4; i++) widget_input(anim_menu_get_base(menu), &up);
        found.eq(static_cast<long>(menu->current_idx), 2, "bounded by its count");
        found.is(!anim_menu_set_source(menu, kPlayerPath, 3), "a file without item-0");
    });
    found.report();
}

// The wave bobs the title and the icon by the offset of the wave's reported display frame (2 at
// frames 6 and 7, 0 after 29), and hides and stops itself when it has played.
TEST(AnimTitleCard, WaveMovesTitleAndIconThenHides) {
    static constexpr int8_t kOffsets[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    static Findings found;
    static int offset_2_seen, index_seen_past_29;
    found = {};
    offset_2_seen = 0;
    index_seen_past_29 = 0;
    with_widgets(card_files(), nullptr, [](World& w) {
        AnimTitleCard* card = anim_title_card_alloc(screen_of(w.front));
        anim_title_card_set_icon(card, kIconPath);
        anim_title_card_set_title(card, "Go");
        AnimPlayer* wave = card->background_anim;
        found.is(!widget_is_visible(&wave->base), "the wave hidden at first");
        found.is(lv_timer_get_paused(wave->timer), "the wave paused at first");
        found.is(lv_timer_get_paused(card->icon_anim->timer), "the icon held");
        found.is(lv_obj_has_flag(&wave->base.base, LV_OBJ_FLAG_IGNORE_LAYOUT), "wave outside");
        found.eq(lv_obj_get_style_blend_mode(&wave->base.base, LV_PART_MAIN),
                 LV_BLEND_MODE_ADDITIVE, "added over the row");
        found.eq(lv_obj_get_index(&card->icon_anim->base.base), 0, "icon first");
        found.eq(lv_obj_get_index(card->title_label), 1, "title second");
        advance_to(10);
        lv_obj_update_layout(&card->base.base);
        bool icon_black = true;
        for (size_t i = 0; i < card->icon_anim->canvas_buf_size; i++) {
            icon_black = icon_black && card->icon_anim->canvas_buf[i] == 0;
        }
        found.is(icon_black, "the icon empty until it runs");
        const int32_t title_y = lv_obj_get_y(card->title_label);

        anim_title_card_run_background_anim(card);
        found.is(widget_is_visible(&wave->base), "the wave shown");
        uint32_t ms = 10;
        for (int step = 1; step <= 36; step++) {
            // The step reports the display frame shown before it (the first one before any).
            const int before = shown_frame(wave->canvas_buf);
            const bool running = !lv_timer_get_paused(wave->timer);
            advance_to(ms += 33);
            lv_obj_update_layout(&card->base.base);
            if (!running) {
                found.is(!widget_is_visible(&wave->base), "hidden once finished");
                continue;
            }
            const int index = before < 0 ? 0 : before;
            const int32_t want = index < 30 ? kOffsets[index] : 0;
            const int32_t title = lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN);
            const int32_t icon =
                lv_obj_get_style_translate_y(&card->icon_anim->base.base, LV_PART_MAIN);
            found.eq(title, want, "title offset");
            found.eq(icon, want, "icon offset");
            found.eq(lv_obj_get_y(card->title_label) - title_y, want, "title moved");
            if (want == 2) offset_2_seen++;
            if (index > 29) index_seen_past_29++;
        }
        found.is(!widget_is_visible(&wave->base), "the wave hidden");
        found.is(lv_timer_get_paused(wave->timer), "the wave stopped");
        found.eq(lv_obj_get_style_translate_y(card->title_label, LV_PART_MAIN), 0, "title back");
        anim_title_card_free(card);
    });
    found.report();
    EXPECT_EQ(offset_2_seen, 2);
    EXPECT_EQ(index_seen_past_29, 2);
}

// Without the wave file, running the wave logs "failed to reset icon animation"; an icon section
// that does not exist is logged and the icon runs on with its current section.
TEST(AnimTitleCard, MissingWaveAndMissingSectionAreLogged) {
    static Findings found;
    static LogCapture log;
    found = {};
    log.size = 0;
    with_widgets(card_files(false), &log, [](World& w) {
        AnimTitleCard* card = anim_title_card_alloc(screen_of(w.front));
        anim_title_card_set_icon(card, kIconPath);
        anim_title_card_run_background_anim(card);
        anim_title_card_run_icon_anim(card, "missing");
        found.is(!lv_timer_get_paused(card->icon_anim->timer), "the icon runs");
        advance_to(100);
        found.eq(shown_frame(card->icon_anim->canvas_buf), 0, "its default section");
        anim_title_card_run_icon_anim(card, "wave");
        advance_to(200);
        found.eq(shown_frame(card->icon_anim->canvas_buf), 2, "the wave section");
    });
    found.report();
    const std::vector<std::string> lines = log.messages();
    int reset = 0, section = 0;
    for (const std::string& line : lines) {
        reset += line == "failed to reset icon animation";
        section += line == "icon doesn't have \"missing\" section";
    }
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(section, 1);
    EXPECT_NE(log.text().find("[E][AnimTitleCard] "), std::string::npos);
}

// A front pattern of distinct colours, numbered by n.
Color pattern_colour(int32_t x, int32_t y, int n) {
    return Color{.blue = static_cast<uint8_t>(x * y + n * 31),
                 .green = static_cast<uint8_t>(y * 15 + n * 11),
                 .red = static_cast<uint8_t>(x * 3 + n * 7),
                 .alpha = 0xFF};
}

void draw_pattern(Canvas* canvas, int n) {
    canvas_draw_begin(canvas);
    for (int32_t y = 0; y < 16; y++) {
        for (int32_t x = 0; x < 72; x++) canvas_draw_pixel(canvas, x, y, pattern_colour(x, y, n));
    }
    canvas_draw_end(canvas);
}

// Whether the back display shows pattern n as the mirror draws it: each front pixel a 2 x 2
// block of its grey inside the centred 144 x 32 rectangle, black around it.
bool back_shows_pattern(int n, Findings& found) {
    int wrong = 0;
    for (int32_t y = 0; y < 80; y++) {
        for (int32_t x = 0; x < 160; x++) {
            const bool inside = x >= 8 && x < 152 && y >= 24 && y < 56;
            uint8_t want = 0;
            if (inside) {
                const Color c = pattern_colour((x - 8) / 2, (y - 24) / 2, n);
                want = lv_color_luminance(lv_color_make(c.red, c.green, c.blue));
            }
            if (back_pixel(x, y) != want && wrong++ == 0) {
                found.add(std::source_location::current(), "pattern %d at (%ld, %ld): %u not %u", n,
                          static_cast<long>(x), static_cast<long>(y), back_pixel(x, y), want);
            }
        }
    }
    return wrong == 0;
}

// The front theme's rows for the classes built on the player (made here, where the record
// "storage" exists): the animated menu icon shows only when focused, the title card's row has a
// gap of 2.
TEST(AnimWidgetThemes, FrontRowsOfThePlayersClasses) {
    static Findings found;
    found = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        lv_obj_t* icon =
            widget_module_create<lv_obj_t>(&menu_icon_animated_lvgl_class, screen_of(w.front));
        found.eq(lv_obj_get_style_opa(icon, LV_PART_MAIN), LV_OPA_TRANSP, "icon unfocused");
        lv_obj_add_state(icon, LV_STATE_FOCUSED);
        found.eq(lv_obj_get_style_opa(icon, LV_PART_MAIN), LV_OPA_COVER, "icon focused");
        lv_obj_delete(icon);
        AnimTitleCard* card = anim_title_card_alloc(screen_of(w.front));
        found.eq(lv_obj_get_style_pad_column(&card->base.base, LV_PART_MAIN), 2, "card gap");
        anim_title_card_free(card);
    });
    found.report();
}

// The mirror on the back display shows the front frame doubled, redrawn after the 1st, 3rd, ...
// front refresh, as the frame buffer is when the back draws: a change on the front shows within
// two front refreshes, or, on a front that stays still after a skipped refresh, after the
// catch-up time. Freed, it hears no more refreshes.
TEST(DisplayMirror, ShowsTheFrontDoubledEverySecondRefresh) {
    static Findings found;
    static int invalidations;
    found = {};
    with_widgets(card_files(), nullptr, [](World& w) {
        Canvas* front = canvas_alloc(screen_of(w.front), 72, 16);
        DisplayMirror* mirror = display_mirror_alloc(screen_of(w.back));
        found.is(mirror->display == w.front, "the front display");
        lv_display_add_event_cb(
            w.back, [](lv_event_t*) { invalidations++; }, LV_EVENT_INVALIDATE_AREA, nullptr);
        lv_refr_now(w.back);

        const struct {
            int pattern;
            int invalidations;  // of the back by the front's refresh
            int shown;          // the pattern the back shows after its refresh
        } refreshes[] = {{1, 1, 1}, {2, 0, 1}, {3, 1, 3}, {4, 0, 3}, {5, 1, 5}};
        for (const auto& r : refreshes) {
            draw_pattern(front, r.pattern);
            invalidations = 0;
            lv_refr_now(w.front);
            found.eq(invalidations, r.invalidations, "back invalidated by the front refresh");
            lv_refr_now(w.back);
            found.is(back_shows_pattern(r.shown, found), "the back shows the pattern");
        }
        found.eq(static_cast<long>(mirror->refresh_count), 5, "front refreshes counted");

        // A change after which the front stays still: its only refresh is a skipped one, and the
        // mirror draws it once the catch-up time has passed without another.
        draw_pattern(front, 6);
        lv_refr_now(w.front);
        const uint32_t skipped_at = g_now;
        advance_to(skipped_at + kDisplayMirrorCatchUpMs - 1);
        lv_refr_now(w.back);
        found.is(back_shows_pattern(5, found), "the skipped frame waits for the next refresh");
        advance_to(skipped_at + kDisplayMirrorCatchUpMs);
        lv_refr_now(w.back);
        found.is(back_shows_pattern(6, found), "a still front's last frame is drawn");
        found.is(lv_timer_get_paused(mirror->catch_up_timer), "the catch-up done");
        // A refresh after a skipped one, before the catch-up time, draws and stops the timer.
        for (int pattern = 7; pattern <= 9; pattern++) {
            draw_pattern(front, pattern);
            lv_refr_now(w.front);
            found.eq(lv_timer_get_paused(mirror->catch_up_timer), pattern != 8,
                     "the catch-up runs from the skipped refresh to the next");
        }
        lv_refr_now(w.back);
        found.is(back_shows_pattern(9, found), "the front's next refresh drew it");
        lv_obj_update_layout(&mirror->base.base);
        lv_area_t a;
        lv_obj_get_coords(mirror->mirror_image, &a);
        found.eq(a.x1, 8, "x1");
        found.eq(a.y1, 24, "y1");
        found.eq(a.x2, 151, "x2");
        found.eq(a.y2, 55, "y2");

        display_mirror_free(mirror);
        draw_pattern(front, 6);
        invalidations = 0;
        lv_refr_now(w.front);
        found.eq(invalidations, 0, "no callback after free");
    });
    found.report();
}

}  // namespace

// The mirror card on the back theme's row (white, padding 4, radius 4); its header and footer
// shown and hidden: only their opacity changes, every part keeps its place; the mirror inside is
// framed as the card says.
TEST(MirrorCard, ShowAndHideChangeOpacityOnly) {
    static Findings found;
    found = {};
    with_widgets({}, nullptr, [](World& w) {
        MirrorCard* card = mirror_card_alloc(screen_of(w.back));
        lv_obj_t* obj = &card->base.base;
        const lv_color_t bg = lv_obj_get_style_bg_color(obj, LV_PART_MAIN);
        found.is(bg.red == 0xFF && bg.green == 0xFF && bg.blue == 0xFF, "the back theme's white");
        found.eq(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_COVER, "opaque");
        found.eq(lv_obj_get_style_pad_top(obj, LV_PART_MAIN), 4, "padding");
        found.eq(lv_obj_get_style_radius(obj, LV_PART_MAIN), 4, "radius");
        mirror_card_set_header_text(card, "Now");
        mirror_card_set_footer_primary_text(card, "12:00");
        mirror_card_set_footer_secondary_text(card, "PM");
        lv_obj_t* parts[] = {card->header_left_image,    card->header_label,
                             card->header_right_image,   &card->display_mirror->base.base,
                             card->footer_primary_label, card->footer_secondary_label};
        lv_obj_update_layout(&card->base.base);
        lv_area_t before[6];
        for (size_t i = 0; i < 6; i++) lv_obj_get_coords(parts[i], &before[i]);
        found.eq(lv_area_get_width(&before[3]), 144 + 2, "the mirror's width with its padding");
        found.eq(lv_area_get_height(&before[3]), 32 + 4, "its height");
        found.is(before[0].x2 < before[1].x1 && before[1].x2 < before[2].x1, "header order");
        found.is(before[2].y2 < before[3].y1 && before[3].y2 < before[4].y1, "column order");
        for (bool show : {false, true}) {
            mirror_card_set_show_header(card, show);
            mirror_card_set_show_footer(card, show);
            const long opa = show ? LV_OPA_COVER : LV_OPA_TRANSP;
            found.eq(lv_obj_get_style_text_opa(card->header_label, LV_PART_MAIN), opa, "header");
            found.eq(lv_obj_get_style_image_opa(card->header_left_image, LV_PART_MAIN), opa,
                     "left image");
            found.eq(lv_obj_get_style_image_opa(card->header_right_image, LV_PART_MAIN), opa,
                     "right image");
            found.eq(lv_obj_get_style_text_opa(card->footer_primary_label, LV_PART_MAIN), opa,
                     "primary");
            found.eq(lv_obj_get_style_text_opa(card->footer_secondary_label, LV_PART_MAIN), opa,
                     "secondary");
            lv_obj_update_layout(&card->base.base);
            for (size_t i = 0; i < 6; i++) {
                lv_area_t now;
                lv_obj_get_coords(parts[i], &now);
                found.is(memcmp(&now, &before[i], sizeof now) == 0, "the place kept");
            }
        }
        mirror_card_free(card);
    });
    found.report();
}
