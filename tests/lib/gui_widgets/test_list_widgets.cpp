// The list widgets (Menu, Submenu, VarItemList) and the settings views without animations, on
// both test displays with their themes: the keys, the stepping of values, the value texts, the
// themes' effects as pixels, scrolling, and the Wi-Fi screen read back by zbarimg.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <gui_widgets/label.h>
#include <gui_widgets/menu.h>
#include <gui_widgets/submenu.h>
#include <gui_widgets/var_item_list.h>
#include <settings_views/settings_app_descriptor.h>
#include <settings_views/wifi_not_connected_view.h>

#include "crash_test_support.h"
#include "firmware_test_support.h"
#include "text_widgets_test_support.h"
#include "zbarimg_scan.h"

namespace {

using text_widgets_test::Back;
using text_widgets_test::Display;
using text_widgets_test::Front;
using text_widgets_test::solid_image_file;

constexpr char kIcon[] = "/ext/icon.bin";  // 5 x 5 red
constexpr uint32_t kIconRgb = 0xFF0000;

// Defaults to a short press, the only type the list tables expect to be consumed; rows that pass
// InputTypeLong or InputTypeRepeat check that those presses fall through.
InputEvent key(InputKey k, InputType type = InputTypeShort) {
    return InputEvent{k, type, 0, 0};
}

// Fixture for the list tests: every menu item added with kIcon finds a 5 x 5 image of kIconRgb, so
// the look tests can count exactly 25 icon pixels for one whole icon.
class ListTest : public text_widgets_test::TextWidgetTest {
  protected:
    void SetUp() override {
        TextWidgetTest::SetUp();
        // Runs after the base SetUp, so the file is in place before any test body builds a menu
        // that loads kIcon.
        fs->files[kIcon] = solid_image_file(5, 5, kIconRgb);
    }
};

// Filled by record_call: how often an item callback fired and the index it last received.
struct Calls {
    int count = 0;
    uint32_t index = 0;
    void* context = nullptr;
};

// The context is the Calls passed to every add call, so all items of one list share one counter.
void record_call(uint32_t index, void* context) {
    auto* calls = static_cast<Calls*>(context);
    calls->count++;
    // This is the index argument given when the item was added (10 + position in the tables), not
    // the position itself. That lets the checks tell the two apart.
    calls->index = index;
}

// Menu and Submenu: from items before (the last focused when asked), one key; consumed, focus
// after, the callback seen.
struct ListKeyCase {
    // Zero covers the empty list.
    uint32_t items;
    // When set, the last item is focused before the key is sent; only rows with three items set
    // it.
    bool last_focused;
    bool with_callback;
    InputEvent event;
    // The expected return of widget_input; false means the key is left for the parent.
    bool consumed;
    uint32_t focused_after;  // the item count: none
    int calls;
};

// Up moves towards higher positions and Down towards lower ones, and neither wraps. For example,
// three items with the last focused: Up stays on 2 and Down moves to 1. Ok and Start call the
// focused item's callback once. Long, Repeat, Back and Right are not consumed.
const ListKeyCase kListKeyCases[] = {
    {3, true, true, key(InputKeyUp), true, 2, 0},  // stays on the last one
    {3, false, true, key(InputKeyDown), true, 0, 0},
    {3, false, true, key(InputKeyUp), true, 1, 0},
    {3, true, true, key(InputKeyDown), true, 1, 0},
    {3, true, true, key(InputKeyOk), true, 2, 1},
    {3, false, true, key(InputKeyStart), true, 0, 1},
    {3, false, false, key(InputKeyOk), true, 0, 0},
    {0, false, true, key(InputKeyOk), true, 0, 0},  // empty: consumed, nothing called
    {3, false, true, key(InputKeyOk, InputTypeLong), false, 0, 0},
    {3, false, true, key(InputKeyUp, InputTypeRepeat), false, 0, 0},
    {3, false, true, key(InputKeyBack), false, 0, 0},
    {3, false, true, key(InputKeyRight), false, 0, 0},
};

// Each row gets a fresh menu so no focus or calls carry over. The menu setter and getter work on
// positions, while the callback receives the index field 10 + position.
TEST_F(ListTest, MenuKeyTable) {
    for (const ListKeyCase& c : kListKeyCases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, key " + std::to_string(c.event.key) +
                     " type " + std::to_string(c.event.type));
        Menu* menu = menu_alloc(parent(Back));
        Calls calls;
        for (uint32_t i = 0; i < c.items; i++) {
            menu_add_item(menu, "Item", nullptr, kIcon, 10 + i,
                          c.with_callback ? record_call : nullptr, &calls);
        }
        // Only rows with three items set last_focused, so c.items - 1 is 2 here.
        if (c.last_focused) menu_set_selected_item_index(menu, c.items - 1);
        EXPECT_EQ(widget_input(menu_get_base(menu), &c.event), c.consumed);
        // For the empty row the getter gives 0, which equals the item count, the table's value for
        // none.
        EXPECT_EQ(menu_get_selected_item_index(menu), c.focused_after);
        EXPECT_EQ(calls.count, c.calls);
        if (c.calls) {
            EXPECT_EQ(calls.index, 10 + c.focused_after);
        }
        menu_free(menu);
    }
}

// Same table on a Submenu on the front display. The submenu's setter takes an item's index field
// rather than its position, and focus is read from its group.
TEST_F(ListTest, SubmenuKeyTable) {
    for (const ListKeyCase& c : kListKeyCases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, key " + std::to_string(c.event.key) +
                     " type " + std::to_string(c.event.type));
        Submenu* submenu = submenu_alloc(parent(Front));
        Calls calls;
        for (uint32_t i = 0; i < c.items; i++) {
            submenu_add_item(submenu, "Item", 10 + i, c.with_callback ? record_call : nullptr,
                             &calls);
        }
        // 10 + items - 1 is the index field of the last item added, e.g. 12 for three items.
        if (c.last_focused) submenu_set_selected_item_index(submenu, 10 + c.items - 1);
        EXPECT_EQ(widget_input(submenu_get_base(submenu), &c.event), c.consumed);
        // With no items the group has no focused object, which the empty row checks as nullptr.
        lv_obj_t* focused = lv_group_get_focused(submenu->group);
        if (c.items == 0) {
            EXPECT_EQ(focused, nullptr);
        } else {
            ASSERT_NE(focused, nullptr);
            // The focused group object is read as the SubmenuItem itself, as the next test does by
            // comparing the focus with &b->base.
            EXPECT_EQ(reinterpret_cast<SubmenuItem*>(focused)->index, 10 + c.focused_after);
        }
        EXPECT_EQ(calls.count, c.calls);
        if (c.calls) {
            EXPECT_EQ(calls.index, 10 + c.focused_after);
        }
        submenu_free(submenu);
    }
}

// An index no item carries changes nothing; the cursor carries the focused state.
TEST_F(ListTest, SubmenuSelectsByIndexField) {
    // Index fields 7 and 3 are given out of order, so selecting 3 can only reach B by matching the
    // field: there is no position 3.
    Submenu* submenu = submenu_alloc(parent(Back));
    SubmenuItem* a = submenu_add_item(submenu, "A", 7, nullptr, nullptr);
    SubmenuItem* b = submenu_add_item(submenu, "B", 3, nullptr, nullptr);
    // The first item added takes the focus, and its cursor shows it.
    EXPECT_TRUE(lv_obj_has_state(a->cursor, LV_STATE_FOCUSED));
    submenu_set_selected_item_index(submenu, 3);
    EXPECT_EQ(lv_group_get_focused(submenu->group), &b->base);
    EXPECT_FALSE(lv_obj_has_state(a->cursor, LV_STATE_FOCUSED));
    EXPECT_TRUE(lv_obj_has_state(b->cursor, LV_STATE_FOCUSED));
    // No item carries 99, so the call leaves focus on B.
    submenu_set_selected_item_index(submenu, 99);
    EXPECT_EQ(lv_group_get_focused(submenu->group), &b->base);
    submenu_free(submenu);
}

// Filled by record_change: the number of change callbacks and the item last passed.
struct Changes {
    int count = 0;
    VarItem* item = nullptr;
};

void record_change(VarItem* item, void* context) {
    auto* changes = static_cast<Changes*>(context);
    changes->count++;
    changes->item = item;
}

// VarItemList: three spinboxes 0..10 step 1; a key sequence from the first focused, browsing.
TEST_F(ListTest, VarItemListKeySequences) {
    // consumed holds one expected return per entry of keys, in the same order.
    struct Case {
        const char* name;
        std::vector<InputEvent> keys;
        std::vector<bool> consumed;
        uint32_t focused_after;
        bool editing_after;
        int changes;
        int32_t value_after;  // of the focused item
    };
    // Browsing, Up and Down move the focus. After Ok or Start they step the value instead. Ok
    // again leaves editing with no call, but Back leaves editing and calls once even though the
    // value did not change. Down at 0 while editing stays at the minimum and calls nothing.
    const Case cases[] = {
        {"Up moves the focus", {key(InputKeyUp)}, {true}, 1, false, 0, 0},
        {"Up stays on the last",
         {key(InputKeyUp), key(InputKeyUp), key(InputKeyUp)},
         {true, true, true},
         2,
         false,
         0,
         0},
        {"Ok enters editing", {key(InputKeyOk)}, {true}, 0, true, 0, 0},
        {"Ok, Ok leaves editing without a call",
         {key(InputKeyOk), key(InputKeyOk)},
         {true, true},
         0,
         false,
         0,
         0},
        {"Start toggles like Ok", {key(InputKeyStart)}, {true}, 0, true, 0, 0},
        {"Up while editing steps", {key(InputKeyOk), key(InputKeyUp)}, {true, true}, 0, true, 1, 1},
        {"Back while editing leaves and calls once",
         {key(InputKeyOk), key(InputKeyBack)},
         {true, true},
         0,
         false,
         1,
         0},
        {"Back while browsing is not consumed", {key(InputKeyBack)}, {false}, 0, false, 0, 0},
        {"Long Ok is not consumed", {key(InputKeyOk, InputTypeLong)}, {false}, 0, false, 0, 0},
        {"Right is not consumed", {key(InputKeyRight)}, {false}, 0, false, 0, 0},
        {"Down at the first item while editing changes nothing",
         {key(InputKeyOk), key(InputKeyDown)},
         {true, true},
         0,
         true,
         0,
         0},
    };
    // Three spinboxes 0..10 step 1 share one Changes, so a call from any item counts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VarItemList* list = var_item_list_alloc(parent(Back));
        Changes changes;
        for (int i = 0; i < 3; i++) {
            var_item_list_add_spinbox(list, "Value", nullptr, 0, 10, 1, record_change, &changes);
        }
        for (size_t i = 0; i < c.keys.size(); i++) {
            // The streamed i names which key of the sequence gave the wrong return.
            EXPECT_EQ(widget_input(var_item_list_get_base(list), &c.keys[i]), c.consumed[i]) << i;
        }
        auto* focused = reinterpret_cast<VarItem*>(lv_group_get_focused(list->group));
        ASSERT_NE(focused, nullptr);
        // The focus is checked by position: the group object at focused_after must be the focused
        // item.
        EXPECT_EQ(lv_group_get_obj_by_index(list->group, c.focused_after), &focused->base);
        EXPECT_EQ(list->edited != nullptr, c.editing_after);
        // While editing, the editor and cursor carry LV_STATE_EDITED and the row gives up
        // LV_STATE_FOCUSED. While browsing, the row keeps FOCUSED and the editor is not EDITED.
        if (c.editing_after) {
            EXPECT_EQ(list->edited, focused->editor);
            EXPECT_TRUE(lv_obj_has_state(&focused->editor->base, LV_STATE_EDITED));
            EXPECT_TRUE(lv_obj_has_state(focused->cursor, LV_STATE_EDITED));
            EXPECT_FALSE(lv_obj_has_state(&focused->base, LV_STATE_FOCUSED));
        } else {
            EXPECT_FALSE(lv_obj_has_state(&focused->editor->base, LV_STATE_EDITED));
            EXPECT_TRUE(lv_obj_has_state(&focused->base, LV_STATE_FOCUSED));
        }
        EXPECT_EQ(changes.count, c.changes);
        if (c.changes) {
            EXPECT_EQ(changes.item, focused);
        }
        // Every spinbox starts at its minimum 0, so only an Up while editing leaves 1.
        EXPECT_EQ(var_item_get_value(focused), c.value_after);
        var_item_list_free(list);
    }

    // Ok in an empty list is consumed and starts nothing.
    VarItemList* empty = var_item_list_alloc(parent(Back));
    const InputEvent ok = key(InputKeyOk);
    EXPECT_TRUE(widget_input(var_item_list_get_base(empty), &ok));
    // An empty list has no item to edit, so edited stays null even though Ok was consumed.
    EXPECT_EQ(empty->edited, nullptr);
    var_item_list_free(empty);
}

// Values step on the grid min + k * step and never leave min..max, whatever the start value.
TEST_F(ListTest, SteppingTable) {
    // up and down are the values expected after one step in each direction from value.
    struct Case {
        int32_t min, max, step, value;
        int32_t up, down;
    };
    // A value off the grid moves to the nearest grid point on that side. For example, 0..10 step 5
    // at 7 gives 10 and 5, and 5..25 step 10 at 12 gives 15 and 5. The last row spans the whole
    // int32 range, whose width does not fit in int32, and still steps by exactly one without
    // passing INT32_MAX.
    const Case cases[] = {
        {0, 100, 10, 50, 60, 40},    // on the grid: one step
        {0, 10, 5, 7, 10, 5},        // off the grid: to the next grid point each way
        {0, 100, 10, 100, 100, 90},  // at max: Up changes nothing
        {0, 100, 10, 0, 10, 0},      // at min: Down changes nothing
        {-20, 20, 5, -7, -5, -10},   // negative values step the same way
        {-20, 20, 5, -5, 0, -10},
        {-20, 20, 5, 3, 5, 0},
        {5, 25, 10, 5, 15, 5},  // min off the multiples of step
        {5, 25, 10, 15, 25, 5},
        {5, 25, 10, 25, 25, 15},
        {5, 25, 10, 12, 15, 5},
        {0, 0, 0, 0, 0, 0},  // a single value
        {INT32_MIN, INT32_MAX, 1, INT32_MAX - 1, INT32_MAX, INT32_MAX - 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " step " +
                     std::to_string(c.step) + " at " + std::to_string(c.value));
        // A fresh list for each direction, so the Up step does not change the start of the Down
        // step.
        for (const bool up : {true, false}) {
            VarItemList* list = var_item_list_alloc(parent(Back));
            Changes changes;
            VarItem* item = var_item_list_add_spinbox(list, "V", nullptr, c.min, c.max, c.step,
                                                      record_change, &changes);
            // Setting the value calls no callback, as SpinboxBoundsAndSetValue checks, so changes
            // counts only the key step.
            var_item_set_value(item, c.value);
            const InputEvent ok = key(InputKeyOk), step = key(up ? InputKeyUp : InputKeyDown);
            // Ok enters editing; without it Up and Down would move the focus instead of stepping.
            widget_input(var_item_list_get_base(list), &ok);
            EXPECT_TRUE(widget_input(var_item_list_get_base(list), &step));
            const int32_t want = up ? c.up : c.down;
            EXPECT_EQ(var_item_get_value(item), want) << (up ? "Up" : "Down");
            // Exactly one call when the value moved, none at a bound or with the single value
            // 0..0.
            EXPECT_EQ(changes.count, want != c.value ? 1 : 0) << (up ? "Up" : "Down");
            var_item_list_free(list);
        }
    }
}

// Reads the label inside the item's editor, where the formatted value and any suffix are shown.
const char* value_text(VarItem* item) {
    return lv_label_get_text(item->editor->text);
}

// A spinbox at its maximum: Up changes nothing and calls nothing, the right arrow is disabled;
// setting a value out of range limits it without a call.
TEST_F(ListTest, SpinboxBoundsAndSetValue) {
    VarItemList* list = var_item_list_alloc(parent(Back));
    Changes changes;
    VarItem* item =
        var_item_list_add_spinbox(list, "Level", nullptr, 0, 100, 10, record_change, &changes);
    EXPECT_STREQ(value_text(item), "0");
    // At the start value 0, the minimum, the left arrow is disabled.
    EXPECT_TRUE(lv_obj_has_state(item->editor->arrow_left, LV_STATE_DISABLED));
    // 500 is above max and is limited to 100, with no change callback.
    var_item_set_value(item, 500);
    EXPECT_EQ(var_item_get_value(item), 100);
    EXPECT_STREQ(value_text(item), "100");
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(lv_obj_has_state(item->editor->arrow_right, LV_STATE_DISABLED));
    EXPECT_FALSE(lv_obj_has_state(item->editor->arrow_left, LV_STATE_DISABLED));
    const InputEvent ok = key(InputKeyOk), up = key(InputKeyUp);
    widget_input(var_item_list_get_base(list), &ok);
    // Up at the maximum is still consumed while editing, but nothing changes and nothing is
    // called.
    EXPECT_TRUE(widget_input(var_item_list_get_base(list), &up));
    EXPECT_EQ(var_item_get_value(item), 100);
    EXPECT_EQ(changes.count, 0);
    // Below the minimum, the value is limited to 0 in the same way.
    var_item_set_value(item, -5);
    EXPECT_EQ(var_item_get_value(item), 0);

    VarItem* suffixed =
        var_item_list_add_spinbox(list, "Volume", "%", 0, 100, 10, record_change, &changes);
    var_item_set_value(suffixed, 40);
    // The suffix follows the number after a space.
    EXPECT_STREQ(value_text(suffixed), "40 %");
    var_item_list_free(list);
}

// The switch: Ok, Up, Back gives "On" and two calls (the step and Back).
TEST_F(ListTest, SwitchOkUpBack) {
    VarItemList* list = var_item_list_alloc(parent(Back));
    Changes changes;
    VarItem* item = var_item_list_add_switch(list, "Sound", record_change, &changes);
    EXPECT_STREQ(value_text(item), "Off");
    // Ok enters editing, Up turns the switch on and calls once, and Back leaves editing and calls
    // again. All three keys are consumed.
    for (InputKey k : {InputKeyOk, InputKeyUp, InputKeyBack}) {
        const InputEvent e = key(k);
        EXPECT_TRUE(widget_input(var_item_list_get_base(list), &e));
    }
    EXPECT_EQ(var_item_get_value(item), 1);
    EXPECT_STREQ(value_text(item), "On");
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(list->edited, nullptr);
    var_item_list_free(list);
}

// Timebox texts, the selectors' texts with and without suffix, and the key-value lookup.
TEST_F(ListTest, ValueTexts) {
    VarItemList* list = var_item_list_alloc(parent(Back));
    // 240 is a multiple of 15, so the timebox passes the range check that the death test trips
    // with step 30.
    VarItem* time = var_item_list_add_timebox(list, "Sleep", 0, 240, 15, nullptr, nullptr);
    const struct {
        int32_t minutes;
        const char* text;
    } times[] = {{0, "0 m"}, {45, "45 m"}, {60, "1 h"}, {90, "1:30"}, {120, "2 h"}, {135, "2:15"}};
    for (const auto& t : times) {
        var_item_set_value(time, t.minutes);
        EXPECT_STREQ(value_text(time), t.text) << t.minutes;
    }

    const char* const choices[] = {"Low", "High"};
    VarItem* selector =
        var_item_list_add_selector(list, "Level", "gain", choices, 2, nullptr, nullptr);
    // The selector's suffix follows the chosen text after a space.
    EXPECT_STREQ(value_text(selector), "Low gain");
    var_item_set_value(selector, 1);
    EXPECT_STREQ(value_text(selector), "High gain");

    const VarItemKeyValue pairs[] = {{"5 s", 5}, {"10 s", 10}, {"30 s", 30}};
    VarItem* keyed =
        var_item_list_add_selector_key_value(list, "Delay", nullptr, pairs, 3, nullptr, nullptr);
    EXPECT_STREQ(value_text(keyed), "5 s");
    // The lookup matches the pair's value, 10, and stores its position, 1, as the item's value.
    var_item_set_value_key_value(keyed, pairs, 10);
    EXPECT_EQ(var_item_get_value(keyed), 1);
    EXPECT_STREQ(value_text(keyed), "10 s");
    var_item_set_value_key_value(keyed, pairs, 7);  // no match: the last choice
    EXPECT_EQ(var_item_get_value(keyed), 2);
    EXPECT_STREQ(value_text(keyed), "30 s");
    var_item_list_free(list);
}

// "∞" at a flagged bound, drawn on both displays.
TEST_F(ListTest, InfinityAtFlaggedBoundsOnBothDisplays) {
    // The same spinbox on each display: the flagged bound shows "∞", and any other value shows its
    // number.
    for (const Display d : {Front, Back}) {
        SCOPED_TRACE(d == Front ? "front" : "back");
        VarItemList* list = var_item_list_alloc(parent(d));
        VarItem* item = var_item_list_add_spinbox(list, "T", nullptr, 0, 10, 5, nullptr, nullptr);
        var_item_set_flags(item, VarItemFlagMinIsInf);
        EXPECT_STREQ(value_text(item), "∞");
        var_item_set_value(item, 5);
        EXPECT_STREQ(value_text(item), "5");
        var_item_set_value(item, 10);
        EXPECT_STREQ(value_text(item), "10");
        // The value is already 10, the maximum, so the flag takes effect at once.
        var_item_set_flags(item, VarItemFlagMaxIsInf);
        EXPECT_STREQ(value_text(item), "∞");

        // The glyph is drawn: the value text's area has lit pixels.
        redraw(d);
        lv_area_t at;
        lv_obj_get_coords(item->editor->text, &at);
        EXPECT_GT(lv_area_get_width(&at), 1);
        // Lit pixels are the visible area minus its black pixels, which relies on a black
        // background behind the text.
        const int lit = (lv_area_get_width(&at) * lv_area_get_height(&at)) -
                        count(d, 0x000000, at.x1, at.y1, at.x2, at.y2);
        EXPECT_GT(lit, 0);
        var_item_list_free(list);
    }
}

using ListDeathTest = ListTest;

// The "threadsafe" style runs each death statement in a fresh process that repeats the test up to
// it, so the list is rebuilt there. run_firmware turns the firmware's crash report into the exit
// code and message matched here.
TEST_F(ListDeathTest, RangesPositionsAndNullsStopTheSystem) {
    VarItemList* list = var_item_list_alloc(parent(Back));
    // The messages are reported by the firmware's crash report; the checks come before the list
    // is touched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 100 is not a multiple of 30. Steps of 0 and -5 are also reported as divisibility errors.
    const struct {
        int32_t min, max, step;
        const char* message;
    } ranges[] = {
        {10, 0, 1, "Range error: min > max"},
        {0, 100, 30, "Step error: range must be evenly divisible"},
        {0, 10, 0, "Step error: range must be evenly divisible"},
        {0, 10, -5, "Step error: range must be evenly divisible"},
    };
    for (const auto& r : ranges) {
        EXPECT_EXIT(vesk_test::run_firmware([&] {
                        var_item_list_add_spinbox(list, "V", nullptr, r.min, r.max, r.step, nullptr,
                                                  nullptr);
                    }),
                    ::testing::ExitedWithCode(vesk_test::kCrashExitCode), r.message)
            << r.min << ".." << r.max << " step " << r.step;
    }
    // The timebox applies the same rule: 0..100 in steps of 30 does not divide evenly.
    EXPECT_EXIT(vesk_test::run_firmware(
                    [&] { var_item_list_add_timebox(list, "V", 0, 100, 30, nullptr, nullptr); }),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "Step error: range must be evenly divisible");
    // An empty message matches any output, so these only require the process to die.
    EXPECT_DEATH(var_item_list_add_selector(list, "V", nullptr, nullptr, 2, nullptr, nullptr), "");
    const char* const one[] = {"a"};
    EXPECT_DEATH(var_item_list_add_selector(list, "V", nullptr, one, 0, nullptr, nullptr), "");
    EXPECT_DEATH(var_item_list_add_switch(list, nullptr, nullptr, nullptr), "");
    EXPECT_DEATH(var_item_list_add_switch(nullptr, "V", nullptr, nullptr), "");

    Menu* menu = menu_alloc(parent(Back));
    // An empty menu has no position 0 to select.
    EXPECT_DEATH(menu_set_selected_item_index(menu, 0), "");
    menu_add_item(menu, "A", nullptr, kIcon, 0, nullptr, nullptr);
    menu_add_item(menu, "B", nullptr, kIcon, 1, nullptr, nullptr);
    // Two items have positions 0 and 1, so 2 is out of range.
    EXPECT_DEATH(menu_set_selected_item_index(menu, 2), "");
    EXPECT_DEATH(menu_add_item(menu, nullptr, nullptr, kIcon, 0, nullptr, nullptr), "");
    EXPECT_DEATH(menu_add_item(menu, "A", nullptr, nullptr, 0, nullptr, nullptr), "");
    Submenu* submenu = submenu_alloc(parent(Back));
    EXPECT_DEATH(submenu_add_item(submenu, nullptr, 0, nullptr, nullptr), "");
}

// Pixel helpers that look only at the part of an object that lies on the display.
class ListLookTest : public ListTest {
  protected:
    // The object's area clipped to the display; false when nothing of it is on the display.
    static bool on_display(Display d, lv_obj_t* obj, lv_area_t* a) {
        // The front display is 72 x 16 and the back 160 x 80; LVGL areas are inclusive, hence 71
        // and 15, 159 and 79.
        lv_area_t display = {0, 0, d == Front ? 71 : 159, d == Front ? 15 : 79};
        lv_area_t coords;
        lv_obj_get_coords(obj, &coords);
        // lv_area_intersect returns false when the two areas do not overlap, leaving a unusable.
        return lv_area_intersect(a, &coords, &display);
    }
    int in(Display d, lv_obj_t* obj, uint32_t rgb) {
        lv_area_t a;
        return on_display(d, obj, &a) ? count(d, rgb, a.x1, a.y1, a.x2, a.y2) : 0;
    }
    // Like the infinity test, this counts non-black pixels, so it assumes a black background.
    int lit_in(Display d, lv_obj_t* obj) {
        lv_area_t a;
        if (!on_display(d, obj, &a)) return 0;
        return lv_area_get_width(&a) * lv_area_get_height(&a) -
               count(d, 0x000000, a.x1, a.y1, a.x2, a.y2);
    }
    // The integer midpoint, e.g. rows 4..11 give 7.
    static int32_t centre_y(lv_obj_t* obj) {
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        return (a.y1 + a.y2) / 2;
    }
};

// Front: only the focused item shows its icon, sub label and arrow, and it sits at the centre.
TEST_F(ListLookTest, FrontShowsOnlyTheFocusedItemsExtras) {
    Menu* menu = menu_alloc(parent(Front));
    MenuItem* items[3];
    for (uint32_t i = 0; i < 3; i++) {
        items[i] = menu_add_item(menu, "Ab", "on", kIcon, i, nullptr, nullptr);
    }
    for (uint32_t focus = 0; focus < 3; focus++) {
        SCOPED_TRACE(focus);
        menu_set_selected_item_index(menu, focus);
        redraw(Front);
        // 25 pixels of the icon colour over the whole screen means exactly one 5 x 5 icon is
        // drawn.
        EXPECT_EQ(count(Front, kIconRgb), 25) << "one icon, the focused item's";
        EXPECT_EQ(in(Front, items[focus]->icon, kIconRgb), 25);
        // The front display is 16 rows high, so a centre within one of 8 counts as centred.
        EXPECT_LE(abs(centre_y(&items[focus]->base) - 8), 1) << "snapped to the centre";
        EXPECT_GT(lit_in(Front, items[focus]->sub_label), 0);
        EXPECT_GT(lit_in(Front, items[focus]->arrow), 0);
        for (uint32_t other = 0; other < 3; other++) {
            if (other == focus) continue;
            EXPECT_EQ(lit_in(Front, items[other]->sub_label), 0) << other;
            EXPECT_EQ(lit_in(Front, items[other]->arrow), 0) << other;
        }
    }
    menu_free(menu);
}

// Back: the focused row is drawn inverted (a light background), the others on black.
TEST_F(ListLookTest, BackInvertsTheFocusedRow) {
    Menu* menu = menu_alloc(parent(Back));
    MenuItem* items[3];
    for (uint32_t i = 0; i < 3; i++) {
        items[i] = menu_add_item(menu, "Item", nullptr, kIcon, i, nullptr, nullptr);
    }
    for (uint32_t focus = 0; focus < 3; focus++) {
        SCOPED_TRACE(focus);
        menu_set_selected_item_index(menu, focus);
        redraw(Back);
        for (uint32_t i = 0; i < 3; i++) {
            lv_area_t a;
            lv_obj_get_coords(&items[i]->base, &a);
            const int area = lv_area_get_width(&a) * lv_area_get_height(&a);
            // Only the visible part is counted, against the full area, so an inverted row must
            // stay under a quarter dark and a plain row over half.
            const int dark = in(Back, &items[i]->base, 0x000000);
            if (i == focus) {
                EXPECT_LT(dark, area / 4) << "inverted";
            } else {
                EXPECT_GT(dark, area / 2) << i;
            }
        }
    }
    menu_free(menu);
}

// Twelve items and focus on the last: in view in the very next frame, with nothing left to
// animate, on both displays, by the index setter and by the keys.
TEST_F(ListLookTest, FocusOnTheLastOfTwelveIsInViewAtOnce) {
    for (const Display d : {Front, Back}) {
        for (const bool by_keys : {false, true}) {
            SCOPED_TRACE(std::string(d == Front ? "front" : "back") + (by_keys ? " keys" : ""));
            Menu* menu = menu_alloc(parent(d));
            MenuItem* last = nullptr;
            for (uint32_t i = 0; i < 12; i++) {
                last = menu_add_item(menu, "Item", nullptr, kIcon, i, nullptr, nullptr);
            }
            if (by_keys) {
                const InputEvent up = key(InputKeyUp);
                // Up moves towards higher positions, so 11 presses go from 0 to 11.
                for (int i = 0; i < 11; i++) widget_input(menu_get_base(menu), &up);
            } else {
                menu_set_selected_item_index(menu, 11);
            }
            EXPECT_EQ(menu_get_selected_item_index(menu), 11u);
            redraw(d);
            lv_area_t item, view;
            lv_obj_get_coords(&last->base, &item);
            lv_obj_get_coords(&menu->base.base, &view);
            // The item's whole extent must lie inside the menu's coordinates right after one
            // redraw.
            EXPECT_GE(item.y1, view.y1);
            EXPECT_LE(item.y2, view.y2);
            if (d == Front) {  // the back theme recolours icons
                EXPECT_EQ(in(d, last->icon, kIconRgb), 25) << "the icon drawn whole";
            }
            // A scroll still animating would leave the item short of its place in the following
            // frames.
            EXPECT_EQ(lv_anim_count_running(), 0u) << "no scroll left to run";
            menu_free(menu);
        }
    }
}

// The back display's menu puts the selected item's top at its top.
TEST_F(ListLookTest, BackSelectionScrollsTheItemsTopToTheTop) {
    Menu* menu = menu_alloc(parent(Back));
    MenuItem* items[12];
    for (uint32_t i = 0; i < 12; i++) {
        items[i] = menu_add_item(menu, "Item", nullptr, kIcon, i, nullptr, nullptr);
    }
    menu_set_selected_item_index(menu, 5);
    // Computes the layout without a redraw so the coordinates below are current.
    lv_obj_update_layout(&menu->base.base);
    lv_area_t item, view;
    lv_obj_get_coords(&items[5]->base, &item);
    lv_obj_get_coords(&menu->base.base, &view);
    // The item's top lands just below the menu's top padding.
    EXPECT_EQ(item.y1, view.y1 + lv_obj_get_style_pad_top(&menu->base.base, LV_PART_MAIN));
    menu_free(menu);
}

// 400 submenu items build on each display (the time zone list is this long); the time is
// printed next to that of 400 labels built in the same run.
TEST_F(ListTest, FourHundredSubmenuItemsBuild) {
    using Clock = std::chrono::steady_clock;
    for (const Display d : {Front, Back}) {
        // This span covers building, selecting the last item and one redraw. The time is only
        // printed, never asserted.
        const auto t0 = Clock::now();
        Submenu* submenu = submenu_alloc(parent(d));
        char name[32];
        for (uint32_t i = 0; i < 400; i++) {
            snprintf(name, sizeof name, "Zone %u", static_cast<unsigned>(i));
            submenu_add_item(submenu, name, i, nullptr, nullptr);
        }
        // Selecting the last of 400 makes the list scroll to its end within the timed span.
        submenu_set_selected_item_index(submenu, 399);
        redraw(d);
        const auto t1 = Clock::now();
        EXPECT_EQ(lv_group_get_obj_count(submenu->group), 400u);
        submenu_free(submenu);

        const auto t2 = Clock::now();
        // The comparison puts 400 plain labels in one widget, drawn the same way.
        Widget* holder = widget_alloc(parent(d));
        for (uint32_t i = 0; i < 400; i++) {
            snprintf(name, sizeof name, "Zone %u", static_cast<unsigned>(i));
            label_set_text(label_alloc(&holder->base), name);
        }
        redraw(d);
        const auto t3 = Clock::now();
        widget_free(holder);
        const auto us = [](Clock::duration t) {
            return std::chrono::duration_cast<std::chrono::microseconds>(t).count();
        };
        printf("%s: 400 submenu items %lld us, 400 labels %lld us\n", d == Front ? "front" : "back",
               static_cast<long long>(us(t1 - t0)), static_cast<long long>(us(t3 - t2)));
    }
}

// The descriptor starts and resets to five empty strings, listed in the menu.
TEST(SettingsAppDescriptorTest, AllocAndReset) {
    SettingsAppDescriptor* d = settings_app_descriptor_alloc();
    // All five strings start empty and display_in_menu starts true; reset must bring back both.
    VeskString* const strings[] = {d->front_title, d->back_title, d->menu_extra, d->front_icon,
                                   d->back_icon};
    for (VeskString* s : strings) EXPECT_TRUE(vesk_string_empty(s));
    EXPECT_TRUE(d->display_in_menu);
    for (VeskString* s : strings) vesk_string_set_str(s, "filled");
    d->display_in_menu = false;
    settings_app_descriptor_reset(d);
    for (VeskString* s : strings) EXPECT_TRUE(vesk_string_empty(s));
    EXPECT_TRUE(d->display_in_menu);
    settings_app_descriptor_free(d);
}

// The back Wi-Fi screen's QR code reads back as the configured help address.
TEST_F(ListTest, WifiScreenBackQrCodeReadsTheHelpAddress) {
    // A 12 x 12 solid image stands in for the icon. After redraw none of its colour remains,
    // because the view recolours it.
    fs->files[WIFI_NOT_CONNECTED_BACK_IMAGE] = solid_image_file(12, 12, 0x123456);
    // The address is checked for length and scheme before the code is scanned.
    EXPECT_EQ(strlen(wifi_not_connected_help_url), 45u);
    EXPECT_EQ(strncmp(wifi_not_connected_help_url, "https://", 8), 0);
    WifiNotConnectedView* view = wifi_not_connected_view_back_alloc(parent(Back));
    redraw(Back);
    // The whole 160 x 80 back buffer is decoded, and the text must equal the address exactly.
    EXPECT_EQ(zbarimg_scan(back_buf.data(), 160, 80), wifi_not_connected_help_url);
    EXPECT_EQ(count(Back, 0x123456), 0) << "the icon recoloured white";
    wifi_not_connected_view_free(view);
}

// The front Wi-Fi screen: the 7 x 7 image right-aligned in its holder, 2 pixels before the text.
TEST_F(ListTest, WifiScreenFrontLayout) {
    fs->files[WIFI_NOT_CONNECTED_FRONT_IMAGE] = solid_image_file(7, 7, 0x00FF00);
    WifiNotConnectedView* view = wifi_not_connected_view_front_alloc(parent(Front));
    redraw(Front);
    // 49 pixels means the whole 7 x 7 image is drawn.
    EXPECT_EQ(count(Front, 0x00FF00), 49);
    // Child 0 is the image holder and child 1 the text, in that order.
    lv_obj_t* holder = lv_obj_get_child(&view->base.base, 0);
    lv_obj_t* text = lv_obj_get_child(&view->base.base, 1);
    lv_area_t h, t;
    lv_obj_get_coords(holder, &h);
    lv_obj_get_coords(text, &t);
    // Coordinates are inclusive, so the gap is t.x1 - h.x2 - 1, e.g. h.x2 = 10 and t.x1 = 13 leave
    // columns 11 and 12.
    EXPECT_EQ(t.x1 - h.x2 - 1, 2);
    // Rows 0..7 and 8..15 split the 16-row display, one text line in each half.
    EXPECT_GT(count(Front, 0xFFFFFF, 0, 0, 71, 7), 0) << "the first line drawn";
    EXPECT_GT(count(Front, 0xFFFFFF, 0, 8, 71, 15), 0) << "the second line drawn";
    EXPECT_STREQ(lv_label_get_text(text), "Connect Wi-Fi via\nPC or VORN App");
    wifi_not_connected_view_free(view);
}

}  // namespace
