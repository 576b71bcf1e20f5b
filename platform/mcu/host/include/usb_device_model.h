// Host model of the high-speed controller in device mode (mcu/usb_device.h), with the bus side a
// simulated USB host drives (platform/board: usb_host_model.h).
//
// Modelled: the pull-up, bus reset with the speed the host chose, set-up packets, whole IN and
// OUT transfers per endpoint (an OUT transfer from the host waits, NAKed, until the endpoint is
// armed; bytes past the armed length are lost), stalls (endpoint 0's cleared by the next set-up
// packet), suspend, resume and the cable pulled; every event the firmware is told of raises the
// OTG_HS interrupt. What the host receives reaches it through the board's event queue, a bus time
// (kUsbDeviceModelBusDelayNs) after the firmware started it. Left out: packets, their timing and
// retries, the controller's FIFOs and registers, isochronous endpoints, remote wake-up, link
// power management.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint64_t kUsbDeviceModelBusDelayNs = 20000;

// The host's side, called in model context (the board's event queue), never while the model's
// lock is held: the host may call the functions below from them.
struct UsbDeviceModelHost {
    void (*pullup)(void* context, bool on);  // the device's pull-up changed
    // An IN transfer ended (for endpoint 0x80: a data stage, or a status stage of length 0).
    void (*in_data)(void* context, uint8_t endpoint, const uint8_t* data, size_t size);
    // The device took the OUT transfer waiting on `endpoint` (a status stage too).
    void (*out_taken)(void* context, uint8_t endpoint);
    // The device stalled `endpoint` (endpoint 0: once per set-up packet).
    void (*stalled)(void* context, uint8_t endpoint);
};
// Attaches the host (null detaches).
void usb_device_model_set_host(const UsbDeviceModelHost* host, void* context);

// The bus side, from model context (plugging the cable in also from a model's power-on).
bool usb_device_model_pullup(void);
// The cable: pulled tells the firmware of the disconnect and forgets every transfer.
void usb_device_model_set_cable(bool plugged);
void usb_device_model_bus_reset(bool high_speed);
void usb_device_model_setup(const uint8_t setup[8]);
// An OUT transfer for `endpoint`; false when the cable is out, the endpoint is not open, or an
// earlier one still waits (wait for out_taken).
bool usb_device_model_out(uint8_t endpoint, const uint8_t* data, size_t size);
void usb_device_model_suspend(void);
void usb_device_model_resume(void);

struct UsbDeviceModelCounters {
    uint64_t events_lost;  // events for the firmware dropped at a full queue
    uint64_t out_truncated;
    uint8_t address;
};
UsbDeviceModelCounters usb_device_model_counters(void);
