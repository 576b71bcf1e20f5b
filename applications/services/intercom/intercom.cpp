// The intercom: its creation and the public calls (intercom.h); the parts it is made of are
// listed in intercom_i.h.
#include "intercom_i.h"

#include <new>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_power.h>
#include <vesk_hal_serial_control.h>

namespace {

// Creation, in the service thread: the record and its threads, the port, then the initial
// handshakes.
Intercom* intercom_alloc(void) {
    // Intercom{} zero-initialises every field, so the link starts out of step, with no channel
    // opened or announced.
    auto* intercom = new (memmgr_calloc(1, sizeof(Intercom))) Intercom{};
    intercom->rx_thread = vesk_thread_alloc_service("IntercomRxSrv", kRxThreadStackSize,
                                                    intercom_rx_thread, intercom);
    // Starts empty: the service's handshake waits on it until the receive thread releases it,
    // after stopping or restarting reception.
    intercom->sync_semaphore = vesk_semaphore_alloc(1, 0);
    intercom->event_loop = vesk_event_loop_alloc();
    // Closed until the first handshake succeeds.
    intercom->tx_semaphore = vesk_semaphore_alloc(1, 0);
    // Matches the empty transmit semaphore: the service counts itself the path's holder until a
    // handshake opens it.
    intercom->tx_path_held = true;
    intercom->tx_timer = vesk_event_loop_timer_alloc(
        intercom->event_loop, intercom_tx_timer_callback, VeskEventLoopTimerTypeOnce, intercom);
    intercom->serial = vesk_hal_serial_control_acquire(VeskHalSerialIdUsart1);
    vesk_check(intercom->serial != nullptr);
    intercom->pubsub = vesk_pubsub_alloc();
    intercom->error_handling_disabled = false;

    // Every slot, Meta included, gets the back-pointer that intercom_channel_index and intercom_tx
    // rely on.
    for (IntercomChannel& channel : intercom->handles) {
        channel.intercom = intercom;
        channel.flags = vesk_event_flag_alloc();
    }
    // Meta gets its built-in receiver here, so the co-processor's readiness messages are handled
    // before any user opens a channel.
    IntercomChannel& meta = intercom->handles[IntercomChannelIdMeta];
    meta.rx_callback = intercom_meta_rx_callback;
    meta.callback_context = intercom;

    vesk_event_loop_set_custom_event_callback(intercom->event_loop, intercom_custom_event_callback,
                                              intercom);
    vesk_hal_serial_init(intercom->serial, kBaudRate);
    vesk_hal_serial_set_hw_flow_control(intercom->serial, VeskHalSerialHwFlowControlRtsCts);
    vesk_hal_serial_set_callback(intercom->serial, intercom_serial_tx_callback,
                                 intercom_serial_rx_callback, intercom);
    // Started only after the serial callbacks are set; the receive callback signals this thread
    // through rx_thread_id.
    vesk_thread_start(intercom->rx_thread);
    intercom->rx_thread_id = vesk_thread_get_id(intercom->rx_thread);
    // Published before the handshakes, so users can already open channels; they block on the
    // transmit semaphore until a handshake opens it.
    vesk_record_create(kRecord, intercom);

    // Up to 10 attempts, 500 ms apart. The log counts down the retries left: a failed attempt 0
    // logs 9. The delay also follows the last failure, so ten failures wait 5 s in all.
    for (int attempt = 0; attempt < kInitialSyncAttempts; ++attempt) {
        intercom_sync_request(intercom);
        if (intercom_try_sync(intercom)) break;
        vesk_log_error(kTag, "Initial sync failed, retrying (#%d) in %ld ms",
                       kInitialSyncAttempts - 1 - attempt, kInitialSyncRetryMs);
        vesk_delay_ms(static_cast<uint32_t>(kInitialSyncRetryMs));
    }
    // With error handling enabled this does not return, so the event loop never runs.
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
    // Meta is reserved for the link's own readiness messages and cannot be opened.
    vesk_check(channel_id < IntercomChannelIdMeta);
    IntercomChannel* channel = &intercom->handles[channel_id];
    intercom_channel_set_callback(channel, callback, context);
    // Set before the announcement, so a co-processor restart noticed from here on re-announces
    // this channel too.
    intercom->opened.fetch_or(static_cast<uint16_t>(1u << channel_id));
    intercom_channel_send_ready(channel);
    return channel;
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback,
                                   void* context) {
    vesk_check(channel != nullptr);
    // A null callback with a null context is allowed, for a channel that only sends.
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
    // NoClear leaves PeerReady set, so later sends on the channel pass this wait at once.
    const uint32_t ready = vesk_event_flag_wait(channel->flags, IntercomChannelFlagPeerReady,
                                                VeskFlagWaitAny | VeskFlagNoClear, remaining());
    if (ready & VeskFlagError) return 0;
    const uint8_t channel_id = intercom_channel_index(channel);
    size_t sent = 0;
    while (sent < size) {
        // Each frame needs the transmit path; on time-out the bytes sent so far are returned.
        if (vesk_semaphore_acquire(intercom->tx_semaphore, remaining()) != VeskStatusOk) break;
        // Example: 2500 bytes go as 1019, 1019 and 462 in three frames.
        const size_t chunk =
            size - sent < kIntercomFrameDataMax ? size - sent : kIntercomFrameDataMax;
        // tx_frame is shared, and only the holder of the transmit semaphore may write it.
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
    // Atomic, because the receive thread reads it when it handles a corrupted frame.
    intercom->error_handling_disabled = true;
}

void intercom_error_handling_enable(Intercom* intercom) {
    vesk_check(intercom != nullptr);
    intercom->error_handling_disabled = false;
}
