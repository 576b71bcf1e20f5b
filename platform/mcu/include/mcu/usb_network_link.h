// Port of the USB network's frames as the USB controller carries them, for the firmware's USB
// network interface until the USB device stack with its NCM function drives the controller: one
// Ethernet frame at a time (from the destination address on, without the frame check sequence),
// at most kMcuUsbNetworkLinkMaxFrame bytes (the NCM function's maximum segment).
//
// Frames for the device wait in the controller's receive queue; the USB high-speed interrupt
// (the OTG_HS line) is raised on each frame's arrival, so a handler that could not have the
// frames taken this time is asked again with the next one.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kMcuUsbNetworkLinkMaxFrame = 1514;

// Hands one frame to the computer's side. False when it is not taken: no computer attached, the
// frame is empty or over kMcuUsbNetworkLinkMaxFrame bytes (dropped and counted by the link), or
// the line is full.
bool mcu_usb_network_link_transmit(const uint8_t* frame, size_t size);
// Takes the next frame for the device into `buffer` and returns its size; 0 when none waits. A
// frame larger than `capacity` is dropped (and counted) and the next one taken.
size_t mcu_usb_network_link_receive(uint8_t* buffer, size_t capacity);
