// The input service's object and the pieces its tests drive directly.
#pragma once

#include <atomic>

#include <vesk/core/event_loop.h>
#include <vesk/core/message_queue.h>

#include "input.h"
#include "input_timing.h"

// The co-processor's messages waiting for the service's loop, and how long its receiver waits
// for room when they are that many.
constexpr uint32_t kInputCoprocQueueSize = 32;
constexpr uint32_t kInputCoprocPutMs = 100;

struct InputPinState {
    VeskEventLoopTimer* press_timer;  // periodic, kInputPressTimerPeriodMs
    InputKeyTiming timing;            // the press's number and ticks
    InputKey key;
    Input* input;
};

struct Input {
    VeskPubSub* event_pubsub;  // also the record "input_events"
    VeskState* switch_pos;     // one InputSwitchPosition byte
    VeskEventLoop* event_loop;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;  // presses so far, over all keys
    // Channel-0 payloads refused (a wrong size, a button or position the device lacks) and those
    // of a device it does not know (ignored): outside input is logged and counted, never fatal.
    std::atomic<uint32_t> payloads_dropped;
    std::atomic<uint32_t> payloads_ignored;
    // The co-processor's messages as requests (one uint32_t of request bits each), in order.
    VeskMessageQueue* coproc_requests;
};

// The object with its loop (owned by the calling thread), pubsub, timers and switch state; the
// records are not created.
Input* input_alloc(void);
// The receiver of the co-processor's input channel (in the intercom's receive thread): decodes
// one payload into one set of requests, queued for the service's loop.
void input_coproc_rx(const uint8_t* data, size_t size, void* context);
