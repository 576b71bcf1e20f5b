// A module of its own for a test build of the simulator: the MQTT client's entry ("MqttSrv",
// application id "mqtt") runs the broker connection's TLS set-up and the network layer's HTTPS
// client against peers of the test, as the plan in "/ext/tls_probe.txt" says, one batch per tap
// of a key, and logs each outcome under "TlsProbe". The CA bundle is
// "/ext/apps_assets/ca/cacert.pem", read whole with a terminating zero, as the MQTT client reads
// it. The plan's lines, each peer at the USB network's host address 10.0.4.21:
//   mqtt PORT NAME          mqtt_tls_init with the co-processor's identity
//   custom PORT NAME        mqtt_tls_init with the "/assets" files (the Custom profile)
//   https PORT NAME PATH    mg_tls_init, then a GET of PATH; the status line is logged
//   broker PORT NAME TOPIC  an MQTT 5 session over mqtt_tls_init with the co-processor's
//                           identity: TOPIC subscribed at QoS 1, then a QoS 1 message to it; its
//                           echo from the broker is logged, then the session is ended
//   move PATH NEW           a file renamed
//   batch                   the end of a batch: wait for the next tap
// A TLS case logs "case N: handshake done alpn mqtt" (and sends a line to the peer) or "case N:
// failed" after the layer's or the set-up's error; each batch ends with "batch done".
// A broker case logs "case N: connack CODE" and "case N: message TOPIC: TEXT".
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <input.h>
#include <mongoose.h>
#include <mqtt_tls.h>
#include <network.h>
#include <storage.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

namespace {

constexpr char kTag[] = "TlsProbe";
constexpr char kPlanPath[] = "/ext/tls_probe.txt";
constexpr char kCaPath[] = "/ext/apps_assets/ca/cacert.pem";
constexpr uint32_t kTapFlag = 1;

struct Case {
    int number;
    char kind[8];
    char name[64];
    char path[64];
    const char* ca;
    size_t ca_len;
    bool done;
};

VeskThreadId g_probe;

void on_input(const void* message, void*) {
    const auto* event = static_cast<const InputEvent*>(message);
    if (event->type == InputTypeShort) vesk_thread_flags_set(g_probe, kTapFlag);
}

void handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* k = static_cast<Case*>(c->fn_data);
    if (ev == MG_EV_CONNECT) {
        if (strcmp(k->kind, "https") == 0) {
            struct mg_tls_opts opts = {mg_str_n(k->ca, k->ca_len), mg_str(k->name)};
            mg_tls_init(c, &opts);
        } else if (!mqtt_tls_init(c, k->name, k->ca, k->ca_len, strcmp(k->kind, "custom") == 0)) {
            vesk_log_info(kTag, "case %d: set-up failed", k->number);
            c->is_closing = 1;
        }
    } else if (ev == MG_EV_TLS_HS && strcmp(k->kind, "broker") == 0) {
        mqtt_tls_free_ca(c);
    } else if (ev == MG_EV_MQTT_OPEN) {
        vesk_log_info(kTag, "case %d: connack %d", k->number, *static_cast<int*>(ev_data));
        struct mg_mqtt_opts opts = {};
        opts.topic = mg_str(k->path);
        opts.qos = 1;
        mg_mqtt_sub(c, &opts);
        char text[32];
        snprintf(text, sizeof text, "case %d over MQTT", k->number);
        opts.message = mg_str(text);
        mg_mqtt_pub(c, &opts);
    } else if (ev == MG_EV_MQTT_MSG) {
        const auto* m = static_cast<const struct mg_mqtt_message*>(ev_data);
        vesk_log_info(kTag, "case %d: message %.*s: %.*s", k->number,
                      static_cast<int>(m->topic.len), m->topic.buf, static_cast<int>(m->data.len),
                      m->data.buf);
        struct mg_mqtt_opts opts = {};
        mg_mqtt_disconnect(c, &opts);
        c->is_draining = 1;
    } else if (ev == MG_EV_TLS_HS) {
        if (strcmp(k->kind, "https") == 0) {
            mg_printf(c, "GET %s HTTP/1.0\r\n\r\n", k->path);
        } else {
            mqtt_tls_free_ca(c);
            const char* alpn = mg_tls_session_alpn(static_cast<struct mg_tls*>(c->tls)->ssl);
            vesk_log_info(kTag, "case %d: handshake done alpn %s", k->number, alpn ? alpn : "-");
            mg_printf(c, "case %d over TLS\n", k->number);
            c->is_draining = 1;
        }
    } else if (ev == MG_EV_READ && strcmp(k->kind, "https") == 0) {
        const char* end = static_cast<const char*>(memchr(c->recv.buf, '\r', c->recv.len));
        if (end != nullptr) {
            vesk_log_info(kTag, "case %d: %.*s", k->number,
                          static_cast<int>(end - reinterpret_cast<const char*>(c->recv.buf)),
                          reinterpret_cast<const char*>(c->recv.buf));
            c->is_draining = 1;
        }
    } else if (ev == MG_EV_ERROR) {
        vesk_log_info(kTag, "case %d: failed: %s", k->number, static_cast<const char*>(ev_data));
    } else if (ev == MG_EV_CLOSE) {
        k->done = true;
    }
}

void run_case(struct mg_mgr* mgr, Case* k, uint16_t port) {
    char url[48];
    snprintf(url, sizeof url, "tcp://10.0.4.21:%u", static_cast<unsigned>(port));
    k->done = false;
    if (strcmp(k->kind, "broker") == 0) {
        struct mg_mqtt_opts opts = {};
        opts.client_id = mg_str("tls-probe");
        opts.version = 5;
        opts.keepalive = 60;
        opts.clean = true;
        mg_mqtt_connect(mgr, url, &opts, handler, k);
    } else {
        mg_connect(mgr, url, handler, k);
    }
    // Bounded: 60 s for the case's end.
    const uint64_t end = mg_millis() + 60000;
    while (!k->done && mg_millis() < end) mg_mgr_poll(mgr, 100);
    vesk_log_info(kTag, "case %d: closed", k->number);
}

}  // namespace

int32_t mqtt_srv(void* context) {
    (void)context;
    g_probe = vesk_thread_get_current_id();
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    static char plan[2048];
    static char ca[8192];
    storage_simply_read_entire_file(storage, kPlanPath, plan, sizeof plan);
    const size_t ca_len = storage_simply_read_entire_file(storage, kCaPath, ca, sizeof ca);
    auto* events = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
    vesk_pubsub_subscribe(events, on_input, nullptr);
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    vesk_log_info(kTag, "ready");
    int number = 0;
    bool waiting = true;
    for (char* line = strtok(plan, "\n"); line != nullptr; line = strtok(nullptr, "\n")) {
        if (waiting) {
            vesk_thread_flags_wait(kTapFlag, VeskFlagWaitAny, VeskWaitForever);
            waiting = false;
        }
        Case k{};
        unsigned port = 0;
        k.ca = ca;
        k.ca_len = ca_len;
        if (strcmp(line, "batch") == 0) {
            vesk_log_info(kTag, "batch done");
            waiting = true;
        } else if (sscanf(line, "move %63s %63s", k.name, k.path) == 2) {
            storage_common_rename(storage, k.name, k.path);
        } else if (sscanf(line, "%7s %u %63s %63s", k.kind, &port, k.name, k.path) >= 3) {
            k.number = ++number;
            run_case(&mgr, &k, static_cast<uint16_t>(port));
        }
    }
    vesk_log_info(kTag, "plan done");
    mg_mgr_free(&mgr);
    for (;;) (void)vesk_thread_flags_wait(1u << 30, VeskFlagWaitAny, VeskWaitForever);
}
