// The device's identity records in the OTP area, as the factory writes them: four blocks of 128
// bytes, each record little-endian and starting with the common header; unwritten bytes read 0xFF.
//
// Layouts only (standard headers alone), so that the factory's tools write the records from the
// same definitions the firmware reads them with.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <bit>

// The records are read and written in place: the device and its factory's hosts are little-endian.
static_assert(std::endian::native == std::endian::little);

typedef enum : uint8_t {
    VeskHalOtpBlockOtp1 = 1,
    VeskHalOtpBlockOtp2 = 2,
    VeskHalOtpBlockOtp3 = 3,
    VeskHalOtpBlockOtp4 = 4,
} VeskHalFlashOtpBlock;

constexpr uint32_t VESK_HAL_OTP_BLOCK_COUNT = 4;
constexpr uint32_t VESK_HAL_OTP_BLOCK_SIZE = 128;
constexpr uint16_t VESK_HAL_OTP_MAGIC = 0x3713;

// Offset of a block from the start of the OTP area (blocks 1 to 4).
constexpr uint32_t vesk_hal_otp_block_offset(VeskHalFlashOtpBlock block) {
    return (static_cast<uint32_t>(block) - 1) * VESK_HAL_OTP_BLOCK_SIZE;
}

typedef struct __attribute__((packed)) {
    uint16_t magic;   // VESK_HAL_OTP_MAGIC
    uint8_t index;    // the block number (1-4)
    uint8_t version;  // record format version (not checked on reading)
} VeskHalFlashOtpHeader;

typedef enum : uint8_t {
    VeskHalVersionColorUnknown = 0,
    VeskHalVersionColorWhite = 1,
} VeskHalVersionColor;

typedef enum : uint8_t {
    VeskHalVersionKeyCurveNone = 0,
    VeskHalVersionKeyCurveSecp224r1 = 1,
} VeskHalVersionKeyCurve;

constexpr size_t VESK_HAL_OTP_MODEL_SIZE = 8;
constexpr size_t VESK_HAL_OTP_MAC_SIZE = 6;
constexpr size_t VESK_HAL_OTP_UID_SIZE = 12;
constexpr size_t VESK_HAL_OTP_KEY_SIZE = 56;
constexpr size_t VESK_HAL_OTP_SIGNATURE_SIZE = 56;

// Block 1: production.
typedef struct __attribute__((packed)) {
    VeskHalFlashOtpHeader header;
    uint32_t hw_timestamp;                      // production time, seconds since 1970
    uint8_t u5_usb_mac[VESK_HAL_OTP_MAC_SIZE];  // MAC of the USB network interface
    char hw_model[VESK_HAL_OTP_MODEL_SIZE];     // model code, not NUL-terminated
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;     // body (enclosure) variant
    uint8_t hw_connect;  // connectivity variant
} Otp1Data;

// Block 2: quality check.
typedef struct __attribute__((packed)) {
    VeskHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;  // quality-check time, seconds since 1970
    uint8_t hw_color;          // VeskHalVersionColor
    uint8_t hw_region;
} Otp2Data;

// Block 3: the public key.
typedef struct __attribute__((packed)) {
    VeskHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;  // VeskHalVersionKeyCurve
    uint8_t hw_otp3_pkey[VESK_HAL_OTP_KEY_SIZE];
} Otp3Data;

// Block 4: the chip's unique id as the factory read it, and the signatures over records 1 and 2.
typedef struct __attribute__((packed)) {
    VeskHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[VESK_HAL_OTP_UID_SIZE];
    uint8_t hw_otp1_signature[VESK_HAL_OTP_SIGNATURE_SIZE];
    uint8_t hw_otp2_signature[VESK_HAL_OTP_SIGNATURE_SIZE];
} Otp4Data;

static_assert(sizeof(VeskHalFlashOtpHeader) == 4);
static_assert(sizeof(Otp1Data) == 26);
static_assert(sizeof(Otp2Data) == 10);
static_assert(sizeof(Otp3Data) == 61);
static_assert(sizeof(Otp4Data) == 128);
static_assert(offsetof(Otp1Data, hw_timestamp) == 4 && offsetof(Otp1Data, u5_usb_mac) == 8 &&
              offsetof(Otp1Data, hw_model) == 14 && offsetof(Otp1Data, hw_version) == 22 &&
              offsetof(Otp1Data, hw_target) == 23 && offsetof(Otp1Data, hw_body) == 24 &&
              offsetof(Otp1Data, hw_connect) == 25);
static_assert(offsetof(Otp2Data, hw_timestamp_qc) == 4 && offsetof(Otp2Data, hw_color) == 8 &&
              offsetof(Otp2Data, hw_region) == 9);
static_assert(offsetof(Otp3Data, hw_otp3_curve) == 4 && offsetof(Otp3Data, hw_otp3_pkey) == 5);
static_assert(offsetof(Otp4Data, hw_otp4_mcu_uid) == 4 &&
              offsetof(Otp4Data, hw_otp1_signature) == 16 &&
              offsetof(Otp4Data, hw_otp2_signature) == 72);

// The bytes of a block that make its record: a record is present when they are not all 0xFF.
constexpr size_t vesk_hal_otp_record_size(VeskHalFlashOtpBlock block) {
    switch (block) {
        case VeskHalOtpBlockOtp1:
            return sizeof(Otp1Data);
        case VeskHalOtpBlockOtp2:
            return sizeof(Otp2Data);
        case VeskHalOtpBlockOtp3:
            return sizeof(Otp3Data);
        case VeskHalOtpBlockOtp4:
            return sizeof(Otp4Data);
    }
    return 0;
}
