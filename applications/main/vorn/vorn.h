// The focus timer application's API, as far as the timer service calls it: the record
// "vorn_app" and the three requests by which the service hands the application its look, makes
// it show the timer, and asks it to leave (vorn_app_requests.h; tests of the timer service give
// the calls a double).
//
// None of the three waits for the application: each copies what it needs into the request and
// returns, so that the timer service's thread never waits on the application while the
// application may be waiting on the timer.
#pragma once

#include <vorn_timer_types.h>

#define RECORD_VORN_APP "vorn_app"

typedef struct VornApp VornApp;

// The application takes the look (copied) and applies it.
void vorn_set_config(VornApp* app, const VornAppConfig* config);
// The application shows the timer unless it already does.
void vorn_show_timer(VornApp* app);
// In timer run mode the application ends; otherwise it returns to its start screen.
void vorn_request_exit(VornApp* app);
