// The Lottie engine: the few calls the Lottie service makes of a vector renderer. An animation
// holds one Lottie document (its picture); a software canvas renders the picture's selected
// frame into a premultiplied ARGB8888 buffer (bytes blue, green, red, alpha: the GUI library's
// ARGB8888). Slots override the properties tagged with a "sid" in the document.
//
// The build chooses the engine (cmake/VeskBackends.cmake): the simulator renders with the host's
// Lottie library, the device build has none yet and refuses every load, so that the firmware
// links and a Lottie widget shows nothing.
//
// Every call is made from one thread (the Lottie service's); the objects are not shared.
// Documents are outside input: a file that is not a Lottie document, is larger than
// kVeskLottieMaxFileSize bytes, nests deeper than kVeskLottieMaxDepth, has a side above
// kVeskLottieMaxSide pixels or no frame (out point at the in point) is refused at load, and an
// animation that failed to load has no picture (its size is 0 x 0, its frame count 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t kVeskLottieMaxSide = 1024;
inline constexpr size_t kVeskLottieMaxFileSize = 256 * 1024;
inline constexpr uint32_t kVeskLottieMaxDepth = 64;

typedef struct VeskLottieAnimation VeskLottieAnimation;
typedef struct VeskLottieCanvas VeskLottieCanvas;

// Sets the engine up (no worker threads of the firmware's own); false when it cannot render.
bool vesk_lottie_engine_init(void);

VeskLottieAnimation* vesk_lottie_animation_alloc(void);
void vesk_lottie_animation_free(VeskLottieAnimation* animation);

// Loads the document at a storage path into the animation's picture, replacing an earlier one
// and dropping its slots; false (and no picture) for a missing file or a refused document.
bool vesk_lottie_picture_load(VeskLottieAnimation* animation, const char* path);
// The picture's size in pixels; false without a picture.
bool vesk_lottie_picture_get_size(VeskLottieAnimation* animation, float* width, float* height);

// The document's frame count (out point minus in point; 0 without a picture) and its length in
// seconds (the frame count over the frame rate; it may be 0, negative or not finite for a broken
// document, which the caller judges).
float vesk_lottie_animation_total_frame(VeskLottieAnimation* animation);
float vesk_lottie_animation_duration(VeskLottieAnimation* animation);
// Selects the frame the next draw renders, clamped to the document's frames; false without a
// picture or for a position that is not finite.
bool vesk_lottie_animation_frame(VeskLottieAnimation* animation, float frame);

// Slots. gen parses a slot text ({"<sid>": {"p": {"k": value, "a": 0}}, ...}) and returns its id
// (from 1), or 0 for a text that is not such an object. apply(id) overrides every property of the
// document tagged with each of the slot's ids with the slot's value, on top of earlier overrides;
// apply(0) removes every override. del forgets a slot. False for an unknown id or no picture.
uint32_t vesk_lottie_slot_gen(VeskLottieAnimation* animation, const char* text);
bool vesk_lottie_slot_apply(VeskLottieAnimation* animation, uint32_t id);
bool vesk_lottie_slot_del(VeskLottieAnimation* animation, uint32_t id);

VeskLottieCanvas* vesk_lottie_canvas_alloc(void);
void vesk_lottie_canvas_free(VeskLottieCanvas* canvas);
// The target: width x height pixels, rows `stride` pixels apart (at least the width), owned by
// the caller; false for a null buffer or a bad size.
bool vesk_lottie_canvas_target(VeskLottieCanvas* canvas, uint32_t* buffer, uint32_t stride,
                               uint32_t width, uint32_t height);
// Puts the animation's picture on the canvas (one picture per canvas: a second push replaces the
// first); the animation must outlive the canvas or be pushed again after a new load.
bool vesk_lottie_canvas_push(VeskLottieCanvas* canvas, VeskLottieAnimation* animation);
// Update, draw (clearing the target first) and wait for the drawing: after sync the target
// holds the selected frame. False without a target or a picture.
bool vesk_lottie_canvas_update(VeskLottieCanvas* canvas);
bool vesk_lottie_canvas_draw(VeskLottieCanvas* canvas);
bool vesk_lottie_canvas_sync(VeskLottieCanvas* canvas);
