// The static file server over storage; see http_static.h.
#include "http_static.h"

#include <string.h>

#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "http_path.h"
#include "storage.h"

namespace {

// A file larger than this is not served: the web interface's files are small.
constexpr uint64_t kMaxFileSize = 1024u * 1024u;
// The read-and-send block size: a file goes out in reads of up to 1024 bytes.
constexpr size_t kChunk = 1024;

struct MimeType {
    const char* extension;
    const char* type;
};
// Matched by suffix, ignoring case; the first entry that matches wins.
constexpr MimeType kMimeTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
};

void reply_status(struct mg_connection* c, int status, const char* extra_headers,
                  const char* text) {
    // A plain-text body with a trailing newline; a null extra_headers means no extra lines.
    mg_http_reply(c, status, extra_headers != nullptr ? extra_headers : "", "%s\n", text);
}

void send_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
               const char* extra_headers) {
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // A missing file and a folder both get 404.
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) ||
        storage_file_is_dir(file)) {
        reply_status(c, 404, extra_headers, "Not Found");
    } else if (storage_file_size(file) > kMaxFileSize) {
        reply_status(c, 413, extra_headers, "Content Too Large");
    } else {
        const uint64_t size = storage_file_size(file);
        // The headers are written by hand instead of through mg_http_reply, so the body can follow
        // in chunks; Content-Length comes from the file size up front.
        mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Type: %s\r\n%sContent-Length: %lu\r\n\r\n",
                  http_static_mime_type(path), extra_headers != nullptr ? extra_headers : "",
                  static_cast<unsigned long>(size));
        // HEAD gets the same headers, Content-Length included, but no body.
        if (mg_strcmp(hm->method, mg_str("HEAD")) != 0) {
            char buf[kChunk];
            uint64_t left = size;
            while (left > 0) {
                const size_t n = storage_file_read(file, buf, sizeof buf);
                if (n == 0) {
                    c->is_draining = 1;  // short read: the length promised cannot be kept
                    break;
                }
                mg_send(c, buf, n);
                // left never wraps: a read longer than left counts as exactly left.
                left -= n < left ? n : left;
            }
        }
    }
    // Runs on every path, including a failed open, and the storage record opened above is closed
    // after the file.
    storage_file_close(file);
    storage_file_free(file);
    vesk_record_close(RECORD_STORAGE);
}

}  // namespace

const char* http_static_mime_type(const char* path) {
    const size_t n = strlen(path);
    for (const MimeType& m : kMimeTypes) {
        const size_t e = strlen(m.extension);
        // Example: "app.JS" gives "text/javascript; charset=utf-8", and "archive" falls through to
        // "application/octet-stream".
        if (n >= e && mg_ncasecmp(path + n - e, m.extension, e) == 0) return m.type;
    }
    return "application/octet-stream";
}

void http_static_serve_file(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                            const char* extra_headers) {
    send_file(c, hm, path, extra_headers);
}

void http_static_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const char* root,
                           const char* extra_headers) {
    // Checked on the raw URI here and again after decoding below, because "%2e%2e" only becomes
    // ".." once decoded.
    if (http_path_has_bad_segment(hm->uri)) {
        reply_status(c, 400, extra_headers, "Bad Request");
        return;
    }
    // The whole request URI, not the rest after the row's prefix, is appended to the root.
    VeskString* path = vesk_string_alloc_set_str(root);
    struct mg_str uri = hm->uri;
    while (uri.len > 0 && uri.buf[0] == '/') ++uri.buf, --uri.len;
    char decoded[256];
    // mg_url_decode returns a negative value when the decoded path does not fit in 256 bytes,
    // which gives 400.
    const int n = mg_url_decode(uri.buf, uri.len, decoded, sizeof decoded, 0);
    // A decoded NUL ("%00") is refused because the path is used as a C string from here on.
    if (n < 0 || memchr(decoded, '\0', static_cast<size_t>(n)) != nullptr ||
        http_path_has_bad_segment(mg_str_n(decoded, static_cast<size_t>(n)))) {
        reply_status(c, 400, extra_headers, "Bad Request");
        vesk_string_free(path);
        return;
    }
    // Example: root "/ext/web" and URI "/css/app.css" give "/ext/web/css/app.css".
    if (!vesk_string_end_with_str(path, "/")) vesk_string_push_back(path, '/');
    vesk_string_cat_str(path, decoded);
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    // An empty decoded path (URI "/") names the root folder itself; any other path is checked
    // against storage.
    const bool is_dir = n == 0 || storage_dir_exists(storage, vesk_string_get_cstr(path));
    vesk_record_close(RECORD_STORAGE);
    // A folder is served by its index.html: "/docs" under "/ext/web" gives
    // "/ext/web/docs/index.html", and a missing one gets 404 from send_file.
    if (is_dir) {
        if (!vesk_string_end_with_str(path, "/")) vesk_string_push_back(path, '/');
        vesk_string_cat_str(path, "index.html");
    }
    send_file(c, hm, vesk_string_get_cstr(path), extra_headers);
    vesk_string_free(path);
}
