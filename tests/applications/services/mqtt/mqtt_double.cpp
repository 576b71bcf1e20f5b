#include "mqtt_double.h"

#include <stdio.h>
#include <string.h>

#include <vesk/core/api_lock.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

struct MqttMessage {
    const uint8_t* data;
    size_t size;
};

namespace mqtt_test {
namespace {

// A job of the client's thread: send a publication (the caller waits on `lock`) or deliver a
// received message.
struct Job {
    bool is_delivery;
    char topic[48];
    uint8_t* data;  // system heap, freed by the thread
    size_t size;
    VeskApiLock lock;
};

MqttDouble* g_mqtt = nullptr;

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

int32_t client_thread(void* context) {
    auto* mqtt = static_cast<MqttDouble*>(context);
    for (;;) {
        Job job;
        vesk_check(vesk_message_queue_get(mqtt->queue, &job, VeskWaitForever) == VeskStatusOk);
        if (job.is_delivery) {
            for (size_t i = 0; i < mqtt->subscription_count; ++i) {
                const Subscription& s = mqtt->subscriptions[i];
                if (strcmp(s.topic, job.topic) != 0) continue;
                const MqttMessage message = {job.data, job.size};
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

void put(MqttDouble* mqtt, Job* job) {
    vesk_check(vesk_message_queue_put(mqtt->queue, job, VeskWaitForever) == VeskStatusOk);
}

}  // namespace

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
    VeskThread* thread = vesk_thread_alloc_service("MqttSrv", 4096, client_thread, mqtt);
    vesk_thread_set_appid(thread, "mqtt");
    vesk_thread_start(thread);
    vesk_record_create(RECORD_MQTT, mqtt);
}

void mqtt_double_inject(MqttDouble* mqtt, const char* topic, const void* payload, size_t size) {
    Job job = {};
    job.is_delivery = true;
    snprintf(job.topic, sizeof job.topic, "%s", topic);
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
