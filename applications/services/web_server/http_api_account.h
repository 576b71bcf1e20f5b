// The "/api/account" routes over the MQTT service's account link: GET "status" {"status":
// "error"|"disconnected"|"connected"}, GET "info" {"linked", and when linked "id", "email",
// "user_id"}, DELETE (the link ended), GET and POST "profile" (the broker profile; POST's query
// "profile" selects the first of "prod", "dev", "local", "custom" it begins, custom with a
// non-empty "custom_url"; other methods 405), and POST "link": a PIN asked of the cloud, answered
// {"code":"<PIN>","expires_at":<time>} once the cloud sends it, or 500 "PIN request timeout"
// after kHttpApiLinkTimeoutMs. The PIN is passed on whole, as long as the MQTT service takes it.
//
// The link request holds its connection while it waits: the MQTT thread only copies the PIN into
// a wake-up of the web server's manager; the reply, the timer and the clean-up all run on the
// web server's thread. Without the record "mqtt" the routes answer 503 "MQTT service not
// available".
#pragma once

#include <stdint.h>

// How long a link request waits for the cloud's PIN.
constexpr uint32_t kHttpApiLinkTimeoutMs = 3000;

// The start hook's part: registers the account row of the "/api" list.
void http_api_account_register(void);
