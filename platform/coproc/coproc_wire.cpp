// The co-processor's own reading and writing of the link's records; the format is in
// coproc_wire.h.
#include "coproc_wire.h"

#include <string.h>

namespace coproc_wire {

namespace {

// Little-endian, as every multi-byte field of the link: 0x1234 goes out as 0x34 then 0x12.
void put16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | in[1] << 8);
}

uint32_t get32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Fills half an info item: the text is cut to half minus one bytes so at least one zero follows
// it, and the rest of the half is zero-filled.
void text_write(const char* text, uint8_t* out) {
    const size_t length = strnlen(text, kInfoItemSize / 2 - 1);
    memset(out, 0, kInfoItemSize / 2);
    memcpy(out, text, length);
}

}  // namespace

// A 16-bit check fed one byte at a time, each byte mixed with the high byte of the running value;
// from zero, the single byte 0x01 gives b = 1 and c = 1 ^ 2 ^ 4 = 7.
uint16_t check(const uint8_t* bytes, size_t size) {
    uint16_t c = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint16_t b = static_cast<uint8_t>(bytes[i] ^ (c >> 8));
        c = static_cast<uint16_t>(b ^ (b << 1) ^ (b << 2) ^ (c << 8));
    }
    return c;
}

// Data beyond kDataMax is dropped rather than refused. The check covers channel, size and data but
// not the zero padding, so a reader uses the size field to know how far to check.
void frame_write(uint8_t frame[kFrameSize], uint8_t channel, const uint8_t* data, size_t size) {
    if (size > kDataMax) size = kDataMax;
    memset(frame, 0, kFrameSize);
    frame[0] = channel;
    put16(frame + 1, static_cast<uint16_t>(size));
    if (size > 0) memcpy(frame + kDataOffset, data, size);
    put16(frame + kCheckOffset, check(frame, kDataOffset + size));
}

// On success, data points into the frame itself, so it is valid only as long as the frame buffer
// is.
bool frame_read(const uint8_t frame[kFrameSize], uint8_t* channel, const uint8_t** data,
                size_t* size) {
    const uint16_t data_size = get16(frame + 1);
    // Refused before the size is used as the check's length, which keeps the check inside the
    // frame.
    if (data_size > kDataMax) return false;
    if (check(frame, kDataOffset + data_size) != get16(frame + kCheckOffset)) return false;
    *channel = frame[0];
    *data = frame + kDataOffset;
    *size = data_size;
    return true;
}

void meta_ready_write(uint8_t channel, uint8_t out[kMetaSize]) {
    out[0] = 0;
    out[1] = channel;
}

bool meta_ready_read(const uint8_t* data, size_t size, uint8_t* channel) {
    // Byte 0 must be zero and the channel below kChannelMeta, otherwise the record is refused.
    if (size != kMetaSize || data[0] != 0 || data[1] >= kChannelMeta) return false;
    *channel = data[1];
    return true;
}

// Input records are four bytes with the kind in byte 0 (0 button, 1 switch, 2 encoder); a press is
// sent as 0 and a release as 1.
void input_button_write(uint8_t button, bool press, uint8_t out[kInputSize]) {
    out[0] = 0;
    out[1] = 0;
    out[2] = button;
    out[3] = press ? 0 : 1;
}

void input_switch_write(uint8_t position, uint8_t out[kInputSize]) {
    out[0] = 1;
    out[1] = 0;
    out[2] = position;
    out[3] = 0;
}

void input_encoder_write(int16_t delta, uint8_t out[kInputSize]) {
    out[0] = 2;
    out[1] = 0;
    // Two's complement, so a delta of -1 goes out as 0xFF 0xFF.
    put16(out + 2, static_cast<uint16_t>(delta));
}

bool lights_read(const uint8_t* data, size_t size, LightsCommand* out) {
    // The command id sits in byte 8, after the arguments; any id other than the two known ones
    // refuses the record.
    if (size != kLightsSize || (data[8] != kLightsRunPreset && data[8] != kLightsSetBrightness))
        return false;
    *out = LightsCommand{};
    out->id = data[8];
    if (out->id == kLightsRunPreset) {
        out->preset = data[0];
        out->blue = data[1];
        out->green = data[2];
        out->red = data[3];
        out->alpha = data[4];
    } else {
        const uint32_t bits = get32(data);
        // The four bytes' bit pattern is copied into brightness as is, with no numeric conversion.
        memcpy(&out->brightness, &bits, sizeof bits);
    }
    return true;
}

bool tls_read(const uint8_t* data, size_t size, TlsHeader* header, const uint8_t** body) {
    if (size < kTlsHeaderSize) return false;
    header->type = get32(data);
    header->data_size = get32(data + 4);
    header->key_slot = data[8];
    // The body must be exactly the declared size, so trailing or missing bytes refuse the record;
    // body then points into data.
    if (header->data_size > kTlsDataMax || size != kTlsHeaderSize + header->data_size) return false;
    *body = data + kTlsHeaderSize;
    return true;
}

void tls_write(uint32_t type, uint8_t key_slot, const uint8_t* body, size_t body_size,
               std::vector<uint8_t>* out) {
    // An oversized body is cut to kTlsDataMax, and the header's size field reports the cut length,
    // so header and body agree.
    if (body_size > kTlsDataMax) body_size = kTlsDataMax;
    uint8_t header[kTlsHeaderSize] = {};
    put32(header, type);
    put32(header + 4, static_cast<uint32_t>(body_size));
    header[8] = key_slot;
    out->insert(out->end(), header, header + sizeof header);
    if (body_size > 0) out->insert(out->end(), body, body + body_size);
}

void info_item_write(const char* key, const char* value, bool is_last, uint8_t out[kInfoItemSize]) {
    text_write(key, out);
    text_write(value, out + kInfoItemSize / 2);
    // Written after both halves, so the flag sits in the item's last byte whatever the value's
    // zero-filling left there.
    out[kInfoItemSize - 1] = is_last ? 1 : 0;
}

}  // namespace coproc_wire
