// The "/api/display" routes: POST "draw" hands a body of elements to the Canvas application
// (starting it through the desktop when it does not run), DELETE "draw" removes them, GET and
// POST "brightness" read and set the brightness of both displays.
//
// Draw answers 400 "Bad Request" for a body that does not read (http_api_display_draw.h), 409
// "Not drawn due to low priority" below the active priority (the Canvas application's, and at
// least 5 while an application other than a settings one or the soft-off one runs), 400 "Nothing
// to display" when the application would start for elements that are all past their deadline,
// 503 "Failed to load canvas app" when it does not come up within kApiDisplayStartWaitMs, 400 when
// it refuses an element, 503 "Canvas app did not answer" when it does not answer in time.
#pragma once

#include <stdint.h>

#include "http_router.h"

// How long a draw waits for the Canvas application to come up after asking the desktop.
inline constexpr uint32_t kApiDisplayStartWaitMs = 5000;
// How long a draw waits for the Canvas application to apply the elements.
inline constexpr uint32_t kApiDisplayShowWaitMs = 5000;

// The start hook: registers the "display" row of the "/api" list.
void http_api_display_on_system_start(void);

void* http_api_display_alloc(void);
bool http_api_display_callback(const VeskString* rest, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);
