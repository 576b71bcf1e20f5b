// The device-name routes; see http_api_name.h.
#include "http_api_name.h"

#include <cjson/cJSON.h>
#include <device_name.h>
#include <mongoose.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "http_api_root.h"
#include "http_reply.h"

namespace {

constexpr char kNotAvailable[] = "Name service not available";

// Replies 503 itself when the record is missing, so a null return means the request is already
// answered.
DeviceName* open_name(struct mg_connection* c, struct mg_http_message* hm) {
    if (!vesk_record_exists(RECORD_DEVICE_NAME)) {
        http_reply_error(c, hm, 503, kNotAvailable);
        return nullptr;
    }
    return static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
}

bool name_get(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (!vesk_string_empty(rest)) return false;
    DeviceName* device_name = open_name(c, hm);
    if (device_name == nullptr) return true;
    VeskString* name = vesk_string_alloc();
    device_name_get(device_name, name);
    // Closed as soon as the name is copied out, before the reply is built.
    vesk_record_close(RECORD_DEVICE_NAME);
    // Eight bytes per name character plus 16 leave room for the name once %m with MG_ESC quotes
    // and escapes it, with the braces, key and newline around it.
    char body[8 * kDeviceNameMaxLength + 16];
    mg_snprintf(body, sizeof body, "{\"name\":%m}\n", MG_ESC(vesk_string_get_cstr(name)));
    vesk_string_free(name);
    http_reply_json(c, hm, 200, body);
    return true;
}

bool name_post(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (!vesk_string_empty(rest)) return false;
    cJSON* root = cJSON_ParseWithLength(hm->body.buf, hm->body.len);
    // A body that does not parse leaves both root and field null, so it also gets 400.
    const cJSON* field = cJSON_GetObjectItemCaseSensitive(root, "name");
    if (!cJSON_IsString(field)) {
        cJSON_Delete(root);
        http_reply_error(c, hm, 400, "Bad Request");
        return true;
    }
    // Copied before the delete, because valuestring lives inside root.
    VeskString* name = vesk_string_alloc_set_str(field->valuestring);
    cJSON_Delete(root);
    if (DeviceName* device_name = open_name(c, hm)) {
        VeskString* error = vesk_string_alloc();
        const bool stored = device_name_set(device_name, name, error);
        vesk_record_close(RECORD_DEVICE_NAME);
        if (stored) {
            http_reply_ok(c, hm);
        } else {
            // The refusal may quote the character it refused: escaped.
            char body[96];
            // A longer refusal is cut to the 96-byte buffer by mg_snprintf.
            mg_snprintf(body, sizeof body, "{\"error\":%m}\n", MG_ESC(vesk_string_get_cstr(error)));
            http_reply_json(c, hm, 400, body);
        }
        vesk_string_free(error);
    }
    // Freed whether or not the record opened.
    vesk_string_free(name);
    return true;
}

// GET and POST are two rows, each registered at its own position.
const HttpHandler kNameGetRow = {
    .uri = "name",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, name_get, nullptr},
};

const HttpHandler kNamePostRow = {
    .uri = "name",
    .method = "POST",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, name_post, nullptr},
};

}  // namespace

void http_api_name_register(void) {
    http_api_root_register(HttpApiRowNameGet, &kNameGetRow);
    http_api_root_register(HttpApiRowNamePost, &kNamePostRow);
}
