// The table of the mirrored services and their characteristics; the UART services' init.
#include "ble_services.h"

namespace {

// Each row gives the characteristic's intercom index, its value size in bytes as the header's
// table lists it (0 for these three), a third field that is 0 in every table here, and its name.
constexpr BleCharacteristicDescriptor kDeviceInfo[] = {
    {BleDeviceInfoSerialNumber, 0, 0, "Serial Number"},
    {BleDeviceInfoHardwareRevision, 0, 0, "Hardware Revision"},
    {BleDeviceInfoSoftwareRevision, 0, 0, "Software Revision"},
};
constexpr BleCharacteristicDescriptor kBattery[] = {
    {BleBatteryLevel, 1, 0, "Battery Level"},
    {BleBatteryStatus, 3, 0, "Battery Status"},
};
// The 4-byte "Uart Cnt" entry is what ble_uart_session_set_value writes and
// ble_uart_set_session_callback watches, and it exists only on the Nordic UART.
constexpr BleCharacteristicDescriptor kNordicUart[] = {
    {BleUartRx, 237, 0, "Uart Rx"},
    {BleUartTx, 237, 0, "Uart Tx"},
    {BleUartCnt, 4, 0, "Uart Cnt"},
};
// This table has no counter characteristic, so only Rx and Tx are reachable on the HM10 channel.
constexpr BleCharacteristicDescriptor kHm10Uart[] = {
    {BleUartRx, 100, 0, "HM10 Rx"},
    {BleUartTx, 100, 0, "HM10 Tx"},
};
constexpr BleCharacteristicDescriptor kDeviceEvents[] = {
    {BleDeviceEventFlags, 4, 0, "Event Flags"},
};

// Takes the length from the array type at compile time, so a row's characteristic count always
// matches its table.
template <size_t N>
constexpr uint8_t count(const BleCharacteristicDescriptor (&)[N]) {
    return static_cast<uint8_t>(N);
}

}  // namespace

// The rows follow the BleServiceIndex order, and each carries its own index. Only Battery is
// marked BleServiceInitMethodLocal. The last field is the service's run step, and it is null for
// the three services without one.
const BleServiceDescriptor ble_service_descriptors[BleServiceIndexCount] = {
    {BleServiceIndexDeviceInfo, count(kDeviceInfo), BleServiceInitMethodRemote, kDeviceInfo,
     "Device Information", ble_service_device_info_init, nullptr},
    {BleServiceIndexBattery, count(kBattery), BleServiceInitMethodLocal, kBattery,
     "Battery Service", ble_service_battery_init, ble_service_battery_run},
    {BleServiceIndexNordicUart, count(kNordicUart), BleServiceInitMethodRemote, kNordicUart,
     "Nordic UART", ble_service_uart_init, nullptr},
    {BleServiceIndexHm10Uart, count(kHm10Uart), BleServiceInitMethodRemote, kHm10Uart, "HM10 UART",
     ble_service_uart_init, nullptr},
    {BleServiceIndexDeviceEvents, count(kDeviceEvents), BleServiceInitMethodRemote, kDeviceEvents,
     "Device Events", ble_service_device_events_init, ble_service_device_events_run},
};

// Does nothing and reports success. Both UART rows share this step.
bool ble_service_uart_init(BleServiceObject*) {
    return true;
}
