/*
 * Wraps the Wi-Fi record for the settings screens. Allocation opens the record and subscribes
 * wifi_model_state_changed to its state holder; that function relays each change to a callback the
 * application sets, through atomics, because it runs in the service's thread. Each getter reads a
 * fresh WifiInfo and maps it through the plain functions in wifi_model_logic. Freeing clears the
 * callback before unsubscribing and closing the record.
 */
#include "wifi_model.h"

#include <atomic>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <wifi.h>

namespace {
constexpr char kTag[] = "WifiModel";
}  // namespace

struct WifiModel {
    Wifi* wifi;
    VeskStateSub* state_sub;
    // Set and cleared in the application thread, read in the service's.
    std::atomic<WifiModelStateCallback> callback;
    std::atomic<void*> context;
};

namespace {

void wifi_model_state_changed(const void*, void* context) {
    auto* model = static_cast<WifiModel*>(context);
    WifiModelStateCallback callback = model->callback;
    if (callback != nullptr) callback(model->context);
}

}  // namespace

WifiModel* wifi_model_alloc(void) {
    // calloc gives raw zeroed memory, so the atomics are then built in place with placement new
    // before anything can read them.
    auto* model = static_cast<WifiModel*>(memmgr_calloc(1, sizeof(WifiModel)));
    vesk_check(model != nullptr);
    new (&model->callback) std::atomic<WifiModelStateCallback>(nullptr);
    new (&model->context) std::atomic<void*>(nullptr);
    model->wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
    model->state_sub =
        vesk_state_subscribe(wifi_get_state(model->wifi), wifi_model_state_changed, model);
    return model;
}

void wifi_model_free(WifiModel* model) {
    vesk_check(model != nullptr);
    // Cleared first, so a state change that arrives before the unsubscribe finds no callback.
    model->callback = nullptr;
    model->context = nullptr;
    vesk_state_unsubscribe(model->state_sub);
    vesk_record_close(RECORD_WIFI);
    memmgr_free(model);
}

void wifi_model_set_state_callback(WifiModel* model, WifiModelStateCallback callback,
                                   void* context) {
    vesk_check(model != nullptr);
    // The context is stored before the callback, and the relay loads the callback first. A
    // service-thread call that sees the new callback therefore also sees its context.
    model->context = context;
    model->callback = callback;
}

WifiModelState wifi_model_get_state(WifiModel* model) {
    vesk_check(model != nullptr);
    WifiInfo info;
    wifi_get_info(model->wifi, &info);
    return wifi_model_state_of(info.state, wifi_has_saved_network(model->wifi));
}

void wifi_model_get_ssid(WifiModel* model, VeskString* ssid) {
    vesk_check(model != nullptr && ssid != nullptr);
    WifiInfo info;
    wifi_get_info(model->wifi, &info);
    // Forces a terminator into the last byte, so an SSID that fills the whole array is cut by one
    // character rather than read past its end.
    info.ssid[sizeof info.ssid - 1] = '\0';
    vesk_string_set_str(ssid, info.ssid);
}

void wifi_model_get_ip(WifiModel* model, VeskString* ip) {
    vesk_check(model != nullptr && ip != nullptr);
    WifiInfo info;
    wifi_get_info(model->wifi, &info);
    wifi_model_format_ip(&info.ip_config, ip);
}

void wifi_model_forget(WifiModel* model) {
    vesk_check(model != nullptr);
    const WifiStatus status = wifi_disconnect(model->wifi);
    // A failure is only logged; the caller learns nothing of it, and the state holder decides what
    // the screens show next.
    if (status != WifiStatusOk) vesk_log_error(kTag, "Forgetting the network failed: %d", status);
}
