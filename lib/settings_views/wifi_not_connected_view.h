// The screen a settings feature shows when it needs Wi-Fi: how to connect, in a front variant
// (an icon and two lines on the 72 x 16 display) and a back variant (an icon and a text beside a
// QR code of the help page's address, VESK_WIFI_HELP_URL, a build setting).
//
// Every call is made with the GUI lock held; a null parent or view stops the system.
#pragma once

#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;
} WifiNotConnectedView;

// The images, on storage.
#define WIFI_NOT_CONNECTED_FRONT_IMAGE "/ext/apps_assets/settings/images/wifi_front_7x7.bin"
#define WIFI_NOT_CONNECTED_BACK_IMAGE "/ext/apps_assets/settings/images/wifi_back_12x12.bin"

// The address the back variant's QR code encodes.
extern const char wifi_not_connected_help_url[];

// The variants under `parent`, 100% x 100% of it.
WifiNotConnectedView* wifi_not_connected_view_front_alloc(lv_obj_t* parent);
WifiNotConnectedView* wifi_not_connected_view_back_alloc(lv_obj_t* parent);
// Deletes either variant.
void wifi_not_connected_view_free(WifiNotConnectedView* view);
Widget* wifi_not_connected_view_get_base(WifiNotConnectedView* view);

// "widget-wifi-not-connected-view-front" and "widget-wifi-not-connected-view-back".
extern const lv_obj_class_t wifi_not_connected_view_front_lvgl_class;
extern const lv_obj_class_t wifi_not_connected_view_back_lvgl_class;
