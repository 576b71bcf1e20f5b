// The intercom: the framed serial link to the co-processor on USART1, twelve channels over one
// port. It delivers a frame only when its 16-bit check is right, sends nothing on a channel
// until the co-processor has announced that it listens there, and brings a link that lost step
// back into step by a byte handshake that either side may ask for over the shared IRQ line.
//
// The service runs as "IntercomSrv" and publishes the record "intercom" (an Intercom); a second
// thread, "IntercomRxSrv", receives the frames. The frame and every channel's payloads are in
// intercom_records.h.
//
// Users open their channel (which announces it to the co-processor) and write with intercom_tx.
// A received payload holds at most 1019 bytes and is valid only during the receive callback,
// which runs in "IntercomRxSrv": reception waits until it returns, so a receiver copies or
// queues and returns quickly, and never waits without limit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <intercom_records/intercom_records.h>
#include <vesk/core/pubsub.h>

#define RECORD_INTERCOM "intercom"

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

// A received payload: `size` bytes at `data` (inside the receive frame), and the context given
// with the callback.
typedef void (*IntercomRxCallback)(const uint8_t* data, size_t size, void* context);

typedef enum : uint8_t {
    IntercomEventTypeError = 0,
    IntercomEventTypeSyncStateChanged = 1,
} IntercomEventType;

// Published on the intercom's pubsub.
typedef struct {
    IntercomEventType type;
    union {
        const char* message;  // Error: the error's text
        bool is_in_sync;      // SyncStateChanged
    };
} IntercomEvent;

typedef enum : uint8_t {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

// The service's entry (the service table's "IntercomSrv"): with the backup-SRAM Debug flag set
// it first resets the co-processor ("917 was reset"); then it brings the link up and runs its
// event loop for ever.
int32_t intercom_srv(void* context);

// Binds the receiver of channel `channel_id` (below Meta) and announces the channel to the
// co-processor; blocks until the transmit path is free, so before the link's first handshake it
// waits. `callback` may be null for a channel that only sends; a context without a callback is
// a broken invariant.
IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context);
// Replaces the receiver of an open channel.
void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback,
                                   void* context);

// Sends `size` bytes on the channel, in frames of at most 1019 bytes, each delivered to the
// peer's receiver separately. `timeout_ms` covers the whole call (VeskWaitForever: no limit):
// waiting for the co-processor's announcement of the channel, then for the transmit path before
// each frame. Returns the bytes handed to the link: 0 when the co-processor never announced the
// channel in time, fewer than `size` when the transmit path did not come free in time. Null
// arguments or a size of 0 are broken invariants.
size_t intercom_tx(IntercomChannel* channel, const uint8_t* data, size_t size, uint32_t timeout_ms);

// The pubsub of IntercomEvent.
VeskPubSub* intercom_get_pubsub(Intercom* intercom);

// While disabled, link errors are only logged ("Intercom error in disabled state: %d") and the
// link goes on: the co-processor's flasher disables it for a reflash. Enabled from the start.
void intercom_error_handling_disable(Intercom* intercom);
void intercom_error_handling_enable(Intercom* intercom);
