// The time service's settings file through the settings provider.
#include "sntp_settings.h"

#include <stddef.h>
#include <string.h>

#include <vesk/core/check.h>

#ifndef VESK_SNTP_DEFAULT_SERVER
#error "VESK_SNTP_DEFAULT_SERVER (the build setting of the default time server) is not set"
#endif

// The provider gets this path with kSntpSettingsVersion on both load and save, so the two read and
// write the same file under the same version.
const char sntp_settings_path[] = "/data/settings.json";

namespace {

constexpr char kDefaultZone[] = "Universal";

// Each validator takes inclusive bounds in seconds: 60 and 600 pass, 59 and 601 fail.
bool boot_delay_valid(const SettingProviderSetting*, int value) {
    return value >= 60 && value <= 600;
}
bool background_interval_valid(const SettingProviderSetting*, int value) {
    return value >= 7200 && value <= 172800;
}
bool retry_interval_valid(const SettingProviderSetting*, int value) {
    return value >= 300 && value <= 3600;
}
bool time_format_valid(const SettingProviderSetting*, int value) {
    return value == SntpSettingTimeFormat24h || value == SntpSettingTimeFormat12h;
}

// vesk_check stops the system if kDefaultZone is missing from the zone table, so a default zone is
// always found.
utz_zone_t default_zone() {
    utz_zone_t zone{};
    vesk_check(utz_get_zone_by_name(kDefaultZone, &zone));
    return zone;
}

// The provider copies the default's bytes; the zone table is constant, so one found at the first
// use stays right.
const utz_zone_t& zone_default() {
    // A function-local static is set up on the first call only, so the lookup and its check run
    // once.
    static const utz_zone_t zone = default_zone();
    return zone;
}

const SettingProviderSettingBoolInterface kIsEnabled = {true};
const SettingProviderSettingStringInterface kServerAddress = {VESK_SNTP_DEFAULT_SERVER, nullptr,
                                                              kSntpServerAddressSize};
// Unlike its neighbours this one is not const, because the zone default needs a lookup at run
// time; set_zone_default fills it in before the first load or save.
SettingProviderSettingCustomInterface kTimezone = {nullptr, serialize_uzone, deserialize_uzone,
                                                   sizeof(utz_zone_t)};
// The defaults are 300 s boot delay, 10800 s (3 h) background interval and 600 s retry interval,
// each inside its validator's range.
const SettingProviderSettingIntInterface kBootDelay = {300, boot_delay_valid};
const SettingProviderSettingIntInterface kBackgroundInterval = {10800, background_interval_valid};
const SettingProviderSettingIntInterface kRetryInterval = {600, retry_interval_valid};
const SettingProviderSettingIntInterface kTimeFormat = {SntpSettingTimeFormat24h,
                                                        time_format_valid};

static_assert(sizeof(SntpSettingTimeFormat) == sizeof(int), "time_format is stored as an int");

// Each row ties a JSON key to its interface and to the field's offset in SntpSettingsV1, which is
// how the provider reaches the field inside the struct.
const SettingProviderSetting kSettings[] = {
    {"is_enabled", &kIsEnabled, nullptr, offsetof(SntpSettingsV1, is_enabled),
     SettingProviderSettingTypeBool, false},
    {"server_address", &kServerAddress, nullptr, offsetof(SntpSettingsV1, server_address),
     SettingProviderSettingTypeString, false},
    {"timezone", &kTimezone, nullptr, offsetof(SntpSettingsV1, timezone),
     SettingProviderSettingTypeCustom, false},
    {"boot_delay", &kBootDelay, nullptr, offsetof(SntpSettingsV1, boot_delay),
     SettingProviderSettingTypeInt, false},
    {"background_sync_interval", &kBackgroundInterval, nullptr,
     offsetof(SntpSettingsV1, background_sync_interval), SettingProviderSettingTypeInt, false},
    {"retry_sync_interval", &kRetryInterval, nullptr, offsetof(SntpSettingsV1, retry_sync_interval),
     SettingProviderSettingTypeInt, false},
    {"time_format", &kTimeFormat, nullptr, offsetof(SntpSettingsV1, time_format),
     SettingProviderSettingTypeInt, false},
};
// The count comes from the array's size, so a new row needs no other change here.
const SettingProviderSettingStructureInterface kRoot = {
    kSettings, sizeof kSettings / sizeof kSettings[0], nullptr};

void set_zone_default() {
    if (kTimezone.default_value == nullptr) kTimezone.default_value = &zone_default();
}

}  // namespace

// With no key and offset 0, the root stands for the whole SntpSettingsV1 struct.
const SettingProviderSetting sntp_v1_settings_root = {
    nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

// memset zeroes the whole buffer first, so strncpy's limit of 63 leaves byte 63 as the terminator
// even for a 63-character server name.
void sntp_settings_defaults(SntpSettingsV1* settings) {
    memset(settings, 0, sizeof *settings);
    settings->is_enabled = kIsEnabled.default_value;
    strncpy(settings->server_address, VESK_SNTP_DEFAULT_SERVER, kSntpServerAddressSize - 1);
    settings->timezone = zone_default();
    settings->boot_delay = kBootDelay.default_value;
    settings->background_sync_interval = kBackgroundInterval.default_value;
    settings->retry_sync_interval = kRetryInterval.default_value;
    settings->time_format = SntpSettingTimeFormat24h;
}

// Returns false for a zone with no name or a name not in the table, so only a known name is
// written.
bool serialize_uzone(const SettingProviderSetting*, VeskString* out, const void* value) {
    const auto* zone = static_cast<const utz_zone_t*>(value);
    if (zone->name == nullptr) return false;
    utz_zone_t known;
    if (!utz_get_zone_by_name(zone->name, &known)) return false;
    vesk_string_set_str(out, zone->name);
    return true;
}

// An unknown name returns false and leaves `value` as it was; a match is copied whole.
bool deserialize_uzone(const SettingProviderSetting*, void* value, const VeskString* in) {
    utz_zone_t zone;
    if (!utz_get_zone_by_name(vesk_string_get_cstr(in), &zone)) return false;
    memcpy(value, &zone, sizeof zone);
    return true;
}

void sntp_settings_load(SntpSettingsV1* settings) {
    set_zone_default();
    setting_provider_load_file(sntp_settings_path, kSntpSettingsVersion, &sntp_v1_settings_root,
                               settings);
}

bool sntp_settings_save(const SntpSettingsV1* settings) {
    set_zone_default();
    return setting_provider_save_file(sntp_settings_path, kSntpSettingsVersion,
                                      &sntp_v1_settings_root, settings);
}

// Zones compare by their src field alone and the address by at most 64 bytes;
// sntp_set_settings_bounded uses this result to decide `saved`.
bool sntp_settings_equal(const SntpSettingsV1* a, const SntpSettingsV1* b) {
    return a->is_enabled == b->is_enabled &&
           strncmp(a->server_address, b->server_address, sizeof a->server_address) == 0 &&
           a->timezone.src == b->timezone.src && a->boot_delay == b->boot_delay &&
           a->background_sync_interval == b->background_sync_interval &&
           a->retry_sync_interval == b->retry_sync_interval && a->time_format == b->time_format;
}
