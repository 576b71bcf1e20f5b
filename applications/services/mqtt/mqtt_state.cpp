/*
 * Keeps the broker settings and the saved account state in two settings-provider files, each
 * described by a table of field names and offsets into its structure. Every load, save or reset
 * goes through with_provider, which opens a provider, does the one action and closes it. Only the
 * token is sealed on save and unsealed on load, and a plain token found on load is written back
 * sealed. The profile id indexes both the text map and the broker table.
 */
#include "mqtt_state.h"

#include <stddef.h>
#include <string.h>

#include <device_seal.h>
#include <toolbox/storage/setting_provider.h>
#include <vesk/core/log.h>
#include <vesk_hal_random.h>

const char mqtt_settings_path[] = "/data/settings.json";
const char mqtt_saved_state_path[] = "/data/state.json";

namespace {

constexpr char kTag[] = "Mqtt";
constexpr int kVersion = 1;
// Passed to both device_seal and device_unseal; the two must match or a stored token cannot be
// unsealed.
constexpr char kTokenSealPurpose[] = "mqtt/token";
// The largest unsealed token accepted; the load buffer has one extra byte for the terminating
// zero.
constexpr size_t kMaxToken = 1024;

// The profile as text.
const char* const mqtt_settings_v1_profile_map[] = {"development", "production", "local", "custom"};

// Ids past Custom fail instead of reading beyond the four-entry map.
bool serialize_profile(const SettingProviderSetting*, VeskString* out, const void* value) {
    const uint8_t id = *static_cast<const uint8_t*>(value);
    if (id > MqttProfileIdCustom) return false;
    vesk_string_set_str(out, mqtt_settings_v1_profile_map[id]);
    return true;
}

// A linear match against the map, where the array index becomes the id, so "local" yields 2.
// Unknown text returns false and writes nothing.
bool deserialize_profile(const SettingProviderSetting*, void* value, const VeskString* in) {
    for (uint8_t id = 0; id <= MqttProfileIdCustom; ++id) {
        if (strcmp(vesk_string_get_cstr(in), mqtt_settings_v1_profile_map[id]) == 0) {
            *static_cast<uint8_t*>(value) = id;
            return true;
        }
    }
    return false;
}

bool custom_url_valid(const SettingProviderSetting*, const VeskString* value) {
    return vesk_string_empty(value) || vesk_string_start_with_str(value, "mqtts://") ||
           vesk_string_start_with_str(value, "mqtt://");
}

const uint8_t kDefaultProfile = MqttProfileIdDevelopment;
const SettingProviderSettingCustomInterface kProfile = {&kDefaultProfile, serialize_profile,
                                                        deserialize_profile, 1};
const SettingProviderSettingVeskStringInterface kCustomUrl = {"", custom_url_valid};
// The custom handlers read and write the profile through a uint8_t pointer, so the enum must be
// exactly one byte.
static_assert(sizeof(MqttProfileId) == 1, "the profile is one byte");

const SettingProviderSetting kSettings[] = {
    {"profile", &kProfile, nullptr, offsetof(MqttSettingsV1, profile_id),
     SettingProviderSettingTypeCustom, false},
    {"custom_url", &kCustomUrl, nullptr, offsetof(MqttSettingsV1, custom_url),
     SettingProviderSettingTypeVeskString, false},
};
const SettingProviderSettingStructureInterface kSettingsRoot = {kSettings, 2, nullptr};
const SettingProviderSetting mqtt_settings_v1_root = {
    nullptr, &kSettingsRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

const SettingProviderSettingVeskStringInterface kEmpty = {"", nullptr};
const SettingProviderSetting kState[] = {
    {"client_id", &kEmpty, nullptr, offsetof(MqttSavedStateV1, client_id),
     SettingProviderSettingTypeVeskString, false},
    {"session_id", &kEmpty, nullptr, offsetof(MqttSavedStateV1, session_id),
     SettingProviderSettingTypeVeskString, false},
    {"user_id", &kEmpty, nullptr, offsetof(MqttSavedStateV1, user_id),
     SettingProviderSettingTypeVeskString, false},
    {"email", &kEmpty, nullptr, offsetof(MqttSavedStateV1, email),
     SettingProviderSettingTypeVeskString, false},
    {"token", &kEmpty, nullptr, offsetof(MqttSavedStateV1, token),
     SettingProviderSettingTypeVeskString, true},
};
const SettingProviderSettingStructureInterface kStateRoot = {kState, 5, nullptr};
const SettingProviderSetting mqtt_saved_state_v1_root = {
    nullptr, &kStateRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

// The profiles' brokers, by profile id; Custom's URL is its setting.
struct MqttProfile {
    const char* url;
    bool use_tls;
};
// Row order must follow MqttProfileId, because mqtt_get_server_url and mqtt_is_tls_enabled index
// this table directly by id.
constexpr MqttProfile mqtt_profile_table[] = {
    {"mqtts://" VESK_MQTT_DEVELOPMENT_HOST ":8883", true},
    {"mqtts://" VESK_MQTT_PRODUCTION_HOST ":8883", true},
    {"mqtt://10.0.4.21:1883", false},
    {"", false},
};
static_assert(sizeof mqtt_profile_table / sizeof mqtt_profile_table[0] == MqttProfileIdCustom + 1,
              "a row per profile");

enum class Action { Load, Save, Reset };

// Only Save reports its own result; for Load and Reset the return value only tells whether the
// close succeeded, and the load callers here ignore it.
bool with_provider(const char* path, const SettingProviderSetting* root, Action action,
                   void* value) {
    SettingProvider* provider = setting_provider_alloc(path, kVersion, nullptr, 0);
    setting_provider_open(provider);
    bool valid = true;
    if (action == Action::Load) setting_provider_load(provider, root, value);
    if (action == Action::Save) valid = setting_provider_save(provider, root, value);
    if (action == Action::Reset) setting_provider_reset(provider, root, value);
    const bool written = setting_provider_close(provider);
    setting_provider_free(provider);
    return valid && written;
}

// The file's form of the state: the token sealed.
bool save_sealed(const MqttSavedStateV1* state) {
    // The struct copy shares every string pointer with the caller except token, which gets a fresh
    // string so the caller's plain token is never overwritten. An empty token is saved as an empty
    // string.
    MqttSavedStateV1 stored = *state;
    stored.token = vesk_string_alloc();
    if (!vesk_string_empty(state->token)) {
        device_seal(kTokenSealPurpose,
                    reinterpret_cast<const uint8_t*>(vesk_string_get_cstr(state->token)),
                    vesk_string_size(state->token), stored.token);
    }
    const bool ok =
        with_provider(mqtt_saved_state_path, &mqtt_saved_state_v1_root, Action::Save, &stored);
    // Only the sealed string belongs to this copy; the other strings are the caller's and must not
    // be freed here.
    vesk_string_free(stored.token);
    return ok;
}

}  // namespace

void mqtt_settings_alloc_fields(MqttSettingsV1* settings) {
    settings->profile_id = MqttProfileIdDevelopment;
    settings->custom_url = vesk_string_alloc();
}

void mqtt_settings_free_fields(MqttSettingsV1* settings) {
    vesk_string_free(settings->custom_url);
    settings->custom_url = nullptr;
}

void mqtt_saved_state_alloc_fields(MqttSavedStateV1* state) {
    state->client_id = vesk_string_alloc();
    state->session_id = vesk_string_alloc();
    state->user_id = vesk_string_alloc();
    state->email = vesk_string_alloc();
    state->token = vesk_string_alloc();
}

void mqtt_saved_state_free_fields(MqttSavedStateV1* state) {
    vesk_string_free(state->client_id);
    vesk_string_free(state->session_id);
    vesk_string_free(state->user_id);
    vesk_string_free(state->email);
    vesk_string_free(state->token);
    // Zeroing after the frees leaves null pointers rather than dangling ones.
    memset(state, 0, sizeof *state);
}

void mqtt_settings_load(MqttSettingsV1* settings) {
    with_provider(mqtt_settings_path, &mqtt_settings_v1_root, Action::Load, settings);
}

bool mqtt_settings_save(const MqttSettingsV1* settings) {
    return with_provider(mqtt_settings_path, &mqtt_settings_v1_root, Action::Save,
                         const_cast<MqttSettingsV1*>(settings));
}

void mqtt_saved_state_load(MqttSavedStateV1* state) {
    with_provider(mqtt_saved_state_path, &mqtt_saved_state_v1_root, Action::Load, state);
    const char* stored = vesk_string_get_cstr(state->token);
    const size_t len = vesk_string_size(state->token);
    if (len == 0) return;
    if (!device_seal_is_sealed(stored, len)) {
        save_sealed(state);  // a plain token of an older file: kept sealed from now on
        return;
    }
    // A static buffer of kMaxToken plus one bytes: unsealing writes at most kMaxToken, so the zero
    // always fits. The buffer is wiped once the token has been copied.
    static uint8_t token[kMaxToken + 1];
    size_t n = 0;
    const bool ok = device_unseal(kTokenSealPurpose, stored, len, token, kMaxToken, &n);
    // On success the terminator goes after the n bytes, so n = 40 sets token[40]. On failure
    // token[0] is set to 0, so the loaded token becomes empty.
    token[ok ? n : 0] = 0;
    vesk_string_set_str(state->token, reinterpret_cast<const char*>(token));
    memset(token, 0, sizeof token);
    if (!ok) vesk_log_warn(kTag, "Saved token unreadable");
}

bool mqtt_saved_state_save(const MqttSavedStateV1* state) {
    return save_sealed(state);
}

void mqtt_saved_state_reset(MqttSavedStateV1* state) {
    with_provider(mqtt_saved_state_path, &mqtt_saved_state_v1_root, Action::Reset, state);
}

bool mqtt_saved_state_is_valid(const MqttSavedStateV1* state) {
    // Linked means all five strings are non-empty; a single empty one, such as a missing email,
    // makes the state invalid.
    return !vesk_string_empty(state->client_id) && !vesk_string_empty(state->session_id) &&
           !vesk_string_empty(state->user_id) && !vesk_string_empty(state->email) &&
           !vesk_string_empty(state->token);
}

void mqtt_get_server_url(const MqttSettingsV1* settings, VeskString* url) {
    if (settings->profile_id == MqttProfileIdCustom) {
        vesk_string_set(url, settings->custom_url);
    } else {
        // Relies on profile_id being at most Custom; the table has exactly Custom + 1 rows.
        vesk_string_set_str(url, mqtt_profile_table[settings->profile_id].url);
    }
}

bool mqtt_is_tls_enabled(const MqttSettingsV1* settings) {
    if (settings->profile_id == MqttProfileIdCustom)
        return vesk_string_start_with_str(settings->custom_url, "mqtts://");
    return mqtt_profile_table[settings->profile_id].use_tls;
}

void mqtt_load_saved_state(MqttSavedStateV1* state) {
    mqtt_saved_state_load(state);
    // A state missing any field is discarded whole by renew instead of being kept partly filled.
    if (mqtt_saved_state_is_valid(state)) return;
    vesk_log_warn(kTag, "Saved state invalid, resetting");
    mqtt_saved_state_renew(state);
}

void mqtt_saved_state_renew(MqttSavedStateV1* state) {
    mqtt_saved_state_reset(state);
    uint32_t words[2];
    // Eight random bytes fill two 32-bit words, and %08lx pads each to eight hex digits, so words
    // 0x1a and 0xff give "vornbar-0000001a000000ff".
    vesk_hal_random_fill_buf(reinterpret_cast<uint8_t*>(words), sizeof words);
    vesk_string_printf(state->client_id, "vornbar-%08lx%08lx", static_cast<unsigned long>(words[0]),
                       static_cast<unsigned long>(words[1]));
    // The renewed state is written at once; its token is empty, so save_sealed stores an empty
    // token.
    mqtt_saved_state_save(state);
}
