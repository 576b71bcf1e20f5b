// The static files of the web interface, served from storage: a file row's one file, or a
// folder row's tree (a folder's "index.html" for a path that names a folder). A path with a
// "." or ".." segment, or with a backslash, is refused (400); a missing file gets 404.
#pragma once

#include <mongoose.h>

void http_static_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                            const char* extra_headers);
void http_static_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const char* root,
                           const char* extra_headers);
// The content type for a file name, by its extension ("application/octet-stream" when unknown).
const char* http_static_mime_type(const char* path);
