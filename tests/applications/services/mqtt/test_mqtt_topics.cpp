// The MQTT client's topic scheme and the account service's link documents, by tables: the scope
// rule; path building; the trimming of received topics (a topic of another depth is kept whole)
// and of response topics (a two-part name is kept); the received message's property accessors
// on PUBLISH packets read by the network layer's parser; the "link/otp" and "link/token"
// readers, whose bad documents change nothing and whose errors never quote the PIN or the
// token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <mqtt_i.h>
#include <mqtt_link_documents.h>
#include <mqtt_topics.h>
#include <vesk/core/log.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"

using testing::HasSubstr;
using testing::Not;

namespace {

vesk_test::LogCapture g_log;

// Runs `body` on the firmware. The lambda handed to run_firmware captures nothing, so it reaches
// `body` through this static pointer; each functor type F gets its own pointer, and `body` stays
// alive until in_firmware returns.
template <typename F>
void in_firmware(F body) {
    static F* stored;
    stored = &body;
    // Clears the capture before every run, so a test that reads g_log after in_firmware sees only
    // that run's log lines, as the property table does row by row.
    g_log.size = 0;
    vesk_test::run_firmware(
        [] {
            // The handler is added inside the firmware run, so every log line the body causes goes
            // into g_log.
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
            (*stored)();
        },
        [] {
            // Uses virtual time; setting the DBG environment variable also copies the log to
            // stderr.
            vesk_test::FirmwareConfig c = vesk_test::virtual_time();
            c.log_to_stderr = getenv("DBG") != nullptr;
            return c;
        }());
}

// Copies by length, so a name holding a zero byte or lacking a terminator converts exactly.
std::string str(struct mg_str s) {
    return std::string(s.buf, s.len);
}

// Device scope is valid only when connected but not linked, and session scope only when linked;
// neither is valid on error or when not connected. Each path is the scope's root ("devices" or
// "sessions"), the id, the direction, "v1", then the name.
TEST(MqttTopics, ScopeRuleAndPaths) {
    struct Row {
        MqttStatus status;
        bool device, session;
    };
    const Row rows[] = {
        {MqttStatusError, false, false},
        {MqttStatusNotConnected, false, false},
        {MqttStatusConnectedNotLinked, true, false},
        {MqttStatusConnectedLinked, false, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(mqtt_scope_is_valid_for_status(MqttScopeDevice, r.status), r.device) << r.status;
        EXPECT_EQ(mqtt_scope_is_valid_for_status(MqttScopeSession, r.status), r.session)
            << r.status;
    }
    struct Path {
        MqttScope scope;
        const char* id;
        const char* direction;
        const char* name;
        const char* path;
    };
    const Path paths[] = {
        {MqttScopeDevice, "00aa", "up", "link/request", "devices/00aa/up/v1/link/request"},
        {MqttScopeDevice, "00aa", "down", "link/otp", "devices/00aa/down/v1/link/otp"},
        {MqttScopeSession, "sess-42", "down", "vorn/snapshot",
         "sessions/sess-42/down/v1/vorn/snapshot"},
        {MqttScopeSession, "sess-42", "up", "displays/front",
         "sessions/sess-42/up/v1/displays/front"},
    };
    in_firmware([&] {
        // One string serves every row, so the exact-match checks require each make call to replace
        // `out` rather than append to it.
        VeskString* out = vesk_string_alloc();
        for (const Path& p : paths) {
            mqtt_topic_path_make(p.scope, p.id, p.direction, p.name, out);
            EXPECT_STREQ(vesk_string_get_cstr(out), p.path);
        }
        vesk_string_free(out);
    });
}

// Incoming topics take the form <devices|sessions>/<id>/down/v1/<name>, and response topics
// sessions/<id>/up/v1/<name>. A devices/.../up topic and a "v2" topic are both refused. On a
// refusal the name is the whole topic, so both calls write `name` in every case, even though it is
// shared.
TEST(MqttTopics, IncomingAndResponseTopicsAreTrimmedToTheirNames) {
    struct Row {
        const char* topic;
        bool incoming_ok;
        const char* incoming_name;
        bool response_ok;
        const char* response_name;
    };
    // "vorn/profiles/vorn" shows that a name may have several levels: every part after "v1" is
    // kept.
    const Row rows[] = {
        {"devices/00aa/down/v1/link/otp", true, "link/otp", false, "devices/00aa/down/v1/link/otp"},
        {"sessions/s1/down/v1/vorn/profiles/vorn", true, "vorn/profiles/vorn", false,
         "sessions/s1/down/v1/vorn/profiles/vorn"},
        {"sessions/s1/up/v1/r/1", false, "sessions/s1/up/v1/r/1", true, "r/1"},
        {"sessions/s1/up/v1/reply", false, "sessions/s1/up/v1/reply", true, "reply"},
        // Four parts: no name, the whole text.
        {"sessions/s1/down/vorn", false, "sessions/s1/down/vorn", false, "sessions/s1/down/vorn"},
        {"sessions/s1/x/up/v1/r", false, "sessions/s1/x/up/v1/r", false, "sessions/s1/x/up/v1/r"},
        {"devices/s1/up/v1/r", false, "devices/s1/up/v1/r", false, "devices/s1/up/v1/r"},
        {"a/b/down/v2/c", false, "a/b/down/v2/c", false, "a/b/down/v2/c"},
        {"", false, "", false, ""},
    };
    for (const Row& r : rows) {
        // The same `name` is reused by both trims; each expectation holds only because each trim
        // overwrites it.
        struct mg_str name = {};
        EXPECT_EQ(mqtt_topic_trim_incoming(mg_str(r.topic), &name), r.incoming_ok) << r.topic;
        EXPECT_EQ(str(name), r.incoming_name) << r.topic;
        EXPECT_EQ(mqtt_topic_trim_response(mg_str(r.topic), &name), r.response_ok) << r.topic;
        EXPECT_EQ(str(name), r.response_name) << r.topic;
    }
    // A valid level is non-empty and holds no '/', '+' or '#'.
    const char* const levels_ok[] = {"sess-42", "a", "0123456789abcdef"};
    const char* const levels_bad[] = {"", "a/b", "+", "a#", "s+1"};
    for (const char* l : levels_ok) EXPECT_TRUE(mqtt_topic_level_is_valid(mg_str(l))) << l;
    for (const char* l : levels_bad) EXPECT_FALSE(mqtt_topic_level_is_valid(mg_str(l))) << l;
    // Length 3 keeps the embedded zero byte, which a level must not contain.
    EXPECT_FALSE(mqtt_topic_level_is_valid(mg_str_n("a\0b", 3)));
}

// An MQTT 5 PUBLISH (QoS 1, id 7) of `topic` and `payload` with the encoded `props`.
std::vector<uint8_t> publish_packet(const std::string& topic, const std::vector<uint8_t>& props,
                                    const std::string& payload) {
    // Body layout: topic length as two big-endian bytes, the topic, packet id 0x0007, the property
    // length, the properties, then the payload.
    std::vector<uint8_t> body;
    body.push_back(static_cast<uint8_t>(topic.size() >> 8));
    body.push_back(static_cast<uint8_t>(topic.size()));
    body.insert(body.end(), topic.begin(), topic.end());
    body.push_back(0);
    body.push_back(7);
    body.push_back(static_cast<uint8_t>(props.size()));  // below 128: one byte
    body.insert(body.end(), props.begin(), props.end());
    body.insert(body.end(), payload.begin(), payload.end());
    // Fixed header: the high nibble 3 is PUBLISH, and bit 0x02 selects QoS 1.
    std::vector<uint8_t> packet = {0x32};
    size_t len = body.size();
    // Remaining length as an MQTT variable-length integer, seven bits per byte with 0x80 as the
    // continuation bit. A body of 200 bytes gives 200 % 128 = 72, then 1 is left, so the bytes are
    // 0xC8 then 0x01.
    do {
        uint8_t b = len % 128;
        len /= 128;
        if (len > 0) b |= 0x80;
        packet.push_back(b);
    } while (len > 0);
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// Writes the property id, then a two-byte big-endian length, then the raw bytes; this one form
// serves both text properties and correlation data.
void add_text(std::vector<uint8_t>* props, uint8_t id, const std::string& text) {
    props->push_back(id);
    props->push_back(static_cast<uint8_t>(text.size() >> 8));
    props->push_back(static_cast<uint8_t>(text.size()));
    props->insert(props->end(), text.begin(), text.end());
}

// Writes the property id followed by four big-endian bytes; for 10 that is 00 00 00 0A.
void add_u32(std::vector<uint8_t>* props, uint8_t id, uint32_t v) {
    props->insert(props->end(), {id, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                 static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

// The message expiry is checked through the integer accessor and the other two properties through
// the string accessor. Each row's `logged` is a substring the run must log; an empty `logged`
// means the run must log nothing.
TEST(MqttTopics, ReceivedMessagePropertyAccessors) {
    struct Row {
        const char* label;
        std::vector<uint8_t> props;
        bool has_response;
        const char* response;
        bool has_correlation;
        const char* correlation;
        bool has_expiry;
        uint32_t expiry;
        const char* logged;  // or ""
    };
    // malformed has a four-part response topic (no "v1"). empty shows that zero-length texts count
    // as absent. zero puts a zero byte inside the correlation data. user_first places a content
    // type first and an expiry of 0 last.
    std::vector<uint8_t> all, malformed, none, empty, zero, user_first;
    add_u32(&all, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, 10);
    add_text(&all, MQTT_PROP_RESPONSE_TOPIC, "sessions/s1/up/v1/r/1");
    add_text(&all, MQTT_PROP_CORRELATION_DATA, "c1");
    add_text(&malformed, MQTT_PROP_RESPONSE_TOPIC, "sessions/s1/up/r");
    add_text(&empty, MQTT_PROP_RESPONSE_TOPIC, "");
    add_text(&empty, MQTT_PROP_CORRELATION_DATA, "");
    add_text(&zero, MQTT_PROP_CORRELATION_DATA, std::string("a\0b", 3));
    add_text(&user_first, MQTT_PROP_CONTENT_TYPE, "text/plain");
    add_text(&user_first, MQTT_PROP_CORRELATION_DATA, "c9");
    // An expiry of 0 still counts as present: that row expects true with the value 0.
    add_u32(&user_first, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, 0);
    const Row rows[] = {
        {"all three", all, true, "r/1", true, "c1", true, 10, ""},
        {"malformed response topic", malformed, true, "sessions/s1/up/r", false, "", false, 0,
         "Malformed response topic"},
        {"none", none, false, "", false, "", false, 0, ""},
        {"empty texts", empty, false, "", false, "", false, 0, ""},
        {"a zero byte", zero, false, "", false, "", false, 0, "holds a zero byte"},
        {"after another property", user_first, false, "", true, "c9", true, 0, ""},
    };
    for (const Row& r : rows) {
        const std::vector<uint8_t> packet =
            publish_packet("sessions/s1/down/v1/http-request", r.props, "GET / HTTP/1.1\r\n\r\n");
        struct mg_mqtt_message m = {};
        // The packet is parsed as protocol version 5, so the property block is read.
        ASSERT_EQ(mg_mqtt_parse(packet.data(), packet.size(), 5, &m), MQTT_OK) << r.label;
        in_firmware([&] {
            MqttMessage message = {&m, {}};
            // get_topic returns this trimmed name, "http-request", rather than the whole received
            // topic.
            mqtt_topic_trim_incoming(m.topic, &message.name);
            VeskString* out = vesk_string_alloc();
            mqtt_message_get_topic(&message, out);
            EXPECT_STREQ(vesk_string_get_cstr(out), "http-request");
            size_t size = 0;
            const uint8_t* data = mqtt_message_get_data(&message, &size);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size),
                      "GET / HTTP/1.1\r\n\r\n");
            // Each string read starts from empty, so a row expecting false and "" shows the
            // accessor left `out` empty. For the malformed topic the accessor still returns true,
            // but with the untrimmed text.
            vesk_string_set_str(out, "");
            EXPECT_EQ(
                mqtt_message_get_string_property(&message, MqttPropertyTypeResponseTopic, out),
                r.has_response)
                << r.label;
            EXPECT_STREQ(vesk_string_get_cstr(out), r.response) << r.label;
            vesk_string_set_str(out, "");
            EXPECT_EQ(
                mqtt_message_get_string_property(&message, MqttPropertyTypeCorrelationData, out),
                r.has_correlation)
                << r.label;
            EXPECT_STREQ(vesk_string_get_cstr(out), r.correlation) << r.label;
            // Starts at 0, so rows with no expiry expect the accessor to leave the value 0.
            uint32_t expiry = 0;
            EXPECT_EQ(mqtt_message_get_integer_property(&message, MqttPropertyTypeExpiryInterval,
                                                        &expiry),
                      r.has_expiry)
                << r.label;
            EXPECT_EQ(expiry, r.expiry) << r.label;
            vesk_string_free(out);
        });
        // This runs after in_firmware returns, when g_log holds exactly that row's run.
        if (r.logged[0] != 0) {
            EXPECT_THAT(g_log.text(), HasSubstr(r.logged)) << r.label;
        } else {
            EXPECT_EQ(g_log.size, 0u) << r.label << g_log.text();
        }
    }
}

// These serve as expected values and also as text that must never appear in an error message.
constexpr char kPin[] = "4821";
constexpr char kToken[] = "tok-9d1e77a2c3";

// A 15-character code is accepted and 16 is "too long". A fractional expires_at is truncated
// (1760000000.9 reads as 1760000000), a missing one reads as 0, and 1e300 is out of range. The
// 600-byte pad is refused for size even though the code itself is valid.
TEST(MqttLinkDocuments, OtpDocuments) {
    struct Row {
        std::string doc;
        bool ok;
        const char* code;
        int64_t expires_at;
        const char* error;
    };
    const std::string fifteen(15, '7');
    const Row rows[] = {
        {R"({"code":"4821","expires_at":1760000000})", true, kPin, 1760000000, ""},
        {R"({"code":"4821"})", true, kPin, 0, ""},
        {R"({"code":"4821","expires_at":1760000000.9})", true, kPin, 1760000000, ""},
        {R"({"code":")" + fifteen + R"(","expires_at":5})", true, fifteen.c_str(), 5, ""},
        {R"({"code":")" + fifteen + R"(8"})", false, "", 0, "\"code\" too long"},
        {R"({"code":""})", false, "", 0, "\"code\" empty"},
        {R"({"expires_at":5})", false, "", 0, "\"code\" missing"},
        {R"({"code":4821})", false, "", 0, "\"code\" wrong type"},
        {R"({"code":"4821","expires_at":"soon"})", false, "", 0, "\"expires_at\" wrong type"},
        {R"({"code":"4821","expires_at":1e300})", false, "", 0, "\"expires_at\" out of range"},
        {"4821", false, "", 0, "not a JSON object"},
        {"[\"4821\"]", false, "", 0, "not a JSON object"},
        {R"({"code":"4821")", false, "", 0, "not a JSON object"},
        {"", false, "", 0, "empty payload"},
        {R"({"code":"4821","pad":")" + std::string(600, 'x') + "\"}", false, "", 0,
         "payload too large"},
    };
    in_firmware([&] {
        VeskString* error = vesk_string_alloc();
        for (const Row& r : rows) {
            // Seeded with "same" and 99 so that every failing row shows the reader left the output
            // untouched.
            MqttLinkOtp otp = {"same", 99};
            vesk_string_set_str(error, "");
            EXPECT_EQ(mqtt_link_otp_read(reinterpret_cast<const uint8_t*>(r.doc.data()),
                                         r.doc.size(), &otp, error),
                      r.ok)
                << r.doc;
            EXPECT_STREQ(otp.code, r.ok ? r.code : "same") << r.doc;
            EXPECT_EQ(otp.expires_at, r.ok ? r.expires_at : 99) << r.doc;
            // The error is cleared each row, so success rows check that nothing was written to it.
            EXPECT_STREQ(vesk_string_get_cstr(error), r.error) << r.doc;
        }
        vesk_string_free(error);
    });
}

// `doc` writes each value as raw JSON, so callers pass quoted strings, or a bare 7 to get a wrong
// type; a null value leaves that field out entirely.
TEST(MqttLinkDocuments, TokenDocuments) {
    const auto doc = [](const char* session, const char* token, const char* email,
                        const char* user) {
        std::string d = "{";
        const char* const names[] = {"session_id", "token", "email", "user_id"};
        const char* const values[] = {session, token, email, user};
        for (int i = 0; i < 4; ++i) {
            if (values[i] == nullptr) continue;
            // d is just "{" before the first field, so a comma goes before every field after it.
            if (d.size() > 1) d += ",";
            d += std::string("\"") + names[i] + "\":" + values[i];
        }
        return d + "}";
    };
    const std::string tok = std::string("\"") + kToken + "\"";
    struct Row {
        std::string doc;
        bool ok;
        const char* error;
    };
    // A 1025-character token fails on the token's own limit with "too long". A 2100-character
    // token fails first on the payload limit. session_id must also be a valid topic level, so
    // "s/1" and "#" are refused.
    const Row rows[] = {
        {doc("\"sess-42\"", tok.c_str(), "\"a@b.test\"", "\"user-7\""), true, ""},
        {doc("\"sess-42\"", tok.c_str(), nullptr, "\"user-7\""), false, "\"email\" missing"},
        {doc(nullptr, tok.c_str(), "\"a@b.test\"", "\"user-7\""), false, "\"session_id\" missing"},
        {doc("\"sess-42\"", nullptr, "\"a@b.test\"", "\"user-7\""), false, "\"token\" missing"},
        {doc("\"sess-42\"", tok.c_str(), "\"a@b.test\"", nullptr), false, "\"user_id\" missing"},
        {doc("\"sess-42\"", tok.c_str(), "7", "\"user-7\""), false, "\"email\" wrong type"},
        {doc("\"sess-42\"", "\"\"", "\"a@b.test\"", "\"user-7\""), false, "\"token\" empty"},
        {doc("\"s/1\"", tok.c_str(), "\"a@b.test\"", "\"user-7\""), false,
         "\"session_id\" not a topic level"},
        {doc("\"#\"", tok.c_str(), "\"a@b.test\"", "\"user-7\""), false,
         "\"session_id\" not a topic level"},
        {doc("\"sess-42\"", ("\"" + std::string(1025, 't') + "\"").c_str(), "\"a@b.test\"",
             "\"user-7\""),
         false, "\"token\" too long"},
        {"not json " + std::string(kToken), false, "not a JSON object"},
        {doc("\"sess-42\"", ("\"" + std::string(2100, 't') + "\"").c_str(), "\"a@b.test\"",
             "\"user-7\""),
         false, "payload too large"},
    };
    in_firmware([&] {
        VeskString* error = vesk_string_alloc();
        for (const Row& r : rows) {
            // Fresh strings for each row; email is preset to "kept" to show that a failed read
            // leaves the fields as they were.
            MqttLinkToken link = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(),
                                  vesk_string_alloc()};
            vesk_string_set_str(link.email, "kept");
            vesk_string_set_str(error, "");
            EXPECT_EQ(mqtt_link_token_read(reinterpret_cast<const uint8_t*>(r.doc.data()),
                                           r.doc.size(), &link, error),
                      r.ok)
                << r.doc;
            EXPECT_STREQ(vesk_string_get_cstr(error), r.error) << r.doc;
            if (r.ok) {
                EXPECT_STREQ(vesk_string_get_cstr(link.session_id), "sess-42");
                EXPECT_STREQ(vesk_string_get_cstr(link.token), kToken);
                EXPECT_STREQ(vesk_string_get_cstr(link.email), "a@b.test");
                EXPECT_STREQ(vesk_string_get_cstr(link.user_id), "user-7");
            } else {
                // On failure email keeps "kept" and the token stays empty, so no field is partly
                // written. The error never contains the token, even in the "not json" row, whose
                // payload holds the token.
                EXPECT_STREQ(vesk_string_get_cstr(link.email), "kept") << r.doc;
                EXPECT_STREQ(vesk_string_get_cstr(link.token), "") << r.doc;
                EXPECT_THAT(std::string(vesk_string_get_cstr(error)), Not(HasSubstr(kToken)));
            }
            // Each row frees its own four strings, because the next row allocates new ones.
            vesk_string_free(link.session_id);
            vesk_string_free(link.token);
            vesk_string_free(link.email);
            vesk_string_free(link.user_id);
        }
        vesk_string_free(error);
    });
}

}  // namespace
