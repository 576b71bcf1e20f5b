// Styles: the cascade (class tree, styles, state -> resolved values), local values, removal,
// refreshes after changes, and themes with theme-inheritable classes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

// Fixed colours for the rows and themes. white and black are also the values the defaults row
// expects for an unstyled object's background and text colour, so a row that sets nothing can be
// checked against them.
constexpr lv_color_t red = lv_color_hex(0xFF0000);
constexpr lv_color_t green = lv_color_hex(0x00FF00);
constexpr lv_color_t blue = lv_color_hex(0x0000FF);
constexpr lv_color_t grey = lv_color_hex(0xAAAAAA);
constexpr lv_color_t white = lv_color_white();
constexpr lv_color_t black = lv_color_black();

// Packs a colour as 0xRRGGBB from its channel fields, red in bits 16 to 23. A colour made with
// lv_color_hex round-trips to its hex value: grey gives 0xAA in each channel, then 0xAAAAAA.
// Colours and numbers can then share the int64_t value of Expect.
uint32_t rgb(lv_color_t c) {
    return static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.green) << 8 | c.blue;
}

// Classes with default sizes: a widget-like class of 100 % of its parent, one that keeps the
// base's default, one sized by its content.
constexpr lv_obj_class_t sized_class(const lv_obj_class_t* base, const char* name, int32_t w,
                                     int32_t h, uint32_t theme_inheritable) {
    // Builds a class descriptor with only a base, a name, default width and height and the
    // theme-inheritable flag; it has no callbacks and an instance size of 0. A width or height of
    // 0 gives the class no default of its own. The width-and-height row expects such a class to
    // resolve to its nearest base's default: plain-widget resolves to the widget's 100 %.
    return {
        .base_class = base,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = w,
        .height_def = h,
        .editable = 0,
        .group_def = 0,
        .instance_size = 0,
        .theme_inheritable = theme_inheritable,
    };
}
// The root of the test classes under lv_obj_class. The test theme has a row for exactly this
// class: grey text, plus a green background in the focused state.
const lv_obj_class_t widget_class = sized_class(&lv_obj_class, "widget", LV_PCT(100), LV_PCT(100),
                                                LV_OBJ_CLASS_THEME_INHERITABLE_FALSE);
// Zero sizes, so it takes the widget's 100 % defaults. It is not inheritable and has no row in the
// theme callback, so it gets no theme styles and takes its text colour from its parent.
const lv_obj_class_t plain_widget_class =
    sized_class(&widget_class, "plain-widget", 0, 0, LV_OBJ_CLASS_THEME_INHERITABLE_FALSE);
// Sized by its content and theme-inheritable. Creating one applies the theme as widget first and
// then as label, so it ends with the widget row's styles under the label row's white text.
const lv_obj_class_t label_class = sized_class(
    &widget_class, "label", LV_SIZE_CONTENT, LV_SIZE_CONTENT, LV_OBJ_CLASS_THEME_INHERITABLE_TRUE);
// Inheritable like its base, so the theme is applied three times: widget, label, fancy-label. That
// gives four style entries: normal and inverted from the widget row, focused from the label row,
// and label from its own row.
const lv_obj_class_t fancy_label_class =
    sized_class(&label_class, "fancy-label", 0, 0, LV_OBJ_CLASS_THEME_INHERITABLE_TRUE);
// Derived from label but not inheritable, so it is applied once, as derived-label. The callback's
// exact-class checks find no row for that, so it gets neither the label's nor the widget's styles.
const lv_obj_class_t derived_label_class =
    sized_class(&label_class, "derived-label", 0, 0, LV_OBJ_CLASS_THEME_INHERITABLE_FALSE);

// Creation in two steps. lv_obj_class_create_obj makes the object under the parent, and
// lv_obj_class_init_obj completes it. By the time this returns, the theme tests find the theme
// already applied for every class concerned.
lv_obj_t* create(const lv_obj_class_t* c, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(c, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// What a row expects: the value of a property of a part of one of the row's objects.
struct Expect {
    int object;  // index into the objects the row's builder returns
    lv_part_t part;
    lv_style_prop_t prop;
    int64_t value;  // a number, or an RGB colour for colour properties
};

// Gives each test six initialised styles and a base object on the screen to build under. Removing
// base's styles means base adds no values of its own to what its children inherit.
class LvglStyles : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        // A style must be initialised before it is set or added to an object. TearDown resets all
        // six.
        for (lv_style_t& s : styles) lv_style_init(&s);
        base = lv_obj_create(screen());
        lv_obj_remove_style_all(base);
    }

    void TearDown() override {
        LvglTest::TearDown();  // the objects first: they use the styles
        // lv_style_reset frees what each style holds and leaves it empty.
        for (lv_style_t& s : styles) lv_style_reset(&s);
    }

    // The styles shared by the table rows, which use s[0] and s[1] only. CascadeTable resets all
    // six before each row, so no value set by one row reaches the next.
    lv_style_t styles[6];
    lv_obj_t* base = nullptr;
};

// One case of the cascade table. The name shows in SCOPED_TRACE output when an expectation fails,
// and build makes fresh objects under base each time the row runs.
struct CascadeRow {
    const char* name;
    // Builds objects under `base` with styles from `s`; returns them (the first is queried
    // unless an expectation says otherwise).
    std::function<std::vector<lv_obj_t*>(lv_obj_t* base, lv_style_t* s)> build;
    std::vector<Expect> expect;
};

// Reads the value resolved through the whole cascade and flattens it to one integer by the
// property's type. Colours become 0xRRGGBB, the font and gradient pointers become their address,
// and anything else is read as num. A colour or pointer property checked in a row therefore needs
// its own case in this switch.
int64_t resolved(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    const lv_style_value_t v = lv_obj_get_style_prop(obj, part, prop);
    switch (prop) {
        case LV_STYLE_BG_COLOR:
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_IMAGE_RECOLOR:
            return rgb(v.color);
        case LV_STYLE_TEXT_FONT:
        case LV_STYLE_BG_GRAD:
            // The address as a number, so a font that nothing sets resolves to the address the
            // defaults row compares against.
            return reinterpret_cast<intptr_t>(v.ptr);
        default:
            return v.num;
    }
}

// Each row's expectations are read right after its build, with no refresh or layout call in
// between.
const CascadeRow cascade_rows[] = {
    {"a default-state style applies",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], red);
         lv_obj_t* o = lv_obj_create(b);
         lv_obj_add_style(o, &s[0], 0);
         return std::vector{o};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(red)}}},
    {"a focused style beats the default one when focused",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], red);
         lv_style_set_bg_color(&s[1], blue);
         lv_obj_t* focused = lv_obj_create(b);
         lv_obj_add_style(focused, &s[1], LV_STATE_FOCUSED);
         lv_obj_add_style(focused, &s[0], 0);  // added last, still second
         // With FOCUSED held, the FOCUSED style gives blue even though the default-state style was
         // added after it. plain has the same styles without the state and shows red.
         lv_obj_add_state(focused, LV_STATE_FOCUSED);
         lv_obj_t* plain = lv_obj_create(b);
         lv_obj_add_style(plain, &s[1], LV_STATE_FOCUSED);
         lv_obj_add_style(plain, &s[0], 0);
         return std::vector{focused, plain};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(blue)},
      {1, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(red)}}},
    {"a style of a state the object does not fully hold is skipped",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], red);
         lv_style_set_bg_color(&s[1], blue);
         lv_obj_t* o = lv_obj_create(b);
         lv_obj_add_style(o, &s[0], 0);
         // This selector needs both FOCUSED and EDITED, but the object holds only FOCUSED. The
         // style is passed over and red from the default style stays.
         lv_obj_add_style(o, &s[1], LV_STATE_FOCUSED | LV_STATE_EDITED);
         lv_obj_add_state(o, LV_STATE_FOCUSED);
         return std::vector{o};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(red)}}},
    {"the greater state wins, in either order",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], green);  // focused
         lv_style_set_bg_color(&s[1], blue);   // disabled
         lv_obj_t* first = lv_obj_create(b);
         lv_obj_add_style(first, &s[0], LV_STATE_FOCUSED);
         lv_obj_add_style(first, &s[1], LV_STATE_DISABLED);
         lv_obj_t* second = lv_obj_create(b);
         lv_obj_add_style(second, &s[1], LV_STATE_DISABLED);
         lv_obj_add_style(second, &s[0], LV_STATE_FOCUSED);
         for (lv_obj_t* o : {first, second}) {
             // Both states are held in both objects and blue, the DISABLED style, wins in each.
             // The outcome follows the state, not the order of adding.
             lv_obj_add_state(o, LV_STATE_FOCUSED | LV_STATE_DISABLED);
         }
         return std::vector{first, second};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(blue)},
      {1, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(blue)}}},
    {"a style for exactly the object's state wins",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], green);
         lv_style_set_bg_color(&s[1], blue);
         lv_obj_t* o = lv_obj_create(b);
         // The object holds exactly FOCUSED|EDITED. The style for that combination beats the
         // EDITED-only style, even though that one was added after it.
         lv_obj_add_style(o, &s[1], LV_STATE_FOCUSED | LV_STATE_EDITED);
         lv_obj_add_style(o, &s[0], LV_STATE_EDITED);
         lv_obj_add_state(o, LV_STATE_FOCUSED | LV_STATE_EDITED);
         return std::vector{o};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(blue)}}},
    {"of two styles for one selector the last added wins; a property it lacks comes from the "
     "other",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], red);
         lv_style_set_radius(&s[0], 4);
         lv_style_set_bg_color(&s[1], green);
         lv_obj_t* o = lv_obj_create(b);
         lv_obj_add_style(o, &s[0], 0);
         // s[1], added last, wins the background with green. The radius of 4 is held only by s[0]
         // and is still found there.
         lv_obj_add_style(o, &s[1], 0);
         return std::vector{o};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(green)}, {0, LV_PART_MAIN, LV_STYLE_RADIUS, 4}}},
    {"adding a style again moves it to the front",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], red);
         lv_style_set_bg_color(&s[1], green);
         lv_obj_t* o = lv_obj_create(b);
         lv_obj_add_style(o, &s[0], 0);
         lv_obj_add_style(o, &s[1], 0);
         // After the third call s[0] is looked at before s[1] again, so the result is red, not
         // green.
         lv_obj_add_style(o, &s[0], 0);
         return std::vector{o};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(red)}}},
    {"a local value beats added styles of its selector, not a greater state",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_color(&s[0], red);
         lv_style_set_bg_color(&s[1], blue);
         lv_obj_t* local = lv_obj_create(b);
         // A local value set before a style of the same selector is added still wins: green.
         lv_obj_set_style_bg_color(local, green, 0);
         lv_obj_add_style(local, &s[0], 0);
         lv_obj_t* focused = lv_obj_create(b);
         lv_obj_set_style_bg_color(focused, green, 0);
         // A FOCUSED style with the state held beats a local value set for the default state:
         // blue.
         lv_obj_add_style(focused, &s[1], LV_STATE_FOCUSED);
         lv_obj_add_state(focused, LV_STATE_FOCUSED);
         return std::vector{local, focused};
     },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(green)},
      {1, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(blue)}}},
    {"parts keep their own values",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_bg_opa(&s[0], LV_OPA_COVER);
         lv_style_set_width(&s[0], 3);
         lv_obj_t* o = lv_obj_create(b);
         lv_obj_add_style(o, &s[0], LV_PART_SCROLLBAR);
         // A local value for the indicator part in the FOCUSED state; the object gets that state
         // on the next line, so it applies.
         lv_obj_set_style_bg_opa(o, LV_OPA_50, LV_PART_INDICATOR | LV_STATE_FOCUSED);
         lv_obj_add_state(o, LV_STATE_FOCUSED);
         return std::vector{o};
     },
     {{0, LV_PART_SCROLLBAR, LV_STYLE_BG_OPA, LV_OPA_COVER},
      {0, LV_PART_SCROLLBAR, LV_STYLE_WIDTH, 3},
      {0, LV_PART_INDICATOR, LV_STYLE_BG_OPA, LV_OPA_50},
      {0, LV_PART_MAIN, LV_STYLE_BG_OPA, LV_OPA_TRANSP}}},
    {"text properties are inherited down the tree, others are not",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_text_color(&s[0], red);
         lv_style_set_text_letter_space(&s[0], 2);
         // Background colour is not inherited, so the child resolves the default white while its
         // text values come from parent.
         lv_style_set_bg_color(&s[0], green);
         lv_obj_t* parent = lv_obj_create(b);
         lv_obj_add_style(parent, &s[0], 0);
         lv_obj_t* child = lv_obj_create(parent);
         lv_obj_t* grandchild = lv_obj_create(child);
         lv_obj_t* own = lv_obj_create(parent);
         // own's local blue replaces the inherited red for own and for below_own. Letter space 2
         // still comes down from parent through own.
         lv_obj_set_style_text_color(own, blue, 0);
         lv_obj_t* below_own = lv_obj_create(own);
         return std::vector{parent, child, grandchild, own, below_own};
     },
     {{2, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, rgb(red)},
      {2, LV_PART_MAIN, LV_STYLE_TEXT_LETTER_SPACE, 2},
      {1, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(white)},
      {3, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, rgb(blue)},
      {4, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, rgb(blue)},
      {4, LV_PART_MAIN, LV_STYLE_TEXT_LETTER_SPACE, 2}}},
    {"an inherited value follows the parent's state",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_text_color(&s[0], grey);
         lv_style_set_text_color(&s[1], white);
         lv_obj_t* focused = lv_obj_create(b);
         lv_obj_add_style(focused, &s[0], 0);
         lv_obj_add_style(focused, &s[1], LV_STATE_FOCUSED);
         lv_obj_add_state(focused, LV_STATE_FOCUSED);
         lv_obj_t* plain = lv_obj_create(b);
         lv_obj_add_style(plain, &s[0], 0);
         lv_obj_add_style(plain, &s[1], LV_STATE_FOCUSED);
         // The objects queried are unstyled children. Each takes its text colour from its parent's
         // current state: white under the focused parent, grey under the other.
         return std::vector{lv_obj_create(focused), lv_obj_create(plain)};
     },
     {{0, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, rgb(white)},
      {1, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, rgb(grey)}}},
    {"another part inherits from the main part, then from the parent",
     [](lv_obj_t* b, lv_style_t* /*s*/) {
         lv_obj_t* parent = lv_obj_create(b);
         lv_obj_set_style_text_color(parent, red, 0);
         lv_obj_set_style_text_opa(parent, LV_OPA_50, 0);
         lv_obj_t* child = lv_obj_create(parent);
         lv_obj_set_style_text_color(child, blue, 0);
         // The query is on the scrollbar part, which holds no values. Text colour comes from the
         // child's main part (blue). Text opacity, which the child lacks, comes from the parent
         // (50 %).
         return std::vector{child};
     },
     {{0, LV_PART_SCROLLBAR, LV_STYLE_TEXT_COLOR, rgb(blue)},
      {0, LV_PART_SCROLLBAR, LV_STYLE_TEXT_OPA, LV_OPA_50}}},
    {"defaults",
     [](lv_obj_t* b, lv_style_t* /*s*/) { return std::vector{lv_obj_create(b)}; },
     {{0, LV_PART_MAIN, LV_STYLE_BG_COLOR, rgb(white)},
      {0, LV_PART_MAIN, LV_STYLE_BG_OPA, LV_OPA_TRANSP},
      {0, LV_PART_MAIN, LV_STYLE_TEXT_COLOR, rgb(black)},
      {0, LV_PART_MAIN, LV_STYLE_TEXT_OPA, LV_OPA_COVER},
      {0, LV_PART_MAIN, LV_STYLE_TEXT_FONT, 0},
      {0, LV_PART_MAIN, LV_STYLE_OPA, LV_OPA_COVER},
      {0, LV_PART_MAIN, LV_STYLE_IMAGE_OPA, LV_OPA_COVER},
      {0, LV_PART_MAIN, LV_STYLE_IMAGE_RECOLOR_OPA, LV_OPA_TRANSP},
      {0, LV_PART_MAIN, LV_STYLE_BORDER_OPA, LV_OPA_COVER},
      {0, LV_PART_MAIN, LV_STYLE_BORDER_SIDE, LV_BORDER_SIDE_FULL},
      {0, LV_PART_MAIN, LV_STYLE_BG_GRAD_STOP, 255},
      {0, LV_PART_MAIN, LV_STYLE_MAX_WIDTH, LV_COORD_MAX},
      {0, LV_PART_MAIN, LV_STYLE_MAX_HEIGHT, LV_COORD_MAX},
      {0, LV_PART_MAIN, LV_STYLE_LAYOUT, LV_LAYOUT_NONE},
      {0, LV_PART_MAIN, LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_ROW},
      {0, LV_PART_MAIN, LV_STYLE_BLEND_MODE, LV_BLEND_MODE_NORMAL},
      {0, LV_PART_MAIN, LV_STYLE_TEXT_ALIGN, LV_TEXT_ALIGN_AUTO},
      {0, LV_PART_MAIN, LV_STYLE_ALIGN, LV_ALIGN_DEFAULT}}},
    {"width and height default to the nearest class's own, only for the main part",
     [](lv_obj_t* b, lv_style_t* s) {
         // Only the styled label gets width 12. Its height is still the label class's content
         // size.
         lv_style_set_width(&s[0], 12);
         lv_obj_t* styled = create(&label_class, b);
         lv_obj_add_style(styled, &s[0], 0);
         // Objects 0 to 5: a plain obj with width LV_DPI_DEF, then widget, plain-widget, label,
         // fancy-label and the styled label. A class with a 0 default takes its nearest base's. A
         // non-main part, such as the scrollbar, resolves width to 0.
         return std::vector{
             lv_obj_create(b),        create(&widget_class, b),      create(&plain_widget_class, b),
             create(&label_class, b), create(&fancy_label_class, b), styled};
     },
     {{0, LV_PART_MAIN, LV_STYLE_WIDTH, LV_DPI_DEF},
      {1, LV_PART_MAIN, LV_STYLE_WIDTH, LV_PCT(100)},
      {2, LV_PART_MAIN, LV_STYLE_HEIGHT, LV_PCT(100)},
      {3, LV_PART_MAIN, LV_STYLE_WIDTH, LV_SIZE_CONTENT},
      {4, LV_PART_MAIN, LV_STYLE_HEIGHT, LV_SIZE_CONTENT},
      {4, LV_PART_SCROLLBAR, LV_STYLE_WIDTH, 0},
      {5, LV_PART_MAIN, LV_STYLE_WIDTH, 12},
      {5, LV_PART_MAIN, LV_STYLE_HEIGHT, LV_SIZE_CONTENT}}},
    {"shorthands and negative margins",
     [](lv_obj_t* b, lv_style_t* s) {
         lv_style_set_pad_all(&s[0], 3);
         lv_style_set_pad_gap(&s[0], 6);
         lv_style_set_margin_hor(&s[0], -3);
         lv_obj_t* o = lv_obj_create(b);
         lv_obj_add_style(o, &s[0], 0);
         // The local pad_ver of 1 beats the style's pad_all of 3 for top and bottom only; left and
         // right keep 3. pad_gap sets both row and column to 6, and margin_hor sets only left and
         // right, so the top margin stays 0.
         lv_obj_set_style_pad_ver(o, 1, 0);
         // Sets width and height in one call: 60 % and 12.
         lv_obj_set_style_size(o, LV_PCT(60), 12, 0);
         return std::vector{o};
     },
     {{0, LV_PART_MAIN, LV_STYLE_PAD_LEFT, 3},
      {0, LV_PART_MAIN, LV_STYLE_PAD_RIGHT, 3},
      {0, LV_PART_MAIN, LV_STYLE_PAD_TOP, 1},
      {0, LV_PART_MAIN, LV_STYLE_PAD_BOTTOM, 1},
      {0, LV_PART_MAIN, LV_STYLE_PAD_ROW, 6},
      {0, LV_PART_MAIN, LV_STYLE_PAD_COLUMN, 6},
      {0, LV_PART_MAIN, LV_STYLE_MARGIN_LEFT, -3},
      {0, LV_PART_MAIN, LV_STYLE_MARGIN_RIGHT, -3},
      {0, LV_PART_MAIN, LV_STYLE_MARGIN_TOP, 0},
      {0, LV_PART_MAIN, LV_STYLE_WIDTH, LV_PCT(60)},
      {0, LV_PART_MAIN, LV_STYLE_HEIGHT, 12}}},
};

// All rows run in one test. Styles are reset before each build and base's children are deleted
// after it, so each row starts from an empty tree and empty styles.
TEST_F(LvglStyles, CascadeTable) {
    for (const CascadeRow& row : cascade_rows) {
        SCOPED_TRACE(row.name);
        for (lv_style_t& s : styles) lv_style_reset(&s);
        const std::vector<lv_obj_t*> objects = row.build(base, styles);
        for (const Expect& e : row.expect) {
            // int{} prints the property id as a number in the failure message.
            EXPECT_EQ(resolved(objects[e.object], e.part, e.prop), e.value)
                << "object " << e.object << ", property " << int{e.prop};
        }
        while (lv_obj_get_child_count(base) > 0) lv_obj_delete(lv_obj_get_child(base, 0));
    }
}

// The property ids have LVGL 9.2's values (its ids of the properties left out stay unused), and
// the defaults and flags are found by them.
TEST_F(LvglStyles, PropertyIdsAreLvglsValues) {
    struct Id {
        lv_style_prop_t prop;
        int value;
    };
    // Spot checks of the ids. Gaps between the listed numbers are ids this table does not check.
    const Id ids[] = {
        {LV_STYLE_PROP_INV, 0},
        {LV_STYLE_WIDTH, 1},
        {LV_STYLE_HEIGHT, 2},
        {LV_STYLE_MIN_WIDTH, 4},
        {LV_STYLE_MAX_WIDTH, 5},
        {LV_STYLE_MIN_HEIGHT, 6},
        {LV_STYLE_MAX_HEIGHT, 7},
        {LV_STYLE_X, 8},
        {LV_STYLE_Y, 9},
        {LV_STYLE_ALIGN, 10},
        {LV_STYLE_RADIUS, 12},
        {LV_STYLE_PAD_TOP, 16},
        {LV_STYLE_PAD_BOTTOM, 17},
        {LV_STYLE_PAD_LEFT, 18},
        {LV_STYLE_PAD_RIGHT, 19},
        {LV_STYLE_PAD_ROW, 20},
        {LV_STYLE_PAD_COLUMN, 21},
        {LV_STYLE_LAYOUT, 22},
        {LV_STYLE_MARGIN_TOP, 24},
        {LV_STYLE_MARGIN_BOTTOM, 25},
        {LV_STYLE_MARGIN_LEFT, 26},
        {LV_STYLE_MARGIN_RIGHT, 27},
        {LV_STYLE_BG_COLOR, 28},
        {LV_STYLE_BG_OPA, 29},
        {LV_STYLE_BG_GRAD_DIR, 32},
        {LV_STYLE_BG_MAIN_STOP, 33},
        {LV_STYLE_BG_GRAD_STOP, 34},
        {LV_STYLE_BG_GRAD_COLOR, 35},
        {LV_STYLE_BG_GRAD, 38},
        {LV_STYLE_CLIP_CORNER, 45},
        {LV_STYLE_BORDER_WIDTH, 48},
        {LV_STYLE_BORDER_COLOR, 49},
        {LV_STYLE_BORDER_OPA, 50},
        {LV_STYLE_BORDER_SIDE, 52},
        {LV_STYLE_IMAGE_OPA, 68},
        {LV_STYLE_IMAGE_RECOLOR, 69},
        {LV_STYLE_IMAGE_RECOLOR_OPA, 70},
        {LV_STYLE_TEXT_COLOR, 88},
        {LV_STYLE_TEXT_OPA, 89},
        {LV_STYLE_TEXT_FONT, 90},
        {LV_STYLE_TEXT_LETTER_SPACE, 91},
        {LV_STYLE_TEXT_LINE_SPACE, 92},
        {LV_STYLE_TEXT_ALIGN, 94},
        {LV_STYLE_OPA, 95},
        {LV_STYLE_ANIM_DURATION, 100},
        {LV_STYLE_BLEND_MODE, 103},
        {LV_STYLE_TRANSLATE_X, 106},
        {LV_STYLE_TRANSLATE_Y, 107},
        {LV_STYLE_FLEX_FLOW, 125},
        {LV_STYLE_FLEX_MAIN_PLACE, 126},
        {LV_STYLE_FLEX_CROSS_PLACE, 127},
        {LV_STYLE_FLEX_TRACK_PLACE, 128},
        {LV_STYLE_FLEX_GROW, 129},
        {LV_STYLE_LAST_BUILT_IN_PROP, 140},
        {LV_STYLE_PROP_ANY, 0xFF},
    };
    // Compares each enumerator with its number, so a renumbered property fails with the pair
    // shown.
    for (const Id& id : ids) EXPECT_EQ(id.prop, id.value);

    EXPECT_EQ(lv_style_prop_get_default(LV_STYLE_MAX_HEIGHT).num, LV_COORD_MAX);
    EXPECT_EQ(lv_style_prop_get_default(LV_STYLE_BORDER_SIDE).num, LV_BORDER_SIDE_FULL);
    EXPECT_EQ(rgb(lv_style_prop_get_default(LV_STYLE_BG_COLOR).color), 0xFFFFFFu);
    // TEXT_FONT carries two flags: it is inherited and it marks layout for update.
    // LV_STYLE_PROP_ANY answers with every flag.
    EXPECT_EQ(lv_style_prop_get_flags(LV_STYLE_TEXT_FONT),
              LV_STYLE_PROP_FLAG_INHERITABLE | LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    EXPECT_EQ(lv_style_prop_get_flags(LV_STYLE_PROP_ANY), LV_STYLE_PROP_FLAG_ALL);
    // LVGL's length (3) and text decoration (93) are not in the table.
    const lv_style_prop_t unused_ids[] = {3, 93, LV_STYLE_LAST_BUILT_IN_PROP};
    for (const lv_style_prop_t unused : unused_ids) {
        EXPECT_EQ(lv_style_prop_get_flags(unused), 0) << int{unused};
        EXPECT_EQ(lv_style_prop_get_default(unused).num, 0) << int{unused};
    }
    // A style stores and finds values by the sparse ids.
    lv_style_t style;
    lv_style_init(&style);
    lv_style_set_flex_grow(&style, 3);
    lv_style_set_text_color(&style, red);
    lv_style_value_t v{};
    // The raw ids 129 and 88 are FLEX_GROW and TEXT_COLOR from the table above. The style finds
    // its values by these sparse ids, not by position.
    ASSERT_EQ(lv_style_get_prop(&style, 129, &v), LV_STYLE_RES_FOUND);
    EXPECT_EQ(v.num, 3);
    ASSERT_EQ(lv_style_get_prop(&style, 88, &v), LV_STYLE_RES_FOUND);
    EXPECT_EQ(rgb(v.color), 0xFF0000u);
    // Frees the local style's values before it goes out of scope.
    lv_style_reset(&style);
}

TEST_F(LvglStyles, TypedGettersAndSetters) {
    // Static, so the pointer stored in the style stays valid while the object may read it. The
    // getter must return this same address.
    static const lv_grad_dsc_t gradient = {
        .stops = {{lv_color_black(), LV_OPA_COVER, 0}, {lv_color_black(), LV_OPA_TRANSP, 255}},
        .stops_count = 2,
        .dir = LV_GRAD_DIR_HOR,
    };
    lv_style_set_bg_grad(&styles[0], &gradient);
    lv_style_set_clip_corner(&styles[0], true);
    lv_style_set_flex_grow(&styles[0], 1);
    lv_style_set_anim_duration(&styles[0], 3000);
    lv_style_set_blend_mode(&styles[0], LV_BLEND_MODE_MULTIPLY);
    lv_obj_t* o = lv_obj_create(base);
    lv_obj_add_style(o, &styles[0], 0);
    lv_obj_set_style_flex_flow(o, LV_FLEX_FLOW_COLUMN_REVERSE, 0);
    lv_obj_set_style_text_align(o, LV_TEXT_ALIGN_CENTER, 0);
    EXPECT_EQ(lv_obj_get_style_bg_grad(o, LV_PART_MAIN), &gradient);
    EXPECT_TRUE(lv_obj_get_style_clip_corner(o, LV_PART_MAIN));
    EXPECT_EQ(lv_obj_get_style_flex_grow(o, LV_PART_MAIN), 1);
    EXPECT_EQ(lv_obj_get_style_anim_duration(o, LV_PART_MAIN), 3000u);
    EXPECT_EQ(lv_obj_get_style_blend_mode(o, LV_PART_MAIN), LV_BLEND_MODE_MULTIPLY);
    EXPECT_EQ(lv_obj_get_style_flex_flow(o, LV_PART_MAIN), LV_FLEX_FLOW_COLUMN_REVERSE);
    // COLUMN_REVERSE includes the column bit, so masking it with LV_FLEX_COLUMN still gives
    // LV_FLEX_COLUMN.
    EXPECT_EQ(lv_obj_get_style_flex_flow(o, LV_PART_MAIN) & LV_FLEX_COLUMN, LV_FLEX_COLUMN);
    EXPECT_EQ(lv_obj_get_style_text_align(o, LV_PART_MAIN), LV_TEXT_ALIGN_CENTER);

    // Local values: read back by selector, removed one by one.
    lv_style_value_t v;
    EXPECT_EQ(lv_obj_get_local_style_prop(o, LV_STYLE_TEXT_ALIGN, &v, 0), LV_STYLE_RES_FOUND);
    EXPECT_EQ(v.num, LV_TEXT_ALIGN_CENTER);
    // A local value is found only under the selector it was set with. The FOCUSED selector finds
    // nothing.
    EXPECT_EQ(lv_obj_get_local_style_prop(o, LV_STYLE_TEXT_ALIGN, &v, LV_STATE_FOCUSED),
              LV_STYLE_RES_NOT_FOUND);
    // The first removal reports true and the second false, since nothing is left. The resolved
    // align then falls back to the default, AUTO.
    EXPECT_TRUE(lv_obj_remove_local_style_prop(o, LV_STYLE_TEXT_ALIGN, 0));
    EXPECT_FALSE(lv_obj_remove_local_style_prop(o, LV_STYLE_TEXT_ALIGN, 0));
    EXPECT_EQ(lv_obj_get_style_text_align(o, LV_PART_MAIN), LV_TEXT_ALIGN_AUTO);

    // A style's own values.
    EXPECT_TRUE(lv_style_remove_prop(&styles[0], LV_STYLE_CLIP_CORNER));
    EXPECT_FALSE(lv_style_remove_prop(&styles[0], LV_STYLE_CLIP_CORNER));
    EXPECT_EQ(lv_style_get_prop(&styles[0], LV_STYLE_CLIP_CORNER, &v), LV_STYLE_RES_NOT_FOUND);
    // The style still holds other values after losing CLIP_CORNER; only reset empties it.
    EXPECT_FALSE(lv_style_is_empty(&styles[0]));
    lv_style_reset(&styles[0]);
    EXPECT_TRUE(lv_style_is_empty(&styles[0]));
}

TEST_F(LvglStyles, RemovingStyles) {
    lv_style_set_bg_color(&styles[0], red);
    lv_style_set_bg_color(&styles[1], blue);
    lv_obj_t* o = lv_obj_create(base);
    lv_obj_add_style(o, &styles[0], 0);
    lv_obj_add_style(o, &styles[1], LV_STATE_FOCUSED);
    // The same style under a third selector, the scrollbar part, so removing one entry can be told
    // apart from removing all of them.
    lv_obj_add_style(o, &styles[1], LV_PART_SCROLLBAR);
    lv_obj_set_style_text_color(o, green, 0);
    lv_obj_add_state(o, LV_STATE_FOCUSED);
    // FOCUSED is held, so the focused entry's blue beats the default entry's red.
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(o, LV_PART_MAIN)), rgb(blue));

    // By style and exact selector.
    lv_obj_remove_style(o, &styles[1], LV_STATE_FOCUSED);
    // Only the entry with exactly the FOCUSED selector goes. The scrollbar entry of the same style
    // stays blue.
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(o, LV_PART_MAIN)), rgb(red));
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(o, LV_PART_SCROLLBAR)), rgb(blue));
    // Any style of a part.
    lv_obj_remove_style(o, nullptr, LV_PART_SCROLLBAR | LV_STATE_ANY);
    // A null style with SCROLLBAR|STATE_ANY removes every style of that part in any state, leaving
    // the default white.
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(o, LV_PART_SCROLLBAR)), rgb(white));
    // Everything, local values too (their memory with them).
    lv_obj_remove_style_all(o);
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(o, LV_PART_MAIN)), rgb(white));
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(o, LV_PART_MAIN)), rgb(black));
    // No style entries remain on the object, not even the one that held the local text colour.
    EXPECT_EQ(o->style_cnt, 0u);
}

// STYLE_CHANGED and the layout marks that follow changes.
TEST_F(LvglStyles, ChangesRefreshTheObjectsConcerned) {
    // Static, so the lambda without captures can reach it. Each listener pushes the name passed to
    // it as user data.
    static std::vector<std::string> seen;
    // The names passed are string literals, so the user-data pointer stays valid for as long as
    // the objects live.
    auto listen = [](lv_obj_t* o, const char* name) {
        lv_obj_add_event_cb(
            o,
            [](lv_event_t* e) {
                seen.push_back(static_cast<const char*>(lv_event_get_user_data(e)));
            },
            LV_EVENT_STYLE_CHANGED, const_cast<char*>(name));
    };
    lv_obj_t* parent = lv_obj_create(base);
    lv_obj_t* child = lv_obj_create(parent);
    lv_obj_t* grandchild = lv_obj_create(child);
    lv_obj_t* other = lv_obj_create(base);
    listen(parent, "parent");
    listen(child, "child");
    listen(grandchild, "grandchild");
    listen(other, "other");
    // Empties the record and clears every object's layout_inv mark, so each case sees only its own
    // effects.
    auto clear = [&] {
        seen.clear();
        for (lv_obj_t* o : {base, parent, child, grandchild, other}) o->layout_inv = 0;
    };

    // A size: the object and its parent's layout.
    clear();
    // pad_left affects size. Only child hears STYLE_CHANGED, and its own layout and its parent's
    // are marked, but not grandchild's.
    lv_obj_set_style_pad_left(child, 2, 0);
    EXPECT_EQ(seen, std::vector<std::string>{"child"});
    EXPECT_EQ(child->layout_inv, 1u);
    EXPECT_EQ(parent->layout_inv, 1u);
    EXPECT_EQ(grandchild->layout_inv, 0u);
    // A colour that nothing inherits: drawn again only.
    clear();
    // Background colour is neither inherited nor a size, so there is no event and no layout mark.
    lv_obj_set_style_bg_color(child, red, 0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(child->layout_inv, 0u);
    // An inherited property: every descendant hears it.
    clear();
    // parent itself is not in seen. Only its descendants hear the change to the inherited text
    // colour.
    lv_obj_set_style_text_color(parent, red, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"child", "grandchild"}));
    // A whole style added: all of it.
    clear();
    lv_style_set_bg_color(&styles[0], blue);
    // Adding a whole style tells child and its descendant grandchild.
    lv_obj_add_style(child, &styles[0], 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"child", "grandchild"}));
    // A change of a style in use, reported: every object that uses it.
    lv_obj_add_style(other, &styles[0], 0);
    clear();
    lv_style_set_pad_top(&styles[0], 1);
    // The report reaches every object that uses styles[0] and their descendants. pad_top also
    // marks other's layout.
    lv_obj_report_style_change(&styles[0]);
    EXPECT_EQ(seen, (std::vector<std::string>{"child", "grandchild", "other"}));
    EXPECT_EQ(other->layout_inv, 1u);
    // Refreshes held back.
    clear();
    // With refreshes off, the change sends nothing, and turning them back on does not replay it.
    lv_obj_enable_style_refresh(false);
    lv_obj_set_style_pad_left(child, 3, 0);
    lv_obj_enable_style_refresh(true);
    EXPECT_TRUE(seen.empty());

    // A state change refreshes when the styles of the two states differ in sizes.
    lv_style_set_text_color(&styles[1], white);
    lv_style_set_pad_left(&styles[2], 5);
    lv_obj_add_style(child, &styles[1], LV_STATE_FOCUSED);
    lv_obj_add_style(child, &styles[2], LV_STATE_EDITED);
    clear();
    // FOCUSED brings only styles[1]'s text colour, which is not a size, so no STYLE_CHANGED is
    // sent. The compare reports a difference that needs a redraw only.
    lv_obj_add_state(child, LV_STATE_FOCUSED);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(lv_obj_style_state_compare(child, LV_STATE_DEFAULT, LV_STATE_FOCUSED),
              LV_STYLE_STATE_CMP_DIFF_REDRAW);
    // EDITED brings styles[2]'s pad_left of 5, a size, so child and grandchild are told.
    lv_obj_add_state(child, LV_STATE_EDITED);
    EXPECT_EQ(seen, (std::vector<std::string>{"child", "grandchild"}));
    EXPECT_EQ(lv_obj_get_style_pad_left(child, LV_PART_MAIN), 5);
    // Neither DISABLED nor CHECKED has a style here, so the two states resolve alike.
    EXPECT_EQ(lv_obj_style_state_compare(child, LV_STATE_DISABLED, LV_STATE_CHECKED),
              LV_STYLE_STATE_CMP_SAME);
}

// A theme that records which class it was asked to style, and styles by exact class.
struct ThemeStyles {
    // The first member, so a pointer to the theme is also a pointer to the whole struct.
    // apply_test_theme casts back through it to reach the styles.
    lv_theme_t theme;
    lv_style_t screen, normal, focused, inverted, label;
};
// Class names in the order the theme callback saw them. Tests clear it before the creations they
// check.
std::vector<std::string> applied;

// Called once for each class the theme applies as. An object without a parent, such as a screen,
// gets the screen style. Otherwise the first exact class match picks the styles, and a class with
// no branch gets nothing.
void apply_test_theme(lv_theme_t* theme, lv_obj_t* obj) {
    auto* t = reinterpret_cast<ThemeStyles*>(theme);
    applied.push_back(lv_obj_get_class(obj)->name);
    if (lv_obj_get_parent(obj) == nullptr) {
        lv_obj_add_style(obj, &t->screen, 0);
    } else if (lv_obj_check_type(obj, &lv_obj_class)) {
        lv_obj_add_style(obj, &t->normal, 0);
    } else if (lv_obj_check_type(obj, &widget_class)) {
        lv_obj_add_style(obj, &t->normal, 0);
        lv_obj_add_style(obj, &t->inverted, LV_STATE_FOCUSED);
    } else if (lv_obj_check_type(obj, &label_class)) {
        lv_obj_add_style(obj, &t->focused, 0);
    } else if (lv_obj_check_type(obj, &fancy_label_class)) {
        lv_obj_add_style(obj, &t->label, 0);
    }
}

std::vector<std::string> parent_applied;
// Only records the class name, so the order in which parent and child themes run can be checked.
void apply_parent_theme(lv_theme_t*, lv_obj_t* obj) {
    parent_applied.push_back(lv_obj_get_class(obj)->name);
}

class LvglThemes : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        for (lv_style_t* s : {&t.screen, &t.normal, &t.focused, &t.inverted, &t.label}) {
            lv_style_init(s);
        }
        lv_style_set_bg_color(&t.screen, black);
        lv_style_set_bg_opa(&t.screen, LV_OPA_COVER);
        lv_style_set_text_color(&t.normal, grey);
        lv_style_set_text_color(&t.focused, white);
        lv_style_set_bg_color(&t.inverted, green);
        lv_style_set_text_letter_space(&t.label, 1);
        // Cleared first, so every callback and field not set below is null.
        t.theme = {};
        t.theme.apply_cb = apply_test_theme;
        t.theme.disp = display;
        // Three distinct addresses used as font pointers. The tests only compare them with what
        // the font getters return.
        static const int fonts[3] = {};
        t.theme.font_small = reinterpret_cast<const lv_font_t*>(&fonts[0]);
        t.theme.font_normal = reinterpret_cast<const lv_font_t*>(&fonts[1]);
        t.theme.font_large = reinterpret_cast<const lv_font_t*>(&fonts[2]);
        // Cleared just before setting the theme, so applied holds only what setting it styled.
        applied.clear();
        // The active screen is still empty here, so setting the theme styles it once, as obj.
        lv_display_set_theme(display, &t.theme);
    }

    void TearDown() override {
        LvglTest::TearDown();  // the objects first: they use the styles
        for (lv_style_t* s : {&t.screen, &t.normal, &t.focused, &t.inverted, &t.label}) {
            lv_style_reset(s);
        }
    }

    ThemeStyles t;
};

TEST_F(LvglThemes, ClassesGetTheirRowsAndInheritableOnesTheBaseRowFirst) {
    // Setting the theme styled the empty active screen; the layers stay without styles.
    EXPECT_EQ(applied, std::vector<std::string>{"obj"});
    // The screen row's opaque black background is now on the active screen.
    EXPECT_EQ(lv_obj_get_style_bg_opa(screen(), LV_PART_MAIN), LV_OPA_COVER);
    for (lv_obj_t* layer : {lv_display_get_layer_top(display), lv_display_get_layer_sys(display),
                            lv_display_get_layer_bottom(display)}) {
        // The top, system and bottom layers get no style entries and stay transparent.
        EXPECT_EQ(layer->style_cnt, 0u);
        EXPECT_EQ(lv_obj_get_style_bg_opa(layer, LV_PART_MAIN), LV_OPA_TRANSP);
    }

    const struct {
        const lv_obj_class_t* c;
        std::vector<std::string> applied_as;
        uint32_t text_color;
        int32_t letter_space;
        uint32_t focused_bg;
    } rows[] = {
        {&lv_obj_class, {"obj"}, rgb(grey), 0, rgb(white)},
        {&widget_class, {"widget"}, rgb(grey), 0, rgb(green)},
        // Not inheritable and without a row: nothing; text from the parent.
        {&plain_widget_class, {"plain-widget"}, rgb(grey), 0, rgb(white)},
        // Inheritable: the widget row, then its own.
        {&label_class, {"widget", "label"}, rgb(white), 0, rgb(green)},
        {&fancy_label_class, {"widget", "label", "fancy-label"}, rgb(white), 1, rgb(green)},
        // Derived from an inheritable class, but not inheritable itself: no row of its own.
        {&derived_label_class, {"derived-label"}, rgb(grey), 0, rgb(white)},
    };
    // parent gets the obj row's grey text, which the rows' objects inherit when their own rows set
    // no text colour.
    lv_obj_t* parent = lv_obj_create(screen());  // grey text from the theme
    for (const auto& r : rows) {
        SCOPED_TRACE(r.c->name);
        applied.clear();
        // Each creation appends to parent in the rows' order, so the fancy label is child 4.
        lv_obj_t* obj = create(r.c, parent);
        EXPECT_EQ(applied, r.applied_as);
        EXPECT_EQ(lv_obj_get_class(obj), r.c);
        EXPECT_EQ(rgb(lv_obj_get_style_text_color(obj, LV_PART_MAIN)), r.text_color);
        EXPECT_EQ(lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN), r.letter_space);
        // The focused background is green only where the widget row's inverted style was applied;
        // elsewhere it is the default white.
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
        EXPECT_EQ(rgb(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)), r.focused_bg);
    }
    // The fancy label holds the rows of its bases and its own.
    EXPECT_EQ(lv_obj_get_child(parent, 4)->style_cnt, 4u);
}

TEST_F(LvglThemes, ThemeApplicationReplacesStylesAndHonoursParents) {
    lv_obj_t* obj = lv_obj_create(screen());
    lv_obj_set_style_bg_color(obj, red, 0);
    lv_theme_apply(obj);  // the local value goes; the theme's row comes back
    // After re-applying, the background is back to the default white and the text is the obj row's
    // grey.
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(obj, LV_PART_MAIN)), rgb(white));
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(obj, LV_PART_MAIN)), rgb(grey));

    lv_theme_t parent_theme = {};
    lv_theme_set_apply_cb(&parent_theme, apply_parent_theme);
    // With a parent theme set, both themes see the same class sequence for each object created.
    lv_theme_set_parent(&t.theme, &parent_theme);
    parent_applied.clear();
    applied.clear();
    create(&label_class, obj);
    EXPECT_EQ(parent_applied, (std::vector<std::string>{"widget", "label"}));
    EXPECT_EQ(applied, (std::vector<std::string>{"widget", "label"}));

    // The theme's fonts, for objects of the display; the default without a theme.
    EXPECT_EQ(lv_theme_get_from_obj(obj), &t.theme);
    EXPECT_EQ(lv_theme_get_font_normal(obj), t.theme.font_normal);
    EXPECT_EQ(lv_theme_get_font_small(obj), t.theme.font_small);
    EXPECT_EQ(lv_theme_get_font_large(obj), t.theme.font_large);
    // A second display with no theme: the lookup gives null, and the font getter falls back to
    // LV_FONT_DEFAULT.
    lv_display_t* other = lv_display_create(160, 80);
    EXPECT_EQ(lv_theme_get_from_obj(lv_display_get_screen_active(other)), nullptr);
    EXPECT_EQ(lv_theme_get_font_normal(lv_display_get_screen_active(other)), LV_FONT_DEFAULT);

    // A theme set later styles the active screen only while it is empty.
    applied.clear();
    // Its active screen is empty, so setting the theme styles it once, as obj.
    lv_display_set_theme(other, &t.theme);
    EXPECT_EQ(applied, std::vector<std::string>{"obj"});
    applied.clear();
    // The first display's screen now has children (obj and the label under it), so no apply call
    // is made.
    lv_display_set_theme(display, &t.theme);  // this screen has children
    EXPECT_TRUE(applied.empty());
}

}  // namespace
