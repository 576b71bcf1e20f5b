// The Lottie service: its thread, record, queue, handler table and tasks (lottie_service.h).
#include "lottie_service.h"

#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include <vesk_lottie.h>

#include "lottie_timing.h"

namespace {

constexpr char kTag[] = "LottieSrv";
// One request at a time: every call waits for its answer anyway.
constexpr uint32_t kQueueLength = 1;
// A frame may take at most this share (1/n) of the largest free block of the heap.
constexpr size_t kHeapShareOfFrame = 4;

struct LottieServiceRequestAlloc {
    using Reply = LottieServiceTask*;
    // Its fields are only a function pointer and an opaque context, with nothing for the handler
    // to read through.
    static constexpr bool kBorrowsNothing = true;
    LottieServiceTaskCallback callback;
    void* context;
};

struct LottieServiceRequestFree {
    using Reply = void;
    LottieServiceTask* task;
};

struct LottieServiceRequestSetSource {
    using Reply = bool;
    LottieServiceTask* task;
    // The caller's string, read only inside the handler while the caller waits for the reply.
    const char* path;
};

struct LottieServiceRequestOverrideSlot {
    using Reply = bool;
    LottieServiceTask* task;
    const char* json;
};

struct LottieServiceRequestGetInfo {
    using Reply = bool;
    LottieServiceTask* task;
    LottieServiceTaskInfo* info;
};

struct LottieServiceRequestStart {
    using Reply = bool;
    LottieServiceTask* task;
};

// The request types in the order of their values (Alloc 0 ... Start 5).
using LottieServiceRequests =
    VeskServiceRequests<LottieServiceRequestAlloc, LottieServiceRequestFree,
                        LottieServiceRequestSetSource, LottieServiceRequestOverrideSlot,
                        LottieServiceRequestGetInfo, LottieServiceRequestStart>;

}  // namespace

// One loop runs both the request handlers and every task's timer, so a request and a frame step
// never run at the same time.
struct LottieService {
    VeskEventLoop* event_loop;
    VeskServiceQueue<LottieServiceRequests> message_queue;
};

// Touched only in "LottieSrv". tvg_anim and canvas_buf stay null until a source is first accepted,
// and info and timing are meaningful only once tvg_anim is set.
struct LottieServiceTask {
    LottieService* owner;
    VeskEventLoopTimer* timer;  // periodic, on the service's loop
    uint32_t* canvas_buf;       // the rendered frame, premultiplied ARGB8888, owned
    VeskLottieCanvas* tvg_canvas;
    VeskLottieAnimation* tvg_anim;  // the loaded animation and its picture, or null
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    LottieTiming timing;
    // A fractional frame position in [0, frame_count); only the rounded value is rendered.
    float current_frame;
    uint32_t last_frame_time;  // core ticks in ms
};

namespace {

uint32_t now_ms() {
    // At 1000 ticks a second, 2500 ticks give 2500 ms.
    return vesk_get_tick() * 1000u / vesk_kernel_get_tick_frequency();
}

// The frame step, in "LottieSrv": from the timer, and once from the start.
void task_update(LottieServiceTask* task) {
    // The position advances even when rendering below fails, so the next step carries on from the
    // new time.
    const float frame =
        lottie_timing_step(&task->timing, &task->current_frame, &task->last_frame_time, now_ms());
    // The stages run in this order. The first one that fails skips the rest and the callback, so
    // the callback never receives this step's frame.
    if (!vesk_lottie_animation_frame(task->tvg_anim, frame) ||
        !vesk_lottie_canvas_update(task->tvg_canvas) ||
        !vesk_lottie_canvas_draw(task->tvg_canvas) || !vesk_lottie_canvas_sync(task->tvg_canvas)) {
        vesk_log_warn(kTag, "Frame %d not rendered", static_cast<int>(frame));
        return;
    }
    if (task->callback != nullptr) {
        // The buffer can be reallocated only by set_source, which runs on this same thread, so the
        // frame stays stable while the callback runs.
        task->callback(reinterpret_cast<const uint8_t*>(task->canvas_buf), task->callback_context);
    }
}

void task_timer_callback(void* context) {
    task_update(static_cast<LottieServiceTask*>(context));
}

// ---- The handlers, in the order of the request types (in the thread "LottieSrv").

LottieServiceTask* handle_alloc(LottieService* service, LottieServiceRequestAlloc& request) {
    // calloc leaves the animation, buffer, timing and frame zeroed or null. The timer is created
    // here but starts only in handle_start.
    auto* task = static_cast<LottieServiceTask*>(memmgr_calloc(1, sizeof(LottieServiceTask)));
    task->owner = service;
    task->timer = vesk_event_loop_timer_alloc(service->event_loop, task_timer_callback,
                                              VeskEventLoopTimerTypePeriodic, task);
    task->tvg_canvas = vesk_lottie_canvas_alloc();
    task->callback = request.callback;
    task->callback_context = request.context;
    return task;
}

void handle_free(LottieService*, LottieServiceRequestFree& request) {
    LottieServiceTask* task = request.task;
    // The timer is stopped and freed before the task's memory goes, so the loop keeps no timer
    // pointing at it.
    vesk_event_loop_timer_stop(task->timer);
    vesk_event_loop_timer_free(task->timer);
    vesk_lottie_canvas_free(task->tvg_canvas);
    vesk_lottie_animation_free(task->tvg_anim);
    memmgr_free(task->canvas_buf);
    memmgr_free(task);
}

// A new source goes into a new animation, so that a refused file leaves the earlier one playing.
bool handle_set_source(LottieService*, LottieServiceRequestSetSource& request) {
    LottieServiceTask* task = request.task;
    VeskLottieAnimation* animation = vesk_lottie_animation_alloc();
    float width = 0;
    float height = 0;
    LottieTiming timing{};
    // The size is checked before the timing. A NaN or negative width fails `width >= 1`, because
    // every comparison with NaN is false.
    const bool loaded = vesk_lottie_picture_load(animation, request.path) &&
                        vesk_lottie_picture_get_size(animation, &width, &height) && width >= 1 &&
                        height >= 1 && width <= kVeskLottieMaxSide &&
                        height <= kVeskLottieMaxSide &&
                        lottie_timing_from(vesk_lottie_animation_total_frame(animation),
                                           vesk_lottie_animation_duration(animation), &timing);
    if (!loaded) {
        vesk_lottie_animation_free(animation);
        vesk_log_warn(kTag, "Cannot play %s", request.path);
        return false;
    }
    // The float sides are truncated, so a width of 100.7 becomes 100 pixels.
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    // Four bytes per pixel, so 200 x 100 gives 80000 bytes.
    const uint32_t size = w * h * 4;
    // The frame and the widget's copy of it must leave the heap room for everything else.
    if (size > memmgr_heap_get_max_free_block() / kHeapShareOfFrame) {
        vesk_lottie_animation_free(animation);
        vesk_log_warn(kTag, "Frame of %s too large: %" PRIu32 " bytes", request.path, size);
        return false;
    }
    // The buffer is reused across sources and cleared, so it stays transparent until the first
    // frame is drawn.
    auto* buffer = static_cast<uint32_t*>(memmgr_realloc(task->canvas_buf, size));
    task->canvas_buf = buffer;
    memset(buffer, 0, size);
    if (!vesk_lottie_canvas_target(task->tvg_canvas, buffer, w, w, h) ||
        !vesk_lottie_canvas_push(task->tvg_canvas, animation)) {
        vesk_lottie_animation_free(animation);
        return false;
    }
    // The earlier animation is freed only after the canvas has accepted the new one, so every
    // refusal above leaves the old animation and info in place.
    vesk_lottie_animation_free(task->tvg_anim);
    task->tvg_anim = animation;
    task->info = {static_cast<int32_t>(w), static_cast<int32_t>(h), size};
    task->timing = timing;
    // A new source starts from frame 0. The timer's period changes only at the next start.
    task->current_frame = 0;
    return true;
}

bool handle_override_slot(LottieService*, LottieServiceRequestOverrideSlot& request) {
    LottieServiceTask* task = request.task;
    // Applying slot 0 removes every override before the new text is generated.
    if (task->tvg_anim == nullptr || !vesk_lottie_slot_apply(task->tvg_anim, 0)) return false;
    const uint32_t id = vesk_lottie_slot_gen(task->tvg_anim, request.json);
    // An id of 0 means the text produced no slot.
    if (id == 0) return false;
    if (!vesk_lottie_slot_apply(task->tvg_anim, id)) {
        // The rejected slot is deleted so that failed texts do not pile up, and the overrides stay
        // removed.
        vesk_lottie_slot_del(task->tvg_anim, id);
        return false;
    }
    return true;
}

bool handle_get_info(LottieService*, LottieServiceRequestGetInfo& request) {
    if (request.task->tvg_anim == nullptr) return false;
    *request.info = request.task->info;
    return true;
}

// The first frame is rendered here, not in a later turn of the loop, so that no pending work
// holds the task once the caller has its answer and may free it.
bool handle_start(LottieService*, LottieServiceRequestStart& request) {
    LottieServiceTask* task = request.task;
    if (task->tvg_anim == nullptr) return false;
    // With last_frame_time set to now, the first step sees about 0 ms elapsed and renders the
    // current position, which is frame 0 after a fresh set_source.
    task->last_frame_time = now_ms();
    // A single-frame document (max_frame 0) stops any running timer and is drawn only once, here.
    if (lottie_timing_animates(&task->timing)) {
        vesk_event_loop_timer_start(task->timer, lottie_timing_period_ms(&task->timing));
    } else {
        vesk_event_loop_timer_stop(task->timer);
    }
    task_update(task);
    return true;
}

// The handlers must be listed in the same order as the types in LottieServiceRequests, because
// each handler is matched to its request by position.
constexpr auto lottie_message_handlers =
    vesk_service_handlers<LottieServiceRequests, handle_alloc, handle_free, handle_set_source,
                          handle_override_slot, handle_get_info, handle_start>();

LottieService* lottie_service_alloc() {
    auto* service = static_cast<LottieService*>(memmgr_calloc(1, sizeof(LottieService)));
    service->event_loop = vesk_event_loop_alloc();
    service->message_queue = vesk_service_queue_alloc<LottieServiceRequests>(kQueueLength);
    // Serving is attached before the loop runs, so requests queued early wait in the one-entry
    // queue. An engine that fails to start stops the system.
    vesk_service_serve_on_loop<lottie_message_handlers>(service->event_loop, service->message_queue,
                                                        service);
    if (!vesk_lottie_engine_init()) vesk_crash("LottieSrv: Engine init failed");
    return service;
}

template <typename Request>
auto call(LottieServiceTask* task, const Request& request) {
    vesk_check(task != nullptr && task->owner != nullptr);
    return vesk_service_call(task->owner->message_queue, request);
}

}  // namespace

int32_t lottie_srv(void*) {
    LottieService* service = lottie_service_alloc();
    // The record is created only after the loop and queue exist.
    vesk_record_create(RECORD_LOTTIE, service);
    vesk_event_loop_run(service->event_loop);
    // Reached only if the loop stops running.
    vesk_crash("LottieSrv: Event loop returned");
}

LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context) {
    vesk_check(service != nullptr);
    // Alloc has no task yet, so it goes through the service's queue directly rather than through
    // call.
    return vesk_service_call(service->message_queue, LottieServiceRequestAlloc{callback, context});
}

void lottie_service_task_free(LottieServiceTask* task) {
    // The task pointer is dangling once this returns.
    call(task, LottieServiceRequestFree{task});
}

bool lottie_service_task_set_source(LottieServiceTask* task, const char* path) {
    vesk_check(path != nullptr);
    return call(task, LottieServiceRequestSetSource{task, path});
}

bool lottie_service_task_override_slot(LottieServiceTask* task, const char* json) {
    vesk_check(json != nullptr);
    return call(task, LottieServiceRequestOverrideSlot{task, json});
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    vesk_check(info != nullptr);
    return call(task, LottieServiceRequestGetInfo{task, info});
}

bool lottie_service_task_start(LottieServiceTask* task) {
    return call(task, LottieServiceRequestStart{task});
}
