/*
 * Wraps the MQTT client record for the account settings. Events from the client's pubsub and the
 * expiry of a one-shot link timer become AccountModelEvent values handed to one registered
 * callback, while the queries and commands go straight to the client. Both event sources go
 * through notify, which reads the callback under the mutex, so replacing or clearing the callback
 * is serialised with any call in progress. The timer is started by a link PIN request and stopped
 * only by an accepted PIN.
 */
#include "account_model.h"

#include <mqtt.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/timer.h>

namespace {

constexpr char kTag[] = "AccountSettings";

}  // namespace

struct AccountModel {
    Mqtt* mqtt;
    VeskPubSubSubscription* mqtt_event_sub;
    VeskTimer* link_timeout_timer;
    VeskMutex* lock;  // guards the callback against the publishing threads
    AccountModelEventCallback callback;
    void* context;
};

namespace {

void notify(AccountModel* model, AccountModelEvent event, const char* pin, time_t valid_untill) {
    VeskMutexLock lock(model->lock);
    if (model->callback != nullptr) model->callback(event, pin, valid_untill, model->context);
}

// In the MQTT client's thread.
void account_model_event_callback(const void* message, void* context) {
    vesk_check(message != nullptr && context != nullptr);
    auto* model = static_cast<AccountModel*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    switch (event->type) {
        case MqttEventTypeLinkPinReceived: {
            const char* pin = event->link_pin_received.pin;
            if (!account_settings_pin_shown(pin)) {
                // Not shown cut: the limit runs on and ends in "Cannot connect".
                vesk_log_warn(kTag, "Link PIN of an unexpected length ignored");
                return;
            }
            // Only an accepted PIN ends the limit; a rejected one leaves the timer running.
            vesk_timer_stop(model->link_timeout_timer);
            notify(model, AccountModelEventPinGot, pin,
                   static_cast<time_t>(event->link_pin_received.expires_at));
            return;
        }
        case MqttEventTypeLinkDone:
            notify(model, AccountModelEventLinkDone, nullptr, 0);
            return;
        case MqttEventTypeUnlinked:
            notify(model, AccountModelEventUnlinked, nullptr, 0);
            return;
        // Every other MQTT event type carries no data, so the listener has to query the state
        // itself.
        default:
            notify(model, AccountModelEventStateChange, nullptr, 0);
            return;
    }
}

// In the kernel's timer task.
void account_model_link_timeout_callback(void* context) {
    vesk_check(context != nullptr);
    notify(static_cast<AccountModel*>(context), AccountModelEventPinTimeout, nullptr, 0);
}

}  // namespace

AccountModel* account_model_alloc(void) {
    auto* model = static_cast<AccountModel*>(memmgr_malloc(sizeof(AccountModel)));
    *model = {};
    // The mutex is created before the subscription because the first event may arrive right away.
    model->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    model->mqtt = static_cast<Mqtt*>(vesk_record_open(RECORD_MQTT));
    model->mqtt_event_sub =
        vesk_pubsub_subscribe(mqtt_get_pubsub(model->mqtt), account_model_event_callback, model);
    model->link_timeout_timer =
        vesk_timer_alloc(account_model_link_timeout_callback, VeskTimerTypeOnce, model);
    return model;
}

void account_model_free(AccountModel* model) {
    vesk_check(model != nullptr);
    // The timer and the callback are dropped while the mutex that notify locks still exists; the
    // mutex is freed only after the subscription is gone.
    vesk_timer_free(model->link_timeout_timer);
    account_model_set_event_callback(model, nullptr, nullptr);
    vesk_pubsub_unsubscribe(mqtt_get_pubsub(model->mqtt), model->mqtt_event_sub);
    vesk_record_close(RECORD_MQTT);
    vesk_mutex_free(model->lock);
    memmgr_free(model);
}

void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback,
                                      void* context) {
    vesk_check(model != nullptr);
    VeskMutexLock lock(model->lock);
    model->callback = callback;
    model->context = context;
}

AccountModelState account_model_get_state(AccountModel* model) {
    vesk_check(model != nullptr);
    return account_model_state_from_status(mqtt_get_status(model->mqtt));
}

namespace {

// The session info with its three strings; `email` receives the e-mail when not null.
bool read_session(AccountModel* model, VeskString* email) {
    // is_valid starts false and the client fills the three strings; all of them are freed here, so
    // only a copy of the e-mail leaves this function.
    MqttSessionInfo info = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(), false};
    mqtt_get_session_info(model->mqtt, &info);
    if (email != nullptr) vesk_string_set(email, info.email);
    vesk_string_free(info.session_id);
    vesk_string_free(info.email);
    vesk_string_free(info.user_id);
    return info.is_valid;
}

}  // namespace

bool account_model_is_linked(AccountModel* model) {
    vesk_check(model != nullptr);
    return read_session(model, nullptr);
}

void account_model_get_email(AccountModel* model, VeskString* email) {
    vesk_check(model != nullptr && email != nullptr);
    // The validity flag is discarded here.
    read_session(model, email);
}

void account_model_unlink(AccountModel* model) {
    vesk_check(model != nullptr);
    mqtt_unlink(model->mqtt);
}

void account_model_request_link_pin(AccountModel* model) {
    vesk_check(model != nullptr);
    // The timer starts before the request so that a PIN coming back at once finds it running and
    // stops it; if it were started afterwards, it could fire PinTimeout after the PIN.
    vesk_timer_start(model->link_timeout_timer, vesk_ms_to_ticks(kAccountLinkTimeoutMs));
    if (!mqtt_request_link_pin(model->mqtt))
        vesk_log_warn(kTag, "The link PIN request was refused");
}
