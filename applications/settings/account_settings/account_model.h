// The account settings' model over the record "mqtt": the account's state, its e-mail, the link
// PIN request with its limit (kAccountLinkTimeoutMs without a PIN ends in PinTimeout) and the
// unlink.
//
// The event callback runs in the MQTT client's thread and in the kernel's timer task: it must
// only post and never wait. It is called under the model's mutex, so once
// account_model_set_event_callback has returned the old one is not called any more. The PIN it
// is given is valid during the call only; it is never logged.
#pragma once

#include <stdint.h>
#include <time.h>

#include <vesk/core/vesk_string.h>

#include "account_settings_logic.h"

inline constexpr uint32_t kAccountLinkTimeoutMs = 3000;

typedef enum : uint8_t {
    AccountModelEventStateChange = 0,
    AccountModelEventPinGot = 1,
    AccountModelEventPinTimeout = 2,
    AccountModelEventLinkDone = 3,
    AccountModelEventUnlinked = 4,
} AccountModelEvent;

// `pin` and `valid_untill` for PinGot only (the PIN 1 to kAccountLinkPinLength characters).
typedef void (*AccountModelEventCallback)(AccountModelEvent event, const char* pin,
                                          time_t valid_untill, void* context);

typedef struct AccountModel AccountModel;

AccountModel* account_model_alloc(void);
void account_model_free(AccountModel* model);
// Null clears it.
void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback,
                                      void* context);

// The calls below block on the MQTT client; from the application thread, outside the GUI lock.
AccountModelState account_model_get_state(AccountModel* model);
bool account_model_is_linked(AccountModel* model);
void account_model_get_email(AccountModel* model, VeskString* email);
void account_model_unlink(AccountModel* model);
// Starts the limit, then asks for a PIN (a refused request ends in PinTimeout too).
void account_model_request_link_pin(AccountModel* model);
