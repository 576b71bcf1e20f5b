// The reply forms of the local HTTP API: success 200 {"result":"OK"}, failure {"error":"..."}
// with a status code, and JSON bodies; each with the CORS block when the request's Origin may
// read the reply (http_origin.h), and the content type.
#pragma once

#include <mongoose.h>
#include <stddef.h>

// The header block for a reply to `hm`: the CORS lines when its origin is allowed, then
// "Content-Type: application/json" when asked. Fits kHttpReplyHeadersSize.
constexpr size_t kHttpReplyHeadersSize = 512;
void http_reply_headers(struct mg_http_message* hm, bool json, char* buf, size_t size);

void http_reply_ok(struct mg_connection* c, struct mg_http_message* hm);
void http_reply_error(struct mg_connection* c, struct mg_http_message* hm, int status,
                      const char* text);
// A JSON body sent as it stands.
void http_reply_json(struct mg_connection* c, struct mg_http_message* hm, int status,
                     const char* body);
// A cJSON document sent with 200, formatted (tabs, new lines) or not, then freed; 500 "Out of
// memory" when it cannot be printed.
struct cJSON;
void http_reply_document(struct mg_connection* c, struct mg_http_message* hm, struct cJSON* root,
                         bool formatted);
