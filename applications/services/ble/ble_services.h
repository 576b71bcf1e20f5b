// The five mirrored services, in index order, and the characteristics' intercom indices:
//   0 "Device Information": "Serial Number", "Hardware Revision", "Software Revision" (from the
//     device information's "u5_hardware_uid", "u5_firmware_target", "u5_firmware_commit");
//   1 "Battery Service": "Battery Level" (1 byte, percent), "Battery Status" (3 bytes, the
//     Battery Level Status format), following the power service's events;
//   2 "Nordic UART": "Uart Rx" 237, "Uart Tx" 237, "Uart Cnt" 4 (the HTTP relay's);
//   3 "HM10 UART": "HM10 Rx" 100, "HM10 Tx" 100;
//   4 "Device Events": "Event Flags" (4 bytes; bit 0: the device's name changed), each value
//     confirmed within 500 ms or its flags go out again with the next ("Events restored").
#pragma once

#include <stdint.h>

#include "ble_service.h"

extern const BleServiceDescriptor ble_service_descriptors[BleServiceIndexCount];

enum : uint16_t {
    BleDeviceInfoSerialNumber = 0,
    BleDeviceInfoHardwareRevision = 1,
    BleDeviceInfoSoftwareRevision = 2,
};
enum : uint16_t { BleBatteryLevel = 0, BleBatteryStatus = 1 };
enum : uint16_t { BleUartRx = 0, BleUartTx = 1, BleUartCnt = 2 };
enum : uint16_t { BleDeviceEventFlags = 0 };

// The flag bits of "Event Flags".
inline constexpr uint32_t kBleDeviceEventNameChanged = 1u << 0;

// The Battery Level Status power-state bits (bytes 1-2 of "Battery Status").
struct BleBatteryPowerInput {
    bool battery_present;
    bool external_power;  // USB power present
    bool charging;
};
uint16_t ble_battery_power_state(const BleBatteryPowerInput& input);

// The services' own steps (ble_service_*.cpp).
bool ble_service_device_info_init(BleServiceObject* service);
bool ble_service_battery_init(BleServiceObject* service);
bool ble_service_battery_run(BleServiceObject* service);
bool ble_service_uart_init(BleServiceObject* service);
bool ble_service_device_events_init(BleServiceObject* service);
bool ble_service_device_events_run(BleServiceObject* service);
