// The account routes; see http_api_account.h.
#include "http_api_account.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <mongoose.h>
#include <mqtt.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "http_api_connectivity_requests.h"
#include "http_api_root.h"
#include "http_api_route.h"
#include "http_reply.h"

namespace {

// Log lines of this file carry this tag; a PIN request that times out or cannot be handed over is
// logged under it.
constexpr char kTag[] = "HttpAccount";
constexpr char kBad[] = "Bad Request";

// What the MQTT thread hands the web server's thread: the PIN whole and its expiry.
struct LinkPin {
    // Sized to hold the longest PIN the MQTT service may send and a terminator, so a PIN is never
    // cut; a longer one is dropped in link_event.
    char pin[MQTT_LINK_PIN_MAX_LEN + 1];
    // Passed through unchanged from the MQTT event into the reply's "expires_at" number.
    int64_t expires_at;
};
// mg_wakeup carries at most MG_WAKEUP_MAX_SIZE bytes, so the whole struct must fit in one wake-up
// for link_wakeup to receive it intact.
static_assert(sizeof(LinkPin) <= MG_WAKEUP_MAX_SIZE);

// One pending link request. `mgr` and `conn_id` are set before the subscription and never
// change, so the MQTT thread reads them without a lock; everything else is the web thread's.
struct MqttLinkContext {
    // Used only on the web thread, to write the reply and mark the connection for closing.
    struct mg_connection* conn;
    struct mg_mgr* mgr;
    // The connection is named by id rather than pointer across threads: mg_wakeup finds the
    // connection by this id on the manager's own thread.
    unsigned long conn_id;
    Mqtt* mqtt;
    // Kept so link_close can unsubscribe; after that the MQTT thread stops calling link_event with
    // this context.
    VeskPubSubSubscription* mqtt_event_sub;
    // Null once the timer has fired or failed to be made, so link_close frees only a timer that is
    // still registered.
    struct mg_timer* timeout_timer;
    // The PIN and the time-out can both arrive; this flag lets only the first of them answer.
    bool answered;
    // Built in link_post while the request message still exists, because the reply is written
    // later from a wake-up or the timer, when `hm` is no longer available.
    char headers[kHttpReplyHeadersSize];  // the reply's header block, made from the request
};

// MqttProfileIdProduction and any value outside the listed cases both read "prod".
const char* profile_name(MqttProfileId id) {
    switch (id) {
        case MqttProfileIdDevelopment:
            return "dev";
        case MqttProfileIdLocal:
            return "local";
        case MqttProfileIdCustom:
            return "custom";
        case MqttProfileIdProduction:
            break;
    }
    return "prod";
}

// Both linked and not-linked connected states read "connected"; MqttStatusError and any unlisted
// status keep "error".
void status_get(Mqtt* mqtt, struct mg_connection* c, struct mg_http_message* hm) {
    const char* text = "error";
    switch (mqtt_get_status(mqtt)) {
        case MqttStatusError:
            break;
        case MqttStatusNotConnected:
            text = "disconnected";
            break;
        case MqttStatusConnectedNotLinked:
        case MqttStatusConnectedLinked:
            text = "connected";
            break;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "status", text);
    http_reply_document(c, hm, root, false);
}

void info_get(Mqtt* mqtt, struct mg_connection* c, struct mg_http_message* hm) {
    // The three strings are allocated before the call for mqtt_get_session_info to fill, and freed
    // once cJSON has copied them into the document.
    MqttSessionInfo info = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(), false};
    mqtt_get_session_info(mqtt, &info);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddBoolToObject(root, "linked", info.is_valid);
    // The id, email and user id are added only for a valid session; otherwise the reply is just
    // {"linked":false}.
    if (info.is_valid) {
        cJSON_AddStringToObject(root, "id", vesk_string_get_cstr(info.session_id));
        cJSON_AddStringToObject(root, "email", vesk_string_get_cstr(info.email));
        cJSON_AddStringToObject(root, "user_id", vesk_string_get_cstr(info.user_id));
    }
    vesk_string_free(info.session_id);
    vesk_string_free(info.email);
    vesk_string_free(info.user_id);
    http_reply_document(c, hm, root, false);
}

void profile_get(Mqtt* mqtt, struct mg_connection* c, struct mg_http_message* hm) {
    VeskString* url = vesk_string_alloc();
    const MqttProfileId id = mqtt_get_profile(mqtt, url);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(root, "profile", profile_name(id));
    // The URL is reported only for the custom profile; for the others the string filled by
    // mqtt_get_profile is not shown.
    if (id == MqttProfileIdCustom)
        cJSON_AddStringToObject(root, "custom_url", vesk_string_get_cstr(url));
    vesk_string_free(url);
    http_reply_document(c, hm, root, false);
}

void profile_post(Mqtt* mqtt, struct mg_connection* c, struct mg_http_message* hm) {
    MqttProfileId id;
    // A zeroed heap buffer of kHttpApiCustomUrlSize receives "custom_url"; a failed allocation
    // answers 400 like a bad query.
    char* url = static_cast<char*>(calloc(1, kHttpApiCustomUrlSize));
    if (url == nullptr ||
        !http_api_account_read_profile(hm->query, &id, url, kHttpApiCustomUrlSize)) {
        free(url);
        http_reply_error(c, hm, 400, kBad);
        return;
    }
    // The URL is passed only for the custom profile; a refusal by the MQTT service also answers
    // 400.
    const bool set = mqtt_set_profile(mqtt, id, id == MqttProfileIdCustom ? url : nullptr);
    free(url);
    if (set) {
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, 400, kBad);
    }
}

// The link request's clean-up, on every end of its connection (web thread).
void link_close(struct mg_connection* c) {
    // Runs on every close of a connection that went through link_post, whether it was answered,
    // timed out or dropped by the peer.
    ConnectionContext* cc = http_connection_context(c);
    auto* ctx = static_cast<MqttLinkContext*>(cc->context);
    if (ctx != nullptr) {
        // The timer goes first so link_timeout cannot run with a freed context.
        if (ctx->timeout_timer != nullptr) mg_timer_free(&c->mgr->timers, ctx->timeout_timer);
        // After this the MQTT thread no longer reaches the context.
        vesk_pubsub_unsubscribe(mqtt_get_pubsub(ctx->mqtt), ctx->mqtt_event_sub);
        // Matches the RECORD_MQTT open that link_post kept for the life of the request.
        vesk_record_close(RECORD_MQTT);
        free(ctx);
    }
    // Clearing the hooks and the context makes a later close or wake-up on this connection do
    // nothing.
    cc->on_close = nullptr;
    cc->on_wakeup = nullptr;
    cc->context = nullptr;
}

void link_reply(MqttLinkContext* ctx, int status, const char* body) {
    if (ctx->answered) return;
    ctx->answered = true;
    mg_http_reply(ctx->conn, status, ctx->headers, "%s", body);
    // Draining lets mongoose send the buffered reply and then close the connection, which runs
    // link_close and frees the context.
    ctx->conn->is_draining = 1;
}

// The PIN (web thread).
void link_wakeup(struct mg_connection* c, const void* data, size_t len) {
    auto* ctx = static_cast<MqttLinkContext*>(http_connection_context(c)->context);
    // A wake-up of any other size is not a PIN and is ignored, as is one arriving after the
    // context was cleared.
    if (ctx == nullptr || len != sizeof(LinkPin)) return;
    LinkPin pin;
    memcpy(&pin, data, sizeof pin);
    // The terminator is forced so a malformed payload cannot make the PIN text run past its field.
    pin.pin[sizeof pin.pin - 1] = '\0';
    char body[96];
    // MG_ESC writes the PIN as a quoted, escaped JSON string; the PIN and the local copy are wiped
    // once the body holds them.
    mg_snprintf(body, sizeof body, "{\"code\":%m,\"expires_at\":%lld}\n", MG_ESC(pin.pin),
                static_cast<long long>(pin.expires_at));
    memset(&pin, 0, sizeof pin);
    link_reply(ctx, 200, body);
}

// No PIN in time (web thread): the one-shot timer is freed by the manager after this.
void link_timeout(void* arg) {
    auto* ctx = static_cast<MqttLinkContext*>(arg);
    // Cleared before replying: the manager frees this one-shot timer itself, and link_close would
    // otherwise free it a second time.
    ctx->timeout_timer = nullptr;
    vesk_log_warn(kTag, "PIN request timeout");
    // If the PIN already answered, link_reply returns at once and this only logs.
    link_reply(ctx, 500, "{\"error\":\"PIN request timeout\"}\n");
}

// The MQTT service's events (MQTT thread): only a copy and a wake-up.
void link_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttEvent*>(message);
    if (event->type != MqttEventTypeLinkPinReceived) return;
    // Only `mgr` and `conn_id` are read here, the two fields fixed before the subscription was
    // made.
    const auto* ctx = static_cast<const MqttLinkContext*>(context);
    LinkPin pin = {};
    const char* text = event->link_pin_received.pin;
    // A missing PIN or one that does not fit LinkPin is dropped, not cut; the request then ends
    // with the time-out's 500.
    if (text == nullptr || strlen(text) >= sizeof pin.pin) return;
    memcpy(pin.pin, text, strlen(text));
    pin.expires_at = event->link_pin_received.expires_at;
    // When the wake-up queue is full the PIN is lost and the time-out answers instead.
    if (!mg_wakeup(ctx->mgr, ctx->conn_id, &pin, sizeof pin))
        vesk_log_warn(kTag, "PIN not handed over: wake-up queue full");
    memset(&pin, 0, sizeof pin);
}

// Takes the connection over; `mqtt` stays open with the context until the connection ends.
void link_post(Mqtt* mqtt, struct mg_connection* c, struct mg_http_message* hm) {
    // Only a connected, not yet linked service can be asked for a PIN; the early refusals close
    // the record here, since the caller leaves that to this function.
    switch (mqtt_get_status(mqtt)) {
        case MqttStatusConnectedNotLinked:
            break;
        case MqttStatusConnectedLinked:
            http_reply_error(c, hm, 400, "Already linked");
            vesk_record_close(RECORD_MQTT);
            return;
        default:
            http_reply_error(c, hm, 400, "Not connected");
            vesk_record_close(RECORD_MQTT);
            return;
    }
    auto* ctx = static_cast<MqttLinkContext*>(calloc(1, sizeof(MqttLinkContext)));
    if (ctx == nullptr) {
        http_reply_error(c, hm, 500, "Out of memory");
        vesk_record_close(RECORD_MQTT);
        return;
    }
    // The context and the connection's hooks are in place before the subscription, so a PIN that
    // arrives at once already finds them.
    ctx->conn = c;
    ctx->mgr = c->mgr;
    ctx->conn_id = c->id;
    ctx->mqtt = mqtt;
    http_reply_headers(hm, true, ctx->headers, sizeof ctx->headers);
    ConnectionContext* cc = http_connection_context(c);
    cc->context = ctx;
    cc->on_close = link_close;
    cc->on_wakeup = link_wakeup;
    ctx->mqtt_event_sub = vesk_pubsub_subscribe(mqtt_get_pubsub(mqtt), link_event, ctx);
    ctx->timeout_timer =
        mg_timer_add(c->mgr, kHttpApiLinkTimeoutMs, MG_TIMER_ONCE, link_timeout, ctx);
    // Without a timer the request could wait forever, so it is answered with 500 at once; the
    // draining close then unsubscribes and closes the record.
    if (ctx->timeout_timer == nullptr) {
        link_reply(ctx, 500, "{\"error\":\"PIN request timeout\"}\n");
        return;
    }
    // A request that was not sent is only logged; the timer still answers 500 after
    // kHttpApiLinkTimeoutMs.
    if (!mqtt_request_link_pin(mqtt)) vesk_log_warn(kTag, "PIN request not sent");
}

// The values are the third field of kRoutes and what http_api_route_find returns for a match.
enum Route : int { Status, Info, Unlink, ProfileGet, ProfilePost, Link };

// The empty path names "/api/account" itself, so DELETE on it unlinks.
const HttpApiRoute kRoutes[] = {
    {"status", "GET", Status},        {"info", "GET", Info},
    {"", "DELETE", Unlink},           {"profile", "GET", ProfileGet},
    {"profile", "POST", ProfilePost}, {"link", "POST", Link},
};

bool account_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                      void*) {
    // A negative result means no path and method pair matched.
    const int route = http_api_route_find(kRoutes, rest, hm);
    if (route < 0) {
        // "profile" with an unsupported method is this module's and gets 405; any other unmatched
        // path is left to other handlers by returning false.
        if (!vesk_string_equal_str(rest, "profile")) return false;
        http_reply_error(c, hm, 405, "Method Not Allowed");
        return true;
    }
    auto* mqtt =
        static_cast<Mqtt*>(http_api_record_open(c, hm, RECORD_MQTT, "MQTT service not available"));
    // A null record has already been answered (503 with the given text), so the request counts as
    // handled.
    if (mqtt == nullptr) return true;
    switch (route) {
        case Status:
            status_get(mqtt, c, hm);
            break;
        case Info:
            info_get(mqtt, c, hm);
            break;
        case Unlink:
            mqtt_unlink(mqtt);
            http_reply_ok(c, hm);
            break;
        case ProfileGet:
            profile_get(mqtt, c, hm);
            break;
        case ProfilePost:
            profile_post(mqtt, c, hm);
            break;
        case Link:
            // Returns before the common close because a waiting link request keeps RECORD_MQTT
            // open until link_close.
            link_post(mqtt, c, hm);  // keeps or closes the record itself
            return true;
    }
    vesk_record_close(RECORD_MQTT);
    return true;
}

// The method "*" lets every method reach account_callback, which does its own matching by kRoutes.
const HttpHandler kAccountRow = {
    .uri = "account",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, account_callback, nullptr},
};

}  // namespace

void http_api_account_register(void) {
    http_api_root_register(HttpApiRowAccount, &kAccountRow);
}
