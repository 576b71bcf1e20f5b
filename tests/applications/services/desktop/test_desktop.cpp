// The desktop over the loader, the GUI service (display doubles, the RAM card with the asset
// pack's mask) and recording doubles of its applications, on the virtual clock: the switch's
// moves and the start requests as a table of scenarios, the overlay's fade and mask in the front
// frame, and the message application's text against the GUI library's own rendering.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <anim_file/anim_file.h>
#include <desktop_i.h>
#include <morlund.h>
#include <storage.h>
#include <vesk/core/record.h>

#include "desktop_test_apps.h"
#include "gui_test_support.h"
#include "input_switch_double.h"

using desktop_test::g_trace;
using desktop_test::TraceLine;
using gui_test::g_displays;

namespace {

// with_desktop reads the host copy at the asset pack directory plus "/ext" plus kMaskPath + 4.
// That skips kMaskPath's own "/ext", so the host path ends in
// "/ext/apps_assets/desktop/animations/...".
constexpr char kMaskPath[] =
    "/ext/apps_assets/desktop/animations/horizontal_mask_transition_72x16.anim";
// The settle time the scenarios expect between the switch's last move and the leaving
// application's Exit.
constexpr uint32_t kSettleMs = 100;

using Frame = std::vector<uint8_t>;

// What a scenario found, judged after the run.
struct Findings {
    static constexpr size_t kMax = 16;
    char lines[kMax][200];
    size_t count = 0;
    // Records the text only when ok is false; past 16 failures, further lines are dropped.
    void is(bool ok, const char* what) {
        if (!ok && count < kMax) snprintf(lines[count++], sizeof lines[0], "%s", what);
    }
};

struct World {
    gui_test::GuiWorld* gui;
    Desktop* desktop;
    Findings* findings;
    vesk_test::LogCapture* log;
};

// Shared by every test; with_desktop empties it by zeroing size.
vesk_test::LogCapture g_log;
// The mask's frames by section, read from the card in the run; kept outside the system heap.
std::vector<Frame> g_left_to_right;
std::vector<Frame> g_right_to_left;

// Reads the file byte by byte; a file that cannot be opened gives an empty vector rather than a
// failure.
std::vector<uint8_t> read_host_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    for (int c; f && (c = fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    if (f) fclose(f);
    return bytes;
}

// Searches the whole captured log since its last clear, with colour codes stripped, so an earlier
// line can satisfy a later check.
bool logged(const char* text) {
    return gui_test::without_colours(g_log.text()).find(text) != std::string::npos;
}

const TraceLine* traced(const char* text, size_t from = 0) {
    return g_trace.find(text, from);
}

// Passing the trace count taken before an action makes earlier lines with the same text not count.
bool wait_traced(const char* text, uint32_t ms = 2000, size_t from = 0) {
    return gui_test::wait_until([&] { return traced(text, from) != nullptr; }, ms);
}

// Copies under the GUI lock so no refresh writes the buffer while it is being copied.
Frame front_frame(gui_test::GuiWorld* world) {
    gui_lock(world->gui);
    Frame frame(g_displays.front, g_displays.front + kGuiFrontFrameSize);
    gui_unlock(world->gui);
    return frame;
}

// With limit 0 this means an all-black frame; the fade check uses 16 for nearly black.
bool all_at_most(const Frame& frame, uint8_t limit) {
    for (uint8_t v : frame) {
        if (v > limit) return false;
    }
    return true;
}

// Frames of different sizes never match; e.g. bytes 253 and 255 match at tolerance 2, but 252 and
// 255 do not.
bool near(const Frame& a, const Frame& b, int tolerance) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

bool near_any(const Frame& frame, const std::vector<Frame>& frames) {
    for (const Frame& f : frames) {
        if (near(frame, f, 2)) return true;
    }
    return false;
}

// Every display frame of the section as the mask's player shows them.
std::vector<Frame> mask_frames(Storage* storage, const char* section) {
    std::vector<Frame> frames;
    AnimFile* anim = anim_file_alloc(storage, kMaskPath);
    // A mask that cannot be opened gives no frames, and the scenario test then fails on the empty
    // left_to_right list.
    if (anim == nullptr) return frames;
    Frame buffer(anim_file_info(anim).out_buffer_size);
    anim_file_set_out_buf(anim, buffer.data());
    if (anim_file_set_section(anim, AnimFilePlayFlagNone, section)) {
        // At most 200 frames; it stops before a frame flagged Error and after the one flagged
        // Finished.
        for (int i = 0; i < 200; ++i) {
            const AnimFileFrameInfo info = anim_file_frame(anim);
            if (info.flags & AnimFileFrameFlagError) break;
            // The player writes every frame into the same buffer, so each is copied into the list
            // as it stands.
            frames.push_back(buffer);
            if (info.flags & AnimFileFrameFlagFinished) break;
        }
    }
    anim_file_free(anim);
    return frames;
}

// A frame with lit pixels that stayed as it was for 200 ms (the label is drawn in several
// refreshes).
bool stable_lit_frame(gui_test::GuiWorld* world, Frame* out) {
    Frame first = front_frame(world);
    // A black frame has no label yet.
    if (all_at_most(first, 0)) return false;
    // 25 checks 8 ms apart cover the 200 ms; any change returns false so the caller can look
    // again.
    for (int i = 0; i < 25; ++i) {
        vesk_delay_ms(8);
        if (front_frame(world) != first) return false;
    }
    *out = first;
    return true;
}

// Neither the fade nor the mask shows, and no interaction is under way.
bool overlay_gone(gui_test::GuiWorld* world, Desktop* desktop) {
    // The overlay's widgets are read under the GUI lock, like every other GUI access here.
    gui_lock(world->gui);
    const bool visible = widget_is_visible(anim_player_get_base(desktop->overlay->mask_anim)) ||
                         widget_is_visible(desktop->overlay->fade_out_widget);
    gui_unlock(world->gui);
    return !visible && !desktop_overlay_is_shown(desktop->overlay);
}

// Moves the switch and waits until its application runs.
bool move_and_wait(InputSwitchPosition position, const char* started) {
    // Only trace lines after the move count, so an earlier start of the same application cannot
    // satisfy the wait.
    const size_t from = g_trace.count;
    desktop_test::input_switch_double_set(position);
    return wait_traced(started, 2000, from);
}

// The scenarios start from a boot through "Power On" with the switch at Apps (the apps menu
// running, the overlay gone), unless they say otherwise.
struct Scenario {
    const char* name;
    // When false, the run holds Power On and the switch stays unreported.
    bool boot_at_apps;
    void (*run)(World& world);
};

void apps_to_settings(World& w) {
    Findings& f = *w.findings;
    // The apps menu double covers the front in white, so a first byte of 255 shows it is drawn.
    f.is(gui_test::wait_until([&] { return front_frame(w.gui)[0] == 255; }),
         "the apps menu's white front");
    const size_t from = g_trace.count;
    const uint32_t moved = vesk_get_tick();
    desktop_test::input_switch_double_set(InputSwitchPositionSettings);
    bool black = false;
    gui_test::wait_until(
        [&] {
            // Black is latched on whichever poll sees it, because the fade can pass between polls.
            if (all_at_most(front_frame(w.gui), 16)) black = true;
            return traced("start settings_menu -", from) != nullptr;
        },
        1000);
    const TraceLine* about = traced("about apps_menu", from);
    const TraceLine* exit = traced("exit apps_menu", from);
    const TraceLine* start = traced("start settings_menu -", from);
    // Tick differences are unsigned; AboutToExit must come within 10 ticks of the move.
    f.is(about != nullptr && about->tick - moved < 10, "AboutToExit at the move");
    f.is(black, "the fade reached black before the start");
    // Exit must fall 100 to 119 ticks after the move: with the move at tick 500, between ticks 600
    // and 619.
    f.is(exit != nullptr && exit->tick - moved >= kSettleMs && exit->tick - moved < kSettleMs + 20,
         "the apps menu stopped 100 ms after the move");
    // The start may come at most 30 ticks past the settle time after the move.
    f.is(start != nullptr && start->tick >= exit->tick && start->tick - moved < kSettleMs + 30,
         "the settings menu started after its end");
    bool mask_seen = false;
    bool other_seen = false;
    gui_test::wait_until(
        [&] {
            const Frame frame = front_frame(w.gui);
            const bool l2r = near_any(frame, g_left_to_right);
            const bool r2l = near_any(frame, g_right_to_left);
            // A frame counts only when it matches one section and not the other, since frames both
            // sections share prove neither.
            if (l2r && !r2l) mask_seen = true;
            if (r2l && !l2r) other_seen = true;
            // Sampling ends once the mask's widget hides.
            return !widget_is_visible(anim_player_get_base(w.desktop->overlay->mask_anim));
        },
        1000);
    f.is(mask_seen, "a front frame equals a \"left_to_right\" mask frame over the white app");
    f.is(!other_seen, "no \"right_to_left\" frame");
    f.is(logged("Switch interaction started") && logged("Switch interaction finished"),
         "the interaction's log lines");
}

void quick_moves(World& w) {
    Findings& f = *w.findings;
    // Vorn first, so the moves that follow leave a running application.
    f.is(move_and_wait(InputSwitchPositionVorn, "start vorn -"), "vorn at position 0");
    const size_t from = g_trace.count;
    uint32_t last = 0;
    // Three moves 20 ms apart, all within the settle time, so only the last one, Apps, should
    // start anything.
    for (InputSwitchPosition p :
         {InputSwitchPositionStatus, InputSwitchPositionOff, InputSwitchPositionApps}) {
        last = vesk_get_tick();
        desktop_test::input_switch_double_set(p);
        vesk_delay_ms(20);
    }
    f.is(wait_traced("start apps_menu -", 2000, from), "the apps menu started");
    const TraceLine* start = traced("start apps_menu -", from);
    // Measured from the tick of the last move, not the first.
    f.is(start != nullptr && start->tick - last >= kSettleMs, "100 ms after the last move");
    vesk_delay_ms(300);
    // These are the starts the Status and Off positions would have caused.
    f.is(!traced("start vorn custom", from) && !traced("start soft_off -", from),
         "no application of the positions passed through");
    // Counted over the whole trace, boot included.
    f.is(g_trace.occurrences("about vorn") == 1, "one AboutToExit");
}

void off_without_mask(World& w) {
    Findings& f = *w.findings;
    f.is(move_and_wait(InputSwitchPositionOff, "start soft_off -"), "soft_off at Off");
    bool gone = true;
    // Ten samples 10 ms apart, so the overlay must stay gone over 100 ms, not just at one moment.
    for (int i = 0; i < 10; ++i) {
        gone &= overlay_gone(w.gui, w.desktop);
        vesk_delay_ms(10);
    }
    f.is(gone, "no fade and no mask after the start");
}

void unknown_name(World& w) {
    Findings& f = *w.findings;
    // The call's result is only the queue's acceptance; the unknown name shows later in the log.
    f.is(desktop_replace_current_app(w.desktop, "NoSuchApp", nullptr), "queued");
    f.is(gui_test::wait_until([] {
             return logged(
                 "Starting application 'message' with args 'Application \"NoSuchApp\" "
                 "not found'");
         }),
         "the message application with the loader's text");
    f.is(logged("Error starting app: Application \"NoSuchApp\" not found"), "the error logged");
}

void four_requests(World& w) {
    Findings& f = *w.findings;
    const size_t from = g_trace.count;
    // Above the desktop's thread, nothing is taken off the queue in between.
    vesk_thread_set_current_priority(VeskThreadPriorityHighest);
    const bool first = desktop_replace_current_app(w.desktop, "vorn", "one");
    const bool second = desktop_replace_current_app(w.desktop, "vorn", "two");
    const bool third = desktop_replace_current_app(w.desktop, "vorn", "three");
    const bool fourth = desktop_replace_current_app(w.desktop, "vorn", "four");
    vesk_thread_set_current_priority(VeskThreadPriorityLow);
    // The queue holds three requests.
    f.is(first && second && third, "three queued");
    f.is(!fourth, "the fourth refused");
    // Of the queued requests only the newest, "three", is expected to start.
    f.is(wait_traced("start vorn three", 2000, from), "the third started");
    vesk_delay_ms(300);
    f.is(!traced("start vorn one", from) && !traced("start vorn two", from) &&
             !traced("start vorn four", from),
         "no other started");
}

void ends_by_itself(World& w) {
    Findings& f = *w.findings;
    size_t from = g_trace.count;
    desktop_replace_current_app(w.desktop, "back_display_test", nullptr);
    f.is(wait_traced("start back_display_test -", 2000, from), "the requested app started");
    from = g_trace.count;
    // kEndFlag ends the double without any Exit signal. The desktop must notice the end itself and
    // start the switch's application, the apps menu at Apps.
    vesk_thread_flags_set(desktop_test::g_app_thread, desktop_test::kEndFlag);
    f.is(wait_traced("start apps_menu -", 2000, from), "the switch's application took over");
}

// A request that comes while the running application has not installed its signal handler yet
// is tried again until it has, not dropped.
void replace_while_starting(World& w) {
    Findings& f = *w.findings;
    size_t from = g_trace.count;
    // Every double started from here on waits 400 ms before it installs its handler.
    desktop_test::g_handler_delay_ms = 400;
    desktop_replace_current_app(w.desktop, "back_display_test", nullptr);
    f.is(wait_traced("start back_display_test -", 2000, from), "the first app started");
    from = g_trace.count;
    desktop_replace_current_app(w.desktop, "vorn", "late");
    // 3000 ms leaves room for the 400 ms delay and the retries.
    f.is(wait_traced("start vorn late", 3000, from), "the second started once it could stop");
    f.is(traced("exit back_display_test", from) != nullptr, "the first was asked to exit");
    f.is(logged("no signal handler installed"), "the early tries logged");
    // Findings never return early, so this reset is reached even when a wait above failed.
    desktop_test::g_handler_delay_ms = 0;
}

void unknown_position(World& w) {
    Findings& f = *w.findings;
    // The switch was never reported, so after a second the start of Power On must be the only
    // trace line.
    vesk_delay_ms(1000);
    f.is(g_trace.count == 1 && traced("start power_on -"), "only the power-on application ran");
    (void)w;
}

void power_on_runs(World& w) {
    Findings& f = *w.findings;
    f.is(wait_traced("start power_on -"), "power on runs");
    // This scenario holds Power On, so Exit alone does not end it.
    const uint32_t moved = vesk_get_tick();
    desktop_test::input_switch_double_set(InputSwitchPositionApps);
    f.is(wait_traced("exit power_on"), "asked to exit once the switch settled");
    const TraceLine* exit = traced("exit power_on");
    f.is(exit && exit->tick - moved >= kSettleMs, "after 100 ms");
    vesk_delay_ms(300);
    f.is(!traced("about power_on"), "no AboutToExit");
    f.is(!desktop_overlay_is_shown(w.desktop->overlay), "no overlay");
    f.is(!traced("start apps_menu -"), "the request waits while it runs");
    const size_t from = g_trace.count;
    // Ending it with kEndFlag lets the request that waited start.
    vesk_thread_flags_set(desktop_test::g_app_thread, desktop_test::kEndFlag);
    f.is(wait_traced("start apps_menu -", 2000, from), "the request started after its end");
}

void pinned(World& w) {
    Findings& f = *w.findings;
    const size_t from = g_trace.count;
    desktop_pin_current_app(w.desktop, true);
    desktop_test::input_switch_double_set(InputSwitchPositionSettings);
    // 400 ms is well past the settle time, so a move that counted would have acted by now.
    vesk_delay_ms(400);
    f.is(g_trace.count == from, "nothing happened while pinned");
    desktop_pin_current_app(w.desktop, false);
    vesk_delay_ms(400);
    // Unpinning must not replay the move made while pinned.
    f.is(g_trace.count == from, "the move while pinned was not remembered");
    f.is(w.desktop->switch_pos == InputSwitchPositionApps, "the position stayed");
}

// Each entry becomes one test named after its first field.
const Scenario kScenarios[] = {
    {"AppsToSettings", true, apps_to_settings},
    {"QuickMovesStartOnlyTheLast", true, quick_moves},
    {"OffStartsSoftOffWithoutMask", true, off_without_mask},
    {"UnknownNameStartsMessage", true, unknown_name},
    {"FourRequestsTheFourthRefused", true, four_requests},
    {"EndByItselfHandsOverToTheSwitch", true, ends_by_itself},
    {"ReplaceWhileTheAppInstallsItsHandler", true, replace_while_starting},
    {"UnknownPositionRequestsNothing", false, unknown_position},
    {"MovesWhilePowerOnRunsOnlyUpdate", false, power_on_runs},
    {"MovesWhilePinnedAreIgnored", true, pinned},
};

// Boots the desktop on the GUI world with the mask on the card; the body runs with the desktop's
// record.
template <typename Body>
void with_desktop(bool hold_power_on, Body&& body) {
    // Trace and log are globals shared by every test, so each run starts them empty.
    g_trace.count = 0;
    g_log.size = 0;
    desktop_test::g_hold_power_on = hold_power_on;
    // Read from the host once, on the first run, and reused by later runs.
    static const std::vector<uint8_t> mask =
        read_host_file(std::string(VESK_ASSET_PACK_DIR) + "/ext" + (kMaskPath + 4));
    gui_test::with_gui(&g_log, [&](gui_test::GuiWorld& gui) {
        auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
        storage_simply_mkdir(storage, "/ext/apps_assets");
        storage_simply_mkdir(storage, "/ext/apps_assets/desktop");
        storage_simply_mkdir(storage, "/ext/apps_assets/desktop/animations");
        storage_simply_write_entire_file(storage, kMaskPath, mask.data(), mask.size());
        // Decoded on the first run only and kept in std::vector, outside the system heap.
        if (g_left_to_right.empty()) {
            g_left_to_right = mask_frames(storage, "left_to_right");
            g_right_to_left = mask_frames(storage, "right_to_left");
        }
        // The switch's record is published before the services start.
        desktop_test::input_switch_double_start();
        morlund_init_services();
        auto* desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
        body(gui, desktop);
        vesk_record_close(RECORD_DESKTOP);
        vesk_record_close(RECORD_STORAGE);
    });
}

class DesktopScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(DesktopScenario, Runs) {
    const Scenario& scenario = GetParam();
    // Static, so each run resets them explicitly.
    static Findings findings;
    findings = {};
    static bool booted;
    booted = true;
    // Scenarios that do not boot at Apps hold Power On, so it keeps running until ended with
    // kEndFlag.
    with_desktop(!scenario.boot_at_apps, [&](gui_test::GuiWorld& gui, Desktop* desktop) {
        World world{&gui, desktop, &findings, &g_log};
        if (GetParam().boot_at_apps) {
            // The body runs only once the apps menu has started and the overlay is gone; otherwise
            // the test stops with the log.
            booted = move_and_wait(InputSwitchPositionApps, "start apps_menu -") &&
                     gui_test::wait_until([&] { return overlay_gone(&gui, desktop); });
        }
        if (booted) GetParam().run(world);
    });
    ASSERT_TRUE(booted) << gui_test::without_colours(g_log.text());
    EXPECT_FALSE(g_left_to_right.empty());
    for (size_t i = 0; i < findings.count; ++i) ADD_FAILURE() << findings.lines[i];
    // The log is printed once, after all the failed findings.
    if (findings.count) ADD_FAILURE() << gui_test::without_colours(g_log.text());
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// The message application's label, whatever its text (the loader's error with a name typed on
// the network shell, or none), is what the GUI library draws for that text as a plain label on
// the front display's Main layer in the theme's font; a short Back ends it and the switch's
// application starts.
TEST(DesktopMessage, ShowsTheTextAsTheLibraryDrawsIt) {
    static bool ok[3][3];
    static Frame shown[3];
    static Frame drawn[3];
    // The doubles draw no cover here, so the front shows only the message's label on black.
    desktop_test::g_cover = false;
    with_desktop(false, [&](gui_test::GuiWorld& gui, Desktop* desktop) {
        // What request i should show: the loader's error, the text shown when no argument is
        // given, and format directives passed through as plain text.
        const char* texts[] = {"Application \"NoSuchApp\" not found", "Hello There", "%s%s%n%x"};
        const char* requests[][2] = {
            {"NoSuchApp", nullptr}, {"message", nullptr}, {"message", "%s%s%n%x"}};
        if (!move_and_wait(InputSwitchPositionApps, "start apps_menu -")) return;
        for (int i = 0; i < 3; ++i) {
            size_t from = g_trace.count;
            desktop_replace_current_app(desktop, requests[i][0], requests[i][1]);
            ok[i][0] = gui_test::wait_until([] { return logged("Starting Message"); }) &&
                       gui_test::wait_until([&] { return stable_lit_frame(&gui, &shown[i]); });
            // The log is cleared so the next case's "Starting Message" is its own.
            g_log.size = 0;
            InputEvent back = gui_test::key_event(InputKeyBack, InputTypeShort, 100 + i);
            vesk_pubsub_publish(gui.input_events, &back);
            ok[i][1] = wait_traced("start apps_menu -", 2000, from);
            // The same text as the library draws it, where the message was.
            gui_lock(gui.gui);
            lv_obj_t* label =
                lv_label_create(&gui_layer_get_root_widget(gui_get_layer(gui.gui, GuiLayerIdMain),
                                                           GuiDisplayIdFront)
                                     ->base);
            lv_obj_set_style_text_font(label, lv_theme_get_font_normal(label), 0);
            lv_obj_set_style_text_color(label, lv_color_white(), 0);
            lv_label_set_text(label, texts[i]);
            gui_unlock(gui.gui);
            ok[i][2] = gui_test::wait_until([&] { return stable_lit_frame(&gui, &drawn[i]); });
            gui_lock(gui.gui);
            lv_obj_delete(label);
            gui_unlock(gui.gui);
            // The front must go black again so the next case starts with nothing lit.
            gui_test::wait_until([&] { return all_at_most(front_frame(&gui), 0); });
        }
    });
    desktop_test::g_cover = true;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(ok[i][0] && ok[i][1] && ok[i][2]) << "case " << i;
        EXPECT_EQ(shown[i], drawn[i]) << "case " << i;
    }
    // Different texts must give different frames, so equal frames cannot pass because nothing was
    // drawn.
    EXPECT_NE(shown[0], shown[1]);
    // The simulator's check compares the panel with these drawings' lit pixels.
    const char* goldens[] = {"message_no_such_app_72x16.txt", "message_hello_there_72x16.txt"};
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> golden =
            read_host_file(std::string(VESK_GOLDEN_DIR) + "/" + goldens[i]);
        std::string mask;
        // The front frame is 72x16 pixels at 3 bytes each; a pixel with any nonzero channel is
        // '#'. Pixel x=2, y=1 starts at byte (1*72+2)*3 = 222.
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 72; ++x) {
                const uint8_t* p = &drawn[i][(y * 72 + x) * 3];
                mask += (p[0] | p[1] | p[2]) ? '#' : '.';
            }
            mask += '\n';
        }
        EXPECT_EQ(std::string(golden.begin(), golden.end()), mask) << goldens[i];
    }
}

}  // namespace
