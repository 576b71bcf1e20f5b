// Property output: one key/value pair at a time to a callback, for lists of device properties
// ("u5_firmware_commit", "u5_otp1_valid", ...) whose keys are parts joined by a separator.
#pragma once

#include <stddef.h>

#include <vesk/core/vesk_string.h>

// Receives one property; `last` is true for the final property of a list.
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

// The caller allocates `key` and `value` (work buffers reused for every property) and sets the
// rest; `last` is passed through to the callback, so the caller sets it before the final call.
typedef struct {
    VeskString* key;
    VeskString* value;
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
} PropertyValueContext;

// The key is the first `nparts` text arguments joined by `sep`. The value is the remaining
// arguments formatted with `fmt` (the system's formatter), or without `fmt` the next text
// argument. Then ctx->out(key, value, ctx->last, ctx->context) is called.
//
//     property_value_out(&ctx, "%d", 3, "u5", "otp1", "target", 4);   // u5_otp1_target = 4
//     property_value_out(&ctx, nullptr, 3, "u5", "firmware", "branch", branch);
void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...);
