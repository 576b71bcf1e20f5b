#include "vesk_hal_serial_control.h"

#include <stdlib.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/service_call.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr size_t kThreadStackSize = 768;
constexpr uint32_t kMinLogBaudRate = 9600;
constexpr uint32_t kMaxLogBaudRate = 4000000;

typedef enum : uint8_t {
    VeskHalSerialControlMessageTypeStop = 0,
    VeskHalSerialControlMessageTypeAcquire = 1,
    VeskHalSerialControlMessageTypeRelease = 2,
    VeskHalSerialControlMessageTypeIsBusy = 3,
    VeskHalSerialControlMessageTypeLogging = 4,
    VeskHalSerialControlMessageTypeCount = 5,
} VeskHalSerialControlMessageType;

typedef struct {
    VeskHalSerialId id;
    uint32_t baud_rate;
} VeskHalSerialControlMessageInputLogging;

struct VeskHalSerialControl {
    VeskHalSerialHandle handles[VeskHalSerialIdMax];
    VeskMessageQueue* queue;
    VeskThread* thread;
    VeskHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VeskLogHandler log_handler;
    VeskHalSerialHandle* log_serial;
};

VeskHalSerialControl* g_control = nullptr;

void vesk_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    if (size == 0) return;
    vesk_hal_serial_tx(static_cast<VeskHalSerialHandle*>(context), data, size, VeskWaitForever);
}

// Detaches the log from the port that carries it, if any; then attaches it to `handle`, if given.
void vesk_hal_serial_control_log_set_handle(VeskHalSerialControl* control,
                                            VeskHalSerialHandle* handle) {
    if (control->log_serial) {
        vesk_log_remove_handler(control->log_handler);
        vesk_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if (handle) {
        control->log_serial = handle;
        vesk_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = {vesk_hal_serial_control_log_callback, handle};
        vesk_log_add_port_handler(control->log_handler);
    }
}

bool handle_stop(VeskHalSerialControl*, void*, void*) {
    return false;
}

bool handle_acquire(VeskHalSerialControl* control, void* input, void* output) {
    const auto id = *static_cast<VeskHalSerialId*>(input);
    VeskHalSerialHandle* handle = &control->handles[id];
    auto** result = static_cast<VeskHalSerialHandle**>(output);
    if (handle->in_use) {
        *result = nullptr;
        return true;
    }
    if (id == control->log_config_serial_id)
        vesk_hal_serial_control_log_set_handle(control, nullptr);
    handle->in_use = true;
    *result = handle;
    return true;
}

bool handle_release(VeskHalSerialControl* control, void* input, void*) {
    auto* handle = static_cast<VeskHalSerialHandle*>(input);
    vesk_check(handle->in_use);
    if (vesk_hal_serial_is_initialized(handle)) vesk_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == control->log_config_serial_id)
        vesk_hal_serial_control_log_set_handle(control, handle);
    return true;
}

bool handle_is_busy(VeskHalSerialControl*, void* input, void* output) {
    *static_cast<bool*>(output) = static_cast<VeskHalSerialHandle*>(input)->in_use;
    return true;
}

bool handle_logging(VeskHalSerialControl* control, void* input, void*) {
    const auto* config = static_cast<VeskHalSerialControlMessageInputLogging*>(input);
    control->log_config_serial_id = config->id;
    control->log_config_serial_baud_rate = config->baud_rate;
    VeskHalSerialHandle* handle = nullptr;
    if (config->id != VeskHalSerialIdMax && !control->handles[config->id].in_use) {
        handle = &control->handles[config->id];
    }
    vesk_hal_serial_control_log_set_handle(control, handle);
    return true;
}

constexpr auto kHandlers =
    vesk_service_handlers<VeskHalSerialControlMessageType, VeskHalSerialControlMessageTypeCount,
                          VeskHalSerialControl>(handle_stop, handle_acquire, handle_release,
                                                handle_is_busy, handle_logging);

int32_t serial_control_thread(void* context) {
    auto* control = static_cast<VeskHalSerialControl*>(context);
    vesk_service_serve(control->queue, kHandlers, control);
    return 0;
}

void send(VeskHalSerialControlMessageType type, void* input, void* output) {
    vesk_check(g_control != nullptr);
    vesk_service_call(g_control->queue, type, input, output);
}

}  // namespace

void vesk_hal_serial_control_init(void) {
    vesk_check(g_control == nullptr);
    g_control = static_cast<VeskHalSerialControl*>(calloc(1, sizeof(VeskHalSerialControl)));
    for (uint8_t i = 0; i < VeskHalSerialIdMax; ++i)
        g_control->handles[i].id = static_cast<VeskHalSerialId>(i);
    g_control->queue = vesk_service_queue_alloc<VeskHalSerialControlMessageType>(kQueueLength);
    g_control->thread = vesk_thread_alloc_ex("SerialControlDriver", kThreadStackSize,
                                             serial_control_thread, g_control);
    vesk_thread_set_priority(g_control->thread, VeskThreadPriorityHighest);
    g_control->log_config_serial_id = VeskHalSerialIdMax;
    vesk_thread_start(g_control->thread);
}

VeskHalSerialHandle* vesk_hal_serial_control_acquire(VeskHalSerialId id) {
    vesk_check(id < VeskHalSerialIdMax);
    VeskHalSerialHandle* handle = nullptr;
    send(VeskHalSerialControlMessageTypeAcquire, &id, &handle);
    return handle;
}

void vesk_hal_serial_control_release(VeskHalSerialHandle* handle) {
    vesk_check(handle != nullptr);
    send(VeskHalSerialControlMessageTypeRelease, handle, nullptr);
}

void vesk_hal_serial_control_set_logging_config(VeskHalSerialId id, uint32_t baud_rate) {
    vesk_check(id <= VeskHalSerialIdMax);
    vesk_check(baud_rate >= kMinLogBaudRate && baud_rate <= kMaxLogBaudRate);
    VeskHalSerialHandle probe = {id, false};
    vesk_check(vesk_hal_serial_is_baud_rate_supported(&probe, baud_rate));
    VeskHalSerialControlMessageInputLogging config = {id, baud_rate};
    send(VeskHalSerialControlMessageTypeLogging, &config, nullptr);
}
