// The GUI service (see gui_test_support.h for the set-up).
//
// Checked: the layer roots (sizes, the Main root of the back leaving the status bar's columns,
// no scrolling), objects on both displays reaching the display services as whole frames of the
// GUI's own buffers, each display's theme on its objects, key routing through the layers' widgets
// and callbacks (a table), registering a callback twice on a
// layer, a flush of a foreign buffer, the file-system driver over the storage service, the log
// bridge's levels, and a burst of keys while an application is slow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <gui_fonts.h>
#include <gui_i.h>
#include <gui_widgets/widget.h>
#include <lv_storage_fs.h>
#include <vesk/core/message_queue.h>

#include "gui_test_support.h"

using gui_test::g_displays;
using gui_test::GuiWorld;
using gui_test::key_event;
using gui_test::wait_until;
using gui_test::with_gui;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// One root's laid-out size and scroll flag, taken under the GUI lock so that the checks can run
// after the firmware run ends.
struct RootSize {
    int32_t width, height;
    bool scrollable;
};

TEST(GuiService, LayerRootsHaveTheDisplaysSizesAndDoNotScroll) {
    vesk_test::LogCapture log;
    // Indexed by layer, then display; zero-filled, so a root that was never read shows as 0 by 0.
    RootSize sizes[GuiLayerIdMax][GuiDisplayIdMax] = {};
    bool distinct_main_roots = false;
    with_gui(&log, [&](GuiWorld& w) {
        gui_lock(w.gui);
        for (uint8_t layer = 0; layer < GuiLayerIdMax; ++layer) {
            for (uint8_t display = 0; display < GuiDisplayIdMax; ++display) {
                auto* root = reinterpret_cast<lv_obj_t*>(
                    gui_layer_get_root_widget(gui_get_layer(w.gui, static_cast<GuiLayerId>(layer)),
                                              static_cast<GuiDisplayId>(display)));
                // The layout is brought up to date first; without that, the width and height may
                // not match the root's final size.
                lv_obj_update_layout(root);
                sizes[layer][display] = {lv_obj_get_width(root), lv_obj_get_height(root),
                                         lv_obj_has_flag(root, LV_OBJ_FLAG_SCROLLABLE)};
            }
        }
        GuiLayer* main = gui_get_layer(w.gui, GuiLayerIdMain);
        // The Main layer has a separate root for each display, not one root shared by both.
        distinct_main_roots = gui_layer_get_root_widget(main, GuiDisplayIdFront) !=
                              gui_layer_get_root_widget(main, GuiDisplayIdBack);
        gui_unlock(w.gui);
    });
    for (uint8_t layer = 0; layer < GuiLayerIdMax; ++layer) {
        SCOPED_TRACE(layer);
        // The front matrix is 72 by 16 on every layer.
        EXPECT_EQ(sizes[layer][GuiDisplayIdFront].width, 72);
        EXPECT_EQ(sizes[layer][GuiDisplayIdFront].height, 16);
        // The back's Main root is 148 wide, which leaves 12 of the display's 160 columns to the
        // status bar; every other layer spans all 160.
        EXPECT_EQ(sizes[layer][GuiDisplayIdBack].width, layer == GuiLayerIdMain ? 148 : 160);
        EXPECT_EQ(sizes[layer][GuiDisplayIdBack].height, 80);
        EXPECT_FALSE(sizes[layer][GuiDisplayIdFront].scrollable);
        EXPECT_FALSE(sizes[layer][GuiDisplayIdBack].scrollable);
    }
    EXPECT_TRUE(distinct_main_roots);
}

// A red front and a white square on the back's Main layer, beside the status bar's columns.
TEST(GuiService, ObjectsOnBothDisplaysReachTheDisplayServicesAsWholeFrames) {
    vesk_test::LogCapture log;
    bool flushed = false;
    const uint8_t* front_buffer = nullptr;
    const uint8_t* back_buffer = nullptr;
    with_gui(&log, [&](GuiWorld& w) {
        gui_lock(w.gui);
        GuiLayer* main = gui_get_layer(w.gui, GuiLayerIdMain);
        auto* front = lv_obj_create(
            reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(main, GuiDisplayIdFront)));
        lv_obj_set_pos(front, 0, 0);
        lv_obj_set_size(front, 72, 16);
        lv_obj_set_style_bg_color(front, lv_color_hex(0xFF0000), 0);
        lv_obj_set_style_bg_opa(front, LV_OPA_COVER, 0);
        auto* back = lv_obj_create(
            reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(main, GuiDisplayIdBack)));
        // Placed at x 140 and 20 wide, it covers columns 140 to 159; columns 148 and above are
        // past the Main root and are clipped.
        lv_obj_set_pos(back, 140, 10);
        lv_obj_set_size(back, 20, 20);  // its right 12 columns fall outside the Main root
        lv_obj_set_style_bg_color(back, lv_color_hex(0xFFFFFF), 0);
        lv_obj_set_style_bg_opa(back, LV_OPA_COVER, 0);
        // The counts are read before the unlock, so only a flush made after these objects exist
        // can pass the wait.
        const uint32_t front_before = g_displays.front_frames;
        const uint32_t back_before = g_displays.back_frames;
        gui_unlock(w.gui);
        // Polls every 8 ms for up to 2000 ms of virtual time until each display service has had at
        // least one more frame.
        flushed = wait_until([&] {
            return g_displays.front_frames > front_before && g_displays.back_frames > back_before;
        });
        gui_lock(w.gui);
        front_buffer = gui_display_get_frame_buffer(w.gui, GuiDisplayIdFront);
        back_buffer = gui_display_get_frame_buffer(w.gui, GuiDisplayIdBack);
        gui_unlock(w.gui);
    });
    ASSERT_TRUE(flushed);
    // The service was handed the GUI's own buffer, not a copy of it.
    EXPECT_EQ(g_displays.front_source, front_buffer);
    EXPECT_EQ(g_displays.back_source, back_buffer);
    // RGB888 in the library's byte order (blue, green, red), every pixel.
    for (size_t i = 0; i < kFrontDisplayFrameSize; i += 3) {
        ASSERT_EQ(g_displays.front[i + 2], 0xFF) << i;
        ASSERT_EQ(g_displays.front[i + 1], 0x00) << i;
        ASSERT_EQ(g_displays.front[i], 0x00) << i;
    }
    // The back frame is read as one byte per pixel, row by row, each row kBackDisplayWidth bytes
    // long.
    auto back_at = [](int x, int y) { return g_displays.back[y * kBackDisplayWidth + x]; };
    // Pixel (140,10) is the square's top left corner, and (147,29) is its last column and row
    // inside the Main root.
    EXPECT_EQ(back_at(140, 10), 0xFF);
    EXPECT_EQ(back_at(147, 29), 0xFF);
    // Column 148 is past the Main root's 148 columns, so the square is clipped there.
    EXPECT_EQ(back_at(148, 10), 0x00);  // the status bar's columns
    EXPECT_EQ(back_at(139, 10), 0x00);
    // Row 30 is just below the square, which covers rows 10 to 29.
    EXPECT_EQ(back_at(140, 30), 0x00);
}

// Each display styles its own objects: the same widget module takes the front's small font on
// the LED matrix and the back's larger one on the OLED.
TEST(GuiService, ObjectsOnEachDisplayTakeThatDisplaysTheme) {
    vesk_test::LogCapture log;
    const lv_font_t* fonts[GuiDisplayIdMax] = {};
    with_gui(&log, [&](GuiWorld& w) {
        gui_lock(w.gui);
        GuiLayer* main = gui_get_layer(w.gui, GuiLayerIdMain);
        for (uint8_t display = 0; display < GuiDisplayIdMax; ++display) {
            Widget* widget = widget_alloc(reinterpret_cast<lv_obj_t*>(
                gui_layer_get_root_widget(main, static_cast<GuiDisplayId>(display))));
            // Reads the font that the theme set on the widget's main part; the widget is freed
            // again under the same lock.
            fonts[display] = lv_obj_get_style_text_font(&widget->base, LV_PART_MAIN);
            widget_free(widget);
        }
        gui_unlock(w.gui);
    });
    EXPECT_EQ(fonts[GuiDisplayIdFront], &lv_font_tiny5_8);
    EXPECT_EQ(fonts[GuiDisplayIdBack], &lv_font_ark_regular_10);
}

// Routing: callbacks N record (N, context) and return what the case says for the context;
// widgets record (kWidgetCall, their tag) and consume as the case says.
struct Call {
    int callback;
    int context;
    // Defaulted equality lets ElementsAreArray compare whole call sequences.
    bool operator==(const Call&) const = default;
};
// Points at the current case's vector in seen; the Gui thread appends to it while it routes the
// key.
std::vector<Call>* g_calls;
// Indexed by context tag: what a callback called with that context returns; each registration sets
// it before adding.
bool g_consumes[6];
// Each element holds its own index and serves as a context with a fixed address, so a callback
// recovers its tag by dereferencing it.
int g_contexts[6] = {0, 1, 2, 3, 4, 5};

template <int N>
bool recording_callback(const InputEvent* event, void* context) {
    EXPECT_EQ(event->key, InputKeyOk);
    const int tag = *static_cast<int*>(context);
    g_calls->push_back({N, tag});
    return g_consumes[tag];
}

// −1 can't clash with the callback numbers 0 to 5.
constexpr int kWidgetCall = -1;

struct WidgetOnRoot {
    GuiLayerId layer;
    GuiDisplayId display;
    int tag;
    bool consumes;
    // When set, the widget is created inside a plain object on the root, so it is a grandchild of
    // the root and not a child.
    bool under_plain_object;  // a plain object on the root between the two
};
// Pairs each live widget with its description so that recording_widget can find its tag and
// whether it consumes; cleared after each case.
std::vector<std::pair<Widget*, WidgetOnRoot>> g_widgets;

// Finds the widget by pointer; a widget not in g_widgets is reported as a failure and does not
// consume.
bool recording_widget(Widget* widget, const InputEvent* event) {
    EXPECT_EQ(event->key, InputKeyOk);
    for (const auto& [placed, probe] : g_widgets) {
        if (placed != widget) continue;
        g_calls->push_back({kWidgetCall, probe.tag});
        return probe.consumes;
    }
    ADD_FAILURE() << "an unknown widget was asked";
    return false;
}

// One instantiation per number gives six distinct function pointers; registration and removal go
// by the function, so the cases can add and remove each one separately.
constexpr GuiInputCallback kCallbacks[] = {recording_callback<0>, recording_callback<1>,
                                           recording_callback<2>, recording_callback<3>,
                                           recording_callback<4>, recording_callback<5>};

struct Registration {
    GuiLayerId layer;
    int callback;
    int context;
    bool consumes;
};

struct RoutingCase {
    const char* name;
    std::vector<WidgetOnRoot> widgets;        // in creation order
    std::vector<Registration> registrations;  // in registration order
    std::vector<std::pair<GuiLayerId, int>> removals;
    std::vector<Call> calls;
};

TEST(GuiService, KeyEventsAreRoutedThroughTheLayersWidgetsFirst) {
    // In the third case, widget 11 on Top's back root sits under a plain object and is never
    // asked, even though it would consume; in the fifth, Top's newer callback 2 runs before 1 and
    // Main's 3 is never reached; in the last, removing 3 (never added) and removing 1 from Top
    // (where it was not added) leave Main's 1 in place.
    const RoutingCase cases[] = {
        {"a consuming System widget ends the routing before any callback",
         {{GuiLayerIdSystem, GuiDisplayIdBack, 10, true, false},
          {GuiLayerIdMain, GuiDisplayIdFront, 11, true, false}},
         {{GuiLayerIdSystem, 0, 0, true},
          {GuiLayerIdTop, 1, 1, true},
          {GuiLayerIdMain, 2, 2, true}},
         {},
         {{kWidgetCall, 10}}},
        {"every widget of a layer, the front root's in child order then the back's",
         {{GuiLayerIdMain, GuiDisplayIdBack, 10, true, false},
          {GuiLayerIdMain, GuiDisplayIdFront, 11, true, false},
          {GuiLayerIdMain, GuiDisplayIdFront, 12, true, false}},
         {{GuiLayerIdMain, 1, 1, true}},
         {},
         {{kWidgetCall, 11}, {kWidgetCall, 12}, {kWidgetCall, 10}}},
        {"widgets that do not consume leave it to the callbacks; deeper widgets are not asked",
         {{GuiLayerIdTop, GuiDisplayIdFront, 10, false, false},
          {GuiLayerIdTop, GuiDisplayIdBack, 11, true, true}},
         {{GuiLayerIdTop, 1, 1, false}, {GuiLayerIdMain, 2, 2, true}},
         {},
         {{kWidgetCall, 10}, {1, 1}, {2, 2}}},
        {"a consuming System callback ends the routing",
         {},
         {{GuiLayerIdMain, 1, 1, true}, {GuiLayerIdSystem, 0, 0, true}},
         {},
         {{0, 0}}},
        {"every callback of a layer, newest first, also after one consumed",
         {},
         {{GuiLayerIdTop, 1, 1, false}, {GuiLayerIdTop, 2, 2, true}, {GuiLayerIdMain, 3, 3, true}},
         {},
         {{2, 2}, {1, 1}}},
        {"nobody consumes: every layer from the System layer down",
         {},
         {{GuiLayerIdBottom, 4, 4, false},
          {GuiLayerIdMain, 3, 3, false},
          {GuiLayerIdTop, 1, 1, false},
          {GuiLayerIdSystem, 0, 0, false}},
         {},
         {{0, 0}, {1, 1}, {3, 3}, {4, 4}}},
        {"the first consuming layer ends the routing",
         {},
         {{GuiLayerIdTop, 1, 1, false},
          {GuiLayerIdMain, 2, 2, true},
          {GuiLayerIdBottom, 3, 3, true}},
         {},
         {{1, 1}, {2, 2}}},
        {"one function on two layers, each with its context",
         {},
         {{GuiLayerIdSystem, 5, 0, false}, {GuiLayerIdMain, 5, 4, true}},
         {},
         {{5, 0}, {5, 4}}},
        {"a removed callback is not called; removing one never registered changes nothing",
         {},
         {{GuiLayerIdMain, 1, 1, false}, {GuiLayerIdMain, 2, 2, true}},
         {{GuiLayerIdMain, 2}, {GuiLayerIdMain, 3}, {GuiLayerIdTop, 1}},
         {{1, 1}}},
    };
    vesk_test::LogCapture log;
    std::vector<std::vector<Call>> seen(std::size(cases));
    with_gui(&log, [&](GuiWorld& w) {
        for (size_t c = 0; c < std::size(cases); ++c) {
            const RoutingCase& rc = cases[c];
            // Recording is pointed at this case's vector before anything can route a key.
            g_calls = &seen[c];
            gui_lock(w.gui);
            std::vector<lv_obj_t*> placed;
            for (const WidgetOnRoot& on_root : rc.widgets) {
                auto* parent = reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(
                    gui_get_layer(w.gui, on_root.layer), on_root.display));
                // The plain object takes the root's place as parent; it is the object recorded for
                // deletion, and deleting it also deletes the widget inside it.
                if (on_root.under_plain_object) parent = lv_obj_create(parent);
                Widget* widget = widget_alloc(parent);
                widget_set_input_feed_callback(widget, recording_widget);
                g_widgets.emplace_back(widget, on_root);
                placed.push_back(on_root.under_plain_object ? parent : &widget->base);
            }
            for (const Registration& r : rc.registrations) {
                // The return value is stored before the callback is added, so it is set by the
                // time the key arrives.
                g_consumes[r.context] = r.consumes;
                gui_layer_add_input_callback(gui_get_layer(w.gui, r.layer), kCallbacks[r.callback],
                                             &g_contexts[r.context]);
            }
            for (const auto& [layer, callback] : rc.removals) {
                gui_layer_remove_input_callback(gui_get_layer(w.gui, layer), kCallbacks[callback]);
            }
            gui_unlock(w.gui);
            const InputEvent event = key_event(InputKeyOk, InputTypeShort);
            vesk_pubsub_publish(w.input_events, &event);
            // The key is routed before the delay ends; the case's widgets and callbacks are then
            // removed under the lock.
            vesk_delay_ms(1);
            gui_lock(w.gui);
            for (lv_obj_t* obj : placed) lv_obj_delete(obj);
            g_widgets.clear();
            // Removes all six functions from every layer; removing one that was never added
            // changes nothing (the last case shows this), so the next case starts empty.
            for (uint8_t layer = 0; layer < GuiLayerIdMax; ++layer) {
                for (GuiInputCallback callback : kCallbacks) {
                    gui_layer_remove_input_callback(
                        gui_get_layer(w.gui, static_cast<GuiLayerId>(layer)), callback);
                }
            }
            gui_unlock(w.gui);
        }
        // Cleared after the last case, so nothing can record into seen once the cases are done.
        g_calls = nullptr;
    });
    for (size_t c = 0; c < std::size(cases); ++c) {
        EXPECT_THAT(seen[c], ElementsAreArray(cases[c].calls)) << cases[c].name;
    }
}

TEST(GuiServiceDeathTest, TheSameCallbackTwiceOnOneLayerStopsTheSystem) {
    EXPECT_DEATH(
        {
            vesk_test::LogCapture log;
            with_gui(&log, [](GuiWorld& w) {
                GuiLayer* layer = gui_get_layer(w.gui, GuiLayerIdTop);
                gui_lock(w.gui);
                gui_layer_add_input_callback(layer, kCallbacks[0], &g_contexts[0]);
                // The same function a second time with a different context still stops the system,
                // so duplicates are judged by function alone; the lock is never released because
                // the run ends here.
                gui_layer_add_input_callback(layer, kCallbacks[0], &g_contexts[1]);
            });
        },
        "Gui: Callback already registered");
}

// GuiLayerIdMax and GuiDisplayIdMax are one past the last valid id, and each accessor checks its
// id's range.
TEST(GuiServiceDeathTest, ALayerOrDisplayOutOfRangeStopsTheSystem) {
    EXPECT_DEATH(
        {
            vesk_test::LogCapture log;
            with_gui(&log, [](GuiWorld& w) { gui_get_layer(w.gui, GuiLayerIdMax); });
        },
        "vesk_check failed");
    EXPECT_DEATH(
        {
            vesk_test::LogCapture log;
            with_gui(&log,
                     [](GuiWorld& w) { gui_display_get_frame_buffer(w.gui, GuiDisplayIdMax); });
        },
        "vesk_check failed");
}

// The library handed a buffer that is not the display's own frame: the flush refuses it.
TEST(GuiServiceDeathTest, AFlushOfAForeignBufferStopsTheSystem) {
    EXPECT_DEATH(
        {
            vesk_test::LogCapture log;
            with_gui(&log, [](GuiWorld& w) {
                // The same size as a front frame, so only its address differs from the GUI's own
                // buffer; static so it outlives the call to lv_refr_now.
                static uint8_t foreign[kGuiFrontFrameSize];
                gui_lock(w.gui);
                lv_display_t* front = lv_display_get_default();
                // In direct mode the library renders into this buffer, and lv_refr_now makes the
                // flush happen at once instead of on a later refresh.
                lv_display_set_buffers(front, foreign, nullptr, sizeof foreign,
                                       LV_DISPLAY_RENDER_MODE_DIRECT);
                lv_refr_now(front);
            });
        },
        "vesk_check failed");
}

// The file-system driver on drive 'C' over the storage service.
TEST(GuiService, FileSystemDriverReachesStorageFiles) {
    vesk_test::LogCapture log;
    // Filled inside the run and checked afterwards, outside the firmware.
    struct Result {
        lv_fs_res_t plain_open, c_open, d_open, missing_open, dir_open;
        char plain[8], c[8];
        uint32_t seek_end_10, seek_end_1, seek_cur, written, tell_after_write;
        std::vector<std::string> names;
        std::string after_write;
    } r{};
    with_gui(&log, [&](GuiWorld& w) {
        // On the RAM card's ext volume: a gui directory holding files of 4 and 2 bytes.
        w.card->ext.put_dir("gui");
        w.card->ext.put_file("gui/four.bin", "abcd");
        w.card->ext.put_file("gui/two.bin", "xy");
        lv_fs_file_t f;
        uint32_t n = 0;
        // A path with no drive letter opens the file, and so does drive C; drive D reports that it
        // does not exist.
        r.plain_open = lv_fs_open(&f, "/ext/gui/four.bin", LV_FS_MODE_RD);
        if (r.plain_open == LV_FS_RES_OK) {
            lv_fs_read(&f, r.plain, 4, &n);
            // Counts back from the end: 10 back from a 4-byte end stops at 0, and 1 back gives 3;
            // a set to 1 followed by 2 from the current position also gives 3.
            lv_fs_seek(&f, 10, LV_FS_SEEK_END);
            lv_fs_tell(&f, &r.seek_end_10);
            lv_fs_seek(&f, 1, LV_FS_SEEK_END);
            lv_fs_tell(&f, &r.seek_end_1);
            lv_fs_seek(&f, 1, LV_FS_SEEK_SET);
            lv_fs_seek(&f, 2, LV_FS_SEEK_CUR);
            lv_fs_tell(&f, &r.seek_cur);
            lv_fs_close(&f);
        }
        r.c_open = lv_fs_open(&f, "C:/ext/gui/four.bin", LV_FS_MODE_RD);
        if (r.c_open == LV_FS_RES_OK) {
            lv_fs_read(&f, r.c, 4, &n);
            lv_fs_close(&f);
        }
        r.d_open = lv_fs_open(&f, "D:/ext/gui/four.bin", LV_FS_MODE_RD);
        r.missing_open = lv_fs_open(&f, "/ext/gui/none.bin", LV_FS_MODE_RD);
        // Writing opens an existing file in place.
        if (lv_fs_open(&f, "/ext/gui/two.bin", LV_FS_MODE_WR) == LV_FS_RES_OK) {
            lv_fs_write(&f, "Z", 1, &r.written);
            lv_fs_tell(&f, &r.tell_after_write);
            lv_fs_close(&f);
        }
        r.after_write = w.card->ext.content("gui/two.bin");
        lv_fs_dir_t d;
        r.dir_open = lv_fs_dir_open(&d, "/ext/gui");
        if (r.dir_open == LV_FS_RES_OK) {
            char name[64];
            // A read that succeeds with an empty name marks the end of the listing.
            while (lv_fs_dir_read(&d, name, sizeof name) == LV_FS_RES_OK && name[0] != '\0') {
                r.names.emplace_back(name);
            }
            lv_fs_dir_close(&d);
        }
    });
    EXPECT_EQ(r.plain_open, LV_FS_RES_OK);
    EXPECT_EQ(std::string(r.plain, 4), "abcd");
    EXPECT_EQ(r.c_open, LV_FS_RES_OK);
    EXPECT_EQ(std::string(r.c, 4), "abcd");
    EXPECT_EQ(r.d_open, LV_FS_RES_NOT_EX);
    EXPECT_NE(r.missing_open, LV_FS_RES_OK);
    EXPECT_EQ(r.seek_end_10, 0u);  // 10 back from the end of 4 bytes
    EXPECT_EQ(r.seek_end_1, 3u);
    EXPECT_EQ(r.seek_cur, 3u);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(r.tell_after_write, 1u);
    EXPECT_EQ(r.after_write, "Zy");
    EXPECT_EQ(r.dir_open, LV_FS_RES_OK);
    // Unordered, because the order of the listing is not relied on.
    EXPECT_THAT(r.names, ::testing::UnorderedElementsAre("four.bin", "two.bin"));
}

TEST(GuiService, LibraryLogLinesGoToTheLogWithTheirLevels) {
    vesk_test::LogCapture log;
    with_gui(&log, [](GuiWorld&) {
        // TRACE and USER lines are logged at debug level, INFO as I, WARN as W and ERROR as E,
        // each with its trailing newline changed to CR LF.
        gui_log_callback(LV_LOG_LEVEL_TRACE, "[Trace] f: traced\n");
        gui_log_callback(LV_LOG_LEVEL_INFO, "[Info] f: informed\n");
        gui_log_callback(LV_LOG_LEVEL_WARN, "[Warn] f: warned\n");
        gui_log_callback(LV_LOG_LEVEL_ERROR, "[Error] f: failed\n");
        gui_log_callback(LV_LOG_LEVEL_USER, "[User] f: used\n");
        // An empty line is passed as well; no output is checked for it.
        gui_log_callback(LV_LOG_LEVEL_WARN, "");
        // The library's own path: its warning reaches the log through the hook.
        LV_LOG_WARN("library %d", 7);
    });
    const std::string text = gui_test::without_colours(log.text());
    for (const char* line : {"[D][Gui] [Trace] f: traced\r\n", "[I][Gui] [Info] f: informed\r\n",
                             "[W][Gui] [Warn] f: warned\r\n", "[E][Gui] [Error] f: failed\r\n",
                             "[D][Gui] [User] f: used\r\n"}) {
        EXPECT_THAT(text, HasSubstr(line));
    }
    EXPECT_THAT(text, ::testing::ContainsRegex("\\[W\\]\\[Gui\\] \\[Warn\\] .+: library 7\r\n"));
}

// An application whose input callback hands keys to its own thread, which is slow and takes the
// GUI lock for each: a burst of keys never blocks "Gui" nor the publisher; keys beyond the
// application's queue are dropped and logged, and the GUI's timers keep running.
VeskMessageQueue* g_app_queue;
// Keys the callback could not queue; together with the keys the application handled, they must add
// up to the burst.
uint32_t g_app_dropped;

// A put with a timeout of 0 never blocks the Gui thread on a full queue; the key is consumed
// whether it was queued or dropped.
bool application_callback(const InputEvent* event, void*) {
    if (vesk_message_queue_put(g_app_queue, event, 0) != VeskStatusOk) {
        ++g_app_dropped;
        vesk_log_warn("App", "Queue full, key dropped");
    }
    return true;
}

TEST(GuiService, ABurstOfKeysWhileAnApplicationIsSlowNeverBlocksTheGui) {
    constexpr uint32_t kBurst = 60;
    vesk_test::LogCapture log;
    uint32_t published = 0, publish_ms = 0, handled = 0, ticks_during = 0;
    bool app_done = false;
    with_gui(&log, [&](GuiWorld& w) {
        // Room for only 4 keys, so a burst of 60 against 200 ms of handling per key must drop most
        // of them.
        g_app_queue = vesk_message_queue_alloc(4, sizeof(InputEvent));
        g_app_dropped = 0;
        uint32_t ticks = 0;
        gui_lock(w.gui);
        // A timer every 16 ms counts its runs through its user data, since the lambda captures
        // nothing; a rising count shows the GUI's timers are serviced.
        lv_timer_create([](lv_timer_t* t) { ++*static_cast<uint32_t*>(lv_timer_get_user_data(t)); },
                        16, &ticks);
        gui_layer_add_input_callback(gui_get_layer(w.gui, GuiLayerIdMain), application_callback,
                                     nullptr);
        gui_unlock(w.gui);
        // The application: 200 ms per key, each handled under the GUI lock.
        auto app = [&] {
            InputEvent event;
            // Stops once no key arrives for 1000 ms, after the burst has drained.
            while (vesk_message_queue_get(g_app_queue, &event, 1000) == VeskStatusOk) {
                vesk_delay_ms(200);
                gui_lock(w.gui);
                ++handled;
                gui_unlock(w.gui);
            }
            app_done = true;
        };
        VeskThread* app_thread = storage_test::start_thread("App", "app", &app);
        const uint32_t start = vesk_get_tick();
        const uint32_t ticks_before = ticks;
        for (uint32_t i = 0; i < kBurst; ++i) {
            const InputEvent event = key_event(InputKeyOk, InputTypeShort, i);
            vesk_pubsub_publish(w.input_events, &event);
            ++published;
        }
        publish_ms = vesk_get_tick() - start;
        // In 100 ms the 16 ms timer should fire more than 3 times while the application is still
        // busy with keys.
        vesk_delay_ms(100);
        ticks_during = ticks - ticks_before;
        // Up to 5000 ms: a few handled keys at 200 ms each, plus the 1000 ms idle wait that ends
        // the application's loop.
        storage_test::join_within(app_thread, 5000);
    });
    EXPECT_EQ(published, kBurst);
    EXPECT_LT(publish_ms, 100u);  // virtual time: the publisher never waited for room
    EXPECT_GT(ticks_during, 3u);  // the GUI's timers ran meanwhile
    EXPECT_TRUE(app_done);
    // At least the 4 keys the queue had room for.
    EXPECT_GE(handled, 4u);
    EXPECT_EQ(handled + g_app_dropped, kBurst);
    EXPECT_THAT(log.text(), HasSubstr("Queue full, key dropped"));
    // The GUI's own input queue never overflowed; only the application's queue dropped keys.
    EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("Input queue full")));
}

}  // namespace
