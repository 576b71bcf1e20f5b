// When the broker connection is opened: the Wi-Fi rule and the reconnect back-off, on a one-shot
// timer of the MQTT thread's network-layer manager.
//
// - Wi-Fi Connected opens a connection when Wi-Fi was not up and there is none (a second
//   Connected opens no second one). Any other Wi-Fi state clears "up" and stops the reconnect
//   timer, so nothing is armed while Wi-Fi is down; an open connection is left to fail by itself.
// - A closed connection, while Wi-Fi is up, is opened again at once when the close asked for it,
//   else after the back-off delay: 2 s at first, doubled after each wait up to 60 s (waits of 2, 4,
//   8, 16, 32, 60, 60 ... s); a CONNACK that accepts the connection brings it back to 2 s.
//
// A wait counts from the close (the timer's expiry is set when it is armed, on the clock the
// manager's timers run on: mg_millis, or a test's). All calls on the MQTT thread.
#pragma once

#include <stdint.h>

#include <mongoose.h>

constexpr uint32_t kMqttReconnectFirstDelayMs = 2000;
constexpr uint32_t kMqttReconnectMaxDelayMs = 60000;

struct MqttReconnect {
    struct mg_timer** timers;  // the manager's timer list
    struct mg_timer timer;
    bool armed;
    uint32_t delay_ms;  // the next wait
    bool is_wifi_up;
    bool has_connection;
    // Opens a connection (and calls mqtt_reconnect_opened); its close comes later, through the
    // manager's poll, never within the call. When no connection could be created at all it calls
    // mqtt_reconnect_closed itself, so that the back-off goes on.
    void (*open)(void* context);
    void* context;
    uint64_t (*clock)(void);
};

// `clock` null: mg_millis.
void mqtt_reconnect_init(MqttReconnect* r, struct mg_timer** timers, void (*open)(void* context),
                         void* context, uint64_t (*clock)(void));
// Stops the timer.
void mqtt_reconnect_free(MqttReconnect* r);
// The Wi-Fi service's new state: connected or not.
void mqtt_reconnect_wifi(MqttReconnect* r, bool connected);
// A connection was created (by open or otherwise): the timer stops.
void mqtt_reconnect_opened(MqttReconnect* r);
// The broker accepted the connection: the next wait is 2 s again.
void mqtt_reconnect_accepted(MqttReconnect* r);
// The connection closed; `now` when the close asked to reconnect at once.
void mqtt_reconnect_closed(MqttReconnect* r, bool now);
