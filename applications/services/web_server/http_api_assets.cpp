// The asset routes; see http_api_assets.h.
#include "http_api_assets.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "http_api_root.h"
#include "http_path.h"
#include "http_reply.h"
#include "http_upload.h"
#include "storage.h"

namespace {

// Log lines of the upload, including the text logged while the file is closed after the body,
// carry this tag.
constexpr char kTag[] = "HttpAssets";
constexpr char kAssetsRoot[] = "/ext/assets";
// Both query names, "app_id" and "file", are read into buffers of this size, which also bounds the
// path buffers below.
constexpr size_t kNameSize = 32;  // 31 characters and the terminator

const HttpUploadTexts kUploadTexts = {kTag, "Upload", "Closing file after upload data"};

// The query variable `name` as one plain name without control characters; false when missing.
bool plain_name(struct mg_http_message* hm, const char* name, char out[kNameSize]) {
    // A missing variable or one that does not fit in kNameSize bytes gives a result of zero or
    // below and is refused.
    const int n = mg_http_get_var(&hm->query, name, out, kNameSize);
    if (n <= 0) return false;
    for (int i = 0; i < n; ++i) {
        // Bytes below 0x20 and DEL are refused before the name check, so no control character
        // reaches a file name.
        if (static_cast<unsigned char>(out[i]) < 0x20 || out[i] == 0x7f) return false;
    }
    return http_path_is_plain_name(mg_str_n(out, static_cast<size_t>(n)));
}

bool delete_upload(const VeskString*, struct mg_connection* c, struct mg_http_message* hm, void*) {
    char app_id[kNameSize];
    if (!plain_name(hm, "app_id", app_id)) {
        http_reply_error(c, hm, 400, "Bad Request");
        return true;
    }
    // Room for the root without its terminator, the slash, the name and one terminator.
    char path[sizeof kAssetsRoot + 1 + kNameSize];
    mg_snprintf(path, sizeof path, "%s/%s", kAssetsRoot, app_id);
    // A folder that http_upload_touches reports gets 409, and nothing is removed.
    if (http_upload_touches(path)) {
        http_reply_error(c, hm, 409, "Conflict");
        return true;
    }
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    if (!storage_dir_exists(storage, path)) {
        http_reply_error(c, hm, 500, "Assets missing");
    } else if (!storage_simply_remove_recursive(storage, path)) {
        http_reply_error(c, hm, 500, "File delete failed");
    } else {
        http_reply_ok(c, hm);
    }
    vesk_record_close(RECORD_STORAGE);
    return true;
}

// DELETE "upload" is the only route served from the body-complete callback; POST "upload" is taken
// earlier by the header callback.
const HttpHandler handlers_assets[] = {
    {.uri = "upload",
     .method = "DELETE",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, delete_upload, nullptr}},
};

// Each context holds its own handler list, filled in http_api_assets_alloc.
struct ApiAssetsCtx {
    HttpHandlersList handlers;
};

// Besides the usual callback this row has an allocator and a header callback, so uploads can be
// taken before their body arrives.
const HttpHandler kAssetsRow = {
    .uri = "assets",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {http_api_assets_alloc, nullptr, http_api_assets_callback,
               http_api_assets_hdr_callback},
};

}  // namespace

void http_api_assets_on_system_start(void) {
    http_api_root_register(HttpApiRowAssets, &kAssetsRow);
}

void* http_api_assets_alloc(void) {
    auto* ctx = static_cast<ApiAssetsCtx*>(calloc(1, sizeof(ApiAssetsCtx)));
    http_handler_add_table(&ctx->handlers, handlers_assets,
                           sizeof handlers_assets / sizeof handlers_assets[0]);
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    // The root folder is made only when missing, so later uploads and deletes find "/ext/assets".
    if (!storage_dir_exists(storage, kAssetsRoot)) storage_common_mkdir(storage, kAssetsRoot);
    vesk_record_close(RECORD_STORAGE);
    return ctx;
}

bool http_api_assets_callback(const VeskString* rest, struct mg_connection* c,
                              struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiAssetsCtx*>(context);
    // The rest of the path is matched against handlers_assets, for example "upload" with DELETE.
    return http_handle_request(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}

bool http_api_assets_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                  struct mg_http_message* hm, void*) {
    // Only POST "upload" is taken here; anything else returns false and waits for the complete
    // request.
    if (!vesk_string_equal_str(rest, "upload") || !http_method_is(hm, "POST")) return false;
    char app_id[kNameSize], file[kNameSize];
    if (!plain_name(hm, "app_id", app_id) || !plain_name(hm, "file", file)) {
        http_reply_error(c, hm, 400, "Bad Request");
        // Draining answers without reading the body, so a bad upload is not written anywhere.
        http_connection_drain(c, hm);
        return true;
    }
    // Room for the root, two slashes, two names and one terminator, for example
    // "/ext/assets/game/intro.wav".
    char path[sizeof kAssetsRoot + 2 + 2 * kNameSize];
    mg_snprintf(path, sizeof path, "%s/%s/%s", kAssetsRoot, app_id, file);
    http_upload_start(c, hm, path, &kUploadTexts);
    return true;
}
