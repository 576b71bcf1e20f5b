// The network function's API (CDC NCM): Ethernet frames to and from the host in NTB16 transfer
// blocks; frames for the host wait in a few blocks while one is on the bus.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// The host-side MAC address (the application defines it; the descriptors' MAC string shows it).
extern uint8_t tud_network_mac_address[6];

// Called when the host selects the data interface's alternate setting 1 (the network starts).
void tud_network_init_cb(void);
// A frame from the host. The buffer is valid until tud_network_recv_renew(); return false when
// it was not taken (it is then offered again after the next renew).
bool tud_network_recv_cb(const uint8_t* src, uint16_t size);
// Copies the frame to send into `dst` and returns its size; `ref` and `arg` are those of
// tud_network_xmit().
uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t arg);

// The receive buffer may be reused: the next frame is delivered.
void tud_network_recv_renew(void);
// True when a frame of `size` bytes can be taken now (there is room for it in the blocks waiting
// for the bus).
bool tud_network_can_xmit(uint16_t size);
// Sends one frame, filled by tud_network_xmit_cb(); only after tud_network_can_xmit() said yes.
void tud_network_xmit(void* ref, uint16_t arg);

struct tud_network_counters_t {
    uint32_t rx_ntbs;        // transfer blocks from the host taken apart
    uint32_t rx_datagrams;   // frames delivered to the application
    uint32_t rx_ntb_errors;  // transfer blocks dropped as malformed
    uint32_t tx_ntbs;        // transfer blocks sent to the host
    uint32_t tx_datagrams;   // frames taken for the host
};
struct tud_network_counters_t tud_network_counters(void);
