// The back display's theme: grey text on black, focused list items drawn inverted.
#include <gui_widgets/gui_classes.h>
#include <vesk/core/check.h>

#include "display_themes.h"
#include "gui_fonts.h"
#include "theme_rows.h"

namespace {

// One style per look this theme gives out; styles_init fills every member before the theme is
// used, and kRows refers to them by member pointer, so the rows work for whichever BackTheme they
// are applied to.
struct my_theme_styles_t {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t inverted;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_arrow;
    lv_style_t submenu_item;
    lv_style_t submenu_cursor;
    lv_style_t var_item;
    lv_style_t var_item_editor;
    lv_style_t dialog;
    lv_style_t dialog_text_main;
    lv_style_t dialog_text_sub;
    lv_style_t dialog_cursor;
    lv_style_t dialog_option;
    lv_style_t mirror_card;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t slider_view;
    lv_style_t slider_view_bar;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t qr_code_card;
    lv_style_t status_view_icon;
    lv_style_t status_view_header;
    lv_style_t status_view_additional_text;
};

// Theme and styles share one allocation, so theme_back_apply can reach the styles from the
// lv_theme_t pointer that the GUI library passes back to it.
struct BackTheme {
    lv_theme_t theme;  // first: the theme's pointer is the object's
    my_theme_styles_t styles;
};

using S = my_theme_styles_t;
using Row = theme_rows::ClassRow<S>;

// Selectors combine a part with a state. The plain-part selectors apply in every state. kFocused,
// kEdited and kDisabled apply only while the object is in that state, and then they take
// precedence over the main part's default-state styles.
constexpr lv_style_selector_t kMain = LV_PART_MAIN;
constexpr lv_style_selector_t kScrollbar = LV_PART_SCROLLBAR;
constexpr lv_style_selector_t kIndicator = LV_PART_INDICATOR;
constexpr lv_style_selector_t kFocused = LV_PART_MAIN | LV_STATE_FOCUSED;
constexpr lv_style_selector_t kEdited = LV_PART_MAIN | LV_STATE_EDITED;
constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | LV_STATE_DISABLED;

// Each row pairs one exact class with the styles a new object of that class gets, each with its
// selector. For example, labels, countdowns and dialog texts get the focused style at the main
// part, so their text is white rather than the normal grey. Menu, submenu, var-item and
// dialog-option rows add inverted at kFocused, so the focused entry gets a white background and
// black text. The menu arrow is made transparent in the main part until focus brings in inverted's
// covering opacities. The var-item editor inverts only while it is being edited.
const Row kRows[] = {
    {&lv_obj_class, false, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&lv_bar_class, false, {{&S::normal, kMain}, {&S::focused, kIndicator}}},
    {&widget_lvgl_class, false, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {&label_lvgl_class, false, {{&S::focused, kMain}, {&S::scrollbar, kScrollbar}}},
    {&countdown_lvgl_class, false, {{&S::focused, kMain}, {&S::scrollbar, kScrollbar}}},
    {&menu_lvgl_class, false, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&submenu_lvgl_class, false, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&var_item_list_lvgl_class, false, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {&menu_item_lvgl_class,
     false,
     {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::menu_item, kMain}}},
    {&menu_icon_lvgl_class, false, {{&S::menu_icon, kMain}, {&S::inverted, kFocused}}},
    {&menu_sublabel_lvgl_class, false, {{&S::transparent, kMain}, {&S::inverted, kFocused}}},
    {&menu_arrow_lvgl_class,
     false,
     {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::inverted, kFocused}}},
    {&submenu_item_lvgl_class,
     false,
     {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::submenu_item, kMain}}},
    {&submenu_cursor_lvgl_class, false, {{&S::submenu_cursor, kMain}}},
    {&var_item_cursor_lvgl_class, false, {{&S::submenu_cursor, kMain}}},
    {&var_item_lvgl_class,
     false,
     {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::var_item, kMain}}},
    {&var_item_editor_lvgl_class,
     false,
     {{&S::var_item, kMain}, {&S::var_item_editor, kMain}, {&S::inverted, kEdited}}},
    {&var_item_arrow_lvgl_class,
     false,
     {{&S::normal, kDisabled}, {&S::menu_arrow, kMain}, {&S::menu_arrow, kDisabled}}},
    {&dialog_lvgl_class, false, {{&S::dialog, kMain}}},
    {&dialog_text_lvgl_class,
     false,
     {{&S::normal, kMain}, {&S::focused, kMain}, {&S::dialog_text_main, kMain}}},
    {&dialog_text_sub_lvgl_class, false, {{&S::normal, kMain}, {&S::dialog_text_sub, kMain}}},
    {&dialog_option_lvgl_class,
     false,
     {{&S::normal, kMain},
      {&S::inverted, kFocused},
      {&S::submenu_item, kMain},
      {&S::dialog_option, kMain}}},
    {&dialog_cursor_lvgl_class,
     false,
     {{&S::submenu_cursor, kMain}, {&S::inverted, kFocused}, {&S::dialog_cursor, kFocused}}},
    {&progress_bar_lvgl_class, false, {{&S::progress_bar, kMain}}},
    {&progress_bar_fill_lvgl_class, false, {{&S::progress_bar_fill, kMain}}},
    {&mirror_card_lvgl_class, false, {{&S::mirror_card, kMain}}},
    {&title_card_lvgl_class, false, {{&S::title_card, kMain}}},
    {&title_card_label_lvgl_class, false, {{&S::title_card_label, kMain}}},
    {&qr_code_card_lvgl_class, false, {{&S::qr_code_card, kMain}}},
    {&slider_view_lvgl_class, false, {{&S::slider_view, kMain}}},
    {&slider_view_bar_lvgl_class, false, {{&S::slider_view_bar, kMain}}},
    {&slider_view_image_lvgl_class, false, {{&S::slider_view_image, kMain}}},
    {&slider_view_text_container_lvgl_class, false, {{&S::slider_view_text_container, kMain}}},
    {&slider_view_arrow_label_lvgl_class, false, {{&S::disabled, kDisabled}}},
    {&status_view_lvgl_class, false, {{&S::normal, kMain}}},
    {&status_view_icon_lvgl_class, false, {{&S::status_view_icon, kMain}}},
    {&status_view_header_lvgl_class, false, {{&S::status_view_header, kMain}}},
    {&status_view_additional_text_lvgl_class, false, {{&S::status_view_additional_text, kMain}}},
};

// The display's apply callback, run by the GUI library for each new object. A parentless object
// that theme_rows::is_layer reports as a layer gets nothing. Any other parentless object is a
// screen and gets the opaque black background and the scrollbar style. Everything else is styled
// by its class row.
void theme_back_apply(lv_theme_t* theme, lv_obj_t* obj) {
    my_theme_styles_t* styles = &reinterpret_cast<BackTheme*>(theme)->styles;
    if (lv_obj_get_parent(obj) == nullptr) {  // a screen, or a layer
        if (theme_rows::is_layer(theme, obj)) return;
        lv_obj_add_style(obj, &styles->screen, kMain);
        lv_obj_add_style(obj, &styles->scrollbar, kScrollbar);
        return;
    }
    theme_rows::apply_class_row(styles, kRows, obj);
}

// Shared by submenu_item and var_item: the same 3/3/2/1 padding and radius 4 as menu_item, plus a
// 3-pixel column gap, but without menu_item's vertical centring.
void submenu_item_style(lv_style_t* style) {
    lv_style_init(style);
    lv_style_set_pad_left(style, 3);
    lv_style_set_pad_right(style, 3);
    lv_style_set_pad_top(style, 2);
    lv_style_set_pad_bottom(style, 1);
    lv_style_set_pad_column(style, 3);
    lv_style_set_radius(style, 4);
}

// Reads theme->font_normal and theme->font_small, so those must be set before this call;
// lv_theme_back_alloc sets them first.
void styles_init(lv_theme_t* theme, my_theme_styles_t* s) {
    const lv_color_t white = lv_color_white();
    const lv_color_t black = lv_color_black();
    const lv_color_t grey = lv_color_hex(0xAAAAAA);
    const lv_color_t dark_grey = lv_color_hex(0x444444);

    lv_style_init(&s->screen);
    lv_style_set_bg_opa(&s->screen, LV_OPA_COVER);
    lv_style_set_bg_color(&s->screen, black);

    lv_style_init(&s->normal);
    lv_style_set_text_opa(&s->normal, LV_OPA_COVER);
    lv_style_set_text_color(&s->normal, grey);
    lv_style_set_text_font(&s->normal, theme->font_normal);

    lv_style_init(&s->focused);
    lv_style_set_text_opa(&s->focused, LV_OPA_COVER);
    lv_style_set_text_color(&s->focused, white);

    lv_style_init(&s->disabled);
    lv_style_set_text_opa(&s->disabled, LV_OPA_COVER);
    lv_style_set_text_color(&s->disabled, dark_grey);

    // Used at kFocused and kEdited to draw the active item as black on white, the reverse of the
    // normal grey on black.
    lv_style_init(&s->inverted);
    lv_style_set_bg_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s->inverted, white);
    lv_style_set_text_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_text_color(&s->inverted, black);
    lv_style_set_image_recolor(&s->inverted, black);

    // Hides both background and text. A style on the same object at a focused selector, such as
    // inverted, brings them back while focused.
    lv_style_init(&s->transparent);
    lv_style_set_bg_opa(&s->transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s->transparent, LV_OPA_TRANSP);

    // A solid white bar 3 pixels wide, used for the scrollbar part of screens and of scrolling
    // containers.
    lv_style_init(&s->scrollbar);
    lv_style_set_bg_opa(&s->scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->scrollbar, white);
    lv_style_set_width(&s->scrollbar, 3);

    lv_style_init(&s->menu);
    lv_style_set_pad_left(&s->menu, 2);
    lv_style_set_pad_top(&s->menu, 2);
    lv_style_set_pad_right(&s->menu, 8);
    lv_style_set_pad_row(&s->menu, 2);

    lv_style_init(&s->menu_item);
    lv_style_set_pad_left(&s->menu_item, 3);
    lv_style_set_pad_right(&s->menu_item, 3);
    lv_style_set_pad_top(&s->menu_item, 2);
    lv_style_set_pad_bottom(&s->menu_item, 1);
    lv_style_set_radius(&s->menu_item, 4);
    lv_style_set_flex_cross_place(&s->menu_item, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&s->menu_icon);
    lv_style_set_margin_right(&s->menu_icon, 6);
    lv_style_set_image_recolor(&s->menu_icon, grey);
    lv_style_set_image_recolor_opa(&s->menu_icon, LV_OPA_COVER);

    lv_style_init(&s->menu_arrow);
    lv_style_set_pad_left(&s->menu_arrow, 1);
    lv_style_set_text_font(&s->menu_arrow, theme->font_small);

    submenu_item_style(&s->submenu_item);

    // Zero width, so the cursor takes no room of its own; the -3 right margin pulls the following
    // content 3 pixels to the left.
    lv_style_init(&s->submenu_cursor);
    lv_style_set_width(&s->submenu_cursor, 0);
    lv_style_set_margin_right(&s->submenu_cursor, -3);

    submenu_item_style(&s->var_item);

    // Its negative margins (3, 3, 2, 1) mirror var_item's padding (left 3, right 3, top 2, bottom
    // 1), so the editor reaches out over the item's padded edges.
    lv_style_init(&s->var_item_editor);
    lv_style_set_pad_column(&s->var_item_editor, 4);
    lv_style_set_margin_left(&s->var_item_editor, -3);
    lv_style_set_margin_right(&s->var_item_editor, -3);
    lv_style_set_margin_top(&s->var_item_editor, -2);
    lv_style_set_margin_bottom(&s->var_item_editor, -1);

    // Stacks a dialog's children in one column from the top left, with 2 pixels of padding and 2
    // between rows.
    lv_style_init(&s->dialog);
    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_left(&s->dialog, 2);
    lv_style_set_pad_top(&s->dialog, 2);
    lv_style_set_pad_right(&s->dialog, 2);
    lv_style_set_pad_row(&s->dialog, 2);

    // Lets the main text take the remaining space in the dialog's flex column.
    lv_style_init(&s->dialog_text_main);
    lv_style_set_flex_grow(&s->dialog_text_main, 1);

    // The secondary text does not grow and stays within 60% of its parent's width.
    lv_style_init(&s->dialog_text_sub);
    lv_style_set_flex_grow(&s->dialog_text_sub, 0);
    lv_style_set_max_width(&s->dialog_text_sub, LV_PCT(60));

    // Applied only at kFocused: while focused, the cursor sizes to its content and drops
    // submenu_cursor's -3 margin.
    lv_style_init(&s->dialog_cursor);
    lv_style_set_width(&s->dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&s->dialog_cursor, 0);

    lv_style_init(&s->dialog_option);
    lv_style_set_width(&s->dialog_option, LV_PCT(100));

    lv_style_init(&s->mirror_card);
    lv_style_set_bg_opa(&s->mirror_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s->mirror_card, white);
    lv_style_set_pad_top(&s->mirror_card, 4);
    lv_style_set_pad_bottom(&s->mirror_card, 4);
    lv_style_set_radius(&s->mirror_card, 4);

    // A fixed 20-pixel font, not one of the theme's three fonts.
    lv_style_init(&s->title_card);
    lv_style_set_pad_column(&s->title_card, 6);
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_20);

    lv_style_init(&s->title_card_label);
    lv_style_set_translate_y(&s->title_card_label, 2);

    // COLUMN_REVERSE lays the children out bottom-up, so the first child is lowest, with 6 pixels
    // between them.
    lv_style_init(&s->slider_view);
    lv_style_set_margin_right(&s->slider_view, 4);
    lv_style_set_pad_row(&s->slider_view, 6);
    lv_style_set_layout(&s->slider_view, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&s->slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s->slider_view, LV_FLEX_ALIGN_CENTER);

    // A 12-pixel dark grey track with rounded ends, pulled 2 pixels up into the gap above it.
    lv_style_init(&s->slider_view_bar);
    lv_style_set_margin_left(&s->slider_view_bar, 4);
    lv_style_set_margin_right(&s->slider_view_bar, 4);
    lv_style_set_margin_top(&s->slider_view_bar, -2);
    lv_style_set_radius(&s->slider_view_bar, 4);
    lv_style_set_height(&s->slider_view_bar, 12);
    lv_style_set_bg_opa(&s->slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->slider_view_bar, dark_grey);

    lv_style_init(&s->slider_view_image);
    lv_style_set_image_recolor(&s->slider_view_image, white);
    lv_style_set_image_recolor_opa(&s->slider_view_image, LV_OPA_COVER);

    lv_style_init(&s->slider_view_text_container);
    lv_style_set_pad_column(&s->slider_view_text_container, 3);
    lv_style_set_text_font(&s->slider_view_text_container, theme->font_normal);

    // Background opacity 51 of 255, about a fifth; no colour is set here.
    lv_style_init(&s->progress_bar);
    lv_style_set_bg_opa(&s->progress_bar, 51);
    lv_style_set_radius(&s->progress_bar, 3);

    lv_style_init(&s->progress_bar_fill);
    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar_fill, white);
    lv_style_set_radius(&s->progress_bar_fill, 3);

    lv_style_init(&s->qr_code_card);
    lv_style_set_radius(&s->qr_code_card, 4);
    lv_style_set_pad_all(&s->qr_code_card, 4);
    lv_style_set_bg_opa(&s->qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s->qr_code_card, white);

    // The three status-view parts are centred and offset vertically from the centre: icon at -15,
    // header at +2, additional text at +15.
    lv_style_init(&s->status_view_icon);
    lv_style_set_align(&s->status_view_icon, LV_ALIGN_CENTER);
    lv_style_set_y(&s->status_view_icon, -15);

    lv_style_init(&s->status_view_header);
    lv_style_set_align(&s->status_view_header, LV_ALIGN_CENTER);
    lv_style_set_y(&s->status_view_header, 2);
    lv_style_set_text_color(&s->status_view_header, white);

    lv_style_init(&s->status_view_additional_text);
    lv_style_set_align(&s->status_view_additional_text, LV_ALIGN_CENTER);
    lv_style_set_y(&s->status_view_additional_text, 15);
    lv_style_set_text_color(&s->status_view_additional_text, grey);
}

}  // namespace

// The zeroed allocation leaves every unset theme field empty; a failed allocation stops at
// vesk_check. The returned pointer is the start of the BackTheme, which theme_back_apply relies
// on.
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp) {
    auto* back = static_cast<BackTheme*>(lv_malloc_zeroed(sizeof(BackTheme)));
    vesk_check(back);
    lv_theme_t* theme = &back->theme;
    theme->disp = disp;
    theme->font_small = &lv_font_tiny5_8;
    theme->font_normal = &lv_font_ark_regular_10;
    // The large font is the same as the normal one on this display.
    theme->font_large = &lv_font_ark_regular_10;
    theme->apply_cb = theme_back_apply;
    styles_init(theme, &back->styles);
    return theme;
}
