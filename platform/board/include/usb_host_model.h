// The computer at the other end of the board's USB cable: a simulated USB host on the high-speed
// controller's bus (usb_device_model.h) that enumerates the device as a real host does and, once
// the network function runs, carries Ethernet frames in NCM transfer blocks (NTB16) between the
// device and the network beyond it (a simulated link, platform/net).
//
// Enumeration, in order: bus reset at the chosen speed; the device descriptor (64 bytes asked
// for); SET_ADDRESS; the device descriptor; the configuration (9 bytes, then its whole length);
// the device qualifier; the other-speed configuration; the BOS (5 bytes, then whole); strings 0 to
// 6; the Microsoft OS 2.0 descriptor set and the WebUSB URL through the vendor codes the BOS
// names; requests a device must refuse (a vendor request with another index, an unknown vendor
// request, a class request to the device, configuration index 1); SET_CONFIGURATION 1;
// GET_NTB_PARAMETERS; SET_INTERFACE of the data interface to alternate setting 1. Each answer is
// kept in the dump, byte for byte, or as a stall.
//
// Each frame towards the device travels in a block of its own; blocks from the device are taken
// apart here, independently of the firmware's code, and every datagram in them is a frame for
// the network. Frames wait in a queue of kUsbHostModelQueueFrames while the device's endpoint is
// busy; more are dropped and counted.
//
// The board powers on with the cable in. Control channel: "usb attach", "usb detach", "usb
// suspend", "usb resume", "usb status", "usb dump", "usb speed high|full" (the next enumeration's
// speed).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// As a computer's network interface queues its frames (a Linux interface's default length).
constexpr size_t kUsbHostModelQueueFrames = 1000;

enum class UsbHostModelPhase : uint8_t {
    Detached,     // no cable
    WaitPullup,   // cable in, the device not yet on the bus
    Enumerating,  // requests of the enumeration in progress
    Running,      // configured, the data interface at alternate 1
    Suspended,    // the bus suspended by the host
    Failed,       // a request the device must answer was refused or malformed
};

struct UsbHostModelDumpEntry {
    std::string name;
    bool stalled;
    std::vector<uint8_t> data;
};

struct UsbHostModelStatus {
    UsbHostModelPhase phase;
    bool high_speed;
    bool network_connected;  // the function's connection notification said connected
    uint32_t enumerations;   // enumerations that reached Running
    uint64_t frames_to_device;
    uint64_t frames_from_device;
    uint64_t frames_dropped;     // the queue was full, or the device not running
    uint64_t bad_device_blocks;  // blocks from the device that did not parse
};

// A frame the device sent, for the network (model context); false when not taken.
typedef bool (*UsbHostModelFrameSink)(void* context, const uint8_t* frame, size_t size);
void usb_host_model_set_network(UsbHostModelFrameSink sink, void* context);

// From model context (a host thread, a board event, a control verb).
void usb_host_model_attach(void);
void usb_host_model_detach(void);
void usb_host_model_suspend(void);
void usb_host_model_resume(void);
void usb_host_model_set_high_speed(bool high_speed);
// A frame from the network for the device; false when dropped.
bool usb_host_model_send_frame(const uint8_t* frame, size_t size);
// A block as it stands (for tests of the device's checks); false when dropped.
bool usb_host_model_send_block(const uint8_t* block, size_t size);

// From any thread.
UsbHostModelStatus usb_host_model_status(void);
std::vector<UsbHostModelDumpEntry> usb_host_model_dump(void);
