// The Bluetooth service's thread, its record, its calls and what reaches it from the
// co-processor.
#include "ble.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include "ble_http.h"
#include "ble_i.h"
#include "ble_services.h"

namespace {

// How long a frame from the co-processor waits for the service thread to empty the mailbox before
// the frame is dropped.
constexpr uint32_t kMailboxTimeoutMs = 100;
// How long the service thread waits for ble_lock or current_command_lock before it posts the
// events again.
constexpr uint32_t kLockTimeoutMs = 100;

// ---- From the co-processor (thread "IntercomRxSrv": copies and returns).

// Whether a checked system frame is one the co-processor may send: a response to one of the
// device's commands, or its SetStatus request.
bool system_frame_expected(const BleIntercomFrameHeader& header) {
    if (header.command == BleSystemCommandUnknown || header.command >= BleSystemCommandCount) {
        vesk_log_warn(kBleTag, "Frame of unknown command %u, dropped", header.command);
        return false;
    }
    const bool set_status = header.command == BleSystemCommandSetStatus;
    // A request is valid only for SetStatus, and a response only for any other command; each
    // mismatch is logged with the type it arrived as.
    if ((header.frame_type == BleIntercomFrameTypeRequest) != set_status) {
        vesk_log_warn(kBleTag, "%s %s from the co-processor, dropped",
                      ble_system_command_name(header.command), set_status ? "response" : "request");
        return false;
    }
    return true;
}

void ble_backend_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleIntercomFrameHeader header;
    std::span<const uint8_t> body;
    const BleIntercomFrameReadStatus status =
        ble_intercom_frame_read(std::span(data, size), &header, &body);
    if (status != BleIntercomFrameReadOk) {
        vesk_log_warn(kBleTag, "Frame dropped: %s (%u bytes)",
                      ble_intercom_frame_read_status_text(status), static_cast<unsigned>(size));
        return;
    }
    if (header.source == BleIntercomFrameSourceService) {
        // The channel is opened before the mirrors are stored, so an entry may still hold the null
        // from the zeroed allocation. The acquire load pairs with the release store in ble_alloc.
        BleServiceObject* service =
            header.service_index < BleServiceIndexCount
                ? __atomic_load_n(&ble->services[header.service_index], __ATOMIC_ACQUIRE)
                : nullptr;
        if (service == nullptr) {
            vesk_log_warn(kBleTag, "Frame for service %u dropped: no such service",
                          header.service_index);
            return;
        }
        ble_service_process_mailbox(service, header, body);
        return;
    }
    if (!system_frame_expected(header)) return;
    // The semaphore starts with one count. It is taken here and given back by the service thread
    // only after process_mailbox, so the mailbox holds one system frame at a time and the next one
    // waits up to 100 ms.
    if (vesk_semaphore_acquire(ble->mailbox_lock, vesk_ms_to_ticks(kMailboxTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kBleTag, "Packet lost!");
        return;
    }
    ble->mailbox.header = header;
    if (!body.empty()) memcpy(ble->mailbox.data, body.data(), body.size());
    // The copy is finished before the event is posted, so the service thread reads a complete
    // frame.
    vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeFrameReceived);
}

// ---- In the service thread.

// A system frame from the mailbox: a response only when its command is the one awaited (and, for
// a status, only a well-formed one), then through the engine.
void process_mailbox(Ble* ble) {
    const BleIntercomFrameGeneric* frame = &ble->mailbox;
    const BleIntercomFrameHeader& header = frame->header;
    // A request, which can only be SetStatus after system_frame_expected, goes to the engine
    // without the awaited check.
    if (header.frame_type == BleIntercomFrameTypeResponse) {
        if (!ble_command_is_awaited(ble, header.command)) {
            vesk_log_warn(kBleTag, "Response to %s with no request, dropped",
                          ble_system_command_name(header.command));
            return;
        }
        BleStatus status;
        // The status is checked before the timer is stopped, so a malformed one leaves the command
        // to time out; the vesk_check in response_get_status relies on this.
        if (header.command == BleSystemCommandGetStatus && header.result &&
            !ble_status_read(std::span(frame->data, header.data_size), &status)) {
            vesk_log_warn(kBleTag, "GetStatus with a malformed status (%lu bytes), dropped",
                          static_cast<unsigned long>(header.data_size));
            return;
        }
        vesk_event_loop_timer_stop(ble->answer_timer);
        // Cleared before the handler runs, so a repeated response to the same command is dropped
        // as unrequested.
        ble->awaited = BleSystemCommandUnknown;
    }
    ble_command_engine_run(ble, frame);
}

// One of the service's own commands: current_command_lock within 100 ms, kept until the answer;
// when a caller's command holds it, the event comes again at the loop's next pass.
void ble_invoke_retry_command_on_internal_event(Ble* ble, BleSystemCommand command,
                                                uint32_t event) {
    // The lock taken here is not released in this function; ble_command_answer releases it because
    // internal_command is set.
    if (vesk_mutex_acquire(ble->current_command_lock, vesk_ms_to_ticks(kLockTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kBleRetryTag, "Invoke retry");
        // Posting the same bit again makes the loop call back on a later pass instead of blocking
        // the thread.
        vesk_event_loop_set_custom_event(ble->event_loop, event);
        return;
    }
    ble->internal_command = true;
    ble->current_command.header = BleIntercomFrameHeader{
        BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, command, 0, false, 0};
    ble->current_command_size = kBleIntercomFrameHeaderSize;
    vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeIncomingMessage);
}

// The mirrors' work (BleServiceObject* on the queue), each followed by the result check and, while
// the start waits for the mirrors, its check.
void on_service_queue(void* object, void* context) {
    auto* ble = static_cast<Ble*>(context);
    BleServiceObject* service;
    // A zero timeout drains every object queued so far and returns as soon as the queue is empty.
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &service, 0) ==
           VeskStatusOk) {
        ble_service_result_check(ble, service, ble_service_process(service));
        // During the start this is ble_service_init_wait_callback, which checks after each mirror
        // whether all of them are ready.
        if (ble->service_post_process_callback != nullptr) ble->service_post_process_callback(ble);
    }
}

void ble_custom_event_callback(uint32_t events, void* context) {
    auto* ble = static_cast<Ble*>(context);
    // On timeout, all the events of this call are posted again, so none is lost.
    if (vesk_mutex_acquire(ble->ble_lock, vesk_ms_to_ticks(kLockTimeoutMs)) != VeskStatusOk) {
        vesk_log_warn(kBleTag, "Unable to lock BLE");
        vesk_event_loop_set_custom_event(ble->event_loop, events);
        return;
    }
    // The IncomingMessage an internal command posts is not in `events`, so its request runs on a
    // later call.
    if (events & BleEventTypeDeviceNameChanged) {
        ble_invoke_retry_command_on_internal_event(ble, BleSystemCommandSetDeviceName,
                                                   BleEventTypeDeviceNameChanged);
    }
    if (events & BleEventTypeInitOnStart) {
        ble_invoke_retry_command_on_internal_event(ble, BleSystemCommandInit,
                                                   BleEventTypeInitOnStart);
    }
    if (events & BleEventTypeEnableOnStart) {
        ble_invoke_retry_command_on_internal_event(ble, BleSystemCommandEnable,
                                                   BleEventTypeEnableOnStart);
    }
    if (events & BleEventTypeIncomingMessage) ble_command_engine_run(ble, &ble->current_command);
    if (events & BleEventTypeFrameReceived) {
        process_mailbox(ble);
        // Released only after the frame is handled, because the handlers read the mailbox in
        // place; the receive thread can then copy in the next frame.
        vesk_semaphore_release(ble->mailbox_lock);
    }
    vesk_mutex_release(ble->ble_lock);
}

Ble* ble_alloc() {
    // The zeroed memory leaves every mirror pointer null and every flag false until set below.
    auto* ble = static_cast<Ble*>(memmgr_calloc(1, sizeof(Ble)));
    ble_state_set(ble, BleServiceStateReset);
    ble->event_loop = vesk_event_loop_alloc();
    ble->ble_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    ble->mailbox_lock = vesk_semaphore_alloc(1, 1);
    ble->engine = BleCommandEngine{ble_commands, BleSystemCommandCount};
    ble->current_command_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    ble->current_command_api_lock = vesk_event_flag_alloc();
    ble->error = vesk_string_alloc();
    ble->on_status_change = vesk_pubsub_alloc();
    // Both timers are one-shot and run on the loop's thread: the answer timer fails an overdue
    // command, and the retry timer posts InitOnStart again.
    ble->answer_timer = vesk_event_loop_timer_alloc(
        ble->event_loop,
        [](void* context) { ble_command_answer_timeout(static_cast<Ble*>(context)); },
        VeskEventLoopTimerTypeOnce, ble);
    ble->init_retry_timer = vesk_event_loop_timer_alloc(
        ble->event_loop,
        [](void* context) {
            auto* self = static_cast<Ble*>(context);
            vesk_event_loop_set_custom_event(self->event_loop, BleEventTypeInitOnStart);
        },
        VeskEventLoopTimerTypeOnce, ble);
    vesk_event_loop_set_custom_event_callback(ble->event_loop, ble_custom_event_callback, ble);
    // Read once here; response_enable and response_disable keep the field and the stored setting
    // in step afterwards.
    ble->enabled = ble_settings_load_enabled();
    ble->message_queue = vesk_message_queue_alloc(BleServiceIndexCount, sizeof(BleServiceObject*));
    vesk_event_loop_subscribe_message_queue(ble->event_loop, ble->message_queue,
                                            VeskEventLoopEventIn, on_service_queue, ble);
    auto* intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    // Everything the receive callback touches (mailbox_lock, event_loop, the null services) exists
    // before the channel opens.
    ble->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdBle,
                                             ble_backend_intercom_rx_callback, ble);
    // Each store is a release, so the receive thread sees a fully allocated mirror once it reads a
    // non-null entry.
    for (uint16_t i = 0; i < BleServiceIndexCount; ++i) {
        __atomic_store_n(
            &ble->services[i],
            ble_service_alloc(&ble_service_descriptors[i], ble->message_queue, ble->intercom_ch),
            __ATOMIC_RELEASE);
    }
    ble_http_repeater_init(ble);
    // Posted before the loop runs; ble_srv creates the record and then runs the loop, which
    // handles the start's Init.
    vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeInitOnStart);
    return ble;
}

// A command from a caller's thread: waits for its turn, then for the answer (which the service
// always gives: the co-processor's, or false once it is overdue); `size` bytes of the answer's
// data are copied to `out`.
bool ble_send_message(Ble* ble, BleSystemCommand command, uint8_t* out = nullptr, size_t size = 0) {
    vesk_check(ble != nullptr);
    // SetStatus only arrives as a request from the co-processor, and its table row has no response
    // handler.
    vesk_check(command > BleSystemCommandUnknown && command < BleSystemCommandCount &&
               command != BleSystemCommandSetStatus);
    // Enable before the stack is initialised would wait for the start to end: it is refused
    // at once instead, as the request handler refuses it.
    const BleServiceState state = ble_state_get(ble);
    if (command == BleSystemCommandEnable &&
        (state == BleServiceStateReset || state == BleServiceStateInitialization)) {
        vesk_log_warn(kBleTag, "No enable, not initialised yet");
        return false;
    }
    // Held until the end of this call, so one caller's command runs at a time; internal commands
    // take the same lock.
    vesk_check(vesk_mutex_acquire(ble->current_command_lock, VeskWaitForever) == VeskStatusOk);
    // Cleared before the request is posted, so a flag left by an earlier answer, an internal
    // command's included, cannot end this wait.
    vesk_event_flag_clear(ble->current_command_api_lock, kBleAnswered);
    ble->current_command.header = BleIntercomFrameHeader{
        BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, command, 0, false, 0};
    ble->current_command_size = kBleIntercomFrameHeaderSize;
    vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeIncomingMessage);
    // Once a request has been sent, the answer timer bounds this wait; refused requests are
    // answered at once.
    vesk_event_flag_wait(ble->current_command_api_lock, kBleAnswered, VeskFlagWaitAny,
                         VeskWaitForever);
    const bool result = ble->result;
    if (out != nullptr) {
        // A command answered without its data (refused, overdue) gives zeros.
        memset(out, 0, size);
        // With size 10 and a 4-byte answer, 4 bytes are copied and the other 6 stay zero.
        memcpy(out, ble->answer_data, size < ble->answer_size ? size : ble->answer_size);
    }
    // Cleared before the lock is released, so the next holder starts from an empty command.
    memset(&ble->current_command.header, 0, sizeof ble->current_command.header);
    ble->current_command_size = 0;
    vesk_mutex_release(ble->current_command_lock);
    return result;
}

}  // namespace

// The record is created only after the Ble is complete; the loop is run again whenever it returns.
int32_t ble_srv(void*) {
    Ble* ble = ble_alloc();
    vesk_record_create(RECORD_BLE, ble);
    for (;;) vesk_event_loop_run(ble->event_loop);
}

bool ble_start(Ble* ble) {
    return ble_send_message(ble, BleSystemCommandEnable);
}

bool ble_stop(Ble* ble) {
    return ble_send_message(ble, BleSystemCommandDisable);
}

bool ble_get_status(Ble* ble, BleStatus* status) {
    vesk_check(status != nullptr);
    uint8_t bytes[kBleStatusSize];
    // A false answer (refused, malformed or overdue) returns before any decoding; only a true one
    // is read back into `status`.
    if (!ble_send_message(ble, BleSystemCommandGetStatus, bytes, sizeof bytes)) return false;
    return ble_status_read(bytes, status);
}

bool ble_forget(Ble* ble) {
    vesk_check(ble != nullptr);
    if (ble_state_get(ble) == BleServiceStateError) {
        vesk_log_warn(kBleTag, "No forget, error occured");
        return false;
    }
    BleStatus status;
    // The two commands take the lock separately, so another caller's command can run between
    // GetStatus and ForgetPairing.
    if (!ble_get_status(ble, &status) || status.state == BleServiceStateReset ||
        status.state == BleServiceStateError)
        return false;
    return ble_send_message(ble, BleSystemCommandForgetPairing);
}

VeskPubSub* ble_get_pubsub(Ble* ble) {
    vesk_check(ble != nullptr);
    return ble->on_status_change;
}
