// The "/api/update" routes: POST "" streams an update bundle into "/ext/update/bundle.tar" and
// installs it (the session, unpack, prepare, then the restart into the update stage); POST
// "check" starts a release check, GET "status" reports the update and check states, GET
// "changelog" and POST "install" take the checked release by its "version", POST
// "abort_download" stops a running download, GET and POST "autoupdate" read and set the nightly
// window of the automatic update.
//
// A bundle upload needs Content-Length (at most 104,857,600 bytes): without one it gets 400, a
// larger one 413 before a byte is stored, and more bytes than announced 413 with the partial
// bundle removed, as is one cut short. Only one bundle upload runs at a time (a second gets 409).
// The update session is taken at the headers (refused: 400 "Update not allowed: <text>", nothing
// stored). A bundle refused by unpack or prepare gets 400 with the updater's text and is removed
// with its staging folder, nothing prepared. Without the updater service every route gets 503.
#pragma once

#include "http_router.h"

// The start hook: registers the "update" row of the "/api" list.
void http_api_update_on_system_start(void);

void* http_api_update_alloc(void);
bool http_api_update_callback(const VeskString* rest, struct mg_connection* c,
                              struct mg_http_message* hm, void* context);
bool http_api_update_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context);
