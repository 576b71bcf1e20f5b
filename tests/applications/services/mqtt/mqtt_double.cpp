/*
 * Replaces the MQTT client API in-process for the services under test. mqtt_double_start must run
 * first: it makes a four-entry job queue and a pubsub, starts the "MqttSrv" thread and creates
 * RECORD_MQTT over the MqttDouble. A publish is recorded in calls, queued as a job, and its caller
 * waits on an API lock until the thread, after any publish_ms delay, releases it; the result is
 * !link_down. mqtt_double_inject queues a delivery that the thread hands to each subscription with
 * the same topic. The other calls read or change fields the test sets directly.
 */
#include "mqtt_double.h"

#include <stdio.h>
#include <string.h>

#include <vesk/core/api_lock.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

// The message handed to subscription callbacks. Its pointers refer to the client thread's job and
// locals, so they are valid only during the callback.
struct MqttMessage {
    const uint8_t* data;
    size_t size;
    const char* topic;
    const mqtt_test::InjectedProperties* properties;
};

namespace mqtt_test {
namespace {

// A job of the client's thread: send a publication (the caller waits on `lock`) or deliver a
// received message.
struct Job {
    bool is_delivery;
    char topic[48];
    char response_topic[128];
    char correlation_data[128];
    uint32_t expiry_interval;
    uint8_t* data;  // system heap, freed by the thread
    size_t size;
    // Null for deliveries. A publication's lock is released once its job is handled, which lets
    // mqtt_publish return.
    VeskApiLock lock;
};

MqttDouble* g_mqtt = nullptr;

// Keeps at most kMaxCalls calls and ignores the rest. The payload is cut to one less than its
// buffer and terminated, while size keeps the full length. A subscription passes null data, which
// leaves an empty payload.
void record(MqttDouble* mqtt, bool is_publish, MqttQos qos, const char* topic, const uint8_t* data,
            size_t size) {
    if (mqtt->count == MqttDouble::kMaxCalls) return;
    Call& call = mqtt->calls[mqtt->count];
    call.is_publish = is_publish;
    call.qos = qos;
    snprintf(call.topic, sizeof call.topic, "%s", topic);
    const size_t kept = size < sizeof call.payload - 1 ? size : sizeof call.payload - 1;
    if (data) memcpy(call.payload, data, kept);
    call.payload[kept] = '\0';
    call.size = size;
    call.tick = vesk_get_tick();
    ++mqtt->count;
}

// Takes jobs in queue order. A delivery goes to every subscription whose topic matches exactly (no
// wildcards), and delivered counts callbacks, not jobs. Only publications wait publish_ms, and the
// lock is released after that wait, so publishers are held for it.
int32_t client_thread(void* context) {
    auto* mqtt = static_cast<MqttDouble*>(context);
    for (;;) {
        Job job;
        vesk_check(vesk_message_queue_get(mqtt->queue, &job, VeskWaitForever) == VeskStatusOk);
        if (job.is_delivery) {
            for (size_t i = 0; i < mqtt->subscription_count; ++i) {
                const Subscription& s = mqtt->subscriptions[i];
                if (strcmp(s.topic, job.topic) != 0) continue;
                const InjectedProperties properties = {job.response_topic, job.correlation_data,
                                                       job.expiry_interval};
                const MqttMessage message = {job.data, job.size, job.topic, &properties};
                s.callback(&message, s.context);
                ++mqtt->delivered;
            }
        } else if (mqtt->publish_ms) {
            vesk_delay_ms(mqtt->publish_ms);
        }
        memmgr_free(job.data);
        if (job.lock) vesk_api_lock_done(job.lock);
    }
}

// Waits forever while the four-entry queue is full.
void put(MqttDouble* mqtt, Job* job) {
    vesk_check(vesk_message_queue_put(mqtt->queue, job, VeskWaitForever) == VeskStatusOk);
}

}  // namespace

// Counts every publication to the topic but stores at most max pointers. The returned total can
// therefore exceed max.
size_t MqttDouble::publications(const char* topic, const Call** out, size_t max) const {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (calls[i].is_publish && strcmp(calls[i].topic, topic) == 0) {
            if (n < max) out[n] = &calls[i];
            ++n;
        }
    }
    return n;
}

void mqtt_double_start(MqttDouble* mqtt) {
    g_mqtt = mqtt;
    mqtt->queue = vesk_message_queue_alloc(4, sizeof(Job));
    mqtt->pubsub = vesk_pubsub_alloc();
    VeskThread* thread = vesk_thread_alloc_service("MqttSrv", 4096, client_thread, mqtt);
    vesk_thread_set_appid(thread, "mqtt");
    vesk_thread_start(thread);
    vesk_record_create(RECORD_MQTT, mqtt);
}

// The heap block is at least 1 byte, so a zero-size payload still has a pointer for the thread to
// free. The topic is cut to 47 characters and each text property to 127.
void mqtt_double_inject(MqttDouble* mqtt, const char* topic, const void* payload, size_t size,
                        const InjectedProperties& properties) {
    Job job = {};
    job.is_delivery = true;
    snprintf(job.topic, sizeof job.topic, "%s", topic);
    snprintf(job.response_topic, sizeof job.response_topic, "%s", properties.response_topic);
    snprintf(job.correlation_data, sizeof job.correlation_data, "%s", properties.correlation_data);
    job.expiry_interval = properties.expiry_interval;
    job.data = static_cast<uint8_t*>(memmgr_malloc(size ? size : 1));
    memcpy(job.data, payload, size);
    job.size = size;
    put(mqtt, &job);
}

}  // namespace mqtt_test

using mqtt_test::MqttDouble;

bool mqtt_publish(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size) {
    vesk_check(mqtt != nullptr && topic != nullptr && data != nullptr && size > 0 && qos <= 2);
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    // Cleared so a plain publish shows no properties. mqtt_publish_ex fills them in after calling
    // this.
    d->property_count = 0;
    mqtt_test::record(d, true, qos, topic, data, size);
    mqtt_test::Job job = {};
    job.lock = vesk_api_lock_alloc();
    mqtt_test::put(d, &job);
    vesk_api_lock_wait_and_release(job.lock);
    return !d->link_down;
}

MqttSubscription* mqtt_subscribe(Mqtt* mqtt, MqttQos qos, const char* topic,
                                 MqttSubscriptionCallback callback, void* context) {
    vesk_check(mqtt != nullptr && topic != nullptr && callback != nullptr && qos <= 2);
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    mqtt_test::record(d, false, qos, topic, nullptr, 0);
    vesk_check(d->subscription_count < 8);
    mqtt_test::Subscription& s = d->subscriptions[d->subscription_count++];
    snprintf(s.topic, sizeof s.topic, "%s", topic);
    s.qos = qos;
    s.callback = callback;
    s.context = context;
    return reinterpret_cast<MqttSubscription*>(&s);
}

const uint8_t* mqtt_message_get_data(const MqttMessage* message, size_t* size) {
    vesk_check(message != nullptr);
    if (size) *size = message->size;
    return message->data;
}

bool mqtt_publish_ex(Mqtt* mqtt, MqttQos qos, const char* topic, const uint8_t* data, size_t size,
                     const MqttProperty* properties, size_t count) {
    vesk_check(mqtt != nullptr && properties != nullptr && count > 0 && count <= 4);
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    // Publishes first, which clears property_count, and only then records the properties. The
    // expiry interval keeps its integer, and every other type keeps its text.
    const bool published = mqtt_publish(mqtt, qos, topic, data, size);
    d->property_count = count;
    for (size_t i = 0; i < count; ++i) {
        d->property_types[i] = properties[i].type;
        d->property_integers[i] = 0;
        d->property_texts[i][0] = 0;
        if (properties[i].type == MqttPropertyTypeExpiryInterval) {
            d->property_integers[i] = properties[i].integer;
        } else {
            snprintf(d->property_texts[i], sizeof d->property_texts[i], "%s", properties[i].text);
        }
    }
    return published;
}

MqttStatus mqtt_get_status(Mqtt* mqtt) {
    return reinterpret_cast<MqttDouble*>(mqtt)->status;
}

VeskPubSub* mqtt_get_pubsub(Mqtt* mqtt) {
    return reinterpret_cast<MqttDouble*>(mqtt)->pubsub;
}

void mqtt_message_get_topic(const MqttMessage* message, VeskString* out) {
    vesk_string_set_str(out, message->topic);
}

bool mqtt_message_get_string_property(const MqttMessage* message, MqttPropertyType type,
                                      VeskString* out) {
    vesk_check(type == MqttPropertyTypeResponseTopic || type == MqttPropertyTypeCorrelationData);
    const char* text = type == MqttPropertyTypeResponseTopic
                           ? message->properties->response_topic
                           : message->properties->correlation_data;
    // An empty text stands for an absent property, so false is returned and out is left unchanged.
    if (text[0] == 0) return false;
    vesk_string_set_str(out, text);
    return true;
}

bool mqtt_message_get_integer_property(const MqttMessage* message, MqttPropertyType type,
                                       uint32_t* out) {
    vesk_check(type == MqttPropertyTypeExpiryInterval);
    // An expiry of 0 counts as absent.
    if (message->properties->expiry_interval == 0) return false;
    *out = message->properties->expiry_interval;
    return true;
}

bool mqtt_request_link_pin(Mqtt* mqtt) {
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    ++d->pin_requests;
    // Every request is counted. It succeeds only while connected but not linked and with
    // pin_request_sent set.
    return d->status == MqttStatusConnectedNotLinked && d->pin_request_sent;
}

void mqtt_unlink(Mqtt* mqtt) {
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    ++d->unlinks;
    d->linked = false;
    d->session_id[0] = d->email[0] = d->user_id[0] = 0;
}

void mqtt_get_session_info(Mqtt* mqtt, MqttSessionInfo* info) {
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    vesk_string_set_str(info->session_id, d->session_id);
    vesk_string_set_str(info->email, d->email);
    vesk_string_set_str(info->user_id, d->user_id);
    info->is_valid = d->linked;
}

MqttProfileId mqtt_get_profile(Mqtt* mqtt, VeskString* custom_url) {
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    // The custom URL is written only for the Custom profile.
    if (custom_url != nullptr && d->profile == MqttProfileIdCustom)
        vesk_string_set_str(custom_url, d->custom_url);
    return d->profile;
}

bool mqtt_set_profile(Mqtt* mqtt, MqttProfileId profile_id, const char* custom_url) {
    vesk_check(profile_id <= MqttProfileIdCustom);
    auto* d = reinterpret_cast<MqttDouble*>(mqtt);
    d->profile = profile_id;
    // The URL is replaced only for Custom with a non-null URL; otherwise the previous one stays.
    // The call always succeeds.
    if (profile_id == MqttProfileIdCustom && custom_url != nullptr)
        snprintf(d->custom_url, sizeof d->custom_url, "%s", custom_url);
    return true;
}
