// The time service's object, requests and custom events, for the service's sources and tests.
#pragma once

#include <stdint.h>

#include <vesk/core/event_loop.h>
#include <vesk/core/service_call.h>

#include "sntp.h"

typedef enum : uint32_t {
    SntpCustomEventUpdateSuccess = 1,
    SntpCustomEventUpdateFailure = 2,
} SntpCustomEvent;

struct SntpRequestGetSettings {
    using Reply = SntpSettings;
    static constexpr bool kBorrowsNothing = true;
};

struct SntpRequestSetSettings {
    using Reply = bool;
    const SntpSettings* settings;  // the caller's, kept alive by its wait
};

// Posted: nobody waits for it (sntp_set_settings_bounded reads the settings back after it).
struct SntpRequestSetSettingsCopy {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    SntpSettings* copy;  // a heap copy, which the service frees
};

struct SntpRequestGetLocalTime {
    using Reply = LocalTime;
    static constexpr bool kBorrowsNothing = true;
};

struct SntpRequestGetStatus {
    using Reply = uint64_t;  // the state in the high 32 bits, the next sync's ms in the low
    static constexpr bool kBorrowsNothing = true;
};

using SntpRequests =
    VeskServiceRequests<SntpRequestGetSettings, SntpRequestSetSettings, SntpRequestSetSettingsCopy,
                        SntpRequestGetLocalTime, SntpRequestGetStatus>;

struct Sntp {
    VeskEventLoop* event_loop;
    VeskEventLoopTimer* timer;  // one-shot: its expiry starts a synchronisation
    VeskServiceQueue<SntpRequests> message_queue;
    SntpSettings settings;
    SntpState state;
    bool is_time_update_ongoing;
};
