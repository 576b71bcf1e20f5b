// The input routes; see http_api_input.h.
#include "http_api_input.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <input.h>
#include <mongoose.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "http_api_root.h"
#include "http_reply.h"

namespace {

constexpr char kTag[] = "HttpInput";
constexpr char kNotAvailable[] = "Input service not available";
constexpr size_t kKeySize = 10;  // the longest name, "settings", and room to see a longer value

// The table order decides prefix matches in post_key: "o" reaches "ok" before "off", and "s"
// reaches "start" before "settings".
const struct {
    const char* name;
    InputKey key;
} input_keys[] = {
    {"up", InputKeyDown},           {"down", InputKeyUp},     {"ok", InputKeyOk},
    {"back", InputKeyBack},         {"start", InputKeyStart}, {"vorn", InputKeyVorn},
    {"custom", InputKeyCustom},     {"off", InputKeyOff},     {"apps", InputKeyApps},
    {"settings", InputKeySettings},
};
constexpr size_t kKeyCount = sizeof input_keys / sizeof input_keys[0];

// Entry i mirrors input_keys[i]: key[i] is its key, and state[i] is true while a socket holds it
// pressed.
struct InputKeyState {
    InputKey key[kKeyCount];
    bool state[kKeyCount];  // held through a socket
};

// Null when the input record does not exist; a non-null return must be closed with
// vesk_record_close.
Input* open_input() {
    if (!vesk_record_exists(RECORD_INPUT)) return nullptr;
    return static_cast<Input*>(vesk_record_open(RECORD_INPUT));
}

void post_key(struct mg_connection* c, struct mg_http_message* hm) {
    char value[kKeySize];
    // A missing, empty or unreadable value leaves n at 0 or below, which skips the loop and gets
    // 400.
    const int n = mg_http_get_var(&hm->query, "key", value, sizeof value);
    const InputKey* key = nullptr;
    for (size_t i = 0; n > 0 && i < kKeyCount && key == nullptr; ++i) {
        // Compares only the n characters received, so the value must be a prefix of the name;
        // "settingsX" (9 characters, which fit in kKeySize) reaches the name's terminating zero
        // and matches nothing.
        if (strncmp(input_keys[i].name, value, static_cast<size_t>(n)) == 0) {
            key = &input_keys[i].key;
        }
    }
    if (key == nullptr) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    Input* input = open_input();
    if (input == nullptr) {
        http_reply_error(c, hm, 503, kNotAvailable);
        return;
    }
    input_key_toggle(input, *key);
    vesk_record_close(RECORD_INPUT);
    http_reply_ok(c, hm);
}

InputKeyState* state_of(struct mg_connection* c) {
    return static_cast<InputKeyState*>(http_connection_context(c)->context);
}

void ws_on_message(struct mg_connection* c, struct mg_ws_message* wm) {
    // The low four bits of the flags hold the frame's opcode.
    const uint8_t op = wm->flags & 0x0F;
    if (op != WEBSOCKET_OP_TEXT && op != WEBSOCKET_OP_BINARY) return;  // the layer's own frames
    cJSON* root = cJSON_ParseWithLength(wm->data.buf, wm->data.len);
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        vesk_log_warn(kTag, "Closing a socket that sent no JSON object");
        c->is_closing = 1;
        return;
    }
    InputKeyState* keys = state_of(c);
    Input* input = open_input();
    // Without the input service the message is read and dropped, and no key state changes.
    for (size_t i = 0; input != nullptr && i < kKeyCount; ++i) {
        const cJSON* member = cJSON_GetObjectItemCaseSensitive(root, input_keys[i].name);
        if (!cJSON_IsNumber(member)) continue;
        // Only exactly 1 or 0 acts, and only when it changes the held state: a second 1 for a held
        // key sends no second press, and 2 or 0.5 is ignored.
        if (member->valuedouble == 1 && !keys->state[i]) {
            input_key_press(input, keys->key[i]);
            keys->state[i] = true;
        } else if (member->valuedouble == 0 && keys->state[i]) {
            input_key_release(input, keys->key[i]);
            keys->state[i] = false;
        }
    }
    if (input != nullptr) vesk_record_close(RECORD_INPUT);
    cJSON_Delete(root);
}

void ws_on_close(struct mg_connection* c) {
    InputKeyState* keys = state_of(c);
    Input* input = open_input();
    for (size_t i = 0; i < kKeyCount; ++i) {
        if (!keys->state[i]) continue;
        // The state is cleared even when the service is gone, so no key stays marked held for the
        // next socket.
        if (input != nullptr) input_key_release(input, keys->key[i]);
        keys->state[i] = false;
    }
    if (input != nullptr) vesk_record_close(RECORD_INPUT);
    // Clears the callbacks and the state pointer that this route set on the connection.
    memset(http_connection_context(c), 0, sizeof(ConnectionContext));
    vesk_log_info(kTag, "WS close");
}

void open_socket(struct mg_connection* c, struct mg_http_message* hm, InputKeyState* keys) {
    // Checked before the upgrade so the client gets a plain 503 instead of a socket; each later
    // message opens the record again.
    if (!vesk_record_exists(RECORD_INPUT)) {
        http_reply_error(c, hm, 503, kNotAvailable);
        return;
    }
    ConnectionContext* cc = http_connection_context(c);
    cc->ws.on_message = ws_on_message;
    cc->on_close = ws_on_close;
    cc->context = keys;
    mg_ws_upgrade(c, hm, nullptr);
}

bool input_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                    void* context) {
    // A path below "input" is not this route's; false leaves it to the router.
    if (!vesk_string_empty(rest)) return false;
    if (http_method_is(hm, "POST")) {
        post_key(c, hm);
    } else if (http_is_websocket_upgrade(hm)) {
        open_socket(c, hm, static_cast<InputKeyState*>(context));
    } else {
        http_reply_error(c, hm, 405, "Method Not Allowed");
    }
    return true;
}

void* input_alloc(void) {
    // calloc starts every key released; the keys are copied in table order to keep index i aligned
    // with input_keys.
    auto* keys = static_cast<InputKeyState*>(calloc(1, sizeof(InputKeyState)));
    for (size_t i = 0; i < kKeyCount; ++i) keys->key[i] = input_keys[i].key;
    return keys;
}

// The state made by input_alloc is released with free when the row's context is freed.
const HttpHandler kInputRow = {
    .uri = "input",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {input_alloc, free, input_callback, nullptr},
};

}  // namespace

void http_api_input_register(void) {
    http_api_root_register(HttpApiRowInput, &kInputRow);
}
