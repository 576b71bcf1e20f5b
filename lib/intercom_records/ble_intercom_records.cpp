/*
 * Packs and unpacks the binary frames of the BLE intercom and the BLE status record, and names the
 * command, state and pairing values. A frame is a fixed header of little-endian fields followed by
 * up to kBleIntercomFrameDataMax data bytes. ble_intercom_frame_write stops the system when its
 * header, data and buffer disagree. ble_intercom_frame_read checks a received payload and reports
 * the first problem as a status, which ble_intercom_frame_read_status_text turns into text. The
 * status record is two enumeration bytes followed by a zero-terminated address field.
 */
#include "ble_intercom_records.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

constexpr const char* kCommandNames[BleSystemCommandCount] = {
    "Unknown",   "Init",      "Enable",        "Disable",
    "GetStatus", "SetStatus", "ForgetPairing", "SetDeviceName",
};
constexpr const char* kStateNames[BleServiceStateCount] = {
    "Reset", "Initialization", "Ready", "Advertising", "Connected", "Error",
};
constexpr const char* kPairingNames[BlePairingStateCount] = {"Unknown", "NotPaired", "Paired"};

}  // namespace

const char* ble_system_command_name(uint16_t command) {
    // Any command at or past BleSystemCommandCount is named "Unknown", the same as command 0.
    return command < BleSystemCommandCount ? kCommandNames[command] : "Unknown";
}

const char* ble_service_state_name(BleServiceState state) {
    return state < BleServiceStateCount ? kStateNames[state] : "Unknown";
}

const char* ble_pairing_state_name(BlePairingState pairing) {
    return pairing < BlePairingStateCount ? kPairingNames[pairing] : "Unknown";
}

size_t ble_intercom_frame_write(const BleIntercomFrameHeader& header, std::span<const uint8_t> data,
                                std::span<uint8_t> out) {
    // The header's size field must equal the data's length, so the size written into bytes 8 to 11
    // always describes the bytes that follow.
    vesk_check(header.data_size == data.size());
    vesk_check(data.size() <= kBleIntercomFrameDataMax);
    const size_t size = kBleIntercomFrameHeaderSize + data.size();
    vesk_check(out.size() >= size);
    uint8_t* o = out.data();
    o[0] = header.source;
    o[1] = header.frame_type;
    o[2] = static_cast<uint8_t>(header.command);
    // Little-endian: command 0x0102 is written as 0x02 then 0x01.
    o[3] = static_cast<uint8_t>(header.command >> 8);
    o[4] = static_cast<uint8_t>(header.service_index);
    o[5] = static_cast<uint8_t>(header.service_index >> 8);
    o[6] = header.result ? 1 : 0;
    // Byte 7 is always zero; byte 6 holds the result as 0 or 1.
    o[7] = 0;
    for (int i = 0; i < 4; ++i) o[8 + i] = static_cast<uint8_t>(header.data_size >> (8 * i));
    // memmove also copes with data that overlaps the output buffer.
    if (!data.empty()) memmove(o + kBleIntercomFrameHeaderSize, data.data(), data.size());
    return size;
}

BleIntercomFrameReadStatus ble_intercom_frame_read(std::span<const uint8_t> payload,
                                                   BleIntercomFrameHeader* header,
                                                   std::span<const uint8_t>* data) {
    if (payload.size() < kBleIntercomFrameHeaderSize) return BleIntercomFrameReadTooShort;
    const uint8_t* in = payload.data();
    uint32_t data_size = 0;
    for (int i = 0; i < 4; ++i) data_size |= static_cast<uint32_t>(in[8 + i]) << (8 * i);
    if (data_size > kBleIntercomFrameDataMax) return BleIntercomFrameReadDataTooLarge;
    // The subtraction cannot wrap, since the payload was checked to be at least a header long;
    // bytes past the declared data are ignored.
    if (data_size > payload.size() - kBleIntercomFrameHeaderSize)
        return BleIntercomFrameReadDataBeyondPayload;
    // Source and type are checked after the sizes, so a frame with both a bad size and a bad
    // source reports the size.
    if (in[0] != BleIntercomFrameSourceSystem && in[0] != BleIntercomFrameSourceService)
        return BleIntercomFrameReadUnknownSource;
    if (in[1] != BleIntercomFrameTypeRequest && in[1] != BleIntercomFrameTypeResponse)
        return BleIntercomFrameReadUnknownType;
    header->source = static_cast<BleIntercomFrameSource>(in[0]);
    header->frame_type = static_cast<BleIntercomFrameType>(in[1]);
    header->command = static_cast<uint16_t>(in[2] | in[3] << 8);
    header->service_index = static_cast<uint16_t>(in[4] | in[5] << 8);
    header->result = in[6] != 0;
    header->data_size = data_size;
    *data = payload.subspan(kBleIntercomFrameHeaderSize, data_size);
    return BleIntercomFrameReadOk;
}

const char* ble_intercom_frame_read_status_text(BleIntercomFrameReadStatus status) {
    switch (status) {
        case BleIntercomFrameReadOk:
            return "Ok";
        case BleIntercomFrameReadTooShort:
            return "Frame shorter than its header";
        case BleIntercomFrameReadDataTooLarge:
            return "Data size above 500";
        case BleIntercomFrameReadDataBeyondPayload:
            return "Data size past the frame";
        case BleIntercomFrameReadUnknownSource:
            return "Unknown source";
        case BleIntercomFrameReadUnknownType:
            return "Unknown frame type";
    }
    return "Unknown";
}

void ble_status_write(const BleStatus& status, std::span<uint8_t, kBleStatusSize> out) {
    memset(out.data(), 0, out.size());
    out[0] = status.state;
    out[1] = status.pairing;
    // At most one byte short of the field is copied into a zeroed buffer, so the written address
    // always ends in a zero byte.
    const size_t length = strnlen(status.remote_device_address, kBleRemoteAddressSize - 1);
    memcpy(out.data() + 2, status.remote_device_address, length);
}

bool ble_status_read(std::span<const uint8_t> payload, BleStatus* status) {
    if (payload.size() != kBleStatusSize) return false;
    if (payload[0] >= BleServiceStateCount || payload[1] >= BlePairingStateCount) return false;
    const uint8_t* address = payload.data() + 2;
    // Reading requires a zero byte within the address field, so the copied address is always
    // terminated.
    if (memchr(address, 0, kBleRemoteAddressSize) == nullptr) return false;
    status->state = static_cast<BleServiceState>(payload[0]);
    status->pairing = static_cast<BlePairingState>(payload[1]);
    memcpy(status->remote_device_address, address, kBleRemoteAddressSize);
    return true;
}
