// The device's identity: the OTP records (vesk_hal_otp_records.h) read once at start, their fields
// with fallbacks when a record is blank or foreign, the chip's unique id and the regulatory ids.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vesk_hal_otp_records.h"

// Before the scheduler: reads the chip's unique id and the four records. A record is valid when
// its bytes are not all 0xFF, its magic is 0x3713 and its index is its block's number. Logs
// "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s" ("valid" or "empty") under "VeskHalVersion". What it
// read holds until the next reset.
void vesk_hal_version_init(void);

// False for a block other than 1 to 4.
bool vesk_hal_version_is_otp_valid(VeskHalFlashOtpBlock block);

// Record 1, else 0 (the target: else the firmware's own target number; the OTP form: else 0).
uint8_t vesk_hal_version_get_hw_version(void);
uint8_t vesk_hal_version_get_hw_target(void);
uint8_t vesk_hal_version_get_hw_target_otp(void);
uint8_t vesk_hal_version_get_hw_body(void);
uint8_t vesk_hal_version_get_hw_connect(void);
uint32_t vesk_hal_version_get_hw_timestamp(void);
// Record 2, else 0.
uint32_t vesk_hal_version_get_hw_timestamp_qc(void);
VeskHalVersionColor vesk_hal_version_get_hw_color(void);
uint8_t vesk_hal_version_get_hw_region(void);
// Record 3, else VeskHalVersionKeyCurveNone and null.
VeskHalVersionKeyCurve vesk_hal_version_get_sign_curve(void);
const uint8_t* vesk_hal_version_get_sign_pubkey(void);
size_t vesk_hal_version_get_sign_pubkey_size(void);  // 56
// Record 4, else null.
const uint8_t* vesk_hal_version_get_otp_mcu_uid(void);
const uint8_t* vesk_hal_version_get_otp1_signature(void);
const uint8_t* vesk_hal_version_get_otp2_signature(void);
size_t vesk_hal_version_get_signature_size(void);  // 56

// Record 1's version code: "%hhu.F%hhu.B%hhu.C%hhu" of version, target, body and connectivity
// (such as "3.F9.B1.C5"), else "Unknown".
const char* vesk_hal_version_get_hw_version_code(void);
// The version code of a record 1 (null: none valid) into `text`, which holds at least
// VESK_HAL_VERSION_CODE_SIZE bytes (the longest code, "255.F255.B255.C255", and its end); a
// smaller or null buffer crashes.
constexpr size_t VESK_HAL_VERSION_CODE_SIZE = 20;
void vesk_hal_version_format_hw_version_code(const Otp1Data* otp1, char* text, size_t size);
// Record 1's model code (8 characters), else "Unknown"; the name is the same text.
const char* vesk_hal_version_get_model_code(void);
const char* vesk_hal_version_get_name_ptr(void);
// Record 1's USB MAC, else the fallback prefix followed by bytes 2, 0 and 6 of the chip's unique
// id (in its stored order); 6 bytes.
const uint8_t* vesk_hal_version_get_usb_mac(void);
constexpr uint8_t VESK_HAL_VERSION_FALLBACK_MAC_PREFIX[3] = {0x02, 0x4B, 0x45};
// The chip's 96-bit unique id, last byte first; 12 bytes.
const uint8_t* vesk_hal_version_uid(void);
size_t vesk_hal_version_uid_size(void);

// The regulatory identification strings.
const char* vesk_hal_version_get_fcc_id(void);
const char* vesk_hal_version_get_ic_id(void);
