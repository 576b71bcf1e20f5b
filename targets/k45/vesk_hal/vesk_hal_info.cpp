/*
 * Collects the device's information and hands each entry to a caller's callback as a key and a
 * text value. vesk_hal_info_get fetches the firmware's build record, allocates the key, value and
 * hex buffers, and runs six groups in a fixed order: the build record, the USB MAC and chip id,
 * then OTP records 1 to 4. Each group formats through property_value_out with one shared context.
 * A single hex buffer serves every byte array, and the context's last flag is raised only just
 * before the final property.
 */
#include "vesk_hal_info.h"

#include <toolbox/hex.h>
#include <version/version.h>
#include <vesk/core/check.h>

#include "vesk_hal_version.h"

namespace {

// Flags read "true" or "false" rather than 1 or 0.
const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// The bytes as lower-case hex in `hex`, or "null" without bytes (a blank record).
const char* hex_or_null(const uint8_t* bytes, size_t size, VeskString* hex) {
    if (bytes == nullptr) return "null";
    // The returned text lives in `hex`, so it is only good until the next call overwrites that
    // buffer; every caller passes it straight into property_value_out.
    hex_bytes_to_string(bytes, size, hex);
    return vesk_string_get_cstr(hex);
}

// A null format passes the value as text, and "%d" or "%lu" formats a number. The count argument
// matches the number of key words that follow, for example 4 for "u5", "firmware", "commit",
// "dirty".
void firmware_properties(PropertyValueContext* ctx, const Version* v) {
    uint16_t api_major = 0, api_minor = 0;
    // The variables start at zero so they hold a defined value; the call sets both, to 0.0.
    vesk_hal_info_get_api_version(&api_major, &api_minor);
    property_value_out(ctx, nullptr, 3, "u5", "firmware", "commit", version_get_githash(v));
    property_value_out(ctx, nullptr, 3, "u5", "firmware", "branch", version_get_gitbranch(v));
    property_value_out(ctx, nullptr, 4, "u5", "firmware", "commit", "dirty",
                       bool_text(version_get_dirty_flag(v)));
    property_value_out(ctx, nullptr, 3, "u5", "firmware", "version", version_get_version(v));
    property_value_out(ctx, nullptr, 3, "u5", "firmware", "builddate", version_get_builddate(v));
    property_value_out(ctx, "%d", 3, "u5", "firmware", "target", version_get_target(v));
    property_value_out(ctx, "%d", 4, "u5", "firmware", "api", "major", api_major);
    property_value_out(ctx, "%d", 4, "u5", "firmware", "api", "minor", api_minor);
    property_value_out(ctx, nullptr, 4, "u5", "firmware", "origin", "fork",
                       version_get_firmware_origin(v));
    property_value_out(ctx, nullptr, 4, "u5", "firmware", "origin", "git",
                       version_get_git_origin(v));
}

void identity_properties(PropertyValueContext* ctx, VeskString* hex) {
    // Six bytes are read through the returned pointer, each printed as two hex digits joined by
    // colons.
    const uint8_t* mac = vesk_hal_version_get_usb_mac();
    property_value_out(ctx, "%02x:%02x:%02x:%02x:%02x:%02x", 3, "u5", "usb", "mac", mac[0], mac[1],
                       mac[2], mac[3], mac[4], mac[5]);
    property_value_out(ctx, nullptr, 3, "u5", "hardware", "uid",
                       hex_or_null(vesk_hal_version_uid(), vesk_hal_version_uid_size(), hex));
}

void otp1_properties(PropertyValueContext* ctx) {
    property_value_out(ctx, nullptr, 3, "u5", "otp1", "valid",
                       bool_text(vesk_hal_version_is_otp_valid(VeskHalOtpBlockOtp1)));
    property_value_out(ctx, nullptr, 3, "u5", "otp1", "model", vesk_hal_version_get_model_code());
    property_value_out(ctx, "%d", 3, "u5", "otp1", "version", vesk_hal_version_get_hw_version());
    property_value_out(ctx, "%d", 3, "u5", "otp1", "target", vesk_hal_version_get_hw_target_otp());
    property_value_out(ctx, "%d", 3, "u5", "otp1", "body", vesk_hal_version_get_hw_body());
    property_value_out(ctx, "%d", 3, "u5", "otp1", "connect", vesk_hal_version_get_hw_connect());
    property_value_out(ctx, nullptr, 4, "u5", "otp1", "version", "code",
                       vesk_hal_version_get_hw_version_code());
    // The cast matches "%lu" whatever width the getter returns.
    property_value_out(ctx, "%lu", 3, "u5", "otp1", "timestamp",
                       static_cast<unsigned long>(vesk_hal_version_get_hw_timestamp()));
}

void otp2_properties(PropertyValueContext* ctx) {
    property_value_out(ctx, nullptr, 3, "u5", "otp2", "valid",
                       bool_text(vesk_hal_version_is_otp_valid(VeskHalOtpBlockOtp2)));
    property_value_out(ctx, "%d", 3, "u5", "otp2", "color", vesk_hal_version_get_hw_color());
    property_value_out(ctx, "%d", 3, "u5", "otp2", "region", vesk_hal_version_get_hw_region());
    property_value_out(ctx, "%lu", 3, "u5", "otp2", "timestamp",
                       static_cast<unsigned long>(vesk_hal_version_get_hw_timestamp_qc()));
}

void otp3_properties(PropertyValueContext* ctx, VeskString* hex) {
    property_value_out(ctx, nullptr, 3, "u5", "otp3", "valid",
                       bool_text(vesk_hal_version_is_otp_valid(VeskHalOtpBlockOtp3)));
    property_value_out(ctx, "%d", 3, "u5", "otp3", "curve", vesk_hal_version_get_sign_curve());
    property_value_out(ctx, nullptr, 3, "u5", "otp3", "pubkey",
                       hex_or_null(vesk_hal_version_get_sign_pubkey(),
                                   vesk_hal_version_get_sign_pubkey_size(), hex));
}

void otp4_properties(PropertyValueContext* ctx, VeskString* hex) {
    // The signature size is read once and used for both signatures below.
    const size_t signature = vesk_hal_version_get_signature_size();
    property_value_out(ctx, nullptr, 3, "u5", "otp4", "valid",
                       bool_text(vesk_hal_version_is_otp_valid(VeskHalOtpBlockOtp4)));
    property_value_out(
        ctx, nullptr, 4, "u5", "otp4", "mcu", "uid",
        hex_or_null(vesk_hal_version_get_otp_mcu_uid(), vesk_hal_version_uid_size(), hex));
    property_value_out(ctx, nullptr, 4, "u5", "otp4", "otp1", "sig",
                       hex_or_null(vesk_hal_version_get_otp1_signature(), signature, hex));
    // Setting last here, between the two signatures, makes the flag travel only with
    // "u5_otp4_otp2_sig"; a property added after it needs this line moved.
    ctx->last = true;
    property_value_out(ctx, nullptr, 4, "u5", "otp4", "otp2", "sig",
                       hex_or_null(vesk_hal_version_get_otp2_signature(), signature, hex));
}

}  // namespace

void vesk_hal_info_get(PropertyValueCallback callback, char separator, void* context) {
    // A null callback crashes.
    vesk_check(callback != nullptr);
    const Version* version = version_get();
    // Without a build record nothing is allocated and no property is emitted.
    if (version == nullptr) return;
    VeskString* key = vesk_string_alloc();
    VeskString* value = vesk_string_alloc();
    VeskString* hex = vesk_string_alloc();
    // The context holds key, value, callback, separator, the last flag (false until the final
    // property) and the caller's context.
    PropertyValueContext ctx = {key, value, callback, separator, false, context};
    firmware_properties(&ctx, version);
    identity_properties(&ctx, hex);
    otp1_properties(&ctx);
    otp2_properties(&ctx);
    otp3_properties(&ctx, hex);
    otp4_properties(&ctx, hex);
    // The buffers are freed in the reverse order of allocation, only after every group has
    // finished with them.
    vesk_string_free(hex);
    vesk_string_free(value);
    vesk_string_free(key);
}

void vesk_hal_info_get_api_version(uint16_t* major, uint16_t* minor) {
    // Both pointers are required; a null one crashes.
    vesk_check(major != nullptr && minor != nullptr);
    *major = 0;
    *minor = 0;
}
