// The account service's two link documents, read from a received payload:
//
// "link/otp": {"code": text of 1 to MQTT_LINK_PIN_MAX_LEN characters (required), "expires_at":
// number, Unix time (0 when absent)}.
// "link/token": {"session_id", "token", "email", "user_id"}: non-empty texts, all required; the
// session id becomes a level of the session's topic paths, so it holds no "/", "+" nor "#".
//
// A payload over its bound, not JSON, without a required member or with a member of another
// type is refused whole: false, the destination unchanged, and `error` (when not null) names why
// without quoting the payload (which carries the PIN or the token).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

#include "mqtt.h"

constexpr size_t kMqttLinkOtpMaxSize = 512;
constexpr size_t kMqttLinkTokenMaxSize = 2048;
constexpr size_t kMqttLinkTokenMaxLength = 1024;  // the token; each other text at most 128

struct MqttLinkOtp {
    char code[MQTT_LINK_PIN_MAX_LEN + 1];
    int64_t expires_at;
};

// The strings are the caller's.
struct MqttLinkToken {
    VeskString* session_id;
    VeskString* token;
    VeskString* email;
    VeskString* user_id;
};

bool mqtt_link_otp_read(const uint8_t* data, size_t size, MqttLinkOtp* out, VeskString* error);
bool mqtt_link_token_read(const uint8_t* data, size_t size, MqttLinkToken* out, VeskString* error);
