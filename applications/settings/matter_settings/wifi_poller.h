// The Matter settings' Wi-Fi poller: the thread "SettingsWifiPoller" reads the Wi-Fi service's
// state every 2000 ms and calls its callback, under its mutex, when the link came up or went
// down. The callback runs in the poller's thread: it only posts, never waits.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    WifiPollerStateLinkDown = 0,
    WifiPollerStateLinkUp = 1,
} WifiPollerState;

typedef void (*WifiPollerCallback)(void* context, WifiPollerState state);

typedef struct WifiPoller WifiPoller;

inline constexpr uint32_t kWifiPollerPeriodMs = 2000;

// Reads the state once, then starts the thread.
WifiPoller* wifi_poller_alloc(void);
// Stops the thread, waits for its end (within one period) and frees the poller.
void wifi_poller_free(WifiPoller* poller);
// A null callback clears it; a context without a callback stops the system.
void wifi_poller_set_callback(WifiPoller* poller, WifiPollerCallback callback, void* context);
WifiPollerState wifi_poller_get_state(WifiPoller* poller);
