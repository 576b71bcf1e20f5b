// The streamed upload; see http_upload.h.
#include "http_upload.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "http_path.h"
#include "http_reply.h"
#include "http_router.h"
#include "storage.h"

namespace {

// Checked in http_upload_start before path and part are filled with strcpy.
constexpr size_t kPathSize = 96;  // an asset path and the terminator
constexpr char kPartSuffix[] = ".part";
// Uploads that can run at once (one per connection slot is more than the device needs).
constexpr size_t kMaxUploads = 4;

struct UploadCtx {
    size_t len_remain;
    Storage* storage;
    File* file;
    const HttpUploadTexts* texts;
    char path[kPathSize];
    // Leaves room for the path, ".part" and the terminator.
    char part[kPathSize + sizeof kPartSuffix];
    // Built while the request head is still valid, because the head leaves the receive buffer
    // before the final reply is sent.
    char headers[kHttpReplyHeadersSize];  // the request's reply headers, kept for the reply
};

// Holds the running uploads: a slot is set by register_upload in http_upload_start and cleared in
// finish.
UploadCtx* g_uploads[kMaxUploads];

// Takes the first free slot; false when all four are taken, and http_upload_start then answers
// 409.
bool register_upload(UploadCtx* ctx) {
    for (UploadCtx*& slot : g_uploads) {
        if (slot == nullptr) {
            slot = ctx;
            return true;
        }
    }
    return false;
}

void unregister_upload(UploadCtx* ctx) {
    for (UploadCtx*& slot : g_uploads) {
        // Clears every slot that holds ctx; a ctx that is in no slot leaves the table as it was.
        if (slot == ctx) slot = nullptr;
    }
}

void close_file(UploadCtx* ctx) {
    // A null file means it is already closed or was never opened, so a repeated call does nothing.
    if (ctx->file == nullptr) return;
    vesk_log_info(ctx->texts->tag, "%s", ctx->texts->close_text);
    storage_file_close(ctx->file);
    storage_file_free(ctx->file);
    ctx->file = nullptr;
}

void finish(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    auto* ctx = static_cast<UploadCtx*>(cc->context);
    if (ctx != nullptr) {
        // A file that is still open means commit was never reached, so the partial ".part" file is
        // removed; after commit, file is null and nothing is removed.
        const bool unfinished = ctx->file != nullptr;
        close_file(ctx);
        if (unfinished) storage_common_remove(ctx->storage, ctx->part);
        unregister_upload(ctx);
        // Balances the record opened in http_upload_start; cc->context is set only after that
        // open.
        vesk_record_close(RECORD_STORAGE);
        free(ctx);
    }
    // The slots are cleared so that later events never reach the freed ctx; the call from on_close
    // after a finished upload then finds no context and only clears the slots again.
    cc->raw.on_data = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

// The part file replaces the file at the path; false leaves the old file.
bool commit(UploadCtx* ctx) {
    close_file(ctx);
    // The old file is removed first; if that fails, the part file is discarded and the old file
    // stays.
    if (storage_file_exists(ctx->storage, ctx->path) &&
        storage_common_remove(ctx->storage, ctx->path) != FSE_OK) {
        storage_common_remove(ctx->storage, ctx->part);
        return false;
    }
    // If the rename fails, the part file is discarded too.
    if (storage_common_rename(ctx->storage, ctx->part, ctx->path) != FSE_OK) {
        storage_common_remove(ctx->storage, ctx->part);
        return false;
    }
    return true;
}

// The reply that ends the upload, with the headers its request called for.
void reply_and_close(struct mg_connection* c, const UploadCtx* ctx, int status, const char* text) {
    // Both forms use the headers saved at the start, with no access to the request.
    if (status == 200) {
        mg_http_reply(c, 200, ctx->headers, "{\"result\":\"OK\"}\n");
    } else {
        mg_http_reply(c, status, ctx->headers, "{\"error\":\"%s\"}\n", text);
    }
    // The connection closes once the reply has been sent.
    c->is_draining = 1;
}

void on_data(struct mg_connection* c, struct mg_iobuf* recv) {
    auto* ctx = static_cast<UploadCtx*>(http_connection_context(c)->context);
    // Once the upload is finished, or before its file is open, any incoming bytes are simply
    // discarded.
    if (ctx == nullptr || ctx->file == nullptr) {
        mg_iobuf_del(recv, 0, recv->len);
        return;
    }
    // Writes at most len_remain bytes: with 100 bytes left and 300 received, 100 are written and
    // all 300 leave the buffer.
    const size_t n = recv->len < ctx->len_remain ? recv->len : ctx->len_remain;
    if (n > 0) {
        const size_t wrote = storage_file_write(ctx->file, recv->buf, n);
        // On a short write the reply is 500, and finish removes the part file because file is
        // still set.
        if (wrote != n) {
            vesk_log_error(ctx->texts->tag, "Failed to write file chunk");
            mg_iobuf_del(recv, 0, recv->len);
            reply_and_close(c, ctx, 500, "Failed to write file chunk");
            finish(c);
            return;
        }
        ctx->len_remain -= n;
        vesk_log_trace(ctx->texts->tag, "Wrote %zu bytes to file, remaining %zu bytes", n,
                       ctx->len_remain);
    }
    mg_iobuf_del(recv, 0, recv->len);
    // Reaching zero commits the file; a Content-Length of 0 commits an empty file on the first
    // call, made from http_upload_start.
    if (ctx->len_remain == 0) {
        if (commit(ctx)) {
            reply_and_close(c, ctx, 200, nullptr);
        } else {
            reply_and_close(c, ctx, 500, "Failed to write file chunk");
        }
        finish(c);
    }
}

void on_close(struct mg_connection* c) {
    finish(c);
}

// Replies, then drains, so the unread body is never parsed as another request.
void refuse(struct mg_connection* c, struct mg_http_message* hm, int status, const char* text) {
    http_reply_error(c, hm, status, text);
    http_connection_drain(c, hm);
}

// Creates the folders above `path` one by one (each may exist already).
void make_parents(Storage* storage, const char* path) {
    char folder[kPathSize];
    // Starts after the leading '/': "/ext/a/b/f.txt" makes sure of "/ext", "/ext/a" and
    // "/ext/a/b"; the last component is never made a folder.
    for (const char* p = strchr(path + 1, '/'); p != nullptr; p = strchr(p + 1, '/')) {
        const size_t n = static_cast<size_t>(p - path);
        memcpy(folder, path, n);
        folder[n] = '\0';
        if (!storage_dir_exists(storage, folder)) storage_common_mkdir(storage, folder);
    }
}

}  // namespace

bool http_upload_touches(const char* path) {
    // Conflicts when either path is the same as or above the other: an upload to "/ext/a/f.txt"
    // blocks "/ext/a" and "/ext/a/f.txt", but not "/ext/ab".
    for (UploadCtx* ctx : g_uploads) {
        if (ctx != nullptr && (http_path_is_same_or_above(path, ctx->path) ||
                               http_path_is_same_or_above(ctx->path, path))) {
            return true;
        }
    }
    return false;
}

void http_upload_start(struct mg_connection* c, struct mg_http_message* hm, const char* path,
                       const HttpUploadTexts* texts) {
    struct mg_str* length_header = mg_http_get_header(hm, "Content-Length");
    if (length_header == nullptr) {
        refuse(c, hm, 411, "Length Required");
        return;
    }
    char digits[24];
    // An empty value, or one of 24 characters or more, is refused before it is copied into digits.
    if (length_header->len == 0 || length_header->len >= sizeof digits) {
        refuse(c, hm, 400, "Bad Request");
        return;
    }
    memcpy(digits, length_header->buf, length_header->len);
    digits[length_header->len] = '\0';
    char* end = nullptr;
    const unsigned long long length = strtoull(digits, &end, 10);
    // strtoull would skip leading spaces and accept a sign, so the first character must be a
    // digit; trailing text such as "12a" leaves end short of the terminator; values above
    // UINT32_MAX are refused.
    if (*end != '\0' || digits[0] < '0' || digits[0] > '9' || length > UINT32_MAX) {
        refuse(c, hm, 400, "Bad Request");
        return;
    }
    // The length check guards the strcpy and strcat below; a path that touches a running upload
    // gets 409.
    if (strlen(path) >= kPathSize || http_upload_touches(path)) {
        refuse(c, hm, strlen(path) >= kPathSize ? 400 : 409,
               strlen(path) >= kPathSize ? "Bad Request" : "Conflict");
        return;
    }
    vesk_log_info(texts->tag, "%s len = %u path = %s", texts->start_verb,
                  static_cast<unsigned>(length), path);

    auto* ctx = static_cast<UploadCtx*>(calloc(1, sizeof(UploadCtx)));
    ctx->len_remain = static_cast<size_t>(length);
    ctx->texts = texts;
    strcpy(ctx->path, path);
    strcpy(ctx->part, path);
    strcat(ctx->part, kPartSuffix);
    http_reply_headers(hm, true, ctx->headers, sizeof ctx->headers);
    // Registered before the storage record is opened, so a refusal here needs only free.
    if (!register_upload(ctx)) {
        free(ctx);
        refuse(c, hm, 409, "Conflict");
        return;
    }
    ctx->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    ConnectionContext* cc = http_connection_context(c);
    // The slots are set before the file is opened, so that finish below can undo everything on
    // failure.
    cc->context = ctx;
    cc->raw.on_data = on_data;
    cc->on_close = on_close;

    // The parent folders are made first, because the part file lies in the same folder as the
    // target.
    make_parents(ctx->storage, path);
    ctx->file = storage_file_alloc(ctx->storage);
    if (!storage_file_open(ctx->file, ctx->part, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        // A part file already open elsewhere gives 409 and any other error 500; finish runs with
        // file null, so no part file is removed.
        const bool held = storage_file_get_error(ctx->file) == FSE_ALREADY_OPEN;
        storage_file_free(ctx->file);
        ctx->file = nullptr;
        finish(c);
        refuse(c, hm, held ? 409 : 500, held ? "Conflict" : "Failed to open file for writing");
        return;
    }
    // Dropping the head and the HTTP handler makes the remaining bytes reach on_data through
    // MG_EV_READ instead of the HTTP parser.
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    c->pfn = nullptr;
    // Body bytes that arrived with the head are written now; MG_EV_READ brings the rest.
    on_data(c, &c->recv);
}
