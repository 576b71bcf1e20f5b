// The widget base: which widgets of a tree see a key and whether it is consumed, the default
// scrolling by an eighth of the display's height, the alignment bits, the generic setters, and
// the enumeration bounds as death tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gui_widgets/widget.h>

#include "firmware_test_support.h"
#include "lvgl_test_support.h"

using namespace vesk_test;

namespace {

constexpr InputEvent event_of(InputKey key, InputType type) {
    return InputEvent{key, type, 0, 0};
}

// A node of a test tree: a widget (with or without a handler) or a plain object.
struct Node {
    const char* name;
    bool widget;
    bool hidden;
    int handler;  // -1 none, 0 returns false, 1 returns true
    std::vector<Node> children;
};

Node widget_node(const char* name, int handler, std::vector<Node> children = {}) {
    return {name, true, false, handler, std::move(children)};
}
Node hidden_widget(const char* name, int handler, std::vector<Node> children = {}) {
    return {name, true, true, handler, std::move(children)};
}
Node plain_node(const char* name, std::vector<Node> children = {}) {
    return {name, false, false, -1, std::move(children)};
}

std::vector<std::string> seen;

// Gets its Node back from the user data that build stored on the widget, records the node's name
// in call order, and consumes the event only when the node's handler is 1. A handler of 0 is still
// recorded but lets the event pass on.
bool recording_handler(Widget* widget, const InputEvent*) {
    const Node* node = static_cast<const Node*>(lv_obj_get_user_data(&widget->base));
    seen.push_back(node->name);
    return node->handler == 1;
}

// Recursively creates the tree under parent, in the order of each children vector, so sibling
// order on screen matches the order the expected seen lists are written in. Each object keeps a
// pointer to its Node as user data, so the Node must outlive the objects; each case keeps its Node
// until its root is deleted.
lv_obj_t* build(const Node& node, lv_obj_t* parent) {
    lv_obj_t* obj;
    if (node.widget) {
        Widget* widget = widget_alloc(parent);
        // A node with handler -1 gets no callback. It still takes part in routing but never
        // appears in seen.
        if (node.handler >= 0) widget_set_input_feed_callback(widget, recording_handler);
        widget_set_visible(widget, !node.hidden);
        obj = &widget->base;
    } else {
        // A plain LVGL object, not a Widget, used to check that routing does not descend through
        // non-widget objects.
        obj = lv_obj_create(parent);
    }
    // The user data is a non-const pointer. The handler only reads the Node through it.
    lv_obj_set_user_data(obj, const_cast<Node*>(&node));
    for (const Node& child : node.children) build(child, obj);
    return obj;
}

class WidgetTest : public LvglTest {};

// Checks, through the expected lists, these rules: a widget's own handler is asked before its
// children; a consuming handler stops its own children but not its siblings; a hidden widget or a
// plain object cuts off everything below it; the result is true if any asked handler consumed.
TEST_F(WidgetTest, InputRoutingThroughTrees) {
    struct TreeCase {
        const char* name;
        Node root;
        bool consumed;
        std::vector<std::string> seen;
    };
    const TreeCase cases[] = {
        {"a hidden parent hides a consuming child",
         hidden_widget("parent", 0, {widget_node("child", 1)}),
         false,
         {}},
        {"a hidden child is skipped, its visible sibling asked",
         widget_node("parent", 0, {hidden_widget("a", 1), widget_node("b", 0)}),
         false,
         {"parent", "b"}},
        {"a consuming handler keeps the children out",
         widget_node("parent", 1, {widget_node("child", 1)}),
         true,
         {"parent"}},
        {"two consuming siblings both get the event",
         widget_node("parent", 0, {widget_node("a", 1), widget_node("b", 1)}),
         true,
         {"parent", "a", "b"}},
        {"a consuming first child does not stop its siblings",
         widget_node("parent", -1, {widget_node("a", 1), widget_node("b", 0)}),
         true,
         {"a", "b"}},
        {"plain children hide their widget children",
         widget_node("parent", 0, {plain_node("plain", {widget_node("grandchild", 1)})}),
         false,
         {"parent"}},
        {"plain children are skipped, widget siblings asked",
         widget_node("parent", -1,
                     {plain_node("plain"), widget_node("a", 0, {widget_node("deep", 1)})}),
         true,
         {"a", "deep"}},
        {"no handler anywhere, scrolling off: not consumed",
         widget_node("parent", -1, {widget_node("a", -1)}),
         false,
         {}},
    };
    const InputEvent ok = event_of(InputKeyOk, InputTypeShort);
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // seen is global and shared by every case, so it must be emptied before each tree is
        // built.
        seen.clear();
        lv_obj_t* root = build(c.root, screen());
        // Every case's root is made by widget_node or hidden_widget, so the root object is always
        // a Widget.
        EXPECT_EQ(widget_input(reinterpret_cast<Widget*>(root), &ok), c.consumed);
        EXPECT_EQ(seen, c.seen);
        // Deleting the root also deletes its children, so each case starts on an empty screen.
        lv_obj_delete(root);
    }
}

// A 40 pixel high widget scrolling 100 pixels of content on a display `height` pixels high.
Widget* scroller(lv_obj_t* parent, int32_t content_height) {
    // The width is left at its default; only the height matters for vertical scrolling.
    Widget* widget = widget_alloc(parent);
    widget_set_height(widget, 40);
    // Auto mode turns on default key scrolling. With a new widget's Off mode, Up and Down pass
    // unconsumed, as the last tree case and the end of the next test show.
    widget_set_scrollbar_mode(widget, WidgetScrollBarModeAuto);
    lv_obj_t* content = lv_obj_create(&widget->base);
    lv_obj_set_size(content, 10, content_height);
    return widget;
}

TEST_F(WidgetTest, DefaultScrollingOnTheBackDisplay) {
    lv_display_t* back = lv_display_create(160, 80);
    Widget* widget = scroller(lv_display_get_screen_active(back), 100);
    // Layout must run before input so the content's extent is known; without it there is nothing
    // to scroll.
    lv_obj_update_layout(&widget->base);

    struct ScrollStep {
        InputEvent event;
        bool consumed;
        int32_t scroll_y;
    };
    const InputEvent up = event_of(InputKeyUp, InputTypeShort);
    const InputEvent down = event_of(InputKeyDown, InputTypeShort);
    // Steps run in order, each starting from the previous scroll position. Up moves toward the
    // content's end and Down back toward its start. A Short Up or Down is consumed even when
    // already at a limit, while every other type of Up and every other key is refused without
    // moving.
    const ScrollStep steps[] = {
        {up, true, 10},  // a step of 80 / 8 towards the content's end
        {up, true, 20},
        {down, true, 10},
        {down, true, 0},
        {down, true, 0},  // at the start: consumed, not moved
        {up, true, 10},
        {up, true, 20},
        {up, true, 30},
        {up, true, 40},
        {up, true, 50},
        {up, true, 60},  // the end: 100 - 40
        {up, true, 60},  // at the end: consumed, not moved
        {event_of(InputKeyUp, InputTypeLong), false, 60},
        {event_of(InputKeyUp, InputTypeRepeat), false, 60},
        {event_of(InputKeyUp, InputTypePress), false, 60},
        {event_of(InputKeyOk, InputTypeShort), false, 60},
        {event_of(InputKeyRight, InputTypeShort), false, 60},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(widget_input(widget, &steps[i].event), steps[i].consumed);
        EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), steps[i].scroll_y);
    }

    // Turned off again, it consumes nothing.
    widget_set_scrollbar_mode(widget, WidgetScrollBarModeOff);
    // With scrolling off the event passes unconsumed, and the earlier position of 60 is kept
    // rather than reset.
    EXPECT_FALSE(widget_input(widget, &up));
    EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), 60);
}

TEST_F(WidgetTest, DefaultScrollingStepOnTheFrontDisplay) {
    // The fixture's screen is 16 pixels high, so the step is 16 / 8 = 2.
    Widget* widget = scroller(screen(), 100);
    lv_obj_update_layout(&widget->base);
    const InputEvent up = event_of(InputKeyUp, InputTypeShort);
    EXPECT_TRUE(widget_input(widget, &up));
    EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), 2);  // 16 / 8
}

TEST_F(WidgetTest, ConsumingChildrenKeepTheParentFromScrolling) {
    lv_display_t* back = lv_display_create(160, 80);
    Widget* parent = scroller(lv_display_get_screen_active(back), 100);
    // Static, so its address stays valid as user data for both children for the whole test.
    static const Node kChild = {"child", true, false, 1, {}};
    for (int i = 0; i < 2; i++) {
        Widget* child = widget_alloc(&parent->base);
        widget_set_height(child, 10);
        widget_set_input_feed_callback(child, recording_handler);
        lv_obj_set_user_data(&child->base, const_cast<Node*>(&kChild));
    }
    lv_obj_update_layout(&parent->base);
    seen.clear();
    const InputEvent up = event_of(InputKeyUp, InputTypeShort);
    // Both children are asked and both consume. Because a child consumed, the parent does not fall
    // back to its own scrolling and stays at 0.
    EXPECT_TRUE(widget_input(parent, &up));
    EXPECT_EQ(seen, (std::vector<std::string>{"child", "child"}));
    EXPECT_EQ(lv_obj_get_scroll_y(&parent->base), 0);
}

TEST(WidgetAlign, BitmaskTable) {
    const struct {
        Align align;
        uint8_t bits;
    } cases[] = {
        {AlignDefault, AlignBitmaskLeft | AlignBitmaskTop},
        {AlignTopLeft, AlignBitmaskLeft | AlignBitmaskTop},
        {AlignTopMid, AlignBitmaskHorCenter | AlignBitmaskTop},
        {AlignTopRight, AlignBitmaskRight | AlignBitmaskTop},
        {AlignBottomLeft, AlignBitmaskLeft | AlignBitmaskBottom},
        {AlignBottomMid, AlignBitmaskHorCenter | AlignBitmaskBottom},
        {AlignBottomRight, AlignBitmaskRight | AlignBitmaskBottom},
        {AlignLeftMid, AlignBitmaskLeft | AlignBitmaskVerCenter},
        {AlignRightMid, AlignBitmaskRight | AlignBitmaskVerCenter},
        {AlignCenter, AlignBitmaskHorCenter | AlignBitmaskVerCenter},
    };
    for (const auto& c : cases) {
        // The enum's number is printed on a mismatch, so a failing row can be identified.
        EXPECT_EQ(widget_align_to_bitmask(c.align), c.bits) << int{c.align};
    }
}

TEST_F(WidgetTest, GenericSetters) {
    Widget* widget = widget_alloc(screen());
    lv_obj_t* obj = &widget->base;
    EXPECT_TRUE(lv_obj_check_type(obj, &widget_lvgl_class));
    EXPECT_STREQ(widget_lvgl_class.name, "widget");
    // A new widget starts with scrolling off and no input callback, so it consumes nothing until
    // one of these is set.
    EXPECT_EQ(lv_obj_get_scrollbar_mode(obj), LV_SCROLLBAR_MODE_OFF);
    EXPECT_EQ(widget->input_feed_callback, nullptr);
    lv_obj_update_layout(obj);
    // On the fixture's 72 by 16 screen the new widget takes the screen's full size.
    EXPECT_EQ(widget_get_width(widget), 72);
    EXPECT_EQ(widget_get_height(widget), 16);

    widget_set_visible(widget, false);
    EXPECT_FALSE(widget_is_visible(widget));
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN));
    widget_set_visible(widget, true);
    EXPECT_TRUE(widget_is_visible(widget));
    widget_set_ignore_layout(widget, true);
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT));
    widget_set_ignore_layout(widget, false);
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT));

    widget_set_padding(widget, 1, 2, 3, 4);
    EXPECT_EQ(lv_obj_get_style_pad_left(obj, LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_pad_right(obj, LV_PART_MAIN), 2);
    EXPECT_EQ(lv_obj_get_style_pad_top(obj, LV_PART_MAIN), 3);
    EXPECT_EQ(lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN), 4);
    widget_set_margin(widget, 5, 6, 7, 8);
    EXPECT_EQ(lv_obj_get_style_margin_left(obj, LV_PART_MAIN), 5);
    EXPECT_EQ(lv_obj_get_style_margin_right(obj, LV_PART_MAIN), 6);
    EXPECT_EQ(lv_obj_get_style_margin_top(obj, LV_PART_MAIN), 7);
    EXPECT_EQ(lv_obj_get_style_margin_bottom(obj, LV_PART_MAIN), 8);
    widget_set_blend_mode(widget, WidgetBlendModeDifference);
    EXPECT_EQ(lv_obj_get_style_blend_mode(obj, LV_PART_MAIN), LV_BLEND_MODE_DIFFERENCE);
    widget_set_align(widget, AlignBottomRight);
    EXPECT_EQ(lv_obj_get_style_align(obj, LV_PART_MAIN), LV_ALIGN_BOTTOM_RIGHT);

    widget_set_padding(widget, 0, 0, 0, 0);
    widget_set_margin(widget, 0, 0, 0, 0);
    widget_set_width(widget, 30);
    // Half of the 16-pixel parent, so the height becomes 8.
    widget_set_height(widget, LV_PCT(50));
    // The bottom-right alignment set above still applies, so the position is an offset from the
    // bottom-right corner: x1 = 72 - 30 - 3 = 39 and y1 = 16 - 8 - 2 = 6.
    widget_set_pos(widget, -3, -2);
    lv_obj_update_layout(obj);
    EXPECT_EQ(widget_get_width(widget), 30);
    EXPECT_EQ(widget_get_height(widget), 8);
    EXPECT_EQ(obj->coords.x1, 72 - 30 - 3);
    EXPECT_EQ(obj->coords.y1, 16 - 8 - 2);
    // Only y changes: y1 becomes 16 - 8 = 8 and x stays at 39.
    widget_set_pos_y(widget, 0);
    lv_obj_update_layout(obj);
    EXPECT_EQ(obj->coords.y1, 16 - 8);

    lv_obj_t* content = lv_obj_create(obj);
    lv_obj_set_size(content, 11, 5);
    // With padding zeroed above, sizing to content makes the widget exactly the 11 by 5 of its
    // only child.
    widget_set_size_content(widget);
    lv_obj_update_layout(obj);
    EXPECT_EQ(widget_get_width(widget), 11);
    EXPECT_EQ(widget_get_height(widget), 5);
    widget_set_width(widget, 20);
    widget_set_height_content(widget);
    // The later content sizing replaces the fixed width of 20, so the width is back to 11.
    widget_set_width_content(widget);
    lv_obj_update_layout(obj);
    EXPECT_EQ(widget_get_width(widget), 11);

    widget_free(widget);
    // Freeing the widget also removes its content child, leaving the screen empty.
    EXPECT_EQ(lv_obj_get_child_count(screen()), 0u);
}

TEST_F(WidgetTest, TransparentBackgroundWhateverTheColour) {
    std::vector<uint8_t> buf;
    lv_display_t* panel = create_white_rgb888_panel(20, 10, &buf);
    Widget* clear = widget_alloc(lv_display_get_screen_active(panel));
    widget_set_width(clear, 10);
    // Red with alpha 0: the alpha alone must make the background invisible, whatever the colour
    // channels hold.
    widget_set_background_color(clear, Color{.blue = 0, .green = 0, .red = 0xFF, .alpha = 0});
    Widget* opaque = widget_alloc(lv_display_get_screen_active(panel));
    widget_set_width(opaque, 10);
    widget_set_pos(opaque, 10, 0);
    widget_set_background_color(opaque,
                                Color{.blue = 0x30, .green = 0x20, .red = 0x10, .alpha = 255});
    lv_refr_now(panel);
    // Rows at the top, middle and bottom of the 10-pixel-high panel. Columns 0 and 9 must show the
    // panel's white, and columns 10 and 19 the opaque widget's 0x102030.
    for (int32_t y : {0, 5, 9}) {
        EXPECT_EQ(rgb888_pixel(buf, 20, 0, y), 0xFFFFFFu);
        EXPECT_EQ(rgb888_pixel(buf, 20, 9, y), 0xFFFFFFu);
        EXPECT_EQ(rgb888_pixel(buf, 20, 10, y), 0x102030u);
        EXPECT_EQ(rgb888_pixel(buf, 20, 19, y), 0x102030u);
    }
}

// Each broken argument in a process of its own, on the fixture's display.
TEST_F(WidgetTest, BrokenArgumentsStopTheSystem) {
    // The threadsafe style re-runs the test binary in each child, so the child rebuilds the
    // fixture and its display before running the body.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Static, so the capture-free lambdas below can reach it while still converting to plain
    // function pointers.
    static Widget* widget;
    widget = widget_alloc(screen());
    struct DeathCase {
        const char* name;
        void (*body)();
    };
    const DeathCase cases[] = {
        {"align past Center", [] { widget_set_align(widget, AlignMax); }},
        {"align far out", [] { widget_set_align(widget, static_cast<Align>(255)); }},
        {"scroll bar mode past Auto",
         [] { widget_set_scrollbar_mode(widget, WidgetScrollBarModeCount); }},
        {"blend mode past Difference",
         [] { widget_set_blend_mode(widget, WidgetBlendModesCount); }},
        {"bitmask of AlignMax", [] { widget_align_to_bitmask(AlignMax); }},
        {"null parent", [] { widget_alloc(nullptr); }},
        {"null widget input",
         [] {
             const InputEvent ok = event_of(InputKeyOk, InputTypeShort);
             widget_input(nullptr, &ok);
         }},
        {"null widget setter", [] { widget_set_visible(nullptr, true); }},
        {"null widget free", [] { widget_free(nullptr); }},
    };
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each body must end its process with kCrashExitCode and print "vesk_check failed". Any
        // other exit or message fails that case.
        EXPECT_EXIT(run_firmware(c.body), ::testing::ExitedWithCode(kCrashExitCode),
                    "vesk_check failed");
    }
}

}  // namespace
