/*
 * Converts the timer's look and mode configurations to cJSON members and back, and holds the shape
 * and range checks for card ids, theme names and timer configurations. Writers add members to a
 * caller-owned object and turn any failed cJSON insertion into a stop through vesk_check, so none
 * of them reports failure. Readers wrap the item in a JSON field reader and return its success.
 * They apply no validity limits; those live only in the is_valid functions. One mode name table
 * serves both directions.
 */
#include "vorn_timer_common.h"

#include <string.h>

#include <toolbox/json_field.h>
#include <vesk/core/check.h>

// Indexed by VornTimerMode when writing and passed whole to json_field_enum when reading, so the
// order must follow the enumeration for a written name to read back as the same mode.
const char* const vorn_timer_common_mode_names[VornTimerModeMax] = {"INFINITE", "SIMPLE",
                                                                    "INTERVAL"};

void vorn_timer_common_add_number(cJSON* object, const char* name, double value) {
    // cJSON returns null when it cannot create the member; vesk_check stops the system on that, as
    // in each writer here.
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
    // The look is nested one level down, so the reader below is given that inner object, not the
    // outer one.
    cJSON* look = vorn_timer_common_add_object(object, "vorn_bar_settings");
    vorn_timer_common_add_string(look, "theme", app_config->theme_name);
    vorn_timer_common_add_bool(look, "show_work_phase_only", app_config->is_show_work_only_enabled);
    vorn_timer_common_add_bool(look, "trigger_smart_home", app_config->is_smart_home_enabled);
}

void vorn_timer_common_serialize_timer_mode(cJSON* object, VornTimerMode mode) {
    // Guards the table index: a mode of 3 or more would read past the three names.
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
    JsonFieldReader look = json_field_reader(item);
    // Each field is tried even after one fails; the reader's status, checked once at the end,
    // gives the result.
    json_field_string_cut(&look, "theme", app_config->theme_name);
    json_field_bool(&look, "show_work_phase_only", &app_config->is_show_work_only_enabled);
    json_field_bool(&look, "trigger_smart_home", &app_config->is_smart_home_enabled);
    return json_field_reader_ok(&look);
}

bool vorn_timer_common_deserialize_timer_mode(const cJSON* item, VornTimerMode* mode) {
    JsonFieldReader settings = json_field_reader(item);
    return json_field_enum(&settings, "type", vorn_timer_common_mode_names, mode);
}

bool vorn_timer_common_deserialize_simple_config(const cJSON* item, VornTimerSimpleConfig* config) {
    JsonFieldReader settings = json_field_reader(item);
    return json_field_number_clamped(&settings, "total_time_ms", &config->total_time_ms);
}

bool vorn_timer_common_deserialize_interval_config(const cJSON* item,
                                                   VornTimerIntervalConfig* config) {
    JsonFieldReader settings = json_field_reader(item);
    // Numbers are saturated to uint32_t here, not to the interval limits;
    // vorn_timer_common_is_valid_interval_config rejects out-of-range values separately.
    json_field_number_clamped(&settings, "interval_work_ms", &config->work_time_ms);
    json_field_number_clamped(&settings, "interval_rest_ms", &config->rest_time_ms);
    json_field_number_clamped(&settings, "interval_work_cycles_count", &config->cycles_count);
    json_field_bool(&settings, "is_autostart_enabled", &config->is_autostart_enabled);
    return json_field_reader_ok(&settings);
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
    // After 36 good characters the text must end here: a 37-character one passes the loop and
    // fails this check.
    return card_id[kVornTimerCardIdLength] == '\0';
}

bool vorn_timer_common_is_valid_theme_name(const char* theme_name, size_t size) {
    if (theme_name == nullptr) return false;
    for (size_t i = 0; i < size; ++i) {
        // The unsigned cast keeps bytes 0x80 to 0xFF above 0x20, so UTF-8 names are not mistaken
        // for control characters.
        const unsigned char c = static_cast<unsigned char>(theme_name[i]);
        // The first terminator ends the check, so an empty name passes and any bytes after it are
        // ignored.
        if (c == '\0') return true;
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
        // Only two dots in a row fail: "a.b" and ".x" pass, while "a..b" fails at index 1. A dot
        // in the field's last byte has nothing after it to compare.
        if (c == '.' && i + 1 < size && theme_name[i + 1] == '.') return false;
    }
    return false;  // no terminator within the field: longer than it holds
}

bool vorn_timer_common_is_valid_simple_config(const VornTimerSimpleConfig* config) {
    // The field is unsigned, so only the upper end is checked: 86400000 passes and 86400001 fails.
    return config->total_time_ms <= kVornTimerSimpleTimeMaxMs;
}

bool vorn_timer_common_is_valid_interval_config(const VornTimerIntervalConfig* config) {
    // Both ends are included: 300000 ms and 28800000 ms pass, 299999 fails. Cycles are checked
    // first, and the first failure ends the check.
    const auto in_range = [](uint32_t value, uint32_t low, uint32_t high) {
        return value >= low && value <= high;
    };
    return in_range(config->cycles_count, kVornTimerIntervalCyclesMin,
                    kVornTimerIntervalCyclesMax) &&
           in_range(config->work_time_ms, kVornTimerIntervalTimeMinMs,
                    kVornTimerIntervalTimeMaxMs) &&
           in_range(config->rest_time_ms, kVornTimerIntervalTimeMinMs, kVornTimerIntervalTimeMaxMs);
}
