// The timer service's requests to the application (vorn.h): each is posted on the application's
// queue without waiting and answered by nobody, so the timer's thread never waits for the
// application, which may itself be waiting for the timer. A look travels as a copy in the system
// heap that its handler frees. A request that finds the queue full is dropped with a warning.
#pragma once

#include <vesk/core/service_call.h>
#include <vorn_timer_types.h>

// Owns `config`, a heap copy its handler frees.
struct VornAppRequestSetConfig {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    VornAppConfig* config;
};

struct VornAppRequestShowTimer {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

struct VornAppRequestExit {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

struct VornAppRequests
    : VeskServiceRequests<VornAppRequestSetConfig, VornAppRequestShowTimer, VornAppRequestExit> {};

using VornAppRequestQueue = VeskServiceQueue<VornAppRequests>;

inline constexpr uint32_t kVornAppRequestQueueLength = 4;
