/*
 * Serial ports are handed out to one owner at a time by a single thread that owns all six handles
 * and the log's port. Each public function checks its arguments and then waits on the queue for
 * that thread's reply. The handlers run one at a time there, so the in_use flags and the log's
 * attachment change only on that thread. The log sits on the configured port only while no owner
 * holds it: acquiring that port detaches the log and deinitialises the port, and releasing it
 * brings the log back. vesk_hal_serial_control_init must come first, since every other call checks
 * the control object.
 */
#include "vesk_hal_serial_control.h"

#include <stdlib.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/service_serve.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

namespace {

constexpr uint32_t kQueueLength = 8;
constexpr size_t kThreadStackSize = 768;
// These limits are narrower than the port's supported range, and
// vesk_hal_serial_control_set_logging_config checks both.
constexpr uint32_t kMinLogBaudRate = 9600;
constexpr uint32_t kMaxLogBaudRate = 4000000;

// The requests, in message-type order: Stop 0, Acquire 1, Release 2, IsBusy 3, Logging 4. None
// borrows from its caller: handles live in the control object.
struct VeskHalSerialControlAcquire {
    using Reply = VeskHalSerialHandle*;  // null when the port is owned
    static constexpr bool kBorrowsNothing = true;
    VeskHalSerialId id;
};
struct VeskHalSerialControlRelease {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    VeskHalSerialHandle* handle;
};
struct VeskHalSerialControlIsBusy {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
    VeskHalSerialHandle* handle;
};
struct VeskHalSerialControlLogging {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    VeskHalSerialId id;
    uint32_t baud_rate;
};
using VeskHalSerialControlRequests =
    VeskServiceRequests<VeskServiceStop, VeskHalSerialControlAcquire, VeskHalSerialControlRelease,
                        VeskHalSerialControlIsBusy, VeskHalSerialControlLogging>;

// handles is indexed by VeskHalSerialId, and init makes each handle's id equal to its index, so
// &handles[id] is that port's one handle.
struct VeskHalSerialControl {
    VeskHalSerialHandle handles[VeskHalSerialIdMax];
    VeskServiceQueue<VeskHalSerialControlRequests> queue;
    VeskThread* thread;
    // The configured log port (VeskHalSerialIdMax for none) and its rate; log_serial points at
    // that port's handle only while the log is attached, and is null while an owner holds it.
    VeskHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VeskLogHandler log_handler;
    VeskHalSerialHandle* log_serial;
};

// Allocated by vesk_hal_serial_control_init and never freed.
VeskHalSerialControl* g_control = nullptr;

void vesk_hal_serial_control_log_callback(const uint8_t* data, size_t size, void* context) {
    // vesk_hal_serial_tx crashes on a size of 0, so empty chunks stop here; context is the log
    // port's handle.
    if (size == 0) return;
    vesk_hal_serial_tx(static_cast<VeskHalSerialHandle*>(context), data, size, VeskWaitForever);
}

// Detaches the log from the port that carries it, if any; then attaches it to `handle`, if given.
void vesk_hal_serial_control_log_set_handle(VeskHalSerialControl* control,
                                            VeskHalSerialHandle* handle) {
    // The handler is removed before the port is deinitialised, so no log chunk reaches a port that
    // is no longer initialised.
    if (control->log_serial) {
        vesk_log_remove_handler(control->log_handler);
        vesk_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if (handle) {
        control->log_serial = handle;
        // The port is initialised before the handler is added, so the first chunk finds it ready;
        // a rate change on the same port passes through the deinit above and then this init at the
        // new rate.
        vesk_hal_serial_init(handle, control->log_config_serial_baud_rate);
        control->log_handler = {vesk_hal_serial_control_log_callback, handle};
        vesk_log_add_port_handler(control->log_handler);
    }
}

void handle_stop(VeskHalSerialControl*, VeskServiceStop&) {}

VeskHalSerialHandle* handle_acquire(VeskHalSerialControl* control,
                                    VeskHalSerialControlAcquire& request) {
    // The caller has already checked that id is below VeskHalSerialIdMax.
    VeskHalSerialHandle* handle = &control->handles[request.id];
    if (handle->in_use) return nullptr;
    // If the log is not attached, this does nothing; otherwise the new owner gets a deinitialised
    // port that it can initialise itself.
    if (request.id == control->log_config_serial_id)
        vesk_hal_serial_control_log_set_handle(control, nullptr);
    handle->in_use = true;
    return handle;
}

void handle_release(VeskHalSerialControl* control, VeskHalSerialControlRelease& request) {
    VeskHalSerialHandle* handle = request.handle;
    // Releasing a port that is not held crashes.
    vesk_check(handle->in_use);
    // Deinitialising what the owner left running matters here, because vesk_hal_serial_init
    // requires an uninitialised port and the log may re-initialise it just below.
    if (vesk_hal_serial_is_initialized(handle)) vesk_hal_serial_deinit(handle);
    handle->in_use = false;
    if (handle->id == control->log_config_serial_id)
        vesk_hal_serial_control_log_set_handle(control, handle);
}

bool handle_is_busy(VeskHalSerialControl*, VeskHalSerialControlIsBusy& request) {
    return request.handle->in_use;
}

// The configuration is stored first because vesk_hal_serial_control_log_set_handle reads the rate.
// The handle stays null for VeskHalSerialIdMax or an owned port. For example, Logging{Usart2,
// 115200} while Usart2 is held detaches any current log port, and the later release of Usart2
// attaches it at 115200.
void handle_logging(VeskHalSerialControl* control, VeskHalSerialControlLogging& request) {
    control->log_config_serial_id = request.id;
    control->log_config_serial_baud_rate = request.baud_rate;
    VeskHalSerialHandle* handle = nullptr;
    if (request.id != VeskHalSerialIdMax && !control->handles[request.id].in_use) {
        handle = &control->handles[request.id];
    }
    vesk_hal_serial_control_log_set_handle(control, handle);
}

constexpr auto kHandlers =
    vesk_service_handlers<VeskHalSerialControlRequests, handle_stop, handle_acquire, handle_release,
                          handle_is_busy, handle_logging>();

int32_t serial_control_thread(void* context) {
    auto* control = static_cast<VeskHalSerialControl*>(context);
    // Requests are taken from the queue and dispatched to kHandlers in message-type order.
    vesk_service_serve(control->queue, kHandlers, control);
    return 0;
}

// The thread "SerialControlDriver" never waits on its callers (the log port's transmit waits only
// for the port), so they wait for it without limit.
template <typename Request>
auto send(const Request& request) {
    // Calling before vesk_hal_serial_control_init crashes.
    vesk_check(g_control != nullptr);
    return vesk_service_call(g_control->queue, request);
}

}  // namespace

void vesk_hal_serial_control_init(void) {
    vesk_check(g_control == nullptr);
    // calloc zeroes every field, so all in_use flags start false and log_serial starts null.
    g_control = static_cast<VeskHalSerialControl*>(calloc(1, sizeof(VeskHalSerialControl)));
    for (uint8_t i = 0; i < VeskHalSerialIdMax; ++i)
        g_control->handles[i].id = static_cast<VeskHalSerialId>(i);
    g_control->queue = vesk_service_queue_alloc<VeskHalSerialControlRequests>(kQueueLength);
    g_control->thread = vesk_thread_alloc_ex("SerialControlDriver", kThreadStackSize,
                                             serial_control_thread, g_control);
    vesk_thread_set_priority(g_control->thread, VeskThreadPriorityHighest);
    // Without this line, the zero from calloc would name Usart1 as the log port, and acquiring or
    // releasing Usart1 would move the log.
    g_control->log_config_serial_id = VeskHalSerialIdMax;
    // The thread starts only after every field it reads has been set.
    vesk_thread_start(g_control->thread);
}

VeskHalSerialHandle* vesk_hal_serial_control_acquire(VeskHalSerialId id) {
    vesk_check(id < VeskHalSerialIdMax);
    return send(VeskHalSerialControlAcquire{id});
}

void vesk_hal_serial_control_release(VeskHalSerialHandle* handle) {
    vesk_check(handle != nullptr);
    send(VeskHalSerialControlRelease{handle});
}

void vesk_hal_serial_control_set_logging_config(VeskHalSerialId id, uint32_t baud_rate) {
    // VeskHalIdMax is allowed here and means the log is detached.
    vesk_check(id <= VeskHalSerialIdMax);
    vesk_check(baud_rate >= kMinLogBaudRate && baud_rate <= kMaxLogBaudRate);
    // A temporary handle on the stack stands for the port, so the rate can be checked without
    // touching the handles the thread owns.
    VeskHalSerialHandle probe = {id, false};
    vesk_check(vesk_hal_serial_is_baud_rate_supported(&probe, baud_rate));
    send(VeskHalSerialControlLogging{id, baud_rate});
}
