// The classes of the widget modules and their inner parts.
#include "gui_classes.h"

#include "anim_player.h"
#include "anim_title_card.h"
#include "countdown.h"
#include "dialog.h"
#include "label.h"
#include "lottie_animation.h"
#include "menu.h"
#include "mirror_card.h"
#include "progress_bar.h"
#include "qr_code.h"
#include "slider_view.h"
#include "status_view.h"
#include "submenu.h"
#include "title_card.h"
#include "var_item_list.h"
#include "widget_module.h"

#include <overview_label.h>
#include <pause_overlay.h>
#include <progress_counter.h>
#include <progress_view.h>
#include <prompt_overlay.h>
#include <summary_label.h>
#include <summary_view.h>
#include <theme_picker.h>
#include <timer_indicator.h>
#include <timer_label.h>
#include <transition_overlay.h>

namespace {

// Width or height of the whole parent along that axis.
constexpr int32_t kFull = LV_PCT(100);
// Width or height that follows the object's own content.
constexpr int32_t kContent = LV_SIZE_CONTENT;

// A class with a base, a name and default sizes (0: the base's), without callbacks of its own.
constexpr lv_obj_class_t derived_class(const lv_obj_class_t* base, const char* name,
                                       int32_t width = 0, int32_t height = 0,
                                       bool theme_inheritable = false) {
    // Passes instance size 0 and no constructor, destructor or event handler; theme_inheritable is
    // passed through and stays false unless given.
    return widget_module_class(base, name, width, height, 0, nullptr, nullptr, nullptr,
                               theme_inheritable);
}

}  // namespace

// Animation widgets.
constinit const lv_obj_class_t anim_player_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-anim-play", kContent, kContent, sizeof(AnimPlayer),
    anim_player_lvgl_constructor, anim_player_lvgl_destructor);
// Fills its parent and has only a constructor, so it adds no destructor of its own.
constinit const lv_obj_class_t anim_title_card_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-anim-title-card", kFull, kFull,
                        sizeof(AnimTitleCard), anim_title_card_lvgl_constructor);
// A label class of its own for the card's text, keeping the label class's sizes.
constinit const lv_obj_class_t anim_title_card_label_lvgl_class =
    derived_class(&lv_label_class, "anim-title-card-label");

// The Lottie animation widget.
constinit const lv_obj_class_t lottie_animation_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-lottie-animation", kContent, kContent, sizeof(LottieAnimation),
    lottie_animation_lvgl_constructor, lottie_animation_lvgl_destructor);

// Text, image and card widgets.
constinit const lv_obj_class_t label_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-label", kContent, kContent, sizeof(Label),
                        label_lvgl_constructor, label_lvgl_destructor, label_lvgl_event, true);
// Theme-inheritable like the label class, but with no event handler.
constinit const lv_obj_class_t countdown_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-countdown", kContent, kContent, sizeof(Countdown),
    countdown_lvgl_constructor, countdown_lvgl_destructor, nullptr, true);
// Full size with only a constructor, like the animated title card.
constinit const lv_obj_class_t title_card_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-title-card", kFull, kFull, sizeof(TitleCard),
                        title_card_lvgl_constructor);
// The title card's text, a label class apart from plain labels.
constinit const lv_obj_class_t title_card_label_lvgl_class =
    derived_class(&lv_label_class, "title-card-label");
// Full width and as tall as its content, with only a constructor.
constinit const lv_obj_class_t mirror_card_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-mirror-card", kFull, kContent,
                        sizeof(MirrorCard), mirror_card_lvgl_constructor);
// Sized to its content, with only a constructor.
constinit const lv_obj_class_t qr_code_card_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-qr_code", kContent, kContent, sizeof(QRCode),
                        qr_code_lvgl_constructor);
// Full size; the constructor builds the containers and the options group, and the destructor
// deletes the group.
constinit const lv_obj_class_t dialog_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-dialog", kFull, kFull, sizeof(Dialog),
                        dialog_lvgl_constructor, dialog_lvgl_destructor);
// The main text; dialog.cpp sets it to wrap.
constinit const lv_obj_class_t dialog_text_lvgl_class =
    derived_class(&lv_label_class, "dialog-text");
// The sub text; dialog.cpp caps it at one line with dots.
constinit const lv_obj_class_t dialog_text_sub_lvgl_class =
    derived_class(&lv_label_class, "dialog-text-sub");
// Based on the plain object class rather than the widget class, with room for DialogOption's
// fields and no constructor: option_alloc fills those fields, and dialog_option_lvgl_event follows
// the row's focus.
constinit const lv_obj_class_t dialog_option_lvgl_class =
    widget_module_class(&lv_obj_class, "dialog-option", kFull, kContent, sizeof(DialogOption),
                        nullptr, nullptr, dialog_option_lvgl_event);
// The "▶" cursor at the start of each dialog option row.
constinit const lv_obj_class_t dialog_cursor_lvgl_class =
    derived_class(&lv_label_class, "dialog-cursor");
// Full size with only a constructor.
constinit const lv_obj_class_t progress_bar_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-progress-bar", kFull, kFull,
                        sizeof(ProgressBar), progress_bar_lvgl_constructor);
// The fill starts 0% wide and as tall as its parent.
constinit const lv_obj_class_t progress_bar_fill_lvgl_class =
    derived_class(&lv_obj_class, "widget-progress-bar-fill", LV_PCT(0), kFull);

// List widgets.
constinit const lv_obj_class_t menu_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-menu", kFull, kFull, sizeof(Menu),
                        menu_lvgl_constructor, menu_lvgl_destructor);
// Shaped like the dialog option: a plain-object class, full width and content height, with an
// event handler of its own.
constinit const lv_obj_class_t menu_item_lvgl_class =
    widget_module_class(&lv_obj_class, "menu-item", kFull, kContent, sizeof(MenuItem), nullptr,
                        nullptr, menu_item_lvgl_event);
// A menu item's icon, from LVGL's image class.
constinit const lv_obj_class_t menu_icon_lvgl_class = derived_class(&lv_image_class, "menu-icon");
// Derived from the animation player's class defined above in this file.
constinit const lv_obj_class_t menu_icon_animated_lvgl_class =
    derived_class(&anim_player_lvgl_class, "menu-icon-animated");
// A menu item's sub text.
constinit const lv_obj_class_t menu_sublabel_lvgl_class =
    derived_class(&lv_label_class, "menu-sublabel");
// A menu item's arrow label.
constinit const lv_obj_class_t menu_arrow_lvgl_class = derived_class(&lv_label_class, "menu-arrow");
// Full size with both a constructor and a destructor.
constinit const lv_obj_class_t submenu_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-submenu", kFull, kFull, sizeof(Submenu),
                        submenu_lvgl_constructor, submenu_lvgl_destructor);
// The same shape as the menu item class, with its own event handler.
constinit const lv_obj_class_t submenu_item_lvgl_class =
    widget_module_class(&lv_obj_class, "submenu-item", kFull, kContent, sizeof(SubmenuItem),
                        nullptr, nullptr, submenu_item_lvgl_event);
// The cursor label of a submenu item.
constinit const lv_obj_class_t submenu_cursor_lvgl_class =
    derived_class(&lv_label_class, "submenu-cursor");
// Full size with both a constructor and a destructor.
constinit const lv_obj_class_t var_item_list_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-var-item-list", kFull, kFull, sizeof(VarItemList),
    var_item_list_lvgl_constructor, var_item_list_lvgl_destructor);
// No callbacks at all; only VarItem's size, full width and content height.
constinit const lv_obj_class_t var_item_lvgl_class =
    widget_module_class(&lv_obj_class, "var-item", kFull, kContent, sizeof(VarItem));
// The cursor label of a list item.
constinit const lv_obj_class_t var_item_cursor_lvgl_class =
    derived_class(&lv_label_class, "var-item-cursor");
// Sized to its content, with a destructor but no constructor.
constinit const lv_obj_class_t var_item_editor_lvgl_class =
    widget_module_class(&lv_obj_class, "var-item-editor", kContent, kContent, sizeof(VarItemEditor),
                        nullptr, var_item_editor_lvgl_destructor);
// The arrow label beside an item's value.
constinit const lv_obj_class_t var_item_arrow_lvgl_class =
    derived_class(&lv_label_class, "var-item-arrow");

// Settings views.
constinit const lv_obj_class_t status_view_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-status-view", kFull, kFull, sizeof(StatusView),
                        status_view_lvgl_constructor);
// Derived from the widget class but sized to its content instead of filling its parent.
constinit const lv_obj_class_t status_view_icon_lvgl_class =
    derived_class(&widget_lvgl_class, "status-view-icon", kContent, kContent);
// The status view's header label.
constinit const lv_obj_class_t status_view_header_lvgl_class =
    derived_class(&lv_label_class, "status-view-header");
// The status view's extra text label.
constinit const lv_obj_class_t status_view_additional_text_lvgl_class =
    derived_class(&lv_label_class, "status-view-additional-text");

// The focus timer's widgets (applications/main/vorn/widgets). Their callbacks here are weak
// and do nothing: a program with the focus timer links its widgets' own, and in a program
// without it an object of these classes would be a plain widget.
#define VORN_WIDGET_CALLBACKS(name)                                                         \
    __attribute__((weak)) void name##_lvgl_constructor(const lv_obj_class_t*, lv_obj_t*) {} \
    __attribute__((weak)) void name##_lvgl_destructor(const lv_obj_class_t*, lv_obj_t*) {}
// Each expansion defines an empty weak constructor and destructor for one widget name; the #undef
// below keeps the macro local.
VORN_WIDGET_CALLBACKS(timer_label)
VORN_WIDGET_CALLBACKS(timer_indicator)
VORN_WIDGET_CALLBACKS(transition_overlay)
VORN_WIDGET_CALLBACKS(pause_overlay)
VORN_WIDGET_CALLBACKS(overview_label)
VORN_WIDGET_CALLBACKS(summary_label)
VORN_WIDGET_CALLBACKS(prompt_overlay)
VORN_WIDGET_CALLBACKS(progress_counter)
VORN_WIDGET_CALLBACKS(progress_view)
VORN_WIDGET_CALLBACKS(summary_view)
VORN_WIDGET_CALLBACKS(theme_picker)
#undef VORN_WIDGET_CALLBACKS

constinit const lv_obj_class_t timer_label_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-timer-label", 40, kFull, sizeof(TimerLabel),
                        timer_label_lvgl_constructor, timer_label_lvgl_destructor);
// These rows and the timer label's above point at the weak callbacks when the focus timer's own
// are not linked. The timer label is fixed at 40 wide and full height; this indicator is sized to
// its content.
constinit const lv_obj_class_t timer_indicator_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-timer-indicator", kContent, kContent, sizeof(TimerIndicator),
    timer_indicator_lvgl_constructor, timer_indicator_lvgl_destructor);
// Both overlays fill their parent.
constinit const lv_obj_class_t transition_overlay_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-transition-overlay", kFull, kFull, sizeof(TransitionOverlay),
    transition_overlay_lvgl_constructor, transition_overlay_lvgl_destructor);
constinit const lv_obj_class_t pause_overlay_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-pause-overlay", kFull, kFull, sizeof(PauseOverlay),
    pause_overlay_lvgl_constructor, pause_overlay_lvgl_destructor);
// Full size, like the overlays.
constinit const lv_obj_class_t overview_label_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-overview-label", kFull, kFull, sizeof(OverviewLabel),
    overview_label_lvgl_constructor, overview_label_lvgl_destructor);
// Sized to its content.
constinit const lv_obj_class_t summary_label_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-summary-label", kContent, kContent, sizeof(SummaryLabel),
    summary_label_lvgl_constructor, summary_label_lvgl_destructor);
// Based on the animation player's class rather than the plain widget class.
constinit const lv_obj_class_t prompt_overlay_lvgl_class = widget_module_class(
    &anim_player_lvgl_class, "widget-prompt-overlay", kContent, kContent, sizeof(PromptOverlay),
    prompt_overlay_lvgl_constructor, prompt_overlay_lvgl_destructor);
// Sized to its content.
constinit const lv_obj_class_t progress_counter_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-progress-counter", kContent, kContent, sizeof(ProgressCounter),
    progress_counter_lvgl_constructor, progress_counter_lvgl_destructor);
// Full width and as tall as its content.
constinit const lv_obj_class_t progress_view_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-progress-view", kFull, kContent, sizeof(ProgressView),
    progress_view_lvgl_constructor, progress_view_lvgl_destructor);
// Sized to its content.
constinit const lv_obj_class_t summary_view_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-summary-view", kContent, kContent, sizeof(SummaryView),
    summary_view_lvgl_constructor, summary_view_lvgl_destructor);
// Sized to its content.
constinit const lv_obj_class_t theme_picker_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-theme-picker", kContent, kContent, sizeof(ThemePicker),
    theme_picker_lvgl_constructor, theme_picker_lvgl_destructor);

// The sound settings' slider.
constinit const lv_obj_class_t slider_view_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-slider-view", kFull, kFull, sizeof(SliderView),
                        slider_view_lvgl_constructor, slider_view_lvgl_destructor);
// The slider view's bar, from LVGL's bar class.
constinit const lv_obj_class_t slider_view_bar_lvgl_class =
    derived_class(&lv_bar_class, "slider-view-bar");
// The slider view's image.
constinit const lv_obj_class_t slider_view_image_lvgl_class =
    derived_class(&lv_image_class, "slider-view-image");
// The container for the slider view's texts, from the plain object class.
constinit const lv_obj_class_t slider_view_text_container_lvgl_class =
    derived_class(&lv_obj_class, "slider-view-text-container");
// The slider view's arrow label.
constinit const lv_obj_class_t slider_view_arrow_label_lvgl_class =
    derived_class(&lv_label_class, "slider-view-arrow-label");
