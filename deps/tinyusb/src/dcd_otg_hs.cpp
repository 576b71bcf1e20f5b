// The controller driver over the high-speed controller's port (mcu/usb_device.h): the port's
// events become the core's, its transfers and stalls are the port's.
#include <mcu/usb_device.h>
#include <string.h>

#include "dcd.h"

void dcd_init(uint8_t rhport) {
    dcd_connect(rhport);
}

void dcd_connect(uint8_t) {
    mcu_usb_device_set_connected(true);
}

void dcd_disconnect(uint8_t) {
    mcu_usb_device_set_connected(false);
}

void dcd_int_handler(uint8_t rhport) {
    McuUsbDeviceEvent e;
    while (mcu_usb_device_take_event(&e)) {
        dcd_event_t event = {};
        event.rhport = rhport;
        switch (e.type) {
            case McuUsbDeviceEventType::BusReset:
                event.event_id = DCD_EVENT_BUS_RESET;
                event.bus_reset.speed = e.high_speed ? TUSB_SPEED_HIGH : TUSB_SPEED_FULL;
                break;
            case McuUsbDeviceEventType::Setup:
                event.event_id = DCD_EVENT_SETUP_RECEIVED;
                memcpy(&event.setup_received, e.setup, sizeof e.setup);
                break;
            case McuUsbDeviceEventType::TransferDone:
                event.event_id = DCD_EVENT_XFER_COMPLETE;
                event.xfer_complete.ep_addr = e.endpoint;
                event.xfer_complete.len = e.length;
                break;
            case McuUsbDeviceEventType::Suspend:
                event.event_id = DCD_EVENT_SUSPEND;
                break;
            case McuUsbDeviceEventType::Resume:
                event.event_id = DCD_EVENT_RESUME;
                break;
            case McuUsbDeviceEventType::Disconnect:
                event.event_id = DCD_EVENT_UNPLUGGED;
                break;
        }
        dcd_event_handler(&event, true);
    }
}

void dcd_set_address(uint8_t, uint8_t dev_addr) {
    mcu_usb_device_set_address(dev_addr);
}

bool dcd_edpt_open(uint8_t, const tusb_desc_endpoint_t* desc) {
    mcu_usb_device_endpoint_open(desc->bEndpointAddress, desc->bmAttributes & 3,
                                 desc->wMaxPacketSize);
    return true;
}

void dcd_edpt_close_all(uint8_t) {
    mcu_usb_device_endpoints_close();
}

bool dcd_edpt_xfer(uint8_t, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes) {
    return mcu_usb_device_transfer(ep_addr, buffer, total_bytes);
}

void dcd_edpt_stall(uint8_t, uint8_t ep_addr) {
    // Endpoint 0's stall refuses the control request in both directions at once: the core asks
    // for each direction, and only the IN one reaches the controller, so that a host that moves
    // on at the first refusal never sees a second one meant for the request before.
    if (ep_addr == 0x00) return;
    mcu_usb_device_set_stall(ep_addr, true);
}

void dcd_edpt_clear_stall(uint8_t, uint8_t ep_addr) {
    mcu_usb_device_set_stall(ep_addr, false);
}
