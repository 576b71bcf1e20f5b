// The MQTT client's topic scheme: the scope rule, the building of topic paths and the trimming of
// received topic paths to their names. Pure functions, shared by the service and its tests.
//
// A path is "<root>/<id>/<direction>/v1/<name>" (mqtt.h); the name may itself hold "/".
#pragma once

#include <mongoose.h>
#include <vesk/core/vesk_string.h>

#include "mqtt.h"

// The device scope only while ConnectedNotLinked, the session scope only while ConnectedLinked.
bool mqtt_scope_is_valid_for_status(MqttScope scope, MqttStatus status);

// "devices/<id>/..." or "sessions/<id>/...", `direction` "down" or "up", "v1", `name`.
void mqtt_topic_path_make(MqttScope scope, const char* id, const char* direction, const char* name,
                          VeskString* out);

// A received PUBLISH's topic by the pattern "*/*/down/v1/#": true with its name in `name`; false
// with the whole topic in `name` when it has another form.
bool mqtt_topic_trim_incoming(struct mg_str topic, struct mg_str* name);

// A response topic by the pattern "sessions/*/up/v1/#": true with its name; false with the whole
// value.
bool mqtt_topic_trim_response(struct mg_str topic, struct mg_str* name);

// Whether `id` may stand as one level of a topic path: not empty, no "/", "+", "#" nor a zero.
bool mqtt_topic_level_is_valid(struct mg_str id);
