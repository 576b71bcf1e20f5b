// Fuzz target of the network layer's HTTP server and websockets: the input, cut into reads at
// every 0xFF byte, arrives on one accepted connection of a manager whose handler answers each
// message and reads its headers, variables and JSON body as the web server's routes do, or
// upgrades "/ws" and echoes its websocket messages; the device routes' query values, their asset
// path rule and their JSON bodies (the name, the key socket's messages) as those routes read
// them; the connectivity routes' readers (the Wi-Fi connect body, the Matter switch body, the
// account profile's query). Also the JSON getters and the pattern matcher on the same bytes.
// Single-threaded: the manager's lock is a stand-in here.
#include <mongoose.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "http_api_connectivity_requests.h"
#include "http_path.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool accepted;
} g_in;

bool fuzz_listen(struct mg_mgr*, struct mg_connection* c) {
    c->fd = &g_in;
    return true;
}
bool fuzz_connect(struct mg_mgr*, struct mg_connection*) {
    return false;
}
void* fuzz_accept(struct mg_mgr*, struct mg_connection*, struct mg_addr* rem, struct mg_addr* loc) {
    if (g_in.accepted) return nullptr;
    g_in.accepted = true;
    memset(rem, 0, sizeof *rem);
    memset(loc, 0, sizeof *loc);
    return &g_in.at;
}
long fuzz_send(struct mg_connection*, const void*, size_t len) {
    return static_cast<long>(len);
}
long fuzz_recv(struct mg_connection*, void* buf, size_t len) {
    if (g_in.at >= g_in.size) return 0;  // the peer closes
    size_t n = 0;
    while (g_in.at < g_in.size && n < len) {
        const uint8_t b = g_in.data[g_in.at++];
        if (b == 0xFF) break;
        static_cast<uint8_t*>(buf)[n++] = b;
    }
    return n == 0 ? MG_IO_WAIT : static_cast<long>(n);
}
void fuzz_close(struct mg_connection*) {}
void fuzz_poll(struct mg_mgr* mgr, int) {
    for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        c->is_readable = c->is_listening ? !g_in.accepted : 1;
        c->is_writable = 1;
    }
}
bool fuzz_wakeup_init(struct mg_mgr*) {
    return true;
}
void fuzz_wake(struct mg_mgr*) {}

constexpr struct mg_transport kFuzzTransport = {
    fuzz_listen, fuzz_connect,     fuzz_accept, fuzz_send, fuzz_recv, fuzz_close,
    fuzz_poll,   fuzz_wakeup_init, fuzz_wake,   nullptr,   nullptr,
};

// A JSON object body as the name and key routes read it: a string member, numbers of the keys.
int read_device_body(struct mg_str body) {
    static const char* const kKeys[] = {"up",   "down",   "ok",  "back", "start",
                                        "vorn", "custom", "off", "apps", "settings"};
    cJSON* root = cJSON_ParseWithLength(body.buf, body.len);
    int held = 0;
    if (cJSON_IsObject(root)) {
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "name");
        if (cJSON_IsString(name)) held += static_cast<int>(strlen(name->valuestring));
        for (const char* key : kKeys) {
            const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
            if (cJSON_IsNumber(v) && v->valuedouble == 1) ++held;
        }
    }
    cJSON_Delete(root);
    return held;
}

// The device routes' query values, each at its route's size, and the asset path rule.
void read_device_query(struct mg_http_message* hm) {
    char timestamp[27], timezone[48], app_id[32], path[32], volume[5], key[10];
    mg_http_get_var(&hm->query, "timestamp", timestamp, sizeof timestamp);
    mg_http_get_var(&hm->query, "timezone", timezone, sizeof timezone);
    mg_http_get_var(&hm->query, "volume", volume, sizeof volume);
    mg_http_get_var(&hm->query, "key", key, sizeof key);
    if (mg_http_get_var(&hm->query, "app_id", app_id, sizeof app_id) >= 0 &&
        mg_http_get_var(&hm->query, "path", path, sizeof path) > 0 &&
        http_path_is_plain_name(mg_str(app_id)) && path[0] != '/') {
        http_path_has_bad_segment(mg_str(path));
    }
}

// The connectivity routes' readers on the request's body and query.
void read_connectivity_request(struct mg_http_message* hm) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    char error[kHttpApiWifiErrorSize];
    if (!http_api_wifi_read_connect_body(hm->body.buf, hm->body.len, &credentials, &ip_config,
                                         error, sizeof error)) {
        if (strnlen(error, sizeof error) == sizeof error) abort();
    } else if (strnlen(credentials.ssid, sizeof credentials.ssid) == sizeof credentials.ssid ||
               strnlen(credentials.passphrase, sizeof credentials.passphrase) ==
                   sizeof credentials.passphrase) {
        abort();  // a text that lost its terminator
    }
    HttpApiSwitchRequest request;
    if (http_api_matter_read_switch_body(hm->body.buf, hm->body.len, &request) &&
        ((!request.has_state && !request.has_startup) ||
         request.startup >= MatterSwitchStartupModeMAX)) {
        abort();
    }
    MqttProfileId id;
    char url[kHttpApiCustomUrlSize];
    if (http_api_account_read_profile(hm->query, &id, url, sizeof url) &&
        id == MqttProfileIdCustom && url[0] == '\0') {
        abort();  // custom needs its URL
    }
}

void handler(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_WS_MSG) {
        auto* m = static_cast<struct mg_ws_message*>(ev_data);
        read_device_body(m->data);
        mg_ws_send(c, m->data.buf, m->data.len, m->flags & 15);
        return;
    }
    if (ev != MG_EV_HTTP_MSG) return;
    auto* hm = static_cast<struct mg_http_message*>(ev_data);
    if (mg_strcmp(hm->uri, mg_str("/ws")) == 0) {
        mg_ws_upgrade(c, hm, nullptr);
        return;
    }
    char value[32];
    mg_http_get_var(&hm->query, "name", value, sizeof value);
    mg_http_get_header(hm, "X-API-Token");
    read_device_query(hm);
    read_device_body(hm->body);
    read_connectivity_request(hm);
    size_t length = 0;
    if (struct mg_str* cl = mg_http_get_header(hm, "Content-Length")) mg_to_size_t(*cl, &length);
    struct mg_str caps[4];
    mg_match(hm->uri, mg_str("/api/#"), caps);
    long priority = mg_json_get_long(hm->body, "$.priority", 0);
    char* name = mg_json_get_str(hm->body, "$.elements[1].name");
    mg_http_reply(c, 200, "", "%ld %m\n", priority, MG_ESC(name == nullptr ? "" : name));
    free(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_in = Input{data, size, 0, false};
    struct mg_mgr mgr;
    mg_mgr_init_transport(&mgr, &kFuzzTransport, nullptr);
    mg_http_listen(&mgr, "http://0.0.0.0:80", handler, nullptr);
    for (int i = 0; i < 64 && mgr.conns != nullptr; ++i) {
        mg_mgr_poll(&mgr, 0);
        if (g_in.accepted && mgr.conns != nullptr && mgr.conns->next == nullptr) break;  // closed
    }
    mg_mgr_free(&mgr);
    // The same bytes as a JSON document and as a topic against the MQTT patterns.
    const struct mg_str s = mg_str_n(reinterpret_cast<const char*>(data), size);
    int len = 0;
    mg_json_get(s, "$.a[0].b", &len);
    double d;
    mg_json_get_num(s, "$", &d);
    struct mg_str key, val;
    for (size_t ofs = 0; (ofs = mg_json_next(s, ofs, &key, &val)) > 0;) {
    }
    struct mg_str caps[4];
    mg_match(s, mg_str("*/*/down/v1/#"), caps);
    return 0;
}
