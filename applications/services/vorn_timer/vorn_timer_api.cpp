// The timer service's requests: their types, the calls other threads make, and the handler
// table the service's loop dispatches through (the core's service call). All request code is
// here, so that the rest of the service knows only the operations of vorn_timer_i.h.
//
// Blocking requests (the getters) pass pointers into the caller's frame, which the caller's wait
// keeps alive. Asynchronous requests return before the service handles them, so the data they
// carry is copied into the system heap and the handler frees it.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/service_call.h>

#include "vorn_timer_i.h"

namespace {

// In handler-table order.
typedef enum : uint8_t {
    VornTimerApiMessageTypeStart = 0,
    VornTimerApiMessageTypeStop = 1,
    VornTimerApiMessageTypeAddTime = 2,
    VornTimerApiMessageTypeToggle = 3,
    VornTimerApiMessageTypeSkip = 4,
    VornTimerApiMessageTypeFinalize = 5,
    VornTimerApiMessageTypeGetRunInfo = 6,
    VornTimerApiMessageTypeGetSnapshot = 7,
    VornTimerApiMessageTypeSetSnapshot = 8,
    VornTimerApiMessageTypeGetProfile = 9,
    VornTimerApiMessageTypeSetProfile = 10,
    VornTimerApiMessageTypeLoadProfile = 11,
    VornTimerApiMessageTypeGetPreset = 12,
    VornTimerApiMessageTypeSetPreset = 13,
    VornTimerApiMessageTypeCount = 14,
} VornTimerApiMessageType;

using VornTimerApiMessage = VeskServiceMessage<VornTimerApiMessageType>;

typedef struct {
    VornTimerProfileId profile_id;
    VornTimerProfile profile;
} ProfileOffer;

typedef struct {
    VornTimerProfileId profile_id;
    VornTimerPreset preset;
} PresetOffer;

void check_args(const VornTimer* timer, VornTimerProfileId profile_id = VornTimerProfileIdVorn) {
    vesk_check(timer != nullptr);
    vesk_check(profile_id < VornTimerProfileIdMax);
}

// Queues an asynchronous request with a heap copy of `size` bytes of `data` (none for null);
// waits for space without limit, or not at all. False (nothing queued) when it did not wait and
// the queue was full.
bool post(VornTimer* timer, VornTimerApiMessageType type, const void* data, size_t size,
          bool wait) {
    void* copy = nullptr;
    if (data != nullptr) {
        copy = memmgr_malloc(size);
        memcpy(copy, data, size);
    }
    const VornTimerApiMessage message = {type, nullptr, copy, nullptr};
    const VeskStatus status =
        vesk_message_queue_put(timer->api_queue, &message, wait ? uint32_t{VeskWaitForever} : 0u);
    if (wait) vesk_check(status == VeskStatusOk);
    if (status != VeskStatusOk) memmgr_free(copy);
    return status == VeskStatusOk;
}

void call(VornTimer* timer, VornTimerApiMessageType type, void* input, void* output) {
    vesk_service_call(timer->api_queue, type, input, output);
}

// ---- The handlers, in type order.

bool handle_start(VornTimer* timer, void*, void*) {
    vorn_timer_handle_start(timer);
    return true;
}

bool handle_stop(VornTimer* timer, void*, void*) {
    vorn_timer_handle_stop(timer);
    return true;
}

bool handle_add_time(VornTimer* timer, void* input, void*) {
    vorn_timer_handle_add_time(timer, *static_cast<int32_t*>(input));
    memmgr_free(input);
    return true;
}

bool handle_toggle(VornTimer* timer, void*, void*) {
    vorn_timer_handle_toggle(timer);
    return true;
}

bool handle_skip(VornTimer* timer, void*, void*) {
    vorn_timer_handle_skip(timer);
    return true;
}

bool handle_finalize(VornTimer* timer, void*, void*) {
    vorn_timer_handle_finalize(timer);
    return true;
}

bool handle_get_run_info(VornTimer* timer, void*, void* output) {
    vorn_timer_handle_get_run_info(timer, static_cast<VornTimerRunInfo*>(output));
    return true;
}

bool handle_get_snapshot(VornTimer* timer, void*, void* output) {
    *static_cast<VornTimerSnapshot*>(output) = timer->last_known_snapshot;
    return true;
}

bool handle_set_snapshot(VornTimer* timer, void* input, void*) {
    vorn_timer_apply_snapshot(timer, static_cast<const VornTimerSnapshot*>(input));
    memmgr_free(input);
    return true;
}

bool handle_get_profile(VornTimer* timer, void* input, void* output) {
    const auto id = *static_cast<const VornTimerProfileId*>(input);
    *static_cast<VornTimerProfile*>(output) = timer->settings[id].profile;
    return true;
}

bool handle_set_profile(VornTimer* timer, void* input, void*) {
    const auto* offer = static_cast<const ProfileOffer*>(input);
    vorn_timer_set_profile_internal(timer, offer->profile_id, &offer->profile);
    memmgr_free(input);
    return true;
}

bool handle_load_profile(VornTimer* timer, void* input, void*) {
    vorn_timer_handle_load_profile(timer, *static_cast<const VornTimerProfileId*>(input));
    memmgr_free(input);
    return true;
}

bool handle_get_preset(VornTimer* timer, void* input, void* output) {
    vorn_timer_handle_get_preset(timer, *static_cast<const VornTimerProfileId*>(input),
                                 static_cast<VornTimerPreset*>(output));
    return true;
}

bool handle_set_preset(VornTimer* timer, void* input, void*) {
    const auto* offer = static_cast<const PresetOffer*>(input);
    vorn_timer_handle_set_preset(timer, offer->profile_id, &offer->preset);
    memmgr_free(input);
    return true;
}

constexpr auto vorn_timer_api_message_handlers =
    vesk_service_handlers<VornTimerApiMessageType, VornTimerApiMessageTypeCount, VornTimer>(
        handle_start, handle_stop, handle_add_time, handle_toggle, handle_skip, handle_finalize,
        handle_get_run_info, handle_get_snapshot, handle_set_snapshot, handle_get_profile,
        handle_set_profile, handle_load_profile, handle_get_preset, handle_set_preset);

// Takes every queued request without waiting and handles it.
void vorn_timer_message_queue_callback(void* object, void* context) {
    auto* queue = static_cast<VeskMessageQueue*>(object);
    auto* timer = static_cast<VornTimer*>(context);
    VornTimerApiMessage message;
    while (vesk_message_queue_get(queue, &message, 0) == VeskStatusOk) {
        vesk_service_dispatch(vorn_timer_api_message_handlers, timer, message);
    }
}

}  // namespace

VeskMessageQueue* vorn_timer_api_queue_alloc(void) {
    return vesk_service_queue_alloc<VornTimerApiMessageType>(kVornTimerQueueLength);
}

void vorn_timer_api_subscribe(VornTimer* timer) {
    vesk_event_loop_subscribe_message_queue(timer->event_loop, timer->api_queue,
                                            VeskEventLoopEventIn, vorn_timer_message_queue_callback,
                                            timer);
}

bool vorn_timer_offer_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot) {
    return post(timer, VornTimerApiMessageTypeSetSnapshot, snapshot, sizeof *snapshot, false);
}

bool vorn_timer_offer_profile(VornTimer* timer, VornTimerProfileId profile_id,
                              const VornTimerProfile* profile) {
    const ProfileOffer offer = {profile_id, *profile};
    return post(timer, VornTimerApiMessageTypeSetProfile, &offer, sizeof offer, false);
}

void vorn_timer_start(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerApiMessageTypeStart, nullptr, 0, true);
}

void vorn_timer_stop(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerApiMessageTypeStop, nullptr, 0, true);
}

void vorn_timer_add_time(VornTimer* timer, int32_t time_minutes) {
    check_args(timer);
    post(timer, VornTimerApiMessageTypeAddTime, &time_minutes, sizeof time_minutes, true);
}

void vorn_timer_toggle(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerApiMessageTypeToggle, nullptr, 0, true);
}

void vorn_timer_skip(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerApiMessageTypeSkip, nullptr, 0, true);
}

void vorn_timer_finalize(VornTimer* timer) {
    check_args(timer);
    post(timer, VornTimerApiMessageTypeFinalize, nullptr, 0, true);
}

void vorn_timer_get_run_info(VornTimer* timer, VornTimerRunInfo* run_info) {
    check_args(timer);
    vesk_check(run_info != nullptr);
    call(timer, VornTimerApiMessageTypeGetRunInfo, nullptr, run_info);
}

void vorn_timer_get_snapshot(VornTimer* timer, VornTimerSnapshot* snapshot) {
    check_args(timer);
    vesk_check(snapshot != nullptr);
    call(timer, VornTimerApiMessageTypeGetSnapshot, nullptr, snapshot);
}

void vorn_timer_set_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot) {
    check_args(timer);
    vesk_check(snapshot != nullptr);
    post(timer, VornTimerApiMessageTypeSetSnapshot, snapshot, sizeof *snapshot, true);
}

void vorn_timer_get_profile(VornTimer* timer, VornTimerProfileId profile_id,
                            VornTimerProfile* profile) {
    check_args(timer, profile_id);
    vesk_check(profile != nullptr);
    call(timer, VornTimerApiMessageTypeGetProfile, &profile_id, profile);
}

void vorn_timer_set_profile(VornTimer* timer, VornTimerProfileId profile_id,
                            const VornTimerProfile* profile) {
    check_args(timer, profile_id);
    vesk_check(profile != nullptr);
    const ProfileOffer offer = {profile_id, *profile};
    post(timer, VornTimerApiMessageTypeSetProfile, &offer, sizeof offer, true);
}

void vorn_timer_load_profile(VornTimer* timer, VornTimerProfileId profile_id) {
    check_args(timer, profile_id);
    post(timer, VornTimerApiMessageTypeLoadProfile, &profile_id, sizeof profile_id, true);
}

void vorn_timer_get_preset(VornTimer* timer, VornTimerProfileId profile_id,
                           VornTimerPreset* preset) {
    check_args(timer, profile_id);
    vesk_check(preset != nullptr);
    call(timer, VornTimerApiMessageTypeGetPreset, &profile_id, preset);
}

void vorn_timer_set_preset(VornTimer* timer, VornTimerProfileId profile_id,
                           const VornTimerPreset* preset) {
    check_args(timer, profile_id);
    vesk_check(preset != nullptr);
    const PresetOffer offer = {profile_id, *preset};
    post(timer, VornTimerApiMessageTypeSetPreset, &offer, sizeof offer, true);
}
