// The MQTT service "MqttSrv": its object and start, the broker connection's life (options, CA
// bundle and TLS, CONNACK, SUBACK failures, pings both ways, close), the status it publishes,
// and the Wi-Fi rule with the reconnect back-off (mqtt_reconnect.h) over the Wi-Fi service's
// state. Everything runs on the service's thread, which polls its own network-layer manager;
// other threads reach it through wake-ups (mqtt_api.cpp).
//
// The account token is the broker password only over TLS, where the broker's certificate is
// always verified: over "mqtt://" (the Local profile, or a Custom plain URL) the CONNECT carries
// no password, so the token never travels in clear nor to a broker that did not prove its name.
#include <string.h>

#include <network.h>
#include <storage.h>
#include <toolbox/hex.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/state.h>
#include <vesk_hal_version.h>

#include "mqtt_i.h"
#include "mqtt_tls.h"

namespace {

constexpr int kPollMs = 1000;
constexpr uint64_t kPingPeriodMs = 600000;
// With keep-alive 0 nothing else would end an attempt whose CONNACK never comes (a broker that
// accepts the connection and stays silent, or a reply lost on the way): it is closed this long
// after its CONNECT went out, and the back-off follows.
constexpr uint64_t kConnackWaitMs = 20000;
constexpr char kCaBundlePath[] = "/ext/apps_assets/ca/cacert.pem";
// A bundle larger than this is refused before anything is allocated for it.
constexpr uint64_t kMaxCaBundle = 512u * 1024u;

void mqtt_set_status(Mqtt* mqtt, MqttStatus status) {
    if (mqtt->status == status) return;
    mqtt->status = status;
    MqttEvent event = {};
    event.type = MqttEventTypeStatusChanged;
    event.status_changed.status = status;
    vesk_pubsub_publish(mqtt->event_pubsub, &event);
}

void mqtt_free_ca_bundle(Mqtt* mqtt) {
    memmgr_free(mqtt->ca_bundle);
    mqtt->ca_bundle = nullptr;
}

// The bundle, whole, followed by a terminating zero; its length (without the zero) in `len`.
bool mqtt_load_ca_bundle(Mqtt* mqtt, size_t* len) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if (!storage_file_open(file, kCaBundlePath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(MQTT_TAG, "CA bundle file error: %s", storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        char* text = size <= kMaxCaBundle
                         ? static_cast<char*>(memmgr_malloc(static_cast<size_t>(size) + 1))
                         : nullptr;
        if (text == nullptr || storage_file_read(file, text, static_cast<size_t>(size)) != size) {
            vesk_log_error(MQTT_TAG, "CA bundle file read error");
            memmgr_free(text);
        } else {
            text[size] = 0;
            mqtt->ca_bundle = text;
            *len = static_cast<size_t>(size);
            ok = true;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    vesk_record_close(RECORD_STORAGE);
    return ok;
}

// Closed without an immediate reconnect: the back-off follows.
void mqtt_close_for_backoff(struct mg_connection* c, Mqtt* mqtt) {
    mqtt->should_reconnect_now = false;
    c->is_closing = 1;
}

void mqtt_stop_connack_timer(Mqtt* mqtt) {
    if (mqtt->connack_timer == nullptr) return;
    mg_timer_free(&mqtt->mgr.timers, mqtt->connack_timer);
    mqtt->connack_timer = nullptr;
}

void mqtt_connack_timer_callback(void* arg) {
    auto* mqtt = static_cast<Mqtt*>(arg);
    mqtt->connack_timer = nullptr;  // a one-shot timer: the manager frees it
    if (mqtt->conn == nullptr) return;
    vesk_log_error(MQTT_TAG, "No CONNACK in time");
    mqtt_close_for_backoff(mqtt->conn, mqtt);
}

// The CONNECT goes out: at the TCP connect, or after the TLS handshake.
void mqtt_start_connack_timer(Mqtt* mqtt) {
    mqtt_stop_connack_timer(mqtt);
    mqtt->connack_timer =
        mg_timer_add(&mqtt->mgr, kConnackWaitMs, MG_TIMER_ONCE, mqtt_connack_timer_callback, mqtt);
}

void mqtt_connect_mg_event_handler(struct mg_connection* c, Mqtt* mqtt) {
    size_t len = 0;
    bool ok = mqtt_load_ca_bundle(mqtt, &len);
    // Without TLS the set-up ends here: the bundle is not needed any longer.
    if (ok && !mqtt_is_tls_enabled(&mqtt->settings)) mqtt_free_ca_bundle(mqtt);
    if (ok && mqtt_is_tls_enabled(&mqtt->settings)) {
        VeskString* url = vesk_string_alloc();
        mqtt_get_server_url(&mqtt->settings, url);
        const struct mg_str host = mg_url_host(vesk_string_get_cstr(url));
        char name[256];
        mg_snprintf(name, sizeof name, "%.*s", static_cast<int>(host.len), host.buf);
        vesk_string_free(url);
        ok = mqtt_tls_init(c, name, mqtt->ca_bundle, len,
                           mqtt->settings.profile_id == MqttProfileIdCustom);
    }
    if (!ok) {
        mqtt_free_ca_bundle(mqtt);
        mqtt_close_for_backoff(c, mqtt);
        mqtt_set_status(mqtt, MqttStatusError);
    } else if (!mqtt_is_tls_enabled(&mqtt->settings)) {
        mqtt_start_connack_timer(mqtt);
    }
}

void mqtt_ping_timer_callback(void* arg) {
    auto* mqtt = static_cast<Mqtt*>(arg);
    if (mqtt->conn == nullptr) return;
    vesk_log_debug(MQTT_TAG, "-> PING");
    mg_mqtt_ping(mqtt->conn);
}

void mqtt_stop_ping_timer(Mqtt* mqtt) {
    if (mqtt->ping_timer == nullptr) return;
    mg_timer_free(&mqtt->mgr.timers, mqtt->ping_timer);
    mqtt->ping_timer = nullptr;
}

void mqtt_open_mg_event_handler(Mqtt* mqtt, int code) {
    mqtt_stop_connack_timer(mqtt);
    if (code != 0) {
        // The layer closes the connection.
        vesk_log_error(MQTT_TAG, "MQTT Connect error, code 0x%02X", static_cast<unsigned>(code));
        return;
    }
    vesk_log_info(MQTT_TAG, "MQTT Connected");
    mqtt_set_status(mqtt, mqtt_saved_state_is_valid(&mqtt->saved_state)
                              ? MqttStatusConnectedLinked
                              : MqttStatusConnectedNotLinked);
    mqtt_reconnect_accepted(&mqtt->reconnect);
    for (MqttSubscription* s = mqtt->subscriptions.front(); s != nullptr;
         s = MqttSubscriptionList::next(s))
        mqtt_subscription_activate(mqtt, s);
    mqtt_stop_ping_timer(mqtt);
    mqtt->ping_timer =
        mg_timer_add(&mqtt->mgr, kPingPeriodMs, MG_TIMER_REPEAT, mqtt_ping_timer_callback, mqtt);
}

void mqtt_mqtt_cmd_mg_event_handler(struct mg_connection* c, Mqtt* mqtt,
                                    const struct mg_mqtt_message* m) {
    switch (m->cmd) {
        case MQTT_CMD_SUBACK: {
            const uint8_t code =
                m->dgram.len > 0 ? static_cast<uint8_t>(m->dgram.buf[m->dgram.len - 1]) : 0;
            if (code > 2) {
                vesk_log_error(MQTT_TAG, "Subscribe error 0x%02X", static_cast<unsigned>(code));
                mqtt_close_for_backoff(c, mqtt);
            }
            break;
        }
        case MQTT_CMD_PINGRESP:
            vesk_log_debug(MQTT_TAG, "<- PONG");
            break;
        case MQTT_CMD_PINGREQ:
            vesk_log_debug(MQTT_TAG, "PING request received");
            mg_mqtt_pong(c);
            break;
        default:
            vesk_log_print_format(VeskLogLevelTrace, MQTT_TAG, "MQTT CMD: %u",
                                  static_cast<unsigned>(m->cmd));
    }
}

void mqtt_close_mg_event_handler(Mqtt* mqtt) {
    vesk_log_warn(MQTT_TAG, "MQTT Connection closed");
    mqtt_set_status(mqtt, MqttStatusNotConnected);
    mqtt_stop_ping_timer(mqtt);
    mqtt_stop_connack_timer(mqtt);
    mqtt->conn = nullptr;
    mqtt_free_ca_bundle(mqtt);
    // Opens again at once or arms the back-off, only while Wi-Fi is up.
    mqtt_reconnect_closed(&mqtt->reconnect, mqtt->should_reconnect_now);
}

void mqtt_connection_mg_event_callback(struct mg_connection* c, int ev, void* ev_data) {
    auto* mqtt = static_cast<Mqtt*>(c->fn_data);
    switch (ev) {
        case MG_EV_CONNECT:
            mqtt_connect_mg_event_handler(c, mqtt);
            break;
        case MG_EV_TLS_HS:
            vesk_log_debug(MQTT_TAG, "TLS handshake done");
            mqtt_tls_free_ca(c);
            mqtt_free_ca_bundle(mqtt);
            mqtt_start_connack_timer(mqtt);
            break;
        case MG_EV_MQTT_OPEN:
            mqtt_open_mg_event_handler(mqtt, *static_cast<int*>(ev_data));
            break;
        case MG_EV_MQTT_CMD:
            mqtt_mqtt_cmd_mg_event_handler(c, mqtt, static_cast<struct mg_mqtt_message*>(ev_data));
            break;
        case MG_EV_MQTT_MSG:
            mqtt_dispatch_message(mqtt, static_cast<struct mg_mqtt_message*>(ev_data));
            break;
        case MG_EV_ERROR:
            vesk_log_warn(MQTT_TAG, "MQTT error: %s", static_cast<const char*>(ev_data));
            break;
        case MG_EV_CLOSE:
            mqtt_close_mg_event_handler(mqtt);
            break;
        default:
            break;
    }
}

// The reconnect rule's opening of a connection.
void mqtt_connection_open(void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    mqtt->should_reconnect_now = false;
    VeskString* user = vesk_string_alloc();
    vesk_string_printf(user, "VornBar device %s", vesk_string_get_cstr(mqtt->device_serial));
    VeskString* url = vesk_string_alloc();
    mqtt_get_server_url(&mqtt->settings, url);
    struct mg_mqtt_opts opts = {};
    opts.version = 5;
    opts.clean = true;
    opts.keepalive = 0;
    opts.user = mg_str(vesk_string_get_cstr(user));
    // The token only to a broker whose certificate is verified.
    if (mqtt_is_tls_enabled(&mqtt->settings))
        opts.pass = mg_str(vesk_string_get_cstr(mqtt->saved_state.token));
    opts.client_id = mg_str(vesk_string_get_cstr(mqtt->saved_state.client_id));
    vesk_log_debug(MQTT_TAG, "Connecting to %s ...", vesk_string_get_cstr(url));
    mqtt->conn = mg_mqtt_connect(&mqtt->mgr, vesk_string_get_cstr(url), &opts,
                                 mqtt_connection_mg_event_callback, mqtt);
    vesk_string_free(url);
    vesk_string_free(user);
    if (mqtt->conn == nullptr) {
        mqtt_set_status(mqtt, MqttStatusError);
        // No close will come: the back-off is armed here, so the attempts go on.
        mqtt_reconnect_closed(&mqtt->reconnect, false);
        return;
    }
    mqtt_reconnect_opened(&mqtt->reconnect);
}

void mqtt_wifi_event_callback(const void* value, void* context) {
    auto* mqtt = static_cast<Mqtt*>(context);
    MqttApiMessage message = {};
    message.type = MqttApiMessageTypeWifiState;
    message.wifi_state = static_cast<const WifiInfo*>(value)->state;
    if (!mqtt_api_post(mqtt, &message)) vesk_log_error(MQTT_TAG, "Wi-Fi state lost: queue full");
}

Mqtt* mqtt_alloc() {
    auto* mqtt = static_cast<Mqtt*>(memmgr_calloc(1, sizeof(Mqtt)));
    mqtt->event_pubsub = vesk_pubsub_alloc();
    mqtt->device_serial = vesk_string_alloc();
    mqtt->status = MqttStatusNotConnected;
    hex_bytes_to_string(vesk_hal_version_uid(), vesk_hal_version_uid_size(), mqtt->device_serial);
    mqtt_settings_alloc_fields(&mqtt->settings);
    mqtt_settings_load(&mqtt->settings);
    mqtt_saved_state_alloc_fields(&mqtt->saved_state);
    mqtt_load_saved_state(&mqtt->saved_state);
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    mg_mgr_init(&mqtt->mgr);
    vesk_check(mg_wakeup_init(&mqtt->mgr));
    mqtt_reconnect_init(&mqtt->reconnect, &mqtt->mgr.timers, mqtt_connection_open, mqtt, nullptr);
    mqtt_api_init(mqtt);
    mqtt_account_init(mqtt);
    auto* wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
    vesk_state_subscribe(wifi_get_state(wifi), mqtt_wifi_event_callback, mqtt);
    vesk_record_create(RECORD_MQTT, mqtt);
    return mqtt;
}

}  // namespace

void mqtt_connection_close_and_reconnect(Mqtt* mqtt) {
    if (mqtt->conn == nullptr) return;
    mqtt->should_reconnect_now = true;
    mqtt->conn->is_closing = 1;
}

void mqtt_handle_wifi_state(Mqtt* mqtt, WifiState state) {
    mqtt_reconnect_wifi(&mqtt->reconnect, state == WifiStateConnected);
}

int32_t mqtt_srv(void*) {
    Mqtt* mqtt = mqtt_alloc();
    for (;;) mg_mgr_poll(&mqtt->mgr, kPollMs);
}
