// The "/api/assets" routes: an application's own files below "/ext/assets/<app_id>". POST
// "upload" with the query variables "app_id" and "file" (each one plain name of at most 31
// characters) streams the body into "/ext/assets/<app_id>/<file>" (http_upload.h); DELETE
// "upload" with "app_id" removes the application's folder: 500 "Assets missing" when there is
// none, 500 "File delete failed" when the removal fails. A missing or unusable name gets 400
// "Bad Request" (an upload's body is then not read). "/ext/assets" is made when the server
// starts.
#pragma once

#include "http_router.h"

// The start hook: registers the "assets" row of the "/api" list.
void http_api_assets_on_system_start(void);

void* http_api_assets_alloc(void);
bool http_api_assets_callback(const VeskString* rest, struct mg_connection* c,
                              struct mg_http_message* hm, void* context);
bool http_api_assets_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                  struct mg_http_message* hm, void* context);
