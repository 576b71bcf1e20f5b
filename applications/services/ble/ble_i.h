// The Bluetooth service's inside, shared by its files: the service and its calls (ble.cpp), the
// command engine with its request and response handlers (ble_commands.cpp) and the settings
// (ble_settings.cpp).
//
// One command at a time: `current_command_lock` is held by a caller from filling
// `current_command` until its answer, or by the service thread itself for the commands of its
// own (Init with the name that follows it, Enable at start, a new name) until their answer. The
// service thread sends the command and waits for the response without blocking: the response
// (or the answer timer) answers it. Frames from the co-processor arrive in "IntercomRxSrv",
// which checks them and copies a system frame into the one-slot mailbox.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <device_name.h>
#include <intercom.h>
#include <vesk/core/event_flag.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/mutex.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/vesk_string.h>

#include "ble.h"
#include "ble_service.h"

inline constexpr char kBleTag[] = "BLE";
inline constexpr char kBleRetryTag[] = "BLE_U5";

// The service loop's custom events.
typedef enum : uint32_t {
    BleEventTypeInitOnStart = 1,
    BleEventTypeEnableOnStart = 2,
    BleEventTypeIncomingMessage = 4,  // a command waits in current_command
    BleEventTypeFrameReceived = 8,    // a system frame waits in the mailbox
    BleEventTypeDeviceNameChanged = 16,
} BleEventType;

// How long after an Init that was not taken or answered it is sent again.
inline constexpr uint32_t kBleInitRetryMs = 1000;

// The bit of current_command_api_lock that says the current command is answered.
inline constexpr uint32_t kBleAnswered = 1;

typedef struct Ble Ble;
typedef void (*BleCommandHandler)(Ble* ble, const BleIntercomFrameGeneric* frame);

// A row of the engine: what a request (from current_command) and a response (from the
// co-processor) of the command do; null where the command has none.
typedef struct {
    BleCommandHandler request;
    BleCommandHandler response;
} BleCommand;

typedef struct {
    const BleCommand* commands;  // ble_commands, by command
    size_t count;
} BleCommandEngine;

extern const BleCommand ble_commands[BleSystemCommandCount];

struct Ble {
    BleServiceState state;  // the local view
    VeskMutex* ble_lock;    // around command processing
    VeskSemaphore* mailbox_lock;
    BleIntercomFrameGeneric mailbox;
    BleCommandEngine engine;
    VeskEventLoop* event_loop;
    VeskEventLoopTimer* answer_timer;
    VeskEventLoopTimer* init_retry_timer;  // Init again after a failed one
    IntercomChannel* intercom_ch;
    VeskString* error;  // the last service error
    char remote_device_address[kBleRemoteAddressSize];
    VeskPubSub* on_status_change;
    VeskEventFlag* current_command_api_lock;
    VeskMutex* current_command_lock;
    BleIntercomFrameGeneric current_command;
    size_t current_command_size;
    uint8_t tx[kBleIntercomFrameMax];  // the frame being sent (service thread)
    // The answer of the current command: its result and the status of a GetStatus.
    bool result;
    uint8_t answer_data[kBleStatusSize];
    size_t answer_size;
    // The command sent to the co-processor whose response is awaited (Unknown: none).
    BleSystemCommand awaited;
    bool internal_command;  // the service thread holds current_command_lock
    // Called once the service's own start-up steps are done (the mirrored services' Inits).
    void (*service_post_process_callback)(Ble* ble);
    bool enabled;  // the stored setting
    DeviceName* device_name;
    bool device_name_subscribed;
    // The mirrored services, by index, and the queue of their work (BleServiceObject*).
    BleServiceObject* services[BleServiceIndexCount];
    VeskMessageQueue* message_queue;
    bool init_name_answered;  // the start's SetDeviceName is answered
    bool services_awaited;    // the answer timer waits for the mirrors' Inits
    BlePairingState pairing;  // as the co-processor last reported it
    VeskMutex* http_start_lock;
    struct BleHttpRepeater* http;  // while Bluetooth is enabled
};

// Called after each mirrored service's work while the start waits for the mirrors.
void ble_service_init_wait_callback(Ble* ble);
// The result check of a mirror's work: a mirror failing before it is ready puts the service into
// Error (and answers the start false); later failures are logged.
void ble_service_result_check(Ble* ble, BleServiceObject* service, bool result);

// The engine: the frame's request or response handler (an unknown command, or a handler the
// row lacks, is a broken invariant: frames from outside are checked before).
void ble_command_engine_run(Ble* ble, const BleIntercomFrameGeneric* frame);
// The answer timer's end: the awaited command is answered false.
void ble_command_answer_timeout(Ble* ble);
// Answers the current command (`data` copied for the caller) and lets go of
// current_command_lock when the service thread held it.
void ble_command_answer(Ble* ble, bool result, const uint8_t* data = nullptr, size_t size = 0);
// Whether a response to `command` is what the service waits for now.
bool ble_command_is_awaited(const Ble* ble, uint16_t command);

// The stored "enabled" (false when missing), and its storing.
bool ble_settings_load_enabled(void);
void ble_settings_save_enabled(bool enabled);

// The local state, read by the callers' threads and written by the service thread.
inline void ble_pairing_set(Ble* ble, BlePairingState pairing) {
    __atomic_store_n(&ble->pairing, pairing, __ATOMIC_RELEASE);
}
inline BleServiceState ble_state_get(const Ble* ble) {
    return __atomic_load_n(&ble->state, __ATOMIC_ACQUIRE);
}
inline void ble_state_set(Ble* ble, BleServiceState state) {
    __atomic_store_n(&ble->state, state, __ATOMIC_RELEASE);
}
