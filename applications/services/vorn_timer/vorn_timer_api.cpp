// The timer service's requests: their types, the calls other threads make, and the handler
// table the service's loop dispatches through (the core's service call). All request code is
// here, so that the rest of the service knows only the operations of vorn_timer_i.h.
//
// The getters wait for their reply, which comes back by value. The other requests are posted:
// they return before the service handles them, so they hold nothing of the caller's; a record
// too large for the queue's message travels as a copy in the system heap, which its handler
// frees. The bounded forms give up after their time-out, for threads that serve others.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/service_serve.h>

#include "vorn_timer_i.h"

namespace {

// A posted request without data.
template <typename Tag>
struct VornTimerRequestPlain {
    using Reply = void;
    // Declares that the request keeps nothing of the caller's memory, which a posted request needs
    // because it is handled after the caller has returned.
    static constexpr bool kBorrowsNothing = true;
};
using VornTimerRequestStart = VornTimerRequestPlain<struct VornTimerStartTag>;
using VornTimerRequestStop = VornTimerRequestPlain<struct VornTimerStopTag>;
using VornTimerRequestToggle = VornTimerRequestPlain<struct VornTimerToggleTag>;
using VornTimerRequestSkip = VornTimerRequestPlain<struct VornTimerSkipTag>;
using VornTimerRequestFinalize = VornTimerRequestPlain<struct VornTimerFinalizeTag>;

struct VornTimerRequestAddTime {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    // Signed, so a negative count takes time away (the application sends -5 to take five minutes).
    int32_t time_minutes;
};

struct VornTimerRequestGetRunInfo {
    using Reply = VornTimerRunInfo;
    // The reply is returned by value to the waiting caller, so nothing is borrowed here either.
    static constexpr bool kBorrowsNothing = true;
};

struct VornTimerRequestGetSnapshot {
    using Reply = VornTimerSnapshot;
    static constexpr bool kBorrowsNothing = true;
};

// Owns `snapshot`, a heap copy its handler frees.
struct VornTimerRequestSetSnapshot {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    // Allocated by heap_copy in the setter. Freed by handle_set_snapshot, or by post_owning when
    // queuing fails.
    VornTimerSnapshot* snapshot;
};

struct VornTimerRequestGetProfile {
    using Reply = VornTimerProfile;
    static constexpr bool kBorrowsNothing = true;
    // Already checked against VornTimerProfileIdMax by check_args before the request is posted.
    VornTimerProfileId profile_id;
};

// Owns `profile`, a heap copy its handler frees.
struct VornTimerRequestSetProfile {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    VornTimerProfileId profile_id;
    // Allocated by heap_copy. Freed by handle_set_profile, or by post_owning when nothing was
    // queued.
    VornTimerProfile* profile;
};

struct VornTimerRequestLoadProfile {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    VornTimerProfileId profile_id;
};

struct VornTimerRequestGetPreset {
    using Reply = VornTimerPreset;
    static constexpr bool kBorrowsNothing = true;
    VornTimerProfileId profile_id;
};

// Owns `preset`, a heap copy its handler frees.
struct VornTimerRequestSetPreset {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    VornTimerProfileId profile_id;
    VornTimerPreset* preset;
};

}  // namespace

// The order of these types must match the order of the handlers in kVornTimerHandlers. A new
// request needs an entry at the same position in both lists.
struct VornTimerRequests
    : VeskServiceRequests<VornTimerRequestStart, VornTimerRequestStop, VornTimerRequestAddTime,
                          VornTimerRequestToggle, VornTimerRequestSkip, VornTimerRequestFinalize,
                          VornTimerRequestGetRunInfo, VornTimerRequestGetSnapshot,
                          VornTimerRequestSetSnapshot, VornTimerRequestGetProfile,
                          VornTimerRequestSetProfile, VornTimerRequestLoadProfile,
                          VornTimerRequestGetPreset, VornTimerRequestSetPreset> {};

namespace {

// The default id is 0, so requests without a profile pass the id check.
void check_args(const VornTimer* timer, VornTimerProfileId profile_id = VornTimerProfileIdVorn) {
    vesk_check(timer != nullptr);
    // The id indexes timer->settings in the handlers, so it is checked here, in the caller's
    // thread, rather than in the service.
    vesk_check(profile_id < VornTimerProfileIdMax);
}

template <typename Record>
Record* heap_copy(const Record& record) {
    // Copied byte for byte, so these records are treated as plain data without pointers of their
    // own.
    auto* copy = static_cast<Record*>(memmgr_malloc(sizeof(Record)));
    memcpy(copy, &record, sizeof(Record));
    return copy;
}

// Queues a request, waiting at most `timeout` ticks for room (VeskWaitForever: a failure stops
// the system). False (nothing queued) when the queue stayed full.
template <typename Request>
bool post(VornTimer* timer, const Request& request, uint32_t timeout) {
    // With a timeout of 0, a full queue fails at once instead of waiting for room.
    const VeskStatus status = vesk_service_post(timer->api_queue, request, timeout);
    // A caller that waits forever returns only after the request was queued; any other status
    // stops the system.
    if (timeout == VeskWaitForever) vesk_check(status == VeskStatusOk);
    return status == VeskStatusOk;
}

// Queues a request that owns the heap copy `copy`, which is freed when nothing was queued.
template <typename Request>
bool post_owning(VornTimer* timer, const Request& request, void* copy, uint32_t timeout) {
    // When nothing was queued, no handler will run to free the copy, so it is freed here. Once
    // queued, the handler owns it.
    const bool queued = post(timer, request, timeout);
    if (!queued) memmgr_free(copy);
    return queued;
}

// A getter's answer within `timeout_ms`: false, with `out` untouched, when there was none.
template <typename Request, typename Reply>
bool get_bounded(VornTimer* timer, const Request& request, Reply* out, uint32_t timeout_ms) {
    // The wait is given in milliseconds and converted to ticks. If it expires, `out` is left as it
    // was, and the late reply is dropped.
    return vesk_service_call_bounded(timer->api_queue, request, out, vesk_ms_to_ticks(timeout_ms));
}

// ---- The handlers, in list order.

void handle_start(VornTimer* timer, VornTimerRequestStart&) {
    // Each handler runs in the service's thread and forwards to the core operation of the same
    // name.
    vorn_timer_handle_start(timer);
}

void handle_stop(VornTimer* timer, VornTimerRequestStop&) {
    vorn_timer_handle_stop(timer);
}

void handle_add_time(VornTimer* timer, VornTimerRequestAddTime& request) {
    vorn_timer_handle_add_time(timer, request.time_minutes);
}

void handle_toggle(VornTimer* timer, VornTimerRequestToggle&) {
    vorn_timer_handle_toggle(timer);
}

void handle_skip(VornTimer* timer, VornTimerRequestSkip&) {
    vorn_timer_handle_skip(timer);
}

void handle_finalize(VornTimer* timer, VornTimerRequestFinalize&) {
    vorn_timer_handle_finalize(timer);
}

VornTimerRunInfo handle_get_run_info(VornTimer* timer, VornTimerRequestGetRunInfo&) {
    // Zero-filled, so any field the core leaves unset goes back as zero rather than as stack
    // garbage.
    VornTimerRunInfo run_info = {};
    vorn_timer_handle_get_run_info(timer, &run_info);
    return run_info;
}

VornTimerSnapshot handle_get_snapshot(VornTimer* timer, VornTimerRequestGetSnapshot&) {
    // Served directly from the stored copy; reading it takes no core operation.
    return timer->last_known_snapshot;
}

void handle_set_snapshot(VornTimer* timer, VornTimerRequestSetSnapshot& request) {
    // The pointer is freed right after the apply returns, so the apply must copy whatever it
    // keeps.
    vorn_timer_apply_snapshot(timer, request.snapshot);
    memmgr_free(request.snapshot);
}

VornTimerProfile handle_get_profile(VornTimer* timer, VornTimerRequestGetProfile& request) {
    // No bounds check is needed here; the caller checked the id before posting.
    return timer->settings[request.profile_id].profile;
}

void handle_set_profile(VornTimer* timer, VornTimerRequestSetProfile& request) {
    // Freed after the call, as with snapshots: the slot must keep its own copy.
    vorn_timer_set_profile_internal(timer, request.profile_id, request.profile);
    memmgr_free(request.profile);
}

void handle_load_profile(VornTimer* timer, VornTimerRequestLoadProfile& request) {
    // Whether a run is on, in which case the load is ignored, is decided by the core, not here.
    vorn_timer_handle_load_profile(timer, request.profile_id);
}

VornTimerPreset handle_get_preset(VornTimer* timer, VornTimerRequestGetPreset& request) {
    VornTimerPreset preset = {};
    // Zero-filled first, as for run info, so unset fields read as zero.
    vorn_timer_handle_get_preset(timer, request.profile_id, &preset);
    return preset;
}

void handle_set_preset(VornTimer* timer, VornTimerRequestSetPreset& request) {
    vorn_timer_handle_set_preset(timer, request.profile_id, request.preset);
    // The preset copy is freed after the slot has taken what it needs.
    memmgr_free(request.preset);
}

// Built at compile time. Each handler receives the timer as context and its own request type.
constexpr auto kVornTimerHandlers =
    vesk_service_handlers<VornTimerRequests, handle_start, handle_stop, handle_add_time,
                          handle_toggle, handle_skip, handle_finalize, handle_get_run_info,
                          handle_get_snapshot, handle_set_snapshot, handle_get_profile,
                          handle_set_profile, handle_load_profile, handle_get_preset,
                          handle_set_preset>();

}  // namespace

// The queue holds kVornTimerQueueLength requests. A post that finds it full waits, or fails at
// once in the offer forms.
VeskServiceQueue<VornTimerRequests> vorn_timer_api_queue_alloc(void) {
    return vesk_service_queue_alloc<VornTimerRequests>(kVornTimerQueueLength);
}

void vorn_timer_api_subscribe(VornTimer* timer) {
    // Requests are dispatched on the service's event loop, so every handler runs in that thread
    // between polls.
    vesk_service_serve_on_loop<kVornTimerHandlers>(timer->event_loop, timer->api_queue, timer);
}

bool vorn_timer_offer_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot) {
    // Zero timeout: the MQTT client's thread never waits for queue room. On false the snapshot is
    // dropped and its copy is freed.
    return vorn_timer_set_snapshot_bounded(timer, snapshot, 0);
}

bool vorn_timer_offer_profile(VornTimer* timer, VornTimerProfileId profile_id,
                              const VornTimerProfile* profile) {
    // The same no-wait offer as for snapshots, used for profiles received from the cloud.
    return vorn_timer_set_profile_bounded(timer, profile_id, profile, 0);
}

void vorn_timer_start(VornTimer* timer) {
    check_args(timer);
    // Returns once the request is queued, before it is handled. Only a failed post stops the
    // system.
    post(timer, VornTimerRequestStart{}, VeskWaitForever);
}

void vorn_timer_stop(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerRequestStop{}, VeskWaitForever);
}

void vorn_timer_add_time(VornTimer* timer, int32_t time_minutes) {
    check_args(timer);
    // The minutes travel inside the request by value; no heap copy is needed.
    post(timer, VornTimerRequestAddTime{time_minutes}, VeskWaitForever);
}

void vorn_timer_toggle(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerRequestToggle{}, VeskWaitForever);
}

void vorn_timer_skip(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerRequestSkip{}, VeskWaitForever);
}

void vorn_timer_finalize(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerRequestFinalize{}, VeskWaitForever);
}

void vorn_timer_get_run_info(VornTimer* timer, VornTimerRunInfo* run_info) {
    check_args(timer);
    vesk_check(run_info != nullptr);
    *run_info = vesk_service_call(timer->api_queue, VornTimerRequestGetRunInfo{});
}

void vorn_timer_get_snapshot(VornTimer* timer, VornTimerSnapshot* snapshot) {
    check_args(timer);
    vesk_check(snapshot != nullptr);
    *snapshot = vesk_service_call(timer->api_queue, VornTimerRequestGetSnapshot{});
}

void vorn_timer_set_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot) {
    check_args(timer);
    vesk_check(snapshot != nullptr);
    // The copy is taken before posting, so the caller may change or free its snapshot as soon as
    // this returns.
    VornTimerSnapshot* copy = heap_copy(*snapshot);
    // The copy is passed twice: inside the request for the handler, and separately so post_owning
    // can free it on failure.
    post_owning(timer, VornTimerRequestSetSnapshot{copy}, copy, VeskWaitForever);
}

void vorn_timer_get_profile(VornTimer* timer, VornTimerProfileId profile_id,
                            VornTimerProfile* profile) {
    check_args(timer, profile_id);
    vesk_check(profile != nullptr);
    *profile = vesk_service_call(timer->api_queue, VornTimerRequestGetProfile{profile_id});
}

void vorn_timer_set_profile(VornTimer* timer, VornTimerProfileId profile_id,
                            const VornTimerProfile* profile) {
    check_args(timer, profile_id);
    vesk_check(profile != nullptr);
    VornTimerProfile* copy = heap_copy(*profile);
    // The profile is copied and posted exactly like a snapshot. Its handler frees the copy.
    post_owning(timer, VornTimerRequestSetProfile{profile_id, copy}, copy, VeskWaitForever);
}

void vorn_timer_load_profile(VornTimer* timer, VornTimerProfileId profile_id) {
    check_args(timer, profile_id);
    // Only the id is sent, so this request needs no copy.
    post(timer, VornTimerRequestLoadProfile{profile_id}, VeskWaitForever);
}

void vorn_timer_get_preset(VornTimer* timer, VornTimerProfileId profile_id,
                           VornTimerPreset* preset) {
    check_args(timer, profile_id);
    vesk_check(preset != nullptr);
    *preset = vesk_service_call(timer->api_queue, VornTimerRequestGetPreset{profile_id});
}

void vorn_timer_set_preset(VornTimer* timer, VornTimerProfileId profile_id,
                           const VornTimerPreset* preset) {
    check_args(timer, profile_id);
    vesk_check(preset != nullptr);
    VornTimerPreset* copy = heap_copy(*preset);
    // The preset copy is owned by the request once queued, and is freed by handle_set_preset.
    post_owning(timer, VornTimerRequestSetPreset{profile_id, copy}, copy, VeskWaitForever);
}

bool vorn_timer_get_snapshot_bounded(VornTimer* timer, VornTimerSnapshot* snapshot,
                                     uint32_t timeout_ms) {
    check_args(timer);
    vesk_check(snapshot != nullptr);
    // Returns false, with `snapshot` unchanged, when the service does not answer within
    // timeout_ms.
    return get_bounded(timer, VornTimerRequestGetSnapshot{}, snapshot, timeout_ms);
}

bool vorn_timer_get_profile_bounded(VornTimer* timer, VornTimerProfileId profile_id,
                                    VornTimerProfile* profile, uint32_t timeout_ms) {
    check_args(timer, profile_id);
    vesk_check(profile != nullptr);
    return get_bounded(timer, VornTimerRequestGetProfile{profile_id}, profile, timeout_ms);
}

bool vorn_timer_set_snapshot_bounded(VornTimer* timer, const VornTimerSnapshot* snapshot,
                                     uint32_t timeout_ms) {
    check_args(timer);
    vesk_check(snapshot != nullptr);
    VornTimerSnapshot* copy = heap_copy(*snapshot);
    // Example: vorn_timer_offer_snapshot passes 0 ms, so a full queue fails at once, frees the
    // copy and returns false.
    return post_owning(timer, VornTimerRequestSetSnapshot{copy}, copy,
                       vesk_ms_to_ticks(timeout_ms));
}

bool vorn_timer_set_profile_bounded(VornTimer* timer, VornTimerProfileId profile_id,
                                    const VornTimerProfile* profile, uint32_t timeout_ms) {
    check_args(timer, profile_id);
    vesk_check(profile != nullptr);
    VornTimerProfile* copy = heap_copy(*profile);
    return post_owning(timer, VornTimerRequestSetProfile{profile_id, copy}, copy,
                       vesk_ms_to_ticks(timeout_ms));
}
