// The co-processor's information list; what it holds is in sl_info.h.
#include "sl_info.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include <intercom.h>
#include <intercom_records/intercom_records.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

namespace {

constexpr const char* kTag = "SlInfo";

// Each item owns its key and value, as returned by memmgr_strdup; sl_info_free releases both.
struct SlInfoItem {
    char* key;
    char* value;
};

}  // namespace

// The items grow in the receive thread only, until `is_ready` is stored; readers look at them
// only after they have seen it set.
struct SlInfo {
    SlInfoItem* items;
    size_t count;
    size_t capacity;
    std::atomic<bool> is_ready;
};

namespace {

// Capacity goes 0, 8, 16, 32 as items arrive; the reallocation keeps the items already stored, and
// a failed one stops at the check.
void sl_info_add_item(SlInfo* info, const char* key, const char* value) {
    if (info->count == info->capacity) {
        const size_t capacity = info->capacity ? 2 * info->capacity : 8;
        auto* items =
            static_cast<SlInfoItem*>(memmgr_realloc(info->items, capacity * sizeof(SlInfoItem)));
        vesk_check(items != nullptr);
        info->items = items;
        info->capacity = capacity;
    }
    info->items[info->count++] = SlInfoItem{memmgr_strdup(key), memmgr_strdup(value)};
}

}  // namespace

SlInfo* sl_info_alloc(void) {
    auto* info = static_cast<SlInfo*>(memmgr_calloc(1, sizeof(SlInfo)));
    vesk_check(info != nullptr);
    // memmgr_calloc gives raw zeroed memory; constructing the atomic in place makes is_ready a
    // proper object before any load or store.
    new (&info->is_ready) std::atomic<bool>(false);
    return info;
}

void sl_info_free(SlInfo* info) {
    vesk_check(info != nullptr);
    for (size_t i = 0; i < info->count; ++i) {
        memmgr_free(info->items[i].key);
        memmgr_free(info->items[i].value);
    }
    memmgr_free(info->items);
    memmgr_free(info);
}

void sl_info_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* info = static_cast<SlInfo*>(context);
    vesk_check(info != nullptr);
    // Once the list is ready it must not change, because the getters walk it without a lock.
    if (info->is_ready.load(std::memory_order_acquire)) {
        vesk_log_warn(kTag, "Item after the list was complete, ignored");
        return;
    }
    SlInfoIntercomFrame item;
    if (data == nullptr || !sl_info_intercom_frame_read({data, size}, &item)) {
        vesk_log_warn(kTag, "Malformed item of %u bytes, ignored", static_cast<unsigned>(size));
        return;
    }
    sl_info_add_item(info, item.key, item.value);
    if (item.is_last) {
        vesk_log_info(kTag, "Data ready");
        // The release store pairs with the getters' acquire loads, so a reader that sees true also
        // sees every item added before it.
        info->is_ready.store(true, std::memory_order_release);
    }
}

void sl_info_on_system_start(void) {
    SlInfo* info = sl_info_alloc();
    // The record exists before the channel opens, so a lookup made while items still arrive gets
    // NotReady rather than finding no record.
    vesk_record_create(RECORD_SL_INFO, info);
    vesk_log_debug(kTag, "Waiting for data...");
    auto* intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    intercom_channel_open(intercom, IntercomChannelIdSlInfo, sl_info_intercom_rx_callback, info);
}

SlInfoStatus sl_info_get_value(SlInfo* info, const char* key, const char** value) {
    vesk_check(info != nullptr && key != nullptr && value != nullptr);
    if (!info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for (size_t i = 0; i < info->count; ++i) {
        // A linear scan from the first item, so with duplicate keys the earliest one wins.
        if (strcmp(info->items[i].key, key) == 0) {
            *value = info->items[i].value;
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

SlInfoStatus sl_info_get_values(SlInfo* info, SlInfoValuesCallback callback, void* context) {
    vesk_check(info != nullptr && callback != nullptr);
    if (!info->is_ready.load(std::memory_order_acquire)) return SlInfoStatusNotReady;
    for (size_t i = 0; i < info->count; ++i)
        callback(info->items[i].key, info->items[i].value, i + 1 == info->count, context);
    return SlInfoStatusOk;
}
