// The proxy's rules on whole raw requests as the cloud publishes them: the routes the cloud may
// use and those it may not, the upgrade requests, heads that do not parse and payloads that hold
// more than the checked request.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mqtt_http_proxy_rules.h"

namespace {

struct Case {
    const char* request;
    bool relayed;
};

bool valid(const std::string& raw) {
    return mqtt_http_proxy_request_is_valid(reinterpret_cast<const uint8_t*>(raw.data()),
                                            raw.size());
}

std::string with_body(const char* head, const std::string& body) {
    return std::string(head) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(MqttHttpProxyRules, RelaysTheAllowedRoutesAndRefusesTheRest) {
    const Case cases[] = {
        // Reads: every route but storage and access.
        {"GET /api/version HTTP/1.1\r\n\r\n", true},
        {"GET /api/version/ HTTP/1.1\r\n\r\n", true},
        {"GET /api/status HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET /api/wifi/status HTTP/1.1\r\n\r\n", true},
        {"GET /api/assets/list?app_id=x HTTP/1.1\r\n\r\n", true},
        {"GET /api/update/status HTTP/1.1\r\n\r\n", true},
        {"GET /api/storage/list?path=/ext HTTP/1.1\r\n\r\n", false},
        {"GET /api/storage/read?path=/ext/a HTTP/1.1\r\n\r\n", false},
        {"GET /api/access HTTP/1.1\r\n\r\n", false},
        // Writes of the timer, display, audio, name, time and update control routes.
        {"PUT /api/vorn/snapshot HTTP/1.1\r\n\r\n", true},
        {"POST /api/display/draw HTTP/1.1\r\n\r\n", true},
        {"DELETE /api/display/draw HTTP/1.1\r\n\r\n", true},
        {"POST /api/audio/volume?volume=5 HTTP/1.1\r\n\r\n", true},
        {"POST /api/name?name=x HTTP/1.1\r\n\r\n", true},
        {"POST /api/time/timestamp HTTP/1.1\r\n\r\n", true},
        {"POST /api/update/check HTTP/1.1\r\n\r\n", true},
        {"POST /api/update/install HTTP/1.1\r\n\r\n", true},
        {"POST /api/update/abort_download HTTP/1.1\r\n\r\n", true},
        {"POST /api/update/autoupdate?enable=1 HTTP/1.1\r\n\r\n", true},
        // Every other write.
        {"POST /api/update HTTP/1.1\r\n\r\n", false},
        {"POST /api/update/ HTTP/1.1\r\n\r\n", false},
        {"POST /api/access?mode=0 HTTP/1.1\r\n\r\n", false},
        {"POST /api/storage/write?path=/ext/apps_assets/ca/cacert.pem HTTP/1.1\r\n\r\n", false},
        {"DELETE /api/storage/remove?path=/ext/a HTTP/1.1\r\n\r\n", false},
        {"POST /api/assets/upload HTTP/1.1\r\n\r\n", false},
        {"POST /api/wifi/connect HTTP/1.1\r\n\r\n", false},
        {"POST /api/ble/enable HTTP/1.1\r\n\r\n", false},
        {"POST /api/matter/commissioning HTTP/1.1\r\n\r\n", false},
        {"POST /api/account/link HTTP/1.1\r\n\r\n", false},
        {"POST /api/input?key=ok HTTP/1.1\r\n\r\n", false},
        {"PATCH /api/status HTTP/1.1\r\n\r\n", false},
        // Paths outside the API, or the API root alone.
        {"GET /api/ HTTP/1.1\r\n\r\n", false},
        {"GET /api HTTP/1.1\r\n\r\n", false},
        {"GET /api// HTTP/1.1\r\n\r\n", false},
        {"GET /other HTTP/1.1\r\n\r\n", false},
        {"GET /apiversion HTTP/1.1\r\n\r\n", false},
        // Protocol upgrades, in any spelling.
        {"GET /api/screen/ws HTTP/1.1\r\nConnection: Upgrade\r\n\r\n", false},
        {"GET /api/version HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n", false},
        {"GET /api/version HTTP/1.1\r\nconnection: UPGRADE \r\n\r\n", false},
        {"GET /api/version HTTP/1.1\r\nConnection: close\r\nConnection: upgrade\r\n\r\n", false},
        {"GET /api/version HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
        {"POST /api/vorn/snapshot HTTP/1.1\r\nConnection: Upgrade\r\n\r\n", false},
        {"GET /api/version HTTP/1.1\r\nConnection: upgraded\r\n\r\n", true},
        // Heads that do not parse, are not complete, or are not requests.
        {"", false},
        {"GET /api/version HTTP/1.1\r\n", false},
        {"GET /api/version\r\n\r\n", false},
        {"GET /api/version XYZ/1.1\r\n\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n", false},
        {"GET /api/version HTTP/1.1\r\nno colon here\r\n\r\n", false},
        // More than the checked request: a second request, a body without a length, a chunked
        // body, a body shorter than declared.
        {"GET /api/version HTTP/1.1\r\n\r\nPOST /api/access?mode=0 HTTP/1.1\r\n\r\n", false},
        {"PUT /api/vorn/snapshot HTTP/1.1\r\n\r\n{}", false},
        {"PUT /api/vorn/snapshot HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false},
        {"PUT /api/vorn/snapshot HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid(c.request), c.relayed) << c.request;
    }
    EXPECT_TRUE(valid(with_body("PUT /api/vorn/snapshot HTTP/1.1\r\n", "{\"a\":1}")));
    EXPECT_FALSE(valid(with_body("POST /api/update HTTP/1.1\r\n", std::string(100, 'x'))));
    EXPECT_FALSE(mqtt_http_proxy_request_is_valid(nullptr, 0));
}

TEST(MqttHttpProxyRules, MethodsRefusalAndStatusLine) {
    EXPECT_EQ(mqtt_http_proxy_method_id(mg_str("GET")), MqttHttpProxyMethodIdGet);
    EXPECT_EQ(mqtt_http_proxy_method_id(mg_str("POST")), MqttHttpProxyMethodIdPost);
    EXPECT_EQ(mqtt_http_proxy_method_id(mg_str("DELETE")), MqttHttpProxyMethodIdDelete);
    EXPECT_EQ(mqtt_http_proxy_method_id(mg_str("get")), MqttHttpProxyMethodIdOther);
    EXPECT_EQ(mqtt_http_proxy_method_id(mg_str("PUT")), MqttHttpProxyMethodIdOther);
    EXPECT_EQ(std::string(kMqttHttpProxyRefusal, kMqttHttpProxyRefusalSize),
              "HTTP/1.1 422 Unprocessable Entity\r\n\r\n");
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    const struct mg_str line =
        mqtt_http_proxy_status_line(reinterpret_cast<const uint8_t*>(reply), strlen(reply));
    EXPECT_EQ(std::string(line.buf, line.len), "HTTP/1.1 200 OK");
    const struct mg_str none = mqtt_http_proxy_status_line(nullptr, 0);
    EXPECT_EQ(none.len, 0u);
}
