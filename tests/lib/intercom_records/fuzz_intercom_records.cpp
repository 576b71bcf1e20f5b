// The link's frame and record readers against arbitrary bytes from the co-processor: the frame
// checker and every channel record's reader take them without reading past them, and what they
// accept keeps the rules the receivers rely on. The co-processor model's own readers
// (coproc_wire.h, written apart from the firmware's) take the same bytes and must agree.
//
// Built two ways: as a libFuzzer target (intercom_records_fuzz in tests/fuzz, which
// `./dev.sh check` runs for a bounded time), and inside the suite, where
// test_intercom_records_fuzz feeds it a fixed number of seeded random and mutated inputs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <coproc_wire.h>
#include <coproc_wire_ble.h>
#include <intercom_records/ble_intercom_records.h>
#include <intercom_records/ble_service_records.h>
#include <intercom_records/intercom_records.h>

namespace {

void require(bool condition) {
    if (!condition) abort();
}

void read_records(std::span<const uint8_t> payload) {
    IntercomMetaFrame meta;
    const bool is_meta = intercom_meta_frame_read(payload, &meta);
    if (is_meta) require(payload.size() == kIntercomMetaFrameSize);
    // The model takes a ChannelReady for a channel below Meta, the firmware any Meta record.
    uint8_t ready = 0;
    if (coproc_wire::meta_ready_read(payload.data(), payload.size(), &ready)) {
        require(is_meta && meta.type == IntercomMetaTypeChannelReady && meta.channel_id == ready);
        require(ready < coproc_wire::kChannelMeta);
    }
    InputCommonEvent event;
    if (input_common_event_read(payload, &event)) require(payload.size() == kInputCommonEventSize);
    StatusLightsCommand command;
    coproc_wire::LightsCommand model_command;
    require(status_lights_command_read(payload, &command) ==
            coproc_wire::lights_read(payload.data(), payload.size(), &model_command));
    if (status_lights_command_read(payload, &command)) {
        require(payload.size() == kStatusLightsCommandSize);
        require(command.id == StatusLightsCommandIdRunPreset ||
                command.id == StatusLightsCommandIdSetBrightness);
    }
    TlsCryptoMessageHeader header;
    std::span<const uint8_t> data;
    coproc_wire::TlsHeader model_header;
    const uint8_t* model_body = nullptr;
    const bool model_tls =
        coproc_wire::tls_read(payload.data(), payload.size(), &model_header, &model_body);
    require(model_tls == tls_crypto_message_read(payload, &header, &data));
    if (model_tls) {
        require(model_header.type == static_cast<uint32_t>(header.type));
        require(model_header.data_size == header.data_size && model_body == data.data());
    }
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

// The Bluetooth channel's frame and status: the header's sizes bound the data within the
// payload; the model's reader takes the same sizes (it leaves the source and type to its caller).
void read_ble_records(std::span<const uint8_t> payload) {
    BleIntercomFrameHeader header;
    std::span<const uint8_t> data;
    const BleIntercomFrameReadStatus status = ble_intercom_frame_read(payload, &header, &data);
    coproc_wire::BleHeader model;
    const uint8_t* body = nullptr;
    const bool model_read = coproc_wire::ble_read(payload.data(), payload.size(), &model, &body);
    require(model_read ==
            (status == BleIntercomFrameReadOk || status == BleIntercomFrameReadUnknownSource ||
             status == BleIntercomFrameReadUnknownType));
    if (status == BleIntercomFrameReadOk) {
        require(header.data_size <= kBleIntercomFrameDataMax && data.size() == header.data_size);
        require(data.data() == payload.data() + kBleIntercomFrameHeaderSize);
        require(kBleIntercomFrameHeaderSize + data.size() <= payload.size());
        require(model.command == header.command && body == data.data());
    }
    BleStatus ble_status;
    if (ble_status_read(payload, &ble_status)) {
        require(payload.size() == kBleStatusSize);
        require(ble_status.state < BleServiceStateCount &&
                ble_status.pairing < BlePairingStateCount);
        require(strnlen(ble_status.remote_device_address, kBleRemoteAddressSize) <
                kBleRemoteAddressSize);
    }
    // A characteristic pack: the model takes exactly the packs the firmware does, with the same
    // entries inside the payload, and written again each is the same bytes.
    BleCharPackEntry entries[kBleCharPackEntriesMax];
    size_t count = 0;
    const bool pack_ok = ble_char_pack_read(payload, entries, &count) == BleCharPackReadOk;
    coproc_wire::BlePackEntry model_entries[kBleCharPackEntriesMax];
    size_t model_count = 0;
    require(pack_ok == coproc_wire::ble_pack_read(payload.data(), payload.size(), model_entries,
                                                  kBleCharPackEntriesMax, &model_count));
    if (pack_ok) {
        require(count == model_count);
        for (size_t i = 0; i < count; ++i) {
            require(entries[i].index == model_entries[i].index &&
                    entries[i].size == model_entries[i].size &&
                    entries[i].data == model_entries[i].data);
            require(entries[i].data + entries[i].size <= payload.data() + payload.size());
        }
        uint8_t again[1 + kBleCharPackEntriesMax * ble_char_pack_entry_size(UINT8_MAX)];
        const size_t written = ble_char_pack_write(std::span(entries, count), again);
        require(written == payload.size() && memcmp(again, payload.data(), written) == 0);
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
    // The model's reader takes exactly the frames the firmware's does, with the same payload.
    uint8_t channel = 0;
    const uint8_t* model_payload = nullptr;
    size_t model_size = 0;
    const bool model_valid =
        coproc_wire::frame_read(frame.bytes, &channel, &model_payload, &model_size);
    require(model_valid == (validity == IntercomFrameValid));
    if (model_valid) {
        require(channel == intercom_frame_channel(&frame));
        require(model_payload == payload.data() && model_size == payload.size());
    }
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
    read_ble_records({data, size});
    (void)intercom_channel_id_name(static_cast<IntercomChannelId>(size ? data[0] : 0));
    return 0;
}
