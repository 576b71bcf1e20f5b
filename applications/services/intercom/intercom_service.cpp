// The service loop: the transmit path, its watchdog and the re-announcements; see intercom_i.h.
#include "intercom_i.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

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
    intercom_meta_encode_ready(intercom, id);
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

}  // namespace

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

void intercom_serial_tx_callback(VeskHalSerialHandle*, uint32_t events, void* context) {
    auto* intercom = static_cast<Intercom*>(context);
    if (events & VeskHalSerialTxEventComplete) {
        vesk_event_loop_set_custom_event(intercom->event_loop, IntercomCustomEventFrameSent);
    }
}
