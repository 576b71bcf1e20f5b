// A simulated Ethernet link: carries whole frames (from the destination address on, without the
// frame check sequence) between the device's side of one of its interfaces and a back end that
// stands for the network beyond it.
//
//   device side   what the firmware's interface reaches the link through: the simulated USB
//                 host on the board's cable (usb_host_model.h), which unpacks the NCM function's
//                 blocks; the USB network link's model in its own tests; later the
//                 co-processor's model, whose Wi-Fi station carries the frames of the link's
//                 channel 2
//   back end      user-mode networking on the host (sim_link_backends.h: sim_link_open_user),
//                 a TAP device in a network namespace (sim_link_open_tap), or the other link of
//                 an in-process pair (sim_link_open_pair)
//
// Each link has its interface's bound on a frame (kSimLinkUsbMaxFrame for the USB network's NCM
// function, kSimLinkWifiMaxFrame for the co-processor link's payload): a frame over it is dropped
// and counted in whichever direction it travels, before it reaches the other side.
//
// Neither side may block in the other's call: the device side is called from the back end's
// thread, the back end from the device side's (which may be the firmware's context, through a
// port). A back end that cannot take a frame now drops it, as a busy line does; TCP resends.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The USB network: the NCM function's maximum segment (1514 bytes with the Ethernet header).
constexpr size_t kSimLinkUsbMaxFrame = 1514;
// The Wi-Fi station: one co-processor link payload (an IP MTU of 1005 plus the 14-byte header).
constexpr size_t kSimLinkWifiMaxFrame = 1019;

struct SimLink;

// The device side's receiver of frames from the back end (called from the back end's thread).
// False when it does not take the frame (counted as refused).
typedef bool (*SimLinkDeviceReceive)(void* context, const uint8_t* frame, size_t size);

// One line of a back end's report (sim_link_report).
typedef void (*SimLinkReportLine)(const char* line, void* context);

// The back end's operations: transmit takes a frame from the device side (without blocking;
// false when dropped), close stops the back end's thread and frees its state, report (optional)
// gives lines of what it has seen.
struct SimLinkBackend {
    const char* name;
    bool (*transmit)(void* state, const uint8_t* frame, size_t size);
    void (*close)(void* state);
    void (*report)(void* state, SimLinkReportLine line, void* context) = nullptr;
};

struct SimLinkCounters {
    uint64_t to_network;           // frames from the device side the back end took
    uint64_t to_device;            // frames from the back end the device side took
    uint64_t oversize_to_network;  // frames from the device side over the link's bound
    uint64_t oversize_to_device;   // frames from the back end over the link's bound
    uint64_t refused_to_network;   // frames the back end (or its absence) did not take
    uint64_t refused_to_device;    // frames the device side (or its absence) did not take
};

// A link named `name` (for messages) whose frames are at most `max_frame` bytes, with no back end
// and no device side yet.
SimLink* sim_link_alloc(const char* name, size_t max_frame);
// Closes the back end, then frees the link.
void sim_link_free(SimLink* link);

const char* sim_link_name(const SimLink* link);
size_t sim_link_max_frame(const SimLink* link);
SimLinkCounters sim_link_counters(const SimLink* link);
// The back end's report lines (none without a back end or a report).
void sim_link_report(SimLink* link, SimLinkReportLine line, void* context);

// Gives the link its back end (a back end already there is closed first). For the back ends'
// openers (sim_link_backends.h).
void sim_link_set_backend(SimLink* link, const SimLinkBackend* backend, void* state);
// Attaches the device side's receiver (null detaches; the call returns once no delivery uses the
// old one).
void sim_link_attach_device(SimLink* link, SimLinkDeviceReceive receive, void* context);

// A frame from the device side towards the network; false when dropped.
bool sim_link_from_device(SimLink* link, const uint8_t* frame, size_t size);
// A frame from the back end towards the device; false when dropped.
bool sim_link_to_device(SimLink* link, const uint8_t* frame, size_t size);
