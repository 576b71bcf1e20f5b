// The storage routes; see http_api_storage.h.
#include "http_api_storage.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "http_api_root.h"
#include "http_reply.h"
#include "http_storage_path.h"
#include "http_upload.h"
#include "storage.h"

namespace {

constexpr char kTag[] = "HttpStorage";
constexpr size_t kNameSize = 256;         // a whole FAT long name and the terminator
constexpr size_t kReadChunk = 4096;       // bytes read from storage at a time
constexpr size_t kSendHighWater = 16384;  // the send buffer is topped up below this

// Holds the sub-table that http_api_storage_callback dispatches on.
struct ApiStorageCtx {
    HttpHandlersList handlers;
};

const HttpUploadTexts kWriteTexts = {kTag, "Write", "Closing file after write data"};

// One per download. It owns the open file and the open storage record until read_done. remaining
// counts the bytes still to be queued.
struct ReadCtx {
    Storage* storage;
    File* file;
    uint64_t remaining;
};

void bad_request(struct mg_connection* c, struct mg_http_message* hm) {
    http_reply_error(c, hm, 400, "Bad Request");
}

// The path of the query variable `name` for a route that changes or reads what is at it: false
// when a reply was sent (400 for the rule, 403 for a protected path, 409 during its upload).
bool usable_path(struct mg_connection* c, struct mg_http_message* hm, const char* name,
                 char path[kHttpStoragePathSize], bool whole_tree) {
    // A path that fails parsing gets 400.
    if (!http_storage_path_parse(hm, name, path)) {
        bad_request(c, hm);
        return false;
    }
    // For rename and remove (whole_tree), a protected path anywhere under the target is refused;
    // otherwise only the path itself is checked.
    if (whole_tree ? http_storage_path_holds_protected(path)
                   : http_storage_path_is_protected(path)) {
        vesk_log_warn(kTag, "Refused access to a protected path");
        http_reply_error(c, hm, 403, "Forbidden");
        return false;
    }
    // A path that a running upload touches gets 409.
    if (http_upload_touches(path)) {
        http_reply_error(c, hm, 409, "Conflict");
        return false;
    }
    return true;
}

bool get_status(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    uint64_t total = 0, free_bytes = 0;
    // Reports only "/ext".
    const FS_Error e = storage_common_fs_info(storage, "/ext", &total, &free_bytes, nullptr);
    vesk_record_close(RECORD_STORAGE);
    if (e != FSE_OK) {
        bad_request(c, hm);
        return true;
    }
    char body[160];
    mg_snprintf(
        body, sizeof body, "{\"used_bytes\":%llu,\"free_bytes\":%llu,\"total_bytes\":%llu}\n",
        static_cast<unsigned long long>(total - free_bytes),
        static_cast<unsigned long long>(free_bytes), static_cast<unsigned long long>(total));
    http_reply_json(c, hm, 200, body);
    return true;
}

bool get_list(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    char path[kHttpStoragePathSize];
    // Listing applies only the parse check, not the protection or upload checks.
    if (!http_storage_path_parse(hm, "path", path)) {
        bad_request(c, hm);
        return true;
    }
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        vesk_record_close(RECORD_STORAGE);
        bad_request(c, hm);
        return true;
    }
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "list");
    // 256 bytes fit a full FAT long name and its terminator.
    auto* name = static_cast<char*>(malloc(kNameSize));
    FileInfo info;
    while (storage_dir_read(dir, &info, name, kNameSize)) {
        cJSON* item = cJSON_CreateObject();
        const bool is_dir = file_info_is_dir(&info);
        cJSON_AddStringToObject(item, "type", is_dir ? "dir" : "file");
        cJSON_AddStringToObject(item, "name", name);
        // Directories get no size key.
        if (!is_dir) cJSON_AddNumberToObject(item, "size", static_cast<double>(info.size));
        cJSON_AddItemToArray(list, item);
    }
    free(name);
    storage_dir_close(dir);
    storage_file_free(dir);
    vesk_record_close(RECORD_STORAGE);
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    const size_t n = strlen(text);
    // Two extra bytes hold the trailing newline and the terminator.
    auto* body = static_cast<char*>(malloc(n + 2));
    memcpy(body, text, n);
    body[n] = '\n';
    body[n + 1] = '\0';
    cJSON_free(text);
    http_reply_json(c, hm, 200, body);
    free(body);
    return true;
}

void read_done(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    auto* ctx = static_cast<ReadCtx*>(cc->context);
    // ctx is null when cleanup already ran, so a second call only clears the hooks.
    if (ctx != nullptr) {
        storage_file_close(ctx->file);
        storage_file_free(ctx->file);
        vesk_record_close(RECORD_STORAGE);
        free(ctx);
    }
    // Clearing the hooks stops further pumps and prevents a second cleanup on close.
    cc->raw.on_drain = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

// Tops up the send buffer from the file; the connection closes once every byte is sent.
void read_pump(struct mg_connection* c) {
    auto* ctx = static_cast<ReadCtx*>(http_connection_context(c)->context);
    char buf[kReadChunk];
    // For example, with a 20000-byte file, four 4096-byte chunks bring the send buffer to 16384
    // and the loop stops; the remaining 3616 bytes go on a later drain.
    while (ctx->remaining > 0 && c->send.len < kSendHighWater) {
        const size_t want =
            ctx->remaining < sizeof buf ? static_cast<size_t>(ctx->remaining) : sizeof buf;
        const size_t n = storage_file_read(ctx->file, buf, want);
        if (n == 0) break;  // a short read: the promised length cannot be kept
        mg_send(c, buf, n);
        ctx->remaining -= n;
    }
    // Ends when every byte is queued, or when the loop stopped below the high water mark because a
    // read came back empty. is_draining lets the queued data flush before the connection closes,
    // matching "Connection: close".
    if (ctx->remaining == 0 || c->send.len < kSendHighWater) {
        c->is_draining = 1;
        read_done(c);
    }
}

// The name after the last "/", with the characters a quoted header value cannot hold replaced.
void download_name(const char* path, char out[kHttpStoragePathSize]) {
    // For example, "/ext/a\"b.txt" becomes "a_b.txt".
    const char* slash = strrchr(path, '/');
    strcpy(out, slash != nullptr ? slash + 1 : path);
    for (char* p = out; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') *p = '_';
    }
}

bool get_read(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    char path[kHttpStoragePathSize];
    if (!usable_path(c, hm, "path", path, false)) return true;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // A directory is answered with 400, and a file that is already open elsewhere with 409.
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) ||
        storage_file_is_dir(file)) {
        const bool held = storage_file_get_error(file) == FSE_ALREADY_OPEN;
        storage_file_close(file);
        storage_file_free(file);
        vesk_record_close(RECORD_STORAGE);
        if (held) {
            http_reply_error(c, hm, 409, "Conflict");
        } else {
            bad_request(c, hm);
        }
        return true;
    }
    auto* ctx = static_cast<ReadCtx*>(calloc(1, sizeof(ReadCtx)));
    ctx->storage = storage;
    ctx->file = file;
    // The size taken here is sent as Content-Length and counted down by read_pump.
    ctx->remaining = storage_file_size(file);
    char headers[kHttpReplyHeadersSize];
    http_reply_headers(hm, false, headers, sizeof headers);
    char name[kHttpStoragePathSize];
    download_name(path, name);
    // The reply is written by hand so that the header carries the file's length while the body
    // streams in chunks from read_pump.
    mg_printf(c,
              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n%s"
              "Content-Disposition: attachment; filename=\"%s\"\r\nContent-Length: %llu\r\n"
              "Connection: close\r\n\r\n",
              headers, name, static_cast<unsigned long long>(ctx->remaining));
    ConnectionContext* cc = http_connection_context(c);
    cc->context = ctx;
    cc->on_close = read_done;
    // For HEAD only the header goes out: with remaining at 0, the first pump finishes at once.
    if (mg_strcmp(hm->method, mg_str("HEAD")) == 0) ctx->remaining = 0;
    cc->raw.on_drain = read_pump;
    // The first chunks are queued now; later ones come through on_drain as the send buffer
    // empties.
    read_pump(c);
    return true;
}

bool post_mkdir(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    char path[kHttpStoragePathSize];
    if (!usable_path(c, hm, "path", path, false)) return true;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const FS_Error e = storage_common_mkdir(storage, path);
    vesk_record_close(RECORD_STORAGE);
    if (e == FSE_OK) {
        http_reply_ok(c, hm);
    } else {
        bad_request(c, hm);
    }
    return true;
}

void reply_changed(struct mg_connection* c, struct mg_http_message* hm, FS_Error e) {
    if (e == FSE_OK) {
        http_reply_ok(c, hm);
    } else if (e == FSE_ALREADY_OPEN) {
        http_reply_error(c, hm, 409, "Conflict");
    } else {
        bad_request(c, hm);
    }
}

bool post_rename(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    char path[kHttpStoragePathSize], new_path[kHttpStoragePathSize];
    // A root as either path is refused with 400 before usable_path parses both paths again with
    // the protection and upload checks.
    if (!http_storage_path_parse(hm, "path", path) ||
        !http_storage_path_parse(hm, "new_path", new_path) || http_storage_path_is_root(path) ||
        http_storage_path_is_root(new_path)) {
        bad_request(c, hm);
        return true;
    }
    // Both sides are checked across the whole tree, since a rename moves everything beneath the
    // path.
    if (!usable_path(c, hm, "path", path, true)) return true;
    if (!usable_path(c, hm, "new_path", new_path, true)) return true;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const FS_Error e = storage_common_rename(storage, path, new_path);
    vesk_record_close(RECORD_STORAGE);
    reply_changed(c, hm, e);
    return true;
}

bool delete_remove(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    char path[kHttpStoragePathSize];
    if (!http_storage_path_parse(hm, "path", path) || http_storage_path_is_root(path)) {
        bad_request(c, hm);
        return true;
    }
    if (!usable_path(c, hm, "path", path, true)) return true;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    // The existence check comes first, so a missing path yields FSE_INTERNAL, which reply_changed
    // answers with 400, never 409.
    const bool removed =
        storage_common_exists(storage, path) && storage_simply_remove_recursive(storage, path);
    vesk_record_close(RECORD_STORAGE);
    reply_changed(c, hm, removed ? FSE_OK : FSE_INTERNAL);
    return true;
}

// Entries are matched against the rest after "storage/", and each sets its own method.
const HttpHandler handlers_storage[] = {
    {.uri = "status",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, get_status, nullptr}},
    {.uri = "list",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, get_list, nullptr}},
    {.uri = "read",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, get_read, nullptr}},
    {.uri = "mkdir",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, post_mkdir, nullptr}},
    {.uri = "rename",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, post_rename, nullptr}},
    {.uri = "remove",
     .method = "DELETE",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, delete_remove, nullptr}},
};

// The "*" method lets the row take any method; the sub-table and the header callback decide.
const HttpHandler kStorageRow = {
    .uri = "storage",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {http_api_storage_alloc, nullptr, http_api_storage_callback,
               http_api_storage_hdr_callback},
};

}  // namespace

void http_api_storage_on_system_start(void) {
    http_api_root_register(HttpApiRowStorage, &kStorageRow);
}

void* http_api_storage_alloc(void) {
    auto* ctx = static_cast<ApiStorageCtx*>(calloc(1, sizeof(ApiStorageCtx)));
    // Each allocated context builds its own handler list from this table.
    http_handler_add_table(&ctx->handlers, handlers_storage,
                           sizeof handlers_storage / sizeof handlers_storage[0]);
    return ctx;
}

bool http_api_storage_callback(const VeskString* rest, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiStorageCtx*>(context);
    return http_handle_request(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}

bool http_api_storage_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                   struct mg_http_message* hm, void*) {
    // Only a POST to "write" is taken at header time, which lets the upload start before the body
    // arrives; anything else returns false.
    if (!vesk_string_equal_str(rest, "write") || !http_method_is(hm, "POST")) return false;
    char path[kHttpStoragePathSize];
    if (!http_storage_path_parse(hm, "path", path) || http_storage_path_is_root(path)) {
        http_reply_error(c, hm, 400, "Bad Request");
        // After the error reply, the request body is drained.
        http_connection_drain(c, hm);
        return true;
    }
    if (http_storage_path_is_protected(path)) {
        vesk_log_warn(kTag, "Refused access to a protected path");
        http_reply_error(c, hm, 403, "Forbidden");
        http_connection_drain(c, hm);
        return true;
    }
    // The upload is started with kWriteTexts, which supply the log tag and messages.
    http_upload_start(c, hm, path, &kWriteTexts);
    return true;
}
