// The event loop: the single dispatcher of a thread.
//
// A thread allocates a loop, subscribes the primitives it waits on (message queues, stream
// buffers, semaphores, event flags), adds timers, a periodic tick, pending calls and custom event
// bits, and runs it until it is stopped. Everything the loop calls runs in its thread, one call at
// a time. Each turn serves at most one subscribed object and at most one timer (or the tick), but
// every pending call, so no source starves the others.
//
// Stopping keeps what was pending: running the loop again serves the subscribed objects that had
// signalled, the timer requests, the pending calls and the custom events collected meanwhile.
#pragma once

#include <stdint.h>

#include "event_flag.h"
#include "event_loop_link.h"
#include "message_queue.h"
#include "semaphore.h"
#include "vesk_stream_buffer.h"

typedef struct VeskEventLoop VeskEventLoop;
typedef struct VeskEventLoopTimer VeskEventLoopTimer;

typedef enum : uint8_t {
    VeskEventLoopStateStopped = 0,
    VeskEventLoopStateRunning = 1,
} VeskEventLoopState;

// Wake reasons, in notification word 2 of the owner thread.
typedef enum : uint32_t {
    VeskEventLoopFlagEvent = 1,
    VeskEventLoopFlagStop = 2,
    VeskEventLoopFlagTimer = 4,
    VeskEventLoopFlagPending = 8,
    VeskEventLoopFlagCustom = 16,
} VeskEventLoopFlag;

typedef enum : uint8_t {
    VeskEventLoopProcessStatusComplete = 0,
    VeskEventLoopProcessStatusIncomplete = 1,
    VeskEventLoopProcessStatusFreeLater = 2,
} VeskEventLoopProcessStatus;

typedef enum : uint8_t {
    VeskEventLoopTimerTypeOnce = 0,
    VeskEventLoopTimerTypePeriodic = 1,
} VeskEventLoopTimerType;

typedef enum : uint8_t {
    VeskEventLoopTimerRequestNone = 0,
    VeskEventLoopTimerRequestStart = 1,
    VeskEventLoopTimerRequestStop = 2,
    VeskEventLoopTimerRequestFree = 3,
} VeskEventLoopTimerRequest;

typedef void (*VeskEventLoopEventCallback)(void* object, void* context);
typedef void (*VeskEventLoopPendingCallback)(void* context);
typedef void (*VeskEventLoopTickCallback)(void* context);
typedef void (*VeskEventLoopCustomEventCallback)(uint32_t events, void* context);
typedef void (*VeskEventLoopTimerCallback)(void* context);

// Owner-thread operations (a crash from any other thread).
VeskEventLoop* vesk_event_loop_alloc(void);
void vesk_event_loop_free(VeskEventLoop* loop);
void vesk_event_loop_run(VeskEventLoop* loop);

void vesk_event_loop_subscribe_message_queue(VeskEventLoop* loop, VeskMessageQueue* queue,
                                             VeskEventLoopEvent event,
                                             VeskEventLoopEventCallback callback, void* context);
void vesk_event_loop_subscribe_stream_buffer(VeskEventLoop* loop, VeskStreamBuffer* buffer,
                                             VeskEventLoopEvent event,
                                             VeskEventLoopEventCallback callback, void* context);
void vesk_event_loop_subscribe_semaphore(VeskEventLoop* loop, VeskSemaphore* semaphore,
                                         VeskEventLoopEvent event,
                                         VeskEventLoopEventCallback callback, void* context);
void vesk_event_loop_subscribe_event_flag(VeskEventLoop* loop, VeskEventFlag* flag,
                                          VeskEventLoopEvent event,
                                          VeskEventLoopEventCallback callback, void* context);
void vesk_event_loop_object_subscribe(VeskEventLoop* loop, void* object,
                                      const VeskEventLoopContract* contract,
                                      VeskEventLoopEvent event, VeskEventLoopEventCallback callback,
                                      void* context);
void vesk_event_loop_unsubscribe(VeskEventLoop* loop, void* object);
bool vesk_event_loop_is_subscribed(VeskEventLoop* loop, void* object);

void vesk_event_loop_pend_callback(VeskEventLoop* loop, VeskEventLoopPendingCallback callback,
                                   void* context);
void vesk_event_loop_set_custom_event_callback(VeskEventLoop* loop,
                                               VeskEventLoopCustomEventCallback callback,
                                               void* context);
// A tick every `interval` ticks; a null callback switches it off.
void vesk_event_loop_tick_set(VeskEventLoop* loop, uint32_t interval,
                              VeskEventLoopTickCallback callback, void* context);

VeskEventLoopTimer* vesk_event_loop_timer_alloc(VeskEventLoop* loop,
                                                VeskEventLoopTimerCallback callback,
                                                VeskEventLoopTimerType type, void* context);
// Requests take effect in the loop's next turn.
void vesk_event_loop_timer_start(VeskEventLoopTimer* timer, uint32_t interval);
void vesk_event_loop_timer_restart(VeskEventLoopTimer* timer);
void vesk_event_loop_timer_stop(VeskEventLoopTimer* timer);
void vesk_event_loop_timer_free(VeskEventLoopTimer* timer);

// From any thread.
uint32_t vesk_event_loop_timer_get_remaining_time(VeskEventLoopTimer* timer);
uint32_t vesk_event_loop_timer_get_interval(VeskEventLoopTimer* timer);
bool vesk_event_loop_timer_is_running(VeskEventLoopTimer* timer);

// From any thread or interrupt.
void vesk_event_loop_stop(VeskEventLoop* loop);
void vesk_event_loop_set_custom_event(VeskEventLoop* loop, uint32_t events);

// The thread signal callback a loop installs: VeskSignalExit stops the loop.
bool vesk_event_loop_signal_callback(uint32_t signal, void* arg, void* context);
