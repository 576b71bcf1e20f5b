// The account settings' pure logic: the model's state from the MQTT client's status, the
// e-mail as the screens show it, and which link PINs they show.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mqtt.h>

typedef enum : uint8_t {
    AccountModelStateNotConnected = 0,
    AccountModelStateConnectedNotLinked = 1,
    AccountModelStateConnectedLinked = 2,
} AccountModelState;

// The PIN's characters on the screens (and in the link record), without the terminating zero.
inline constexpr size_t kAccountLinkPinLength = 4;

// ConnectedLinked and ConnectedNotLinked as they are; every other status (also a value from
// outside the enumeration) NotConnected.
AccountModelState account_model_state_from_status(MqttStatus status);

// The e-mail shortened to its first character, "..." and its part from the first "@" on
// ("user@example.com" -> "u...@example.com"), into `out` of `size` bytes (cut to fit). An
// e-mail that is empty, null or has no "@" gives "".
void account_settings_short_email(const char* email, char* out, size_t size);

// Whether the cloud's PIN fits the screens: 1 to kAccountLinkPinLength characters. A longer
// one is not shown cut (the user would enter a wrong code).
bool account_settings_pin_shown(const char* pin);
