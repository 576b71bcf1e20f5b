// Host model behind the USB network link port (mcu/usb_network_link.h): the controller's queue of
// frames for the device and its line to the computer's side, where a simulated link
// (platform/net/sim_link.h) or a test attaches.
//
// Modelled: a receive queue of kUsbNetworkLinkModelQueueFrames frames (a frame arriving at a full
// queue is dropped and counted, as a controller without a free buffer drops it), the OTG_HS
// interrupt raised on each frame's arrival, frames over the link's maximum
// refused in both directions and counted. Left out: USB itself (enumeration, NTB blocks, the
// bus's timing), which the USB device stack's own models bring.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kUsbNetworkLinkModelQueueFrames = 256;

// The computer's side: takes a frame the device transmitted (from the firmware's context: it must
// not block); false when it does not take it.
typedef bool (*UsbNetworkLinkModelPeer)(void* context, const uint8_t* frame, size_t size);
// Attaches the computer's side (null detaches; the call returns once no transmit uses the old
// one).
void usb_network_link_model_set_peer(UsbNetworkLinkModelPeer peer, void* context);

// A frame from the computer's side for the device, from model context (a host thread). False
// when dropped: empty, over the maximum, or the queue full.
bool usb_network_link_model_deliver(const uint8_t* frame, size_t size);

struct UsbNetworkLinkModelCounters {
    uint64_t delivered;         // frames queued for the device
    uint64_t transmitted;       // frames the device sent that the computer's side took
    uint64_t dropped_full;      // frames for the device that found the queue full
    uint64_t dropped_oversize;  // frames over the maximum, either way
    uint64_t dropped_no_peer;   // frames the device sent that no computer's side took
};
UsbNetworkLinkModelCounters usb_network_link_model_counters(void);
