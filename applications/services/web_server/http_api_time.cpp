// The time routes; see http_api_time.h.
#include "http_api_time.h"

#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <datetime/datetime.h>
#include <mongoose.h>
#include <sntp.h>
#include <toolbox/tzutil.h>
#include <utz/utz.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk_hal_rtc.h>

#include "http_api_root.h"
#include "http_reply.h"

namespace {

// Log tag for this file's messages, also named in http_api_time.h.
constexpr char kTag[] = "HttpTime";
constexpr char kNotAvailable[] = "Time service not available";
constexpr char kNoAnswer[] = "Time service did not answer";
// The query values' limits, their terminators included.
constexpr size_t kTimestampSize = 27;
// Also sizes get_timezone's body, which has 24 bytes beyond the name for the braces, key and
// quotes.
constexpr size_t kTimezoneSize = 48;

// Returns the time service's record, opened. When the record does not exist it returns null after
// it has already sent 503. Each caller that gets a pointer closes RECORD_SNTP itself, on every
// path, before it sends its own reply.
Sntp* open_sntp(struct mg_connection* c, struct mg_http_message* hm) {
    if (!vesk_record_exists(RECORD_SNTP)) {
        http_reply_error(c, hm, 503, kNotAvailable);
        return nullptr;
    }
    return static_cast<Sntp*>(vesk_record_open(RECORD_SNTP));
}

// Reads the local time with a wait bounded by kHttpApiServiceWaitMs and closes the record before
// any reply. A timeout gives 503 "Time service did not answer". Otherwise the formatted timestamp
// goes into {"timestamp":"..."} with a final newline.
void get_time(struct mg_connection* c, struct mg_http_message* hm) {
    Sntp* sntp = open_sntp(c, hm);
    if (sntp == nullptr) return;
    LocalTime local;
    const bool answered = sntp_get_local_time_bounded(sntp, &local, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_SNTP);
    if (!answered) {
        http_reply_error(c, hm, 503, kNoAnswer);
        return;
    }
    char text[DateTimeTimestampTextSize];
    datetime_format_timestamp(&local, text);
    char body[DateTimeTimestampTextSize + 24];
    mg_snprintf(body, sizeof body, "{\"timestamp\":\"%s\"}\n", text);
    http_reply_json(c, hm, 200, body);
}

// The query's "timestamp" is refused with 400 when mg_http_get_var reports 0 or less. That covers
// a value that is absent or empty, or one it cannot copy into the 27-byte buffer. A value that
// datetime_parse_timestamp rejects is logged and also refused.
void set_timestamp(struct mg_connection* c, struct mg_http_message* hm) {
    char text[kTimestampSize];
    if (mg_http_get_var(&hm->query, "timestamp", text, sizeof text) <= 0) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    DateTimeMs datetime = {};
    if (!datetime_parse_timestamp(text, &datetime.dt)) {
        vesk_log_error(kTag, "Error parsing timestamp: %s", text);
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    // The query carries no milliseconds, so the clock is set at a whole second.
    datetime.millis = 0;
    // No result is read back from the clock, so a parsed timestamp always gets OK.
    vesk_hal_rtc_set_datetime(&datetime);
    http_reply_ok(c, hm);
}

// The zone name is checked against utz before the service is opened, so a bad or missing name gets
// 400 without touching the service. The settings are read, only their timezone is replaced, and
// they are written back. A timeout at either step gives 503, an answered but unsaved write gives
// 400, and otherwise the reply is OK.
void set_timezone(struct mg_connection* c, struct mg_http_message* hm) {
    char name[kTimezoneSize];
    utz_zone_t zone;
    if (mg_http_get_var(&hm->query, "timezone", name, sizeof name) <= 0 ||
        !utz_get_zone_by_name(name, &zone)) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    vesk_log_debug(kTag, "Set timezone %s", name);
    Sntp* sntp = open_sntp(c, hm);
    if (sntp == nullptr) return;
    SntpSettings settings;
    bool saved = false;
    bool answered = sntp_get_settings_bounded(sntp, &settings, kHttpApiServiceWaitMs);
    if (answered) {
        settings.timezone = zone;
        answered = sntp_set_settings_bounded(sntp, &settings, &saved, kHttpApiServiceWaitMs);
    }
    vesk_record_close(RECORD_SNTP);
    if (!answered) {
        http_reply_error(c, hm, 503, kNoAnswer);
    } else if (!saved) {
        http_reply_error(c, hm, 400, "Bad Request");
    } else {
        http_reply_ok(c, hm);
    }
}

// Reads the saved settings and replies with the zone's name. MG_ESC under "%m" writes it as a
// quoted, escaped JSON string.
void get_timezone(struct mg_connection* c, struct mg_http_message* hm) {
    Sntp* sntp = open_sntp(c, hm);
    if (sntp == nullptr) return;
    SntpSettings settings;
    const bool answered = sntp_get_settings_bounded(sntp, &settings, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_SNTP);
    if (!answered) {
        http_reply_error(c, hm, 503, kNoAnswer);
        return;
    }
    char body[kTimezoneSize + 24];
    mg_snprintf(body, sizeof body, "{\"timezone\":%m}\n", MG_ESC(settings.timezone.name));
    http_reply_json(c, hm, 200, body);
}

// The zone's abbreviation: its formatter with "%s" standing for the letters in force.
void format_abbr(const TzutilTzInfo& info, char* out, size_t size) {
    // Only the first "%s" is replaced. For a formatter "E%sT" with abbr_param "S", mark sits at
    // index 1, so the output is "E" + "S" + "T" = "EST". A formatter without "%s" is copied as it
    // is. mg_snprintf cuts the result to size.
    const char* mark = strstr(info.abbr_formatter, "%s");
    if (mark == nullptr) {
        mg_snprintf(out, size, "%s", info.abbr_formatter);
        return;
    }
    mg_snprintf(out, size, "%.*s%s%s", static_cast<int>(mark - info.abbr_formatter),
                info.abbr_formatter, info.abbr_param, mark + 2);
}

// The list is compiled for the real-time clock's current date, so each offset and abbreviation is
// the one in force on that date. The JSON is printed unformatted, so unlike the other routes this
// body has no final newline.
void get_tzlist(struct mg_connection* c, struct mg_http_message* hm) {
    const DateTimeMs now = vesk_hal_rtc_get_datetime();
    TzutilTzInfoList list = {};
    tzutil_compile_zone_list(&list, &now.dt);
    cJSON* root = cJSON_CreateObject();
    cJSON* entries = cJSON_AddArrayToObject(root, "list");
    for (size_t i = 0; i < list.count; ++i) {
        const TzutilTzInfo& info = list.entries[i];
        char offset[DateTimeOffsetTextSize];
        datetime_format_offset(info.offset, offset);
        char abbr[16];
        format_abbr(info, abbr, sizeof abbr);
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "name", info.name);
        cJSON_AddStringToObject(entry, "offset", offset);
        cJSON_AddStringToObject(entry, "abbr", abbr);
        cJSON_AddItemToArray(entries, entry);
    }
    // The list can be freed here because cJSON_AddStringToObject has copied every string into the
    // tree.
    tzutil_info_list_free(&list);
    char* text = cJSON_PrintUnformatted(root);
    cJSON_Delete(root);
    http_reply_json(c, hm, 200, text);
    cJSON_free(text);
}

// Dispatches on the rest of the path after "time" together with the method. "timezone" is served
// for both GET and POST. Any other pair returns false and the request is not claimed here.
bool time_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                   void*) {
    const bool get = http_method_is(hm, "GET"), post = http_method_is(hm, "POST");
    if (vesk_string_empty(rest) && get) {
        get_time(c, hm);
    } else if (vesk_string_equal_str(rest, "timestamp") && post) {
        set_timestamp(c, hm);
    } else if (vesk_string_equal_str(rest, "timezone") && post) {
        set_timezone(c, hm);
    } else if (vesk_string_equal_str(rest, "timezone") && get) {
        get_timezone(c, hm);
    } else if (vesk_string_equal_str(rest, "tzlist") && get) {
        get_tzlist(c, hm);
    } else {
        return false;
    }
    return true;
}

// The row accepts every method ("*"), because time_callback checks the method itself. It needs no
// per-route context.
const HttpHandler kTimeRow = {
    .uri = "time",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, time_callback, nullptr},
};

}  // namespace

void http_api_time_register(void) {
    http_api_root_register(HttpApiRowTime, &kTimeRow);
}
