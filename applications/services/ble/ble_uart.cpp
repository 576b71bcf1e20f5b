// The UART services' calls over the Nordic UART and HM10 UART mirrors.
#include <vesk/core/check.h>

#include "ble_i.h"
#include "ble_services.h"

namespace {

// Any channel below 2 is accepted. BleUartChannelNordic selects the Nordic UART mirror, and every
// other channel selects the HM10 mirror.
BleServiceObject* uart(Ble* ble, uint8_t channel) {
    vesk_check(ble != nullptr && channel < 2);
    return ble->services[channel == BleUartChannelNordic ? BleServiceIndexNordicUart
                                                         : BleServiceIndexHm10Uart];
}

}  // namespace

// Sends by writing the bytes into the mirror's Tx characteristic.
bool ble_uart_tx_data(Ble* ble, uint8_t channel, const uint8_t* data, size_t size) {
    return ble_service_write_data(uart(ble, channel), BleUartTx, data, size);
}

// Incoming bytes are delivered as updates of the Rx characteristic.
void ble_uart_set_rx_callback(Ble* ble, uint8_t channel, BleUartDataCallback callback,
                              void* context) {
    ble_service_register_update_callback(uart(ble, channel), BleUartRx, callback, context);
}

void ble_uart_set_tx_done_callback(Ble* ble, uint8_t channel, BleUartTxDoneCallback callback,
                                   void* context) {
    ble_service_register_transmission_done_callback(uart(ble, channel), BleUartTx, callback,
                                                    context);
}

// There is no channel argument, because the session counter lives only on the Nordic UART.
void ble_uart_set_session_callback(Ble* ble, BleUartDataCallback callback, void* context) {
    ble_service_register_update_callback(uart(ble, BleUartChannelNordic), BleUartCnt, callback,
                                         context);
}

// Splits the value into little-endian bytes: 0x01020304 is written as 04 03 02 01.
bool ble_uart_session_set_value(Ble* ble, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return ble_service_write_data(uart(ble, BleUartChannelNordic), BleUartCnt, bytes, sizeof bytes);
}

bool ble_is_peer_paired(Ble* ble) {
    vesk_check(ble != nullptr);
    // An acquire load, so a caller sees the pairing state another thread last stored without
    // taking a lock.
    return __atomic_load_n(&ble->pairing, __ATOMIC_ACQUIRE) == BlePairingStatePaired;
}
