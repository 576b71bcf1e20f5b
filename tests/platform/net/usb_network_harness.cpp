/*
 * Connects a user-mode simulated link to the USB network link model and boots the firmware on the
 * wall clock. Frames from the model reach the SimLink through to_link, and frames from the link
 * reach the model through to_model. run sets both directions before the firmware starts and clears
 * the model's peer after it ends. A host thread blocks on the Rendezvous until the firmware's body
 * calls set_listening, then drives the forwarded port and sets host_done. g_body carries the body
 * into the captureless firmware lambda.
 */
#include "usb_network_harness.h"

#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>

#include <network.h>
#include <usb_network_link.h>
#include <vesk_hal_random.h>

#include "host_peers.h"
#include "network_test_support.h"
#include "sim_link.h"
#include "sim_link_backends.h"
#include "usb_network_link_model.h"

namespace usb_network_harness {

namespace {

constexpr uint8_t kDevice[4] = {10, 0, 4, 20};
constexpr uint8_t kNetmask[4] = {255, 255, 255, 0};
constexpr uint8_t kMac[6] = {0x02, 0x4B, 0x45, 0x00, 0x00, 0x01};

bool to_link(void* context, const uint8_t* frame, size_t size) {
    return sim_link_from_device(static_cast<SimLink*>(context), frame, size);
}

bool to_model(void*, const uint8_t* frame, size_t size) {
    return usb_network_link_model_deliver(frame, size);
}

void (*g_body)();

}  // namespace

void Rendezvous::set_listening() {
    {
        std::lock_guard lk(mutex);
        listening = true;
    }
    changed.notify_all();
}

bool Rendezvous::wait_listening() {
    std::unique_lock lk(mutex);
    // Gives up after 60 s; a false result makes the host thread skip host() but still set
    // host_done.
    return changed.wait_for(lk, std::chrono::seconds(60), [this] { return listening; });
}

bool run(uint16_t device_port, Rendezvous* rendezvous,
         const std::function<void(uint16_t forwarded_port)>& host, void (*body)(), size_t heap_size,
         const std::vector<uint16_t>& host_ports) {
    // Reset before the host thread starts, so a Rendezvous left from an earlier run cannot release
    // it at once.
    rendezvous->listening = false;
    rendezvous->host_done = false;
    g_body = body;
    const uint16_t forwarded = host_peers::free_loopback_port();
    SimLink* link = sim_link_alloc("USB network", kSimLinkUsbMaxFrame);
    SimLinkUserOptions options;
    options.forwards = {{forwarded, device_port}};
    options.host_ports = host_ports;
    std::string error;
    if (!sim_link_open_user(link, options, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        sim_link_free(link);
        return false;
    }
    sim_link_attach_device(link, to_model, nullptr);
    usb_network_link_model_set_peer(to_link, link);
    std::thread host_thread([&] {
        if (rendezvous->wait_listening()) host(forwarded);
        rendezvous->host_done = true;
    });
    vesk_test::FirmwareConfig board = network_test::board();
    board.clock = VeskPortClockWall;
    if (heap_size != 0) board.heap_size = heap_size;
    vesk_test::run_firmware(
        [] {
            vesk_hal_random_init();
            network_on_system_start();
            usb_network_link_add(kDevice, kNetmask, kMac);
            g_body();
        },
        board);
    host_thread.join();
    usb_network_link_model_set_peer(nullptr, nullptr);
    sim_link_free(link);
    // Read after both the firmware and the host thread have ended, so it reports whether the body
    // ever reached set_listening.
    return rendezvous->listening;
}

}  // namespace usb_network_harness
