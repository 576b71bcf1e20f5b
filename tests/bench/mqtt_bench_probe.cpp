// A module of its own for the MQTT benchmark's build of the simulator: the MQTT client's entry
// ("MqttSrv", application id "mqtt") waits for Wi-Fi, then, for QoS 0 and then QoS 1, opens an
// MQTT 5 session over the broker connection's TLS (the Custom profile's identity files) to the
// broker at the Wi-Fi link's host address, subscribes "bench/q<QoS>" and publishes to it: ROUNDS
// messages one at a time (each round trip timed on the cycle counter), then COUNT messages with
// at most kWindow of them in flight (the time from the first send to the last echo). The plan
// "/ext/mqtt_bench.txt" holds "PORT COUNT ROUNDS". Each QoS logs one line under "MqttBench":
//   qos Q: COUNT messages in MS ms, RATE msg/s; round trip median US us over ROUNDS
// and the run ends with "bench done" (or "bench failed: ..." when a session did not finish).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <mongoose.h>
#include <mqtt_tls.h>
#include <network.h>
#include <storage.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/state.h>
#include <vesk/core/thread.h>
#include <vesk_hal_cortex.h>
#include <wifi.h>

namespace {

constexpr char kTag[] = "MqttBench";
constexpr char kPlanPath[] = "/ext/mqtt_bench.txt";
constexpr char kCaPath[] = "/ext/apps_assets/ca/cacert.pem";
constexpr char kHost[] = "192.168.77.2";
constexpr uint32_t kWifiUpFlag = 1;
constexpr unsigned kMaxRounds = 1000;
// Messages of the burst in flight at once: each echo sends the next. (With 16, the Wi-Fi link's
// input drops frames and a QoS 1 session stalls.)
constexpr unsigned kWindow = 4;

enum class Phase { Connecting, Rounds, Burst, Done };

struct Session {
    int qos;
    unsigned count;
    unsigned rounds;
    const char* ca;
    size_t ca_len;
    char topic[16];
    Phase phase;
    unsigned sent;
    unsigned received;
    uint32_t round_start;
    uint32_t round_us[kMaxRounds];
    uint64_t burst_start_ms;
    uint64_t burst_ms;
    bool closed;
};

VeskThreadId g_probe;

void on_wifi(const void* value, void*) {
    if (static_cast<const WifiInfo*>(value)->state == WifiStateConnected)
        vesk_thread_flags_set(g_probe, kWifiUpFlag);
}

uint32_t cycles_now() {
    return vesk_hal_cortex_timer_get(0).start;
}

void publish(struct mg_connection* c, Session* s, const char* text) {
    struct mg_mqtt_opts opts = {};
    opts.topic = mg_str(s->topic);
    opts.message = mg_str(text);
    opts.qos = static_cast<uint8_t>(s->qos);
    mg_mqtt_pub(c, &opts);
}

void send_round(struct mg_connection* c, Session* s) {
    char text[16];
    snprintf(text, sizeof text, "r%u", s->received);
    s->round_start = cycles_now();
    publish(c, s, text);
}

void send_burst_message(struct mg_connection* c, Session* s) {
    char text[16];
    snprintf(text, sizeof text, "b%u", s->sent++);
    publish(c, s, text);
}

void start_burst(struct mg_connection* c, Session* s) {
    s->phase = Phase::Burst;
    s->received = 0;
    s->sent = 0;
    s->burst_start_ms = mg_millis();
    while (s->sent < s->count && s->sent < kWindow) send_burst_message(c, s);
}

void handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* s = static_cast<Session*>(c->fn_data);
    if (ev == MG_EV_CONNECT) {
        if (!mqtt_tls_init(c, kHost, s->ca, s->ca_len, true)) c->is_closing = 1;
    } else if (ev == MG_EV_TLS_HS) {
        mqtt_tls_free_ca(c);
    } else if (ev == MG_EV_MQTT_OPEN) {
        struct mg_mqtt_opts opts = {};
        opts.topic = mg_str(s->topic);
        opts.qos = static_cast<uint8_t>(s->qos);
        mg_mqtt_sub(c, &opts);
    } else if (ev == MG_EV_MQTT_CMD) {
        const auto* m = static_cast<const struct mg_mqtt_message*>(ev_data);
        if (m->cmd == MQTT_CMD_SUBACK && s->phase == Phase::Connecting) {
            s->phase = Phase::Rounds;
            s->received = 0;
            send_round(c, s);
        }
    } else if (ev == MG_EV_MQTT_MSG) {
        if (s->phase == Phase::Rounds) {
            s->round_us[s->received] =
                (cycles_now() - s->round_start) / vesk_hal_cortex_instructions_per_microsecond();
            if (++s->received < s->rounds) {
                send_round(c, s);
            } else {
                start_burst(c, s);
            }
        } else if (s->phase == Phase::Burst && ++s->received < s->count) {
            if (s->sent < s->count) send_burst_message(c, s);
        } else if (s->phase == Phase::Burst) {
            s->burst_ms = mg_millis() - s->burst_start_ms;
            s->phase = Phase::Done;
            struct mg_mqtt_opts opts = {};
            mg_mqtt_disconnect(c, &opts);
            c->is_draining = 1;
        }
    } else if (ev == MG_EV_ERROR) {
        vesk_log_info(kTag, "qos %d: %s", s->qos, static_cast<const char*>(ev_data));
    } else if (ev == MG_EV_CLOSE) {
        s->closed = true;
    }
}

bool run_session(struct mg_mgr* mgr, Session* s, unsigned port) {
    char url[48];
    snprintf(url, sizeof url, "tcp://%s:%u", kHost, port);
    snprintf(s->topic, sizeof s->topic, "bench/q%d", s->qos);
    char client_id[24];
    snprintf(client_id, sizeof client_id, "mqtt-bench-q%d", s->qos);
    struct mg_mqtt_opts opts = {};
    opts.client_id = mg_str(client_id);
    opts.version = 5;
    opts.clean = true;
    if (mg_mqtt_connect(mgr, url, &opts, handler, s) == nullptr) return false;
    // Bounded: 120 s for the session.
    const uint64_t end = mg_millis() + 120000;
    while (!s->closed && mg_millis() < end) mg_mgr_poll(mgr, 50);
    if (s->phase != Phase::Done) return false;
    std::sort(s->round_us, s->round_us + s->rounds);
    const unsigned long rate =
        s->burst_ms > 0 ? static_cast<unsigned long>(s->count * 1000ull / s->burst_ms) : 0;
    vesk_log_info(kTag,
                  "qos %d: %u messages in %lu ms, %lu msg/s (%u in flight); round trip median "
                  "%lu us over %u",
                  s->qos, s->count, static_cast<unsigned long>(s->burst_ms), rate, kWindow,
                  static_cast<unsigned long>(s->round_us[s->rounds / 2]), s->rounds);
    return true;
}

}  // namespace

int32_t mqtt_srv(void*) {
    g_probe = vesk_thread_get_current_id();
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    static char plan[64];
    static char ca[8192];
    storage_simply_read_entire_file(storage, kPlanPath, plan, sizeof plan);
    const size_t ca_len = storage_simply_read_entire_file(storage, kCaPath, ca, sizeof ca);
    unsigned port = 0, count = 0, rounds = 0;
    if (sscanf(plan, "%u %u %u", &port, &count, &rounds) != 3 || rounds == 0 ||
        rounds > kMaxRounds || count == 0) {
        vesk_log_info(kTag, "bench failed: no plan");
        for (;;) (void)vesk_thread_flags_wait(1u << 30, VeskFlagWaitAny, VeskWaitForever);
    }
    auto* wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
    vesk_state_subscribe(wifi_get_state(wifi), on_wifi, nullptr);
    vesk_thread_flags_wait(kWifiUpFlag, VeskFlagWaitAny, VeskWaitForever);
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    static Session sessions[2];
    bool ok = true;
    for (int qos = 0; qos < 2 && ok; ++qos) {
        Session* s = &sessions[qos];
        memset(s, 0, sizeof *s);
        s->qos = qos;
        s->count = count;
        s->rounds = rounds;
        s->ca = ca;
        s->ca_len = ca_len;
        ok = run_session(&mgr, s, port);
        if (!ok) {
            vesk_log_info(kTag, "bench failed: qos %d did not finish (phase %d, %u received)", qos,
                          static_cast<int>(s->phase), s->received);
        }
    }
    if (ok) vesk_log_info(kTag, "bench done");
    mg_mgr_free(&mgr);
    for (;;) (void)vesk_thread_flags_wait(1u << 30, VeskFlagWaitAny, VeskWaitForever);
}
