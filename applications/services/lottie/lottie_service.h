// The Lottie service: Lottie animations rendered in a thread of their own ("LottieSrv", record
// "lottie", stack 32768 bytes), so that the costly vector rendering never runs in "Gui". Each
// animation on screen is a task of the service: a Lottie animation rendered by a software canvas
// into the task's premultiplied ARGB8888 buffer, stepped by a timer of the service's loop at the
// document's own frame rate; after every rendered frame the service calls the task's callback
// with the frame.
//
// Every call is synchronous: it puts its request on the service's queue (one message), waits
// without limit for the answer, and the work runs in "LottieSrv". The service never waits on its
// callers without a bound: a callback waits at most 16 ms for the GUI lock (LottieAnimation), so
// a thread holding the GUI lock may call here.
//
// Lottie files are outside input: a missing, broken, huge or hostile file makes set_source false
// and leaves the task's frame as it was. Null arguments stop the system.
#pragma once

#include <stdint.h>

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

// Called in "LottieSrv" after every rendered frame with the task's frame buffer (canvas_buf_size
// bytes, premultiplied ARGB8888) and the callback's context.
typedef void (*LottieServiceTaskCallback)(const uint8_t* frame, void* context);

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    uint32_t canvas_buf_size;  // width x height x 4
} LottieServiceTaskInfo;

// The service's entry (the service table's row "LottieSrv"); never returns.
int32_t lottie_srv(void* context);

// A task without a source; the callback may be null.
LottieServiceTask* lottie_service_task_alloc(LottieService* service,
                                             LottieServiceTaskCallback callback, void* context);
// Stops and frees the task; no callback of it runs afterwards.
void lottie_service_task_free(LottieServiceTask* task);
// Loads the file at a storage path and sizes the task's frame to it; false when the file is
// missing or refused (fewer than one frame, a length of 0 or below, a side above 1024 pixels, not
// a Lottie document), the task then keeping its earlier source. The frame rate is the file's,
// at most 120 a second; a running timer keeps its period until the next start.
bool lottie_service_task_set_source(LottieServiceTask* task, const char* path);
// Removes every slot override, then applies the slot text ({"<sid>": {"p": {"k": ...}}});
// false when the reset fails or the text is not a slot (the overrides then stay removed).
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* json);
// The frame's size; false before a source was loaded.
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
// Renders the first frame at once (its callback runs before the call returns) and, for more than
// one frame, starts the timer at 1000 / fps ms; false before a source was loaded.
bool lottie_service_task_start(LottieServiceTask* task);
