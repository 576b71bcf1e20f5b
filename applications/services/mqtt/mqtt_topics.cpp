/*
 * Pure helpers over the topic scheme: they build paths with the fixed "v1" level, trim received
 * paths to their trailing name with mg_match captures, check a scope against the connection
 * status, and validate one path level. They keep no state.
 */
#include "mqtt_topics.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

// The pattern's wildcards are captured in order: `name_cap` is the place of its final "#".
bool trim(struct mg_str topic, const char* pattern, size_t name_cap, struct mg_str* name) {
    // Captures are made in wildcard order. For "devices/ab12/down/v1/cmd/reboot" with the incoming
    // pattern, caps[2] is "cmd/reboot".
    struct mg_str caps[4] = {};
    if (mg_match(topic, mg_str(pattern), caps)) {
        *name = caps[name_cap];
        return true;
    }
    *name = topic;
    return false;
}

}  // namespace

bool mqtt_scope_is_valid_for_status(MqttScope scope, MqttStatus status) {
    // Every scope other than the device scope is treated as the session scope.
    if (scope == MqttScopeDevice) return status == MqttStatusConnectedNotLinked;
    return status == MqttStatusConnectedLinked;
}

void mqtt_topic_path_make(MqttScope scope, const char* id, const char* direction, const char* name,
                          VeskString* out) {
    vesk_check(id != nullptr && direction != nullptr && name != nullptr && out != nullptr);
    vesk_string_printf(out, "%s/%s/%s/%s/%s", scope == MqttScopeDevice ? "devices" : "sessions", id,
                       direction, "v1", name);
}

bool mqtt_topic_trim_incoming(struct mg_str topic, struct mg_str* name) {
    return trim(topic, "*/*/down/v1/#", 2, name);
}

bool mqtt_topic_trim_response(struct mg_str topic, struct mg_str* name) {
    return trim(topic, "sessions/*/up/v1/#", 1, name);
}

bool mqtt_topic_level_is_valid(struct mg_str id) {
    if (id.len == 0) return false;
    for (size_t i = 0; i < id.len; ++i) {
        const char c = id.buf[i];
        // A zero byte is rejected even mid-string, since mg_str carries its own length.
        if (c == '/' || c == '+' || c == '#' || c == 0) return false;
    }
    return true;
}
