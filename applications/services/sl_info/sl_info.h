// The co-processor's information: the list of key/value facts (its firmware version, its MAC
// addresses and the like) it sends once after start on the information channel, for the
// device-information command and the web status to look up.
//
// The start-up hook creates the record "sl_info" (an SlInfo) and opens the channel. Items are
// kept in arrival order; the list is ready once the item marked last has come, and never changes
// after that. Lookups answer NotReady until then, even for a key already received, so that a
// reader never looks at the list while the receive thread still adds to it.
//
// The co-processor is a peer: an item of the wrong size, or an item after the list is complete,
// is logged and dropped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define RECORD_SL_INFO "sl_info"

typedef struct SlInfo SlInfo;

typedef enum : uint8_t {
    SlInfoStatusOk = 0,
    SlInfoStatusNotReady = 1,
    SlInfoStatusNotFound = 2,
} SlInfoStatus;

// The start-up hook: the empty list, its record, the channel opened.
void sl_info_on_system_start(void);

// The value of the first item whose key is exactly `key` (case-sensitive); the text stays valid
// for as long as the device runs. Null arguments are broken invariants.
SlInfoStatus sl_info_get_value(SlInfo* info, const char* key, const char** value);

typedef void (*SlInfoValuesCallback)(const char* key, const char* value, bool is_last,
                                     void* context);
// Every item in arrival order, `is_last` true for the final one only.
SlInfoStatus sl_info_get_values(SlInfo* info, SlInfoValuesCallback callback, void* context);

// The list and its receive callback on their own, for the hook and the tests: `alloc` makes an
// empty list, `receive` takes one payload from the channel.
SlInfo* sl_info_alloc(void);
void sl_info_free(SlInfo* info);
void sl_info_intercom_rx_callback(const uint8_t* data, size_t size, void* context);
