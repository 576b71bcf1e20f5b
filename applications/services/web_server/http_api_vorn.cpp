// The timer routes; see http_api_vorn.h.
#include "http_api_vorn.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <vesk/core/record.h>

#include "http_api_root.h"
#include "http_reply.h"
#include "vorn_timer.h"
#include "vorn_timer_profile.h"
#include "vorn_timer_snapshot.h"

namespace {

struct ApiVornCtx {
    HttpHandlersList handlers;
};

const char* const api_vorn_profile_path_table[VornTimerProfileIdMax] = {"vorn", "custom"};

// The timer service, or null (with a 503 sent) when it does not run: this thread never waits
// for a service that may not come.
VornTimer* open_timer(struct mg_connection* c, struct mg_http_message* hm) {
    if (!vesk_record_exists(RECORD_VORN_TIMER)) {
        http_reply_error(c, hm, 503, "Timer service not available");
        return nullptr;
    }
    return static_cast<VornTimer*>(vesk_record_open(RECORD_VORN_TIMER));
}

void reply_document(struct mg_connection* c, struct mg_http_message* hm, char* text) {
    http_reply_json(c, hm, 200, text);
    cJSON_free(text);
}

bool slot_of(const VeskString* rest, VornTimerProfileId* id) {
    for (size_t i = 0; i < VornTimerProfileIdMax; ++i) {
        if (vesk_string_equal_str(rest, api_vorn_profile_path_table[i])) {
            *id = static_cast<VornTimerProfileId>(i);
            return true;
        }
    }
    return false;
}

bool get_snapshot(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    VornTimer* timer = open_timer(c, hm);
    if (timer == nullptr) return true;
    auto* snapshot = static_cast<VornTimerSnapshot*>(malloc(sizeof(VornTimerSnapshot)));
    vorn_timer_get_snapshot(timer, snapshot);
    vesk_record_close(RECORD_VORN_TIMER);
    reply_document(c, hm, vorn_timer_snapshot_serialize(snapshot));
    free(snapshot);
    return true;
}

bool set_snapshot(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    auto* snapshot = static_cast<VornTimerSnapshot*>(calloc(1, sizeof(VornTimerSnapshot)));
    if (!vorn_timer_snapshot_deserialize(snapshot, hm->body.buf, hm->body.len) ||
        !vorn_timer_snapshot_is_valid(snapshot)) {
        http_reply_error(c, hm, 400, "Failed to parse snapshot");
    } else if (VornTimer* timer = open_timer(c, hm)) {
        vorn_timer_set_snapshot(timer, snapshot);
        vesk_record_close(RECORD_VORN_TIMER);
        http_reply_ok(c, hm);
    }
    free(snapshot);
    return true;
}

bool get_profile(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                 void*) {
    VornTimerProfileId id;
    if (!slot_of(rest, &id)) {
        http_reply_error(c, hm, 400, "Invalid profile slot name");
        return true;
    }
    VornTimer* timer = open_timer(c, hm);
    if (timer == nullptr) return true;
    auto* profile = static_cast<VornTimerProfile*>(malloc(sizeof(VornTimerProfile)));
    vorn_timer_get_profile(timer, id, profile);
    vesk_record_close(RECORD_VORN_TIMER);
    reply_document(c, hm, vorn_timer_profile_serialize(profile));
    free(profile);
    return true;
}

bool set_profile(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                 void*) {
    VornTimerProfileId id;
    if (!slot_of(rest, &id)) {
        http_reply_error(c, hm, 400, "Invalid profile slot name");
        return true;
    }
    // A scratch record: a failed read may leave part of the document in it.
    auto* profile = static_cast<VornTimerProfile*>(calloc(1, sizeof(VornTimerProfile)));
    if (!vorn_timer_profile_deserialize(profile, hm->body.buf, hm->body.len) ||
        !vorn_timer_profile_is_valid(profile)) {
        http_reply_error(c, hm, 400, "Failed to parse profile");
    } else if (VornTimer* timer = open_timer(c, hm)) {
        vorn_timer_set_profile(timer, id, profile);
        vesk_record_close(RECORD_VORN_TIMER);
        http_reply_ok(c, hm);
    }
    free(profile);
    return true;
}

const HttpHandler handlers_vorn[] = {
    {.uri = "snapshot",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, get_snapshot, nullptr}},
    {.uri = "snapshot",
     .method = "PUT",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, set_snapshot, nullptr}},
    {.uri = "profiles",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, get_profile, nullptr}},
    {.uri = "profiles",
     .method = "PUT",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, set_profile, nullptr}},
};

const HttpHandler kVornRow = {
    .uri = "vorn",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {http_api_vorn_alloc, nullptr, http_api_vorn_callback, nullptr},
};

}  // namespace

void http_api_vorn_on_system_start(void) {
    http_api_root_register(HttpApiRowVorn, &kVornRow);
}

void* http_api_vorn_alloc(void) {
    auto* ctx = static_cast<ApiVornCtx*>(calloc(1, sizeof(ApiVornCtx)));
    http_handler_add_table(&ctx->handlers, handlers_vorn,
                           sizeof handlers_vorn / sizeof handlers_vorn[0]);
    return ctx;
}

bool http_api_vorn_callback(const VeskString* rest, struct mg_connection* c,
                            struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiVornCtx*>(context);
    return http_handle_request(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}
