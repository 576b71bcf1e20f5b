// The Bluetooth routes; see http_api_ble.h.
#include "http_api_ble.h"

#include <ble.h>
#include <cjson/cJSON.h>
#include <mongoose.h>
#include <vesk/core/record.h>

#include <iterator>

#include "http_api_root.h"
#include "http_api_route.h"
#include "http_reply.h"

namespace {

// By BleServiceState: Ready is enabled in the stack but not advertising, "disabled" to users.
const char* const ble_state_names[] = {"reset",   "initialization", "disabled",
                                       "enabled", "connected",      "internal error"};
// The assert keeps the table the same length as BleServiceState, so indexing by a state in range
// always finds its name.
static_assert(std::size(ble_state_names) == BleServiceStateCount);

// By BlePairingState.
const char* const ble_pairing_state_names[] = {"unknown", "not paired", "paired"};
// The pairing names follow BlePairingState the same way, checked by the assert.
static_assert(std::size(ble_pairing_state_names) == BlePairingStateCount);

void status_get(Ble* ble, struct mg_connection* c, struct mg_http_message* hm) {
    BleStatus status;
    // A status that could not be read is answered 400.
    if (!ble_get_status(ble, &status)) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    if (status.state == BleServiceStateError) {
        // The error state is answered as a refusal with its name, "internal error", instead of a
        // status document.
        http_reply_error(c, hm, 400, ble_state_names[BleServiceStateError]);
        return;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddStringToObject(
        root, "state",
        status.state < BleServiceStateCount ? ble_state_names[status.state] : "unknown");
    if (status.state == BleServiceStateConnected) {
        // The terminator is forced so a full address field cannot run past its buffer into the
        // reply.
        status.remote_device_address[sizeof status.remote_device_address - 1] = '\0';
        cJSON_AddStringToObject(root, "address", status.remote_device_address);
    }
    cJSON_AddStringToObject(root, "pairing",
                            status.pairing < BlePairingStateCount
                                ? ble_pairing_state_names[status.pairing]
                                : "unknown");
    // The last argument asks for the formatted JSON that the header describes for this route.
    http_reply_document(c, hm, root, true);
}

// Each command passes its own status and text for a refusal, for example 404 for start and stop,
// 503 for forget.
void reply_done(struct mg_connection* c, struct mg_http_message* hm, bool done, int status,
                const char* refusal) {
    if (done) {
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, status, refusal);
    }
}

enum Route : int { Enable, Disable, Status, Forget };

// Each path takes one method; another method gives a negative route and is left to other handlers.
const HttpApiRoute kRoutes[] = {
    {"enable", "POST", Enable},
    {"disable", "POST", Disable},
    {"status", "GET", Status},
    {"pairing", "DELETE", Forget},
};

bool ble_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                  void*) {
    const int route = http_api_route_find(kRoutes, rest, hm);
    if (route < 0) return false;
    auto* ble =
        static_cast<Ble*>(http_api_record_open(c, hm, RECORD_BLE, "BLE service not available"));
    // A null record has already been answered with 503 "BLE service not available".
    if (ble == nullptr) return true;
    switch (route) {
        case Enable:
            reply_done(c, hm, ble_start(ble), 404, "Unable to start BLE");
            break;
        case Disable:
            reply_done(c, hm, ble_stop(ble), 404, "Unable to stop BLE");
            break;
        case Status:
            status_get(ble, c, hm);
            break;
        case Forget:
            reply_done(c, hm, ble_forget(ble), 503, "Unable to remove pairing");
            break;
    }
    // Every route ends here, so the record opened above is closed once per handled request.
    vesk_record_close(RECORD_BLE);
    return true;
}

const HttpHandler kBleRow = {
    .uri = "ble",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, ble_callback, nullptr},
};

}  // namespace

void http_api_ble_register(void) {
    http_api_root_register(HttpApiRowBle, &kBleRow);
}
