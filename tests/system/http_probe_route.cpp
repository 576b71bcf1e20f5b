// A test build's stand-in for the timer routes' start hook: the route "probe" below "/api", for
// the MQTT proxy's suite. GET "probe/big" answers a body of 64 KiB (many receive chunks) with a
// marker at its start and its end; GET "probe/slow" answers only 6 s later, past the proxy's
// time limit.
#include <stdlib.h>
#include <string.h>

#include <http_api_root.h>
#include <http_router.h>
#include <mongoose.h>
#include <vesk/core/vesk_string.h>

namespace {

constexpr size_t kBigSize = 64 * 1024;
constexpr char kMarker[] = "relay-marker-5c1e";
constexpr uint64_t kSlowMs = 6000;

struct SlowReply {
    struct mg_mgr* mgr;
    unsigned long id;
};

void slow_reply(void* arg) {
    auto* slow = static_cast<SlowReply*>(arg);
    for (struct mg_connection* c = slow->mgr->conns; c != nullptr; c = c->next) {
        if (c->id == slow->id) {
            mg_http_reply(c, 200, "", "{\"result\":\"late\"}\n");
            break;
        }
    }
    free(slow);
}

bool probe(const VeskString* rest, struct mg_connection* c, struct mg_http_message*, void*) {
    if (vesk_string_equal_str(rest, "big")) {
        auto* body = static_cast<char*>(malloc(kBigSize + 1));
        memset(body, 'x', kBigSize);
        memcpy(body, kMarker, sizeof kMarker - 1);
        memcpy(body + kBigSize - (sizeof kMarker - 1), kMarker, sizeof kMarker - 1);
        body[kBigSize] = '\0';
        mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "%s", body);
        free(body);
        return true;
    }
    if (vesk_string_equal_str(rest, "slow")) {
        auto* slow = static_cast<SlowReply*>(calloc(1, sizeof(SlowReply)));
        slow->mgr = c->mgr;
        slow->id = c->id;
        mg_timer_add(c->mgr, kSlowMs, MG_TIMER_ONCE | MG_TIMER_AUTODELETE, slow_reply, slow);
        return true;
    }
    return false;
}

const HttpHandler kProbeRow = {
    .uri = "probe",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, probe, nullptr},
};

}  // namespace

void http_api_vorn_on_system_start(void) {
    http_api_root_register(HttpApiRowVorn, &kProbeRow);
}
