// The receive thread: frames checked and delivered to their channels; see intercom_i.h.
#include "intercom_i.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

void intercom_serial_rx_callback(VeskHalSerialHandle*, uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & VeskHalSerialRxEventData) {
        vesk_thread_flags_set(intercom->rx_thread_id, IntercomThreadFlagFrameReceived);
    }
}

namespace {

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
    if (intercom->is_in_sync) intercom_publish_sync_state(intercom, false);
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

}  // namespace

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
