/*
 * Reads the account service's two link documents with cJSON. parse refuses a payload that is
 * empty, over its bound or not a JSON object; each reader then takes its members through a
 * JsonFieldReader, whose first failure member_error turns into the error text. Values are gathered
 * in locals and reach the destination only after every check has passed, so a refused payload
 * leaves the destination as it was. The parsed tree is deleted on every path once parse succeeds,
 * after the texts read from it have been copied into the caller's strings.
 */
#include "mqtt_link_documents.h"

#include <string.h>

#include <cjson/cJSON.h>
#include <toolbox/json_field.h>
#include <vesk/core/check.h>

#include "mqtt_topics.h"

namespace {

// The bound for session_id, email and user_id; the token has its own, larger bound.
constexpr size_t kMaxTextLength = 128;

void set_error(VeskString* error, const char* text) {
    // With a null error the reason is simply dropped; the false result still reports the refusal.
    if (error != nullptr) vesk_string_set_str(error, text);
}

// The payload as a JSON object, or null with the error set.
cJSON* parse(const uint8_t* data, size_t size, size_t max_size, VeskString* error) {
    // Checked before the size bound, so a null pointer with a non-zero size is also reported as
    // empty.
    if (data == nullptr || size == 0) {
        set_error(error, "empty payload");
        return nullptr;
    }
    if (size > max_size) {
        set_error(error, "payload too large");
        return nullptr;
    }
    // The length is passed because the payload is not zero-terminated; a valid JSON root of
    // another kind, such as an array, is freed and refused like a parse failure.
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
    if (root == nullptr || !cJSON_IsObject(root)) {
        cJSON_Delete(root);
        set_error(error, "not a JSON object");
        return nullptr;
    }
    return root;
}

bool member_error(JsonFieldReader* reader, VeskString* error) {
    // True, with the failing member's name and the reader's status as text, when an earlier
    // json_field_* call on this reader failed; false otherwise, leaving error untouched.
    if (json_field_reader_ok(reader)) return false;
    if (error != nullptr)
        vesk_string_printf(error, "\"%s\" %s", reader->failed_name,
                           json_field_status_text(reader->status));
    return true;
}

}  // namespace

bool mqtt_link_otp_read(const uint8_t* data, size_t size, MqttLinkOtp* out, VeskString* error) {
    vesk_check(out != nullptr);
    cJSON* root = parse(data, size, kMqttLinkOtpMaxSize, error);
    if (root == nullptr) return false;
    MqttLinkOtp read = {};
    JsonFieldReader doc = json_field_reader(root);
    json_field_string(&doc, "code", read.code);
    bool ok = !member_error(&doc, error);
    // A code that is present but empty passes the reader and is refused here.
    if (ok && read.code[0] == 0) {
        set_error(error, "\"code\" empty");
        ok = false;
    }
    // expires_at is optional: it is read only when the member exists, and otherwise stays 0 from
    // the zeroed local.
    if (ok && cJSON_GetObjectItemCaseSensitive(root, "expires_at") != nullptr) {
        // Toward zero; a time past the 64-bit range is refused.
        json_field_number(&doc, "expires_at", &read.expires_at);
        ok = !member_error(&doc, error);
    }
    cJSON_Delete(root);
    // Only a fully accepted document overwrites out.
    if (ok) *out = read;
    return ok;
}

bool mqtt_link_token_read(const uint8_t* data, size_t size, MqttLinkToken* out, VeskString* error) {
    vesk_check(out != nullptr && out->session_id != nullptr && out->token != nullptr &&
               out->email != nullptr && out->user_id != nullptr);
    cJSON* root = parse(data, size, kMqttLinkTokenMaxSize, error);
    if (root == nullptr) return false;
    const char* session_id = nullptr;
    const char* token = nullptr;
    const char* email = nullptr;
    const char* user_id = nullptr;
    JsonFieldReader doc = json_field_reader(root);
    json_field_text(&doc, "session_id", &session_id, kMaxTextLength);
    json_field_text(&doc, "token", &token, kMqttLinkTokenMaxLength);
    json_field_text(&doc, "email", &email, kMaxTextLength);
    json_field_text(&doc, "user_id", &user_id, kMaxTextLength);
    bool ok = !member_error(&doc, error);
    if (ok) {
        const char* const names[] = {"session_id", "token", "email", "user_id"};
        const char* const texts[] = {session_id, token, email, user_id};
        // Stops at the first empty text; for {"session_id":"a","token":"",...} the error reads
        // "token" empty and the later members are not checked.
        for (size_t i = 0; ok && i < 4; ++i) {
            if (texts[i][0] == 0) {
                if (error != nullptr) vesk_string_printf(error, "\"%s\" empty", names[i]);
                ok = false;
            }
        }
    }
    // The session id becomes a level of the session's topic paths, so it is checked on top of
    // being non-empty.
    if (ok && !mqtt_topic_level_is_valid(mg_str(session_id))) {
        set_error(error, "\"session_id\" not a topic level");
        ok = false;
    }
    if (ok) {
        // The texts point into the cJSON tree, so they are copied before the tree is deleted
        // below.
        vesk_string_set_str(out->session_id, session_id);
        vesk_string_set_str(out->token, token);
        vesk_string_set_str(out->email, email);
        vesk_string_set_str(out->user_id, user_id);
    }
    cJSON_Delete(root);
    return ok;
}
