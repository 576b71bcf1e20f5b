// The Device Events service: "Event Flags" carries the events that happened since the last value
// the peer got (bit 0: the device's name changed). A value waits for the co-processor's
// confirmation at most 500 ms; events meanwhile go out together once it is confirmed, and the
// flags of a value that was never confirmed go out again with the next ("Events restored").
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>
#include <vesk/core/timer.h>

#include <device_name.h>

#include "ble_services.h"

namespace {

constexpr char kTag[] = "BleDeviceEvents";
constexpr uint32_t kConfirmationMs = 500;
constexpr uint32_t kLockTimeoutMs = 100;

struct BleServiceDeviceEventContext {
    bool waiting_tx_done;
    bool run_enqueued;
    VeskMutex* lock;
    VeskTimer* wait_tx_timer;
    uint32_t shadow;       // flags waiting to be sent
    uint32_t sent_shadow;  // flags of the value waiting for its confirmation
    BleServiceObject* service;
};

bool lock(BleServiceDeviceEventContext* events) {
    if (vesk_mutex_acquire(events->lock, vesk_ms_to_ticks(kLockTimeoutMs)) == VeskStatusOk)
        return true;
    vesk_log_warn(kTag, "Events lock failed");
    return false;
}

// Under the lock: whether flags wait and a Run is to be queued for them now (then it counts as
// queued): not while one is queued or a value is being confirmed.
bool run_due(BleServiceDeviceEventContext* events) {
    if (events->shadow == 0 || events->waiting_tx_done || events->run_enqueued) return false;
    events->run_enqueued = true;
    return true;
}

// Leaves the lock, then queues the Run when one is due.
void unlock_and_run(BleServiceDeviceEventContext* events, bool due) {
    vesk_mutex_release(events->lock);
    if (due) ble_service_enqueue_run(events->service);
}

void raise(BleServiceDeviceEventContext* events, uint32_t flags) {
    if (!lock(events)) return;
    events->shadow |= flags;
    unlock_and_run(events, run_due(events));
}

void on_tx_done(void* context) {
    auto* events = static_cast<BleServiceDeviceEventContext*>(context);
    if (!lock(events)) return;
    vesk_timer_stop(events->wait_tx_timer);
    const bool was_waiting = events->waiting_tx_done;
    events->waiting_tx_done = false;
    events->sent_shadow = 0;
    unlock_and_run(events, was_waiting && run_due(events));
}

void on_tx_timeout(void* context) {
    auto* events = static_cast<BleServiceDeviceEventContext*>(context);
    if (!lock(events)) return;
    if (events->waiting_tx_done) {
        events->shadow |= events->sent_shadow;
        events->sent_shadow = 0;
        events->waiting_tx_done = false;
        vesk_log_warn(kTag, "Events restored");
    }
    vesk_mutex_release(events->lock);
}

}  // namespace

bool ble_service_device_events_init(BleServiceObject* service) {
    if (ble_service_get_context(service) != nullptr) return true;
    auto* events = static_cast<BleServiceDeviceEventContext*>(
        memmgr_calloc(1, sizeof(BleServiceDeviceEventContext)));
    events->service = service;
    events->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    events->wait_tx_timer = vesk_timer_alloc(on_tx_timeout, VeskTimerTypeOnce, events);
    ble_service_set_context(service, events);
    ble_service_register_transmission_done_callback(service, BleDeviceEventFlags, on_tx_done,
                                                    events);
    auto* name = static_cast<DeviceName*>(vesk_record_try_open(RECORD_DEVICE_NAME));
    if (name == nullptr) {
        vesk_log_warn(kTag, "No device name service: no name events");
        return true;
    }
    vesk_pubsub_subscribe(
        device_name_get_pubsub(name),
        [](const void*, void* context) {
            raise(static_cast<BleServiceDeviceEventContext*>(context), kBleDeviceEventNameChanged);
        },
        events);
    return true;
}

bool ble_service_device_events_run(BleServiceObject* service) {
    auto* events = static_cast<BleServiceDeviceEventContext*>(ble_service_get_context(service));
    if (!lock(events)) return false;
    events->run_enqueued = false;
    bool ok = true;
    if (events->shadow != 0 && !events->waiting_tx_done) {
        const uint32_t flags = events->shadow;
        const uint8_t value[4] = {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                                  static_cast<uint8_t>(flags >> 16),
                                  static_cast<uint8_t>(flags >> 24)};
        ok = ble_service_set_value(service, BleDeviceEventFlags, value, sizeof value);
        if (ok) {
            events->sent_shadow = flags;
            events->shadow = 0;
            events->waiting_tx_done = true;
            vesk_timer_start(events->wait_tx_timer, vesk_ms_to_ticks(kConfirmationMs));
        }
    }
    vesk_mutex_release(events->lock);
    return ok;
}
