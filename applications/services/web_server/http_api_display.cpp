// The display routes; see http_api_display.h.
#include "http_api_display.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <back_display.h>
#include <canvas.h>
#include <desktop.h>
#include <front_display.h>
#include <loader.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_rtc.h>

#include "http_api_display_draw.h"
#include "http_api_root.h"
#include "http_reply.h"

namespace {

// Per-row state made by http_api_display_alloc: the sub-table that http_api_display_callback
// dispatches the rest of the path into.
struct ApiDisplayCtx {
    HttpHandlersList handlers;
};

// Reply texts shared by several branches of draw.
constexpr char kBadRequest[] = "Bad Request";
constexpr char kNoAnswer[] = "Canvas app did not answer";
constexpr char kLoadFailed[] = "Failed to load canvas app";
// How often the start of the Canvas application is looked for.
constexpr uint32_t kStartPollMs = 20;
// The lowest priority that draws over a running application other than the exempt ones.
constexpr int32_t kApplicationPriority = 5;

// Whether the running application (if any) lifts the active priority to kApplicationPriority:
// any one but the settings applications and the soft-off one.
bool application_lifts_priority(void) {
    // Without a loader record, no application is taken to run, so nothing lifts the priority.
    auto* loader = static_cast<Loader*>(vesk_record_try_open(RECORD_LOADER));
    if (loader == nullptr) return false;
    VeskString* name = vesk_string_alloc();
    bool lifts = false;
    if (loader_get_application_name(loader, name)) {
        const char* text = vesk_string_get_cstr(name);
        // Substring match: any application whose name contains "Settings" anywhere is exempt, but
        // the soft-off one only under its exact name.
        lifts = strstr(text, "Settings") == nullptr && strcmp(text, "Software Power Off") != 0;
    }
    vesk_string_free(name);
    vesk_record_close(RECORD_LOADER);
    return lifts;
}

// The active priority into `priority`; false when the Canvas application did not answer.
bool active_priority(int32_t* priority) {
    *priority = INT32_MIN;
    // Starts from INT32_MIN, so when the Canvas record is not open the active priority is only
    // what a running application lifts it to, 5 or the floor.
    if (auto* canvas = static_cast<CanvasApp*>(vesk_record_try_open(RECORD_CANVAS))) {
        const bool answered = canvas_active_priority(canvas, kHttpApiServiceWaitMs, priority);
        vesk_record_close(RECORD_CANVAS);
        if (!answered) return false;
    }
    // The lift only raises: a Canvas priority of 7 stays 7, a Canvas priority of 2 with a
    // non-exempt application running becomes 5.
    if (*priority < kApplicationPriority && application_lifts_priority()) {
        *priority = kApplicationPriority;
    }
    return true;
}

// Asks the desktop for the Canvas application and waits, bounded, for its record: the desktop
// may drop the request (the newest start wins) or hold it behind another screen. The record
// opened (one holder counted), or null.
CanvasApp* start_canvas(void) {
    // The desktop record is closed as soon as the request is queued; only the Canvas record stays
    // held by the caller on success.
    auto* desktop = static_cast<Desktop*>(vesk_record_try_open(RECORD_DESKTOP));
    if (desktop == nullptr) return nullptr;
    const bool queued = desktop_replace_current_app(desktop, "canvas", "");
    vesk_record_close(RECORD_DESKTOP);
    if (!queued) return nullptr;
    // Polls every kStartPollMs with one try at waited 0 and a last one at kApiDisplayStartWaitMs:
    // with 20 and 5000, 251 tries over about five seconds.
    for (uint32_t waited = 0;; waited += kStartPollMs) {
        if (auto* canvas = static_cast<CanvasApp*>(vesk_record_try_open(RECORD_CANVAS))) {
            return canvas;
        }
        if (waited >= kApiDisplayStartWaitMs) return nullptr;
        vesk_delay_ms(kStartPollMs);
    }
}

// A non-empty rest is not this route: false lets the router answer it. The request is
// heap-allocated and always cleared and freed below; the parser zeroes it first, so clearing is
// valid even when parsing fails early.
bool draw(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (vesk_string_size(rest) != 0) return false;
    auto* request = static_cast<ApiDisplayDrawRequest*>(malloc(sizeof(ApiDisplayDrawRequest)));
    if (!api_display_draw_parse(hm->body.buf, hm->body.len, request)) {
        http_reply_error(c, hm, 400, kBadRequest);
    } else if (int32_t active = 0; !active_priority(&active)) {
        http_reply_error(c, hm, 503, kNoAnswer);
    } else if (request->priority < active) {
        http_reply_error(c, hm, 409, "Not drawn due to low priority");
    } else {
        // Either this open or start_canvas leaves exactly one holder counted, released by the
        // single close after showing.
        auto* canvas = static_cast<CanvasApp*>(vesk_record_try_open(RECORD_CANVAS));
        if (canvas == nullptr &&
            !api_display_any_visible(&request->elements, vesk_hal_rtc_get_timestamp())) {
            http_reply_error(c, hm, 400, "Nothing to display");
        } else if (canvas == nullptr && (canvas = start_canvas()) == nullptr) {
            http_reply_error(c, hm, 503, kLoadFailed);
        } else {
            bool applied = false;
            const bool answered =
                canvas_show_elements(canvas, request->app_id, request->priority, &request->elements,
                                     kApiDisplayShowWaitMs, &applied);
            vesk_record_close(RECORD_CANVAS);
            if (!answered) {
                http_reply_error(c, hm, 503, kNoAnswer);
            } else if (!applied) {
                http_reply_error(c, hm, 400, kBadRequest);
            } else {
                http_reply_ok(c, hm);
            }
        }
    }
    api_display_draw_request_clear(request);
    free(request);
    return true;
}

// Always answers 200, whether or not anything was removed or the Canvas application runs.
bool clear(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (vesk_string_size(rest) != 0) return false;
    char app_id[kApiDisplayMaxIdLength + 1];
    const int length = mg_http_get_var(&hm->query, "app_id", app_id, sizeof app_id);
    // No query (-1) or no such variable (-4): no id. A longer id than any owner's (or one that
    // does not decode, -3) can name no owner: nothing to remove.
    const bool absent = length == -1 || length == -4;
    // Present ids, including an empty one, delete that owner's elements; a null id deletes all;
    // other negative results skip the call.
    if (absent || length >= 0) {
        if (auto* canvas = static_cast<CanvasApp*>(vesk_record_try_open(RECORD_CANVAS))) {
            bool removed = false;
            (void)canvas_delete_elements(canvas, absent ? nullptr : app_id, kHttpApiServiceWaitMs,
                                         &removed);
            vesk_record_close(RECORD_CANVAS);
        }
    }
    http_reply_ok(c, hm);
    return true;
}

// The rest is ignored here, so any trailing path reaches this handler.
bool get_brightness(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    auto* front = static_cast<FrontDisplaySrv*>(vesk_record_try_open(RECORD_FRONT_DISPLAY));
    if (front == nullptr) {
        http_reply_error(c, hm, 503, "Display service not available");
        return true;
    }
    // Only read: the back display keeps the level its own setting gave it.
    const uint8_t value = front_display_get_brightness_setting(front);
    vesk_record_close(RECORD_FRONT_DISPLAY);
    char body[32];
    // 255 is the "auto" setting; any other value is sent as a decimal string, e.g. {"value":"40"}.
    if (value == 255) {
        snprintf(body, sizeof body, "{%s}\n", "\"value\":\"auto\"");
    } else {
        snprintf(body, sizeof body, "{\"value\":\"%u\"}\n", static_cast<unsigned>(value));
    }
    http_reply_json(c, hm, 200, body);
    return true;
}

// "auto" (255) or a decimal 0 to 100.
bool brightness_of(const char* text, uint8_t* value) {
    // "auto" is matched exactly and case-sensitively; leading zeros are accepted, so "0100" reads
    // as 100.
    if (strcmp(text, "auto") == 0) {
        *value = 255;
        return true;
    }
    unsigned number = 0;
    if (*text == '\0') return false;
    // Only digits are allowed, so signs, spaces and decimal points fail; the caller's five-byte
    // buffer caps the text at four characters, keeping the sum far from overflow.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + static_cast<unsigned>(*p - '0');
    }
    if (number > 100) return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

bool set_brightness(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    char text[5];
    uint8_t value = 0;
    // Zero or negative covers a missing value, an empty one and one too long for the buffer, such
    // as "12345".
    if (mg_http_get_var(&hm->query, "value", text, sizeof text) <= 0 ||
        !brightness_of(text, &value)) {
        http_reply_error(c, hm, 400, kBadRequest);
        return true;
    }
    auto* front = static_cast<FrontDisplaySrv*>(vesk_record_try_open(RECORD_FRONT_DISPLAY));
    auto* back = static_cast<BackDisplaySrv*>(vesk_record_try_open(RECORD_BACK_DISPLAY));
    // Both displays must be open; if either is missing neither is changed and 503 is sent.
    if (front != nullptr && back != nullptr) {
        front_display_set_brightness(front, value);
        back_display_set_brightness(back, value);
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, 503, "Display service not available");
    }
    // Closes only what was opened, since a failed open counts no holder.
    if (front != nullptr) vesk_record_close(RECORD_FRONT_DISPLAY);
    if (back != nullptr) vesk_record_close(RECORD_BACK_DISPLAY);
    return true;
}

// Dispatched on the rest of the path after "display"; draw and brightness each split by method.
const HttpHandler handlers_display[] = {
    {.uri = "draw",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, draw, nullptr}},
    {.uri = "draw",
     .method = "DELETE",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, clear, nullptr}},
    {.uri = "brightness",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, get_brightness, nullptr}},
    {.uri = "brightness",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, set_brightness, nullptr}},
};

// The "*" method lets every method reach the sub-table, which then picks by its own method field.
const HttpHandler kDisplayRow = {
    .uri = "display",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {http_api_display_alloc, nullptr, http_api_display_callback, nullptr},
};

}  // namespace

void http_api_display_on_system_start(void) {
    http_api_root_register(HttpApiRowDisplay, &kDisplayRow);
}

// The returned context is what the router passes back as `context` to http_api_display_callback.
void* http_api_display_alloc(void) {
    auto* ctx = static_cast<ApiDisplayCtx*>(calloc(1, sizeof(ApiDisplayCtx)));
    http_handler_add_table(&ctx->handlers, handlers_display,
                           sizeof handlers_display / sizeof handlers_display[0]);
    return ctx;
}

bool http_api_display_callback(const VeskString* rest, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiDisplayCtx*>(context);
    return http_handle_request(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}
