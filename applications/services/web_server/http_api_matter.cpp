// The Matter routes; see http_api_matter.h.
#include "http_api_matter.h"

#include <string.h>

#include <cjson/cJSON.h>
#include <matter.h>
#include <mongoose.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>
#include <vesk_hal_rtc.h>

#include <iterator>

#include "http_api_connectivity_requests.h"
#include "http_api_root.h"
#include "http_api_route.h"
#include "http_reply.h"

namespace {

constexpr char kUnavailable[] = "Matter unavailable";
constexpr char kEndpoint[] = "endpoint/1";

// By MatterCommissioningStatus.
const char* const status_string[] = {"never_started", "started", "completed_successfully",
                                     "failed"};
// Keeps the table at one name per status, so indexing by a status below the MAX value stays inside
// it.
static_assert(std::size(status_string) == MatterCommissioningStatusMAX);

// Writes a 64-bit value as a JSON string: cJSON keeps numbers as double, which cannot hold every
// 64-bit value exactly; 24 bytes fit its 20 digits and the terminator.
void add_decimal(cJSON* object, const char* key, uint64_t value) {
    char text[24];
    mg_snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    cJSON_AddStringToObject(object, key, text);
}

void commissioning_get(Matter* matter, struct mg_connection* c, struct mg_http_message* hm) {
    MatterCommissionedFabrics fabrics;
    matter_commissioned_fabrics(matter, &fabrics);
    // A status with no name in the table answers 503 rather than indexing past it.
    if (fabrics.last_status >= MatterCommissioningStatusMAX) {
        http_reply_error(c, hm, 503, kUnavailable);
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "fabric_count", static_cast<double>(fabrics.count));
    cJSON* latest = cJSON_AddObjectToObject(root, "latest_commissioning_status");
    cJSON_AddStringToObject(latest, "value", status_string[fabrics.last_status]);
    // A zero time means none is known, and the key is left out.
    if (fabrics.last_status_at != 0) add_decimal(latest, "timestamp", fabrics.last_status_at);
    http_reply_document(c, hm, root, false);
}

void commissioning_post(Matter* matter, struct mg_connection* c, struct mg_http_message* hm) {
    VeskString* qr_code = vesk_string_alloc();
    VeskString* manual_code = vesk_string_alloc();
    // The window length in seconds; 0 when the window did not open.
    const size_t window_s = matter_enable_commissioning(matter, qr_code, manual_code);
    if (window_s == 0) {
        http_reply_error(c, hm, 503, kUnavailable);
    } else {
        cJSON* root = cJSON_CreateObject();
        // Current clock milliseconds plus the window: at 5,000 ms with a 180 s window this gives
        // 185,000; the window is widened to 64 bits before the multiply.
        add_decimal(root, "available_until",
                    vesk_hal_rtc_get_timestamp_ms() + uint64_t{window_s} * 1000);
        cJSON_AddStringToObject(root, "qr_code", vesk_string_get_cstr(qr_code));
        cJSON_AddStringToObject(root, "manual_code", vesk_string_get_cstr(manual_code));
        http_reply_document(c, hm, root, false);
    }
    // Both strings are freed on either branch.
    vesk_string_free(qr_code);
    vesk_string_free(manual_code);
}

void endpoint_get(Matter* matter, struct mg_connection* c, struct mg_http_message* hm) {
    bool state = false;
    if (!matter_get_switch_state(matter, &state)) {
        http_reply_error(c, hm, 503, kUnavailable);
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "type", "switch");
    cJSON_AddBoolToObject(root, "state", state);
    http_reply_document(c, hm, root, false);
}

void endpoint_post(Matter* matter, struct mg_connection* c, struct mg_http_message* hm) {
    HttpApiSwitchRequest request;
    if (!http_api_matter_read_switch_body(hm->body.buf, hm->body.len, &request)) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    bool done = true;
    // The state is set first; the start-up mode is set only when that succeeded or no state was
    // given, and a later failure still answers 503 with the state already changed.
    if (request.has_state) done = matter_set_switch_state(matter, request.state);
    if (done && request.has_startup) done = matter_set_switch_startup_mode(matter, request.startup);
    if (done) {
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, 503, kUnavailable);
    }
}

// Below the endpoint's own path: refused, not passed on.
bool is_below_endpoint(const VeskString* rest) {
    const char* path = vesk_string_get_cstr(rest);
    const size_t len = strlen(kEndpoint);
    // "endpoint/1/x" is below it; "endpoint/1" stops at the terminator and "endpoint/12" at '2',
    // so both give false.
    return strncmp(path, kEndpoint, len) == 0 && path[len] == '/';
}

// The values http_api_route_find returns for a row of kRoutes.
enum Route : int { CommissioningGet, CommissioningPost, Reset, EndpointGet, EndpointPost };

const HttpApiRoute kRoutes[] = {
    {"commissioning", "GET", CommissioningGet}, {"commissioning", "POST", CommissioningPost},
    {"commissioning", "DELETE", Reset},         {kEndpoint, "GET", EndpointGet},
    {kEndpoint, "POST", EndpointPost},
};

bool matter_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                     void*) {
    // Negative when no row matches both the path and the method.
    const int route = http_api_route_find(kRoutes, rest, hm);
    if (route < 0) {
        // Only a POST below the endpoint is refused here; every other miss returns false and is
        // answered as an unknown route.
        if (!is_below_endpoint(rest) || !http_method_is(hm, "POST")) return false;
        http_reply_error(c, hm, 400, "Bad Request");
        return true;
    }
    // The record is opened only for a matched route; on null the request ends as handled, with
    // kUnavailable passed for the reply.
    auto* matter = static_cast<Matter*>(http_api_record_open(c, hm, RECORD_MATTER, kUnavailable));
    if (matter == nullptr) return true;
    switch (route) {
        case CommissioningGet:
            commissioning_get(matter, c, hm);
            break;
        case CommissioningPost:
            commissioning_post(matter, c, hm);
            break;
        case Reset:
            if (matter_factory_reset(matter)) {
                http_reply_ok(c, hm);
            } else {
                http_reply_error(c, hm, 503, kUnavailable);
            }
            break;
        case EndpointGet:
            endpoint_get(matter, c, hm);
            break;
        case EndpointPost:
            endpoint_post(matter, c, hm);
            break;
    }
    // Closed once after whichever route ran, on success or failure.
    vesk_record_close(RECORD_MATTER);
    return true;
}

// No context: the callback ignores its last argument.
const HttpHandler kMatterRow = {
    .uri = "matter",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, matter_callback, nullptr},
};

}  // namespace

void http_api_matter_register(void) {
    http_api_root_register(HttpApiRowMatter, &kMatterRow);
}
