// The Lottie engine of the device build until it has a renderer (vesk_lottie.h): every load is
// refused, so an animation never has a picture and nothing is drawn.
#include <stddef.h>

#include <vesk/core/memmgr.h>

#include "vesk_lottie.h"

struct VeskLottieAnimation {
    uint32_t unused;
};

struct VeskLottieCanvas {
    uint32_t unused;
};

// Reports success even though this engine cannot render; the refusals come later, from every load
// and every canvas call.
bool vesk_lottie_engine_init(void) {
    return true;
}

// The allocation is zero-filled by memmgr_calloc and is released by vesk_lottie_animation_free
// with memmgr_free.
VeskLottieAnimation* vesk_lottie_animation_alloc(void) {
    return static_cast<VeskLottieAnimation*>(memmgr_calloc(1, sizeof(VeskLottieAnimation)));
}

void vesk_lottie_animation_free(VeskLottieAnimation* animation) {
    memmgr_free(animation);
}

// Every path is refused, so no animation ever gets a picture, and the later queries answer as for
// an animation without one: get_size false, frame count and duration 0, frame selection false,
// slot id 0.
bool vesk_lottie_picture_load(VeskLottieAnimation*, const char*) {
    return false;
}

bool vesk_lottie_picture_get_size(VeskLottieAnimation*, float*, float*) {
    return false;
}

float vesk_lottie_animation_total_frame(VeskLottieAnimation*) {
    return 0;
}

float vesk_lottie_animation_duration(VeskLottieAnimation*) {
    return 0;
}

bool vesk_lottie_animation_frame(VeskLottieAnimation*, float) {
    return false;
}

uint32_t vesk_lottie_slot_gen(VeskLottieAnimation*, const char*) {
    return 0;
}

bool vesk_lottie_slot_apply(VeskLottieAnimation*, uint32_t) {
    return false;
}

bool vesk_lottie_slot_del(VeskLottieAnimation*, uint32_t) {
    return false;
}

VeskLottieCanvas* vesk_lottie_canvas_alloc(void) {
    return static_cast<VeskLottieCanvas*>(memmgr_calloc(1, sizeof(VeskLottieCanvas)));
}

void vesk_lottie_canvas_free(VeskLottieCanvas* canvas) {
    memmgr_free(canvas);
}

// Every target is refused, and push, update, draw and sync then fail too, so nothing is ever
// written to the caller's buffer.
bool vesk_lottie_canvas_target(VeskLottieCanvas*, uint32_t*, uint32_t, uint32_t, uint32_t) {
    return false;
}

bool vesk_lottie_canvas_push(VeskLottieCanvas*, VeskLottieAnimation*) {
    return false;
}

bool vesk_lottie_canvas_update(VeskLottieCanvas*) {
    return false;
}

bool vesk_lottie_canvas_draw(VeskLottieCanvas*) {
    return false;
}

bool vesk_lottie_canvas_sync(VeskLottieCanvas*) {
    return false;
}
