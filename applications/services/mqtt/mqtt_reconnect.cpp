/*
 * Decides when the broker connection is opened. Wi-Fi changes and reports of opens and closes
 * update the flags in MqttReconnect, and a one-shot timer on the manager's list calls `open` after
 * a delay that doubles with each arming, up to the cap. The `armed` flag keeps the timer in the
 * list at most once. mqtt_reconnect_init must run before any other call.
 */
#include "mqtt_reconnect.h"

#include <string.h>

namespace {

void stop_timer(MqttReconnect* r) {
    if (!r->armed) return;
    mg_timer_free(r->timers, &r->timer);
    r->armed = false;
}

void timer_fired(void* arg) {
    auto* r = static_cast<MqttReconnect*>(arg);
    // A one-shot timer stays in the list after it ran: it is taken out before anything else.
    stop_timer(r);
    if (r->is_wifi_up && !r->has_connection) r->open(r->context);
}

void start_timer(MqttReconnect* r) {
    stop_timer(r);
    mg_timer_init(r->timers, &r->timer, r->delay_ms, MG_TIMER_ONCE, timer_fired, r);
    // The expiry is set from the injected clock, so the wait counts from the moment of arming.
    r->timer.expire = r->clock() + r->delay_ms;
    r->armed = true;
    // Doubles the delay for the next arming and caps it: 2000 becomes 4000, then 8000, and so on,
    // but 32000 doubled is 64000, so 60000 is kept.
    const uint32_t doubled = r->delay_ms * 2;
    r->delay_ms = doubled > kMqttReconnectMaxDelayMs ? kMqttReconnectMaxDelayMs : doubled;
}

}  // namespace

void mqtt_reconnect_init(MqttReconnect* r, struct mg_timer** timers, void (*open)(void* context),
                         void* context, uint64_t (*clock)(void)) {
    memset(r, 0, sizeof *r);
    r->clock = clock != nullptr ? clock : mg_millis;
    r->timers = timers;
    r->delay_ms = kMqttReconnectFirstDelayMs;
    r->open = open;
    r->context = context;
}

void mqtt_reconnect_free(MqttReconnect* r) {
    stop_timer(r);
}

void mqtt_reconnect_wifi(MqttReconnect* r, bool connected) {
    if (!connected) {
        r->is_wifi_up = false;
        stop_timer(r);  // no reconnect while Wi-Fi is down
        return;
    }
    const bool was_up = r->is_wifi_up;
    r->is_wifi_up = true;
    // Opens only when Wi-Fi goes from down to up; a repeated Connected finds was_up true and opens
    // nothing.
    if (!was_up && !r->has_connection) r->open(r->context);
}

void mqtt_reconnect_opened(MqttReconnect* r) {
    r->has_connection = true;
    stop_timer(r);
}

void mqtt_reconnect_accepted(MqttReconnect* r) {
    r->delay_ms = kMqttReconnectFirstDelayMs;
}

void mqtt_reconnect_closed(MqttReconnect* r, bool now) {
    r->has_connection = false;
    if (!r->is_wifi_up) return;
    if (now) {
        r->open(r->context);
    } else {
        start_timer(r);
    }
}
