/*
 * Converts USB Power Delivery messages between raw bytes and fields for a sink. Headers are packed
 * and unpacked bit by bit through bits(). Source PDOs become PdSourceCapability values, and
 * request and sink objects are built from millivolts and milliamps. pd_message_parse checks a
 * received buffer's length against its header before copying any object out. pd_good_crc_for runs
 * that parse to decide whether a GoodCRC is owed, then builds its header; nothing is kept between
 * calls.
 */
#include "usb_pd_wire.h"

#include <string.h>

namespace {

// Every current read from a source PDO is clamped to this, so a source offering 5 A is kept as
// 3000 mA.
constexpr uint32_t kCurrentCapMa = 3000;

// Takes `count` bits starting at bit `low`; count must stay below 32 because the mask is built
// with 1u << count. For example bits(0x1234, 12, 3) gives 1.
uint32_t bits(uint32_t value, unsigned low, unsigned count) {
    return (value >> low) & ((1u << count) - 1u);
}

uint32_t at_most(uint32_t value, uint32_t limit) {
    return value < limit ? value : limit;
}

uint16_t header_at(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

uint16_t pd_header_pack(const PdHeaderSop0& h) {
    // Each field is masked to its width before shifting, so a value too large cannot spill into
    // the next field; msg_id 9 is stored as 1.
    return static_cast<uint16_t>((h.msg_type & 0x1f) | (h.data_role & 1) << 5 |
                                 (h.revision & 3) << 6 | (h.power_role & 1) << 8 |
                                 (h.msg_id & 7) << 9 | (h.nb_objects & 7) << 12 |
                                 (h.extended ? 1 : 0) << 15);
}

PdHeaderSop0 pd_header_unpack(uint16_t raw) {
    PdHeaderSop0 h;
    h.msg_type = static_cast<uint8_t>(bits(raw, 0, 5));
    h.data_role = static_cast<uint8_t>(bits(raw, 5, 1));
    h.revision = static_cast<uint8_t>(bits(raw, 6, 2));
    h.power_role = static_cast<uint8_t>(bits(raw, 8, 1));
    h.msg_id = static_cast<uint8_t>(bits(raw, 9, 3));
    h.nb_objects = static_cast<uint8_t>(bits(raw, 12, 3));
    h.extended = bits(raw, 15, 1) != 0;
    return h;
}

bool pd_source_pdo_read(uint32_t pdo, PdSourceCapability* cap) {
    const uint32_t kind = bits(pdo, 30, 2);
    if (kind == PdPdoFixed) {
        // Fixed PDO: one voltage in 50 mV units (bits 10..19) and a current in 10 mA units (bits
        // 0..9). Fields 100 and 300 give 5000 mV at 3000 mA, and a current field of 500 is still
        // capped to 3000 mA.
        cap->voltage_min = cap->voltage_max = 50 * bits(pdo, 10, 10);
        cap->current_max = at_most(10 * bits(pdo, 0, 10), kCurrentCapMa);
        cap->is_fixed = true;
        return true;
    }
    if (kind == PdPdoAugmented && bits(pdo, 28, 2) == kPdApdoPps) {
        // PPS APDO: a voltage range in 100 mV units and current in 50 mA units; fields 33, 110 and
        // 60 give 3300..11000 mV at 3000 mA.
        cap->voltage_min = 100 * bits(pdo, 8, 8);
        cap->voltage_max = 100 * bits(pdo, 17, 8);
        cap->current_max = at_most(50 * bits(pdo, 0, 7), kCurrentCapMa);
        cap->is_fixed = false;
        return true;
    }
    return false;
}

uint32_t pd_fixed_pdo(uint32_t voltage_mv, uint32_t current_ma) {
    // Divisions round down, and the kind bits stay zero, which marks a fixed PDO; 9000 mV and 2500
    // mA give fields 180 and 250.
    return (voltage_mv / 50 & 0x3ff) << 10 | (current_ma / 10 & 0x3ff);
}

uint32_t pd_pps_apdo(uint32_t voltage_min_mv, uint32_t voltage_max_mv, uint32_t current_ma) {
    return static_cast<uint32_t>(PdPdoAugmented) << 30 | kPdApdoPps << 28 |
           (voltage_max_mv / 100 & 0xff) << 17 | (voltage_min_mv / 100 & 0xff) << 8 |
           (current_ma / 50 & 0x7f);
}

uint32_t pd_request_fixed(uint8_t pdo_id, uint32_t current_ma) {
    // The same 10 mA count fills both the maximum (bits 0..9) and operating (bits 10..19) current;
    // 1500 mA gives 150 in each.
    const uint32_t units = current_ma / 10 & 0x3ff;
    return static_cast<uint32_t>(pdo_id & 0xf) << 28 | kPdRequestNoUsbSuspend |
           kPdRequestUsbCommunications | units << 10 | units;
}

uint32_t pd_request_pps(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma) {
    // The output voltage goes into bits 9..20 in 20 mV units; 9000 mV and 2000 mA give 450 and 40.
    return static_cast<uint32_t>(pdo_id & 0xf) << 28 | kPdRequestNoUsbSuspend |
           kPdRequestUsbCommunications | (voltage_mv / 20 & 0xfff) << 9 | (current_ma / 50 & 0x7f);
}

uint32_t pd_sink_fixed_pdo(uint32_t voltage_mv, uint32_t current_ma) {
    return pd_fixed_pdo(voltage_mv, current_ma) | kPdPdoUsbDataCapable;
}

PdParseResult pd_message_parse(const uint8_t* bytes, size_t size, PdMessageView* view) {
    memset(view, 0, sizeof *view);
    if (bytes == nullptr || size < kPdHeaderSize) return PdParseTooShort;
    view->header = pd_header_unpack(header_at(bytes));
    if (view->header.extended) return PdParseExtended;
    // The length must match the header exactly: two objects need 2 + 4 * 2 = 10 bytes, and any
    // other size is refused before objects are copied.
    if (size != kPdHeaderSize + kPdObjectSize * view->header.nb_objects) return PdParseLengthWrong;
    for (uint8_t i = 0; i < view->header.nb_objects; ++i) view->objects[i] = pd_object_at(bytes, i);
    return PdParseOk;
}

size_t pd_message_write(const PdHeaderSop0& header, const uint32_t* objects, uint8_t count,
                        uint8_t* out) {
    PdHeaderSop0 h = header;
    // Clamping to seven keeps the header's count and the bytes written in step; a count of 9
    // writes 7 objects, 30 bytes.
    h.nb_objects = count > kPdObjectsMax ? kPdObjectsMax : count;
    const uint16_t raw = pd_header_pack(h);
    out[0] = static_cast<uint8_t>(raw);
    out[1] = static_cast<uint8_t>(raw >> 8);
    for (uint8_t i = 0; i < h.nb_objects; ++i) pd_object_put(out, i, objects[i]);
    return kPdHeaderSize + kPdObjectSize * h.nb_objects;
}

bool pd_good_crc_for(const uint8_t* bytes, size_t size, uint8_t good_crc[kPdHeaderSize]) {
    PdMessageView view;
    const PdParseResult parsed = pd_message_parse(bytes, size, &view);
    // An extended message still has a usable header, so it can be acknowledged too.
    if (parsed != PdParseOk && parsed != PdParseExtended) return false;
    const PdHeaderSop0& rx = view.header;
    if (rx.power_role != PdPowerRoleSource || rx.data_role != PdDataRoleDfp) return false;
    const uint8_t type = rx.msg_type;
    const bool wanted =
        rx.nb_objects == 0 ? (type >= 2 && type <= 24) : ((type >= 1 && type <= 12) || type == 15);
    if (!wanted) return false;
    PdHeaderSop0 ack = {};
    ack.msg_type = PdMsgGoodCrc;
    ack.data_role = PdDataRoleUfp;
    ack.power_role = PdPowerRoleSink;
    // The GoodCRC repeats the received revision and message id, so it answers that exact message.
    ack.revision = rx.revision;
    ack.msg_id = rx.msg_id;
    const uint16_t raw = pd_header_pack(ack);
    good_crc[0] = static_cast<uint8_t>(raw);
    good_crc[1] = static_cast<uint8_t>(raw >> 8);
    return true;
}
