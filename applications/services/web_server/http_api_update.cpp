// The update routes; see http_api_update.h.
#include "http_api_update.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <toolbox/json_field.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "fetch_file_save.h"
#include "http_api_root.h"
#include "http_reply.h"
#include "storage.h"
#include "updater.h"

namespace {

constexpr char kTag[] = "HttpApiUpdate";
// 100 × 1024 × 1024 bytes. A Content-Length above this is refused with 413 while only the headers
// have arrived.
constexpr size_t kMaxBundleSize = 104857600;  // 100 MiB
constexpr size_t kVersionSize = 64;           // 63 characters and the terminator
constexpr char kNotAvailable[] = "Updater not available";

// Each table is indexed by the numeric value of the matching state field, so its order must follow
// that field's enum order.
const char* const update_event_strings[] = {"session_start", "session_stop",  "action_begin",
                                            "action_done",   "detail_change", "action_progress",
                                            "none"};
const char* const update_action_strings[] = {
    "download", "sha_verification", "unpack", "prepare", "apply", "none"};
const char* const update_status_strings[] = {"ok",
                                             "battery_low",
                                             "busy",
                                             "download_failure",
                                             "download_abort",
                                             "sha_mismatch",
                                             "unpack_staging_dir_failure",
                                             "unpack_archive_open_failure",
                                             "unpack_archive_unpack_failure",
                                             "install_manifest_not_found",
                                             "install_manifest_invalid",
                                             "install_session_config_failure",
                                             "install_pointer_setup_failure",
                                             "unknown_failure"};
const char* const check_event_strings[] = {"start", "stop", "none"};
const char* const check_result_strings[] = {"available", "not_available", "failure", "none"};

// The array size is deduced from the table. For example, update_event_strings has 7 entries, so
// value 6 gives "none" and 7 or more gives "unknown".
template <size_t kCount>
const char* name_of(const char* const (&table)[kCount], unsigned value) {
    return value < kCount ? table[value] : "unknown";
}

// The updater's record, or null after a 503 when the service is not running.
Updater* open_updater(struct mg_connection* c, struct mg_http_message* hm) {
    if (!vesk_record_exists(RECORD_UPDATER)) {
        http_reply_error(c, hm, 503, kNotAvailable);
        return nullptr;
    }
    return static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
}

// Each handler that got a non-null updater calls this exactly once, on every one of its paths.
void close_updater() {
    vesk_record_close(RECORD_UPDATER);
}

// Takes ownership of root and deletes it. The indented print is copied into a buffer of n + 2
// bytes, for the text, a newline and the terminator, and sent as a 200 reply.
void reply_cjson(struct mg_connection* c, struct mg_http_message* hm, cJSON* root) {
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    const size_t n = strlen(text);
    auto* body = static_cast<char*>(malloc(n + 2));
    memcpy(body, text, n);
    body[n] = '\n';
    body[n + 1] = '\0';
    cJSON_free(text);
    http_reply_json(c, hm, 200, body);
    free(body);
}

// Only the exact route is served, so a non-empty rest returns false. Busy maps to 409 and every
// other failure to 500, each with the updater's status text.
bool check(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (!vesk_string_empty(rest)) return false;
    vesk_log_info(kTag, "Received update check request");
    Updater* updater = open_updater(c, hm);
    // Returns true even without the service, because open_updater has already sent 503.
    if (updater == nullptr) return true;
    const UpdaterStatus status = updater_check_for_update(updater);
    close_updater();
    if (status == UpdaterStatusOk) {
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, status == UpdaterStatusBusy ? 409 : 500,
                         updater_get_status_string(status));
    }
    return true;
}

// Takes snapshots of both states, the check info and the allowance while the record is open, then
// closes it before building the JSON. The version string is allocated so that
// updater_get_check_info has somewhere to write it, and it is freed after cJSON has copied it.
bool status(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (!vesk_string_empty(rest)) return false;
    vesk_log_info(kTag, "Received update status request");
    Updater* updater = open_updater(c, hm);
    if (updater == nullptr) return true;
    UpdaterUpdateState update;
    vesk_state_get(updater_get_update_state(updater), &update);
    UpdaterCheckState check_state;
    vesk_state_get(updater_get_check_state(updater), &check_state);
    UpdateCheckInfo info = {};
    info.version = vesk_string_alloc();
    updater_get_check_info(updater, &info);
    const bool allowed = updater_get_allowance_status(updater) == UpdaterStatusOk;
    close_updater();

    cJSON* root = cJSON_CreateObject();
    cJSON* install = cJSON_AddObjectToObject(root, "install");
    cJSON_AddBoolToObject(install, "is_allowed", allowed);
    cJSON_AddStringToObject(install, "event", name_of(update_event_strings, update.event));
    cJSON_AddStringToObject(install, "action", name_of(update_action_strings, update.action));
    cJSON_AddStringToObject(install, "status", name_of(update_status_strings, update.status));
    cJSON_AddStringToObject(install, "detail", update.detail);
    cJSON* download = cJSON_AddObjectToObject(install, "download");
    cJSON_AddNumberToObject(download, "speed_bytes_per_sec",
                            static_cast<double>(update.as_download.speed_bytes_per_sec));
    cJSON_AddNumberToObject(download, "received_bytes",
                            static_cast<double>(update.as_download.received_size));
    cJSON_AddNumberToObject(download, "total_bytes",
                            static_cast<double>(update.as_download.total_size));
    cJSON* checked = cJSON_AddObjectToObject(root, "check");
    cJSON_AddStringToObject(checked, "available_version", vesk_string_get_cstr(info.version));
    cJSON_AddStringToObject(checked, "event", name_of(check_event_strings, check_state.event));
    cJSON_AddStringToObject(checked, "status", name_of(check_result_strings, check_state.result));
    vesk_string_free(info.version);
    reply_cjson(c, hm, root);
    return true;
}

// The checked release when the query's "version" names it; false after a 400.
bool checked_release(struct mg_connection* c, struct mg_http_message* hm, Updater* updater,
                     const char* version, UpdateCheckInfo* info) {
    // query_version leaves an empty string when the query has no usable "version".
    if (version[0] == '\0') {
        http_reply_error(c, hm, 400, "Version parameter missing");
        return false;
    }
    UpdaterCheckState check_state;
    vesk_state_get(updater_get_check_state(updater), &check_state);
    // The checks run in a fixed order: missing version, then no available release, then a
    // mismatch. The check info is read only once a release is known to be available.
    if (check_state.result != UpdaterCheckResultAvailable) {
        http_reply_error(c, hm, 400, "Update not available");
        return false;
    }
    updater_get_check_info(updater, info);
    // The client must name exactly the checked release's version. This keeps a stale client from
    // installing or reading the wrong one.
    if (!vesk_string_equal_str(info->version, version)) {
        http_reply_error(c, hm, 400, "Version mismatch");
        return false;
    }
    return true;
}

void query_version(struct mg_http_message* hm, char out[kVersionSize]) {
    // A failed read, such as an absent value, is turned into the empty string.
    if (mg_http_get_var(&hm->query, "version", out, kVersionSize) <= 0) out[0] = '\0';
}

// Allocates the strings that the check info fills. It replies with the changelog while the record
// is still open, then closes the record and frees both strings on every path.
bool changelog(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (!vesk_string_empty(rest)) return false;
    char version[kVersionSize];
    query_version(hm, version);
    vesk_log_info(kTag, "Received update changelog request for version: %s", version);
    Updater* updater = open_updater(c, hm);
    if (updater == nullptr) return true;
    UpdateCheckInfo info = {};
    info.version = vesk_string_alloc();
    info.changelog = vesk_string_alloc();
    if (checked_release(c, hm, updater, version, &info)) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "changelog", vesk_string_get_cstr(info.changelog));
        reply_cjson(c, hm, root);
    }
    close_updater();
    vesk_string_free(info.changelog);
    vesk_string_free(info.version);
    return true;
}

// After the version check, a session is started and the checked release's URL and SHA-256 go to
// updater_install_from_url. The OK reply carries no result from that call, and its progress is
// read through GET "status".
bool install(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if (!vesk_string_empty(rest)) return false;
    char version[kVersionSize];
    query_version(hm, version);
    Updater* updater = open_updater(c, hm);
    if (updater == nullptr) return true;
    UpdateCheckInfo info = {};
    info.version = vesk_string_alloc();
    info.url = vesk_string_alloc();
    info.sha256 = vesk_string_alloc();
    if (checked_release(c, hm, updater, version, &info)) {
        const UpdaterStatus status = updater_session_start(updater);
        if (status == UpdaterStatusOk) {
            updater_install_from_url(updater, vesk_string_get_cstr(info.url),
                                     vesk_string_get_cstr(info.sha256));
            http_reply_ok(c, hm);
        } else {
            // The status is mapped to a code: BatteryLow gives 503, Busy gives 409, and any other
            // failure gives 500.
            const int code = status == UpdaterStatusBatteryLow ? 503
                             : status == UpdaterStatusBusy     ? 409
                                                               : 500;
            http_reply_error(c, hm, code, updater_get_status_string(status));
        }
    }
    close_updater();
    vesk_string_free(info.sha256);
    vesk_string_free(info.url);
    vesk_string_free(info.version);
    return true;
}

bool abort_download(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                    void*) {
    if (!vesk_string_empty(rest)) return false;
    vesk_log_info(kTag, "Received download abort request");
    Updater* updater = open_updater(c, hm);
    if (updater == nullptr) return true;
    // No result is read, so the reply is OK whenever the service exists.
    updater_abort_download(updater);
    close_updater();
    http_reply_ok(c, hm);
    return true;
}

// The settings are initialised, filled from the updater and later freed. They hold minutes since
// midnight, shown as "HH:MM": 90 becomes "01:30" and 1439 becomes "23:59".
bool autoupdate_get(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                    void*) {
    if (!vesk_string_empty(rest)) return false;
    vesk_log_info(kTag, "Received autoupdate settings get request");
    Updater* updater = open_updater(c, hm);
    if (updater == nullptr) return true;
    UpdaterSettingsV1 settings;
    updater_settings_init(&settings);
    updater_get_settings(updater, &settings);
    close_updater();
    char start[24], end[24];
    snprintf(start, sizeof start, "%02d:%02d", settings.autoupdate_interval_start / 60,
             settings.autoupdate_interval_start % 60);
    snprintf(end, sizeof end, "%02d:%02d", settings.autoupdate_interval_end / 60,
             settings.autoupdate_interval_end % 60);
    cJSON* root = cJSON_CreateObject();
    cJSON_AddBoolToObject(root, "is_enabled", settings.autoupdate_enabled);
    cJSON_AddStringToObject(root, "interval_start", start);
    cJSON_AddStringToObject(root, "interval_end", end);
    updater_settings_free(&settings);
    reply_cjson(c, hm, root);
    return true;
}

// "H:M" with hours 0 to 23 and minutes 0 to 59 (one or two digits each) as the minute of the day.
bool parse_time(const char* text, int* minute) {
    // A trace of the parse: "7:5" gives parts {7, 5}, which is minute 425, and "07:05" gives the
    // same. "123:00" fails because after two digits the next character is '3', not ':'. "24:00"
    // fails the range check, and "7:" fails for having no minute digits.
    int parts[2] = {0, 0};
    const char* p = text;
    for (int i = 0; i < 2; ++i) {
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 2) {
            parts[i] = parts[i] * 10 + (*p++ - '0');
            ++digits;
        }
        if (digits == 0) return false;
        if (i == 0 && *p++ != ':') return false;
    }
    if (*p != '\0' || parts[0] > 23 || parts[1] > 59) return false;
    *minute = parts[0] * 60 + parts[1];
    return true;
}

// A member that is absent keeps `minute`; false for a present one that is not a time.
bool read_time(const cJSON* root, const char* name, int* minute) {
    const char* text = nullptr;
    const JsonFieldStatus status = json_field_read_text(root, name, &text, 5);
    // parse_time writes only on success, so a value that fails leaves the setting as it was.
    if (status == JsonFieldStatusMissing) return true;
    return status == JsonFieldStatusOk && parse_time(text, minute);
}

// A partial update that starts from the current settings. Each member is optional, so
// {"interval_start":"1:30"} sets only the start, to 90, and keeps the rest. The && chain stops at
// the first failure: a body that is not an object, an is_enabled that is present but not a bool,
// or a bad time. Each of these gives 400, and a rejected write gives 500.
bool autoupdate_post(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                     void*) {
    if (!vesk_string_empty(rest)) return false;
    vesk_log_info(kTag, "Received autoupdate settings set request");
    Updater* updater = open_updater(c, hm);
    if (updater == nullptr) return true;
    UpdaterSettingsV1 settings;
    updater_settings_init(&settings);
    updater_get_settings(updater, &settings);
    cJSON* root = cJSON_ParseWithLength(hm->body.buf, hm->body.len);
    bool enabled = settings.autoupdate_enabled;
    const JsonFieldStatus enabled_status = json_field_read_bool(root, "is_enabled", &enabled);
    const bool parsed =
        cJSON_IsObject(root) &&
        (enabled_status == JsonFieldStatusOk || enabled_status == JsonFieldStatusMissing) &&
        read_time(root, "interval_start", &settings.autoupdate_interval_start) &&
        read_time(root, "interval_end", &settings.autoupdate_interval_end);
    cJSON_Delete(root);
    // Assigned whatever the outcome, but the settings reach the updater only when parsed is true.
    settings.autoupdate_enabled = enabled;
    if (!parsed) {
        http_reply_error(c, hm, 400, "Bad Request");
    } else if (!updater_set_settings(updater, &settings)) {
        http_reply_error(c, hm, 500, "Failed to apply updater settings");
    } else {
        http_reply_ok(c, hm);
    }
    close_updater();
    updater_settings_free(&settings);
    return true;
}

// ---- The bundle upload.

struct HttpUpdateHandlerCtx {
    // Opened when the upload starts and used to remove a refused bundle and its staging folder. It
    // is closed in upload_on_close.
    Storage* storage;
    // Opened in upload_start and closed only in upload_on_close.
    Updater* updater;
    // The bundle's writer. It becomes null once the body is complete or the bundle has been
    // dropped, which upload_on_data checks before writing.
    FetchFileSave* file_save;
    // The announced Content-Length. received_file_size never goes above it.
    size_t total_file_size;
    size_t received_file_size;
    // Tells apart bytes arriving after a finished body, which are dropped quietly, from bytes
    // arriving after a dropped sink, which drain the connection.
    bool file_fully_received;
    bool session;  // the update session, taken at the headers so no other session's bundle is
                   // overwritten
    bool apply_when_closed;  // prepared: the restart waits until the reply has gone out
    // Built once from the request and reused for every later reply. Those replies are sent from
    // callbacks that no longer have the request message.
    char headers[kHttpReplyHeadersSize];
};

// The one bundle upload that may run.
HttpUpdateHandlerCtx* g_upload = nullptr;

// Sends an error JSON with the saved headers. is_draining makes mongoose close the connection once
// the output is sent, which leads to upload_on_close.
void reply_and_close(struct mg_connection* c, const HttpUpdateHandlerCtx* ctx, int code,
                     const char* text) {
    mg_http_reply(c, code, ctx->headers, "{\"error\":\"%s\"}\n", text);
    c->is_draining = 1;
}

// Removes the partial bundle file and frees its writer. It does nothing when the writer is already
// gone, so repeated calls are harmless.
void drop_sink(HttpUpdateHandlerCtx* ctx) {
    if (ctx->file_save == nullptr) return;
    fetch_file_save_remove(ctx->file_save);
    fetch_file_save_free(ctx->file_save);
    ctx->file_save = nullptr;
}

// Runs when the upload's connection closes, whether the upload succeeded or not. It applies the
// prepared installation first, when one was accepted. It then removes any partial bundle, stops a
// session still held, closes both records, frees the upload slot and unhooks the callbacks.
void upload_on_close(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(cc->context);
    vesk_log_debug(kTag, "on_close");
    // The accepted bundle's reply is out (or its client gone): the restart into the update stage.
    if (ctx != nullptr && ctx->apply_when_closed) updater_installation_apply(ctx->updater);
    if (ctx != nullptr) {
        drop_sink(ctx);
        if (ctx->session) updater_session_stop(ctx->updater);
        vesk_record_close(RECORD_UPDATER);
        vesk_record_close(RECORD_STORAGE);
        // Clearing the slot lets the next bundle upload pass the 409 check in upload_start.
        if (g_upload == ctx) g_upload = nullptr;
        free(ctx);
    }
    // Detached so that no later event on this connection reaches the freed context.
    cc->raw.on_data = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

// Unpack and prepare in the session the upload holds; the reply, and on success (once the reply is
// out) the restart into the update stage. A refused bundle is removed with what it left in the
// staging folder.
void handle_completed_upload_and_reboot(struct mg_connection* c, HttpUpdateHandlerCtx* ctx) {
    vesk_log_info(kTag, "File upload complete. Processing update package.");
    Updater* updater = ctx->updater;
    char text[160];
    // Prepare runs only after a successful unpack, so text describes the first step that failed.
    UpdaterStatus status = updater_unpack(updater, nullptr, nullptr, nullptr);
    if (status != UpdaterStatusOk) {
        snprintf(text, sizeof text, "Update bundle unpack failed: %s",
                 updater_get_status_string(status));
    } else {
        status = updater_installation_prepare(updater, nullptr);
        if (status != UpdaterStatusOk) {
            snprintf(text, sizeof text, "Update installation preparation failed: %s",
                     updater_get_status_string(status));
        }
    }
    if (status != UpdaterStatusOk) {
        vesk_log_error(kTag, "%s", text);
        // A refused bundle leaves nothing behind: the staging tree and the bundle file are
        // removed. The session is stopped and the flag cleared, so upload_on_close does not stop
        // it a second time.
        storage_simply_remove_recursive(ctx->storage, UPDATER_STAGING_PATH);
        storage_common_remove(ctx->storage, UPDATER_BUNDLE_PATH);
        updater_session_stop(updater);
        ctx->session = false;
        vesk_log_error(kTag, "on_data: package handling failed.");
        reply_and_close(c, ctx, 400, text);
        return;
    }
    vesk_log_info(kTag, "Device will reboot...");
    mg_http_reply(c, 200, ctx->headers,
                  "{\"result\":\"OK\",\"message\":\"Update accepted. System will reboot.\"}\n");
    // The restart waits for the connection's close, once the reply has been sent: the web
    // thread sends nothing while it waits for the restart.
    ctx->apply_when_closed = true;
    // Closes once the 200 reply is out. upload_on_close then sees apply_when_closed and starts the
    // restart.
    c->is_draining = 1;
}

// The raw data hook, which replaces HTTP parsing for the rest of the connection. Every call
// consumes all of recv. Body bytes are appended to the bundle until exactly total_file_size has
// arrived, and then the bundle is processed.
void upload_on_data(struct mg_connection* c, struct mg_iobuf* recv) {
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(http_connection_context(c)->context);
    if (ctx == nullptr || ctx->file_save == nullptr) {
        if (recv->len > 0 && (ctx == nullptr || !ctx->file_fully_received)) {
            vesk_log_error(kTag, "on_data: Context or file saver invalid/closed. Draining.");
            c->is_draining = 1;
        }
        mg_iobuf_del(recv, 0, recv->len);
        return;
    }
    const size_t n = recv->len;
    if (n == 0) return;
    // received_file_size never goes above total_file_size, so this cannot wrap. For example, with
    // a total of 1000 and 900 received, room is 100, and a 200-byte chunk gets 413 and the bundle
    // is removed.
    const size_t room = ctx->total_file_size - ctx->received_file_size;
    if (n > room) {
        vesk_log_error(kTag,
                       "on_data: Received more data than expected. Expected %zu, got %zu more.",
                       ctx->total_file_size, n - room);
        mg_iobuf_del(recv, 0, recv->len);
        drop_sink(ctx);
        reply_and_close(c, ctx, 413, "Payload Too Large");
        return;
    }
    if (!fetch_file_save_write(ctx->file_save, recv->buf, n)) {
        vesk_log_error(kTag, "on_data: Failed to write data to temp TAR file. Wrote %zu bytes.",
                       ctx->received_file_size);
        mg_iobuf_del(recv, 0, recv->len);
        drop_sink(ctx);
        reply_and_close(c, ctx, 500, "Failed to save update package (write error).");
        return;
    }
    ctx->received_file_size += n;
    mg_iobuf_del(recv, 0, recv->len);
    vesk_log_trace(kTag, "on_data: Received %zu bytes. Total received: %zu / %zu", n,
                   ctx->received_file_size, ctx->total_file_size);
    // Part of the body is still to come, so the function waits for more data.
    if (ctx->received_file_size < ctx->total_file_size) return;

    vesk_log_info(kTag, "on_data: All data received (%zu bytes)", ctx->received_file_size);
    fetch_file_save_free(ctx->file_save);  // closes the bundle, which stays
    ctx->file_save = nullptr;
    ctx->file_fully_received = true;
    handle_completed_upload_and_reboot(c, ctx);
}

// Refusals at the headers, before any upload state exists. The reply goes out, then
// http_connection_drain handles the request whose body is still unread.
void refuse(struct mg_connection* c, struct mg_http_message* hm, int code, const char* text) {
    http_reply_error(c, hm, code, text);
    http_connection_drain(c, hm);
}

// The announced body length; false when it is missing, 0 or not a number.
bool content_length(struct mg_http_message* hm, unsigned long long* length) {
    const struct mg_str* header = mg_http_get_header(hm, "Content-Length");
    char digits[24];
    // A value of 24 characters or more is refused before it is copied.
    if (header == nullptr || header->len == 0 || header->len >= sizeof digits) return false;
    memcpy(digits, header->buf, header->len);
    digits[header->len] = '\0';
    // Requires a leading digit because strtoull would accept leading spaces or a sign. A "-1", for
    // example, would wrap to a huge value.
    if (digits[0] < '0' || digits[0] > '9') return false;
    char* end = nullptr;
    *length = strtoull(digits, &end, 10);
    // Digits only, so "12a" fails on end and "0" fails as zero. "1048576" gives 1048576.
    return *end == '\0' && *length > 0;
}

// The checks run in order: the length (400), the 100 MiB limit (413), a single upload at a time
// (409), the service (503), the session (400) and the bundle file (500). Each one releases what
// the earlier steps took. After that, the connection is handed to upload_on_data and
// upload_on_close.
void upload_start(struct mg_connection* c, struct mg_http_message* hm) {
    vesk_log_info(kTag, "on_headers: Received update request for URI: %.*s",
                  static_cast<int>(hm->uri.len), hm->uri.buf);
    unsigned long long length = 0;
    if (!content_length(hm, &length)) {
        vesk_log_warn(kTag,
                      "on_headers: Content-Length is 0 or missing/invalid. No file to upload?");
        refuse(c, hm, 400, "Bad Request");
        return;
    }
    if (length > kMaxBundleSize) {
        vesk_log_error(kTag, "on_headers: File size %zu exceeds max %u.",
                       static_cast<size_t>(length), static_cast<unsigned>(kMaxBundleSize));
        refuse(c, hm, 413, "Payload Too Large");
        return;
    }
    if (g_upload != nullptr) {
        refuse(c, hm, 409, "Conflict");
        return;
    }
    if (!vesk_record_exists(RECORD_UPDATER)) {
        refuse(c, hm, 503, kNotAvailable);
        return;
    }
    auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
    const UpdaterStatus allowed = updater_session_start(updater);
    if (allowed != UpdaterStatusOk) {
        vesk_record_close(RECORD_UPDATER);
        char text[96];
        snprintf(text, sizeof text, "Update not allowed: %s", updater_get_status_string(allowed));
        vesk_log_error(kTag, "%s", text);
        refuse(c, hm, 400, text);
        return;
    }
    vesk_log_info(kTag, "on_headers: Expecting file of size: %zu bytes",
                  static_cast<size_t>(length));
    FetchFileSave* sink = fetch_file_save_alloc(UPDATER_BUNDLE_PATH);
    if (sink == nullptr) {
        updater_session_stop(updater);
        vesk_record_close(RECORD_UPDATER);
        vesk_log_error(kTag, "on_headers: Failed to initialize file saver for: %s",
                       UPDATER_BUNDLE_PATH);
        refuse(c, hm, 500, "Failed to save update package (file init error).");
        return;
    }
    // calloc zeroes the received count and every flag.
    auto* ctx = static_cast<HttpUpdateHandlerCtx*>(calloc(1, sizeof(HttpUpdateHandlerCtx)));
    ctx->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    ctx->updater = updater;
    ctx->session = true;
    ctx->file_save = sink;
    ctx->total_file_size = static_cast<size_t>(length);
    http_reply_headers(hm, true, ctx->headers, sizeof ctx->headers);
    g_upload = ctx;
    ConnectionContext* cc = http_connection_context(c);
    cc->context = ctx;
    cc->raw.on_data = upload_on_data;
    cc->on_close = upload_on_close;
    // Removes the header bytes from recv so that only body bytes remain. A null pfn stops
    // mongoose's HTTP handler from parsing the body as further requests.
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    c->pfn = nullptr;
    // Writes any body bytes that arrived along with the headers.
    upload_on_data(c, &c->recv);
}

// The sub-routes under "update". "autoupdate" appears twice and is told apart by method. The
// bundle upload is not in this table: it is claimed at the headers by
// http_api_update_hdr_callback.
const HttpHandler handlers_update[] = {
    {.uri = "check",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, check, nullptr}},
    {.uri = "status",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, status, nullptr}},
    {.uri = "changelog",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, changelog, nullptr}},
    {.uri = "install",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, install, nullptr}},
    {.uri = "abort_download",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, abort_download, nullptr}},
    {.uri = "autoupdate",
     .method = "GET",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, autoupdate_get, nullptr}},
    {.uri = "autoupdate",
     .method = "POST",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, autoupdate_post, nullptr}},
};

// The per-row context: the handler list built from handlers_update.
struct ApiUpdateCtx {
    HttpHandlersList handlers;
};

const HttpHandler kUpdateRow = {
    .uri = "update",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {http_api_update_alloc, nullptr, http_api_update_callback,
               http_api_update_hdr_callback},
};

}  // namespace

void http_api_update_on_system_start(void) {
    http_api_root_register(HttpApiRowUpdate, &kUpdateRow);
}

// Builds the context and adds all seven rows of handlers_update to its list.
void* http_api_update_alloc(void) {
    auto* ctx = static_cast<ApiUpdateCtx*>(calloc(1, sizeof(ApiUpdateCtx)));
    http_handler_add_table(&ctx->handlers, handlers_update,
                           sizeof handlers_update / sizeof handlers_update[0]);
    return ctx;
}

// Turns rest into an mg_str and lets http_handle_request match it against the table's uri and
// method.
bool http_api_update_callback(const VeskString* rest, struct mg_connection* c,
                              struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiUpdateCtx*>(context);
    return http_handle_request(mg_str_n(vesk_string_get_cstr(rest), vesk_string_size(rest)),
                               &ctx->handlers, c, hm);
}

// Only a POST to "/api/update" itself, with an empty rest, is claimed while just the headers have
// arrived. That lets upload_start stream the body into the bundle file. Any other request returns
// false here.
bool http_api_update_hdr_callback(const VeskString* rest, struct mg_connection* c,
                                  struct mg_http_message* hm, void*) {
    if (!vesk_string_empty(rest) || !http_method_is(hm, "POST")) return false;
    upload_start(c, hm);
    return true;
}
