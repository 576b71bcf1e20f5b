// The link's wire records on the device's compiler, whose enumerations are packed smaller than
// the host's: the check, the frame's validity and the byte layout of the channel records.
#include <string.h>

#include <intercom_records/intercom_records.h>

#include "logic_test.h"

// The 5-byte record's check is 0x29E5, and the frame built from the ready meta record carries the
// same value in its last two bytes, low byte first at 1022.
LOGIC_CASE(IntercomRecords, CheckAndFrameValidity) {
    const uint8_t ready[] = {0x0B, 0x02, 0x00, 0x00, 0x00};
    LOGIC_EXPECT_EQ(intercom_check(ready, sizeof ready), 0x29E5);

    // Made static to keep the frame off the stack.
    static IntercomFrame frame;
    uint8_t payload[kIntercomMetaFrameSize];
    intercom_meta_frame_write({IntercomMetaTypeChannelReady, IntercomChannelIdInput}, payload);
    intercom_frame_encode(&frame, IntercomChannelIdMeta, payload);
    LOGIC_EXPECT_EQ(frame.bytes[1022], 0xE5);
    LOGIC_EXPECT_EQ(frame.bytes[1023], 0x29);
    LOGIC_EXPECT_EQ(intercom_frame_validate(&frame), IntercomFrameValid);

    static uint8_t data[kIntercomFrameDataMax];
    // The largest payload gives 1019 data bytes. Bytes 1 and 2 hold the size low byte first, so
    // 0xFC, 0x03 claims 1020, one more than fits.
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
    intercom_frame_encode(&frame, IntercomChannelIdBle, data);
    LOGIC_EXPECT_EQ(intercom_frame_validate(&frame), IntercomFrameValid);
    LOGIC_EXPECT_EQ(intercom_frame_payload(&frame).size(), 1019u);
    frame.bytes[1] = 0xFC;  // 1020
    frame.bytes[2] = 0x03;
    LOGIC_EXPECT_EQ(intercom_frame_validate(&frame), IntercomFrameSizeInvalid);
    // Re-encoding restores a valid frame, so the flipped bit in byte 100 is the only change and
    // only the check can catch it.
    intercom_frame_encode(&frame, IntercomChannelIdBle, data);
    frame.bytes[100] ^= 1;
    LOGIC_EXPECT_EQ(intercom_frame_validate(&frame), IntercomFrameCheckInvalid);
}

LOGIC_CASE(IntercomRecords, ChannelRecordLayouts) {
    // The encoder event puts its device, 2, in byte 0 and its delta -2 as 0xFFFE, low byte first,
    // in bytes 2 and 3; a read needs all 4 bytes.
    uint8_t event[kInputCommonEventSize];
    InputCommonEvent turn{};
    turn.device = InputDeviceEncoder;
    turn.encoder_delta = -2;
    input_common_event_write(turn, event);
    LOGIC_EXPECT_EQ(event[0], 2);
    LOGIC_EXPECT_EQ(event[2], 0xFE);
    LOGIC_EXPECT_EQ(event[3], 0xFF);
    InputCommonEvent back;
    LOGIC_EXPECT(input_common_event_read({event, 4}, &back));
    LOGIC_EXPECT_EQ(back.encoder_delta, -2);
    LOGIC_EXPECT(!input_common_event_read({event, 3}, &back));

    uint8_t lights[kStatusLightsCommandSize];
    StatusLightsCommand brightness{};
    brightness.id = StatusLightsCommandIdSetBrightness;
    brightness.as_set_brightness.brightness = 0.5f;
    status_lights_command_write(brightness, lights);
    // 0.5 as a single-precision float is 0x3F000000, so its high byte lands at index 3 when it is
    // stored low byte first from byte 0.
    LOGIC_EXPECT_EQ(lights[3], 0x3F);
    LOGIC_EXPECT_EQ(lights[8], 1);

    uint8_t message[kTlsCryptoMessageMax];
    const uint8_t digest[32] = {0xAB};
    // A 32-byte digest gives 44 bytes, so the header takes 12; one byte short of that total and
    // the read is refused.
    LOGIC_EXPECT_EQ(tls_crypto_message_write({TlsCryptoSignRequest, 32, 1}, digest, message), 44u);
    LOGIC_EXPECT_EQ(message[4], 32);
    LOGIC_EXPECT_EQ(message[8], 1);
    TlsCryptoMessageHeader header;
    std::span<const uint8_t> data;
    LOGIC_EXPECT(tls_crypto_message_read({message, 44}, &header, &data));
    LOGIC_EXPECT_EQ(header.type, TlsCryptoSignRequest);
    LOGIC_EXPECT(!tls_crypto_message_read({message, 43}, &header, &data));

    static uint8_t item[kSlInfoIntercomFrameSize];
    sl_info_intercom_frame_write("sl_wifi_mac", "00:11", true, item);
    static SlInfoIntercomFrame info;
    LOGIC_EXPECT(sl_info_intercom_frame_read({item, sizeof item}, &info));
    LOGIC_EXPECT_STREQ(info.value, "00:11");
    LOGIC_EXPECT(info.is_last);
}
