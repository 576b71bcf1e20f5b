// The link's two codecs, the firmware's (intercom_records) and the co-processor model's own
// (coproc_wire), pinned to the same golden frames: the ChannelReady for channel 0 with its check
// 0x29E5, and frames whose checks were worked out by hand from the check's definition. Each
// codec writes exactly the golden bytes and reads the other's frames; the records that only one
// side writes are read back by the other.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <coproc_wire.h>
#include <coproc_wire_ble.h>
#include <intercom_records/ble_intercom_records.h>
#include <intercom_records/intercom_records.h>

namespace {

// One golden frame: the channel, the payload, and the 16-bit check expected over the channel byte,
// the two little-endian size bytes and the payload.
struct Golden {
    const char* name;
    uint8_t channel;
    std::vector<uint8_t> payload;
    uint16_t check;
};

// Byte i holds i modulo 256 through the cast; FullFrame uses 1019 bytes, one less than the size
// 1020 that both codecs refuse below.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    return out;
}

// The records tests take kGolden[1] to kGolden[5] by position, so entries must keep their order.
const Golden kGolden[] = {
    {"ReadyForChannel0", 11, {0, 0}, 0x29E5},
    {"ReadyForChannel9", 11, {0, 9}, 0x29DA},
    {"OkPressed", 0, {0, 0, 0, 0}, 0xAC07},
    {"BackReleased", 0, {0, 0, 1, 1}, 0xAB00},
    {"SwitchToApps", 0, {1, 0, 3, 0}, 0xB007},
    {"EncoderMinusTwo", 0, {2, 0, 0xFE, 0xFF}, 0x7EF4},
    {"EmptyOnCli", 4, {}, 0x0054},
    {"FullFrame", 1, counting(1019), 0x212F},
};

class WireGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(WireGolden, BothCodecsWriteTheGoldenBytesAndReadEachOther) {
    const Golden& g = GetParam();
    // The bytes the check covers, in wire order; for OkPressed they are {0, 4, 0, 0, 0, 0, 0}, and
    // for FullFrame the size bytes are 0xFB, 0x03 (1019).
    std::vector<uint8_t> covered = {g.channel, static_cast<uint8_t>(g.payload.size()),
                                    static_cast<uint8_t>(g.payload.size() >> 8)};
    covered.insert(covered.end(), g.payload.begin(), g.payload.end());

    IntercomFrame firmware{};
    intercom_frame_encode(&firmware, g.channel, g.payload);
    // Left uninitialised: only the covered prefix and the check bytes are compared, so the padding
    // between the payload and the check is free to differ between codecs.
    uint8_t model[coproc_wire::kFrameSize];
    coproc_wire::frame_write(model, g.channel, g.payload.data(), g.payload.size());
    const uint8_t* const frames[] = {firmware.bytes, model};
    for (const uint8_t* frame : frames) {
        EXPECT_EQ(memcmp(frame, covered.data(), covered.size()), 0);
        // The check always sits little-endian in bytes 1022 and 1023, whatever the payload size.
        EXPECT_EQ(frame[1022] | frame[1023] << 8, g.check);
    }
    // The standalone check functions of both codecs must agree with the value stored in the
    // frames.
    EXPECT_EQ(coproc_wire::check(covered.data(), covered.size()), g.check);
    EXPECT_EQ(intercom_check(covered.data(), covered.size()), g.check);

    // Each reads the other's frame.
    uint8_t channel = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // The model's reader points data into firmware.bytes rather than copying, so the comparison
    // below reads from the firmware's frame.
    ASSERT_TRUE(coproc_wire::frame_read(firmware.bytes, &channel, &data, &size));
    EXPECT_EQ(channel, g.channel);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), g.payload);
    IntercomFrame from_model;
    // The firmware's validator works on an IntercomFrame, so the model's raw bytes are copied into
    // one first.
    memcpy(from_model.bytes, model, sizeof model);
    ASSERT_EQ(intercom_frame_validate(&from_model), IntercomFrameValid);
    const std::span<const uint8_t> payload = intercom_frame_payload(&from_model);
    EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), g.payload);

    // A wrong check or a size of 1020 is refused by both.
    for (int fault = 0; fault < 2; ++fault) {
        // Copied from the firmware's good frame each pass, so the two faults are tested one at a
        // time.
        IntercomFrame bad = firmware;
        if (fault == 0) {
            // Flips the lowest bit of the check's low byte.
            bad.bytes[1022] ^= 1;
        } else {
            // Size bytes 0xFC, 0x03 read little-endian as 1020.
            bad.bytes[1] = 0xFC;
            bad.bytes[2] = 0x03;
        }
        EXPECT_NE(intercom_frame_validate(&bad), IntercomFrameValid);
        EXPECT_FALSE(coproc_wire::frame_read(bad.bytes, &channel, &data, &size));
    }
}

// The test names come from the name field, so each entry needs a unique name usable as a test
// name.
INSTANTIATE_TEST_SUITE_P(Frames, WireGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// The model's input payloads are the golden ones above, and the firmware reads them.
TEST(WireRecords, TheModelsInputAndReadyPayloadsAreTheGoldenOnes) {
    uint8_t out[coproc_wire::kInputSize];
    // Button 0 pressed gives {0, 0, 0, 0} and button 1 released {0, 0, 1, 1}, the OkPressed and
    // BackReleased payloads.
    coproc_wire::input_button_write(0, true, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), kGolden[2].payload);
    coproc_wire::input_button_write(1, false, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), kGolden[3].payload);
    coproc_wire::input_switch_write(3, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), kGolden[4].payload);
    // The delta -2 is written little-endian as 0xFE, 0xFF after the device byte 2 and a 0.
    coproc_wire::input_encoder_write(-2, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), kGolden[5].payload);
    InputCommonEvent event;
    // out still holds the encoder payload just written, so the firmware's reader is checked on the
    // model's bytes.
    ASSERT_TRUE(input_common_event_read({out, 4}, &event));
    EXPECT_EQ(event.device, InputDeviceEncoder);
    EXPECT_EQ(event.encoder_delta, -2);

    uint8_t ready[coproc_wire::kMetaSize];
    // A ChannelReady for channel 9 gives the payload {0, 9}.
    coproc_wire::meta_ready_write(9, ready);
    EXPECT_EQ(std::vector<uint8_t>(ready, ready + 2), kGolden[1].payload);
    uint8_t firmware_ready[kIntercomMetaFrameSize];
    // The firmware writes a ChannelReady for channel 4, which the model's reader must take.
    intercom_meta_frame_write({IntercomMetaTypeChannelReady, 4}, firmware_ready);
    uint8_t channel = 0;
    ASSERT_TRUE(coproc_wire::meta_ready_read(firmware_ready, sizeof firmware_ready, &channel));
    EXPECT_EQ(channel, 4);
    // Refused: a ready naming channel 11, a payload of type 1, and a payload one byte long.
    const uint8_t meta_itself[2] = {0, 11}, other_type[2] = {1, 0};
    EXPECT_FALSE(coproc_wire::meta_ready_read(meta_itself, 2, &channel));
    EXPECT_FALSE(coproc_wire::meta_ready_read(other_type, 2, &channel));
    EXPECT_FALSE(coproc_wire::meta_ready_read(ready, 1, &channel));
}

// The records one side writes and the other reads: status lights and signing requests from the
// firmware, signing answers and information items from the model.
TEST(WireRecords, EachSideReadsWhatTheOtherWrites) {
    uint8_t lights[kStatusLightsCommandSize];
    StatusLightsCommand preset{};
    preset.id = StatusLightsCommandIdRunPreset;
    preset.as_run_preset.preset = StatusLightsPresetBlink;
    preset.as_run_preset.color = {1, 2, 3, 4};
    status_lights_command_write(preset, lights);
    // The model reads the firmware's run-preset command; the colour bytes are compared against the
    // raw bytes 1 to 4 of the record.
    coproc_wire::LightsCommand read;
    ASSERT_TRUE(coproc_wire::lights_read(lights, sizeof lights, &read));
    EXPECT_EQ(read.id, coproc_wire::kLightsRunPreset);
    EXPECT_EQ(read.preset, StatusLightsPresetBlink);
    EXPECT_EQ((std::vector<uint8_t>{read.blue, read.green, read.red, read.alpha}),
              (std::vector<uint8_t>{lights[1], lights[2], lights[3], lights[4]}));
    StatusLightsCommand brightness{};
    brightness.id = StatusLightsCommandIdSetBrightness;
    brightness.as_set_brightness.brightness = 0.25f;
    status_lights_command_write(brightness, lights);
    ASSERT_TRUE(coproc_wire::lights_read(lights, sizeof lights, &read));
    EXPECT_EQ(read.brightness, 0.25f);
    // A buffer one byte short of the command size is refused.
    EXPECT_FALSE(coproc_wire::lights_read(lights, sizeof lights - 1, &read));

    const uint8_t message[3] = {7, 8, 9};
    uint8_t request[kTlsCryptoMessageMax];
    // Header fields are the type, a data size of 3 and key slot 1, which the model reads back.
    const size_t request_size =
        tls_crypto_message_write({TlsCryptoSignRequest, 3, 1}, message, request);
    coproc_wire::TlsHeader header;
    const uint8_t* body = nullptr;
    ASSERT_TRUE(coproc_wire::tls_read(request, request_size, &header, &body));
    EXPECT_EQ(header.type, coproc_wire::kTlsSignRequest);
    EXPECT_EQ(header.key_slot, 1);
    EXPECT_EQ(std::vector<uint8_t>(body, body + header.data_size),
              std::vector<uint8_t>(message, message + 3));
    // One byte short of the written size is refused.
    EXPECT_FALSE(coproc_wire::tls_read(request, request_size - 1, &header, &body));

    std::vector<uint8_t> answer;
    // Both answers are appended to one buffer: the error with no data takes 12 bytes and the
    // certificate answer with 3 bytes takes 15, so the second starts at offset 12.
    coproc_wire::tls_write(coproc_wire::kTlsError, 1, nullptr, 0, &answer);
    coproc_wire::tls_write(coproc_wire::kTlsCertResponse, 0, message, 3, &answer);
    TlsCryptoMessageHeader firmware_header;
    std::span<const uint8_t> data;
    ASSERT_TRUE(tls_crypto_message_read({answer.data(), 12}, &firmware_header, &data));
    EXPECT_EQ(firmware_header.type, TlsCryptoError);
    ASSERT_TRUE(tls_crypto_message_read({answer.data() + 12, 15}, &firmware_header, &data));
    EXPECT_EQ(firmware_header.type, TlsCryptoCertResponse);
    EXPECT_EQ(data.size(), 3u);

    // The 200-byte value comes back as 128 bytes, so the check below proves the value is cut to
    // that length and stays terminated.
    uint8_t item[coproc_wire::kInfoItemSize];
    const std::string long_value(200, 'v');
    coproc_wire::info_item_write("sl_chip", long_value.c_str(), true, item);
    SlInfoIntercomFrame info;
    ASSERT_TRUE(sl_info_intercom_frame_read({item, sizeof item}, &info));
    EXPECT_STREQ(info.key, "sl_chip");
    EXPECT_EQ(std::string(info.value), std::string(128, 'v'));
    EXPECT_TRUE(info.is_last);
}

}  // namespace

// The Bluetooth channel's frames: the firmware's SetDeviceName request and the model's GetStatus
// answer as golden bytes, each written by its side and read by the other; the firmware's reader
// refuses what the model can be made to send wrong.
TEST(WireRecords, BluetoothFramesAreTheGoldenOnesBothWays) {
    // A 12-byte header (source 1, request type 1, command 7, data size 9 in bytes 8 and 9) then
    // the name with its terminator, nine bytes.
    const std::vector<uint8_t> name_request = {1, 1,   7,   0,   0,   0,   0,   0,   9,   0, 0,
                                               0, 'V', 'O', 'R', 'N', ' ', 'B', 'a', 'r', 0};
    uint8_t out[kBleIntercomFrameMax];
    const uint8_t name[] = "VORN Bar";
    const size_t size =
        ble_intercom_frame_write({BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest,
                                  BleSystemCommandSetDeviceName, 0, false, sizeof name},
                                 name, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), name_request);
    coproc_wire::BleHeader header;
    const uint8_t* body = nullptr;
    ASSERT_TRUE(coproc_wire::ble_read(out, size, &header, &body));
    EXPECT_EQ(header.command, coproc_wire::kBleSetDeviceName);
    EXPECT_EQ(header.data_size, 9u);
    // The terminator counts in the data size, so the body's last byte is 0.
    EXPECT_EQ(body[8], 0);

    // Header with result flag 1 in byte 6 and data size 20, then state 4, pairing 2 and the
    // 17-character address with its terminator: 20 bytes.
    std::vector<uint8_t> status_answer = {1, 2, 4, 0, 0, 0, 1, 0, 20, 0, 0, 0, 4, 2};
    for (char c : std::string("aa:bb:cc:dd:ee:01")) status_answer.push_back(c);
    status_answer.push_back(0);
    uint8_t status[coproc_wire::kBleStatusSize];
    coproc_wire::ble_status_write(4, 2, "aa:bb:cc:dd:ee:01", status);
    uint8_t model[coproc_wire::kBleFrameMax];
    const size_t model_size =
        coproc_wire::ble_write({coproc_wire::kBleSourceSystem, coproc_wire::kBleResponse,
                                coproc_wire::kBleGetStatus, 0, true, 20},
                               status, sizeof status, model);
    EXPECT_EQ(std::vector<uint8_t>(model, model + model_size), status_answer);
    BleIntercomFrameHeader firmware;
    std::span<const uint8_t> data;
    ASSERT_EQ(ble_intercom_frame_read({model, model_size}, &firmware, &data),
              BleIntercomFrameReadOk);
    EXPECT_EQ(firmware.frame_type, BleIntercomFrameTypeResponse);
    EXPECT_TRUE(firmware.result);
    BleStatus read;
    ASSERT_TRUE(ble_status_read(data, &read));
    EXPECT_EQ(read.state, BleServiceStateConnected);
    EXPECT_EQ(read.pairing, BlePairingStatePaired);
    EXPECT_STREQ(read.remote_device_address, "aa:bb:cc:dd:ee:01");

    // Eleven bytes is shorter than the 12-byte header; one byte off the end leaves the stated 20
    // bytes of data beyond the buffer.
    EXPECT_EQ(ble_intercom_frame_read({model, 11}, &firmware, &data), BleIntercomFrameReadTooShort);
    EXPECT_EQ(ble_intercom_frame_read({model, model_size - 1}, &firmware, &data),
              BleIntercomFrameReadDataBeyondPayload);
    // Nineteen bytes of status lack the address terminator, so the status reader refuses them.
    EXPECT_FALSE(ble_status_read(data.first(19), &read));
    // Offset 12 skips the header; byte 19 of the status is the address's terminator.
    model[12 + 19] = 'x';  // the address's terminator gone
    ASSERT_EQ(ble_intercom_frame_read({model, model_size}, &firmware, &data),
              BleIntercomFrameReadOk);
    EXPECT_FALSE(ble_status_read(data, &read));
}
