// The link's frame and record readers against arbitrary bytes from the co-processor: the frame
// checker and every channel record's reader take them without reading past them, and what they
// accept keeps the rules the receivers rely on.
//
// Built two ways: as a libFuzzer target (intercom_records_fuzz in tests/fuzz, which
// `./dev.sh check` runs for a bounded time), and inside the suite, where
// test_intercom_records_fuzz feeds it a fixed number of seeded random and mutated inputs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <intercom_records/intercom_records.h>

namespace {

void require(bool condition) {
    if (!condition) abort();
}

void read_records(std::span<const uint8_t> payload) {
    IntercomMetaFrame meta;
    if (intercom_meta_frame_read(payload, &meta)) require(payload.size() == kIntercomMetaFrameSize);
    InputCommonEvent event;
    if (input_common_event_read(payload, &event)) require(payload.size() == kInputCommonEventSize);
    StatusLightsCommand command;
    if (status_lights_command_read(payload, &command)) {
        require(payload.size() == kStatusLightsCommandSize);
        require(command.id == StatusLightsCommandIdRunPreset ||
                command.id == StatusLightsCommandIdSetBrightness);
    }
    TlsCryptoMessageHeader header;
    std::span<const uint8_t> data;
    if (tls_crypto_message_read(payload, &header, &data)) {
        require(header.data_size <= kTlsCryptoDataMax && data.size() == header.data_size);
        require(data.data() == payload.data() + kTlsCryptoMessageHeaderSize);
        require(payload.size() == kTlsCryptoMessageHeaderSize + data.size());
    }
    SlInfoIntercomFrame item;
    if (sl_info_intercom_frame_read(payload, &item)) {
        require(strlen(item.key) <= kSlInfoTextMax && strlen(item.value) <= kSlInfoTextMax);
        uint8_t again[kSlInfoIntercomFrameSize];
        sl_info_intercom_frame_write(item.key, item.value, item.is_last, again);
        SlInfoIntercomFrame back;
        require(sl_info_intercom_frame_read(again, &back));
        require(strcmp(back.key, item.key) == 0 && strcmp(back.value, item.value) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input as a received frame (a short input leaves the rest of the frame zero).
    IntercomFrame frame;
    memset(&frame, 0, sizeof frame);
    memcpy(frame.bytes, data, size < sizeof frame ? size : sizeof frame);
    const IntercomFrameValidity validity = intercom_frame_validate(&frame);
    const std::span<const uint8_t> payload = intercom_frame_payload(&frame);
    if (validity == IntercomFrameValid) {
        require(payload.size() == intercom_frame_data_size(&frame));
        require(payload.size() <= kIntercomFrameDataMax);
        // Sent again as it came, it is the same frame.
        IntercomFrame again;
        memset(&again, 0, sizeof again);
        intercom_frame_encode(&again, intercom_frame_channel(&frame), payload);
        require(memcmp(again.bytes, frame.bytes, kIntercomFrameDataOffset + payload.size()) == 0);
        require(intercom_frame_stored_check(&again) == intercom_frame_stored_check(&frame));
        read_records(payload);
    } else {
        require(payload.empty());
    }
    // And the input as a payload of any channel.
    read_records({data, size});
    (void)intercom_channel_id_name(static_cast<IntercomChannelId>(size ? data[0] : 0));
    return 0;
}
