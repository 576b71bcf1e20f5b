// A double of the focus timer application for tests of the timer service: a thread "Vorn" that
// creates the record "vorn_app" (after a delay), records the three requests it is sent (with
// their kernel ticks), and can be slow, call back into the timer while it handles a request,
// or end after a request (destroying its record as an application does when it ends). Reusable
// until the real application exists, and for its fault cases after.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/message_queue.h>
#include <vesk/core/thread.h>
#include <vorn.h>

namespace vorn_app_test {

enum class RequestKind : uint8_t { SetConfig, ShowTimer, RequestExit };

struct Request {
    RequestKind kind;
    VornAppConfig config;  // SetConfig's look
    uint32_t tick;         // when the application handled it
};

struct VornAppDouble {
    uint32_t appear_ms = 0;           // from its start until it creates its record
    uint32_t handle_ms = 0;           // how long each request takes
    bool asks_run_info = false;       // handling SetConfig, it asks the timer for the run info
    bool ends_after_request = false;  // it ends after its first request
    static constexpr size_t kMax = 32;
    Request requests[kMax];
    size_t count = 0;
    size_t dropped = 0;  // requests that found its queue full
    bool got_run_info = false;
    bool ended = false;
    int starts = 0;
    VeskMessageQueue* queue = nullptr;
    VeskThread* thread = nullptr;
};

// Starts the application's thread for `app` (as the loader does when the desktop asks for it).
void vorn_app_double_start(VornAppDouble* app);

}  // namespace vorn_app_test
