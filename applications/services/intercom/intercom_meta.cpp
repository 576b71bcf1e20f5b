// The Meta channel: this side's announcements and the co-processor's, whose repetition means it
// started over; see intercom_i.h.
#include "intercom_i.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>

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

void intercom_meta_encode_ready(Intercom* intercom, uint8_t id) {
    uint8_t payload[kIntercomMetaFrameSize];
    intercom_meta_frame_write({IntercomMetaTypeChannelReady, id}, payload);
    intercom_frame_encode(&intercom->tx_frame, IntercomChannelIdMeta, payload);
    vesk_log_debug(kChannelTag, "THIS side ready: %s",
                   intercom_channel_id_name(static_cast<IntercomChannelId>(id)));
}

void intercom_channel_send_ready(IntercomChannel* channel) {
    Intercom* intercom = channel->intercom;
    vesk_check(vesk_semaphore_acquire(intercom->tx_semaphore, VeskWaitForever) == VeskStatusOk);
    intercom_meta_encode_ready(intercom, intercom_channel_index(channel));
    intercom_do_tx(intercom);
}
