// The input service's thread: the co-processor's messages and the injected requests become
// custom event bits of the service's loop (set from any thread), and the loop's handler runs
// each key's timing (input_timing.h), publishes the events and keeps the switch's position. Log
// lines are tagged "Input"; every published event is logged at debug level.
#include <inttypes.h>
#include <new>

#include <intercom.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/record.h>

#include "input_decode.h"
#include "input_i.h"

namespace {

constexpr char kTag[] = "Input";

void publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    const InputEvent event = {key, type, 0, sequence};
    vesk_log_debug(kTag, "%s %s %" PRIu32, input_get_key_name(key), input_get_type_name(type),
                   sequence);
    vesk_pubsub_publish(input->event_pubsub, &event);
}

void press(InputPinState* pin) {
    Input* input = pin->input;
    ++input->sequence;
    input_timing_press(&pin->timing, input->sequence);
    publish(input, pin->key, InputTypePress, pin->timing.sequence);
    vesk_event_loop_timer_start(pin->press_timer, kInputPressTimerPeriodMs);
    if (pin->key >= kInputKeySwitchFirst) {
        const uint8_t position = static_cast<uint8_t>(pin->key - kInputKeySwitchFirst);
        vesk_state_set(input->switch_pos, &position);
    }
}

// A release of a key that is not held (its press already ended) is no change: nothing is published.
void release(InputPinState* pin) {
    if (!pin->timing.held) return;
    vesk_event_loop_timer_stop(pin->press_timer);
    if (input_timing_release(&pin->timing))
        publish(pin->input, pin->key, InputTypeShort, pin->timing.sequence);
    publish(pin->input, pin->key, InputTypeRelease, pin->timing.sequence);
}

void on_press_timer(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    const InputType type = input_timing_tick(&pin->timing);
    if (type != InputTypeMAX) publish(pin->input, pin->key, type, pin->timing.sequence);
}

// One set of requests, key by key in key order.
void serve(Input* input, uint32_t events) {
    for (uint8_t key = 0; key < InputKeyMAX; ++key) {
        InputPinState* pin = &input->pin_states[key];
        InputStep steps[2];
        const size_t count = input_timing_order(pin->timing, events & input_press_bit(key),
                                                events & input_release_bit(key), steps);
        for (size_t i = 0; i < count; ++i) {
            if (steps[i] == InputStepPress) {
                press(pin);
            } else {
                release(pin);
            }
        }
    }
}

// The requests injected since the last turn (merged bits).
void on_requests(uint32_t events, void* context) {
    serve(static_cast<Input*>(context), events);
}

// The co-processor's messages, one set of requests each, in the order they came: a press and a
// release that came before the loop's turn stay two changes.
void on_coproc_requests(void* object, void* context) {
    auto* input = static_cast<Input*>(context);
    uint32_t requests = 0;
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &requests, 0) ==
           VeskStatusOk) {
        serve(input, requests);
    }
}

void request(Input* input, InputKey key, uint32_t bits) {
    vesk_check(input != nullptr && key < InputKeyMAX);
    vesk_event_loop_set_custom_event(input->event_loop, bits);
}

}  // namespace

Input* input_alloc(void) {
    auto* input = static_cast<Input*>(memmgr_calloc(1, sizeof(Input)));
    vesk_check(input != nullptr);
    new (&input->payloads_dropped) std::atomic<uint32_t>(0);
    new (&input->payloads_ignored) std::atomic<uint32_t>(0);
    input->event_pubsub = vesk_pubsub_alloc();
    input->event_loop = vesk_event_loop_alloc();
    for (uint8_t key = 0; key < InputKeyMAX; ++key) {
        InputPinState* pin = &input->pin_states[key];
        pin->key = static_cast<InputKey>(key);
        pin->input = input;
        pin->press_timer = vesk_event_loop_timer_alloc(input->event_loop, on_press_timer,
                                                       VeskEventLoopTimerTypePeriodic, pin);
    }
    vesk_event_loop_set_custom_event_callback(input->event_loop, on_requests, input);
    input->coproc_requests = vesk_message_queue_alloc(kInputCoprocQueueSize, sizeof(uint32_t));
    vesk_event_loop_subscribe_message_queue(input->event_loop, input->coproc_requests,
                                            VeskEventLoopEventIn, on_coproc_requests, input);
    input->switch_pos = vesk_state_alloc(sizeof(uint8_t));
    const uint8_t unknown = InputSwitchPositionMAX;
    vesk_state_set(input->switch_pos, &unknown);
    return input;
}

void input_coproc_rx(const uint8_t* data, size_t size, void* context) {
    auto* input = static_cast<Input*>(context);
    uint32_t requests = 0;
    switch (input_decode_payload({data, size}, &requests)) {
        case InputDecodeOk:
            // A full queue holds the link's receiver (and through RTS the co-processor) for a
            // while; a message that still finds no room is logged and counted.
            if (vesk_message_queue_put(input->coproc_requests, &requests, kInputCoprocPutMs) !=
                VeskStatusOk) {
                ++input->payloads_dropped;
                vesk_log_warn(kTag, "Input queue full, message dropped");
            }
            return;
        case InputDecodeWrongSize:
            ++input->payloads_dropped;
            vesk_log_warn(kTag, "Input message of %u bytes, dropped", static_cast<unsigned>(size));
            return;
        case InputDecodeOutOfRange:
            ++input->payloads_dropped;
            vesk_log_warn(kTag, "Input message out of range (device %u, %02X %02X), dropped",
                          data[0], data[2], data[3]);
            return;
        case InputDecodeUnknownDevice:
            ++input->payloads_ignored;
            return;
    }
}

int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    vesk_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    auto* intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    // Blocks until the link's first handshake.
    intercom_channel_open(intercom, IntercomChannelIdInput, input_coproc_rx, input);
    vesk_record_create(RECORD_INPUT, input);
    vesk_event_loop_run(input->event_loop);
    return 0;
}

void input_key_press(Input* input, InputKey key) {
    request(input, key, input_press_bit(key));
}

void input_key_release(Input* input, InputKey key) {
    request(input, key, input_release_bit(key));
}

void input_key_toggle(Input* input, InputKey key) {
    request(input, key, input_press_bit(key) | input_release_bit(key));
}

VeskState* input_get_switch_pos(Input* input) {
    vesk_check(input != nullptr);
    return input->switch_pos;
}
