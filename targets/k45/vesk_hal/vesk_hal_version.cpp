/*
 * Reads the chip's unique id and the four OTP records once, in vesk_hal_version_init, into the
 * module's own copies, and from them derives the model code, the USB MAC and the version code
 * text. Every getter reads only those copies: when a record's validity flag is set it returns that
 * record's field, and otherwise it returns a fixed fallback. Init must run before any getter;
 * until it does, the validity flags are false because of static zero-initialisation, so the
 * getters give their fallbacks.
 */
#include "vesk_hal_version.h"

#include <stdio.h>
#include <string.h>

#include <mcu/flash.h>
#include <mcu/uid.h>
#include <version/version.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr char kTag[] = "VeskHalVersion";
constexpr char kUnknown[] = "Unknown";
constexpr char kFccId[] = "2BK45-VB7216";
constexpr char kIcId[] = "32145-VB7216";

// The id is copied byte for byte into hw_uid and its size is reported as VESK_HAL_OTP_UID_SIZE, so
// the two sizes must be equal.
static_assert(kMcuUidSize == VESK_HAL_OTP_UID_SIZE);

typedef struct {
    bool otp1_valid;
    bool otp2_valid;
    bool otp3_valid;
    bool otp4_valid;
    // One byte more than the OTP field, because the OTP model bytes carry no terminator and init
    // appends one.
    char model_code[VESK_HAL_OTP_MODEL_SIZE + 1];
    char hw_version_code[VESK_HAL_VERSION_CODE_SIZE];
    uint8_t usb_mac[VESK_HAL_OTP_MAC_SIZE];
    uint8_t hw_uid[VESK_HAL_OTP_UID_SIZE];
} VeskHalVersionState;

// The state and the records as read at start; never changed afterwards, so read without a lock.
VeskHalVersionState g_state;
Otp1Data g_otp1;
Otp2Data g_otp2;
Otp3Data g_otp3;
Otp4Data g_otp4;

// Copies the block's record and tells whether it is valid.
bool read_record(VeskHalFlashOtpBlock block, void* record) {
    // The record is copied whether or not it turns out valid; callers must check the returned flag
    // before using the copy.
    const size_t size = vesk_hal_otp_record_size(block);
    const volatile uint8_t* source = mcu_flash_otp_base() + vesk_hal_otp_block_offset(block);
    uint8_t* bytes = static_cast<uint8_t*>(record);
    bool blank = true;
    // Copies byte by byte through the volatile pointer, and notes whether every byte is 0xFF,
    // which is what an unprogrammed block reads as.
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = source[i];
        blank = blank && bytes[i] == 0xFF;
    }
    VeskHalFlashOtpHeader header;
    // The header is taken from the first bytes of the copy with memcpy, so the copy's alignment
    // does not matter.
    memcpy(&header, bytes, sizeof header);
    // The index test rejects a well-formed record that sits in another block's place.
    return !blank && header.magic == VESK_HAL_OTP_MAGIC && header.index == block;
}

const char* valid_text(bool valid) {
    return valid ? "valid" : "empty";
}

}  // namespace

void vesk_hal_version_init(void) {
    const volatile uint8_t* uid = mcu_uid_base();
    // Reverses the byte order: hw_uid[0] gets uid[11], and hw_uid[11] gets uid[0].
    for (size_t i = 0; i < kMcuUidSize; ++i) g_state.hw_uid[i] = uid[kMcuUidSize - 1 - i];

    g_state.otp1_valid = read_record(VeskHalOtpBlockOtp1, &g_otp1);
    g_state.otp2_valid = read_record(VeskHalOtpBlockOtp2, &g_otp2);
    g_state.otp3_valid = read_record(VeskHalOtpBlockOtp3, &g_otp3);
    g_state.otp4_valid = read_record(VeskHalOtpBlockOtp4, &g_otp4);

    if (g_state.otp1_valid) {
        memcpy(g_state.model_code, g_otp1.hw_model, VESK_HAL_OTP_MODEL_SIZE);
        g_state.model_code[VESK_HAL_OTP_MODEL_SIZE] = '\0';
        memcpy(g_state.usb_mac, g_otp1.u5_usb_mac, VESK_HAL_OTP_MAC_SIZE);
    } else {
        strcpy(g_state.model_code, kUnknown);
        // The prefix fills bytes 0 to 2; bytes 3 to 5 come from the raw id in its stored order,
        // not from the reversed hw_uid. With raw bytes u0 to u11, the MAC is prefix, u2, u0, u6.
        memcpy(g_state.usb_mac, VESK_HAL_VERSION_FALLBACK_MAC_PREFIX,
               sizeof VESK_HAL_VERSION_FALLBACK_MAC_PREFIX);
        g_state.usb_mac[3] = uid[2];
        g_state.usb_mac[4] = uid[0];
        g_state.usb_mac[5] = uid[6];
    }

    // Passing null when record 1 is invalid makes the formatter write "Unknown".
    vesk_hal_version_format_hw_version_code(g_state.otp1_valid ? &g_otp1 : nullptr,
                                            g_state.hw_version_code,
                                            sizeof g_state.hw_version_code);

    vesk_log_info(kTag, "OTP1: %s, OTP2: %s, OTP3: %s, OTP4: %s", valid_text(g_state.otp1_valid),
                  valid_text(g_state.otp2_valid), valid_text(g_state.otp3_valid),
                  valid_text(g_state.otp4_valid));
}

bool vesk_hal_version_is_otp_valid(VeskHalFlashOtpBlock block) {
    switch (block) {
        case VeskHalOtpBlockOtp1:
            return g_state.otp1_valid;
        case VeskHalOtpBlockOtp2:
            return g_state.otp2_valid;
        case VeskHalOtpBlockOtp3:
            return g_state.otp3_valid;
        case VeskHalOtpBlockOtp4:
            return g_state.otp4_valid;
    }
    // Reached only for a value outside the four cases.
    return false;
}

uint8_t vesk_hal_version_get_hw_version(void) {
    return g_state.otp1_valid ? g_otp1.hw_version : 0;
}

uint8_t vesk_hal_version_get_hw_target(void) {
    // Unlike get_hw_target_otp below, which falls back to 0, this falls back to the firmware's own
    // target.
    return g_state.otp1_valid ? g_otp1.hw_target : version_get_target(version_get());
}

uint8_t vesk_hal_version_get_hw_target_otp(void) {
    return g_state.otp1_valid ? g_otp1.hw_target : 0;
}

uint8_t vesk_hal_version_get_hw_body(void) {
    return g_state.otp1_valid ? g_otp1.hw_body : 0;
}

uint8_t vesk_hal_version_get_hw_connect(void) {
    return g_state.otp1_valid ? g_otp1.hw_connect : 0;
}

uint32_t vesk_hal_version_get_hw_timestamp(void) {
    return g_state.otp1_valid ? g_otp1.hw_timestamp : 0;
}

uint32_t vesk_hal_version_get_hw_timestamp_qc(void) {
    return g_state.otp2_valid ? g_otp2.hw_timestamp_qc : 0;
}

VeskHalVersionColor vesk_hal_version_get_hw_color(void) {
    return g_state.otp2_valid ? static_cast<VeskHalVersionColor>(g_otp2.hw_color)
                              : VeskHalVersionColorUnknown;
}

uint8_t vesk_hal_version_get_hw_region(void) {
    return g_state.otp2_valid ? g_otp2.hw_region : 0;
}

VeskHalVersionKeyCurve vesk_hal_version_get_sign_curve(void) {
    return g_state.otp3_valid ? static_cast<VeskHalVersionKeyCurve>(g_otp3.hw_otp3_curve)
                              : VeskHalVersionKeyCurveNone;
}

const uint8_t* vesk_hal_version_get_sign_pubkey(void) {
    return g_state.otp3_valid ? g_otp3.hw_otp3_pkey : nullptr;
}

size_t vesk_hal_version_get_sign_pubkey_size(void) {
    // The same size is returned whether or not record 3 is valid, so callers must test the pointer
    // for null first.
    return VESK_HAL_OTP_KEY_SIZE;
}

const uint8_t* vesk_hal_version_get_otp_mcu_uid(void) {
    return g_state.otp4_valid ? g_otp4.hw_otp4_mcu_uid : nullptr;
}

const uint8_t* vesk_hal_version_get_otp1_signature(void) {
    return g_state.otp4_valid ? g_otp4.hw_otp1_signature : nullptr;
}

const uint8_t* vesk_hal_version_get_otp2_signature(void) {
    return g_state.otp4_valid ? g_otp4.hw_otp2_signature : nullptr;
}

size_t vesk_hal_version_get_signature_size(void) {
    return VESK_HAL_OTP_SIGNATURE_SIZE;
}

void vesk_hal_version_format_hw_version_code(const Otp1Data* otp1, char* text, size_t size) {
    // The check runs before anything is written. The longest code, "255.F255.B255.C255", is 18
    // characters plus its terminator, which fits in 20, so a passing size also holds "Unknown".
    vesk_check(text != nullptr && size >= VESK_HAL_VERSION_CODE_SIZE);
    if (otp1 == nullptr) {
        strcpy(text, kUnknown);
        return;
    }
    snprintf(text, size, "%hhu.F%hhu.B%hhu.C%hhu", otp1->hw_version, otp1->hw_target, otp1->hw_body,
             otp1->hw_connect);
}

const char* vesk_hal_version_get_hw_version_code(void) {
    return g_state.hw_version_code;
}

const char* vesk_hal_version_get_model_code(void) {
    return g_state.model_code;
}

const char* vesk_hal_version_get_name_ptr(void) {
    // This returns the same buffer as get_model_code.
    return g_state.model_code;
}

const uint8_t* vesk_hal_version_get_usb_mac(void) {
    return g_state.usb_mac;
}

const uint8_t* vesk_hal_version_uid(void) {
    // This is the reversed copy made at init, not the id as the chip stores it.
    return g_state.hw_uid;
}

size_t vesk_hal_version_uid_size(void) {
    return VESK_HAL_OTP_UID_SIZE;
}

const char* vesk_hal_version_get_fcc_id(void) {
    return kFccId;
}

const char* vesk_hal_version_get_ic_id(void) {
    return kIcId;
}
