// The Wi-Fi service's insides, shared by its request handling (wifi_srv.cpp) and its interface
// (wifi_net.cpp).
#pragma once

#include <lwip/netif.h>

#include <atomic>

#include <intercom.h>
#include <vesk/core/event_flag.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/state.h>

#include "wifi.h"

// The custom event of the service's loop that serves `api_message`.
constexpr uint32_t kWifiEventRequest = 1;
// The flag a blocking caller waits on.
constexpr uint32_t kWifiApiDoneFlag = 1;
constexpr uint32_t kWifiDhcpWaitMs = 30000;
// How long the co-processor may take to answer a request: then the request ends in
// WifiStatusTimeout. A connection's association gets longer than the others; its DHCP wait
// comes after the answer and keeps its own limit.
constexpr uint32_t kWifiAnswerWaitMs = 20000;
constexpr uint32_t kWifiConnectAnswerWaitMs = 40000;
// A caller waits at most this long for the API while another request holds it: the longest
// is a connection answered late, its DHCP wait, then its follow-up Disconnect answered late.
constexpr uint32_t kWifiApiWaitMs =
    kWifiConnectAnswerWaitMs + kWifiDhcpWaitMs + kWifiAnswerWaitMs + 10000;
constexpr uint32_t kWifiLinkOutputTimeoutMs = 500;

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiConnectMessage;

typedef struct {
    WifiScanResult* data;
    uint8_t* count;
    uint8_t max_count;
} WifiScanMessage;

// One request inside the service.
typedef struct {
    WifiRequestType request_type;
    WifiStatus* status;  // the caller's, or null
    union {
        WifiConnectMessage connect_message;
        WifiScanMessage scan_message;
    };
    // A Disconnect that forgets the saved network once it succeeds: a caller's, never the
    // service's own after a failed connection or reconnection.
    bool forget_on_success;
    VeskEventFlag* lock;  // a blocking caller waits on it, or null
} WifiMessage;

struct Wifi {
    VeskEventLoop* event_loop;
    VeskMessageQueue* response_queue;  // raw responses as received
    VeskSemaphore* api_semaphore;
    VeskSemaphore* dhcp_semaphore;
    VeskState* state;
    Intercom* intercom;
    IntercomChannel* intercom_ch_control;
    std::atomic<IntercomChannel*> intercom_ch_data;
    struct netif netif;
    std::atomic<bool> netif_added;
    uint8_t hw_address[kWifiMacSize];
    WifiMessage api_message;
    WifiRequest request;
    bool awaiting_response;            // a request was sent and its response has not come
    std::atomic<bool> saved_network;   // the settings name a network
    VeskEventLoopTimer* answer_timer;  // ends a request the co-processor leaves unanswered
};

// The interface "WL" (wifi_net.cpp), all from the service's thread.
void wifi_net_init(Wifi* wifi, const uint8_t hw_address[kWifiMacSize]);
// True once the address is set (static at once; DHCP within 30 s).
bool wifi_net_up(Wifi* wifi, const WifiIpConfig* ip_config);
void wifi_net_down(Wifi* wifi);
void wifi_net_get_ip_config(Wifi* wifi, WifiIpConfig* ip_config);
