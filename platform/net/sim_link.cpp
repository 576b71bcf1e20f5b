// The simulated Ethernet link: the bound on a frame, the counters, and the hand-over between the
// device side and the back end (see sim_link.h).
#include "sim_link.h"

#include <atomic>
#include <mutex>
#include <string>

// Shared by the device side's thread and the back end's. Each side's pointers have their own
// mutex, so a transmit and a delivery never wait on the same lock. The counters are atomics, read
// without locking.
struct SimLink {
    std::string name;
    size_t max_frame = 0;
    std::mutex backend_mutex;  // held while a transmit uses the back end
    const SimLinkBackend* backend = nullptr;
    void* backend_state = nullptr;
    std::mutex device_mutex;  // held while a delivery uses the device side
    SimLinkDeviceReceive receive = nullptr;
    void* receive_context = nullptr;
    std::atomic<uint64_t> to_network{0};
    std::atomic<uint64_t> to_device{0};
    std::atomic<uint64_t> oversize_to_network{0};
    std::atomic<uint64_t> oversize_to_device{0};
    std::atomic<uint64_t> refused_to_network{0};
    std::atomic<uint64_t> refused_to_device{0};
};

namespace {

// The back end is detached under the lock, so every later transmit finds none. Close runs only
// after the lock is released: it joins the back end's thread, and a frame that thread delivers may
// make the device side transmit, which would then wait on the lock forever.
void close_backend(SimLink* link) {
    const SimLinkBackend* backend = nullptr;
    void* state = nullptr;
    {
        std::lock_guard lk(link->backend_mutex);
        backend = link->backend;
        state = link->backend_state;
        link->backend = nullptr;
        link->backend_state = nullptr;
    }
    if (backend != nullptr && backend->close != nullptr) backend->close(state);
}

}  // namespace

SimLink* sim_link_alloc(const char* name, size_t max_frame) {
    auto* link = new SimLink;
    link->name = name;
    link->max_frame = max_frame;
    return link;
}

// The back end is closed first so its thread delivers nothing more. Detaching then waits for any
// delivery still running before the memory is freed.
void sim_link_free(SimLink* link) {
    if (link == nullptr) return;
    close_backend(link);
    sim_link_attach_device(link, nullptr, nullptr);
    delete link;
}

const char* sim_link_name(const SimLink* link) {
    return link->name.c_str();
}

size_t sim_link_max_frame(const SimLink* link) {
    return link->max_frame;
}

SimLinkCounters sim_link_counters(const SimLink* link) {
    return {link->to_network.load(),          link->to_device.load(),
            link->oversize_to_network.load(), link->oversize_to_device.load(),
            link->refused_to_network.load(),  link->refused_to_device.load()};
}

void sim_link_report(SimLink* link, SimLinkReportLine line, void* context) {
    std::lock_guard lk(link->backend_mutex);
    if (link->backend != nullptr && link->backend->report != nullptr)
        link->backend->report(link->backend_state, line, context);
}

// Between closing the old back end and installing this one, a transmit finds no back end and is
// counted as refused.
void sim_link_set_backend(SimLink* link, const SimLinkBackend* backend, void* state) {
    close_backend(link);
    std::lock_guard lk(link->backend_mutex);
    link->backend = backend;
    link->backend_state = state;
}

void sim_link_attach_device(SimLink* link, SimLinkDeviceReceive receive, void* context) {
    std::lock_guard lk(link->device_mutex);
    link->receive = receive;
    link->receive_context = context;
}

// An empty frame is counted with oversized ones: on a USB link, a 1515-byte frame and a 0-byte
// frame each add one to oversize_to_network.
bool sim_link_from_device(SimLink* link, const uint8_t* frame, size_t size) {
    if (size == 0 || size > link->max_frame) {
        ++link->oversize_to_network;
        return false;
    }
    bool taken = false;
    {
        std::lock_guard lk(link->backend_mutex);
        if (link->backend != nullptr) {
            taken = link->backend->transmit(link->backend_state, frame, size);
        }
    }
    ++(taken ? link->to_network : link->refused_to_network);
    return taken;
}

// The device mutex is held across the receiver's call, which is what lets attaching a null
// receiver wait for a delivery already in progress.
bool sim_link_to_device(SimLink* link, const uint8_t* frame, size_t size) {
    if (size == 0 || size > link->max_frame) {
        ++link->oversize_to_device;
        return false;
    }
    bool taken = false;
    {
        std::lock_guard lk(link->device_mutex);
        if (link->receive != nullptr) taken = link->receive(link->receive_context, frame, size);
    }
    ++(taken ? link->to_device : link->refused_to_device);
    return taken;
}
