// The Wi-Fi settings' view of the Wi-Fi service (record "wifi"): its state as the screens follow
// it, the network's name and address, and forgetting the network. Every call but the state
// callback is made in the application thread.
#pragma once

#include <vesk/core/vesk_string.h>

#include "wifi_model_logic.h"

typedef struct WifiModel WifiModel;

// Called in the Wi-Fi service's thread on every change of its state (and once at once when the
// callback's subscription is made): it must return at once.
typedef void (*WifiModelStateCallback)(void* context);

// Opens "wifi" and follows its state holder.
WifiModel* wifi_model_alloc(void);
// Clears the callback, stops following and closes "wifi".
void wifi_model_free(WifiModel* model);
void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback,
                                   void* context);
WifiModelState wifi_model_get_state(WifiModel* model);
void wifi_model_get_ssid(WifiModel* model, VeskString* ssid);
// The address text (wifi_model_format_ip).
void wifi_model_get_ip(WifiModel* model, VeskString* ip);
// Leaves the network and forgets it.
void wifi_model_forget(WifiModel* model);
