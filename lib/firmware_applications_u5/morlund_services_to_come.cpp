// The client calls of services and applications that are not built yet, for the firmware's
// tables: modules that are built call them (the timer service calls the MQTT client), so the
// image needs a definition of each. None can be reached: the
// stand-in of each of those services never creates its record, and the callers wait for that
// record before they call. Each stops the system with a text that names it. A module that comes
// takes its calls out of this file.
#include <mqtt.h>
#include <vesk/core/check.h>

bool mqtt_publish(Mqtt*, MqttQos, const char*, const uint8_t*, size_t) {
    vesk_crash("mqtt_publish: the MQTT client is not built yet");
}

MqttSubscription* mqtt_subscribe(Mqtt*, MqttQos, const char*, MqttSubscriptionCallback, void*) {
    vesk_crash("mqtt_subscribe: the MQTT client is not built yet");
}

const uint8_t* mqtt_message_get_data(const MqttMessage*, size_t*) {
    vesk_crash("mqtt_message_get_data: the MQTT client is not built yet");
}
