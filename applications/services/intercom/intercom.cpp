// The intercom: the record, the channels and their transmit path, the service loop with its
// transmit watchdog, the receive thread, the handshake over the port and the IRQ line, and the
// link's error handling.
//
// Threads. "IntercomSrv" runs the event loop: the custom events (a handshake requested, a frame
// sent, a frame to send), the watchdog and every handshake. "IntercomRxSrv" validates and
// dispatches the received frames. Interrupts only set flags: the DMA's transmit-complete (a
// custom event), its receive-complete (a thread flag of the receive thread), the IRQ line's
// falling edge (a custom event). The sync semaphore hands the port between the two threads
// during a handshake; the transmit semaphore is the transmit path, whose holder owns tx_frame
// until the service reports the frame sent.
#include "intercom.h"

#include <stdio.h>

#include <atomic>
#include <new>

#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/event_flag.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_power.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_serial.h>
#include <vesk_hal_serial_control.h>

namespace {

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
constexpr IntercomSyncSequence intercom_sync_sequences[] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

}  // namespace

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

namespace {

const char* error_text(IntercomError error) {
    switch (error) {
        case IntercomErrorSync:
            return "Externally requested sync failed";
        case IntercomErrorFraming:
            return "Corrupted frame received";
        case IntercomErrorTransmit:
            return "Other side has died";
    }
    return "Unknown error";
}

uint8_t channel_index(const IntercomChannel* channel) {
    return static_cast<uint8_t>(channel - channel->intercom->handles);
}

void publish_sync_state(Intercom* intercom, bool is_in_sync) {
    intercom->is_in_sync = is_in_sync;
    IntercomEvent event{};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = is_in_sync;
    vesk_pubsub_publish(intercom->pubsub, &event);
}

// The link is dead until the device restarts: the error, published and logged every 5 s.
[[noreturn]] void intercom_unrecoverable_error(Intercom* intercom, const char* text) {
    for (;;) {
        IntercomEvent event{};
        event.type = IntercomEventTypeError;
        event.message = text;
        vesk_pubsub_publish(intercom->pubsub, &event);
        vesk_log_error(kTag, "%s", text);
        vesk_delay_ms(kUnrecoverableRepeatMs);
    }
}

// The received frame on the log, whole: header, the 1019 payload bytes 32 to a line, the check.
void intercom_dump_frame(const IntercomFrame* frame) {
    char line[3 * 32 + 4];
    snprintf(line, sizeof line, "chan : %hhu\r\nsize : %hu\r\ndata : \r\n",
             intercom_frame_channel(frame), intercom_frame_data_size(frame));
    vesk_log_puts(line);
    const uint8_t* data = frame->bytes + kIntercomFrameDataOffset;
    size_t used = 0;
    for (size_t i = 0; i < kIntercomFrameDataMax; ++i) {
        if (i > 0 && i % 32 == 0) {
            snprintf(line + used, sizeof line - used, "\r\n");
            vesk_log_puts(line);
            used = 0;
        }
        used += static_cast<size_t>(snprintf(line + used, sizeof line - used, "%02X ", data[i]));
    }
    vesk_log_puts(line);
    snprintf(line, sizeof line, "\r\ncheck: 0x%04X\r\n", intercom_frame_stored_check(frame));
    vesk_log_puts(line);
}

// A link error: only logged while error handling is disabled; otherwise the out-of-sync event
// (when the link was in sync) and the unrecoverable state in the calling thread.
void intercom_error_handler(Intercom* intercom, IntercomError error) {
    if (intercom->error_handling_disabled) {
        vesk_log_error(kTag, "Intercom error in disabled state: %d", static_cast<int>(error));
        return;
    }
    if (error == IntercomErrorFraming) intercom_dump_frame(&intercom->rx_frame);
    if (intercom->is_in_sync) publish_sync_state(intercom, false);
    intercom_unrecoverable_error(intercom, error_text(error));
}

// ---- The IRQ line ---------------------------------------------------------------------------

void intercom_gpio_irq_callback(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    // One request per armed line: the next handshake re-arms it when it succeeds.
    vesk_hal_gpio_remove_int_callback(&gpio_917_irq);
    intercom->irq_armed = false;
    vesk_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventSyncRequested);
}

// An edge latched before the line is armed (this side's own pulse, which the line's triggers
// still saw) is no request of the co-processor's: the pending bits are cleared as it opens.
void intercom_irq_arm(Intercom* intercom) {
    vesk_hal_gpio_init_simple(&gpio_917_irq, GpioModeInterruptFall);
    VeskCriticalSection critical;
    if (intercom->irq_armed) return;
    vesk_hal_gpio_add_int_callback(&gpio_917_irq, intercom_gpio_irq_callback, intercom);
    vesk_hal_gpio_disable_int_callback(&gpio_917_irq);
    vesk_hal_gpio_enable_int_callback(&gpio_917_irq);
    intercom->irq_armed = true;
}

void intercom_irq_disarm(Intercom* intercom) {
    VeskCriticalSection critical;
    if (!intercom->irq_armed) return;
    vesk_hal_gpio_remove_int_callback(&gpio_917_irq);
    intercom->irq_armed = false;
}

// Tells the co-processor that a handshake follows: the line pulled low for 10 us (open drain),
// let go, then an input without pull. The line's own interrupt is disarmed first, so the pulse
// is not taken for a request of the co-processor's.
void intercom_sync_request(Intercom* intercom) {
    intercom_irq_disarm(intercom);
    vesk_hal_gpio_write(&gpio_917_irq, true);
    vesk_hal_gpio_init_simple(&gpio_917_irq, GpioModeOutputOpenDrain);
    vesk_hal_gpio_write(&gpio_917_irq, false);
    vesk_delay_us(kIrqPulseUs);
    vesk_hal_gpio_write(&gpio_917_irq, true);
    vesk_hal_gpio_init_simple(&gpio_917_irq, GpioModeInput);
}

// ---- The handshake --------------------------------------------------------------------------

// One step, byte-wise on the port: pass after pass for at most 1000 ms, the leader sent (every
// pass when repeated, else on the first), then one byte read if one has come: the leader back
// ends the step with success, any other byte is dropped.
bool intercom_sync_sequence(Intercom* intercom, const IntercomSyncSequence& sequence) {
    const uint32_t start = vesk_get_tick();
    bool first = true;
    while (vesk_get_tick() - start < kSyncStepMs) {
        if (first || sequence.repeat_leader) {
            first = false;
            if (vesk_hal_serial_tx(intercom->serial, &sequence.leader, 1, kSyncByteTimeoutMs) !=
                1) {
                return false;
            }
            if (!vesk_hal_serial_tx_wait_complete(intercom->serial, kSyncByteTimeoutMs)) {
                return false;
            }
        }
        if (vesk_hal_serial_rx_available(intercom->serial) &&
            vesk_hal_serial_rx(intercom->serial) == sequence.leader) {
            return true;
        }
        vesk_delay_ms(sequence.interval);
    }
    return false;
}

// The handshake, in the service thread, which holds the transmit path. The receive thread gives
// up the port for it and takes it back after, whatever the result.
bool intercom_try_sync(Intercom* intercom) {
    vesk_thread_flags_set(intercom->rx_thread_id, IntercomThreadFlagSyncStarted);
    vesk_check(vesk_semaphore_acquire(intercom->sync_semaphore, VeskWaitForever) == VeskStatusOk);
    // Bytes that came before the handshake (a frame cut short by it) are no answer to it.
    vesk_hal_serial_clear(intercom->serial, VeskHalSerialDirectionRx);
    bool synced = true;
    for (const IntercomSyncSequence& sequence : intercom_sync_sequences) {
        if (!intercom_sync_sequence(intercom, sequence)) {
            synced = false;
            break;
        }
    }
    if (synced) {
        intercom_irq_arm(intercom);
        // Only the transmitter is flushed: every stray echo came before the last one, and what
        // follows it is the co-processor's first frame, which it may send at once (RTS holds the
        // rest until reception runs again).
        vesk_hal_serial_clear(intercom->serial, VeskHalSerialDirectionTx);
        publish_sync_state(intercom, true);
        vesk_log_debug(kTag, "In sync: frames sent %lu, received %lu, corrupted %lu",
                       static_cast<unsigned long>(intercom->frames_sent.load()),
                       static_cast<unsigned long>(intercom->frames_received.load()),
                       static_cast<unsigned long>(intercom->frames_corrupted.load()));
        intercom->is_initial_sync_done = true;
        vesk_delay_ms(kSyncSettleMs);
        intercom->tx_path_held = false;
        vesk_check(vesk_semaphore_release(intercom->tx_semaphore) == VeskStatusOk);
    } else if (intercom->is_initial_sync_done) {
        intercom_error_handler(intercom, IntercomErrorSync);
    }
    vesk_thread_flags_set(intercom->rx_thread_id, IntercomThreadFlagSyncFinished);
    vesk_check(vesk_semaphore_acquire(intercom->sync_semaphore, VeskWaitForever) == VeskStatusOk);
    return synced;
}

// A handshake after the first, once the service holds the transmit path. The last frame leaves
// the transmitter whole before it; one that this side asks for is announced on the IRQ line.
void intercom_resync(Intercom* intercom) {
    const uint8_t reasons = intercom->pending_resync;
    intercom->pending_resync = 0;
    vesk_hal_serial_tx_wait_complete(intercom->serial, kSyncByteTimeoutMs);
    if (reasons & kResyncFraming) intercom_sync_request(intercom);
    intercom_try_sync(intercom);
}

// A handshake asked for: at once when the transmit path is free (or the service holds it
// already), else after the frame that holds it has been sent, so that the handshake's bytes
// never interleave with a frame's.
void intercom_request_resync(Intercom* intercom, uint8_t reason) {
    intercom->pending_resync |= reason;
    if (intercom->tx_in_flight) return;
    if (!intercom->tx_path_held) {
        if (vesk_semaphore_acquire(intercom->tx_semaphore, 0) != VeskStatusOk) return;
        intercom->tx_path_held = true;
    }
    intercom_resync(intercom);
}

// ---- The service loop -----------------------------------------------------------------------

void intercom_on_data_available(Intercom* intercom) {
    intercom->tx_in_flight = true;
    vesk_event_loop_timer_start(intercom->tx_timer, kTxWatchdogMs);
    vesk_hal_serial_dma_tx(intercom->serial, intercom->tx_frame.bytes, kIntercomFrameSize);
}

// The next channel to announce again, by the service, which owns the transmit path (taken,
// nothing in flight) and keeps it until the frame is sent.
void intercom_announce_next(Intercom* intercom) {
    const uint16_t pending = intercom->announce_pending.load();
    const auto id = static_cast<uint8_t>(__builtin_ctz(pending));
    intercom->announce_pending.fetch_and(static_cast<uint16_t>(~(1u << id)));
    uint8_t payload[kIntercomMetaFrameSize];
    intercom_meta_frame_write({IntercomMetaTypeChannelReady, id}, payload);
    intercom_frame_encode(&intercom->tx_frame, IntercomChannelIdMeta, payload);
    vesk_log_debug(kChannelTag, "THIS side ready: %s",
                   intercom_channel_id_name(static_cast<IntercomChannelId>(id)));
    intercom->tx_path_held = false;
    intercom_on_data_available(intercom);
}

// Announcements waiting go out once the transmit path is free; a closed path (no handshake has
// succeeded since the last failure) or a handshake to come makes them wait.
void intercom_send_announcements(Intercom* intercom) {
    if (intercom->announce_pending.load() == 0 || intercom->tx_in_flight ||
        intercom->pending_resync || intercom->tx_path_held) {
        return;
    }
    if (vesk_semaphore_acquire(intercom->tx_semaphore, 0) != VeskStatusOk) return;
    intercom_announce_next(intercom);
}

void intercom_on_frame_sent(Intercom* intercom) {
    vesk_event_loop_timer_stop(intercom->tx_timer);
    intercom->tx_in_flight = false;
    ++intercom->frames_sent;
    if (intercom->pending_resync) {
        intercom->tx_path_held = true;
        intercom_resync(intercom);
        return;
    }
    // The co-processor's restart goes before the users' next frames, which it would not take.
    if (intercom->announce_pending.load() != 0) {
        intercom_announce_next(intercom);
        return;
    }
    vesk_check(vesk_semaphore_release(intercom->tx_semaphore) == VeskStatusOk);
}

void intercom_custom_event_callback(uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & IntercomCustomEventFrameSent) intercom_on_frame_sent(intercom);
    if (events & IntercomCustomEventDataAvailable) intercom_on_data_available(intercom);
    uint8_t reasons = 0;
    if (events & IntercomCustomEventSyncRequested) reasons |= kResyncPeer;
    if (events & IntercomCustomEventFramingResync) reasons |= kResyncFraming;
    if (reasons) intercom_request_resync(intercom, reasons);
    intercom_send_announcements(intercom);
}

void intercom_tx_timer_callback(void* context) {
    intercom_error_handler(static_cast<Intercom*>(context), IntercomErrorTransmit);
}

// The frame in tx_frame goes to the service loop, which transmits it.
void intercom_do_tx(Intercom* intercom) {
    vesk_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventDataAvailable);
}

// ---- Serial callbacks (interrupt context) ---------------------------------------------------

void intercom_serial_tx_callback(VeskHalSerialHandle*, uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & VeskHalSerialTxEventComplete) {
        vesk_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFrameSent);
    }
}

void intercom_serial_rx_callback(VeskHalSerialHandle*, uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & VeskHalSerialRxEventData) {
        vesk_thread_flags_set(intercom->rx_thread_id, IntercomThreadFlagFrameReceived);
    }
}

// ---- The receive thread ---------------------------------------------------------------------

void intercom_rx_start(Intercom* intercom) {
    intercom->rx_receiving = true;
    vesk_hal_serial_dma_rx_start(intercom->serial, intercom->rx_frame.bytes, kIntercomFrameSize);
}

// A valid frame to its channel's receiver. A channel the table does not have, or one nobody
// opened, is the co-processor's mistake: the frame is logged and dropped.
void intercom_deliver(Intercom* intercom) {
    const uint8_t channel_id = intercom_frame_channel(&intercom->rx_frame);
    const std::span<const uint8_t> payload = intercom_frame_payload(&intercom->rx_frame);
    if (channel_id >= IntercomChannelIdMax) {
        vesk_log_warn(kTag, "Frame on channel %u dropped: there is no such channel",
                      static_cast<unsigned>(channel_id));
        return;
    }
    IntercomChannel* channel = &intercom->handles[channel_id];
    const IntercomRxCallback callback = channel->rx_callback;
    if (callback == nullptr) {
        vesk_log_warn(kTag, "Frame on %s dropped: the channel is not open",
                      intercom_channel_id_name(static_cast<IntercomChannelId>(channel_id)));
        return;
    }
    callback(payload.data(), payload.size(), channel->callback_context);
}

// A frame that fails its check or its size: the link has lost step. It re-syncs through the
// handshake, up to kFramingResyncLimit times in a row; the next corrupted frame kills it.
void intercom_on_corrupted_frame(Intercom* intercom) {
    if (intercom->error_handling_disabled) {
        vesk_log_error(kTag, "Intercom error in disabled state: %d",
                       static_cast<int>(IntercomErrorFraming));
        intercom_rx_start(intercom);
        return;
    }
    if (intercom->framing_resyncs >= kFramingResyncLimit) {
        intercom_error_handler(intercom, IntercomErrorFraming);
        return;
    }
    intercom_dump_frame(&intercom->rx_frame);
    if (intercom->is_in_sync) publish_sync_state(intercom, false);
    ++intercom->framing_resyncs;
    vesk_log_error(kTag, "Corrupted frame received, re-syncing (%u of %u)",
                   static_cast<unsigned>(intercom->framing_resyncs),
                   static_cast<unsigned>(kFramingResyncLimit));
    // Reception stays stopped: the handshake restarts it.
    vesk_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFramingResync);
}

void intercom_on_frame_received(Intercom* intercom) {
    const bool receiving = intercom->rx_receiving;
    intercom->rx_receiving = false;
    const bool valid = intercom_frame_validate(&intercom->rx_frame) == IntercomFrameValid;
    if (!receiving) {
        // The reception ended as a handshake stopped it: a whole frame is still delivered.
        if (valid) {
            ++intercom->frames_received;
            intercom_deliver(intercom);
        }
        return;
    }
    if (!valid) {
        ++intercom->frames_corrupted;
        intercom_on_corrupted_frame(intercom);
        return;
    }
    intercom->framing_resyncs = 0;
    ++intercom->frames_received;
    intercom_deliver(intercom);
    intercom_rx_start(intercom);
}

// The port handed to a handshake. A reception under way is given a moment to end first: a frame
// whose bytes the co-processor sent before it asked for the handshake is on the line already, and
// is delivered rather than flushed; one it cut short it sends again after the handshake.
void intercom_rx_end_for_sync(Intercom* intercom) {
    if (intercom->rx_receiving) {
        const uint32_t flags = vesk_thread_flags_wait(IntercomThreadFlagFrameReceived,
                                                      VeskFlagWaitAny, kSyncRxDrainMs);
        if ((flags & VeskFlagError) == 0 && (flags & IntercomThreadFlagFrameReceived)) {
            intercom_on_frame_received(intercom);
        }
    }
    vesk_hal_serial_dma_rx_stop(intercom->serial);
    intercom->rx_receiving = false;
    // A reception that ended meanwhile is still delivered (the flag is served next).
    const uint32_t late =
        vesk_thread_flags_wait(IntercomThreadFlagFrameReceived, VeskFlagWaitAny, 0);
    if ((late & VeskFlagError) == 0 && (late & IntercomThreadFlagFrameReceived)) {
        intercom_on_frame_received(intercom);
    }
}

int32_t intercom_rx_thread(void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    for (;;) {
        const uint32_t flags =
            vesk_thread_flags_wait(kRxThreadFlags, VeskFlagWaitAny, VeskWaitForever);
        vesk_check((flags & VeskFlagError) == 0);
        if (flags & IntercomThreadFlagFrameReceived) intercom_on_frame_received(intercom);
        if (flags & IntercomThreadFlagSyncStarted) {
            intercom_rx_end_for_sync(intercom);
            vesk_check(vesk_semaphore_release(intercom->sync_semaphore) == VeskStatusOk);
        }
        if (flags & IntercomThreadFlagSyncFinished) {
            intercom_rx_start(intercom);
            vesk_check(vesk_semaphore_release(intercom->sync_semaphore) == VeskStatusOk);
        }
    }
}

// ---- Meta channel ---------------------------------------------------------------------------

// The co-processor's readiness messages. A payload that is no Meta record, or a ready for a
// channel it cannot name, is its mistake: logged and dropped.
void intercom_meta_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    IntercomMetaFrame meta;
    if (!intercom_meta_frame_read({data, size}, &meta)) {
        vesk_log_warn(kChannelTag, "Meta payload of %u bytes dropped", static_cast<unsigned>(size));
        return;
    }
    if (meta.type == IntercomMetaTypeChannelReady) {
        if (meta.channel_id >= IntercomChannelIdMeta) {
            vesk_log_warn(kChannelTag, "Ready for channel %u dropped: there is no such channel",
                          static_cast<unsigned>(meta.channel_id));
            return;
        }
        const auto id = static_cast<IntercomChannelId>(meta.channel_id);
        vesk_log_debug(kChannelTag, "OTHER side ready: %s", intercom_channel_id_name(id));
        const auto bit = static_cast<uint16_t>(1u << id);
        if (intercom->peer_announced & bit) {
            // The co-processor announces each channel once per start: a second ready means it
            // has started over and knows nothing of this side's channels.
            vesk_log_info(kChannelTag, "Co-processor started over, announcing channels again");
            intercom->peer_announced = bit;
            intercom->announce_pending.fetch_or(intercom->opened.load());
            vesk_event_loop_set_custom_event(intercom->event_loop,
                                             IntercomCustomEventPeerRestarted);
        } else {
            intercom->peer_announced |= bit;
        }
        vesk_event_flag_set(intercom->handles[id].flags, IntercomChannelFlagPeerReady);
    } else if (meta.type == IntercomMetaTypeMax) {
        vesk_log_warn(kChannelTag, "Meta payload of type %u dropped",
                      static_cast<unsigned>(meta.type));
    }
}

void intercom_channel_send_ready(IntercomChannel* channel) {
    Intercom* intercom = channel->intercom;
    const uint8_t id = channel_index(channel);
    vesk_check(vesk_semaphore_acquire(intercom->tx_semaphore, VeskWaitForever) == VeskStatusOk);
    uint8_t payload[kIntercomMetaFrameSize];
    intercom_meta_frame_write({IntercomMetaTypeChannelReady, id}, payload);
    intercom_frame_encode(&intercom->tx_frame, IntercomChannelIdMeta, payload);
    intercom_do_tx(intercom);
    vesk_log_debug(kChannelTag, "THIS side ready: %s",
                   intercom_channel_id_name(static_cast<IntercomChannelId>(id)));
}

// ---- Creation -------------------------------------------------------------------------------

Intercom* intercom_alloc(void) {
    auto* intercom = new (memmgr_calloc(1, sizeof(Intercom))) Intercom{};
    intercom->rx_thread = vesk_thread_alloc_service("IntercomRxSrv", kRxThreadStackSize,
                                                    intercom_rx_thread, intercom);
    intercom->sync_semaphore = vesk_semaphore_alloc(1, 0);
    intercom->event_loop = vesk_event_loop_alloc();
    // Closed until the first handshake succeeds.
    intercom->tx_semaphore = vesk_semaphore_alloc(1, 0);
    intercom->tx_path_held = true;
    intercom->tx_timer = vesk_event_loop_timer_alloc(
        intercom->event_loop, intercom_tx_timer_callback, VeskEventLoopTimerTypeOnce, intercom);
    intercom->serial = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart1);
    vesk_check(intercom->serial != nullptr);
    intercom->pubsub = vesk_pubsub_alloc();
    intercom->error_handling_disabled = false;

    for (IntercomChannel& channel : intercom->handles) {
        channel.intercom = intercom;
        channel.flags = vesk_event_flag_alloc();
    }
    IntercomChannel& meta = intercom->handles[IntercomChannelIdMeta];
    meta.rx_callback = intercom_meta_rx_callback;
    meta.callback_context = intercom;

    vesk_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback,
                                              intercom);
    vesk_hal_serial_init(intercom->serial, kBaudRate);
    vesk_hal_serial_set_hw_flow_control(intercom->serial, VeskHalSerialHwFlowControlRtsCts);
    vesk_hal_serial_set_callback(intercom->serial, intercom_serial_tx_callback,
                                 intercom_serial_rx_callback, intercom);
    vesk_thread_start(intercom->rx_thread);
    intercom->rx_thread_id = vesk_thread_get_id(intercom->rx_thread);
    vesk_record_create(kRecord, intercom);

    for (int attempt = 0; attempt < kInitialSyncAttempts; ++attempt) {
        intercom_sync_request(intercom);
        if (intercom_try_sync(intercom)) break;
        vesk_log_error(kTag, "Initial sync failed, retrying (#%d) in %ld ms",
                       kInitialSyncAttempts - 1 - attempt, kInitialSyncRetryMs);
        vesk_delay_ms(static_cast<uint32_t>(kInitialSyncRetryMs));
    }
    if (!intercom->is_in_sync) intercom_error_handler(intercom, IntercomErrorSync);
    return intercom;
}

}  // namespace

int32_t intercom_srv(void* context) {
    (void)context;
    if (vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug)) {
        vesk_hal_power_reset_917(false);
        vesk_log_info(kTag, "917 was reset");
    }
    Intercom* intercom = intercom_alloc();
    vesk_event_loop_run(intercom->event_loop);
    return 0;
}

IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                       IntercomRxCallback callback, void* context) {
    vesk_check(intercom != nullptr);
    vesk_check(channel_id < IntercomChannelIdMeta);
    IntercomChannel* channel = &intercom->handles[channel_id];
    intercom_channel_set_callback(channel, callback, context);
    intercom->opened.fetch_or(static_cast<uint16_t>(1u << channel_id));
    intercom_channel_send_ready(channel);
    return channel;
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback,
                                   void* context) {
    vesk_check(channel != nullptr);
    vesk_check(callback != nullptr || context == nullptr);
    channel->rx_callback = callback;
    channel->callback_context = context;
}

size_t intercom_tx(IntercomChannel* channel, const uint8_t* data, size_t size,
                   uint32_t timeout_ms) {
    vesk_check(channel != nullptr && data != nullptr && size > 0);
    Intercom* intercom = channel->intercom;
    const bool forever = timeout_ms == VeskWaitForever;
    const uint32_t start = vesk_get_tick();
    const uint32_t limit = forever ? 0 : vesk_ms_to_ticks(timeout_ms);
    // What is left of the call's time-out; a deadline that has passed means no wait.
    auto remaining = [&]() -> uint32_t {
        if (forever) return VeskWaitForever;
        const uint32_t elapsed = vesk_get_tick() - start;
        return elapsed >= limit ? 0 : limit - elapsed;
    };
    const uint32_t ready = vesk_event_flag_wait(channel->flags, IntercomChannelFlagPeerReady,
                                                VeskFlagWaitAny | VeskFlagNoClear, remaining());
    if (ready & VeskFlagError) return 0;
    const uint8_t channel_id = channel_index(channel);
    size_t sent = 0;
    while (sent < size) {
        if (vesk_semaphore_acquire(intercom->tx_semaphore, remaining()) != VeskStatusOk) break;
        const size_t chunk =
            size - sent < kIntercomFrameDataMax ? size - sent : kIntercomFrameDataMax;
        intercom_frame_encode(&intercom->tx_frame, channel_id, {data + sent, chunk});
        intercom_do_tx(intercom);
        sent += chunk;
    }
    return sent;
}

VeskPubSub* intercom_get_pubsub(Intercom* intercom) {
    vesk_check(intercom != nullptr);
    return intercom->pubsub;
}

void intercom_error_handling_disable(Intercom* intercom) {
    vesk_check(intercom != nullptr);
    intercom->error_handling_disabled = true;
}

void intercom_error_handling_enable(Intercom* intercom) {
    vesk_check(intercom != nullptr);
    intercom->error_handling_disabled = false;
}
