// The link's wire records: the frame's check and its validity rules, and each channel record's
// bytes as they travel, with the readers' answers to payloads that are not the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <intercom_records/intercom_records.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Copies a span into a vector so it can be compared with == and the gmock matchers.
std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) {
    return {s.begin(), s.end()};
}

TEST(IntercomRecords, CheckOfKnownBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t check;
    };
    // No bytes give 0x0000; the five bytes are exactly the header and payload that the next test
    // encodes.
    const Case kCases[] = {
        {{}, 0x0000},
        // The ChannelReady frame for channel 0: channel 11, size 2, {ChannelReady, 0}.
        {{0x0B, 0x02, 0x00, 0x00, 0x00}, 0x29E5},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(intercom_check(c.bytes.data(), c.bytes.size()), c.check) << c.bytes.size();
}

// The frame starts as all 0xEE so that any byte encode does not write stays visible.
TEST(IntercomRecords, ReadyFrameForChannel0HasCheck29E5) {
    IntercomFrame frame;
    memset(&frame, 0xEE, sizeof frame);
    uint8_t payload[kIntercomMetaFrameSize];
    // The payload is {ChannelReady, Input}, sent on the Meta channel, which the first header byte
    // shows as 0x0B.
    intercom_meta_frame_write({IntercomMetaTypeChannelReady, IntercomChannelIdInput}, payload);
    intercom_frame_encode(&frame, IntercomChannelIdMeta, payload);
    EXPECT_THAT(std::vector<uint8_t>(frame.bytes, frame.bytes + 5),
                ElementsAre(0x0B, 0x02, 0x00, 0x00, 0x00));
    // The check sits in the frame's last two bytes, low byte first: 0x29E5 is stored as E5 then
    // 29.
    EXPECT_EQ(frame.bytes[1022], 0xE5);
    EXPECT_EQ(frame.bytes[1023], 0x29);
    EXPECT_EQ(frame.bytes[5], 0xEE) << "bytes past the payload keep what the frame held";
    EXPECT_EQ(intercom_frame_validate(&frame), IntercomFrameValid);
}

// Validity: the size first (1020 or more is invalid whatever the check), then the check over
// the header and the payload only.
TEST(IntercomRecords, FrameValidity) {
    struct Case {
        const char* what;
        void (*damage)(IntercomFrame*);
        IntercomFrameValidity validity;
    };
    const Case kCases[] = {
        {"as encoded", [](IntercomFrame*) {}, IntercomFrameValid},
        {"a payload byte flipped", [](IntercomFrame* f) { f->bytes[3 + 500] ^= 1; },
         IntercomFrameCheckInvalid},
        {"the channel changed", [](IntercomFrame* f) { f->bytes[0] = 2; },
         IntercomFrameCheckInvalid},
        {"the check's high byte", [](IntercomFrame* f) { f->bytes[1023] ^= 0x80; },
         IntercomFrameCheckInvalid},
        {"data_size 1020 with its own check",
         [](IntercomFrame* f) {
             // 0x03FC is 1020, little-endian in bytes 1 and 2; the check is recomputed and stored
             // so that only the size can make the frame invalid.
             f->bytes[1] = 0xFC;
             f->bytes[2] = 0x03;
             const uint16_t c = intercom_check(f->bytes, 1023);
             f->bytes[1022] = static_cast<uint8_t>(c);
             f->bytes[1023] = static_cast<uint8_t>(c >> 8);
         },
         IntercomFrameSizeInvalid},
        {"data_size 0xFFFF", [](IntercomFrame* f) { f->bytes[1] = f->bytes[2] = 0xFF; },
         IntercomFrameSizeInvalid},
    };
    // 1019 bytes is the largest payload the size rule allows, and 3 + 1019 = 1022 fills the frame
    // up to the check; the varied pattern makes every byte count in the check.
    std::vector<uint8_t> data(1019);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    for (const Case& c : kCases) {
        IntercomFrame frame;
        intercom_frame_encode(&frame, IntercomChannelIdBle, data);
        c.damage(&frame);
        EXPECT_EQ(intercom_frame_validate(&frame), c.validity) << c.what;
        // An invalid frame gives an empty payload whatever its size field says.
        EXPECT_EQ(intercom_frame_payload(&frame).size(),
                  c.validity == IntercomFrameValid ? 1019u : 0u)
            << c.what;
    }
    // Bytes past a short payload are not covered.
    IntercomFrame frame;
    intercom_frame_encode(&frame, IntercomChannelIdCli, std::vector<uint8_t>{1, 2, 3});
    // Byte 6 is the first past the 3-byte payload, and byte 1000 lies far beyond it; neither is
    // covered by the check.
    frame.bytes[3 + 3] ^= 0xFF;
    frame.bytes[1000] ^= 0xFF;
    EXPECT_EQ(intercom_frame_validate(&frame), IntercomFrameValid);
    EXPECT_THAT(bytes_of(intercom_frame_payload(&frame)), ElementsAre(1, 2, 3));
    EXPECT_EQ(intercom_frame_channel(&frame), IntercomChannelIdCli);
}

TEST(IntercomRecords, ChannelNames) {
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdInput), "Input");
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdTlsCrypto), "TlsCrypto");
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdMeta), "Meta");
    // Max and any larger value both map to "Unknown" rather than reading past the names.
    EXPECT_STREQ(intercom_channel_id_name(IntercomChannelIdMax), "Unknown");
    EXPECT_STREQ(intercom_channel_id_name(static_cast<IntercomChannelId>(200)), "Unknown");
}

TEST(IntercomRecords, InputEventsAsTheyTravel) {
    struct Case {
        InputCommonEvent event;
        std::vector<uint8_t> bytes;
    };
    InputCommonEvent release{};
    release.device = InputDeviceButton;
    release.button_event = {InputButtonBack, InputActionRelease};
    InputCommonEvent position{};
    position.device = InputDeviceSwitch;
    position.switch_position = InputSwitchPositionApps;
    InputCommonEvent turn{};
    turn.device = InputDeviceEncoder;
    turn.encoder_delta = -2;
    // The encoder's delta of -2 travels as the 16-bit two's complement 0xFFFE, low byte first.
    const Case kCases[] = {
        {release, {0, 0, 1, 1}},
        {position, {1, 0, 3, 0}},
        {turn, {2, 0, 0xFE, 0xFF}},
    };
    for (const Case& c : kCases) {
        uint8_t out[kInputCommonEventSize];
        input_common_event_write(c.event, out);
        EXPECT_THAT(out, ElementsAreArray(c.bytes));
        InputCommonEvent back;
        ASSERT_TRUE(input_common_event_read(c.bytes, &back));
        EXPECT_EQ(back.device, c.event.device);
    }
    InputCommonEvent back;
    ASSERT_TRUE(input_common_event_read(std::vector<uint8_t>{2, 0, 0xFE, 0xFF}, &back));
    EXPECT_EQ(back.encoder_delta, -2);
    // Outside input of the wrong size is refused, never read past.
    for (size_t size : {0u, 3u, 5u}) {
        const std::vector<uint8_t> payload(size, 1);
        EXPECT_FALSE(input_common_event_read(payload, &back)) << size;
    }
}

TEST(IntercomRecords, StatusLightCommandsAsTheyTravel) {
    StatusLightsCommand preset{};
    preset.id = StatusLightsCommandIdRunPreset;
    preset.as_run_preset.preset = StatusLightsPresetBlink;
    preset.as_run_preset.color = Color{0x10, 0x20, 0x30, 0x40};
    uint8_t out[kStatusLightsCommandSize];
    status_lights_command_write(preset, out);
    // The 12 bytes are an 8-byte body and then the id at byte 8: the preset and its four colour
    // bytes lead, and the RunPreset id travels as 0.
    EXPECT_THAT(out, ElementsAre(4, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0, 0, 0, 0));

    StatusLightsCommand brightness{};
    brightness.id = StatusLightsCommandIdSetBrightness;
    brightness.as_set_brightness.brightness = 0.5f;
    status_lights_command_write(brightness, out);
    // 0.5f is 0x3F000000 in IEEE 754, stored low byte first, and the SetBrightness id 1 sits at
    // byte 8.
    EXPECT_THAT(out, ElementsAre(0, 0, 0, 0x3F, 0, 0, 0, 0, 1, 0, 0, 0));
    StatusLightsCommand back;
    ASSERT_TRUE(status_lights_command_read(out, &back));
    EXPECT_EQ(back.as_set_brightness.brightness, 0.5f);

    // Byte 8 is the id, and 2 names neither command.
    out[8] = 2;  // no such command
    EXPECT_FALSE(status_lights_command_read(out, &back));
    // One byte short of the 12-byte command is refused.
    EXPECT_FALSE(status_lights_command_read(std::span<const uint8_t>(out, 11), &back));
}

TEST(IntercomRecords, TlsMessagesAsTheyTravel) {
    uint8_t out[kTlsCryptoMessageMax];
    const std::vector<uint8_t> digest(32, 0xAB);
    const size_t size = tls_crypto_message_write({TlsCryptoSignRequest, 32, 1}, digest, out);
    // The header is three 32-bit little-endian fields (type, data_size and key_slot), so the 12
    // header bytes and the 32 digest bytes make 44.
    EXPECT_EQ(size, 44u);
    EXPECT_THAT(std::vector<uint8_t>(out, out + 12),
                ElementsAre(0, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0));
    TlsCryptoMessageHeader header;
    std::span<const uint8_t> data;
    ASSERT_TRUE(tls_crypto_message_read({out, size}, &header, &data));
    EXPECT_EQ(header.type, TlsCryptoSignRequest);
    EXPECT_EQ(header.key_slot, 1);
    EXPECT_EQ(bytes_of(data), digest);

    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
    };
    const Case kBad[] = {
        {"shorter than the header", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"data_size past 800",
         [] {
             // 0x0321 is 801, one over the limit; the payload holds exactly that many data bytes,
             // so only the limit refuses it.
             std::vector<uint8_t> p(12 + 801);
             p[4] = 0x21;
             p[5] = 0x03;
             return p;
         }()},
        {"fewer bytes than data_size", {1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1, 2}},
        {"more bytes than data_size", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 2}},
    };
    for (const Case& c : kBad)
        EXPECT_FALSE(tls_crypto_message_read(c.payload, &header, &data)) << c.what;
}

// The key field starts at byte 0, the value at byte 129 and is_last at byte 258.
TEST(IntercomRecords, InformationItemsAsTheyTravel) {
    uint8_t out[kSlInfoIntercomFrameSize];
    sl_info_intercom_frame_write("sl_nwp_firmware", "1.2.3", true, out);
    SlInfoIntercomFrame item;
    ASSERT_TRUE(sl_info_intercom_frame_read(out, &item));
    EXPECT_STREQ(item.key, "sl_nwp_firmware");
    EXPECT_STREQ(item.value, "1.2.3");
    EXPECT_TRUE(item.is_last);
    EXPECT_EQ(out[129], '1');
    EXPECT_EQ(out[258], 1);

    const std::string long_text(200, 'k');
    sl_info_intercom_frame_write(long_text.c_str(), "", false, out);
    ASSERT_TRUE(sl_info_intercom_frame_read(out, &item));
    // A 200-character key is cut to 128, leaving the field room for its terminator.
    EXPECT_EQ(strlen(item.key), 128u) << "cut at the field";
    EXPECT_FALSE(item.is_last);

    // Without a NUL in either text field the read is refused, so it never runs off the end of a
    // string.
    memset(out, 'x', sizeof out);  // no terminators
    EXPECT_FALSE(sl_info_intercom_frame_read(out, &item));
    // A payload cut before the is_last byte at 258 is refused.
    EXPECT_FALSE(sl_info_intercom_frame_read(std::span<const uint8_t>(out, 258), &item));
}

TEST(IntercomRecords, MetaRecords) {
    IntercomMetaFrame meta;
    // The meta record is the two bytes {type, channel}, and type 0 is ChannelReady; one or three
    // bytes are refused.
    EXPECT_TRUE(intercom_meta_frame_read(std::vector<uint8_t>{0, 7}, &meta));
    EXPECT_EQ(meta.type, IntercomMetaTypeChannelReady);
    EXPECT_EQ(meta.channel_id, 7);
    EXPECT_FALSE(intercom_meta_frame_read(std::vector<uint8_t>{0}, &meta));
    EXPECT_FALSE(intercom_meta_frame_read(std::vector<uint8_t>{0, 7, 0}, &meta));
}

}  // namespace
