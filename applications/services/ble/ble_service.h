// A mirrored GATT service: this side's copy of one of the five services the co-processor hosts,
// with its characteristics' values, the code that fills them and the callbacks that react to what
// the connected peer writes. Mirror and co-processor exchange values in service frames (source
// Service) on the Bluetooth channel, each carrying a characteristic pack.
//
// Work for a mirror is its object put on the Bluetooth service's queue (waiting at most 100 ms);
// the service thread then calls ble_service_process, which under the mirror's lock handles the
// frame that waits (one at a time: the receive thread waits at most 500 ms for the slot) or, with
// none, runs a local Run: the descriptor's run, then an Update Request with the values changed
// locally. Frames from the co-processor are checked before they are queued (header, command,
// pack, indices and lengths against the characteristic table): a bad one is logged and dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <intercom.h>
#include <intercom_records/ble_intercom_records.h>
#include <intercom_records/ble_service_records.h>
#include <vesk/core/message_queue.h>

typedef struct BleServiceObject BleServiceObject;

typedef enum : uint8_t {
    BleServiceInitMethodLocal = 0,
    BleServiceInitMethodRemote = 1,
} BleServiceInitMethod;

typedef struct {
    uint16_t intercom_index;
    uint16_t initial_data_size;  // bytes; 0: the size of its first value
    uint8_t security_permissions;
    const char* name;
} BleCharacteristicDescriptor;

// A service's own steps, on the service thread under the mirror's lock; false on failure.
typedef bool (*BleServiceCallback)(BleServiceObject* service);

typedef struct {
    BleServiceIndex index;
    uint8_t char_count;
    BleServiceInitMethod init_method;
    const BleCharacteristicDescriptor* char_descriptors;  // by intercom index
    const char* name;
    BleServiceCallback init;
    BleServiceCallback run;  // null: none
} BleServiceDescriptor;

// The peer wrote `size` bytes of `data` (service thread).
typedef void (*BleCharacteristicUpdateCallback)(const uint8_t* data, size_t size, void* context);
// The co-processor confirmed that a local value was sent to the peer (service thread).
typedef void (*BleCharacteristicTxDoneCallback)(void* context);

// A mirror of `config` whose work goes on `queue` (items: BleServiceObject*) and whose frames go
// out on `intercom_ch`.
BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, VeskMessageQueue* queue,
                                    IntercomChannel* intercom_ch);
// Queues the Init (a pending Init Request: the service's init, then the full pack sent).
void ble_service_enqueue_init(BleServiceObject* service);
// Queues a local Run.
void ble_service_enqueue_run(BleServiceObject* service);
// The service thread's work for the mirror; false when it failed (its error text says why).
bool ble_service_process(BleServiceObject* service);
// A frame for this mirror from the co-processor (receive thread: checks and copies only).
void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameHeader& header,
                                 std::span<const uint8_t> data);
// Stores a value (marked to be sent) and queues a Run; false, nothing stored, for an index
// outside the table or a value longer than the characteristic, and false when the Run could not
// be queued (the value then goes out with the next Run); each logged.
bool ble_service_write_data(BleServiceObject* service, uint16_t index, const uint8_t* data,
                            size_t size);
// The same from a service's own init or run (the lock is held, the Run under way).
bool ble_service_set_value(BleServiceObject* service, uint16_t index, const uint8_t* data,
                           size_t size);
// A characteristic's current value (`size` set to its length); null for an index outside.
const uint8_t* ble_service_get_value(BleServiceObject* service, uint16_t index, size_t* size);
void ble_service_register_update_callback(BleServiceObject* service, uint16_t index,
                                          BleCharacteristicUpdateCallback callback, void* context);
void ble_service_register_transmission_done_callback(BleServiceObject* service, uint16_t index,
                                                     BleCharacteristicTxDoneCallback callback,
                                                     void* context);
bool ble_service_is_ready(BleServiceObject* service);
const char* ble_service_get_name(BleServiceObject* service);
// The last failure's text ("" without one).
const char* ble_service_get_error(BleServiceObject* service);
// The service's own state (its init keeps it here).
void* ble_service_get_context(BleServiceObject* service);
void ble_service_set_context(BleServiceObject* service, void* context);
