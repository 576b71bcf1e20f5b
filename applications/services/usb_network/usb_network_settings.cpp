// The USB network's settings: the host name and the device's address, from the JSON file
// "/ext/data/settings/usb_network_settings.json" (the members "hostname", "ip" and "netmask";
// missing ones, and ones that are not strings or not addresses, keep their defaults).
#include <string.h>

#include <storage.h>
#include <toolbox/json_field.h>
#include <toolbox/storage/json_file.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk_hal_version.h>

#include "usb_network.h"

namespace {

constexpr char kTag[] = "UsbNetCfg";
constexpr char kPath[] = "/ext/data/settings/usb_network_settings.json";
constexpr char kDefaultHostname[] = "vornbar";

// Written only by usb_network_settings_init and read afterwards through the getters without a
// lock.
struct Settings {
    UsbNetworkAddress address;
    // The WebUSB landing page's length byte limits the name to kUsbNetworkHostnameMax.
    char hostname[kUsbNetworkHostnameMax + 1];
};

Settings g_settings;

// A member that is not text, or text that does not parse, leaves `*ip` as it was, because
// usb_network_parse_ip writes only on success.
void take_address(const cJSON* root, const char* name, UsbNetworkIp* ip) {
    const char* text = nullptr;
    if (json_field_read_text(root, name, &text) == JsonFieldStatusOk)
        usb_network_parse_ip(text, ip);
}

void usb_settings_load(void) {
    json_file_use_system_heap();
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    cJSON* root = nullptr;
    const JsonFileReadResult read = json_file_read(storage, kPath, &root);
    // The storage record is closed as soon as the file is read; only the parsed tree is used after
    // this.
    vesk_record_close(RECORD_STORAGE);
    // Any result other than a parsed file returns early and keeps every default.
    switch (read) {
        case JsonFileReadOk:
            break;
        case JsonFileReadMissing:
            return;
        case JsonFileReadEmpty:
            vesk_log_warn(kTag, "Settings file size is 0");
            return;
        case JsonFileReadOpenFailed:
        case JsonFileReadFailed:
        case JsonFileReadTooLarge:
            vesk_log_warn(kTag, "Failed to read settings file");
            return;
        case JsonFileReadNotJson:
            vesk_log_warn(kTag, "Failed to parse settings file");
            return;
    }
    // A name that is too long produces only a warning here; what the buffer then holds is up to
    // json_field_read_string.
    if (json_field_read_string(root, "hostname", g_settings.hostname, sizeof g_settings.hostname) ==
        JsonFieldStatusTooLong) {
        vesk_log_warn(kTag, "Hostname longer than %u characters", unsigned{kUsbNetworkHostnameMax});
    }
    // The gateway is never read from the file, so it stays 0.0.0.0.
    take_address(root, "ip", &g_settings.address.ip);
    take_address(root, "netmask", &g_settings.address.netmask);
    cJSON_Delete(root);
}

}  // namespace

void usb_network_settings_init(void) {
    // The defaults go in before loading, so any member the file lacks, or whose value is refused,
    // keeps them.
    g_settings.address = {{10, 0, 4, 20}, {255, 255, 255, 0}, {0, 0, 0, 0}};
    strcpy(g_settings.hostname, kDefaultHostname);
    usb_settings_load();
    const UsbNetworkIp& ip = g_settings.address.ip;
    const UsbNetworkIp& mask = g_settings.address.netmask;
    vesk_log_debug(kTag, "Hostname: %s", g_settings.hostname);
    vesk_log_debug(kTag, "IP: %d.%d.%d.%d", ip.a, ip.b, ip.c, ip.d);
    vesk_log_debug(kTag, "Netmask: %d.%d.%d.%d", mask.a, mask.b, mask.c, mask.d);
}

void usb_network_settings_get_address(UsbNetworkAddress* address) {
    *address = g_settings.address;
}

const char* usb_network_settings_get_hostname(void) {
    // An empty stored name, for example "hostname": "" in the file, gives the default instead.
    return g_settings.hostname[0] != '\0' ? g_settings.hostname : kDefaultHostname;
}

const uint8_t* usb_network_settings_get_mac_address(void) {
    // Comes from the hardware, not from the settings file.
    return vesk_hal_version_get_usb_mac();
}
