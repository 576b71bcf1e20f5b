/*
 * Stands in for the focus timer application. vorn_app_double_start gives a VornAppDouble an empty
 * four-slot queue and a thread. After appear_ms that thread creates the app record and then takes
 * requests one at a time: it waits handle_ms, reads the timer's run info during SetConfig when
 * asked, and stamps each request with the tick. The vorn_* entry points only build a Request and
 * put it without waiting, and a full queue counts in dropped.
 */
#include "vorn_app_double.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vorn_timer.h>

using vorn_app_test::Request;
using vorn_app_test::RequestKind;
using vorn_app_test::VornAppDouble;

namespace {

int32_t app_thread(void* context) {
    auto* app = static_cast<VornAppDouble*>(context);
    if (app->appear_ms) vesk_delay_ms(app->appear_ms);
    vesk_record_create(RECORD_VORN_APP, app);
    bool running = true;
    while (running) {
        Request request;
        vesk_check(vesk_message_queue_get(app->queue, &request, VeskWaitForever) == VeskStatusOk);
        if (app->handle_ms) vesk_delay_ms(app->handle_ms);
        if (request.kind == RequestKind::SetConfig && app->asks_run_info) {
            // The timer record is opened and closed around the single run-info call, so the double
            // holds it only while it reads.
            auto* timer = static_cast<VornTimer*>(vesk_record_open(RECORD_VORN_TIMER));
            VornTimerRunInfo info;
            vorn_timer_get_run_info(timer, &info);
            vesk_record_close(RECORD_VORN_TIMER);
            app->got_run_info = true;
        }
        request.tick = vesk_get_tick();
        // Requests past kMax are still handled but not kept, so count stops at 32 while the thread
        // runs on.
        if (app->count < VornAppDouble::kMax) app->requests[app->count++] = request;
        if (request.kind == RequestKind::RequestExit || app->ends_after_request) running = false;
    }
    // An application that ends waits until nobody holds its record any more.
    while (!vesk_record_destroy(RECORD_VORN_APP)) vesk_delay_ms(1);
    // ended is set only after vorn_app's record has been destroyed, so a test that sees it can
    // start the double again.
    app->ended = true;
    return 0;
}

void send(VornApp* app, const Request& request) {
    vesk_check(app != nullptr);
    auto* d = reinterpret_cast<VornAppDouble*>(app);
    // Never waits: the caller is the timer service.
    if (vesk_message_queue_put(d->queue, &request, 0) != VeskStatusOk) ++d->dropped;
}

}  // namespace

void vorn_app_test::vorn_app_double_start(VornAppDouble* app) {
    // Each instance starts with an empty queue: what an ended one left is gone with it.
    if (app->queue == nullptr) {
        app->queue = vesk_message_queue_alloc(4, sizeof(Request));
    } else {
        vesk_message_queue_reset(app->queue);
    }
    ++app->starts;
    app->ended = false;
    app->thread = vesk_thread_alloc_ex("Vorn", 4096, app_thread, app);
    vesk_thread_set_appid(app->thread, "vorn");
    vesk_thread_start(app->thread);
}

void vorn_set_config(VornApp* app, const VornAppConfig* config) {
    vesk_check(config != nullptr);
    Request request = {RequestKind::SetConfig, *config, 0};
    send(app, request);
}

void vorn_show_timer(VornApp* app) {
    send(app, {RequestKind::ShowTimer, {}, 0});
}

void vorn_request_exit(VornApp* app) {
    send(app, {RequestKind::RequestExit, {}, 0});
}
