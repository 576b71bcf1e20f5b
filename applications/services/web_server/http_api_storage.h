// The "/api/storage" routes, a file manager on the main volume "/ext": GET "status" (used, free
// and total bytes), GET "list" (a folder's entries, names whole), GET "read" (the file as a
// download, streamed), POST "mkdir", POST "rename" ("path" and "new_path"), DELETE "remove" (a
// file or a folder tree) and POST "write" (the body streamed into the file, http_upload.h).
//
// Paths follow http_storage_path.h: a path that breaks the rule gets 400 "Bad Request", as do
// the removal and the renaming of "/ext" itself; a protected path gets 403 "Forbidden" and is
// left as it is. A path that an upload is writing, or a file that this thread holds open, gets
// 409 "Conflict" at once.
#pragma once

#include "http_router.h"

// The start hook: registers the "storage" row of the "/api" list.
void http_api_storage_on_system_start(void);

void* http_api_storage_alloc(void);
bool http_api_storage_callback(const VeskString* rest, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);
bool http_api_storage_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context);
