// The service "MqttHttpProxySrv": raw HTTP requests that the cloud publishes on the session's
// "http-request" topic go to the local HTTP API at 127.0.0.1 over the service's own network-layer
// manager, and each reply goes back, whole, to the request's response topic with its correlation
// data. What is relayed is mqtt_http_proxy_rules.h's; anything else gets the 422 refusal.
#pragma once

#include <stdint.h>

#define MQTT_HTTP_PROXY_TAG "MqttHttpProxy"

// The thread's entry: starts the proxy, then polls its manager for ever.
int32_t mqtt_http_proxy_srv(void* context);
