// What the HTTP proxy relays from the cloud to the local HTTP API, and the reply it gives when it
// relays nothing. Pure logic over the network layer's HTTP parser (whose object brings the
// layer's output with it, so its cases run on the host only).
//
// A relayed request is one complete raw HTTP/1.1 request below "/api/" whose route the cloud may
// use: every GET but the storage and access routes, and the writes (any other method) of the
// timer, display, audio, name and time routes and of the update check, install, abort and
// autoupdate routes. Everything else (the access settings, storage, assets, the update upload,
// Wi-Fi, Bluetooth, Matter, account and input writes, unknown routes) is refused, as is a
// websocket or other protocol upgrade, whose connection would outlive the relay. The payload is
// sent to the local server unchanged, so it must hold exactly the one request that was checked:
// trailing bytes (a second, unchecked request) or a chunked body are refused too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mongoose.h>

typedef enum : uint8_t {
    MqttHttpProxyMethodIdGet = 0,
    MqttHttpProxyMethodIdPost = 1,
    MqttHttpProxyMethodIdDelete = 2,
    MqttHttpProxyMethodIdOther = 3,
} MqttHttpProxyMethodId;

// The names of the methods told apart, in MqttHttpProxyMethodId order.
extern const char* const mqtt_http_proxy_method_names[MqttHttpProxyMethodIdOther];

// The refusal: a complete raw reply without headers or body.
inline constexpr char kMqttHttpProxyRefusal[] = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
inline constexpr size_t kMqttHttpProxyRefusalSize = sizeof kMqttHttpProxyRefusal - 1;
static_assert(kMqttHttpProxyRefusalSize == 37, "the refusal's 37 bytes");

// The longest request the proxy copies (the cloud's size, bounded before the allocation); a longer
// one gets the refusal.
inline constexpr size_t kMqttHttpProxyMaxRequestSize = 64 * 1024;

// How long the local API has for a reply, from the request's arrival.
inline constexpr uint64_t kMqttHttpProxyTimeoutMs = 5000;

MqttHttpProxyMethodId mqtt_http_proxy_method_id(struct mg_str method);

// Whether the cloud may use the route `rest` (the path below "/api/", without one trailing "/")
// with the method.
bool mqtt_http_proxy_route_is_allowed(MqttHttpProxyMethodId method, struct mg_str rest);

// Whether the parsed request asks to switch protocols: a "Connection" header holding the token
// "upgrade" (any letter case, alone or in a list) or an "Upgrade" header.
bool mqtt_http_proxy_is_upgrade(struct mg_http_message* hm);

// Whether the payload is one complete request the proxy relays.
bool mqtt_http_proxy_request_is_valid(const uint8_t* data, size_t size);

// The first line of a raw reply (without its CR LF): what the trace shows of a relayed reply.
struct mg_str mqtt_http_proxy_status_line(const uint8_t* data, size_t size);
