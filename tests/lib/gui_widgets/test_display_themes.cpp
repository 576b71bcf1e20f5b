// The displays' themes: the style properties an object of each class resolves to on each display
// in each state, the rules of the apply callbacks (exact class only, screens, theme-inheritable
// labels), and pixels of a focused back list row and of the progress bar fill.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gui_widgets/gui_classes.h>
#include <lvgl_addons/display_themes.h>

#include "gui_fonts.h"
#include "lvgl_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A theme lives as long as its display's device runs and is never freed.
lv_theme_t* kept_theme(lv_theme_t* (*alloc)(lv_display_t*), lv_display_t* disp) {
#if defined(__SANITIZE_ADDRESS__)
    // The disabler keeps LeakSanitizer from reporting allocations made while it is in scope, so
    // the theme, which is never freed, does not fail runs under AddressSanitizer.
    __lsan::ScopedDisabler never_freed;
#endif
    return alloc(disp);
}

// Selects which fixture display, and so which parent widget and which theme, a case's object is
// created under.
enum Display { Front, Back };

// One expected property: a number, a colour (0xRRGGBB) or a pointer.
struct Expect {
    lv_style_prop_t prop;
    // Picks which field holds the expected value: Num and Colour use num, Ptr uses ptr.
    enum { Num, Colour, Ptr } kind;
    // For Colour, the 0xRRGGBB value is stored here cast to int32_t; values up to 0xFFFFFF fit
    // without changing sign.
    int32_t num;
    const void* ptr;
};

Expect num(lv_style_prop_t prop, int32_t value) {
    return {prop, Expect::Num, value, nullptr};
}
Expect colour(lv_style_prop_t prop, uint32_t rgb) {
    return {prop, Expect::Colour, static_cast<int32_t>(rgb), nullptr};
}
// Fonts are always checked as the text font property, and by pointer identity rather than by
// contents.
Expect font(const lv_font_t* f) {
    return {LV_STYLE_TEXT_FONT, Expect::Ptr, 0, f};
}

// Packs the three 8-bit channels as 0xRRGGBB, the form the expectations use; red 0x10, green 0x42
// and blue 0x24 give 0x104224.
uint32_t rgb_of(lv_color_t c) {
    return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue;
}

// Two themed panels, each with a widget on its screen; every object that create() makes is a child
// of one of these widgets.
class DisplayThemeTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        // Front is 72 x 16 and back is 160 x 80; the pixel tests pass these widths to rgb888_pixel
        // along with the buffers.
        front = create_white_rgb888_panel(72, 16, &front_buf);
        back = create_white_rgb888_panel(160, 80, &back_buf);
        // The themes are set before any widget exists so that the parent widgets created below are
        // themed as well.
        lv_display_set_theme(front, kept_theme(lv_theme_front_alloc, front));
        lv_display_set_theme(back, kept_theme(lv_theme_back_alloc, back));
        // A widget on each display as the parent of what the tests create, as widget modules
        // live inside widgets.
        front_parent = widget_alloc(lv_display_get_screen_active(front));
        back_parent = widget_alloc(lv_display_get_screen_active(back));
    }

    // Creates an object of exactly the given class and then runs its initialisation, which is
    // where LVGL applies the theme of the display the parent is on.
    lv_obj_t* create(Display d, const lv_obj_class_t* class_p) {
        lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent(d));
        lv_obj_class_init_obj(obj);
        return obj;
    }

    lv_obj_t* parent(Display d) { return d == Front ? &front_parent->base : &back_parent->base; }

    // Pixel memory of the two panels, read back by the drawing tests.
    std::vector<uint8_t> front_buf, back_buf;
    lv_display_t* front = nullptr;
    lv_display_t* back = nullptr;
    Widget* front_parent = nullptr;
    Widget* back_parent = nullptr;
};

// The front theme keeps three distinct fonts, while the back uses the same font for normal and
// large text.
TEST_F(DisplayThemeTest, ThemeObjects) {
    lv_theme_t* f = lv_display_get_theme(front);
    lv_theme_t* b = lv_display_get_theme(back);
    EXPECT_EQ(f->disp, front);
    EXPECT_EQ(f->font_small, &lv_font_tiny_6);
    EXPECT_EQ(f->font_normal, &lv_font_tiny5_8);
    EXPECT_EQ(f->font_large, &lv_font_ark_numerals_regular_10);
    EXPECT_EQ(b->disp, back);
    EXPECT_EQ(b->font_small, &lv_font_tiny5_8);
    EXPECT_EQ(b->font_normal, &lv_font_ark_regular_10);
    EXPECT_EQ(b->font_large, &lv_font_ark_regular_10);
}

// Each row names an object, a state and a part, and lists style values they must resolve to; a
// property that a row does not list is not checked.
TEST_F(DisplayThemeTest, ResolvedStyles) {
    struct StyleCase {
        Display display;
        const lv_obj_class_t* class_p;
        lv_state_t state;
        lv_part_t part;
        std::vector<Expect> expect;
    };
    // Short names keep each row of the table on few lines.
    const lv_style_prop_t TC = LV_STYLE_TEXT_COLOR, TO = LV_STYLE_TEXT_OPA, BC = LV_STYLE_BG_COLOR,
                          BO = LV_STYLE_BG_OPA, IR = LV_STYLE_IMAGE_RECOLOR,
                          IRO = LV_STYLE_IMAGE_RECOLOR_OPA, IO = LV_STYLE_IMAGE_OPA;
    const lv_state_t F = LV_STATE_FOCUSED, E = LV_STATE_EDITED, D = LV_STATE_DISABLED;
    // Values are read through lv_obj_get_style_prop, so a listed value may come from the theme's
    // style for that exact class, from the parent for an inheritable property such as the text
    // colour, or from LVGL's default.
    const StyleCase cases[] = {
        // Widgets and plain objects carry the grey normal text; labels are white.
        {Back,
         &widget_lvgl_class,
         0,
         LV_PART_MAIN,
         {colour(TC, 0xAAAAAA), num(TO, 255), font(&lv_font_ark_regular_10), num(BO, 0)}},
        {Back,
         &widget_lvgl_class,
         0,
         LV_PART_SCROLLBAR,
         {colour(BC, 0xFFFFFF), num(BO, 255), num(LV_STYLE_WIDTH, 3)}},
        {Front,
         &widget_lvgl_class,
         0,
         LV_PART_MAIN,
         {colour(TC, 0x666666), font(&lv_font_tiny5_8)}},
        {Front, &widget_lvgl_class, 0, LV_PART_SCROLLBAR, {num(BO, 0)}},
        {Back, &lv_obj_class, 0, LV_PART_MAIN, {colour(TC, 0xAAAAAA)}},
        {Front, &lv_obj_class, 0, LV_PART_SCROLLBAR, {num(BO, 255), num(LV_STYLE_WIDTH, 0)}},
        {Back,
         &label_lvgl_class,
         0,
         LV_PART_MAIN,
         {colour(TC, 0xFFFFFF), num(TO, 255), font(&lv_font_ark_regular_10)}},
        {Front,
         &label_lvgl_class,
         0,
         LV_PART_MAIN,
         {colour(TC, 0xFFFFFF), num(TO, 255), font(&lv_font_tiny5_8)}},
        {Front, &countdown_lvgl_class, 0, LV_PART_SCROLLBAR, {num(BO, 255)}},
        {Back, &lv_bar_class, 0, LV_PART_INDICATOR, {colour(TC, 0xFFFFFF)}},
        // Back list rows: inverted when focused.
        {Back,
         &menu_item_lvgl_class,
         0,
         LV_PART_MAIN,
         {colour(TC, 0xAAAAAA), num(BO, 0), num(LV_STYLE_PAD_LEFT, 3), num(LV_STYLE_PAD_TOP, 2),
          num(LV_STYLE_PAD_BOTTOM, 1), num(LV_STYLE_RADIUS, 4),
          num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER)}},
        {Back,
         &menu_item_lvgl_class,
         F,
         LV_PART_MAIN,
         {colour(TC, 0x000000), colour(BC, 0xFFFFFF), num(BO, 255), colour(IR, 0x000000)}},
        {Back,
         &menu_icon_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_MARGIN_RIGHT, 6), colour(IR, 0xAAAAAA), num(IRO, 255)}},
        {Back, &menu_icon_lvgl_class, F, LV_PART_MAIN, {colour(IR, 0x000000), num(IRO, 255)}},
        {Back, &menu_sublabel_lvgl_class, 0, LV_PART_MAIN, {num(TO, 0), num(BO, 0)}},
        {Back, &menu_sublabel_lvgl_class, F, LV_PART_MAIN, {num(TO, 255), colour(TC, 0)}},
        {Back,
         &menu_arrow_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_PAD_LEFT, 1), font(&lv_font_tiny5_8), num(TO, 0)}},
        {Back,
         &menu_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_RIGHT, 8), num(LV_STYLE_PAD_ROW, 2)}},
        {Back, &submenu_item_lvgl_class, 0, LV_PART_MAIN, {num(LV_STYLE_PAD_COLUMN, 3)}},
        {Back,
         &submenu_cursor_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_WIDTH, 0), num(LV_STYLE_MARGIN_RIGHT, -3)}},
        {Back,
         &var_item_editor_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_PAD_COLUMN, 4), num(LV_STYLE_PAD_LEFT, 3), num(LV_STYLE_MARGIN_LEFT, -3),
          num(LV_STYLE_MARGIN_TOP, -2), num(BO, 0)}},
        {Back, &var_item_editor_lvgl_class, E, LV_PART_MAIN, {num(BO, 255), colour(TC, 0)}},
        {Back,
         &var_item_arrow_lvgl_class,
         D,
         LV_PART_MAIN,
         {colour(TC, 0xAAAAAA), num(LV_STYLE_PAD_LEFT, 1)}},
        {Back,
         &dialog_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_LAYOUT, LV_LAYOUT_FLEX), num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_COLUMN),
          num(LV_STYLE_PAD_ROW, 2), num(LV_STYLE_PAD_BOTTOM, 0)}},
        {Back,
         &dialog_text_sub_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_MAX_WIDTH, LV_PCT(60)), colour(TC, 0xAAAAAA)}},
        {Back,
         &dialog_text_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_FLEX_GROW, 1), colour(TC, 0xFFFFFF)}},
        {Back,
         &dialog_cursor_lvgl_class,
         F,
         LV_PART_MAIN,
         {num(LV_STYLE_WIDTH, LV_SIZE_CONTENT), num(BO, 255)}},
        // The mirror card's row is checked where its mirror's record "gui" exists
        // (test_anim_widgets.cpp).
        {Back,
         &title_card_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_PAD_COLUMN, 6), font(&lv_font_ark_regular_20)}},
        {Back, &progress_bar_lvgl_class, 0, LV_PART_MAIN, {num(BO, 51), num(LV_STYLE_RADIUS, 3)}},
        {Back,
         &slider_view_bar_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_HEIGHT, 12), colour(BC, 0x444444), num(BO, 255)}},
        {Back, &slider_view_arrow_label_lvgl_class, D, LV_PART_MAIN, {colour(TC, 0x444444)}},
        {Back,
         &status_view_header_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_ALIGN, LV_ALIGN_CENTER), num(LV_STYLE_Y, 2), colour(TC, 0xFFFFFF)}},
        {Back,
         &qr_code_card_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_PAD_RIGHT, 4), num(LV_STYLE_PAD_BOTTOM, 4), colour(BC, 0xFFFFFF)}},
        // Front list rows: icons, sub labels and arrows show only when focused.
        {Front,
         &menu_item_lvgl_class,
         0,
         LV_PART_MAIN,
         {colour(TC, 0x666666), num(LV_STYLE_PAD_LEFT, 0), num(BO, 0)}},
        {Front, &menu_item_lvgl_class, F, LV_PART_MAIN, {colour(TC, 0xFFFFFF), num(BO, 0)}},
        {Front,
         &menu_icon_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(IO, 0), num(LV_STYLE_MARGIN_RIGHT, 2)}},
        {Front,
         &menu_icon_lvgl_class,
         F,
         LV_PART_MAIN,
         {num(IO, 255), num(LV_STYLE_MARGIN_RIGHT, 2)}},
        // The animated menu icon's rows are checked on players (test_anim_widgets.cpp).
        {Front,
         &menu_sublabel_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(TO, 0), num(LV_STYLE_MAX_WIDTH, 26)}},
        {Front, &menu_sublabel_lvgl_class, F, LV_PART_MAIN, {num(TO, 255), colour(TC, 0xFFFFFF)}},
        {Front, &menu_arrow_lvgl_class, F, LV_PART_MAIN, {num(TO, 255)}},
        {Front,
         &submenu_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_PAD_ROW, 1), colour(TC, 0x666666)}},
        {Front,
         &submenu_cursor_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(TO, 0), num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_RIGHT, 1)}},
        {Front, &dialog_cursor_lvgl_class, F, LV_PART_MAIN, {num(TO, 255)}},
        {Front, &var_item_cursor_lvgl_class, E, LV_PART_MAIN, {num(TO, 255), colour(TC, 0x666666)}},
        // Focused and edited: the edited style wins (the greater state).
        {Front, &var_item_cursor_lvgl_class, F | E, LV_PART_MAIN, {colour(TC, 0x666666)}},
        {Front, &var_item_cursor_lvgl_class, F, LV_PART_MAIN, {colour(TC, 0xFFFFFF)}},
        {Front,
         &var_item_editor_lvgl_class,
         E,
         LV_PART_MAIN,
         {colour(TC, 0xFFFFFF), num(LV_STYLE_PAD_COLUMN, 2)}},
        {Front,
         &dialog_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_ROW),
          num(LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_SPACE_BETWEEN)}},
        {Front,
         &dialog_text_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_WIDTH, LV_PCT(60)), colour(TC, 0xFFFFFF)}},
        {Front,
         &timer_label_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_PAD_ROW, 1), colour(TC, 0xFFFFFF)}},
        {Front, &title_card_lvgl_class, 0, LV_PART_MAIN, {font(&lv_font_ark_regular_10)}},
        // So is the animated title card's gap: the players' constructors hold the record
        // "storage", so these classes are made in firmware runs.
        {Front, &slider_view_arrow_label_lvgl_class, D, LV_PART_MAIN, {num(TO, 127), num(IO, 127)}},
        {Front,
         &slider_view_text_container_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_ALIGN, LV_ALIGN_RIGHT_MID), num(LV_STYLE_TRANSLATE_X, -1),
          font(&lv_font_ark_regular_10)}},
        {Front, &progress_bar_lvgl_class, 0, LV_PART_MAIN, {colour(BC, 0x333333), num(BO, 255)}},
        {Front,
         &progress_bar_fill_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_BG_GRAD_DIR, LV_GRAD_DIR_HOR), colour(BC, 0x104224),
          colour(LV_STYLE_BG_GRAD_COLOR, 0x16A34A)}},
        {Back,
         &progress_bar_fill_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_BG_GRAD_DIR, LV_GRAD_DIR_NONE), colour(BC, 0xFFFFFF), num(BO, 255)}},
        {Front,
         &status_view_additional_text_lvgl_class,
         0,
         LV_PART_MAIN,
         {num(LV_STYLE_ALIGN, LV_ALIGN_LEFT_MID), num(LV_STYLE_X, 10), colour(TC, 0x666666)}},
    };
    for (const StyleCase& c : cases) {
        // The trace names the row, so a failed expectation inside the loop can be told apart from
        // the same property in another row.
        SCOPED_TRACE(std::string(c.display == Front ? "front " : "back ") + c.class_p->name +
                     " state " + std::to_string(c.state) + " part " + std::to_string(c.part));
        // A fresh object for each row, so states set by earlier rows do not carry over.
        lv_obj_t* obj = create(c.display, c.class_p);
        // Adds the row's state bits; a state of 0 adds none and leaves the default state.
        lv_obj_set_state(obj, c.state, true);
        for (const Expect& e : c.expect) {
            SCOPED_TRACE("property " + std::to_string(e.prop));
            // The style value is a union; which member is meaningful depends on the kind the row
            // chose.
            const lv_style_value_t v = lv_obj_get_style_prop(obj, c.part, e.prop);
            switch (e.kind) {
                case Expect::Num:
                    EXPECT_EQ(v.num, e.num);
                    break;
                case Expect::Colour:
                    // The expected colour was stored cast to int32_t and is cast back before it is
                    // compared with the packed channels.
                    EXPECT_EQ(rgb_of(v.color), static_cast<uint32_t>(e.num));
                    break;
                case Expect::Ptr:
                    EXPECT_EQ(v.ptr, e.ptr);
                    break;
            }
        }
        // Deleting each object keeps the parent widget from collecting children across the many
        // rows.
        lv_obj_delete(obj);
    }
}

// A class derived from the menu item that has nothing of its own; the theme has no row for it, so
// it shows that a base class's row is not applied to its subclasses.
const lv_obj_class_t derived_menu_item_class = {
    .base_class = &menu_item_lvgl_class,
    .name = "test-derived-menu-item",
};

TEST_F(DisplayThemeTest, ClassesWithoutARowGetNoStyles) {
    for (Display d : {Front, Back}) {
        SCOPED_TRACE(d == Front ? "front" : "back");
        lv_obj_t* obj = create(d, &derived_menu_item_class);
        // No styles at all, not even the ones its base class gets.
        EXPECT_EQ(obj->style_cnt, 0u);
        // Its text comes from the parent widget: the display's grey.
        EXPECT_EQ(rgb_of(lv_obj_get_style_text_color(obj, LV_PART_MAIN)),
                  d == Front ? 0x666666u : 0xAAAAAAu);
        // Focusing it does not give it the opaque background that a focused back menu item gets.
        lv_obj_set_state(obj, LV_STATE_FOCUSED, true);
        EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
    }
}

// Scroll snap is an object setting rather than a style property, so it is checked with its getter;
// on the back, a menu of the same class does not snap.
TEST_F(DisplayThemeTest, FrontMenuOnlySnapsToTheCentre) {
    lv_obj_t* front_menu = create(Front, &menu_lvgl_class);
    // The theme adds none; the menu's own layout (a column) is a local style.
    for (uint32_t i = 0; i < front_menu->style_cnt; i++) {
        EXPECT_TRUE(front_menu->styles[i].is_local) << i;
    }
    EXPECT_EQ(lv_obj_get_scroll_snap_y(front_menu), LV_SCROLL_SNAP_CENTER);
    for (const lv_obj_class_t* list : {&submenu_lvgl_class, &var_item_list_lvgl_class}) {
        EXPECT_EQ(lv_obj_get_scroll_snap_y(create(Front, list)), LV_SCROLL_SNAP_CENTER);
    }
    lv_obj_t* back_menu = create(Back, &menu_lvgl_class);
    EXPECT_EQ(lv_obj_get_scroll_snap_y(back_menu), LV_SCROLL_SNAP_NONE);
}

TEST_F(DisplayThemeTest, ScreensAndLayers) {
    for (lv_display_t* disp : {front, back}) {
        // A display's active screen is opaque black, even though the panel was created white.
        EXPECT_EQ(
            rgb_of(lv_obj_get_style_bg_color(lv_display_get_screen_active(disp), LV_PART_MAIN)),
            0x000000u);
        EXPECT_EQ(lv_obj_get_style_bg_opa(lv_display_get_screen_active(disp), LV_PART_MAIN),
                  LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_bg_opa(lv_display_get_layer_top(disp), LV_PART_MAIN),
                  LV_OPA_TRANSP);
        // The layers hold no style entries at all, so whatever lies beneath them shows through.
        EXPECT_EQ(lv_display_get_layer_top(disp)->style_cnt, 0u);
        EXPECT_EQ(lv_display_get_layer_sys(disp)->style_cnt, 0u);

        // A new screen is themed as one; a layer themed again stays without styles.
        lv_display_set_default(disp);
        // A screen made with a null parent belongs to the default display, whose theme it then
        // receives.
        lv_obj_t* screen = lv_obj_create(nullptr);
        EXPECT_EQ(screen->style_cnt, 2u);
        EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_SCROLLBAR), LV_OPA_COVER);
        lv_obj_delete(screen);
        lv_theme_apply(lv_display_get_layer_top(disp));
        EXPECT_EQ(lv_display_get_layer_top(disp)->style_cnt, 0u);
    }
    // Sets the default display back to the base fixture's, so that objects created later without a
    // display land where the base fixture expects them.
    lv_display_set_default(display);
}

TEST_F(DisplayThemeTest, LabelIsWhiteInTheDisplaysFont) {
    lv_obj_t* back_label = create(Back, &label_lvgl_class);
    lv_obj_t* front_label = create(Front, &label_lvgl_class);
    // The widget row first (theme-inheritable), then the label's own.
    EXPECT_EQ(back_label->style_cnt, 3u);
    EXPECT_EQ(front_label->style_cnt, 2u);
    // The font follows the display, while the white colour is the same on both.
    EXPECT_EQ(lv_obj_get_style_text_font(back_label, LV_PART_MAIN), &lv_font_ark_regular_10);
    EXPECT_EQ(lv_obj_get_style_text_font(front_label, LV_PART_MAIN), &lv_font_tiny5_8);
    EXPECT_EQ(rgb_of(lv_obj_get_style_text_color(back_label, LV_PART_MAIN)), 0xFFFFFFu);
    EXPECT_EQ(rgb_of(lv_obj_get_style_text_color(front_label, LV_PART_MAIN)), 0xFFFFFFu);
}

TEST_F(DisplayThemeTest, FocusedBackRowIsDrawnInverted) {
    // The row covers x 10 to 69 and y 10 to 21, so pixel (40, 16) lies inside it and (5, 5) lies
    // outside it.
    lv_obj_t* row = create(Back, &menu_item_lvgl_class);
    lv_obj_set_size(row, 60, 12);
    lv_obj_set_pos(row, 10, 10);
    // Unfocused, the row's background opacity is 0, so the pixel shows the screen behind it.
    lv_refr_now(back);
    EXPECT_EQ(rgb888_pixel(back_buf, 160, 40, 16), 0x000000u);  // the black screen through it
    // Focus makes the row's background white and opaque.
    lv_obj_add_state(row, LV_STATE_FOCUSED);
    lv_refr_now(back);
    EXPECT_EQ(rgb888_pixel(back_buf, 160, 40, 16), 0xFFFFFFu);
    EXPECT_EQ(rgb888_pixel(back_buf, 160, 5, 5), 0x000000u);
}

// The fill as drawn: a horizontal green gradient on the front, white on the back.
TEST_F(DisplayThemeTest, ProgressBarFill) {
    // The fill spans x 0 to 63 of the 72-wide front panel, at the top left.
    lv_obj_t* front_fill = create(Front, &progress_bar_fill_lvgl_class);
    lv_obj_set_size(front_fill, 64, 16);
    lv_refr_now(front);
    // Row 8 is at mid-height; the ends are read at the first and last columns of the fill.
    const uint32_t left = rgb888_pixel(front_buf, 72, 0, 8);
    const uint32_t right = rgb888_pixel(front_buf, 72, 63, 8);
    auto green = [](uint32_t rgb) { return (rgb >> 8) & 0xFF; };
    // The green channels of the start and end colours are 0x42 and 0xA3; the tolerance of 4 allows
    // for the end columns not landing exactly on either colour.
    EXPECT_NEAR(static_cast<int>(green(left)), 0x42, 4);
    EXPECT_NEAR(static_cast<int>(green(right)), 0xA3, 4);
    // Green never decreases from left to right, so the gradient runs one way with no steps back.
    for (int32_t x = 1; x < 64; x++) {
        EXPECT_GE(green(rgb888_pixel(front_buf, 72, x, 8)),
                  green(rgb888_pixel(front_buf, 72, x - 1, 8)));
    }
    // A horizontal gradient gives the same colour at the top and the bottom of a column.
    EXPECT_EQ(rgb888_pixel(front_buf, 72, 0, 0), rgb888_pixel(front_buf, 72, 0, 15));
    // Column 70 lies past the fill, where the black screen shows.
    EXPECT_EQ(rgb888_pixel(front_buf, 72, 70, 8), 0x000000u);

    lv_obj_t* back_fill = create(Back, &progress_bar_fill_lvgl_class);
    lv_obj_set_size(back_fill, 40, 10);
    // The back fill covers x 20 to 59 and y 20 to 29; row 25 is its middle.
    lv_obj_set_pos(back_fill, 20, 20);
    lv_refr_now(back);
    EXPECT_EQ(rgb888_pixel(back_buf, 160, 40, 25), 0xFFFFFFu);
    EXPECT_EQ(rgb888_pixel(back_buf, 160, 20, 25), 0xFFFFFFu);  // radius 3: the edge's middle
}

}  // namespace
