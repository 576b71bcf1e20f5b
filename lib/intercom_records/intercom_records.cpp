/*
 * Implements the link frame and the fixed records of the Meta, Input, Status-lights, TLS and
 * Information channels. intercom_frame_encode writes channel, size and payload, then computes the
 * check over them. A receiver calls intercom_frame_validate or intercom_frame_payload, which
 * recompute the check from the stored size. Record writers fill fixed-size spans with
 * little-endian fields through the local put_ helpers. Readers check the payload's size before
 * decoding with the matching get_ helpers.
 */
#include "intercom_records.h"

#include <string.h>

#include <bit>

#include <vesk/core/check.h>

namespace {

// Indexed by the channel id, so the order must follow IntercomChannelId.
constexpr const char* kChannelNames[IntercomChannelIdMax] = {
    "Input",        "Wifi",      "WifiData", "StatusLights", "Cli",   "Ble",
    "CryptoBackup", "TlsCrypto", "Matter",   "SlInfo",       "Debug", "Meta",
};

// Little-endian: 0x1234 becomes 34 12.
void put_u16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t get_u16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

void put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// A zero-terminated text field of `field` bytes: the text cut to fit, the rest zeros.
void put_text(uint8_t* out, size_t field, const char* text) {
    memset(out, 0, field);
    // `field` must be at least 1; at most field - 1 bytes are copied, so the last byte stays 0. A
    // 200-character text in a 129-byte field keeps 128 characters, and a null text leaves the
    // field all zeros.
    const size_t length = text ? strnlen(text, field - 1) : 0;
    if (length > 0) memcpy(out, text, length);
}

// False when the field holds no terminator.
bool get_text(const uint8_t* in, size_t field, char* out) {
    // `out` needs room for `field` bytes, since up to `field` bytes, terminator included, are
    // copied.
    const void* end = memchr(in, 0, field);
    if (end == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - in);
    memcpy(out, in, length + 1);
    return true;
}

}  // namespace

const char* intercom_channel_id_name(IntercomChannelId channel_id) {
    // An id at or above IntercomChannelIdMax would index past the table, so it gets "Unknown".
    return channel_id < IntercomChannelIdMax ? kChannelNames[channel_id] : "Unknown";
}

uint16_t intercom_check(const uint8_t* bytes, size_t size) {
    // From 0, a first byte 0x01 gives b = 1 and c = 1 ^ 2 ^ 4 = 7; a following 0x00 gives b = 0
    // and c = 0x0700.
    uint32_t c = 0;
    for (size_t i = 0; i < size; ++i) {
        // The shifts of b are taken in 16 bits: its high bits reach the check's upper byte.
        const uint32_t b = (bytes[i] ^ (c >> 8)) & 0xFFu;
        c = (b ^ (b << 1) ^ (b << 2) ^ (c << 8)) & 0xFFFFu;
    }
    return static_cast<uint16_t>(c);
}

void intercom_frame_encode(IntercomFrame* frame, uint8_t channel_id,
                           std::span<const uint8_t> data) {
    vesk_check(frame != nullptr && data.size() <= kIntercomFrameDataMax);
    uint8_t* bytes = frame->bytes;
    // Channel and size go in before the check is computed, since it covers them along with the
    // payload.
    bytes[kIntercomFrameChannelOffset] = channel_id;
    put_u16(bytes + kIntercomFrameSizeOffset, static_cast<uint16_t>(data.size()));
    // memmove: the caller may have filled the payload in place.
    if (!data.empty()) memmove(bytes + kIntercomFrameDataOffset, data.data(), data.size());
    // Covers offsets 0 to data_size + 2; payload bytes past data_size are outside it.
    put_u16(bytes + kIntercomFrameCheckOffset,
            intercom_check(bytes, kIntercomFrameDataOffset + data.size()));
}

uint8_t intercom_frame_channel(const IntercomFrame* frame) {
    return frame->bytes[kIntercomFrameChannelOffset];
}

uint16_t intercom_frame_data_size(const IntercomFrame* frame) {
    return get_u16(frame->bytes + kIntercomFrameSizeOffset);
}

uint16_t intercom_frame_stored_check(const IntercomFrame* frame) {
    return get_u16(frame->bytes + kIntercomFrameCheckOffset);
}

IntercomFrameValidity intercom_frame_validate(const IntercomFrame* frame) {
    const uint16_t size = intercom_frame_data_size(frame);
    // The size is checked first so the check reads at most 3 + 1019 = 1022 bytes, never into the
    // check field.
    if (size > kIntercomFrameDataMax) return IntercomFrameSizeInvalid;
    const uint16_t check = intercom_check(frame->bytes, kIntercomFrameDataOffset + size);
    return check == intercom_frame_stored_check(frame) ? IntercomFrameValid
                                                       : IntercomFrameCheckInvalid;
}

std::span<const uint8_t> intercom_frame_payload(const IntercomFrame* frame) {
    // Validates again on each call; a valid frame with data_size 0 also yields an empty span.
    if (intercom_frame_validate(frame) != IntercomFrameValid) return {};
    return {frame->bytes + kIntercomFrameDataOffset, intercom_frame_data_size(frame)};
}

void intercom_meta_frame_write(const IntercomMetaFrame& meta,
                               std::span<uint8_t, kIntercomMetaFrameSize> out) {
    out[0] = meta.type;
    out[1] = meta.channel_id;
}

bool intercom_meta_frame_read(std::span<const uint8_t> payload, IntercomMetaFrame* meta) {
    // Neither the type nor the channel is checked here.
    if (payload.size() != kIntercomMetaFrameSize) return false;
    meta->type = static_cast<IntercomMetaType>(payload[0]);
    meta->channel_id = payload[1];
    return true;
}

void input_common_event_write(const InputCommonEvent& event,
                              std::span<uint8_t, kInputCommonEventSize> out) {
    out[0] = event.device;
    // Byte 1 is padding, always 0.
    out[1] = 0;
    switch (event.device) {
        case InputDeviceSwitch:
            out[2] = event.switch_position;
            out[3] = 0;
            break;
        case InputDeviceEncoder:
            // Two's complement: -3 becomes 0xFFFD, sent as FD FF.
            put_u16(&out[2], static_cast<uint16_t>(event.encoder_delta));
            break;
        // Button, and any device value outside the three.
        default:
            out[2] = event.button_event.button;
            out[3] = event.button_event.action;
            break;
    }
}

bool input_common_event_read(std::span<const uint8_t> payload, InputCommonEvent* event) {
    if (payload.size() != kInputCommonEventSize) return false;
    *event = InputCommonEvent{};
    event->device = static_cast<InputDevice>(payload[0]);
    switch (event->device) {
        case InputDeviceSwitch:
            event->switch_position = static_cast<InputSwitchPosition>(payload[2]);
            break;
        case InputDeviceEncoder:
            event->encoder_delta = static_cast<int16_t>(get_u16(&payload[2]));
            break;
        default:
            event->button_event.button = static_cast<InputButton>(payload[2]);
            event->button_event.action = static_cast<InputAction>(payload[3]);
            break;
    }
    return true;
}

void status_lights_command_write(const StatusLightsCommand& command,
                                 std::span<uint8_t, kStatusLightsCommandSize> out) {
    // Zeroes all 12 bytes so every byte the chosen command leaves unused is 0.
    memset(out.data(), 0, out.size());
    if (command.id == StatusLightsCommandIdSetBrightness) {
        // The float's bit pattern goes out little-endian: 1.0f, 0x3F800000, becomes 00 00 80 3F.
        put_u32(&out[0], std::bit_cast<uint32_t>(command.as_set_brightness.brightness));
    } else {
        const Color& c = command.as_run_preset.color;
        out[0] = command.as_run_preset.preset;
        out[1] = c.blue;
        out[2] = c.green;
        out[3] = c.red;
        out[4] = c.alpha;
    }
    out[8] = command.id;
}

bool status_lights_command_read(std::span<const uint8_t> payload, StatusLightsCommand* command) {
    if (payload.size() != kStatusLightsCommandSize) return false;
    *command = StatusLightsCommand{};
    command->id = static_cast<StatusLightsCommandId>(payload[8]);
    // Only the two known ids return true; any other id byte falls through to false.
    switch (command->id) {
        case StatusLightsCommandIdRunPreset:
            command->as_run_preset.preset = static_cast<StatusLightsPreset>(payload[0]);
            command->as_run_preset.color = Color{payload[1], payload[2], payload[3], payload[4]};
            return true;
        case StatusLightsCommandIdSetBrightness:
            command->as_set_brightness.brightness = std::bit_cast<float>(get_u32(&payload[0]));
            return true;
    }
    return false;
}

size_t tls_crypto_message_write(const TlsCryptoMessageHeader& header, std::span<const uint8_t> data,
                                std::span<uint8_t> out) {
    // Both checks run before any byte of `out` is written.
    vesk_check(header.data_size == data.size() && data.size() <= kTlsCryptoDataMax);
    const size_t size = kTlsCryptoMessageHeaderSize + data.size();
    vesk_check(out.size() >= size);
    put_u32(&out[0], header.type);
    put_u32(&out[4], header.data_size);
    out[8] = header.key_slot;
    // Padding bytes 9 to 11.
    out[9] = out[10] = out[11] = 0;
    if (!data.empty()) memcpy(&out[kTlsCryptoMessageHeaderSize], data.data(), data.size());
    return size;
}

bool tls_crypto_message_read(std::span<const uint8_t> payload, TlsCryptoMessageHeader* header,
                             std::span<const uint8_t>* data) {
    // The length check comes first so bytes 4 to 7 are read only from a payload that has them.
    if (payload.size() < kTlsCryptoMessageHeaderSize) return false;
    const uint32_t data_size = get_u32(&payload[4]);
    // data_size is bounded before it is added to 12, so the exact-size comparison works on at most
    // 812.
    if (data_size > kTlsCryptoDataMax) return false;
    if (payload.size() != kTlsCryptoMessageHeaderSize + data_size) return false;
    // The type is kept as received; the receiver judges it.
    header->type = static_cast<TlsCryptoCmd>(get_u32(&payload[0]));
    header->data_size = data_size;
    header->key_slot = payload[8];
    *data = payload.subspan(kTlsCryptoMessageHeaderSize);
    return true;
}

void sl_info_intercom_frame_write(const char* key, const char* value, bool is_last,
                                  std::span<uint8_t, kSlInfoIntercomFrameSize> out) {
    // Each field is 129 bytes: at most 128 characters and a terminator.
    put_text(&out[kSlInfoKeyOffset], kSlInfoTextMax + 1, key);
    put_text(&out[kSlInfoValueOffset], kSlInfoTextMax + 1, value);
    out[kSlInfoIsLastOffset] = is_last ? 1 : 0;
}

bool sl_info_intercom_frame_read(std::span<const uint8_t> payload, SlInfoIntercomFrame* item) {
    if (payload.size() != kSlInfoIntercomFrameSize) return false;
    // A text without a zero within its 129 bytes rejects the item; the key may already be filled
    // when the value fails.
    if (!get_text(&payload[kSlInfoKeyOffset], kSlInfoTextMax + 1, item->key)) return false;
    if (!get_text(&payload[kSlInfoValueOffset], kSlInfoTextMax + 1, item->value)) return false;
    // Any non-zero byte marks the last item.
    item->is_last = payload[kSlInfoIsLastOffset] != 0;
    return true;
}
