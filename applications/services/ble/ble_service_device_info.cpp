// The Device Information service: its three values from the device information properties.
#include <string.h>

#include <vesk_hal_info.h>

#include "ble_services.h"

namespace {

struct Wanted {
    const char* key;
    uint16_t index;
};
// Maps each device information property to the characteristic it fills; properties with other keys
// are ignored.
constexpr Wanted kWanted[] = {
    {"u5_hardware_uid", BleDeviceInfoSerialNumber},
    {"u5_firmware_target", BleDeviceInfoHardwareRevision},
    {"u5_firmware_commit", BleDeviceInfoSoftwareRevision},
};

}  // namespace

// Stores each wanted property's value as it is reported. A refused value makes the init fail, but
// the remaining properties are still stored.
bool ble_service_device_info_init(BleServiceObject* service) {
    bool ok = true;
    struct Context {
        BleServiceObject* service;
        bool* ok;
    } context{service, &ok};
    vesk_hal_info_get(
        [](const char* key, const char* value, bool, void* data) {
            auto* c = static_cast<Context*>(data);
            for (const Wanted& w : kWanted) {
                if (strcmp(key, w.key) != 0) continue;
                // Length capped at UINT8_MAX, the most a characteristic here can hold; no
                // terminating null is stored.
                const size_t size = strnlen(value, UINT8_MAX);
                if (!ble_service_set_value(c->service, w.index,
                                           reinterpret_cast<const uint8_t*>(value), size))
                    *c->ok = false;
            }
        },
        '_', &context);
    return ok;
}
