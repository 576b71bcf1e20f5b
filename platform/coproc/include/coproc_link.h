// The co-processor's side of the intercom link: a board model on the other end of USART1 and of
// the shared IRQ line (PA0), speaking the same 1024-byte frames, check and handshake as the
// device, read and written by the model's own codec (coproc_wire.h).
//
// What it does. It is the line's peer from coproc_link_start on, and fits the line's pull-up.
//   - Handshake: a falling edge that the device drives on the IRQ line starts one; each 0x55
//     received is echoed, then the 0xAA, after which the model is in step and takes frames. It
//     asks for a handshake itself by pulling the line low (coproc_link_request_resync); a
//     handshake aborts what it had put on the wire and not yet delivered, as the co-processor's
//     transmitter would be stopped. A request that no handshake follows within 50 ms is made
//     again.
//   - Readiness: after the first handshake it sends one ChannelReady on the Meta channel for each
//     channel it receives on (1 to 8 unless set otherwise), and it sends nothing on a channel
//     until the device's ChannelReady for it has come; frames queued before wait for it.
//   - A reset of the main processor alone leaves the co-processor running: the device starts its
//     link afresh (a handshake of its own, then its channels announced again), and a second
//     ChannelReady for a channel as the first frame after the device's own handshake tells the
//     model so. The model then forgets the device's
//     announcements, drops what it had queued for the device's last run and announces its own
//     channels again; its services start over with the device's new announcements.
//   - Sending: one frame on the wire at a time, from the last echo of a handshake on; what the
//     device cannot take yet its RTS holds (CTS to the model). The model sees the device only
//     through the wire and the lines, as the co-processor does.
//   - Receiving: every whole frame is checked; Meta frames are its own, the others go to the
//     receiver set with coproc_link_set_receiver (in the context that moved the bytes, the
//     model's lock released; it must return at once and may call the functions below).
//
// Faults (coproc_link_inject, and the control channel's "coproc" verb): the next frame sent with a
// bad check, or with data_size 1020; CTS held (the device's transmitter stalls); the handshake
// left unanswered, or answered with wrong bytes; a re-sync request, now, as the next handshake
// ends, or after every N frames sent; a frame on a channel number past the table; a frame on a
// channel the device never opened (both bypass the readiness rule).
//
// Contexts: the functions may be called from any host context but never from a firmware one
// that holds the processor while waiting for the model. The model holds no lock of its own while
// it calls another model (the USART port, the DMA controller, the IRQ line) or the receiver.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim_model.h"

extern const SimModel coproc_model;

// A frame the model received on one of the channels below Meta (model context).
typedef void (*CoprocLinkReceiver)(uint8_t channel, const uint8_t* data, size_t size,
                                   void* context);
// The device's ChannelReady for `channel` (below Meta) has come (model context, after the model
// has noted it: a frame queued from here on that channel may leave).
typedef void (*CoprocLinkDeviceReady)(uint8_t channel);

// The model on USART1 and the IRQ line, in its power-on state (nothing announced either way).
void coproc_link_start(void);
void coproc_link_stop(void);
// The channels the model announces it receives on (bit per channel; default 1 to 8).
void coproc_link_set_listening(uint16_t channel_mask);
void coproc_link_set_receiver(CoprocLinkReceiver receiver, void* context);
// Who hears of the device's announcements (the services; none by default).
void coproc_link_set_device_ready(CoprocLinkDeviceReady on_device_ready);

// Queues one frame of `size` bytes (at most 1019) on `channel`; sent once the device has
// announced the channel. False when the queue is full.
bool coproc_link_send(uint8_t channel, const uint8_t* data, size_t size);
// The same, ahead of every frame queued (a report that must come first on its channel).
bool coproc_link_send_first(uint8_t channel, const uint8_t* data, size_t size);
// The device has announced `channel` (its ChannelReady came).
bool coproc_link_device_ready(uint8_t channel);

typedef enum : uint8_t {
    // The next frame sent on a channel (not a Meta frame) has a wrong check, or says data_size
    // 1020; it is not sent again.
    CoprocLinkFaultBadCheck = 0,
    CoprocLinkFaultOversize = 1,
    CoprocLinkFaultCtsStall = 2,          // CTS held until cleared (arg 0 clears it)
    CoprocLinkFaultSilentHandshake = 3,   // leader bytes unanswered until cleared (arg 0)
    CoprocLinkFaultResync = 4,            // the IRQ line pulled low: a handshake is asked for
    CoprocLinkFaultChannelPastTable = 5,  // one 4-byte frame on channel `arg` (12 or more)
    CoprocLinkFaultUnopenedChannel = 6,   // one 4-byte frame on channel `arg`, ready or not
    // Each leader byte answered with a wrong byte (0x5A, 0xA5) until cleared (arg 0).
    CoprocLinkFaultWrongEcho = 7,
    // A re-sync request as soon as the next handshake ends: the model is in step once it has
    // echoed the last leader, before the device has read that echo.
    CoprocLinkFaultResyncOnLink = 8,
    // A re-sync request after every `arg` frames the model has sent whole (arg 0 stops them).
    CoprocLinkFaultResyncEvery = 9,
} CoprocLinkFault;
void coproc_link_inject(CoprocLinkFault fault, uint32_t arg = 1);

struct CoprocLinkStats {
    uint32_t handshakes;         // handshakes completed
    uint64_t frames_sent;        // frames put on the wire whole (the faults' included)
    uint64_t frames_aborted;     // frames withdrawn from the wire by a handshake
    uint64_t frames_received;    // valid frames from the device
    uint64_t bad_frames;         // frames from the device that failed their check or size
    uint64_t wrong_echoes;       // leader bytes answered wrongly (the wrong-echo fault)
    uint32_t requests_repeated;  // re-sync requests made again after 50 ms without a handshake
    uint32_t device_restarts;    // the device's link started afresh (a channel announced twice)
    size_t queued;               // frames waiting to be sent
};
CoprocLinkStats coproc_link_stats(void);
