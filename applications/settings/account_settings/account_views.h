// The account settings' own views, each in a front and a back variant: the link PIN view (a
// lock, the PIN or a spinner while it is asked for, its countdown, and on the back the account
// page's host) and the account info view ("Connected" with the shortened e-mail).
//
// Every call is made with the GUI lock held; a null parent or view stops the system.
#pragma once

#include <time.h>

#include <anim_player.h>
#include <countdown.h>
#include <lvgl.h>
#include <widget.h>

typedef struct {
    Widget base;
    lv_obj_t* code_label;
    AnimPlayer* loading_spinner;
    Countdown* code_timer;
} LinkPinView;

typedef struct {
    Widget base;
    lv_obj_t* email_label;
} AccountInfoView;

// The host name of the account page where the PIN is entered (a build setting).
extern const char account_page_host[];

LinkPinView* link_pin_view_front_alloc(lv_obj_t* parent);
LinkPinView* link_pin_view_back_alloc(lv_obj_t* parent);
void link_pin_view_free(LinkPinView* view);
// With a PIN: the PIN and the countdown to `valid_untill`; null: the spinner alone.
void link_pin_view_set_state(LinkPinView* view, const char* pin, time_t valid_untill);
// Called in "Gui" while the countdown stands at zero.
void link_pin_view_set_callback(LinkPinView* view, CountdownCallback callback, void* context);

AccountInfoView* account_info_view_front_alloc(lv_obj_t* parent);
AccountInfoView* account_info_view_back_alloc(lv_obj_t* parent);
void account_info_view_free(AccountInfoView* view);
void account_info_view_set_state(AccountInfoView* view, const char* email);

extern const lv_obj_class_t link_pin_view_front_lvgl_class;
extern const lv_obj_class_t link_pin_view_back_lvgl_class;
extern const lv_obj_class_t account_info_view_front_lvgl_class;
extern const lv_obj_class_t account_info_view_back_lvgl_class;
