// The co-processor's own reading and writing of the link's records, written from the link's
// published wire format and kept apart from the firmware's codec, so that the model checks the
// firmware's frames instead of sharing their code (the two are pinned to the same golden frames
// by the tests). All fields are little-endian and written byte by byte.
//
// The frame: 1024 bytes, always whole: 0 channel, 1-2 data_size (valid below 1020), 3-1021 the
// payload, 1022-1023 the check over the first data_size + 3 bytes. The check starts at 0; for each
// byte x, b = x ^ (c >> 8) (8 bits), then c = (b ^ (b << 1) ^ (b << 2) ^ (c << 8)) & 0xFFFF.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace coproc_wire {

constexpr size_t kFrameSize = 1024;
constexpr size_t kDataOffset = 3;
constexpr size_t kDataMax = 1019;
constexpr size_t kCheckOffset = 1022;

// The channels, by number.
constexpr uint8_t kChannelInput = 0;
constexpr uint8_t kChannelStatusLights = 3;
constexpr uint8_t kChannelCli = 4;
constexpr uint8_t kChannelTlsCrypto = 7;
constexpr uint8_t kChannelInfo = 9;
constexpr uint8_t kChannelMeta = 11;
constexpr uint8_t kChannelCount = 12;

uint16_t check(const uint8_t* bytes, size_t size);

// A frame of `size` payload bytes (at most kDataMax) on `channel`; the bytes past the payload are
// zero.
void frame_write(uint8_t frame[kFrameSize], uint8_t channel, const uint8_t* data, size_t size);
// The frame's channel and payload (pointing into `frame`); false when its data_size is 1020 or
// more or its check is wrong.
bool frame_read(const uint8_t frame[kFrameSize], uint8_t* channel, const uint8_t** data,
                size_t* size);

// Meta (channel 11), exactly 2 bytes: 0 type (0: ChannelReady), 1 the channel that is ready.
constexpr size_t kMetaSize = 2;
void meta_ready_write(uint8_t channel, uint8_t out[kMetaSize]);
// False for anything but a ChannelReady of 2 bytes for a channel below Meta.
bool meta_ready_read(const uint8_t* data, size_t size, uint8_t* channel);

// Input (channel 0), exactly 4 bytes: 0 device (0 button, 1 switch, 2 encoder), 1 padding; a
// button's 2 button (0 Ok, 1 Back, 2 Start) and 3 action (0 press, 1 release); a switch's 2
// position (0-4); an encoder's 2-3 delta (signed).
constexpr size_t kInputSize = 4;
void input_button_write(uint8_t button, bool press, uint8_t out[kInputSize]);
void input_switch_write(uint8_t position, uint8_t out[kInputSize]);
void input_encoder_write(int16_t delta, uint8_t out[kInputSize]);

// A status-lights command (channel 3), exactly 12 bytes: 8 id (0 RunPreset, 1 SetBrightness);
// RunPreset's 0 preset and 1-4 blue, green, red, alpha; SetBrightness's 0-3 a float.
constexpr size_t kLightsSize = 12;
constexpr uint8_t kLightsRunPreset = 0;
constexpr uint8_t kLightsSetBrightness = 1;
struct LightsCommand {
    uint8_t id;
    uint8_t preset;
    uint8_t blue, green, red, alpha;
    float brightness;
};
// False for another size or id.
bool lights_read(const uint8_t* data, size_t size, LightsCommand* out);

// TLS signing (channel 7): a 12-byte header (0-3 type, 4-7 data_size, 8 key slot, 9-11 zero) and
// exactly data_size bytes (at most 800).
constexpr size_t kTlsHeaderSize = 12;
constexpr size_t kTlsDataMax = 800;
constexpr uint32_t kTlsSignRequest = 0;
constexpr uint32_t kTlsSignResponse = 1;
constexpr uint32_t kTlsCertRequest = 2;
constexpr uint32_t kTlsCertResponse = 3;
constexpr uint32_t kTlsError = 0xFFFFFFFFu;
struct TlsHeader {
    uint32_t type;
    uint32_t data_size;
    uint8_t key_slot;
};
// False for a payload that is not a header and exactly its data (at most 800 bytes); `body`
// points into `data`.
bool tls_read(const uint8_t* data, size_t size, TlsHeader* header, const uint8_t** body);
// The header (its data_size from `body_size`, at most 800) and the body, appended to `out`.
void tls_write(uint32_t type, uint8_t key_slot, const uint8_t* body, size_t body_size,
               std::vector<uint8_t>* out);

// An information item (channel 9), exactly 259 bytes: 0-128 key and 129-257 value, each
// zero-terminated (at most 128 characters, longer ones cut), 258 is_last.
constexpr size_t kInfoItemSize = 259;
void info_item_write(const char* key, const char* value, bool is_last, uint8_t out[kInfoItemSize]);

}  // namespace coproc_wire
