// The Wi-Fi service: the device's station-mode link. The radio, the scan and the association run
// in the co-processor, which this service drives over the link's Wi-Fi channels (control 1, data
// 2; wifi_records.h). On this side the service gives the IP stack the interface "WL" (MTU 1005,
// the default interface) whose frames travel on channel 2, sets its address statically or by
// DHCP, keeps the connection state in a state holder, remembers the last network that connected
// in "/data/settings.json" (the passphrase sealed), and joins it again at start.
//
// The service runs as "WifiSrv" and publishes the record "wifi". Scan, connect and disconnect
// block their caller until the co-processor has answered or its time is up (Timeout: one
// request at a time; a second caller waits for the first, within a limit too); the service's
// own requests (Init at start, the saved network, a disconnect after a failed reconnection)
// are dropped when a request is being served.
//
// What the co-processor sends is outside input: a response of the wrong size or with bad
// fields, one nobody asked for or of another type is logged and dropped, never a halt.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <intercom_records/wifi_records.h>
#include <vesk/core/state.h>

#define RECORD_WIFI "wifi"

typedef struct Wifi Wifi;

typedef enum : uint8_t {
    WifiStateUnknown = 0,
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
    WifiStateMax = 6,
} WifiState;

typedef enum : uint8_t {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum : uint8_t {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

// An IPv4 address: the 4 bytes in network order (printed first byte first).
typedef union {
    uint32_t value;
    uint8_t bytes[4];
} WifiIpv4;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    uint8_t bytes[16];
} WifiIpv6;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

// The state holder's value. Reset: all zero but rssi -99.
typedef struct {
    char ssid[kWifiSsidSize];
    uint8_t bssid[kWifiMacSize];
    int32_t rssi;
    uint16_t channel;
    WifiSecurityMode security_mode;
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

// The service's entry (the service table's "WifiSrv").
int32_t wifi_srv(void* context);

// The state holder of WifiInfo: every change of a field notifies its subscribers.
VeskState* wifi_get_state(Wifi* wifi);
void wifi_get_info(Wifi* wifi, WifiInfo* info);
// Whether a network is saved (the last one that connected, until it is forgotten): known once the
// service has read its settings at start; it changes before the state change that goes with it.
bool wifi_has_saved_network(Wifi* wifi);

// Scans: on Ok the first min(max_count, found) results are copied and their number stored.
// `results`, `count` and a non-zero `max_count` are required.
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
// Joins the network and sets the address; on success the network is saved.
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config);
// Leaves the network; on success the saved network is forgotten.
WifiStatus wifi_disconnect(Wifi* wifi);

// "Unknown", "Disconnected", "Connecting", "Connected", "Disconnecting", "Reconnecting";
// "Invalid" for 6 or more.
const char* wifi_state_name(WifiState state);
