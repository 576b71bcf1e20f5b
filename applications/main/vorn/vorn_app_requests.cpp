// The three requests of the timer service, posted on the application's queue (no wait).
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "vorn_app_i.h"

namespace {

template <typename Request>
bool post(VornApp* app, const Request& request, const char* name) {
    vesk_check(app);
    // The zero timeout means the timer service never waits here; a full queue drops the request
    // and returns false.
    if (vesk_service_post(app->api_queue, request, 0) == VeskStatusOk) return true;
    vesk_log_warn(kVornAppTag, "Request dropped, queue full: %s", name);
    return false;
}

}  // namespace

void vorn_set_config(VornApp* app, const VornAppConfig* config) {
    vesk_check(app && config);
    // The copy goes with the request, and `on_set_config` frees it; if the post fails, it is freed
    // here instead.
    auto* copy = static_cast<VornAppConfig*>(memmgr_malloc(sizeof(VornAppConfig)));
    *copy = *config;
    if (!post(app, VornAppRequestSetConfig{copy}, "set_config")) memmgr_free(copy);
}

void vorn_show_timer(VornApp* app) {
    // A dropped request is only logged; the caller is not told.
    post(app, VornAppRequestShowTimer{}, "show_timer");
}

void vorn_request_exit(VornApp* app) {
    post(app, VornAppRequestExit{}, "request_exit");
}
