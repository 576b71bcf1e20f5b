// The "/api/vorn" routes over the focus timer service: GET and PUT "snapshot", GET and PUT
// "profiles/<slot>" with the slots "vorn" (0) and "custom" (1). A document that does not parse,
// or parses but breaks the timer's validity rules, gets 400; a valid one is handed to the
// service (which may still ignore an older one) and answered 200 at once. A timer that does not
// take a document or answer a GET within kHttpApiServiceWaitMs gets the route 503 "Timer service
// did not answer"; one that does not run, 503 "Timer service not available".
#pragma once

#include "http_router.h"

// The start hook: registers the "vorn" row of the "/api" list.
void http_api_vorn_on_system_start(void);

void* http_api_vorn_alloc(void);
bool http_api_vorn_callback(const VeskString* rest, struct mg_connection* c,
                            struct mg_http_message* hm, void* context);
