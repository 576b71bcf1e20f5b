/*
 * Holds the Bluetooth settings' model. It keeps the BLE service's last status under its mutex,
 * passes status, device-name and pairing-limit events to one state callback, and switches
 * Bluetooth on and off or drops the pairing. ble_model_alloc opens both records and subscribes,
 * and ble_model_free clears the callback first and then tears everything down. Start arms the
 * one-shot pairing timer; stop and a report of a paired device disarm it.
 */
#include "ble_model.h"

#include <ble.h>
#include <device_name.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/timer.h>

namespace {

constexpr char kTag[] = "BleSettings";

}  // namespace

// status, callback and context are read and written only under lock; ble and device_name are
// record handles held from alloc to free.
struct BleModel {
    DeviceName* device_name;
    Ble* ble;
    VeskMutex* lock;
    BleStatus status;
    VeskPubSubSubscription* ble_subscription;
    VeskPubSubSubscription* device_name_subscription;
    VeskTimer* pairing_timer;
    BleModelStateCallback callback;
    void* context;
};

namespace {

// Holding the mutex during the call is what lets ble_model_set_state_callback guarantee that the
// old callback has finished once it returns; the callback therefore runs with lock held.
void notify(BleModel* model, BleModelStateEvent event) {
    VeskMutexLock lock(model->lock);
    if (model->callback != nullptr) model->callback(event, model->context);
}

// In "BleSrv".
void ble_model_on_state_change_callback(const void* message, void* context) {
    vesk_check(message != nullptr && context != nullptr);
    auto* model = static_cast<BleModel*>(context);
    const auto* status = static_cast<const BleStatus*>(message);
    {
        VeskMutexLock lock(model->lock);
        // Copied under the mutex, so ble_model_get_status never sees a half-written status.
        model->status = *status;
    }
    // Outside the mutex: the timer task takes it for the limit's own callback.
    if (status->pairing == BlePairingStatePaired) vesk_timer_stop(model->pairing_timer);
    notify(model, BleModelStateEventBleChanged);
}

// In the thread that changed the name.
void ble_model_on_name_change_callback(const void* message, void* context) {
    (void)message;
    // The message is not read: listeners fetch the name again through ble_model_get_name.
    vesk_check(context != nullptr);
    notify(static_cast<BleModel*>(context), BleModelStateEventNameChanged);
}

// In the kernel's timer task.
void ble_pairing_timeout_callback(void* context) {
    vesk_check(context != nullptr);
    notify(static_cast<BleModel*>(context), BleModelStateEventPairingTimeout);
}

}  // namespace

BleModel* ble_model_alloc(void) {
    // Zeroing leaves callback null, so no event is passed on before ble_model_set_state_callback
    // is called.
    auto* model = static_cast<BleModel*>(memmgr_malloc(sizeof(BleModel)));
    *model = {};
    model->device_name = static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
    model->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    model->device_name_subscription = vesk_pubsub_subscribe(
        device_name_get_pubsub(model->device_name), ble_model_on_name_change_callback, model);
    model->ble = static_cast<Ble*>(vesk_record_open(RECORD_BLE));
    BleStatus status{};
    if (!ble_get_status(model->ble, &status)) {
        vesk_log_warn(kTag, "No status from the BLE service");
        status = {BleServiceStateReset, BlePairingStateNotPaired, {}};
    }
    {
        VeskMutexLock lock(model->lock);
        // Stored before subscribing, so any report that arrives afterwards overwrites this first
        // read rather than being overwritten by it.
        model->status = status;
    }
    model->ble_subscription = vesk_pubsub_subscribe(ble_get_pubsub(model->ble),
                                                    ble_model_on_state_change_callback, model);
    // Only ble_model_start arms the timer, so a timeout event can only come after Bluetooth was
    // started.
    model->pairing_timer = vesk_timer_alloc(ble_pairing_timeout_callback, VeskTimerTypeOnce, model);
    return model;
}

void ble_model_free(BleModel* model) {
    vesk_check(model != nullptr);
    // Cleared first, so no event reaches the caller while the timer and the subscriptions are
    // being torn down.
    ble_model_set_state_callback(model, nullptr, nullptr);
    vesk_timer_free(model->pairing_timer);
    // Both subscriptions are dropped before the mutex is freed, because their callbacks take it.
    vesk_pubsub_unsubscribe(ble_get_pubsub(model->ble), model->ble_subscription);
    vesk_pubsub_unsubscribe(device_name_get_pubsub(model->device_name),
                            model->device_name_subscription);
    vesk_mutex_free(model->lock);
    vesk_record_close(RECORD_BLE);
    vesk_record_close(RECORD_DEVICE_NAME);
    memmgr_free(model);
}

void ble_model_get_status(BleModel* model, BleStatus* status) {
    vesk_check(model != nullptr && status != nullptr);
    VeskMutexLock lock(model->lock);
    *status = model->status;
}

bool ble_model_is_device_paired(BleModel* model) {
    vesk_check(model != nullptr);
    VeskMutexLock lock(model->lock);
    return model->status.pairing == BlePairingStatePaired;
}

void ble_model_get_name(BleModel* model, VeskString* name) {
    vesk_check(model != nullptr && name != nullptr);
    device_name_get(model->device_name, name);
}

void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context) {
    vesk_check(model != nullptr);
    VeskMutexLock lock(model->lock);
    model->callback = callback;
    model->context = context;
}

void ble_model_start(BleModel* model) {
    vesk_check(model != nullptr);
    if (!ble_start(model->ble)) vesk_log_warn(kTag, "Bluetooth did not switch on");
    // A one-shot timer of kBlePairingLimitMs (300000 ms, five minutes), converted to kernel ticks.
    vesk_timer_start(model->pairing_timer, vesk_ms_to_ticks(kBlePairingLimitMs));
}

void ble_model_stop(BleModel* model) {
    vesk_check(model != nullptr);
    if (!ble_stop(model->ble)) vesk_log_warn(kTag, "Bluetooth did not switch off");
    vesk_timer_stop(model->pairing_timer);
}

void ble_model_forget(BleModel* model) {
    vesk_check(model != nullptr);
    if (!ble_forget(model->ble)) {
        vesk_log_warn(kTag, "The pairing was not dropped");
        return;
    }
    VeskMutexLock lock(model->lock);
    // Set here only after the service accepted the request, so ble_model_is_device_paired turns
    // false without waiting for the next status report.
    model->status.pairing = BlePairingStateNotPaired;
}
