// The status routes; see http_api_status.h.
#include "http_api_status.h"

#include <stdlib.h>

#include <mongoose.h>
#include <power.h>
#include <sl_info.h>
#include <version/version.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_rtc.h>
#include <vesk_hal_version.h>

#include "http_api_root.h"
#include "http_reply.h"

namespace {

// Allocated once per status row by status_alloc and freed with free.
struct ApiStatusCtx {
    int64_t boot_timestamp;  // the calendar when the server started
};

// After Ok, a NoAnswer result becomes 503 and a Failed result becomes 500 in reply_written.
enum class Written : uint8_t { Ok, Failed, NoAnswer };

typedef Written (*StatusWriter)(ApiStatusCtx* ctx, struct mg_iobuf* out);

// Appends printf-style output to the growing iobuf, reallocating it as needed.
void put(struct mg_iobuf* out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    mg_vxprintf(mg_pfn_iobuf, out, format, &ap);
    va_end(ap);
}

// ",\"key\":\"value\"" for a co-processor item, when its list is ready and holds it.
void put_coproc_item(struct mg_iobuf* out, const char* name, const char* key) {
    // When the co-processor information service is absent, the key is skipped without an error.
    if (!vesk_record_exists(RECORD_SL_INFO)) return;
    auto* info = static_cast<SlInfo*>(vesk_record_open(RECORD_SL_INFO));
    const char* value = nullptr;
    if (sl_info_get_value(info, key, &value) == SlInfoStatusOk) {
        // %m with MG_ESC writes the value as a quoted, escaped JSON string.
        put(out, ",\"%s\":%m", name, MG_ESC(value));
    }
    vesk_record_close(RECORD_SL_INFO);
}

bool all_identity_records_valid() {
    // Walks every block from Otp1 to Otp4 in enum order and stops at the first invalid one.
    for (uint8_t block = VeskHalOtpBlockOtp1; block <= VeskHalOtpBlockOtp4; ++block) {
        if (!vesk_hal_version_is_otp_valid(static_cast<VeskHalFlashOtpBlock>(block))) return false;
    }
    return true;
}

Written write_device(ApiStatusCtx*, struct mg_iobuf* out) {
    put(out, "{\"serial_number\":\"");
    const uint8_t* uid = vesk_hal_version_uid();
    // The UID as lowercase hex, two characters per byte; a byte of 0x0a becomes "0a".
    for (size_t i = 0; i < vesk_hal_version_uid_size(); ++i) put(out, "%02x", uid[i]);
    const uint8_t* mac = vesk_hal_version_get_usb_mac();
    put(out, "\",\"usb_mac\":\"%02x:%02x:%02x:%02x:%02x:%02x\"", mac[0], mac[1], mac[2], mac[3],
        mac[4], mac[5]);
    put_coproc_item(out, "wifi_mac", "sl_wifi_mac");
    put_coproc_item(out, "ble_mac", "sl_ble_mac");
    const bool valid = all_identity_records_valid();
    put(out, ",\"otp_valid\":%s", valid ? "true" : "false");
    // The model and the timestamp are written only when every identity record is valid.
    if (valid) {
        put(out, ",\"otp_model\":%m,\"otp_timestamp\":%lu",
            MG_ESC(vesk_hal_version_get_model_code()),
            static_cast<unsigned long>(vesk_hal_version_get_hw_timestamp()));
    }
    put(out, "}");
    return Written::Ok;
}

Written write_firmware(ApiStatusCtx*, struct mg_iobuf* out) {
    const Version* v = version_get();
    // %M writes the hash escaped but without quotes, so the optional "-dirty" lands inside the
    // same string, for example "abc123-dirty".
    put(out,
        "{\"version\":%m,\"target\":%u,\"branch\":%m,\"build_date\":%m,\"commit_hash\":\"%M%s\"",
        MG_ESC(version_get_version(v)), static_cast<unsigned>(version_get_target(v)),
        MG_ESC(version_get_gitbranch(v)), MG_ESC(version_get_builddate(v)),
        MG_ESC(version_get_githash(v)), version_get_dirty_flag(v) ? "-dirty" : "");
    put_coproc_item(out, "nwp_version", "sl_nwp_firmware");
    put(out, "}");
    return Written::Ok;
}

Written write_system(ApiStatusCtx* ctx, struct mg_iobuf* out) {
    const uint32_t frequency = vesk_kernel_get_tick_frequency();
    char uptime[kHttpApiUptimeSize];
    // A zero tick frequency is guarded and reported as an uptime of 0; otherwise the uptime is
    // whole seconds, rounded down.
    http_api_status_format_uptime(frequency == 0 ? 0 : vesk_get_tick() / frequency, uptime);
    put(out, "{\"api_semver\":\"%u.%u.%u\",\"uptime\":\"%s\",\"boot_time\":%lld}",
        kHttpApiSemverMajor, kHttpApiSemverMinor, kHttpApiSemverPatch, uptime,
        static_cast<long long>(ctx->boot_timestamp));
    return Written::Ok;
}

const char* power_state(const PowerInfo& info) {
    // "charged" requires both charging and full; being full while not charging reports
    // "discharging".
    if (info.is_charging && info.is_full_charged) return "charged";
    return info.is_charging ? "charging" : "discharging";
}

Written write_power(ApiStatusCtx*, struct mg_iobuf* out) {
    if (!vesk_record_exists(RECORD_POWER)) return Written::NoAnswer;
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    PowerInfo info;
    // Waits at most kHttpApiServiceWaitMs; false means the power service gave no answer in time.
    const bool answered = power_get_info_bounded(power, &info, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_POWER);
    if (!answered) return Written::NoAnswer;
    put(out,
        "{\"state\":\"%s\",\"battery_charge\":%u,\"battery_voltage\":%lu,"
        "\"battery_current\":%ld,\"usb_voltage\":%lu}",
        power_state(info), static_cast<unsigned>(info.charge),
        static_cast<unsigned long>(info.voltage_battery > 0 ? info.voltage_battery : 0),
        static_cast<long>(info.current_battery),
        static_cast<unsigned long>(info.voltage_usb > 0 ? info.voltage_usb : 0));
    return Written::Ok;
}

// The order of this table is the order of the sections in the combined document.
const struct {
    const char* name;
    StatusWriter writer;
} status_handlers[] = {
    {"device", write_device},
    {"firmware", write_firmware},
    {"system", write_system},
    {"power", write_power},
};

void reply_written(struct mg_connection* c, struct mg_http_message* hm, Written written,
                   struct mg_iobuf* out) {
    switch (written) {
        case Written::Ok:
            put(out, "\n");
            // The terminator, not sent; a document the heap could not hold is a failure.
            if (mg_iobuf_add(out, out->len, "", 1) != 0 && out->buf != nullptr) {
                http_reply_json(c, hm, 200, reinterpret_cast<const char*>(out->buf));
                break;
            }
            [[fallthrough]];
        case Written::Failed:
            http_reply_error(c, hm, 500, "Failed to get status");
            break;
        case Written::NoAnswer:
            http_reply_error(c, hm, 503, "Power service did not answer");
            break;
    }
}

bool status_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                     void* context) {
    auto* ctx = static_cast<ApiStatusCtx*>(context);
    // The iobuf starts empty and grows in steps of 256 bytes.
    struct mg_iobuf out = {nullptr, 0, 0, 256};
    Written written = Written::Ok;
    // An empty rest writes every section, with a comma before all but the first, and stops at the
    // first section that is not Ok; reply_written then sends the error instead of the partial
    // document.
    if (vesk_string_empty(rest)) {
        put(&out, "{");
        for (size_t i = 0; i < sizeof status_handlers / sizeof status_handlers[0]; ++i) {
            put(&out, "%s\"%s\":", i == 0 ? "" : ",", status_handlers[i].name);
            written = status_handlers[i].writer(ctx, &out);
            if (written != Written::Ok) break;
        }
        put(&out, "}");
    } else {
        bool found = false;
        for (const auto& section : status_handlers) {
            if (!vesk_string_equal_str(rest, section.name)) continue;
            found = true;
            written = section.writer(ctx, &out);
            break;
        }
        // An unknown section frees the buffer and returns false so the request can fall to later
        // rows.
        if (!found) {
            mg_iobuf_free(&out);
            return false;
        }
    }
    reply_written(c, hm, written, &out);
    mg_iobuf_free(&out);
    return true;
}

void* status_alloc(void) {
    auto* ctx = static_cast<ApiStatusCtx*>(calloc(1, sizeof(ApiStatusCtx)));
    // The boot time is the RTC reading taken when the row is allocated.
    ctx->boot_timestamp = static_cast<int64_t>(vesk_hal_rtc_get_timestamp());
    return ctx;
}

const HttpHandler kStatusRow = {
    .uri = "status",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {status_alloc, free, status_callback, nullptr},
};

}  // namespace

void http_api_status_register(void) {
    http_api_root_register(HttpApiRowStatus, &kStatusRow);
}

void http_api_status_format_uptime(uint32_t seconds, char* text) {
    // For example, 90061 s gives "01d 01h 01m 01s". The largest uint32 value gives 49710 days,
    // still within the 24 bytes.
    const unsigned long days = seconds / 86400, hours = seconds / 3600 % 24,
                        minutes = seconds / 60 % 60, secs = seconds % 60;
    mg_snprintf(text, kHttpApiUptimeSize, "%02lud %02luh %02lum %02lus", days, hours, minutes,
                secs);
}
