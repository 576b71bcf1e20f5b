// The reply forms; see http_reply.h.
#include "http_reply.h"

#include <string.h>

#include <cjson/cJSON.h>

#include "http_origin.h"

void http_reply_headers(struct mg_http_message* hm, bool json, char* buf, size_t size) {
    size_t n = 0;
    // CORS lines are written only when the request's Origin is allowed; a null hm gets none.
    if (hm != nullptr && http_origin_is_allowed(hm)) {
        const struct mg_str* origin = mg_http_get_header(hm, "Origin");
        // Echoes the request's own Origin value rather than "*"; "Vary: Origin" keeps cached
        // replies for different origins apart.
        n = mg_snprintf(buf, size,
                        "Access-Control-Allow-Origin: %.*s\r\nVary: Origin\r\n"
                        "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
                        "Access-Control-Allow-Headers: *\r\n",
                        static_cast<int>(origin->len), origin->buf);
    }
    // If a small buffer cut the CORS block short, n goes back to 0 and Content-Type is written
    // from the start, so the whole block is dropped.
    if (n >= size) n = 0;
    // With json false and no CORS this writes an empty string, so buf is always terminated.
    mg_snprintf(buf + n, size - n, "%s", json ? "Content-Type: application/json\r\n" : "");
}

void http_reply_ok(struct mg_connection* c, struct mg_http_message* hm) {
    http_reply_json(c, hm, 200, "{\"result\":\"OK\"}\n");
}

void http_reply_error(struct mg_connection* c, struct mg_http_message* hm, int status,
                      const char* text) {
    char headers[kHttpReplyHeadersSize];
    http_reply_headers(hm, true, headers, sizeof headers);
    mg_http_reply(c, status, headers, "{\"error\":\"%s\"}\n", text);
}

void http_reply_json(struct mg_connection* c, struct mg_http_message* hm, int status,
                     const char* body) {
    char headers[kHttpReplyHeadersSize];
    http_reply_headers(hm, true, headers, sizeof headers);
    mg_http_reply(c, status, headers, "%s", body);
}

void http_reply_document(struct mg_connection* c, struct mg_http_message* hm, struct cJSON* root,
                         bool formatted) {
    char* text = formatted ? cJSON_Print(root) : cJSON_PrintUnformatted(root);
    // root is freed here in every case, before the reply, so callers must not touch it afterwards.
    cJSON_Delete(root);
    if (text == nullptr) {
        http_reply_error(c, hm, 500, "Out of memory");
        return;
    }
    http_reply_json(c, hm, 200, text);
    // The text is freed only after mg_http_reply has formatted it into the connection's send
    // buffer.
    cJSON_free(text);
}
