#include "vorn_timer_common.h"

#include <string.h>

#include <vesk/core/check.h>

const char* const vorn_timer_common_mode_names[VornTimerModeMax] = {"INFINITE", "SIMPLE",
                                                                    "INTERVAL"};

uint32_t vorn_timer_common_number_to_u32(double value) {
    if (!(value > 0.0)) return 0;  // negative numbers and NaN
    if (value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

int32_t vorn_timer_common_number_to_i32(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int64_t vorn_timer_common_number_to_i64(double value) {
    if (value != value) return 0;
    // 2^63 is the first double past the signed 64-bit range.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

bool vorn_timer_common_read_number(const cJSON* object, const char* name, double* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsNumber(item)) return false;
    *value = item->valuedouble;
    return true;
}

bool vorn_timer_common_read_bool(const cJSON* object, const char* name, bool* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsBool(item)) return false;
    *value = cJSON_IsTrue(item);
    return true;
}

const char* vorn_timer_common_get_string(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return nullptr;
    return item->valuestring;
}

bool vorn_timer_common_read_string(const cJSON* object, const char* name, char* out, size_t size) {
    const char* text = vorn_timer_common_get_string(object, name);
    if (text == nullptr) return false;
    const size_t length = strnlen(text, size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

void vorn_timer_common_add_number(cJSON* object, const char* name, double value) {
    vesk_check(cJSON_AddNumberToObject(object, name, value) != nullptr);
}

void vorn_timer_common_add_string(cJSON* object, const char* name, const char* value) {
    vesk_check(cJSON_AddStringToObject(object, name, value) != nullptr);
}

void vorn_timer_common_add_bool(cJSON* object, const char* name, bool value) {
    vesk_check(cJSON_AddBoolToObject(object, name, value) != nullptr);
}

cJSON* vorn_timer_common_add_object(cJSON* object, const char* name) {
    cJSON* inner = cJSON_AddObjectToObject(object, name);
    vesk_check(inner != nullptr);
    return inner;
}

void vorn_timer_common_serialize_app_config(cJSON* object, const VornAppConfig* app_config) {
    cJSON* look = vorn_timer_common_add_object(object, "vorn_bar_settings");
    vorn_timer_common_add_string(look, "theme", app_config->theme_name);
    vorn_timer_common_add_bool(look, "show_work_phase_only", app_config->is_show_work_only_enabled);
    vorn_timer_common_add_bool(look, "trigger_smart_home", app_config->is_smart_home_enabled);
}

void vorn_timer_common_serialize_timer_mode(cJSON* object, VornTimerMode mode) {
    vesk_check(mode < VornTimerModeMax);
    vorn_timer_common_add_string(object, "type", vorn_timer_common_mode_names[mode]);
}

void vorn_timer_common_serialize_infinite_config(cJSON* object) {
    vorn_timer_common_serialize_timer_mode(object, VornTimerModeInfinite);
}

void vorn_timer_common_serialize_simple_config(cJSON* object, const VornTimerSimpleConfig* config) {
    vorn_timer_common_serialize_timer_mode(object, VornTimerModeSimple);
    vorn_timer_common_add_number(object, "total_time_ms", config->total_time_ms);
}

void vorn_timer_common_serialize_interval_config(cJSON* object,
                                                 const VornTimerIntervalConfig* config) {
    vorn_timer_common_serialize_timer_mode(object, VornTimerModeInterval);
    vorn_timer_common_add_number(object, "interval_work_ms", config->work_time_ms);
    vorn_timer_common_add_number(object, "interval_rest_ms", config->rest_time_ms);
    vorn_timer_common_add_number(object, "interval_work_cycles_count", config->cycles_count);
    vorn_timer_common_add_bool(object, "is_autostart_enabled", config->is_autostart_enabled);
}

bool vorn_timer_common_deserialize_app_config(const cJSON* item, VornAppConfig* app_config) {
    if (!cJSON_IsObject(item)) return false;
    return vorn_timer_common_read_string(item, "theme", app_config->theme_name,
                                         sizeof(app_config->theme_name)) &&
           vorn_timer_common_read_bool(item, "show_work_phase_only",
                                       &app_config->is_show_work_only_enabled) &&
           vorn_timer_common_read_bool(item, "trigger_smart_home",
                                       &app_config->is_smart_home_enabled);
}

bool vorn_timer_common_deserialize_timer_mode(const cJSON* item, VornTimerMode* mode) {
    if (!cJSON_IsObject(item)) return false;
    const char* name = vorn_timer_common_get_string(item, "type");
    if (name == nullptr) return false;
    for (uint8_t m = 0; m < VornTimerModeMax; ++m) {
        if (strcmp(name, vorn_timer_common_mode_names[m]) == 0) {
            *mode = static_cast<VornTimerMode>(m);
            return true;
        }
    }
    return false;
}

bool vorn_timer_common_deserialize_simple_config(const cJSON* item, VornTimerSimpleConfig* config) {
    double total = 0;
    if (!cJSON_IsObject(item) || !vorn_timer_common_read_number(item, "total_time_ms", &total)) {
        return false;
    }
    config->total_time_ms = vorn_timer_common_number_to_u32(total);
    return true;
}

bool vorn_timer_common_deserialize_interval_config(const cJSON* item,
                                                   VornTimerIntervalConfig* config) {
    if (!cJSON_IsObject(item)) return false;
    double work = 0, rest = 0, cycles = 0;
    bool autostart = false;
    if (!vorn_timer_common_read_number(item, "interval_work_ms", &work)) return false;
    config->work_time_ms = vorn_timer_common_number_to_u32(work);
    if (!vorn_timer_common_read_number(item, "interval_rest_ms", &rest)) return false;
    config->rest_time_ms = vorn_timer_common_number_to_u32(rest);
    if (!vorn_timer_common_read_number(item, "interval_work_cycles_count", &cycles)) return false;
    config->cycles_count = vorn_timer_common_number_to_u32(cycles);
    if (!vorn_timer_common_read_bool(item, "is_autostart_enabled", &autostart)) return false;
    config->is_autostart_enabled = autostart;
    return true;
}

bool vorn_timer_common_is_valid_card_id(const char* card_id) {
    if (card_id == nullptr) return false;
    for (size_t i = 0; i < kVornTimerCardIdLength; ++i) {
        const char c = card_id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;  // also the terminator of a shorter text
        }
    }
    return card_id[kVornTimerCardIdLength] == '\0';
}

bool vorn_timer_common_is_valid_simple_config(const VornTimerSimpleConfig* config) {
    return config->total_time_ms <= kVornTimerSimpleTimeMaxMs;
}

bool vorn_timer_common_is_valid_interval_config(const VornTimerIntervalConfig* config) {
    const auto in_range = [](uint32_t value, uint32_t low, uint32_t high) {
        return value >= low && value <= high;
    };
    return in_range(config->cycles_count, kVornTimerIntervalCyclesMin,
                    kVornTimerIntervalCyclesMax) &&
           in_range(config->work_time_ms, kVornTimerIntervalTimeMinMs,
                    kVornTimerIntervalTimeMaxMs) &&
           in_range(config->rest_time_ms, kVornTimerIntervalTimeMinMs, kVornTimerIntervalTimeMaxMs);
}
