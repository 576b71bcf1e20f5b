// Host model of the high-speed controller in device mode (see usb_device_model.h).
#include "usb_device_model.h"

#include <string.h>

#include <array>
#include <mutex>

#include <mcu/usb_device.h>

#include "irq_ctrl.h"
#include "sim_context.h"
#include "sim_events.h"
#include "sim_model.h"

namespace {

// Interrupt line raised after each event is queued; the firmware then drains the queue with
// mcu_usb_device_take_event.
constexpr uint32_t kOtgHsLine = 73;
constexpr size_t kEventQueueLength = 64;
constexpr size_t kEndpoints = 16;
// The longest transfer the model carries in one piece.
constexpr size_t kMaxTransfer = 4096;

struct Endpoint {
    uint8_t address;
    bool open;
    bool stalled;
    // Set while the firmware has a transfer armed on this endpoint that has not yet completed.
    bool busy;
    // IN: the bytes of the transfer in progress. OUT: the firmware's armed buffer, and the
    // host's transfer waiting for it. Fixed storage: the port runs in firmware context, which
    // allocates nothing of the host's.
    uint8_t* buffer;
    // OUT only: the capacity of the firmware's armed buffer, to which out_fill truncates the
    // host's data.
    uint16_t length;
    // OUT only: the host's data sits in the payload, waiting for the firmware to arm a buffer.
    bool out_waiting;
    size_t data_size;  // of the endpoint's payload (State::payloads)
};

struct State {
    std::mutex mutex;
    bool pullup = false;
    bool cable = false;
    uint8_t address = 0;
    // Keeps a stall on endpoint 0 to one report to the host until the next setup packet clears it.
    bool ep0_stall_reported = false;
    std::array<std::array<Endpoint, 2>, kEndpoints> endpoints;
    // The endpoints' transfer bytes, apart from their state: a bus reset then touches the pages
    // of the states alone, not a page of each endpoint's 4 KiB.
    std::array<std::array<std::array<uint8_t, kMaxTransfer>, 2>, kEndpoints> payloads;
    std::array<McuUsbDeviceEvent, kEventQueueLength> events;
    size_t event_head = 0;
    // Events in the ring buffer, oldest at event_head; at most kEventQueueLength.
    size_t event_count = 0;
    UsbDeviceModelCounters counters = {};
    const UsbDeviceModelHost* host = nullptr;
    void* host_context = nullptr;
};

State& state() {
    static State s;
    return s;
}

// An endpoint address's entry in a table of the endpoints: by number, then OUT (0) or IN (1).
template <typename T>
T& entry_of(std::array<std::array<T, 2>, kEndpoints>& table, uint8_t address) {
    // Bits 4 to 6 of the address are ignored: 0x81 selects [1][1] (endpoint 1 IN), 0x02 selects
    // [2][0] (endpoint 2 OUT).
    return table[address & 0x0f][(address & 0x80) ? 1 : 0];
}

Endpoint& endpoint(State& s, uint8_t address) {
    return entry_of(s.endpoints, address);
}

uint8_t* payload(State& s, uint8_t address) {
    return entry_of(s.payloads, address).data();
}

// Drops both sides of a transfer but leaves open and stalled as they were.
void forget_transfer(Endpoint& ep) {
    ep.busy = false;
    ep.buffer = nullptr;
    ep.length = 0;
    ep.out_waiting = false;
    ep.data_size = 0;
}

void reset_endpoints(State& s) {
    for (size_t n = 0; n < kEndpoints; ++n) {
        for (size_t d = 0; d < 2; ++d) {
            Endpoint& ep = s.endpoints[n][d];
            ep.address = static_cast<uint8_t>(n | (d ? 0x80 : 0));
            // After a reset only endpoint 0, in both directions, is open; the firmware reopens the
            // rest.
            ep.open = n == 0;
            ep.stalled = false;
            forget_transfer(ep);
        }
    }
}

// Queues an event for the firmware (the caller raises the line once the lock is released).
void push(State& s, const McuUsbDeviceEvent& e) {
    // When the ring is full the new event is dropped and counted in events_lost; the queued ones
    // are kept.
    if (s.event_count == kEventQueueLength) {
        ++s.counters.events_lost;
        return;
    }
    // Writes just past the last queued event, wrapping: with head 60 and count 10 the event lands
    // in slot 6.
    s.events[(s.event_head + s.event_count) % kEventQueueLength] = e;
    ++s.event_count;
}

McuUsbDeviceEvent event_of(McuUsbDeviceEventType type) {
    McuUsbDeviceEvent e = {};
    e.type = type;
    return e;
}

void power_on() {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.pullup = false;
    s.address = 0;
    // Zeroing the count empties the queue; the head can stay where it is.
    s.event_count = 0;
    reset_endpoints(s);
}

// The host's callbacks, outside the lock.
template <typename F>
void tell_host(F&& f) {
    State& s = state();
    const UsbDeviceModelHost* host;
    void* context;
    {
        std::lock_guard lk(s.mutex);
        host = s.host;
        context = s.host_context;
    }
    // The callback runs after the lock is released, so it can call this model's functions, which
    // take the same non-recursive mutex, without deadlocking.
    if (host != nullptr) f(*host, context);
}

void pullup_changed(void*) {
    // Reads the pull-up when the event is delivered, so the host sees the state at that moment,
    // not the one at scheduling.
    const bool on = usb_device_model_pullup();
    tell_host([on](const UsbDeviceModelHost& h, void* c) { h.pullup(c, on); });
}

void in_done(void* context) {
    State& s = state();
    const auto address = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context));
    // Holds the bytes past the lock so the host callback reads a copy, not the endpoint's payload.
    static std::array<uint8_t, kMaxTransfer> data;  // only the event queue's thread runs this
    size_t size = 0;
    {
        std::lock_guard lk(s.mutex);
        Endpoint& ep = endpoint(s, address);
        // A bus reset, setup, close or unplug since the scheduling cleared busy, so the completion
        // is dropped.
        if (!ep.busy || !s.cable) return;  // forgotten by a reset or the cable
        size = ep.data_size;
        memcpy(data.data(), payload(s, address), size);
        ep.busy = false;
        ep.data_size = 0;
        McuUsbDeviceEvent e = event_of(McuUsbDeviceEventType::TransferDone);
        e.endpoint = address;
        e.length = static_cast<uint16_t>(size);
        push(s, e);
    }
    irq_ctrl_raise(kOtgHsLine);
    tell_host(
        [&](const UsbDeviceModelHost& h, void* c) { h.in_data(c, address, data.data(), size); });
}

void out_fill(void* context) {
    State& s = state();
    const auto address = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context));
    {
        std::lock_guard lk(s.mutex);
        Endpoint& ep = endpoint(s, address);
        // Needs both sides at once; either may have been cleared since this was scheduled.
        if (!ep.busy || !ep.out_waiting) return;
        size_t n = ep.data_size;
        // If the host sent 512 bytes and the firmware armed 64, only 64 are copied and
        // out_truncated grows by one.
        if (n > ep.length) {
            n = ep.length;
            ++s.counters.out_truncated;
        }
        if (n != 0) memcpy(ep.buffer, payload(s, address), n);
        // Clears both sides, so any bytes past the firmware's length are discarded and the next
        // host OUT is accepted.
        forget_transfer(ep);
        McuUsbDeviceEvent e = event_of(McuUsbDeviceEventType::TransferDone);
        e.endpoint = address;
        e.length = static_cast<uint16_t>(n);
        push(s, e);
    }
    irq_ctrl_raise(kOtgHsLine);
    tell_host([&](const UsbDeviceModelHost& h, void* c) { h.out_taken(c, address); });
}

void stall_done(void* context) {
    const auto address = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context));
    tell_host([&](const UsbDeviceModelHost& h, void* c) { h.stalled(c, address); });
}

void* as_context(uint8_t address) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // namespace

SIM_MODEL(usb_device_model) = {
    .name = "usb_device",
    .after = {"irq_ctrl"},
    .power_on = power_on,
};

// ---- the port (firmware context) ----

void mcu_usb_device_set_connected(bool connected) {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        // No change means nothing is scheduled and the host hears nothing.
        if (s.pullup == connected) return;
        s.pullup = connected;
    }
    sim_events_schedule(kUsbDeviceModelBusDelayNs, pullup_changed, nullptr);
}

// Hands events out oldest first; false when the queue is empty.
bool mcu_usb_device_take_event(McuUsbDeviceEvent* event) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    if (s.event_count == 0) return false;
    *event = s.events[s.event_head];
    s.event_head = (s.event_head + 1) % kEventQueueLength;
    --s.event_count;
    return true;
}

void mcu_usb_device_set_address(uint8_t address) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.address = address;
}

// Type and maximum packet size are not modelled; a transfer already armed stays in place.
void mcu_usb_device_endpoint_open(uint8_t address, uint8_t, uint16_t) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    Endpoint& ep = endpoint(s, address);
    ep.open = true;
    ep.stalled = false;
}

void mcu_usb_device_endpoints_close(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    // Starts at 1: endpoint 0 stays open, and its transfers are left alone.
    for (size_t n = 1; n < kEndpoints; ++n) {
        for (Endpoint& ep : s.endpoints[n]) {
            ep.open = false;
            ep.stalled = false;
            forget_transfer(ep);
        }
    }
}

bool mcu_usb_device_transfer(uint8_t address, uint8_t* buffer, uint16_t length) {
    State& s = state();
    bool schedule = false;
    {
        std::lock_guard lk(s.mutex);
        Endpoint& ep = endpoint(s, address);
        // Rejects a closed or busy endpoint, an unplugged cable or more than 4096 bytes; a
        // zero-length transfer is accepted.
        if (!ep.open || ep.busy || !s.cable || length > kMaxTransfer) return false;
        ep.busy = true;
        if (address & 0x80) {
            // IN bytes are copied now, so the firmware's buffer is free again as soon as this
            // returns.
            if (length != 0) memcpy(payload(s, address), buffer, length);
            ep.data_size = length;
            schedule = true;
        } else {
            // The firmware's OUT buffer is written later by out_fill, so it must stay valid until
            // the TransferDone event.
            ep.buffer = buffer;
            ep.length = length;
            // With no host data yet waiting, usb_device_model_out schedules the fill when it
            // arrives.
            schedule = ep.out_waiting;
        }
    }
    if (schedule) {
        sim_events_schedule(kUsbDeviceModelBusDelayNs, (address & 0x80) ? in_done : out_fill,
                            as_context(address));
    }
    return true;
}

void mcu_usb_device_set_stall(uint8_t address, bool stalled) {
    State& s = state();
    bool report = false;
    {
        std::lock_guard lk(s.mutex);
        Endpoint& ep = endpoint(s, address);
        ep.stalled = stalled;
        // A stall on endpoint 0 cancels that direction's transfer and is reported once until the
        // next setup; other endpoints report every stall, and clearing a stall reports nothing.
        if (stalled && (address & 0x0f) == 0) {
            forget_transfer(ep);
            report = !s.ep0_stall_reported;
            s.ep0_stall_reported = true;
        } else if (stalled) {
            report = true;
        }
    }
    if (report) {
        sim_events_schedule(kUsbDeviceModelBusDelayNs, stall_done,
                            as_context((address & 0x0f) == 0 ? 0 : address));
    }
}

// ---- the bus side (model context) ----

void usb_device_model_set_host(const UsbDeviceModelHost* host, void* context) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.host = host;
    s.host_context = context;
}

bool usb_device_model_pullup(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.pullup;
}

void usb_device_model_set_cable(bool plugged) {
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        if (s.cable == plugged) return;
        s.cable = plugged;
        // Plugging in only sets the flag; the host follows with a bus reset.
        if (plugged) return;
        // The model-context check applies only to unplugging, which resets the endpoints and
        // queues Disconnect.
        sim_require_model_context("usb_device_model_set_cable");
        reset_endpoints(s);
        s.address = 0;
        push(s, event_of(McuUsbDeviceEventType::Disconnect));
    }
    irq_ctrl_raise(kOtgHsLine);
}

void usb_device_model_bus_reset(bool high_speed) {
    sim_require_model_context("usb_device_model_bus_reset");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        // Cancels every armed transfer and waiting OUT, and closes all endpoints but 0.
        reset_endpoints(s);
        s.address = 0;
        McuUsbDeviceEvent e = event_of(McuUsbDeviceEventType::BusReset);
        e.high_speed = high_speed;
        push(s, e);
    }
    irq_ctrl_raise(kOtgHsLine);
}

void usb_device_model_setup(const uint8_t setup[8]) {
    sim_require_model_context("usb_device_model_setup");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        // A new setup cancels both directions of endpoint 0 and clears their stalls.
        for (Endpoint& ep : s.endpoints[0]) {
            ep.stalled = false;
            forget_transfer(ep);
        }
        s.ep0_stall_reported = false;
        McuUsbDeviceEvent e = event_of(McuUsbDeviceEventType::Setup);
        memcpy(e.setup, setup, sizeof e.setup);
        push(s, e);
    }
    irq_ctrl_raise(kOtgHsLine);
}

bool usb_device_model_out(uint8_t endpoint_address, const uint8_t* data, size_t size) {
    sim_require_model_context("usb_device_model_out");
    State& s = state();
    bool schedule = false;
    {
        std::lock_guard lk(s.mutex);
        // Only the low nibble is kept, so the OUT entry is always used: 0x81 goes to endpoint 1
        // OUT.
        Endpoint& ep = endpoint(s, endpoint_address & 0x0f);
        // A second OUT is refused while the previous one waits; the host can retry once out_taken
        // is called.
        if (!s.cable || !ep.open || ep.out_waiting || size > kMaxTransfer) return false;
        ep.out_waiting = true;
        if (size != 0) memcpy(payload(s, endpoint_address & 0x0f), data, size);
        ep.data_size = size;
        schedule = ep.busy;
    }
    // Delivered at once when the firmware has already armed a buffer; otherwise
    // mcu_usb_device_transfer schedules the fill.
    if (schedule) sim_events_schedule(0, out_fill, as_context(endpoint_address & 0x0f));
    return true;
}

void usb_device_model_suspend(void) {
    sim_require_model_context("usb_device_model_suspend");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        push(s, event_of(McuUsbDeviceEventType::Suspend));
    }
    irq_ctrl_raise(kOtgHsLine);
}

void usb_device_model_resume(void) {
    sim_require_model_context("usb_device_model_resume");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        push(s, event_of(McuUsbDeviceEventType::Resume));
    }
    irq_ctrl_raise(kOtgHsLine);
}

UsbDeviceModelCounters usb_device_model_counters(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    UsbDeviceModelCounters c = s.counters;
    // The device address is not kept in the counters; it is added to the copy here.
    c.address = s.address;
    return c;
}
