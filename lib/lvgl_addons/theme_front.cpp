// The front display's theme: grey text on black, white when focused; list icons, sub labels and
// arrows show only on the focused item, and lists snap the focused item to the centre.
#include <gui_widgets/gui_classes.h>
#include <vesk/core/check.h>

#include "display_themes.h"
#include "gui_fonts.h"
#include "theme_rows.h"

namespace {

// One lv_style_t per look the theme hands out. kRows refers to these members by pointer-to-member,
// so a style named in the table must be a member here and must be set up in styles_init.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t transparent_all;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_icon_animated;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_cursor;
    lv_style_t dialog;
    lv_style_t dialog_text;
    lv_style_t var_item_editor;
    lv_style_t timer_label;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t status_view_icon;
    lv_style_t status_view_header;
    lv_style_t status_view_additional_text;
};

// Keeps the lvgl theme and its styles in one allocation. The apply callback receives only the
// lv_theme_t pointer and gets back to the styles by casting that pointer to this struct.
struct FrontTheme {
    lv_theme_t theme;  // first: the theme's pointer is the object's
    my_theme_styles_t styles;
};

using S = my_theme_styles_t;
using Row = theme_rows::ClassRow<S>;

// A selector joins a part with a state. A style under kFocused, kEdited or kDisabled applies only
// while the object is in that state, and then it outranks the same property set under the plain
// kMain selector.
constexpr lv_style_selector_t kMain = LV_PART_MAIN;
constexpr lv_style_selector_t kScrollbar = LV_PART_SCROLLBAR;
constexpr lv_style_selector_t kIndicator = LV_PART_INDICATOR;
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t kEdited = LV_PART_MAIN | LV_STATE_EDITED;
constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | LV_STATE_DISABLED;

// Each row is matched against the object's exact class, so a subclass gets nothing unless it has
// its own row. Styles are added in row order, and a later one wins for the same property and
// selector. For menu icons, transparent hides the image under kMain and menu_icon restores full
// image opacity under kFocused, so the icon shows only on the focused item. The rows with
// snap_center true (menu, submenu, variable item list) snap children to their vertical centre.
const Row kRows[] = {
    {&lv_obj_class, false, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&lv_bar_class, false, {{&S::normal, kMain}, {&S::focused, kIndicator}}},
    {&widget_lvgl_class, false, {{&S::normal, kMain}}},
    {&label_lvgl_class, false, {{&S::focused, kMain}}},
    {&countdown_lvgl_class, false, {{&S::focused, kMain}, {&S::scrollbar, kScrollbar}}},
    {&menu_lvgl_class, true, {}},
    {&menu_item_lvgl_class,
     false,
     {{&S::normal, kMain}, {&S::menu_item, kMain}, {&S::focused, kFocused}}},
    {&menu_icon_lvgl_class,
     false,
     {{&S::menu_icon, kFocused},
      {&S::transparent, kMain},
      {&S::margin_right, kMain},
      {&S::margin_right, kFocused}}},
    {&menu_icon_animated_lvgl_class,
     false,
     {{&S::menu_icon_animated, kFocused},
      {&S::transparent_all, kMain},
      {&S::margin_right, kMain},
      {&S::margin_right, kFocused}}},
    {&menu_sublabel_lvgl_class,
     false,
     {{&S::menu_sublabel, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}},
    {&menu_arrow_lvgl_class,
     false,
     {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}},
    {&submenu_lvgl_class,
     true,
     {{&S::normal, kMain}, {&S::submenu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&submenu_item_lvgl_class, false, {{&S::focused, kFocused}}},
    {&submenu_cursor_lvgl_class,
     false,
     {{&S::transparent, kMain}, {&S::focused, kFocused}, {&S::submenu_cursor, kMain}}},
    {&dialog_cursor_lvgl_class,
     false,
     {{&S::transparent, kMain}, {&S::focused, kFocused}, {&S::submenu_cursor, kMain}}},
    {&dialog_lvgl_class, false, {{&S::normal, kMain}, {&S::dialog, kMain}}},
    {&dialog_text_lvgl_class, false, {{&S::focused, kMain}, {&S::dialog_text, kMain}}},
    {&dialog_text_sub_lvgl_class, false, {{&S::normal, kMain}, {&S::dialog_text, kMain}}},
    {&dialog_option_lvgl_class, false, {{&S::normal, kMain}, {&S::focused, kFocused}}},
    {&var_item_list_lvgl_class, true, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&var_item_lvgl_class, false, {{&S::normal, kMain}, {&S::focused, kFocused}}},
    {&var_item_editor_lvgl_class,
     false,
     {{&S::normal, kMain}, {&S::focused, kEdited}, {&S::var_item_editor, kMain}}},
    {&var_item_cursor_lvgl_class,
     false,
     {{&S::transparent, kMain},
      {&S::normal, kEdited},
      {&S::focused, kFocused},
      {&S::submenu_cursor, kMain}}},
    {&var_item_arrow_lvgl_class, false, {{&S::normal, kDisabled}}},
    {&progress_bar_lvgl_class, false, {{&S::progress_bar, kMain}}},
    {&progress_bar_fill_lvgl_class, false, {{&S::progress_bar_fill, kMain}}},
    {&timer_label_lvgl_class, false, {{&S::timer_label, kMain}}},
    {&title_card_lvgl_class, false, {{&S::title_card, kMain}}},
    {&anim_title_card_lvgl_class, false, {{&S::title_card, kMain}}},
    {&slider_view_image_lvgl_class, false, {{&S::slider_view_image, kMain}}},
    {&slider_view_text_container_lvgl_class, false, {{&S::slider_view_text_container, kMain}}},
    {&slider_view_arrow_label_lvgl_class, false, {{&S::disabled, kDisabled}}},
    {&status_view_lvgl_class, false, {{&S::normal, kMain}}},
    {&status_view_icon_lvgl_class, false, {{&S::status_view_icon, kMain}}},
    {&status_view_header_lvgl_class, false, {{&S::status_view_header, kMain}}},
    {&status_view_additional_text_lvgl_class, false, {{&S::status_view_additional_text, kMain}}},
};

// The theme's apply callback, called by lvgl for objects created while this theme is in use.
// Objects without a parent are handled here; all others are looked up in kRows.
void theme_front_apply(lv_theme_t* theme, lv_obj_t* obj) {
    // This is valid only for a theme made by lv_theme_front_alloc, where lv_theme_t is the first
    // member of FrontTheme.
    my_theme_styles_t* styles = &reinterpret_cast<FrontTheme*>(theme)->styles;
    if (lv_obj_get_parent(obj) == nullptr) {  // a screen, or a layer
        // Layers return before any style is added. Only a real screen gets the opaque black
        // background and the scrollbar style.
        if (theme_rows::is_layer(theme, obj)) return;
        lv_obj_add_style(obj, &styles->screen, kMain);
        lv_obj_add_style(obj, &styles->scrollbar, kScrollbar);
        return;
    }
    // An object whose exact class has no row gets no style from this theme. Inheritable text
    // properties can still come from its parents.
    theme_rows::apply_class_row(styles, kRows, obj);
}

// Initialises each style of the set before any property is set on it. This needs
// theme->font_normal already assigned, because the normal style copies that font.
void styles_init(lv_theme_t* theme, my_theme_styles_t* s) {
    const lv_color_t white = lv_color_white();
    const lv_color_t grey = lv_color_hex(0x666666);

    lv_style_init(&s->screen);
    lv_style_set_bg_opa(&s->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s->screen, lv_color_black());

    // normal gives fully opaque grey text in the normal font. focused sets only colour and
    // opacity, so a row that adds focused after normal keeps normal's font and turns the text
    // white.
    lv_style_init(&s->normal);
    lv_style_set_text_opa(&s->normal, LV_OPA_COVER);
    lv_style_set_text_color(&s->normal, grey);
    lv_style_set_text_font(&s->normal, theme->font_normal);

    lv_style_init(&s->focused);
    lv_style_set_text_opa(&s->focused, LV_OPA_COVER);
    lv_style_set_text_color(&s->focused, white);

    lv_style_init(&s->disabled);
    // 127 of LV_OPA_COVER's 255 dims text and images to about half.
    lv_style_set_text_opa(&s->disabled, 127);
    lv_style_set_image_opa(&s->disabled, 127);

    // Clears background, text and image opacity one by one. Child objects keep their own opacity.
    lv_style_init(&s->transparent);
    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_image_opa(&s->transparent, LV_OPA_TRANSP);

    // The object-wide opa also fades children. menu_icon_animated undoes it under kFocused, so an
    // animated icon shows only while focused.
    lv_style_init(&s->transparent_all);
    lv_style_set_opa(&s->transparent_all, LV_OPA_TRANSP);

    lv_style_init(&s->scrollbar);
    lv_style_set_bg_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->scrollbar, white);
    lv_style_set_width(&s->scrollbar, 0);

    lv_style_init(&s->menu_item);
    lv_style_set_pad_all(&s->menu_item, 0);

    lv_style_init(&s->menu_icon);
    lv_style_set_image_opa(&s->menu_icon, LV_OPA_COVER);

    lv_style_init(&s->menu_icon_animated);
    lv_style_set_opa(&s->menu_icon_animated, LV_OPA_COVER);

    lv_style_init(&s->menu_sublabel);
    lv_style_set_max_width(&s->menu_sublabel, 26);

    lv_style_init(&s->menu_arrow);
    lv_style_set_pad_left(&s->menu_arrow, 1);

    lv_style_init(&s->submenu);
    lv_style_set_pad_row(&s->submenu, 1);

    lv_style_init(&s->submenu_cursor);
    lv_style_set_pad_left(&s->submenu_cursor, 2);
    lv_style_set_pad_right(&s->submenu_cursor, 1);

    lv_style_init(&s->dialog);
    // Lays a dialog's children out in one row: the first and last sit at the two ends, free space
    // goes between them, and each is centred vertically.
    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&s->dialog_text);
    lv_style_set_pad_top(&s->dialog_text, 0);
    lv_style_set_pad_bottom(&s->dialog_text, 0);
    // Takes 60% of the parent's width, with no vertical padding.
    lv_style_set_width(&s->dialog_text, LV_PCT(60));

    lv_style_init(&s->var_item_editor);
    lv_style_set_pad_column(&s->var_item_editor, 2);

    lv_style_init(&s->timer_label);
    lv_style_set_pad_row(&s->timer_label, 1);
    lv_style_set_text_color(&s->timer_label, white);

    lv_style_init(&s->margin_right);
    lv_style_set_margin_right(&s->margin_right, 2);

    lv_style_init(&s->title_card);
    lv_style_set_pad_column(&s->title_card, 2);
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_10);

    lv_style_init(&s->slider_view_image);
    lv_style_set_align(&s->slider_view_image, LV_ALIGN_LEFT_MID);
    // Pinned to the left middle and moved 1 px inward. The text container mirrors this at the
    // right edge with -1 px.
    lv_style_set_translate_x(&s->slider_view_image, 1);

    lv_style_init(&s->slider_view_text_container);
    lv_style_set_pad_column(&s->slider_view_text_container, 3);
    lv_style_set_align(&s->slider_view_text_container, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(&s->slider_view_text_container, -1);
    lv_style_set_text_font(&s->slider_view_text_container, &lv_font_ark_regular_10);

    lv_style_init(&s->progress_bar);
    lv_style_set_bg_opa(&s->progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar, lv_color_hex(0x333333));

    lv_style_init(&s->progress_bar_fill);
    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    // The filled part blends horizontally from bg_color on the left to bg_grad_color on the right.
    lv_style_set_bg_grad_dir(&s->progress_bar_fill, LV_GRAD_DIR_HOR);
    lv_style_set_bg_color(&s->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s->progress_bar_fill, lv_color_hex(0x16A34A));

    lv_style_init(&s->status_view_icon);
    lv_style_set_align(&s->status_view_icon, LV_ALIGN_LEFT_MID);

    lv_style_init(&s->status_view_header);
    lv_style_set_align(&s->status_view_header, LV_ALIGN_LEFT_MID);
    // Aligned left at the vertical middle and shifted 10 px right, the same offset the additional
    // text uses, so the two line up past the left-aligned icon.
    lv_style_set_x(&s->status_view_header, 10);
    lv_style_set_text_color(&s->status_view_header, white);

    lv_style_init(&s->status_view_additional_text);
    lv_style_set_align(&s->status_view_additional_text, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&s->status_view_additional_text, 10);
    lv_style_set_text_color(&s->status_view_additional_text, grey);
}

}  // namespace

// lv_malloc_zeroed fills the whole FrontTheme with zeros, so theme fields not set below start
// null. The returned pointer is also the address of the whole block.
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp) {
    auto* front = static_cast<FrontTheme*>(lv_malloc_zeroed(sizeof(FrontTheme)));
    vesk_check(front);
    lv_theme_t* theme = &front->theme;
    theme->disp = disp;
    // The fonts are assigned before styles_init because the normal style reads font_normal when it
    // is initialised.
    theme->font_small = &lv_font_tiny_6;
    theme->font_normal = &lv_font_tiny5_8;
    theme->font_large = &lv_font_ark_numerals_regular_10;
    // lvgl reaches the styles only through this callback, which recovers FrontTheme from the theme
    // pointer.
    theme->apply_cb = theme_front_apply;
    styles_init(theme, &front->styles);
    return theme;
}
