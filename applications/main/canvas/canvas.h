// The Canvas application (the application table's row "Canvas", application id "canvas",
// record "CANVAS"): it shows what other programs push through the HTTP API's display routes,
// images, frame animations, texts and countdowns on the front or the back display, for one
// owner (an application id the client gives) at a priority; a new owner replaces everything.
// Elements may carry a lifetime; the application ends by itself when nothing is left to show, or
// on a short Back. While no element is on the back display, the back display mirrors the front.
//
// The three calls are requests to the application's thread from another thread (the web
// server's). Each waits at most `timeout_ms` for the answer and returns false when none came in
// time (the request is still handled). While the application ends, every request is answered
// false (the priority INT32_MIN). A null canvas or app id (for show) or a negative priority stops
// the system.
#pragma once

#include <stdint.h>

#include "canvas_element.h"

#define RECORD_CANVAS "CANVAS"

typedef struct CanvasApp CanvasApp;

// The application's entry.
int32_t canvas_app(void* context);

// Hands the owner id, the priority and a copy of the elements over; `result` is true when
// every element was applied.
bool canvas_show_elements(CanvasApp* canvas, const char* app_id, int32_t priority,
                          const CanvasElementList* elements, uint32_t timeout_ms, bool* result);
// The priority of what is shown (INT32_MIN when nothing is).
bool canvas_active_priority(CanvasApp* canvas, uint32_t timeout_ms, int32_t* priority);
// Removes everything for a null id, when there is no owner or for the owner's id (`result`
// true); another id changes nothing (false).
bool canvas_delete_elements(CanvasApp* canvas, const char* app_id, uint32_t timeout_ms,
                            bool* result);
