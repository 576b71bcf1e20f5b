// The records of the co-processor link, as they travel: the 1024-byte frame with its 16-bit
// check, the link's own Meta records, and the payload of every channel. The firmware and the
// co-processor's model both build on this one module, so the two ends cannot drift apart.
//
// Every record is a fixed little-endian layout written and read field by field; a record is never
// copied to or from memory as a C structure (the device's compiler packs enumerations into the
// smallest type that holds them, the host's into an int). Each record has its size as a constant,
// a writer that fills exactly that many bytes and a reader that takes a payload as received and
// says whether it is one. Readers are for outside input: they check the size and every field they
// can check, and never read past the payload.
//
// What the co-processor signs (TLS channel): a SignRequest carries the message to sign, not a
// hash of it. The TLS layer hands the whole TLS 1.3 CertificateVerify content (a 32-byte input is
// simply a short message); the co-processor hashes it with SHA-256 and signs the hash with
// ECDSA P-256 using the key of the slot asked for. A SignResponse carries the signature as a DER
// ECDSA-Sig-Value; a CertResponse carries the slot's certificate as DER X.509. The device's TLS
// client key is slot 1; slot 0 holds the certificate of the CA that issued it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

#include <toolbox/color.h>

// ---- The frame ----------------------------------------------------------------------------

// The unit of every transfer in both directions: a frame always travels whole.
//
//   offset  size  field
//   0       1     channel_id  (IntercomChannelId)
//   1       2     data_size   payload bytes, valid only below 1020
//   3       1019  data        the payload; bytes past data_size are not covered by the check
//   1022    2     check       over the first data_size + 3 bytes
constexpr size_t kIntercomFrameSize = 1024;
constexpr size_t kIntercomFrameChannelOffset = 0;
constexpr size_t kIntercomFrameSizeOffset = 1;
constexpr size_t kIntercomFrameDataOffset = 3;
constexpr size_t kIntercomFrameDataMax = 1019;
constexpr size_t kIntercomFrameCheckOffset = kIntercomFrameDataOffset + kIntercomFrameDataMax;
static_assert(kIntercomFrameCheckOffset + 2 == kIntercomFrameSize);

// A frame in its wire form, as the DMA moves it.
typedef struct {
    uint8_t bytes[kIntercomFrameSize];
} IntercomFrame;
static_assert(sizeof(IntercomFrame) == kIntercomFrameSize);

// The channels, one byte on the wire; the id is the channel's slot.
typedef enum : uint8_t {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMeta = 11,
    IntercomChannelIdMax = 12,
} IntercomChannelId;

// "Input", "Wifi", "WifiData", "StatusLights", "Cli", "Ble", "CryptoBackup", "TlsCrypto",
// "Matter", "SlInfo", "Debug", "Meta"; "Unknown" for any other id.
const char* intercom_channel_id_name(IntercomChannelId channel_id);

// The link's 16-bit check of `size` bytes: from 0, for each byte x with the running value c,
// b = x ^ (c >> 8) (8 bits), c = (b ^ (b << 1) ^ (b << 2) ^ (c << 8)) & 0xFFFF.
uint16_t intercom_check(const uint8_t* bytes, size_t size);

// Fills the header, the payload and the check (`data` at most 1019 bytes, a broken invariant
// otherwise; the bytes after it keep what the frame held). `data` may lie inside the frame's own
// payload already (a sender that filled it in place).
void intercom_frame_encode(IntercomFrame* frame, uint8_t channel_id, std::span<const uint8_t> data);

typedef enum : uint8_t {
    IntercomFrameValid = 0,
    IntercomFrameSizeInvalid = 1,   // data_size 1020 or more, whatever the check
    IntercomFrameCheckInvalid = 2,  // the check does not match
} IntercomFrameValidity;

// Whether a received frame may be delivered.
IntercomFrameValidity intercom_frame_validate(const IntercomFrame* frame);
uint8_t intercom_frame_channel(const IntercomFrame* frame);
// As stored; only a valid frame's is below 1020.
uint16_t intercom_frame_data_size(const IntercomFrame* frame);
uint16_t intercom_frame_stored_check(const IntercomFrame* frame);
// The payload of a valid frame (data_size bytes); empty for an invalid one.
std::span<const uint8_t> intercom_frame_payload(const IntercomFrame* frame);

// ---- Meta channel (11): readiness ----------------------------------------------------------

typedef enum : uint8_t {
    IntercomMetaTypeChannelReady = 0,
    IntercomMetaTypeMax = 1,
} IntercomMetaType;

// Every Meta payload, exactly 2 bytes: the type, then for ChannelReady the channel the sender
// listens on.
typedef struct {
    IntercomMetaType type;
    uint8_t channel_id;
} IntercomMetaFrame;
constexpr size_t kIntercomMetaFrameSize = 2;

void intercom_meta_frame_write(const IntercomMetaFrame& meta,
                               std::span<uint8_t, kIntercomMetaFrameSize> out);
// False for a payload of another size; the type and channel are as received (the receiver
// judges them).
bool intercom_meta_frame_read(std::span<const uint8_t> payload, IntercomMetaFrame* meta);

// ---- Input channel (0): keys, mode switch and encoder, co-processor to device ---------------

typedef enum : uint8_t {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum : uint8_t {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
} InputButton;

typedef enum : uint8_t {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

// The five positions of the mode switch, in switch order; Max: not known yet.
typedef enum : uint8_t {
    InputSwitchPositionVorn = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5,
} InputSwitchPosition;

// One event, exactly 4 bytes: 0 device, 1 padding (0), 2-3 by device: Button {2 button,
// 3 action}; Switch {2 position, 3 zero}; Encoder {2-3 encoder_delta, signed}.
typedef struct {
    InputDevice device;
    union {
        struct {
            InputButton button;
            InputAction action;
        } button_event;
        InputSwitchPosition switch_position;
        int16_t encoder_delta;
    };
} InputCommonEvent;
constexpr size_t kInputCommonEventSize = 4;

void input_common_event_write(const InputCommonEvent& event,
                              std::span<uint8_t, kInputCommonEventSize> out);
// False for a payload of another size. A device value outside the three is kept as received,
// with bytes 2 and 3 in button_event (its receiver ignores it).
bool input_common_event_read(std::span<const uint8_t> payload, InputCommonEvent* event);

// ---- Status-lights channel (3): commands, device to co-processor ----------------------------

typedef enum : uint8_t {
    StatusLightsPresetOff = 0,
    StatusLightsPresetStaticColor = 1,
    StatusLightsPresetFade = 2,
    StatusLightsPresetRainbowGradient = 3,
    StatusLightsPresetBlink = 4,
    StatusLightsPresetsCount = 5,
} StatusLightsPreset;

typedef enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
} StatusLightsCommandId;

// One command, exactly 12 bytes, unused bytes 0: RunPreset {0 preset, 1-4 colour blue, green,
// red, alpha}; SetBrightness {0-3 brightness, a single-precision float 0.0-1.0}; 8 id.
typedef struct {
    StatusLightsCommandId id;
    union {
        struct {
            StatusLightsPreset preset;
            Color color;
        } as_run_preset;
        struct {
            float brightness;
        } as_set_brightness;
    };
} StatusLightsCommand;
constexpr size_t kStatusLightsCommandSize = 12;

void status_lights_command_write(const StatusLightsCommand& command,
                                 std::span<uint8_t, kStatusLightsCommandSize> out);
// False for a payload of another size or an id other than the two; the preset and brightness
// are as received.
bool status_lights_command_read(std::span<const uint8_t> payload, StatusLightsCommand* command);

// ---- TLS signing channel (7): requests and answers by key slot ------------------------------

typedef enum : uint32_t {
    TlsCryptoSignRequest = 0,      // data: the message to sign (see the top of this file)
    TlsCryptoSignResponse = 1,     // data: the DER signature
    TlsCryptoCertRequest = 2,      // no data
    TlsCryptoCertResponse = 3,     // data: the slot's DER certificate
    TlsCryptoError = 0xFFFFFFFFu,  // the co-processor could not serve the request; no data
} TlsCryptoCmd;

// The header, 12 bytes: 0-3 type, 4-7 data_size (bytes of data that follow), 8 key_slot, 9-11
// padding (0). A message travels as the header and exactly data_size bytes of data (at most 800)
// in one intercom write.
typedef struct {
    TlsCryptoCmd type;
    uint32_t data_size;
    uint8_t key_slot;
} TlsCryptoMessageHeader;
constexpr size_t kTlsCryptoMessageHeaderSize = 12;
constexpr size_t kTlsCryptoDataMax = 800;
constexpr size_t kTlsCryptoMessageMax = kTlsCryptoMessageHeaderSize + kTlsCryptoDataMax;
static_assert(kTlsCryptoMessageMax == 812 && kTlsCryptoMessageMax <= kIntercomFrameDataMax);

// The header and the data into `out`; returns the bytes written (12 + data_size). The data's
// size is the header's data_size, and at most 800 (broken invariants otherwise, as is `out`
// shorter than the message).
size_t tls_crypto_message_write(const TlsCryptoMessageHeader& header, std::span<const uint8_t> data,
                                std::span<uint8_t> out);
// False for a payload shorter than the header, data_size above 800, or a payload that is not
// the header and exactly data_size bytes. `data` is the payload's data part.
bool tls_crypto_message_read(std::span<const uint8_t> payload, TlsCryptoMessageHeader* header,
                             std::span<const uint8_t>* data);

// ---- Information channel (9): the co-processor's key/value list -----------------------------

// One item, exactly 259 bytes: 0-128 key, 129-257 value (each zero-terminated, at most 128
// characters), 258 is_last (this is the final item of the list).
constexpr size_t kSlInfoTextMax = 128;
constexpr size_t kSlInfoKeyOffset = 0;
constexpr size_t kSlInfoValueOffset = kSlInfoKeyOffset + kSlInfoTextMax + 1;
constexpr size_t kSlInfoIsLastOffset = kSlInfoValueOffset + kSlInfoTextMax + 1;
constexpr size_t kSlInfoIntercomFrameSize = kSlInfoIsLastOffset + 1;
static_assert(kSlInfoIntercomFrameSize == 259);

typedef struct {
    char key[kSlInfoTextMax + 1];
    char value[kSlInfoTextMax + 1];
    bool is_last;
} SlInfoIntercomFrame;

// Texts longer than 128 characters are cut there.
void sl_info_intercom_frame_write(const char* key, const char* value, bool is_last,
                                  std::span<uint8_t, kSlInfoIntercomFrameSize> out);
// False for a payload of another size or a text without its terminator; is_last is any non-zero
// byte.
bool sl_info_intercom_frame_read(std::span<const uint8_t> payload, SlInfoIntercomFrame* item);
