// The tally service's thread, its record and its requests, served by the core's serve helper.
#include "tally.h"

#include <inttypes.h>
#include <stddef.h>

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include <tally_counter.h>
#include <tally_math.h>

#include "tally_i.h"

namespace {

constexpr char kTag[] = "Tally";
constexpr uint32_t kQueueLength = 4;

// The requests: each names its reply; none points into its caller's memory, so each may be sent
// with a bound or posted.
struct TallyRequestCatchUp {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

struct TallyRequestGetTotal {
    using Reply = uint32_t;
    static constexpr bool kBorrowsNothing = true;
};

struct TallyRequestClear {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

using TallyRequests =
    VeskServiceRequests<TallyRequestCatchUp, TallyRequestGetTotal, TallyRequestClear>;

}  // namespace

struct Tally {
    VeskEventLoop* event_loop;
    VeskServiceQueue<TallyRequests> queue;
    uint16_t last_count;  // COUNT when the total last caught up
    uint32_t total;
};

namespace {

// The service the counter's interrupt wakes; set once, before the interrupt is enabled.
Tally* g_tally = nullptr;

void catch_up(Tally* tally) {
    const uint16_t count = tally_counter_read_count();
    tally->total =
        tally_math_add_saturated(tally->total, tally_math_elapsed16(count, tally->last_count));
    tally->last_count = count;
}

// ---- The handlers, in list order (in the thread "TallySrv").

void handle_catch_up(Tally* tally, TallyRequestCatchUp&) {
    catch_up(tally);
    vesk_log_debug(kTag, "Total: %" PRIu32, tally->total);
}

uint32_t handle_get_total(Tally* tally, TallyRequestGetTotal&) {
    catch_up(tally);
    return tally->total;
}

void handle_clear(Tally* tally, TallyRequestClear&) {
    tally_counter_clear();
    tally->last_count = 0;
    tally->total = 0;
    vesk_log_info(kTag, "Cleared");
}

constexpr auto kHandlers =
    vesk_service_handlers<TallyRequests, handle_catch_up, handle_get_total, handle_clear>();

Tally* tally_alloc() {
    auto* tally = static_cast<Tally*>(memmgr_calloc(1, sizeof(Tally)));
    tally->event_loop = vesk_event_loop_alloc();
    tally->queue = vesk_service_queue_alloc<TallyRequests>(kQueueLength);
    vesk_service_serve_on_loop<kHandlers>(tally->event_loop, tally->queue, tally);
    // Pulses counted before the start are not the service's.
    tally->last_count = tally_counter_read_count();
    g_tally = tally;
    tally_vector_enable();
    return tally;
}

}  // namespace

void tally_wake_from_interrupt(void) {
    if (g_tally == nullptr) return;
    (void)vesk_service_post(g_tally->queue, TallyRequestCatchUp{}, 0);
}

int32_t tally_srv(void*) {
    Tally* tally = tally_alloc();
    vesk_record_create(RECORD_TALLY, tally);
    vesk_log_info(kTag, "Started");
    for (;;) vesk_event_loop_run(tally->event_loop);
}

bool tally_get_total(Tally* tally, uint32_t timeout_ms, uint32_t* total) {
    vesk_check(tally != nullptr && total != nullptr);
    return vesk_service_call_bounded(tally->queue, TallyRequestGetTotal{}, total,
                                     vesk_ms_to_ticks(timeout_ms));
}

bool tally_clear(Tally* tally, uint32_t timeout_ms) {
    vesk_check(tally != nullptr);
    return vesk_service_call_bounded(tally->queue, TallyRequestClear{},
                                     vesk_ms_to_ticks(timeout_ms))
               .status == VeskStatusOk;
}
