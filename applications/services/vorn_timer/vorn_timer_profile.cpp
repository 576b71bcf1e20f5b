/*
 * Turns a timer profile into the JSON profile document and back, and checks a decoded profile
 * against the card-id, theme-name and per-mode limits. Writing builds a cJSON tree from the
 * metadata, the timer settings, the app config and the time stamp, prints it unformatted and frees
 * the tree, so only the text remains. Reading parses the text into a tree, reads the parts through
 * one short-circuit chain that ends at the first failure, and deletes the tree on every path.
 * Decoding and validity are separate steps: a document can decode and still fail
 * vorn_timer_profile_is_valid.
 */
#include "vorn_timer_profile.h"

#include <toolbox/json_field.h>
#include <toolbox/json_text.h>
#include <vesk/core/check.h>

#include "vorn_timer_common.h"

void vorn_timer_profile_serialize_metadata(cJSON* root, const VornTimerMetadata* metadata) {
    vorn_timer_common_add_number(root, "sort_order", metadata->sort_order);
    vorn_timer_common_add_string(root, "title", metadata->title);
    vorn_timer_common_add_string(root, "id", metadata->card_id);
}

void vorn_timer_profile_serialize_timer_settings(cJSON* root, const VornTimerConfig* config) {
    cJSON* settings = vorn_timer_common_add_object(root, "timer_settings");
    switch (config->mode) {
        case VornTimerModeInfinite:
            vorn_timer_common_serialize_infinite_config(settings);
            break;
        case VornTimerModeSimple:
            vorn_timer_common_serialize_simple_config(settings, &config->simple);
            break;
        case VornTimerModeInterval:
            vorn_timer_common_serialize_interval_config(settings, &config->interval);
            break;
        default:
            vorn_timer_common_serialize_timer_mode(settings, config->mode);  // stops the system
    }
}

// The system heap is selected before any cJSON allocation, so both the tree and the printed text
// come from it. The tree is deleted after printing, and only the text is returned.
char* vorn_timer_profile_serialize(const VornTimerProfile* profile) {
    vesk_check(profile != nullptr);
    json_text_use_system_heap();
    cJSON* root = cJSON_CreateObject();
    vesk_check(root != nullptr);
    vorn_timer_profile_serialize_metadata(root, &profile->metadata);
    vorn_timer_profile_serialize_timer_settings(root, &profile->timer_config);
    vorn_timer_common_serialize_app_config(root, &profile->app_config);
    vorn_timer_common_add_number(root, "profile_timestamp_ms",
                                 static_cast<double>(profile->timestamp_ms));
    char* text = cJSON_PrintUnformatted(root);
    vesk_check(text != nullptr);
    cJSON_Delete(root);
    return text;
}

// The reader carries one status through all three reads, so the single check at the end covers all
// of them.
bool vorn_timer_profile_deserialize_metadata(const cJSON* root, VornTimerMetadata* metadata) {
    JsonFieldReader fields = json_field_reader(root);
    json_field_number_clamped(&fields, "sort_order", &metadata->sort_order);
    json_field_string_cut(&fields, "title", metadata->title);
    json_field_string_cut(&fields, "id", metadata->card_id);
    return json_field_reader_ok(&fields);
}

// config->mode is written before the mode's own members are read. Any mode other than Simple or
// Interval returns true with only the mode set.
bool vorn_timer_profile_deserialize_timer_settings(const cJSON* root, VornTimerConfig* config) {
    const cJSON* settings = nullptr;
    VornTimerMode mode = VornTimerModeMax;
    if (json_field_read_object(root, "timer_settings", &settings) != JsonFieldStatusOk ||
        !vorn_timer_common_deserialize_timer_mode(settings, &mode)) {
        return false;
    }
    config->mode = mode;
    switch (mode) {
        case VornTimerModeSimple:
            return vorn_timer_common_deserialize_simple_config(settings, &config->simple);
        case VornTimerModeInterval:
            return vorn_timer_common_deserialize_interval_config(settings, &config->interval);
        default:
            return true;  // Infinite needs nothing more
    }
}

// The parts are read in document order. "vorn_bar_settings" must first be found as an object,
// which is then handed to the app config reader. The chain stops at the first failure.
bool vorn_timer_profile_deserialize(VornTimerProfile* profile, const char* text, size_t length) {
    vesk_check(profile != nullptr);
    cJSON* root = json_text_parse(text, length);
    const cJSON* look = nullptr;
    // The metadata's reader also refuses a root that is not an object.
    const bool ok = vorn_timer_profile_deserialize_metadata(root, &profile->metadata) &&
                    vorn_timer_profile_deserialize_timer_settings(root, &profile->timer_config) &&
                    json_field_read_object(root, "vorn_bar_settings", &look) == JsonFieldStatusOk &&
                    vorn_timer_common_deserialize_app_config(look, &profile->app_config) &&
                    json_field_read_number_clamped(root, "profile_timestamp_ms",
                                                   &profile->timestamp_ms) == JsonFieldStatusOk;
    cJSON_Delete(root);
    return ok;
}

// Checks the card id, then the theme name, then the timer configuration for its mode. A mode
// outside the three known ones is invalid.
bool vorn_timer_profile_is_valid(const VornTimerProfile* profile) {
    vesk_check(profile != nullptr);
    if (!vorn_timer_common_is_valid_card_id(profile->metadata.card_id)) return false;
    const VornAppConfig& look = profile->app_config;
    if (!vorn_timer_common_is_valid_theme_name(look.theme_name, sizeof look.theme_name)) {
        return false;
    }
    switch (profile->timer_config.mode) {
        case VornTimerModeInfinite:
            return true;
        case VornTimerModeSimple:
            return vorn_timer_common_is_valid_simple_config(&profile->timer_config.simple);
        case VornTimerModeInterval:
            return vorn_timer_common_is_valid_interval_config(&profile->timer_config.interval);
        default:
            return false;
    }
}
