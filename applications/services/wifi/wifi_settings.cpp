// The Wi-Fi service's settings file through the settings provider; see wifi_settings.h.
#include "wifi_settings.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <iterator>

#include <device_seal.h>

const char wifi_settings_path[] = "/data/settings.json";

namespace {

// The same purpose text is passed to seal and to unseal, so changing it makes saved passphrases
// unreadable.
constexpr char kSealPurpose[] = "wifi/passphrase";
// This text is written in place of any IPv6 address.
constexpr char kIpv6Text[] = "not implemented";

constexpr const char* kSecurityNames[] = {"open",           "wpa",  "wpa2",           "wep",
                                          "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};
constexpr const char* kManagementNames[] = {"static", "dhcp"};
constexpr const char* kTypeNames[] = {"v4", "v6"};
// The names follow WifiSecurityMode's order up to Unsupported. Adding a mode below Unsupported
// without a name fails to compile.
static_assert(std::size(kSecurityNames) == WifiSecurityModeUnsupported);

// For each map, a name's index in its array is the stored enum value.
EnumSettingContext security_mode_map = {kSecurityNames, std::size(kSecurityNames)};
EnumSettingContext management_map = {kManagementNames, std::size(kManagementNames)};
EnumSettingContext type_map = {kTypeNames, std::size(kTypeNames)};

// A passphrase with no terminating zero within kWifiPassphraseSize bytes is refused. Otherwise
// only its sealed form is written, never the plain text.
bool passphrase_serialize(const SettingProviderSetting*, VeskString* out, const void* value) {
    const auto* passphrase = static_cast<const char*>(value);
    if (memchr(passphrase, 0, kWifiPassphraseSize) == nullptr) return false;
    device_seal(kSealPurpose, passphrase, out);
    return true;
}

// At most kWifiPassphraseSize - 1 bytes are unsealed. On success the field is zero-filled before
// the copy, so it is always terminated. On failure the field keeps whatever it held.
bool passphrase_deserialize(const SettingProviderSetting*, void* value, const VeskString* in) {
    VeskString* text = vesk_string_alloc();
    const bool ok =
        device_unseal(kSealPurpose, vesk_string_get_cstr(in), kWifiPassphraseSize - 1, text) &&
        vesk_string_size(text) < kWifiPassphraseSize;
    if (ok) {
        memset(value, 0, kWifiPassphraseSize);
        memcpy(value, vesk_string_get_cstr(text), vesk_string_size(text));
    }
    vesk_string_reset(text);
    vesk_string_free(text);
    return ok;
}

// Whether the texts are equal without regard to case (ASCII letters).
bool equal_ignoring_case(const char* a, const char* b) {
    // The loop stops at the first terminator, and the texts are equal only if both end there. For
    // example, "WPA2" and "wpa2" match, but "wpa" and "wpa2" do not.
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

bool ipv6_serialize(const SettingProviderSetting*, VeskString* out, const void*) {
    vesk_string_set_str(out, kIpv6Text);
    return true;
}

// Any text; the addresses stay as they were.
bool ipv6_deserialize(const SettingProviderSetting*, void*, const VeskString*) {
    return true;
}

// These defaults match what wifi_settings_defaults sets.
const uint8_t kSecurityDefault = WifiSecurityModeOpen;
const uint8_t kManagementDefault = WifiIpManagementDynamic;
const uint8_t kTypeDefault = WifiIpTypeV4;
const WifiIpv4 kIpv4Default = {0};
const WifiIpv6 kIpv6Default = {};
const char kPassphraseDefault[kWifiPassphraseSize] = {};

const SettingProviderSettingStringInterface kSsid = {"", nullptr, kWifiSsidSize};
const SettingProviderSettingCustomInterface kPassphrase = {
    kPassphraseDefault, passphrase_serialize, passphrase_deserialize, kWifiPassphraseSize};
// Each enum is stored in one byte, and the static_assert below checks that size.
const SettingProviderSettingCustomInterface kEnum[] = {
    {&kSecurityDefault, enum_setting_serialize, enum_setting_deserialize, 1},
    {&kManagementDefault, enum_setting_serialize, enum_setting_deserialize, 1},
    {&kTypeDefault, enum_setting_serialize, enum_setting_deserialize, 1},
};
const SettingProviderSettingCustomInterface kIpv4 = {&kIpv4Default, ipv4_serialize,
                                                     ipv4_deserialize, sizeof(WifiIpv4)};
const SettingProviderSettingCustomInterface kIpv6 = {&kIpv6Default, ipv6_serialize,
                                                     ipv6_deserialize, sizeof(WifiIpv6)};

static_assert(sizeof(WifiSecurityMode) == 1 && sizeof(WifiIpManagement) == 1 &&
              sizeof(WifiIpType) == 1);

constexpr auto kCustom = SettingProviderSettingTypeCustom;

// Each member names its field by offset within WifiCredentials. The enums carry their name map as
// the context, which enum_setting_serialize reads.
const SettingProviderSetting kCredentials[] = {
    {"ssid", &kSsid, nullptr, offsetof(WifiCredentials, ssid), SettingProviderSettingTypeString,
     false},
    {"passphrase", &kPassphrase, nullptr, offsetof(WifiCredentials, passphrase), kCustom, true},
    {"security", &kEnum[0], &security_mode_map, offsetof(WifiCredentials, security_mode), kCustom,
     false},
};
const SettingProviderSetting kIpv4Members[] = {
    {"address", &kIpv4, nullptr, offsetof(WifiIpv4Settings, address), kCustom, false},
    {"mask", &kIpv4, nullptr, offsetof(WifiIpv4Settings, mask), kCustom, false},
    {"gateway", &kIpv4, nullptr, offsetof(WifiIpv4Settings, gateway), kCustom, false},
};
const SettingProviderSetting kIpv6Members[] = {
    {"local", &kIpv6, nullptr, offsetof(WifiIpv6Settings, local), kCustom, false},
    {"global", &kIpv6, nullptr, offsetof(WifiIpv6Settings, global), kCustom, false},
    {"gateway", &kIpv6, nullptr, offsetof(WifiIpv6Settings, gateway), kCustom, false},
};
const SettingProviderSettingStructureInterface kIpv4Structure = {kIpv4Members,
                                                                 std::size(kIpv4Members), nullptr};
const SettingProviderSettingStructureInterface kIpv6Structure = {kIpv6Members,
                                                                 std::size(kIpv6Members), nullptr};
// "ipv4" and "ipv6" nest structures whose members are offsets within WifiIpv4Settings and
// WifiIpv6Settings.
const SettingProviderSetting kIpConfig[] = {
    {"management", &kEnum[1], &management_map, offsetof(WifiIpConfig, mgmt), kCustom, false},
    {"type", &kEnum[2], &type_map, offsetof(WifiIpConfig, type), kCustom, false},
    {"ipv4", &kIpv4Structure, nullptr, offsetof(WifiIpConfig, ip4),
     SettingProviderSettingTypeStructure, false},
    {"ipv6", &kIpv6Structure, nullptr, offsetof(WifiIpConfig, ip6),
     SettingProviderSettingTypeStructure, false},
};
const SettingProviderSettingStructureInterface kCredentialsStructure = {
    kCredentials, std::size(kCredentials), nullptr};
const SettingProviderSettingStructureInterface kIpConfigStructure = {kIpConfig,
                                                                     std::size(kIpConfig), nullptr};
const SettingProviderSetting kRootMembers[] = {
    {"credentials", &kCredentialsStructure, nullptr, offsetof(WifiSettingsV1, credentials),
     SettingProviderSettingTypeStructure, false},
    {"ip_config", &kIpConfigStructure, nullptr, offsetof(WifiSettingsV1, ip_config),
     SettingProviderSettingTypeStructure, false},
};
const SettingProviderSettingStructureInterface kRoot = {kRootMembers, std::size(kRootMembers),
                                                        nullptr};

}  // namespace

// The root has no name and offset 0, so it covers the whole WifiSettingsV1.
const SettingProviderSetting wifi_v1_settings_root = {
    nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

// An index past the name list fails rather than reading out of bounds. For example, management 1
// writes "dhcp".
bool enum_setting_serialize(const SettingProviderSetting* setting, VeskString* out,
                            const void* value) {
    const auto* context = static_cast<const EnumSettingContext*>(setting->context);
    const uint8_t index = *static_cast<const uint8_t*>(value);
    if (index >= context->strings_count) return false;
    vesk_string_set_str(out, context->strings[index]);
    return true;
}

// Names match case-insensitively, and the first match wins, so "DHCP" stores 1. Unknown text fails
// and leaves the value as it was.
bool enum_setting_deserialize(const SettingProviderSetting* setting, void* value,
                              const VeskString* in) {
    const auto* context = static_cast<const EnumSettingContext*>(setting->context);
    for (size_t i = 0; i < context->strings_count; ++i) {
        if (equal_ignoring_case(vesk_string_get_cstr(in), context->strings[i])) {
            *static_cast<uint8_t*>(value) = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

bool ipv4_serialize(const SettingProviderSetting*, VeskString* out, const void* value) {
    const auto* ip = static_cast<const WifiIpv4*>(value);
    vesk_string_printf(out, "%hhu.%hhu.%hhu.%hhu", ip->bytes[0], ip->bytes[1], ip->bytes[2],
                       ip->bytes[3]);
    return true;
}

bool ipv4_deserialize(const SettingProviderSetting*, void* value, const VeskString* in) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char rest = 0;
    if (sscanf(vesk_string_get_cstr(in), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4) return false;
    // A part above 255 fails. This includes a negative part, which %u wraps to a large unsigned
    // value.
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    auto* ip = static_cast<WifiIpv4*>(value);
    ip->bytes[0] = static_cast<uint8_t>(a);
    ip->bytes[1] = static_cast<uint8_t>(b);
    ip->bytes[2] = static_cast<uint8_t>(c);
    ip->bytes[3] = static_cast<uint8_t>(d);
    return true;
}

// The defaults are zero-filled first; then security Open, management DHCP and type v4 are set.
void wifi_settings_defaults(WifiSettingsV1* settings) {
    memset(settings, 0, sizeof *settings);
    settings->credentials.security_mode = WifiSecurityModeOpen;
    settings->ip_config.mgmt = WifiIpManagementDynamic;
    settings->ip_config.type = WifiIpTypeV4;
}

void wifi_settings_load(WifiSettingsV1* settings) {
    // Defaults are filled before the file is read. The load's outcome is not reported to the
    // caller.
    wifi_settings_defaults(settings);
    setting_provider_load_file(wifi_settings_path, kWifiSettingsVersion, &wifi_v1_settings_root,
                               settings);
}

bool wifi_settings_save(const WifiSettingsV1* settings) {
    return setting_provider_save_file(wifi_settings_path, kWifiSettingsVersion,
                                      &wifi_v1_settings_root, settings);
}

// A provider is made on the path without a data buffer, and the root's defaults are applied. The
// result is whether closing it wrote the file.
bool wifi_settings_reset(void) {
    SettingProvider* provider =
        setting_provider_alloc(wifi_settings_path, kWifiSettingsVersion, nullptr, 0);
    setting_provider_open(provider);
    setting_provider_reset(provider, &wifi_v1_settings_root, nullptr);
    const bool written = setting_provider_close(provider);
    setting_provider_free(provider);
    return written;
}
