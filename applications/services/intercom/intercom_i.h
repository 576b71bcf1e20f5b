// The intercom's insides, shared by its files: the record and the channel slots, the link's
// constants and signal bits, and the functions each part offers the others.
//
//   intercom.cpp          creation and the public calls (channels, sending)
//   intercom_events.cpp   the link's events (in step or not, errors) and the error handling
//   intercom_sync.cpp     the IRQ line and the handshake
//   intercom_service.cpp  the service loop: the transmit path, its watchdog, re-announcements
//   intercom_rx.cpp       the receive thread: frames checked and delivered
//   intercom_meta.cpp     the Meta channel: readiness both ways
//
// Threads. "IntercomSrv" runs the event loop: the custom events (a handshake requested, a frame
// sent, a frame to send), the watchdog and every handshake. "IntercomRxSrv" validates and
// dispatches the received frames. Interrupts only set flags: the DMA's transmit-complete (a
// custom event), its receive-complete (a thread flag of the receive thread), the IRQ line's
// falling edge (a custom event). The sync semaphore hands the port between the two threads
// during a handshake; the transmit semaphore is the transmit path, whose holder owns tx_frame
// until the service reports the frame sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <vesk/core/event_flag.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>
#include <vesk_hal_serial.h>

#include "intercom.h"

constexpr char kTag[] = "IntercomSrv";
constexpr char kChannelTag[] = "IntercomChannel";
constexpr char kRecord[] = "intercom";

constexpr uint32_t kBaudRate = 11250000;
constexpr size_t kRxThreadStackSize = 2048;
constexpr int kInitialSyncAttempts = 10;
constexpr long kInitialSyncRetryMs = 500;
// One handshake step's budget, and each byte's write and drain within it.
constexpr uint32_t kSyncStepMs = 1000;
constexpr uint32_t kSyncByteTimeoutMs = 1000;
// After a successful handshake, before the transmit path opens.
constexpr uint32_t kSyncSettleMs = 100;
constexpr uint32_t kTxWatchdogMs = 1000;
constexpr uint32_t kUnrecoverableRepeatMs = 5000;
constexpr uint32_t kIrqPulseUs = 10;
// At a handshake the co-processor asked for, how long a reception under way may take to end: the
// co-processor stopped sending before it asked, so what it sent of a frame is already on the
// line (a whole frame takes under 1 ms at the link's rate).
constexpr uint32_t kSyncRxDrainMs = 2;
// Corrupted frames in a row that the link re-syncs after; the next one kills it.
constexpr uint8_t kFramingResyncLimit = 3;

// Bits of a channel's event flag.
constexpr uint32_t IntercomChannelFlagPeerReady = 1;

// Custom events of the service loop.
constexpr uint32_t IntercomCustomEventSyncRequested = 1;
constexpr uint32_t IntercomCustomEventFrameSent = 2;
constexpr uint32_t IntercomCustomEventDataAvailable = 4;
// A corrupted frame was received: the link re-syncs through the handshake.
constexpr uint32_t IntercomCustomEventFramingResync = 8;
// The co-processor has started over: this side's channels are announced again.
constexpr uint32_t IntercomCustomEventPeerRestarted = 16;

// Thread flags of the receive thread.
constexpr uint32_t IntercomThreadFlagFrameReceived = 1;
constexpr uint32_t IntercomThreadFlagSyncStarted = 2;
constexpr uint32_t IntercomThreadFlagSyncFinished = 4;
constexpr uint32_t kRxThreadFlags = IntercomThreadFlagFrameReceived |
                                    IntercomThreadFlagSyncStarted | IntercomThreadFlagSyncFinished;

// Who asked for a handshake after the first one (bits: both may be pending).
constexpr uint8_t kResyncPeer = 1;     // the co-processor, over the IRQ line
constexpr uint8_t kResyncFraming = 2;  // this side, after a corrupted frame

// One step of the handshake.
struct IntercomSyncSequence {
    uint8_t leader;
    uint32_t interval;  // ms between passes
    bool repeat_leader;
};

struct IntercomChannel {
    Intercom* intercom;
    VeskEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* callback_context;
};

struct Intercom {
    VeskThread* rx_thread;
    VeskSemaphore* sync_semaphore;
    VeskEventLoop* event_loop;
    VeskSemaphore* tx_semaphore;
    VeskEventLoopTimer* tx_timer;
    VeskHalSerialHandle* serial;
    VeskPubSub* pubsub;
    bool is_initial_sync_done;
    std::atomic<bool> error_handling_disabled;
    std::atomic<bool> is_in_sync;
    IntercomChannel handles[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;

    VeskThreadId rx_thread_id;
    // Service thread: the service holds the transmit path (closed from creation until the first
    // handshake succeeds, and after a failed one); a frame is being transmitted; handshakes
    // asked for and not run yet.
    bool tx_path_held;
    bool tx_in_flight;
    uint8_t pending_resync;
    // The IRQ line's interrupt is armed (service thread and the line's interrupt, in the
    // critical section).
    bool irq_armed;
    // Receive thread: a reception is under way; corrupted frames in a row.
    bool rx_receiving;
    uint8_t framing_resyncs;
    // Receive thread: the channels the co-processor has announced since it last started.
    uint16_t peer_announced;
    // Bit per channel: opened on this side (any thread); to be announced again by the service
    // after the co-processor started over (set by the receive thread, taken by the service).
    std::atomic<uint16_t> opened;
    std::atomic<uint16_t> announce_pending;
    // The link's counters (written by the service and the receive thread, logged at each
    // handshake): frames sent whole, valid frames received, corrupted frames.
    std::atomic<uint32_t> frames_sent;
    std::atomic<uint32_t> frames_received;
    std::atomic<uint32_t> frames_corrupted;
};

inline uint8_t intercom_channel_index(const IntercomChannel* channel) {
    return static_cast<uint8_t>(channel - channel->intercom->handles);
}

// intercom_events.cpp: the in-step state published; a link error handled (only logged while
// error handling is disabled, else the unrecoverable state in the calling thread); the received
// frame written to the log.
void intercom_publish_sync_state(Intercom* intercom, bool is_in_sync);
void intercom_error_handler(Intercom* intercom, IntercomError error);
void intercom_dump_frame(const IntercomFrame* frame);

// intercom_sync.cpp: the co-processor told that a handshake follows (the IRQ line pulsed); one
// handshake in the service thread, which holds the transmit path; a handshake after the first
// asked for (`reason`: kResyncPeer, kResyncFraming), run once the transmit path is free.
void intercom_sync_request(Intercom* intercom);
bool intercom_try_sync(Intercom* intercom);
void intercom_request_resync(Intercom* intercom, uint8_t reason);
void intercom_resync(Intercom* intercom);

// intercom_service.cpp: the service loop's callbacks, the frame in tx_frame handed to it, and
// the serial transmit callback (interrupt context).
void intercom_custom_event_callback(uint32_t events, void* context);
void intercom_tx_timer_callback(void* context);
void intercom_do_tx(Intercom* intercom);
void intercom_serial_tx_callback(VeskHalSerialHandle* handle, uint32_t events, void* context);

// intercom_rx.cpp: the receive thread and the serial receive callback (interrupt context).
int32_t intercom_rx_thread(void* context);
void intercom_serial_rx_callback(VeskHalSerialHandle* handle, uint32_t events, void* context);

// intercom_meta.cpp: the Meta slot's receiver; a channel's announcement (waits for the transmit
// path); the ChannelReady for `id` written into tx_frame and logged (by the holder of the path).
void intercom_meta_rx_callback(const uint8_t* data, size_t size, void* context);
void intercom_channel_send_ready(IntercomChannel* channel);
void intercom_meta_encode_ready(Intercom* intercom, uint8_t id);
