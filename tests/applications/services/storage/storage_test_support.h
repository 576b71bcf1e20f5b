// Runs the storage service on the RAM card: a firmware run with the service thread "StorageSrv"
// started as the service table starts it (application id "storage", the loop on the binding
// storage_firmware_backend, which the RAM card defines), the record "storage" opened, and
// helpers for the other threads a test needs.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include <storage.h>
#include <storage_service.h>

#include "firmware_test_support.h"
#include "ram_fs_api.h"

namespace storage_test {

// The card of one run: both volumes formatted and empty.
struct Card {
    RamVolume bkp{"0:/"};
    RamVolume ext{"1:/"};
    RamCard card;
    Card() {
        card.volumes[0] = &bkp;
        card.volumes[1] = &ext;
        bkp.reported_total = 256u << 20;
    }
};

// Starts the service as the service table does and waits for its record.
inline Storage* start_storage(Card* card) {
    g_card = &card->card;
    VeskThread* thread = vesk_thread_alloc_service(
        "StorageSrv", 8192, [](void*) -> int32_t { storage_srv_run(&storage_firmware_backend); },
        nullptr);
    vesk_thread_set_appid(thread, "storage");
    vesk_thread_start(thread);
    return static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
}

// A thread running `body` (a callable that outlives the thread) under an application id.
template <typename F>
VeskThread* start_thread(const char* name, const char* appid, F* body) {
    VeskThread* thread = vesk_thread_alloc_ex(
        name, 4096,
        [](void* context) -> int32_t {
            (*static_cast<F*>(context))();
            return 0;
        },
        body);
    vesk_thread_set_appid(thread, appid);
    vesk_thread_start(thread);
    return thread;
}

// Waits at most `ms` milliseconds for the thread to end; true (and the thread freed) when it did.
inline bool join_within(VeskThread* thread, uint32_t ms) {
    for (uint32_t waited = 0; waited <= ms; ++waited) {
        if (vesk_thread_get_state(thread) == VeskThreadStateStopped) {
            vesk_thread_free(thread);
            return true;
        }
        vesk_delay_ms(1);
    }
    return false;
}

// Whether the thread is still running (blocked) after `ms` milliseconds.
inline bool still_blocked_after(VeskThread* thread, uint32_t ms) {
    vesk_delay_ms(ms);
    return vesk_thread_get_state(thread) != VeskThreadStateStopped;
}

// Opens a file, closes it and frees the handle: true when the open succeeded.
inline bool put(Storage* storage, const char* path, const char* text) {
    return storage_simply_write_entire_file(storage, path, text, strlen(text));
}

}  // namespace storage_test
