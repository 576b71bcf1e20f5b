/*
 * Maps the MQTT client's status to the account model's state, shortens an e-mail for the screens
 * and decides whether a cloud PIN fits them; the three functions share no state.
 */
#include "account_settings_logic.h"

#include <stdio.h>
#include <string.h>

AccountModelState account_model_state_from_status(MqttStatus status) {
    switch (status) {
        case MqttStatusConnectedLinked:
            return AccountModelStateConnectedLinked;
        case MqttStatusConnectedNotLinked:
            return AccountModelStateConnectedNotLinked;
        default:
            return AccountModelStateNotConnected;
    }
}

void account_settings_short_email(const char* email, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    // out is emptied first, so each early return below leaves "" in it.
    out[0] = 0;
    if (email == nullptr || email[0] == 0) return;
    const char* at = strchr(email, '@');
    if (at == nullptr) return;
    snprintf(out, size, "%c...%s", email[0], at);
}

bool account_settings_pin_shown(const char* pin) {
    if (pin == nullptr) return false;
    // Reading at most kAccountLinkPinLength + 1 bytes is enough to tell a PIN that is too long
    // (length 5) from one that fits.
    const size_t length = strnlen(pin, kAccountLinkPinLength + 1);
    return length >= 1 && length <= kAccountLinkPinLength;
}
