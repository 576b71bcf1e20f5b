// The HTTP proxy's rules on the device's instruction set: a relayed read and write, the refused
// upload, upgrade and trailing request, and the refusal's bytes.
#include <string.h>

#include <mqtt_http_proxy_rules.h>

#include "logic_test.h"

namespace {

bool valid(const char* raw) {
    return mqtt_http_proxy_request_is_valid(reinterpret_cast<const uint8_t*>(raw), strlen(raw));
}

}  // namespace

LOGIC_CASE(MqttHttpProxyRules, RelayedAndRefused) {
    LOGIC_EXPECT_EQ(valid("GET /api/version HTTP/1.1\r\n\r\n"), true);
    LOGIC_EXPECT_EQ(valid("POST /api/update/check HTTP/1.1\r\n\r\n"), true);
    LOGIC_EXPECT_EQ(valid("POST /api/update HTTP/1.1\r\n\r\n"), false);
    LOGIC_EXPECT_EQ(valid("GET /api/storage/read?path=/ext/a HTTP/1.1\r\n\r\n"), false);
    LOGIC_EXPECT_EQ(valid("GET /api/version HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n\r\n"),
                    false);
    LOGIC_EXPECT_EQ(valid("GET /api/version HTTP/1.1\r\n\r\nGET /api/access HTTP/1.1\r\n\r\n"),
                    false);
    LOGIC_EXPECT_EQ(valid("GET /other HTTP/1.1\r\n\r\n"), false);
    LOGIC_EXPECT_EQ(kMqttHttpProxyRefusalSize, 37u);
}
