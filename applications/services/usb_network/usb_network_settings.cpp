// The USB network's settings: the host name and the device's address.
#include <string.h>

#include <vesk_hal_version.h>

#include "usb_network.h"

namespace {

constexpr char kDefaultHostname[] = "vornbar";

struct Settings {
    UsbNetworkAddress address;
    const char* hostname;
};

Settings g_settings;

}  // namespace

void usb_network_settings_init(void) {
    g_settings.address = {{10, 0, 4, 20}, {255, 255, 255, 0}, {0, 0, 0, 0}};
    g_settings.hostname = kDefaultHostname;
}

void usb_network_settings_get_address(UsbNetworkAddress* address) {
    *address = g_settings.address;
}

const char* usb_network_settings_get_hostname(void) {
    return g_settings.hostname != nullptr ? g_settings.hostname : kDefaultHostname;
}

const uint8_t* usb_network_settings_get_mac_address(void) {
    return vesk_hal_version_get_usb_mac();
}
