// The command engine: the table ble_commands of the system commands, each with what its request
// and its response do, in the service thread.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "ble_http.h"
#include "ble_i.h"

namespace {

// How long a frame may wait for the link before the command fails.
constexpr uint32_t kSendTimeoutMs = 1000;

// Sends a system request of `command` with `data`; the response is awaited from then on. False
// (logged) when the link did not take it.
bool send(Ble* ble, BleSystemCommand command, const uint8_t* data, size_t size) {
    BleIntercomFrameHeader header{};
    header.source = BleIntercomFrameSourceSystem;
    header.frame_type = BleIntercomFrameTypeRequest;
    header.command = command;
    header.data_size = static_cast<uint32_t>(size);
    const size_t total =
        ble_intercom_frame_write(header, std::span<const uint8_t>(data, size), ble->tx);
    // The frame is built in ble->tx; if the link takes fewer bytes than were written, the frame
    // counts as not sent.
    if (intercom_tx(ble->intercom_ch, ble->tx, total, kSendTimeoutMs) != total) {
        vesk_log_warn(kBleTag, "%s not taken by the co-processor",
                      ble_system_command_name(command));
        return false;
    }
    // Set only once the link has taken the frame, so a failed send leaves no response awaited and
    // no timer running.
    ble->awaited = command;
    // The timer is one-shot: ble_command_answer_timeout runs unless process_mailbox stops it
    // first.
    vesk_event_loop_timer_start(ble->answer_timer, vesk_ms_to_ticks(kBleAnswerTimeoutMs));
    return true;
}

void send_or_fail(Ble* ble, BleSystemCommand command) {
    // When nothing is sent, the caller is answered false at once instead of waiting for the timer.
    if (!send(ble, command, nullptr, 0)) ble_command_answer(ble, false);
}

// The name and its terminating zero.
bool send_name(Ble* ble) {
    // The record is opened on first use and kept open; init_done later subscribes to its pubsub.
    if (ble->device_name == nullptr)
        ble->device_name = static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
    VeskString* name = vesk_string_alloc();
    device_name_get(ble->device_name, name);
    // A 4-character name goes as 5 bytes, its zero included; the string is freed once send has
    // written it into the frame.
    const bool sent = send(ble, BleSystemCommandSetDeviceName,
                           reinterpret_cast<const uint8_t*>(vesk_string_get_cstr(name)),
                           vesk_string_size(name) + 1);
    vesk_string_free(name);
    return sent;
}

void fail(Ble* ble, const char* text) {
    vesk_log_warn(kBleTag, "%s", text);
    ble_command_answer(ble, false);
}

// Init not taken or not answered: the co-processor may still be starting; the stack is asked
// again a while later, and the commands asked for meanwhile are refused as before the start.
void retry_init(Ble* ble) {
    // Back to Reset, so request_init sends Init again when the retry timer posts InitOnStart, and
    // Enable is refused until then.
    ble_state_set(ble, BleServiceStateReset);
    vesk_event_loop_timer_start(ble->init_retry_timer, vesk_ms_to_ticks(kBleInitRetryMs));
    // The false answer also releases the current_command_lock that the internal Init holds.
    ble_command_answer(ble, false);
}

void set_error(Ble* ble, const char* text) {
    ble_state_set(ble, BleServiceStateError);
    vesk_string_set_str(ble->error, text);
}

// ---- Requests (from current_command).

void request_init(Ble* ble, const BleIntercomFrameGeneric*) {
    // Reset sends Init; an initialised stack answers true without a frame; Initialization and
    // every other state, Error among them, refuse.
    switch (ble_state_get(ble)) {
        case BleServiceStateReset:
            ble_state_set(ble, BleServiceStateInitialization);
            // Initialization is set before the send, so an Init requested in the meantime is
            // refused.
            if (!send(ble, BleSystemCommandInit, nullptr, 0)) retry_init(ble);
            return;
        case BleServiceStateReady:
        case BleServiceStateAdvertising:
        case BleServiceStateConnected:
            ble_command_answer(ble, true);
            return;
        case BleServiceStateInitialization:
            fail(ble, "No init, initialisation under way");
            return;
        default:
            fail(ble, "No init, error occured");
            return;
    }
}

void request_enable(Ble* ble, const BleIntercomFrameGeneric*) {
    switch (ble_state_get(ble)) {
        // Only Ready sends Enable; Advertising and Connected answer true without a frame.
        case BleServiceStateReady:
            send_or_fail(ble, BleSystemCommandEnable);
            return;
        case BleServiceStateAdvertising:
        case BleServiceStateConnected:
            ble_command_answer(ble, true);
            return;
        case BleServiceStateReset:
        case BleServiceStateInitialization:
            fail(ble, "No enable, not initialised yet");
            return;
        default:
            fail(ble, "No enable, error occured");
            return;
    }
}

void request_disable(Ble* ble, const BleIntercomFrameGeneric*) {
    // Disable is sent from every state except Error, Reset included.
    if (ble_state_get(ble) == BleServiceStateError) {
        fail(ble, "No disable, error occured");
        return;
    }
    send_or_fail(ble, BleSystemCommandDisable);
}

void request_get_status(Ble* ble, const BleIntercomFrameGeneric*) {
    send_or_fail(ble, BleSystemCommandGetStatus);
}

void request_forget_pairing(Ble* ble, const BleIntercomFrameGeneric*) {
    send_or_fail(ble, BleSystemCommandForgetPairing);
}

void request_set_device_name(Ble* ble, const BleIntercomFrameGeneric*) {
    if (!send_name(ble)) ble_command_answer(ble, false);
}

// ---- Responses (from the co-processor).

void refused(const BleIntercomFrameGeneric* frame) {
    // This only logs; each response handler still gives its own answer.
    if (!frame->header.result) {
        vesk_log_warn(kBleTag, "%s refused by the co-processor",
                      ble_system_command_name(frame->header.command));
    }
}

// The last step of the start: the stack is ready; the name follows the device's from now on,
// and Bluetooth is enabled again when it was.
void init_done(Ble* ble) {
    // Cleared first, so a later SetDeviceName response answers its own command and not the start.
    ble->service_post_process_callback = nullptr;
    ble_state_set(ble, BleServiceStateReady);
    vesk_log_info(kBleTag, "Ready");
    // The flag keeps a second init_done from subscribing twice.
    if (!ble->device_name_subscribed) {
        ble->device_name_subscribed = true;
        // The callback only posts the event, so the new name is sent by the service thread as an
        // internal command.
        vesk_pubsub_subscribe(
            device_name_get_pubsub(ble->device_name),
            [](const void*, void* context) {
                vesk_event_loop_set_custom_event(static_cast<Ble*>(context)->event_loop,
                                                 BleEventTypeDeviceNameChanged);
            },
            ble);
    }
    // Posted rather than sent here, because the Init still holds current_command_lock until the
    // answer below.
    if (ble->enabled) vesk_event_loop_set_custom_event(ble->event_loop, BleEventTypeEnableOnStart);
    // Answers the internal Init, which releases its lock.
    ble_command_answer(ble, true);
}

void response_init(Ble* ble, const BleIntercomFrameGeneric* frame) {
    // A refused Init is final: the service goes to Error with no retry.
    if (!frame->header.result) {
        refused(frame);
        set_error(ble, "Init refused");
        ble_command_answer(ble, false);
        return;
    }
    // The mirrors' Inits, then the name; the start is done once both are answered.
    ble->service_post_process_callback = ble_service_init_wait_callback;
    ble->init_name_answered = false;
    ble->services_awaited = false;
    // Each mirror's Init is queued; on_service_queue processes them and calls the wait callback
    // after each one.
    for (BleServiceObject* service : ble->services) ble_service_enqueue_init(service);
    // A name that was not sent counts as answered, so the start then depends on the mirrors alone.
    if (!send_name(ble)) {
        ble->init_name_answered = true;
        ble_service_init_wait_callback(ble);
    }
}

void response_enable(Ble* ble, const BleIntercomFrameGeneric* frame) {
    refused(frame);
    const bool result = frame->header.result;
    // A refusal moves the service to Error; from there request_enable and request_disable refuse.
    ble_state_set(ble, result ? BleServiceStateAdvertising : BleServiceStateError);
    if (!result) vesk_string_set_str(ble->error, "Enable refused");
    // Stored true even on refusal, so the next start enables again.
    ble->enabled = true;
    ble_settings_save_enabled(true);
    if (result) vesk_log_info(kBleTag, "Enabled");
    ble_command_answer(ble, result);
    // The HTTP relay starts only after the caller has its answer.
    if (result) ble_http_repeater_start(ble);
}

void response_disable(Ble* ble, const BleIntercomFrameGeneric* frame) {
    refused(frame);
    const bool result = frame->header.result;
    ble_state_set(ble, result ? BleServiceStateReady : BleServiceStateError);
    if (!result) vesk_string_set_str(ble->error, "Disable refused");
    ble->enabled = false;
    ble_settings_save_enabled(false);
    if (result) vesk_log_info(kBleTag, "Disabled");
    // The relay is stopped whatever the result.
    ble_http_repeater_stop(ble);
    ble_command_answer(ble, result);
}

// The rules of a status from the co-processor (GetStatus' answer, SetStatus): the result to give.
bool judge_status(Ble* ble, bool result, const BleStatus& status) {
    if (!result) {
        set_error(ble, "Failed to get state from remote");
        vesk_log_warn(kBleTag, "Failed to get state from remote");
        return false;
    }
    if (status.state == BleServiceStateError) {
        set_error(ble, "Remote service error");
        vesk_log_warn(kBleTag, "Remote service error");
        return false;
    }
    // A remote success does not clear a local Error; the result stays false.
    if (ble_state_get(ble) == BleServiceStateError) {
        vesk_log_warn(kBleTag, "Local service error");
        return false;
    }
    return true;
}

void response_get_status(Ble* ble, const BleIntercomFrameGeneric* frame) {
    // Zeroed, so a failed GetStatus still encodes a definite status into the answer.
    BleStatus status{};
    if (frame->header.result) {
        // Checked before the response was taken.
        vesk_check(ble_status_read(std::span(frame->data, frame->header.data_size), &status));
    }
    const bool result = judge_status(ble, frame->header.result, status);
    // Pairing is updated only from a status that was actually read.
    if (frame->header.result) ble_pairing_set(ble, status.pairing);
    uint8_t bytes[kBleStatusSize];
    ble_status_write(status, bytes);
    // The encoded status is the answer's data; ble_send_message copies it into the caller's
    // buffer.
    ble_command_answer(ble, result, bytes, sizeof bytes);
}

// An unsolicited request: it answers nothing, so any command in flight stays awaited.
void request_set_status(Ble* ble, const BleIntercomFrameGeneric* frame) {
    BleStatus status{};
    if (!ble_status_read(std::span(frame->data, frame->header.data_size), &status)) {
        vesk_log_warn(kBleTag, "SetStatus with a malformed status (%lu bytes), dropped",
                      static_cast<unsigned long>(frame->header.data_size));
        return;
    }
    // Its result is unused; only the Error state it may set remains.
    judge_status(ble, frame->header.result, status);
    memcpy(ble->remote_device_address, status.remote_device_address, kBleRemoteAddressSize);
    ble_pairing_set(ble, status.pairing);
    vesk_log_info(kBleTag, "Status %s, %s, peer \"%s\"", ble_service_state_name(status.state),
                  ble_pairing_state_name(status.pairing), status.remote_device_address);
    vesk_pubsub_publish(ble->on_status_change, &status);
}

void response_forget_pairing(Ble* ble, const BleIntercomFrameGeneric* frame) {
    refused(frame);
    ble_command_answer(ble, frame->header.result);
}

void response_set_device_name(Ble* ble, const BleIntercomFrameGeneric* frame) {
    refused(frame);
    // During the start the name's result is not checked: refused or not, it only completes the
    // name step.
    if (ble->service_post_process_callback != nullptr) {
        ble->init_name_answered = true;
        ble->service_post_process_callback(ble);
        return;
    }
    ble_command_answer(ble, frame->header.result);
}

}  // namespace

// Rows are indexed by the command's value, so their order follows BleSystemCommand. Row 0 is
// Unknown, and a SetStatus response never gets here because system_frame_expected drops it.
const BleCommand ble_commands[BleSystemCommandCount] = {
    {nullptr, nullptr},
    {request_init, response_init},
    {request_enable, response_enable},
    {request_disable, response_disable},
    {request_get_status, response_get_status},
    {request_set_status, nullptr},
    {request_forget_pairing, response_forget_pairing},
    {request_set_device_name, response_set_device_name},
};

void ble_command_engine_run(Ble* ble, const BleIntercomFrameGeneric* frame) {
    const uint16_t command = frame->header.command;
    // Only checked commands arrive here; anything else stops the system.
    vesk_check(command > BleSystemCommandUnknown && command < ble->engine.count);
    const BleCommand& row = ble->engine.commands[command];
    const BleCommandHandler handler =
        frame->header.frame_type == BleIntercomFrameTypeRequest ? row.request : row.response;
    vesk_check(handler != nullptr);
    handler(ble, frame);
}

bool ble_command_is_awaited(const Ble* ble, uint16_t command) {
    // When nothing has been sent, awaited is Unknown and no response matches.
    return ble->awaited != BleSystemCommandUnknown && ble->awaited == command;
}

void ble_service_init_wait_callback(Ble* ble) {
    // The name comes first: the mirrors' readiness is looked at only once the name has been
    // answered or given up.
    if (!ble->init_name_answered) return;
    for (BleServiceObject* service : ble->services) {
        if (ble_service_is_ready(service)) continue;
        // The answer timer is free here, because process_mailbox stopped it for the name's
        // response or it has already fired. It is started once, on the first pass that finds a
        // mirror not ready.
        if (!ble->services_awaited) {
            // The mirrors get the time of a command to answer.
            ble->services_awaited = true;
            vesk_event_loop_timer_start(ble->answer_timer, vesk_ms_to_ticks(kBleAnswerTimeoutMs));
        }
        return;
    }
    if (ble->services_awaited) {
        ble->services_awaited = false;
        vesk_event_loop_timer_stop(ble->answer_timer);
    }
    init_done(ble);
}

void ble_service_result_check(Ble* ble, BleServiceObject* service, bool result) {
    if (result) return;
    VeskString* text = vesk_string_alloc_printf("%s - %s", ble_service_get_name(service),
                                                ble_service_get_error(service));
    vesk_log_warn(kBleTag, "Error: %s", vesk_string_get_cstr(text));
    // A failure that leaves the mirror ready is only logged. One that leaves it not ready moves
    // the service to Error and, during the start, fails the Init.
    if (!ble_service_is_ready(service)) {
        set_error(ble, vesk_string_get_cstr(text));
        if (ble->service_post_process_callback != nullptr) {
            ble->service_post_process_callback = nullptr;
            ble->services_awaited = false;
            vesk_event_loop_timer_stop(ble->answer_timer);
            ble_command_answer(ble, false);
        }
    }
    vesk_string_free(text);
}

void ble_command_answer_timeout(Ble* ble) {
    // The mirror wait is checked first; by then the name's response has cleared awaited, or its
    // timeout has.
    if (ble->services_awaited) {
        ble->services_awaited = false;
        ble->service_post_process_callback = nullptr;
        set_error(ble, "Mirrored services not initialised");
        vesk_log_warn(kBleTag, "Mirrored services not initialised");
        ble_command_answer(ble, false);
        return;
    }
    const BleSystemCommand command = ble->awaited;
    // A timer that fires with nothing awaited does nothing.
    if (command == BleSystemCommandUnknown) return;
    ble->awaited = BleSystemCommandUnknown;
    vesk_log_warn(kBleTag, "No answer to %s from the co-processor",
                  ble_system_command_name(command));
    // An unanswered Init is retried, not turned into Error.
    if (command == BleSystemCommandInit) {
        retry_init(ble);
        return;
    }
    // This SetDeviceName is the start's own name step, so its timeout only completes that step.
    if (command == BleSystemCommandSetDeviceName && ble->service_post_process_callback != nullptr) {
        // The name is not needed to go on.
        ble->init_name_answered = true;
        ble->service_post_process_callback(ble);
        return;
    }
    // Any other overdue command is answered false; if its response comes later, it is no longer
    // awaited and is dropped.
    ble_command_answer(ble, false);
}

void ble_command_answer(Ble* ble, bool result, const uint8_t* data, size_t size) {
    vesk_check(size <= sizeof ble->answer_data);
    ble->result = result;
    ble->answer_size = size;
    if (size > 0) memcpy(ble->answer_data, data, size);
    // Read and cleared before the flag is set, so the next command starts out as a caller's.
    const bool internal = ble->internal_command;
    ble->internal_command = false;
    vesk_event_flag_set(ble->current_command_api_lock, kBleAnswered);
    // Only internal commands release the lock here; a caller releases its own in ble_send_message
    // after reading the answer.
    if (internal) vesk_check(vesk_mutex_release(ble->current_command_lock) == VeskStatusOk);
}
