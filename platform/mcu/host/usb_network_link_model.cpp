// Host model of the USB network link port (see usb_network_link_model.h).
#include "usb_network_link_model.h"

#include <string.h>

#include <array>
#include <mutex>

#include <mcu/usb_network_link.h>
#include "sim_context.h"

#include "irq_ctrl.h"
#include "sim_model.h"

namespace {

// The interrupt controller line that deliver raises once a frame is queued.
constexpr uint32_t kOtgHsLine = 73;

// One queued frame; only the first size bytes of data are valid.
struct Frame {
    uint16_t size;
    std::array<uint8_t, kMcuUsbNetworkLinkMaxFrame> data;
};

// The queue is a ring: head is the oldest frame and count frames follow it. For example, with 4
// slots, head 3 and count 2, the next frame goes to slot (3 + 2) % 4 = 1. The peer has its own
// mutex, so a transmit never holds the queue lock while it calls out.
struct State {
    std::mutex mutex;  // the queue and the counters
    std::array<Frame, kUsbNetworkLinkModelQueueFrames> queue;
    size_t head = 0;
    size_t count = 0;
    UsbNetworkLinkModelCounters counters = {};
    std::mutex peer_mutex;  // held while a transmit uses the peer
    UsbNetworkLinkModelPeer peer = nullptr;
    void* peer_context = nullptr;
};

// A function-local static, built on the first call and shared by every entry point.
State& state() {
    static State s;
    return s;
}

// Power-on empties the queue but keeps the counters and the peer.
void usb_network_link_power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.head = 0;
    s.count = 0;
}

}  // namespace

SIM_MODEL(usb_network_link_model) = {
    .name = "usb_network_link",
    .after = {"irq_ctrl"},
    .power_on = usb_network_link_power_on,
};

void usb_network_link_model_set_peer(UsbNetworkLinkModelPeer peer, void* context) {
    State& s = state();
    std::lock_guard lk(s.peer_mutex);
    s.peer = peer;
    s.peer_context = context;
}

bool usb_network_link_model_deliver(const uint8_t* frame, size_t size) {
    sim_require_model_context("usb_network_link_model_deliver");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        // A size of 0 counts as oversize too.
        if (size == 0 || size > kMcuUsbNetworkLinkMaxFrame) {
            ++s.counters.dropped_oversize;
            return false;
        }
        if (s.count == s.queue.size()) {
            ++s.counters.dropped_full;
            return false;
        }
        Frame& f = s.queue[(s.head + s.count) % s.queue.size()];
        f.size = static_cast<uint16_t>(size);
        memcpy(f.data.data(), frame, size);
        ++s.count;
        ++s.counters.delivered;
    }
    // The line is raised only after the lock is released, because receive takes the same
    // non-recursive mutex.
    irq_ctrl_raise(kOtgHsLine);
    return true;
}

UsbNetworkLinkModelCounters usb_network_link_model_counters(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.counters;
}

bool mcu_usb_network_link_transmit(const uint8_t* frame, size_t size) {
    State& s = state();
    if (size == 0 || size > kMcuUsbNetworkLinkMaxFrame) {
        std::lock_guard lk(s.mutex);
        ++s.counters.dropped_oversize;
        return false;
    }
    bool taken = false;
    {
        std::lock_guard lk(s.peer_mutex);
        // With no peer, or a peer that returns false, taken stays false and the frame counts as
        // dropped_no_peer.
        if (s.peer != nullptr) taken = s.peer(s.peer_context, frame, size);
    }
    std::lock_guard lk(s.mutex);
    if (taken) {
        ++s.counters.transmitted;
    } else {
        ++s.counters.dropped_no_peer;
    }
    return taken;
}

size_t mcu_usb_network_link_receive(uint8_t* buffer, size_t capacity) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    while (s.count > 0) {
        const Frame& f = s.queue[s.head];
        // The frame leaves the queue before its size is checked, so a frame larger than capacity
        // is dropped and the loop tries the next one. Returns 0 once the queue is empty.
        s.head = (s.head + 1) % s.queue.size();
        --s.count;
        if (f.size > capacity) {
            ++s.counters.dropped_oversize;
            continue;
        }
        memcpy(buffer, f.data.data(), f.size);
        return f.size;
    }
    return 0;
}
