// The display streaming's thread; see mqtt_streaming.h.
//
// The MQTT thread turns requests and the connection's loss into Start and Stop messages and
// offers them to the service's queue without waiting (the mailbox of mqtt_streaming_control.h
// keeps what a full queue cannot take); the streaming thread applies them in order, runs the two
// timers and publishes the frames, a blocking call into the MQTT thread that the MQTT thread
// never waits on in return.
#include "mqtt_streaming.h"

#include <string.h>

#include <gui.h>
#include <mqtt.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>

#include "mqtt_streaming_control.h"

namespace {

constexpr char kTag[] = MQTT_STREAMING_TAG;
constexpr uint32_t kQueueLength = 4;
constexpr char kRequestTopic[] = "stream-request";
constexpr char kFrameTopic[] = "displays/front";
constexpr uint32_t kMailboxEvent = 1;

struct MqttStreamingSrv {
    VeskEventLoop* event_loop;
    VeskEventLoopTimer* frame_timer;    // periodic, while streaming
    VeskEventLoopTimer* timeout_timer;  // one-shot, the end of the stream
    VeskMessageQueue* api_queue;        // MqttStreamingApiMessage
    MqttStreamingMailbox mailbox;       // guarded by a critical section
    Mqtt* mqtt;
    Gui* gui;
    bool frames_running;  // the frame timer's state as this thread last set it
    uint8_t frame_buf[kGuiFrontFrameSize];
};

// ---- The MQTT thread's side: never waits.

// Queues the message, or keeps it in the mailbox when the queue is full or the mailbox already
// keeps one (so nothing overtakes it), and then wakes the loop, which takes it after the queue.
void offer(MqttStreamingSrv* streaming, const MqttStreamingApiMessage& message) {
    bool open;
    {
        VeskCriticalSection guard;
        open = mqtt_streaming_mailbox_is_open(&streaming->mailbox);
    }
    if (open && vesk_message_queue_put(streaming->api_queue, &message, 0) == VeskStatusOk) return;
    {
        VeskCriticalSection guard;
        mqtt_streaming_mailbox_keep(&streaming->mailbox, &message);
    }
    vesk_event_loop_set_custom_event(streaming->event_loop, kMailboxEvent);
}

void request_callback(const MqttMessage* message, void* context) {
    size_t size = 0;
    (void)mqtt_message_get_data(message, &size);
    uint32_t expiry = 0;
    const bool has_expiry =
        mqtt_message_get_integer_property(message, MqttPropertyTypeExpiryInterval, &expiry);
    offer(static_cast<MqttStreamingSrv*>(context),
          mqtt_streaming_request_from_message(size, has_expiry, expiry));
}

void mqtt_event_callback(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if (event->type != MqttEventTypeStatusChanged ||
        event->status_changed.status != MqttStatusNotConnected) {
        return;
    }
    vesk_log_error(kTag, "Connection lost");
    offer(static_cast<MqttStreamingSrv*>(context), {MqttStreamingApiMessageTypeStop, 0});
}

// ---- The streaming thread.

void send_frame(MqttStreamingSrv* streaming) {
    gui_lock(streaming->gui);
    memcpy(streaming->frame_buf, gui_display_get_frame_buffer(streaming->gui, GuiDisplayIdFront),
           sizeof streaming->frame_buf);
    gui_unlock(streaming->gui);
    // Refused while the device is not linked; the MQTT service logs it.
    (void)mqtt_publish(streaming->mqtt, MqttQosAtMostOnce, kFrameTopic, streaming->frame_buf,
                       sizeof streaming->frame_buf);
}

void frame_timer_callback(void* context) {
    send_frame(static_cast<MqttStreamingSrv*>(context));
}

void first_frame_callback(void* context) {
    auto* streaming = static_cast<MqttStreamingSrv*>(context);
    if (streaming->frames_running) send_frame(streaming);
}

void stop_frames(MqttStreamingSrv* streaming) {
    vesk_event_loop_timer_stop(streaming->frame_timer);
    streaming->frames_running = false;
}

void timeout_timer_callback(void* context) {
    vesk_log_info(kTag, "Stop (timeout)");
    stop_frames(static_cast<MqttStreamingSrv*>(context));
}

void apply(MqttStreamingSrv* streaming, const MqttStreamingApiMessage& message) {
    const MqttStreamingSteps steps = mqtt_streaming_steps(&message, streaming->frames_running);
    if (steps.stop) {
        vesk_log_info(kTag, "Stop");
        stop_frames(streaming);
        vesk_event_loop_timer_stop(streaming->timeout_timer);
        return;
    }
    if (steps.start_frames) {
        vesk_log_info(kTag, "Start");
        vesk_event_loop_timer_start(streaming->frame_timer, kMqttStreamingFramePeriodMs);
        streaming->frames_running = true;
        vesk_event_loop_pend_callback(streaming->event_loop, first_frame_callback, streaming);
    }
    if (steps.restart_timeout) {
        vesk_event_loop_timer_start(streaming->timeout_timer, steps.timeout_ms);
    }
}

void drain_queue(MqttStreamingSrv* streaming) {
    MqttStreamingApiMessage message;
    while (vesk_message_queue_get(streaming->api_queue, &message, 0) == VeskStatusOk) {
        apply(streaming, message);
    }
}

void api_queue_callback(void*, void* context) {
    drain_queue(static_cast<MqttStreamingSrv*>(context));
}

// The mailbox kept a request: what the queue holds came before it.
void mailbox_callback(uint32_t, void* context) {
    auto* streaming = static_cast<MqttStreamingSrv*>(context);
    drain_queue(streaming);
    MqttStreamingApiMessage message;
    bool kept;
    {
        VeskCriticalSection guard;
        kept = mqtt_streaming_mailbox_take(&streaming->mailbox, &message);
    }
    if (kept) apply(streaming, message);
}

MqttStreamingSrv* mqtt_streaming_alloc() {
    auto* streaming = static_cast<MqttStreamingSrv*>(memmgr_calloc(1, sizeof(MqttStreamingSrv)));
    streaming->event_loop = vesk_event_loop_alloc();
    streaming->frame_timer = vesk_event_loop_timer_alloc(
        streaming->event_loop, frame_timer_callback, VeskEventLoopTimerTypePeriodic, streaming);
    streaming->timeout_timer = vesk_event_loop_timer_alloc(
        streaming->event_loop, timeout_timer_callback, VeskEventLoopTimerTypeOnce, streaming);
    streaming->api_queue = vesk_message_queue_alloc(kQueueLength, sizeof(MqttStreamingApiMessage));
    vesk_event_loop_subscribe_message_queue(streaming->event_loop, streaming->api_queue,
                                            VeskEventLoopEventIn, api_queue_callback, streaming);
    vesk_event_loop_set_custom_event_callback(streaming->event_loop, mailbox_callback, streaming);
    streaming->mqtt = static_cast<Mqtt*>(vesk_record_open(RECORD_MQTT));
    streaming->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    vesk_pubsub_subscribe(mqtt_get_pubsub(streaming->mqtt), mqtt_event_callback, streaming);
    mqtt_subscribe(streaming->mqtt, MqttQosAtLeastOnce, kRequestTopic, request_callback, streaming);
    return streaming;
}

}  // namespace

int32_t mqtt_streaming_srv(void*) {
    MqttStreamingSrv* streaming = mqtt_streaming_alloc();
    for (;;) vesk_event_loop_run(streaming->event_loop);
}
