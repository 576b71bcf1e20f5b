// The USB Power Delivery wire formats the sink uses: the SOP message header, the source's power
// data objects, the sink's requests and capabilities, and the reader of a received message, which
// refuses what does not hold together before anything looks at its objects. Pure code.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Control message types.
constexpr uint8_t PdMsgGoodCrc = 1;
constexpr uint8_t PdMsgAccept = 3;
constexpr uint8_t PdMsgReject = 4;
constexpr uint8_t PdMsgPsRdy = 6;
constexpr uint8_t PdMsgGetSinkCaps = 8;
constexpr uint8_t PdMsgSoftReset = 13;
constexpr uint8_t PdMsgWait = 12;
constexpr uint8_t PdMsgNotSupported = 16;
// Data message types.
constexpr uint8_t PdMsgSourceCaps = 1;
constexpr uint8_t PdMsgRequest = 2;
constexpr uint8_t PdMsgSinkCaps = 4;

// Header field values.
constexpr uint8_t PdPowerRoleSink = 0;
constexpr uint8_t PdPowerRoleSource = 1;
constexpr uint8_t PdDataRoleUfp = 0;
constexpr uint8_t PdDataRoleDfp = 1;
constexpr uint8_t PdRevision20 = 1;
constexpr uint8_t PdRevision30 = 2;

constexpr size_t kPdHeaderSize = 2;
constexpr size_t kPdObjectSize = 4;
constexpr uint8_t kPdObjectsMax = 7;
// The receive buffer: a header and at most seven objects fit with room to spare.
constexpr size_t kPdMessageBufferSize = 32;

struct PdHeaderSop0 {
    uint8_t msg_type;    // 5 bits
    uint8_t data_role;   // 1 bit
    uint8_t revision;    // 2 bits
    uint8_t power_role;  // 1 bit
    uint8_t msg_id;      // 3 bits
    uint8_t nb_objects;  // 3 bits
    bool extended;
};

uint16_t pd_header_pack(const PdHeaderSop0& header);
PdHeaderSop0 pd_header_unpack(uint16_t raw);

// One capability of the source as the sink keeps it.
struct PdSourceCapability {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA, at most 3000
    uint8_t pdo_id;        // the PDO's position in the source's list, from 1
    bool is_fixed;
};

// The kinds of power data object (bits 30..31), and the augmented one's sub-kind (bits 28..29).
enum PdPdoKind : uint8_t {
    PdPdoFixed = 0,
    PdPdoBattery = 1,
    PdPdoVariable = 2,
    PdPdoAugmented = 3
};
constexpr uint32_t kPdApdoPps = 0;

// Reads one source PDO into `cap` (pdo_id left alone): true for a fixed PDO or a PPS APDO, false
// for every other kind, which the sink skips.
bool pd_source_pdo_read(uint32_t pdo, PdSourceCapability* cap);
// The source PDOs as a source writes them (for the models and tests).
uint32_t pd_fixed_pdo(uint32_t voltage_mv, uint32_t current_ma);
uint32_t pd_pps_apdo(uint32_t voltage_min_mv, uint32_t voltage_max_mv, uint32_t current_ma);

// Request data objects: operating and maximum current equal, the no-USB-suspend and
// USB-communications bits set.
constexpr uint32_t kPdRequestNoUsbSuspend = 1u << 24;
constexpr uint32_t kPdRequestUsbCommunications = 1u << 25;
uint32_t pd_request_fixed(uint8_t pdo_id, uint32_t current_ma);
uint32_t pd_request_pps(uint8_t pdo_id, uint32_t voltage_mv, uint32_t current_ma);
inline uint8_t pd_request_pdo_id(uint32_t rdo) {
    return static_cast<uint8_t>(rdo >> 28);
}

// The sink's own fixed PDOs (5 V and 9 V at 3 A, USB-data capable) for Sink_Capabilities.
constexpr uint32_t kPdPdoUsbDataCapable = 1u << 26;
uint32_t pd_sink_fixed_pdo(uint32_t voltage_mv, uint32_t current_ma);

inline uint32_t pd_object_at(const uint8_t* bytes, size_t index) {
    const uint8_t* p = bytes + kPdHeaderSize + index * kPdObjectSize;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void pd_object_put(uint8_t* bytes, size_t index, uint32_t object) {
    uint8_t* p = bytes + kPdHeaderSize + index * kPdObjectSize;
    p[0] = static_cast<uint8_t>(object);
    p[1] = static_cast<uint8_t>(object >> 8);
    p[2] = static_cast<uint8_t>(object >> 16);
    p[3] = static_cast<uint8_t>(object >> 24);
}

// A received message as read: its header and its objects, copied out of the buffer.
struct PdMessageView {
    PdHeaderSop0 header;
    uint32_t objects[kPdObjectsMax];
};

enum PdParseResult : uint8_t {
    PdParseOk,
    PdParseTooShort,     // less than a header
    PdParseLengthWrong,  // the length is not the header's objects (or objects with no header)
    PdParseExtended,     // an extended message, which this sink does not read
};

// Reads `size` received bytes. Only `size` bytes are ever read; an extended message's header is
// still given (to answer it), its objects are not.
PdParseResult pd_message_parse(const uint8_t* bytes, size_t size, PdMessageView* view);

// Writes a message of `count` objects into `out` (room for kPdMessageBufferSize); returns its
// length.
size_t pd_message_write(const PdHeaderSop0& header, const uint32_t* objects, uint8_t count,
                        uint8_t* out);

// Whether a received SOP message is acknowledged with GoodCRC, as the receive interrupt decides:
// only messages from a source with the DFP data role, control types 2..24 and data types 1..12
// and 15. When it is, `good_crc` gets the GoodCRC's header (the received id and revision).
bool pd_good_crc_for(const uint8_t* bytes, size_t size, uint8_t good_crc[kPdHeaderSize]);
