// Port of the USB high-speed controller (OTG_HS) in device mode, at the level of its endpoint
// transfers: the pull-up that connects the device to the bus, the events the controller reports
// through the OTG_HS interrupt, the device address, endpoints opened and stalled, and transfers
// started on them.
//
// A transfer is whole: an IN transfer's bytes are taken when it starts (the controller's FIFO),
// and the host receives them as one transfer; an OUT transfer's buffer is filled when the host's
// data arrives and its TransferDone event gives the length (bytes beyond the armed length are
// lost). A host's OUT data waits in the controller (NAKed) until the endpoint is armed.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum class McuUsbDeviceEventType : uint8_t {
    BusReset,      // the host reset the bus; `high_speed` tells the speed it chose
    Setup,         // a set-up packet for endpoint 0 (`setup`)
    TransferDone,  // the transfer on `endpoint` ended with `length` bytes
    Suspend,       // the bus went idle
    Resume,        // the bus is active again
    Disconnect,    // the cable was pulled
};

struct McuUsbDeviceEvent {
    McuUsbDeviceEventType type;
    bool high_speed;
    uint8_t endpoint;
    uint16_t length;
    uint8_t setup[8];
};

// The pull-up on D+: on tells an attached host a device is there.
void mcu_usb_device_set_connected(bool connected);
// The next event the controller holds; false when none waits. From the OTG_HS interrupt.
bool mcu_usb_device_take_event(McuUsbDeviceEvent* event);
// The address the host gave in SET_ADDRESS (applied after the request's status stage).
void mcu_usb_device_set_address(uint8_t address);
// Opens endpoint `address` (bit 7: IN) of transfer type `type` (2 bulk, 3 interrupt).
void mcu_usb_device_endpoint_open(uint8_t address, uint8_t type, uint16_t max_packet);
// Closes every endpoint but endpoint 0 and forgets their transfers.
void mcu_usb_device_endpoints_close(void);
// Starts a transfer of `length` bytes on an open endpoint (endpoint 0 is always open); false when
// the endpoint is not open or has a transfer in progress.
bool mcu_usb_device_transfer(uint8_t address, uint8_t* buffer, uint16_t length);
// Stalls endpoint `address` (for endpoint 0, either address: the current control request in both
// directions, until the next set-up packet), or clears it.
void mcu_usb_device_set_stall(uint8_t address, bool stalled);
