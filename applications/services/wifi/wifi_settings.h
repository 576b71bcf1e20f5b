// The Wi-Fi service's settings: the last network that connected (WifiSettingsV1) in
// "/data/settings.json", kept by the settings provider, version 1. The root is anonymous, so
// "credentials" and "ip_config" stand directly in "values":
//
//   "credentials": "ssid" (at most 33 characters), "passphrase" (sealed, device_seal.h; a plain
//                  one of a hand-written file is read), "security" ("open", "wpa", "wpa2",
//                  "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"; read without regard to
//                  case; anything else reads as the default "open")
//   "ip_config":   "management" ("static" or "dhcp"), "type" ("v4" or "v6"), "ipv4" with
//                  "address", "mask", "gateway" (four numbers of 0 to 255; anything else reads as
//                  "0.0.0.0"), "ipv6" with "local", "global", "gateway" (written as "not
//                  implemented", never read into the addresses)
#pragma once

#include <stddef.h>

#include <toolbox/storage/setting_provider.h>

#include "wifi.h"

constexpr int kWifiSettingsVersion = 1;
extern const char wifi_settings_path[];  // "/data/settings.json"

typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettingsV1;

extern const SettingProviderSetting wifi_v1_settings_root;

// The texts of an enumeration, in value order (the setting's context).
typedef struct {
    const char* const* strings;
    size_t strings_count;
} EnumSettingContext;

// A one-byte enumeration as its text: false for a value not below the count. Reading compares
// without regard to case, first match; false when nothing matches.
bool enum_setting_serialize(const SettingProviderSetting* setting, VeskString* out,
                            const void* value);
bool enum_setting_deserialize(const SettingProviderSetting* setting, void* value,
                              const VeskString* in);
// An IPv4 address (WifiIpv4) as "a.b.c.d", first byte first; reading takes four numbers each at
// most 255 and nothing after them.
bool ipv4_serialize(const SettingProviderSetting* setting, VeskString* out, const void* value);
bool ipv4_deserialize(const SettingProviderSetting* setting, void* value, const VeskString* in);

// The defaults: no network, security open, DHCP, IPv4, all addresses 0.0.0.0.
void wifi_settings_defaults(WifiSettingsV1* settings);
// Reads the file, defaults standing in for what is missing or invalid.
void wifi_settings_load(WifiSettingsV1* settings);
// Validates and saves; false when refused or not written.
bool wifi_settings_save(const WifiSettingsV1* settings);
// Writes the defaults: the saved network is forgotten.
bool wifi_settings_reset(void);
