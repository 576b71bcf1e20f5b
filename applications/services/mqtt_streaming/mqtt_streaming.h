// The service "MqttStreamingSrv": while a cloud client asks for it on the session's
// "stream-request" topic, the front display's frame goes to "displays/front" twice a second, for
// the request's Message Expiry Interval (60 s without one); an empty request, or the loss of the
// broker connection, stops it. The rules are mqtt_streaming_control.h's.
#pragma once

#include <stdint.h>

#define MQTT_STREAMING_TAG "MqttStreaming"

// The thread's entry: starts the service, then runs its event loop for ever.
int32_t mqtt_streaming_srv(void* context);
