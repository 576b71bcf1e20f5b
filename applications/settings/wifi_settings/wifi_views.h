// The Wi-Fi settings' own views, each in a front and a back variant: the state card (the link's
// state, the network's name and an icon) and the address page. Every call is made with the GUI
// lock held; a null parent or view stops the system.
#pragma once

#include <widget.h>

typedef struct {
    Widget base;
    lv_obj_t* state_label;
    lv_obj_t* ssid_label;
    lv_obj_t* state_image;
    bool is_back;
} WifiStateView;

typedef struct {
    Widget base;
    lv_obj_t* ip_label;
    bool is_back;
} WifiInfoView;

WifiStateView* wifi_state_view_front_alloc(lv_obj_t* parent);
WifiStateView* wifi_state_view_back_alloc(lv_obj_t* parent);
void wifi_state_view_free(WifiStateView* view);
// "Connected" or "Offline" with the ok or error icon (on the front in 0x00B8D9 or 0xED0018);
// the SSID when one is given (a null one leaves the label).
void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid);

WifiInfoView* wifi_info_view_front_alloc(lv_obj_t* parent);
WifiInfoView* wifi_info_view_back_alloc(lv_obj_t* parent);
void wifi_info_view_free(WifiInfoView* view);
// The address when connected, else "none".
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address);

// "widget-wifi-state-view-front", "-back", "widget-wifi-info-view-front", "-back".
extern const lv_obj_class_t wifi_state_view_front_lvgl_class;
extern const lv_obj_class_t wifi_state_view_back_lvgl_class;
extern const lv_obj_class_t wifi_info_view_front_lvgl_class;
extern const lv_obj_class_t wifi_info_view_back_lvgl_class;
