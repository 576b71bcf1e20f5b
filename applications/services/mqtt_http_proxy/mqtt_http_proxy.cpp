// The HTTP proxy's thread; see mqtt_http_proxy.h.
//
// The MQTT thread only copies each request into a record and hands its pointer to the proxy's
// socketless pseudo-connection with a wake-up; nothing there waits. On the proxy's thread every
// request has a local connection of its own, and its record lives until that connection closes.
#include "mqtt_http_proxy.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <mongoose.h>
#include <mqtt.h>
#include <network.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "mqtt_http_proxy_rules.h"

namespace {

constexpr char kTag[] = MQTT_HTTP_PROXY_TAG;
constexpr int kPollMs = 1000;
constexpr char kRequestTopic[] = "http-request";
constexpr char kLocalApiUrl[] = "http://127.0.0.1";

struct MqttHttpProxySrv {
    Mqtt* mqtt;
    struct mg_mgr mgr;
    unsigned long api_connection_id;
};

// One request from its arrival to the close of its local connection.
struct MqttHttpProxyRequest {
    Mqtt* mqtt;
    VeskString* response_topic;    // the reply's topic name; empty: no reply wanted
    VeskString* correlation_data;  // empty: no reply wanted
    uint8_t* data;                 // a copy of the payload
    size_t data_size;
    uint64_t deadline_ms;  // mg_millis() by which the local API must have answered
    bool answered;
};

void request_free(MqttHttpProxyRequest* request) {
    vesk_string_free(request->response_topic);
    vesk_string_free(request->correlation_data);
    free(request->data);
    free(request);
}

bool request_wants_reply(const MqttHttpProxyRequest* request) {
    return !vesk_string_empty(request->response_topic) &&
           !vesk_string_empty(request->correlation_data);
}

// Publishes `size` bytes to the request's response topic with its correlation data, when the
// requester asked for a reply.
void request_reply(const MqttHttpProxyRequest* request, const uint8_t* data, size_t size) {
    if (!request_wants_reply(request)) {
        vesk_log_debug(kTag, "No reply wanted");
        return;
    }
    MqttProperty property = {};
    property.type = MqttPropertyTypeCorrelationData;
    property.text = vesk_string_get_cstr(request->correlation_data);
    const bool sent =
        mqtt_publish_ex(request->mqtt, MqttQosAtLeastOnce,
                        vesk_string_get_cstr(request->response_topic), data, size, &property, 1);
    vesk_log_debug(kTag, "Reply of %zu bytes to %s: %s", size,
                   vesk_string_get_cstr(request->response_topic), sent ? "sent" : "not sent");
}

void request_refuse(const MqttHttpProxyRequest* request) {
    request_reply(request, reinterpret_cast<const uint8_t*>(kMqttHttpProxyRefusal),
                  kMqttHttpProxyRefusalSize);
}

// The local connection of one request, on the proxy's thread.
void local_connection_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* request = static_cast<MqttHttpProxyRequest*>(c->fn_data);
    switch (ev) {
        case MG_EV_CONNECT:
            if (!mg_send(c, request->data, request->data_size)) {
                vesk_log_error(kTag, "Failed to process request");
                c->is_closing = 1;
            }
            break;
        case MG_EV_HTTP_MSG: {
            const auto* hm = static_cast<const struct mg_http_message*>(ev_data);
            const auto* reply = reinterpret_cast<const uint8_t*>(hm->message.buf);
            // The status line and the length only: a body may hold secrets.
            const struct mg_str status = mqtt_http_proxy_status_line(reply, hm->message.len);
            vesk_log_trace(kTag, "HTTP resp: %.*s (%zu bytes)", static_cast<int>(status.len),
                           status.buf, hm->message.len);
            request->answered = true;
            request_reply(request, reply, hm->message.len);
            c->is_closing = 1;
            break;
        }
        case MG_EV_POLL:
            if (!request->answered &&
                *static_cast<const uint64_t*>(ev_data) >= request->deadline_ms) {
                vesk_log_error(kTag, "HTTP timeout");
                c->is_closing = 1;
            }
            break;
        case MG_EV_ERROR:
            // The local API could not be reached or its reply not read: a clear refusal.
            vesk_log_error(kTag, "Failed to process request: %s",
                           static_cast<const char*>(ev_data));
            if (!request->answered) {
                request->answered = true;
                request_refuse(request);
            }
            break;
        case MG_EV_CLOSE:
            vesk_log_trace(kTag, "HTTP connection closed");
            request_free(request);
            break;
        default:
            break;
    }
}

void process_request(MqttHttpProxySrv* proxy, MqttHttpProxyRequest* request) {
    if (!mqtt_http_proxy_request_is_valid(request->data, request->data_size)) {
        vesk_log_error(kTag, "Bad request");
        request_refuse(request);
        request_free(request);
        return;
    }
    if (mg_http_connect(&proxy->mgr, kLocalApiUrl, local_connection_handler, request) == nullptr) {
        vesk_log_error(kTag, "Failed to process request");
        request_refuse(request);
        request_free(request);
    }
}

// The pseudo-connection: each wake-up carries one request's pointer.
void api_connection_handler(struct mg_connection* c, int ev, void* ev_data) {
    if (ev != MG_EV_WAKEUP) return;
    const auto* message = static_cast<const struct mg_str*>(ev_data);
    vesk_check(message->len == sizeof(MqttHttpProxyRequest*));
    MqttHttpProxyRequest* request;
    memcpy(&request, message->buf, sizeof request);
    process_request(static_cast<MqttHttpProxySrv*>(c->fn_data), request);
}

// On the MQTT thread: copy the request and hand it over without waiting.
void message_callback(const MqttMessage* message, void* context) {
    auto* proxy = static_cast<MqttHttpProxySrv*>(context);
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    auto* request = static_cast<MqttHttpProxyRequest*>(calloc(1, sizeof(MqttHttpProxyRequest)));
    vesk_check(request != nullptr);
    request->mqtt = proxy->mqtt;
    request->response_topic = vesk_string_alloc();
    request->correlation_data = vesk_string_alloc();
    (void)mqtt_message_get_string_property(message, MqttPropertyTypeResponseTopic,
                                           request->response_topic);
    (void)mqtt_message_get_string_property(message, MqttPropertyTypeCorrelationData,
                                           request->correlation_data);
    // A request over the bound is not copied: without data it gets the refusal.
    if (size > kMqttHttpProxyMaxRequestSize) {
        vesk_log_error(kTag, "Request of %zu bytes is over %zu", size,
                       kMqttHttpProxyMaxRequestSize);
    } else if (size > 0) {
        request->data = static_cast<uint8_t*>(malloc(size));
        vesk_check(request->data != nullptr);
        memcpy(request->data, data, size);
        request->data_size = size;
    }
    request->deadline_ms = mg_millis() + kMqttHttpProxyTimeoutMs;
    if (!mg_wakeup(&proxy->mgr, proxy->api_connection_id, &request, sizeof request)) {
        vesk_log_error(kTag, "Request dropped: the proxy is busy");
        request_free(request);
    }
}

MqttHttpProxySrv* mqtt_http_proxy_alloc() {
    auto* proxy = static_cast<MqttHttpProxySrv*>(memmgr_calloc(1, sizeof(MqttHttpProxySrv)));
    proxy->mqtt = static_cast<Mqtt*>(vesk_record_open(RECORD_MQTT));
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    mg_mgr_init(&proxy->mgr);
    vesk_check(mg_wakeup_init(&proxy->mgr));
    struct mg_connection* c = mg_alloc_conn(&proxy->mgr);
    vesk_check(c != nullptr);
    c->fn = api_connection_handler;
    c->fn_data = proxy;
    c->next = proxy->mgr.conns;
    proxy->mgr.conns = c;
    proxy->api_connection_id = c->id;
    mqtt_subscribe(proxy->mqtt, MqttQosExactlyOnce, kRequestTopic, message_callback, proxy);
    return proxy;
}

}  // namespace

int32_t mqtt_http_proxy_srv(void*) {
    MqttHttpProxySrv* proxy = mqtt_http_proxy_alloc();
    for (;;) mg_mgr_poll(&proxy->mgr, kPollMs);
}
