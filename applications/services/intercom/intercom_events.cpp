// The link's events and its error handling; see intercom_i.h.
#include "intercom_i.h"

#include <stdio.h>

#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>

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

}  // namespace

void intercom_publish_sync_state(Intercom* intercom, bool is_in_sync) {
    intercom->is_in_sync = is_in_sync;
    IntercomEvent event{};
    event.type = IntercomEventTypeSyncStateChanged;
    event.is_in_sync = is_in_sync;
    vesk_pubsub_publish(intercom->pubsub, &event);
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
    if (intercom->is_in_sync) intercom_publish_sync_state(intercom, false);
    intercom_unrecoverable_error(intercom, error_text(error));
}
