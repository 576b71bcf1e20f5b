// The MQTT client's topic scheme on the device's instruction set: the scope rule, the trimming
// of received and response topics to their names (a topic of another form is kept whole), and
// the rule for a topic level.
#include <string.h>

#include <mqtt_topics.h>

#include "logic_test.h"

namespace {

bool name_is(struct mg_str name, const char* expected) {
    return name.len == strlen(expected) && memcmp(name.buf, expected, name.len) == 0;
}

}  // namespace

LOGIC_CASE(MqttTopics, ScopeRule) {
    LOGIC_EXPECT(mqtt_scope_is_valid_for_status(MqttScopeDevice, MqttStatusConnectedNotLinked));
    LOGIC_EXPECT(!mqtt_scope_is_valid_for_status(MqttScopeDevice, MqttStatusConnectedLinked));
    LOGIC_EXPECT(mqtt_scope_is_valid_for_status(MqttScopeSession, MqttStatusConnectedLinked));
    LOGIC_EXPECT(!mqtt_scope_is_valid_for_status(MqttScopeSession, MqttStatusConnectedNotLinked));
    LOGIC_EXPECT(!mqtt_scope_is_valid_for_status(MqttScopeSession, MqttStatusNotConnected));
    LOGIC_EXPECT(!mqtt_scope_is_valid_for_status(MqttScopeDevice, MqttStatusError));
}

LOGIC_CASE(MqttTopics, Trimming) {
    struct mg_str name = {};
    LOGIC_EXPECT(mqtt_topic_trim_incoming(mg_str("sessions/s/down/v1/vorn/snapshot"), &name));
    LOGIC_EXPECT(name_is(name, "vorn/snapshot"));
    LOGIC_EXPECT(!mqtt_topic_trim_incoming(mg_str("sessions/s/down/vorn"), &name));
    LOGIC_EXPECT(name_is(name, "sessions/s/down/vorn"));
    LOGIC_EXPECT(mqtt_topic_trim_response(mg_str("sessions/s/up/v1/r/1"), &name));
    LOGIC_EXPECT(name_is(name, "r/1"));
    LOGIC_EXPECT(!mqtt_topic_trim_response(mg_str("devices/s/up/v1/r"), &name));
    LOGIC_EXPECT(name_is(name, "devices/s/up/v1/r"));
    LOGIC_EXPECT(mqtt_topic_level_is_valid(mg_str("sess-42")));
    LOGIC_EXPECT(!mqtt_topic_level_is_valid(mg_str("a/b")));
    LOGIC_EXPECT(!mqtt_topic_level_is_valid(mg_str("")));
}
