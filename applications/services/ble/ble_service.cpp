// The mirrored services' common part: values, queueing, the service frames and their checks.
#include "ble_service.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/vesk_string.h>

namespace {

// Log tag for the shared service code; kRunTag marks failures of a descriptor's own run step.
constexpr char kTag[] = "BleServiceBase";
constexpr char kRunTag[] = "BleServiceU5";
// Bounds in milliseconds: on queueing work, on waiting for the one-frame slot, on taking the
// service lock and on handing a frame to the intercom channel.
constexpr uint32_t kEnqueueTimeoutMs = 100;
constexpr uint32_t kFrameLockTimeoutMs = 500;
constexpr uint32_t kServiceLockTimeoutMs = 100;
constexpr uint32_t kSendTimeoutMs = 1000;
// A value of a characteristic whose size comes with its first value: at most a pack entry's.
constexpr size_t kValueMax = UINT8_MAX;

}  // namespace

// One characteristic's local copy holds its value buffer, its size limit, the modified flag that
// puts it in the next Run's pack, and the callbacks registered for it.
typedef struct {
    bool modified;  // changed locally and not yet sent
    // Stays 0 for a characteristic sized by its first value until a non-empty value arrives; from
    // then on store enforces it as the limit.
    size_t max_data_size;
    size_t data_size;
    uint8_t* data;  // room for kValueMax (or the fixed size)
    BleCharacteristicUpdateCallback update_cb;
    void* update_ctx;
    BleCharacteristicTxDoneCallback tx_done_cb;
    void* tx_done_ctx;
} BleCharacteristicObject;

// Per-service state shared by two threads: the receive thread fills the frame slot, and the
// service thread processes it under service_lock.
struct BleServiceObject {
    // Set by an Init Response with a good result; cleared when an Init is queued or when a frame
    // reports failure.
    bool ready;
    const BleServiceDescriptor* config;
    BleCharacteristicObject* chars;  // by intercom index
    VeskMessageQueue* message_queue;
    VeskMutex* service_lock;
    IntercomChannel* intercom_ch;
    // frame_lock is a one-count semaphore taken by whoever fills frame_header and frame_buf; it is
    // released only after that frame has been processed or dropped. frame_pending tells
    // ble_service_process to handle that frame instead of doing a Run.
    VeskSemaphore* frame_lock;  // one received frame at a time
    bool frame_pending;
    BleIntercomFrameHeader frame_header;
    size_t buffer_size;
    uint8_t frame_buf[kBleIntercomFrameDataMax];
    // Used only by send, which is called from init, run and peer_update; all three run under
    // service_lock on the service thread.
    uint8_t tx_buf[kBleIntercomFrameMax];
    VeskString* error;
    void* context;
};

namespace {

// Queues the object pointer itself, and the service thread later calls ble_service_process with
// it; a queue still full after 100 ms is logged and reported as false.
bool put(BleServiceObject* service) {
    if (vesk_message_queue_put(service->message_queue, &service,
                               vesk_ms_to_ticks(kEnqueueTimeoutMs)) != VeskStatusOk) {
        vesk_log_warn(kTag, "%s - unable to enqueue for processing", service->config->name);
        return false;
    }
    return true;
}

// Returns false so that failure paths can return its result directly.
bool set_error(BleServiceObject* service, const char* text) {
    vesk_string_set_str(service->error, text);
    return false;
}

// Builds the header from the service's index and the payload length and writes header and data
// into tx_buf. The frame counts as sent only when the channel takes every byte.
bool send(BleServiceObject* service, BleIntercomFrameType type, BleServiceCommandEnum command,
          bool result, std::span<const uint8_t> data) {
    const BleIntercomFrameHeader header{
        BleIntercomFrameSourceService, type,   command,
        service->config->index,        result, static_cast<uint32_t>(data.size())};
    const size_t size = ble_intercom_frame_write(header, data, service->tx_buf);
    if (intercom_tx(service->intercom_ch, service->tx_buf, size, kSendTimeoutMs) != size) {
        vesk_log_warn(kTag, "%s - frame not taken by the co-processor", service->config->name);
        return set_error(service, "Frame not sent");
    }
    return true;
}

// The characteristics (all, or the modified ones, clearing their flag) as a pack into `out`;
// returns its size, 0 when there is nothing to send. Entries that do not fit stay modified.
size_t pack(BleServiceObject* service, bool modified_only, std::span<uint8_t> out,
            bool* left_over) {
    // bytes starts at 1, so the fit test counts one byte beyond the entries themselves. Each
    // entry's data points into the characteristic's buffer.
    BleCharPackEntry entries[kBleCharPackEntriesMax];
    size_t count = 0, bytes = 1;
    *left_over = false;
    for (uint16_t i = 0; i < service->config->char_count; ++i) {
        BleCharacteristicObject& c = service->chars[i];
        if (modified_only && !c.modified) continue;
        // An entry that would overflow out is skipped, but the loop goes on, so a smaller later
        // value can still fit. For example, with out holding 10 bytes and bytes at 1, an entry
        // goes in only if its entry size is at most 9.
        if (bytes + ble_char_pack_entry_size(c.data_size) > out.size()) {
            *left_over = true;
            continue;
        }
        entries[count++] =
            BleCharPackEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(c.data_size), c.data};
        bytes += ble_char_pack_entry_size(c.data_size);
        // Only a packed value loses its modified flag, so skipped values go out with a later Run.
        c.modified = false;
    }
    if (count == 0) return 0;
    return ble_char_pack_write(std::span(entries, count), out);
}

// Stores a value; false (logged) when it is longer than the characteristic.
bool store(BleServiceObject* service, uint16_t index, const uint8_t* data, size_t size) {
    BleCharacteristicObject& c = service->chars[index];
    // A characteristic sized by its first value accepts up to kValueMax, the size its buffer was
    // allocated with, until a non-empty value fixes the limit.
    const size_t limit = c.max_data_size > 0 ? c.max_data_size : kValueMax;
    if (size > limit) {
        vesk_log_warn(kTag, "%s - \"%s\" value of %u bytes refused (at most %u)",
                      service->config->name, service->config->char_descriptors[index].name,
                      static_cast<unsigned>(size), static_cast<unsigned>(limit));
        return false;
    }
    if (size > 0) memcpy(c.data, data, size);
    c.data_size = size;
    // Example: initial size 0 and a first value of 4 bytes make max 4, so a later 5-byte value is
    // refused. An empty first value leaves the limit at kValueMax.
    if (c.max_data_size == 0) c.max_data_size = size;
    return true;
}

bool run(BleServiceObject* service) {
    // The descriptor's run goes first, so the values it sets are in this Run's pack.
    if (service->config->run != nullptr && !service->config->run(service)) {
        vesk_log_warn(kRunTag, "%s - run error", service->config->name);
        return set_error(service, "Run error");
    }
    uint8_t data[kBleIntercomFrameDataMax];
    bool left_over = false;
    const size_t size = pack(service, true, data, &left_over);
    // Values that did not fit stay modified, and another Run is queued to send them in a further
    // frame.
    if (left_over) put(service);
    if (size == 0) return true;
    return send(service, BleIntercomFrameTypeRequest, BleServiceCommandUpdate, true,
                std::span(data, size));
}

bool init(BleServiceObject* service) {
    if (!service->config->init(service)) return set_error(service, "Init failed");
    uint8_t data[kBleIntercomFrameDataMax];
    bool left_over = false;
    // Init sends every value and clears all modified flags; a table that does not fit in one frame
    // fails rather than being split.
    const size_t size = pack(service, false, data, &left_over);
    if (left_over) return set_error(service, "Init pack too large");
    return send(service, BleIntercomFrameTypeRequest, BleServiceCommandInit, true,
                std::span(data, size));
}

// The peer's writes: each value stored and its callback called; the answer carries the result
// and the entry count.
bool peer_update(BleServiceObject* service, std::span<const uint8_t> data) {
    if (data.empty()) {
        vesk_log_warn(kTag, "Data_size == 0");
        return set_error(service, "Data_size == 0");
    }
    BleCharPackEntry entries[kBleCharPackEntriesMax];
    size_t count = 0;
    // Checked when it arrived.
    vesk_check(ble_char_pack_read(data, entries, &count) == BleCharPackReadOk);
    bool result = true;
    for (size_t i = 0; i < count; ++i) {
        const BleCharPackEntry& e = entries[i];
        // A refused value is skipped while the remaining entries are still stored; the answer then
        // reports false.
        if (!store(service, e.index, e.data, e.size)) {
            result = false;
            continue;
        }
        BleCharacteristicObject& c = service->chars[e.index];
        // Cleared so that the next Run does not send the peer's own write back to it.
        c.modified = false;
        if (c.update_cb != nullptr) c.update_cb(c.data, c.data_size, c.update_ctx);
    }
    // The count is of the entries read, refused ones included.
    const uint8_t answer = static_cast<uint8_t>(count);
    if (!send(service, BleIntercomFrameTypeResponse, BleServiceCommandUpdate, result,
              std::span(&answer, 1)))
        return false;
    // The answer goes out first; the error text is set only once it was sent.
    return result ? true : set_error(service, "Value refused");
}

// The co-processor's confirmation: byte 0 a count, byte 1 the characteristic sent.
void tx_done(BleServiceObject* service, std::span<const uint8_t> data) {
    // frame_fault already required exactly 2 bytes and data[1] within the table. The callback runs
    // data[0] times, and not at all for 0.
    BleCharacteristicObject& c = service->chars[data[1]];
    for (uint8_t i = 0; i < data[0]; ++i)
        if (c.tx_done_cb != nullptr) c.tx_done_cb(c.tx_done_ctx);
}

// Handles the frame in the slot under service_lock, then frees the slot so the receive thread can
// deliver the next frame.
bool process_input_frame(BleServiceObject* service) {
    const BleIntercomFrameHeader& h = service->frame_header;
    const std::span<const uint8_t> data(service->frame_buf, h.data_size);
    bool ok = true;
    // A failure result from the co-processor leaves the mirror not ready until a new Init
    // completes.
    if (!h.result) {
        VeskString* text =
            vesk_string_alloc_printf("Error, frame_type: %d, cmd: %d,", h.frame_type, h.command);
        set_error(service, vesk_string_get_cstr(text));
        vesk_string_free(text);
        service->ready = false;
        ok = false;
    } else if (h.command == BleServiceCommandInit) {
        if (h.frame_type == BleIntercomFrameTypeRequest) {
            ok = init(service);
        } else {
            service->ready = true;
        }
    } else if (h.command == BleServiceCommandUpdate) {
        if (h.frame_type == BleIntercomFrameTypeRequest) {
            ok = peer_update(service, data);
        } else {
            tx_done(service, data);
        }
    } else {
        // frame_fault and ble_service_enqueue_init admit only Init and Update, so no other command
        // reaches this point.
        vesk_crash("Unknown command");
    }
    // Cleared before the release, so the next writer finds the slot empty.
    service->frame_pending = false;
    vesk_semaphore_release(service->frame_lock);
    return ok;
}

// Whether a frame from the co-processor fits this mirror: a known command and direction, and a
// pack or confirmation whose counts, indices and lengths hold.
const char* frame_fault(const BleServiceObject* service, const BleIntercomFrameHeader& header,
                        std::span<const uint8_t> data) {
    // The co-processor may only answer an Init, never ask for one.
    if (header.command == BleServiceCommandInit)
        return header.frame_type == BleIntercomFrameTypeResponse ? nullptr : "Init request";
    if (header.command != BleServiceCommandUpdate) return "Unknown service command";
    const uint8_t count = service->config->char_count;
    if (header.frame_type == BleIntercomFrameTypeResponse) {
        // A confirmation is a count byte and a characteristic index, and tx_done reads both
        // without further checks.
        if (data.size() != 2) return "Confirmation not 2 bytes";
        if (data[1] >= count) return "Confirmation of a characteristic outside the table";
        return nullptr;
    }
    // An empty Update Request passes so that peer_update answers it with a failure instead of it
    // being dropped without reply.
    if (data.empty()) return nullptr;  // answered with "Data_size == 0"
    BleCharPackEntry entries[kBleCharPackEntriesMax];
    size_t n = 0;
    const BleCharPackReadStatus status = ble_char_pack_read(data, entries, &n);
    if (status != BleCharPackReadOk) return ble_char_pack_read_status_text(status);
    for (size_t i = 0; i < n; ++i)
        if (entries[i].index >= count) return "Characteristic outside the table";
    return nullptr;
}

}  // namespace

BleServiceObject* ble_service_alloc(const BleServiceDescriptor* config, VeskMessageQueue* queue,
                                    IntercomChannel* intercom_ch) {
    vesk_check(config != nullptr && queue != nullptr && config->init != nullptr);
    // char_count is bounded by kBleCharPackEntriesMax so that every characteristic fits the entry
    // arrays pack and peer_update keep on the stack.
    vesk_check(config->char_count > 0 && config->char_count <= kBleCharPackEntriesMax);
    auto* service = static_cast<BleServiceObject*>(memmgr_calloc(1, sizeof(BleServiceObject)));
    service->config = config;
    service->message_queue = queue;
    service->intercom_ch = intercom_ch;
    service->service_lock = vesk_mutex_alloc(VeskMutexTypeRecursive);
    service->frame_lock = vesk_semaphore_alloc(1, 1);
    service->buffer_size = sizeof service->frame_buf;
    service->error = vesk_string_alloc();
    service->chars = static_cast<BleCharacteristicObject*>(
        memmgr_calloc(config->char_count, sizeof(BleCharacteristicObject)));
    for (uint16_t i = 0; i < config->char_count; ++i) {
        const BleCharacteristicDescriptor& d = config->char_descriptors[i];
        // intercom_index must equal the table position, so chars and pack entry indices address
        // the same characteristic.
        vesk_check(d.intercom_index == i && d.initial_data_size <= kValueMax);
        BleCharacteristicObject& c = service->chars[i];
        c.max_data_size = d.initial_data_size;
        // A fixed-size characteristic gets exactly its size; one sized by its first value gets
        // kValueMax, the most store ever accepts for it.
        c.data = static_cast<uint8_t*>(
            memmgr_calloc(1, d.initial_data_size > 0 ? d.initial_data_size : kValueMax));
    }
    return service;
}

// Fills the frame slot itself with an Init Request, as if one had arrived, so the Init runs on the
// service thread under the service lock like any frame.
void ble_service_enqueue_init(BleServiceObject* service) {
    if (vesk_semaphore_acquire(service->frame_lock, vesk_ms_to_ticks(kFrameLockTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kTag, "%s - frame lock failed", service->config->name);
        return;
    }
    vesk_log_info(kTag, "%s - enqueue init", service->config->name);
    service->frame_header = BleIntercomFrameHeader{BleIntercomFrameSourceService,
                                                   BleIntercomFrameTypeRequest,
                                                   BleServiceCommandInit,
                                                   service->config->index,
                                                   true,
                                                   0};
    // Not ready until the co-processor's Init Response arrives.
    service->ready = false;
    service->frame_pending = true;
    put(service);
}

void ble_service_enqueue_run(BleServiceObject* service) {
    put(service);
}

bool ble_service_process(BleServiceObject* service) {
    if (vesk_mutex_acquire(service->service_lock, vesk_ms_to_ticks(kServiceLockTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kTag, "%s - service lock failed", service->config->name);
        // Without the lock, a waiting frame is dropped and its slot freed so the receive thread
        // does not wait on it. A Run is simply skipped, and true is returned with no error text
        // set.
        if (service->frame_pending) {
            service->frame_pending = false;
            vesk_semaphore_release(service->frame_lock);
        }
        return true;
    }
    const bool ok = service->frame_pending ? process_input_frame(service) : run(service);
    vesk_mutex_release(service->service_lock);
    return ok;
}

void ble_service_process_mailbox(BleServiceObject* service, const BleIntercomFrameHeader& header,
                                 std::span<const uint8_t> data) {
    // Checked before the slot is taken, so a bad frame never occupies it.
    if (const char* fault = frame_fault(service, header, data)) {
        vesk_log_warn(kTag, "%s - frame dropped: %s (command %u, %u bytes)", service->config->name,
                      fault, header.command, static_cast<unsigned>(data.size()));
        return;
    }
    if (vesk_semaphore_acquire(service->frame_lock, vesk_ms_to_ticks(kFrameLockTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kTag, "%s - frame lock failed", service->config->name);
        return;
    }
    service->frame_header = header;
    if (!data.empty()) memcpy(service->frame_buf, data.data(), data.size());
    service->frame_pending = true;
    // A frame that cannot be queued is dropped and its slot freed, because no processing would
    // release it.
    if (vesk_message_queue_put(service->message_queue, &service,
                               vesk_ms_to_ticks(kEnqueueTimeoutMs)) != VeskStatusOk) {
        vesk_log_warn(kTag, "%s - unable to enqueue for processing", service->config->name);
        service->frame_pending = false;
        vesk_semaphore_release(service->frame_lock);
    }
}

bool ble_service_set_value(BleServiceObject* service, uint16_t index, const uint8_t* data,
                           size_t size) {
    if (index >= service->config->char_count) {
        vesk_log_warn(kTag, "%s - no characteristic %u", service->config->name, index);
        return false;
    }
    if (!store(service, index, data, size)) return false;
    // Marked so that the next Run's pack sends it.
    service->chars[index].modified = true;
    return true;
}

bool ble_service_write_data(BleServiceObject* service, uint16_t index, const uint8_t* data,
                            size_t size) {
    if (vesk_mutex_acquire(service->service_lock, vesk_ms_to_ticks(kServiceLockTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kTag, "%s - service lock failed", service->config->name);
        return false;
    }
    // Stored under the service lock so the value does not change while a Run packs it; the Run is
    // queued only after the lock is released.
    const bool stored = ble_service_set_value(service, index, data, size);
    vesk_mutex_release(service->service_lock);
    // A value whose Run could not be queued goes out with the next one.
    return stored && put(service);
}

// size is left unchanged when null is returned.
const uint8_t* ble_service_get_value(BleServiceObject* service, uint16_t index, size_t* size) {
    if (index >= service->config->char_count) return nullptr;
    *size = service->chars[index].data_size;
    return service->chars[index].data;
}

void ble_service_register_update_callback(BleServiceObject* service, uint16_t index,
                                          BleCharacteristicUpdateCallback callback, void* context) {
    vesk_check(index < service->config->char_count);
    // The pair is set under the service lock, which ble_service_process holds while calling
    // callbacks, so a callback never runs with the other registration's context.
    vesk_check(vesk_mutex_acquire(service->service_lock, VeskWaitForever) == VeskStatusOk);
    service->chars[index].update_cb = callback;
    service->chars[index].update_ctx = context;
    vesk_mutex_release(service->service_lock);
}

void ble_service_register_transmission_done_callback(BleServiceObject* service, uint16_t index,
                                                     BleCharacteristicTxDoneCallback callback,
                                                     void* context) {
    vesk_check(index < service->config->char_count);
    vesk_check(vesk_mutex_acquire(service->service_lock, VeskWaitForever) == VeskStatusOk);
    service->chars[index].tx_done_cb = callback;
    service->chars[index].tx_done_ctx = context;
    vesk_mutex_release(service->service_lock);
}

bool ble_service_is_ready(BleServiceObject* service) {
    return service->ready;
}

const char* ble_service_get_name(BleServiceObject* service) {
    return service->config->name;
}

const char* ble_service_get_error(BleServiceObject* service) {
    return vesk_string_get_cstr(service->error);
}

void* ble_service_get_context(BleServiceObject* service) {
    return service->context;
}

void ble_service_set_context(BleServiceObject* service, void* context) {
    service->context = context;
}
