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

// One per instance of the "vorn" row: http_api_vorn_alloc builds it, and http_api_vorn_callback
// receives it as its context and dispatches on its sub-route table.
struct ApiVornCtx {
    HttpHandlersList handlers;
};

// Indexed by VornTimerProfileId. slot_of matches the rest of the path against these names, so
// "vorn" gives slot 0 and "custom" gives slot 1.
const char* const api_vorn_profile_path_table[VornTimerProfileIdMax] = {"vorn", "custom"};

constexpr char kNotAvailable[] = "Timer service not available";
constexpr char kNoAnswer[] = "Timer service did not answer";

// The timer service, or null (with a 503 sent) when it does not run: this thread never waits
// for a service that may not come, nor longer than kHttpApiServiceWaitMs for one that runs.
VornTimer* open_timer(struct mg_connection* c, struct mg_http_message* hm) {
    if (!vesk_record_exists(RECORD_VORN_TIMER)) {
        http_reply_error(c, hm, 503, kNotAvailable);
        return nullptr;
    }
    // On a non-null return the caller holds one open of the record. It must call
    // vesk_record_close(RECORD_VORN_TIMER) after its last use of the pointer, as every caller here
    // does.
    return static_cast<VornTimer*>(vesk_record_open(RECORD_VORN_TIMER));
}

// A document the timer's answer gave, or 503 when the timer did not answer in time (null).
void reply_document(struct mg_connection* c, struct mg_http_message* hm, char* text) {
    // Takes ownership of text: it is freed with cJSON_free after it is sent. A null text, meaning
    // the bounded call failed, becomes the 503.
    if (text == nullptr) {
        http_reply_error(c, hm, 503, kNoAnswer);
        return;
    }
    http_reply_json(c, hm, 200, text);
    cJSON_free(text);
}

// 200 when the timer took a record in time, else 503.
void reply_taken(struct mg_connection* c, struct mg_http_message* hm, bool taken) {
    // The flag is the bounded setter's result: true means the service took the record within
    // kHttpApiServiceWaitMs.
    if (taken) {
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, 503, kNoAnswer);
    }
}

// Linear search over the slot names. On no match, *id is left untouched and false is returned, so
// callers must reply 400 before using id.
bool slot_of(const VeskString* rest, VornTimerProfileId* id) {
    for (size_t i = 0; i < VornTimerProfileIdMax; ++i) {
        if (vesk_string_equal_str(rest, api_vorn_profile_path_table[i])) {
            *id = static_cast<VornTimerProfileId>(i);
            return true;
        }
    }
    return false;
}

// The record is closed as soon as the bounded get returns, before the document is serialized. On a
// time-out, null reaches reply_document and the route answers 503.
bool get_snapshot(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    VornTimer* timer = open_timer(c, hm);
    if (timer == nullptr) return true;
    auto* snapshot = static_cast<VornTimerSnapshot*>(malloc(sizeof(VornTimerSnapshot)));
    const bool answered = vorn_timer_get_snapshot_bounded(timer, snapshot, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_VORN_TIMER);
    reply_document(c, hm, answered ? vorn_timer_snapshot_serialize(snapshot) : nullptr);
    free(snapshot);
    return true;
}

// The body is parsed and validated before the service is opened, so a bad document gets 400 even
// when the timer does not run. calloc makes the scratch record start zeroed.
bool set_snapshot(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    auto* snapshot = static_cast<VornTimerSnapshot*>(calloc(1, sizeof(VornTimerSnapshot)));
    if (!vorn_timer_snapshot_deserialize(snapshot, hm->body.buf, hm->body.len) ||
        !vorn_timer_snapshot_is_valid(snapshot)) {
        http_reply_error(c, hm, 400, "Failed to parse snapshot");
    } else if (VornTimer* timer = open_timer(c, hm)) {
        const bool queued = vorn_timer_set_snapshot_bounded(timer, snapshot, kHttpApiServiceWaitMs);
        vesk_record_close(RECORD_VORN_TIMER);
        reply_taken(c, hm, queued);
    }
    free(snapshot);
    return true;
}

// The slot name is checked first: an unknown slot gets 400 without the service being touched.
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
    const bool answered = vorn_timer_get_profile_bounded(timer, id, profile, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_VORN_TIMER);
    reply_document(c, hm, answered ? vorn_timer_profile_serialize(profile) : nullptr);
    free(profile);
    return true;
}

// The steps run in the same order as set_snapshot: the slot name, then the body, then the service.
// Each failure sends exactly one reply.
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
        const bool queued =
            vorn_timer_set_profile_bounded(timer, id, profile, kHttpApiServiceWaitMs);
        vesk_record_close(RECORD_VORN_TIMER);
        reply_taken(c, hm, queued);
    }
    free(profile);
    return true;
}

// Each path appears twice, once per method. The "profiles" rows hand the rest of the path to
// slot_of.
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

// Method "*" lets every method reach http_api_vorn_callback, which then matches both path and
// method against handlers_vorn.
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

// The handler table is added once per context, and the pointer returned becomes the context
// argument of http_api_vorn_callback.
void* http_api_vorn_alloc(void) {
    auto* ctx = static_cast<ApiVornCtx*>(calloc(1, sizeof(ApiVornCtx)));
    http_handler_add_table(&ctx->handlers, handlers_vorn,
                           sizeof handlers_vorn / sizeof handlers_vorn[0]);
    return ctx;
}

bool http_api_vorn_callback(const VeskString* rest, struct mg_connection* c,
                            struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiVornCtx*>(context);
    // Wraps the rest of the path in a Mongoose string view over the same characters, then hands
    // the request to the row's own handler list.
    return http_handle_request(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}
