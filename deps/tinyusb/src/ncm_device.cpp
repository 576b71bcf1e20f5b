// The network function (CDC NCM) on the device side: its interfaces and endpoints, its class
// requests, the data interface's alternate setting 1 that starts the network, the notifications
// of the connection and its speed, and the NTB16 blocks in both directions: towards the host a
// ring of blocks, one on the bus while the frames sent meanwhile gather in the next ones (several
// datagrams per block), so that a burst of frames is carried whole; from the host every datagram
// of a block, one at a time.
#include <string.h>

#include <vesk/core/mutex.h>

#include "class/net/ncm_ntb.h"
#include "tusb.h"
#include "usbd_pvt.h"

namespace {

// Blocks towards the host: their most size (two full frames each) and how many there are.
constexpr uint32_t kInNtbMaxSize = 4096;
constexpr size_t kInNtbCount = 8;
// The least block size the host may ask for (one full frame).
constexpr uint32_t kInNtbMinSize = 2048;
constexpr uint32_t kOutNtbMaxSize = 3200;
// The function's maximum segment (the Ethernet frame without its check sequence).
constexpr uint16_t kMaxSegment = 1514;

enum : uint8_t {
    kGetNtbParameters = 0x80,
    kGetNtbFormat = 0x83,
    kSetNtbFormat = 0x84,
    kGetNtbInputSize = 0x85,
    kSetNtbInputSize = 0x86,
};
enum : uint8_t {
    kNotifyNetworkConnection = 0x00,
    kNotifyConnectionSpeedChange = 0x2A,
};

struct Ncm {
    uint8_t itf_num;
    uint8_t ep_notif;
    uint8_t ep_in;
    uint8_t ep_out;
    uint16_t in_packet_size;
    tusb_desc_endpoint_t desc_in;
    tusb_desc_endpoint_t desc_out;
    bool open;
    bool data_active;
    // Notifications still to send: the speed first, then the connection.
    uint8_t notify_pending;
    alignas(4) uint8_t notification[16];
    alignas(4) uint8_t control_reply[kNcmNtbParametersSize];
    // From the host: the block being delivered and where delivery stands.
    alignas(4) uint8_t rx_block[kOutNtbMaxSize];
    NcmNtbParsed rx_parsed;
    size_t rx_next;
    bool rx_offered;  // the datagram at rx_next waits for tud_network_recv_renew
    bool in_recv_cb;
    bool renewed_in_cb;
    // Towards the host, under tx_mutex: `tx_used` blocks from `tx_first` hold datagrams; the first
    // is on the bus when `tx_in_flight`, the last takes new datagrams unless it is on the bus.
    VeskMutex* tx_mutex;
    struct TxBlock {
        alignas(4) uint8_t data[kInNtbMaxSize];
        NcmNtbBuilder builder;
    } tx[kInNtbCount];
    size_t tx_first;
    size_t tx_used;
    bool tx_in_flight;
    uint32_t tx_block_limit;  // the host's NTB input size
    alignas(4) uint8_t tx_frame[kMaxSegment];
    uint16_t tx_sequence;
    tud_network_counters_t counters;
};

Ncm g_ncm;

void arm_receive(uint8_t rhport) {
    if (!g_ncm.data_active) return;
    g_ncm.rx_parsed.count = 0;
    g_ncm.rx_next = 0;
    g_ncm.rx_offered = false;
    usbd_edpt_xfer(rhport, g_ncm.ep_out, g_ncm.rx_block, sizeof g_ncm.rx_block);
}

void tx_clear() {
    g_ncm.tx_first = 0;
    g_ncm.tx_used = 0;
    g_ncm.tx_in_flight = false;
}

// The last block when it still takes datagrams (it is not on the bus), or null (under tx_mutex).
Ncm::TxBlock* tx_filling() {
    if (g_ncm.tx_used == 0 || (g_ncm.tx_used == 1 && g_ncm.tx_in_flight)) return nullptr;
    return &g_ncm.tx[(g_ncm.tx_first + g_ncm.tx_used - 1) % kInNtbCount];
}

// The block that takes a datagram of `size` bytes and where in it, or null (under tx_mutex).
Ncm::TxBlock* tx_block_for(size_t size, size_t* offset) {
    if (Ncm::TxBlock* last = tx_filling()) {
        *offset = ncm_ntb16_place(&last->builder, size, g_ncm.tx_block_limit);
        if (*offset != 0) return last;
    }
    if (g_ncm.tx_used == kInNtbCount) return nullptr;
    Ncm::TxBlock* next = &g_ncm.tx[(g_ncm.tx_first + g_ncm.tx_used) % kInNtbCount];
    ncm_ntb16_begin(&next->builder);
    *offset = ncm_ntb16_place(&next->builder, size, g_ncm.tx_block_limit);
    if (*offset == 0) return nullptr;
    ++g_ncm.tx_used;
    return next;
}

// Puts the first block on the bus when none is there (under tx_mutex). A block the controller
// refuses is dropped, and the next one tried.
void tx_start(uint8_t rhport) {
    while (!g_ncm.tx_in_flight && g_ncm.tx_used != 0 && g_ncm.data_active) {
        Ncm::TxBlock* b = &g_ncm.tx[g_ncm.tx_first];
        const size_t length =
            ncm_ntb16_finish(&b->builder, b->data, g_ncm.tx_sequence, g_ncm.in_packet_size);
        g_ncm.tx_in_flight = true;
        if (length != 0 &&
            usbd_edpt_xfer(rhport, g_ncm.ep_in, b->data, static_cast<uint16_t>(length))) {
            ++g_ncm.tx_sequence;
            return;
        }
        g_ncm.tx_in_flight = false;
        g_ncm.tx_first = (g_ncm.tx_first + 1) % kInNtbCount;
        --g_ncm.tx_used;
    }
}

// Offers the block's datagrams in turn while the application takes and renews them; the next
// block is asked for once every datagram is through.
void deliver(uint8_t rhport) {
    while (g_ncm.rx_next < g_ncm.rx_parsed.count) {
        if (g_ncm.rx_offered) return;  // waits for tud_network_recv_renew
        const NcmNtbDatagram d = g_ncm.rx_parsed.datagrams[g_ncm.rx_next];
        g_ncm.rx_offered = true;
        g_ncm.in_recv_cb = true;
        g_ncm.renewed_in_cb = false;
        const bool taken = tud_network_recv_cb(g_ncm.rx_block + d.offset, d.length);
        g_ncm.in_recv_cb = false;
        if (taken) ++g_ncm.counters.rx_datagrams;
        if (!g_ncm.renewed_in_cb) return;
        g_ncm.rx_offered = false;
        ++g_ncm.rx_next;
    }
    arm_receive(rhport);
}

void send_notification(uint8_t rhport) {
    uint8_t* n = g_ncm.notification;
    uint16_t length = 8;
    memset(n, 0, sizeof g_ncm.notification);
    n[0] = 0xA1;  // class, interface, device to host
    n[4] = g_ncm.itf_num;
    if (g_ncm.notify_pending == 2) {
        const uint32_t bit_rate = tud_speed_get() == TUSB_SPEED_HIGH ? 480000000u : 12000000u;
        n[1] = kNotifyConnectionSpeedChange;
        n[6] = 8;
        for (int i = 0; i < 4; ++i) {
            n[8 + i] = static_cast<uint8_t>(bit_rate >> (8 * i));   // downstream
            n[12 + i] = static_cast<uint8_t>(bit_rate >> (8 * i));  // upstream
        }
        length = 16;
    } else {
        n[1] = kNotifyNetworkConnection;
        n[2] = 1;  // connected
    }
    if (usbd_edpt_xfer(rhport, g_ncm.ep_notif, n, length)) --g_ncm.notify_pending;
}

void start_data(uint8_t rhport) {
    usbd_edpt_open(rhport, &g_ncm.desc_in);
    usbd_edpt_open(rhport, &g_ncm.desc_out);
    g_ncm.in_packet_size = g_ncm.desc_in.wMaxPacketSize;
    {
        VeskMutexLock lock(g_ncm.tx_mutex);
        tx_clear();
    }
    g_ncm.data_active = true;
    tud_network_init_cb();
    arm_receive(rhport);
    g_ncm.notify_pending = 2;
    send_notification(rhport);
}

void ncm_init(void) {
    VeskMutex* mutex = g_ncm.tx_mutex;
    memset(static_cast<void*>(&g_ncm), 0, sizeof g_ncm);
    g_ncm.tx_mutex = mutex != nullptr ? mutex : vesk_mutex_alloc(VeskMutexTypeRecursive);
    g_ncm.tx_block_limit = kInNtbMaxSize;
}

void ncm_reset(uint8_t) {
    g_ncm.open = false;
    g_ncm.data_active = false;
    g_ncm.notify_pending = 0;
    g_ncm.rx_parsed.count = 0;
    g_ncm.rx_next = 0;
    g_ncm.rx_offered = false;
    VeskMutexLock lock(g_ncm.tx_mutex);
    tx_clear();
    g_ncm.tx_block_limit = kInNtbMaxSize;
}

uint16_t ncm_open(uint8_t rhport, const tusb_desc_interface_t* itf, uint16_t max_len) {
    if (itf->bInterfaceClass != TUSB_CLASS_CDC ||
        itf->bInterfaceSubClass != CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL || g_ncm.open) {
        return 0;
    }
    const uint8_t* start = reinterpret_cast<const uint8_t*>(itf);
    const uint8_t* end = start + max_len;
    const uint8_t* p = start + itf->bLength;
    g_ncm.itf_num = itf->bInterfaceNumber;
    g_ncm.ep_notif = g_ncm.ep_in = g_ncm.ep_out = 0;
    // The communication interface: functional descriptors and the notification endpoint.
    while (p + 2 <= end && p[0] >= 2 && p[1] != TUSB_DESC_INTERFACE) {
        if (p[1] == TUSB_DESC_ENDPOINT && p + sizeof(tusb_desc_endpoint_t) <= end) {
            const auto* ep = reinterpret_cast<const tusb_desc_endpoint_t*>(p);
            g_ncm.ep_notif = ep->bEndpointAddress;
            usbd_edpt_open(rhport, ep);
        }
        p += p[0];
    }
    // The data interface's alternates: the endpoints of alternate 1 open when it is selected.
    while (p + 2 <= end && p[0] >= 2 && p + p[0] <= end) {
        if (p[1] == TUSB_DESC_INTERFACE && p + sizeof(tusb_desc_interface_t) <= end) {
            const auto* d = reinterpret_cast<const tusb_desc_interface_t*>(p);
            if (d->bInterfaceClass != TUSB_CLASS_CDC_DATA ||
                d->bInterfaceNumber != g_ncm.itf_num + 1) {
                break;
            }
        } else if (p[1] == TUSB_DESC_ENDPOINT && p + sizeof(tusb_desc_endpoint_t) <= end) {
            const auto* ep = reinterpret_cast<const tusb_desc_endpoint_t*>(p);
            if (tu_edpt_dir(ep->bEndpointAddress) == TUSB_DIR_IN) {
                g_ncm.desc_in = *ep;
                g_ncm.ep_in = ep->bEndpointAddress;
            } else {
                g_ncm.desc_out = *ep;
                g_ncm.ep_out = ep->bEndpointAddress;
            }
        } else if (p[1] == TUSB_DESC_INTERFACE_ASSOCIATION) {
            break;
        }
        p += p[0];
    }
    if (g_ncm.ep_notif == 0 || g_ncm.ep_in == 0 || g_ncm.ep_out == 0) {
        tu_log("NCM function without its endpoints");
        return 0;
    }
    g_ncm.open = true;
    usbd_claim_interface(g_ncm.itf_num, &ncm_device_driver);
    usbd_claim_interface(static_cast<uint8_t>(g_ncm.itf_num + 1), &ncm_device_driver);
    return static_cast<uint16_t>(p - start);
}

bool ncm_control_xfer_cb(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request) {
    const uint8_t itf = static_cast<uint8_t>(request->wIndex & 0xff);
    uint8_t* reply = g_ncm.control_reply;
    if (stage == CONTROL_STAGE_DATA && request->bmRequestType_bit.type == TUSB_REQ_TYPE_CLASS &&
        request->bRequest == kSetNtbInputSize && itf == g_ncm.itf_num) {
        // The host's limit on the blocks it takes, within the function's own.
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(reply[i]) << (8 * i);
        if (size < kInNtbMinSize) size = kInNtbMinSize;
        if (size > kInNtbMaxSize) size = kInNtbMaxSize;
        VeskMutexLock lock(g_ncm.tx_mutex);
        g_ncm.tx_block_limit = size;
        return true;
    }
    if (stage != CONTROL_STAGE_SETUP) return true;
    if (request->bmRequestType_bit.type == TUSB_REQ_TYPE_STANDARD) {
        if (itf != g_ncm.itf_num + 1) return false;
        if (request->bRequest == TUSB_REQ_GET_INTERFACE) {
            reply[0] = g_ncm.data_active ? 1 : 0;
            return tud_control_xfer(rhport, request, reply, 1);
        }
        if (request->bRequest != TUSB_REQ_SET_INTERFACE || request->wValue > 1) return false;
        if (request->wValue == 1 && !g_ncm.data_active) start_data(rhport);
        if (request->wValue == 0) g_ncm.data_active = false;
        return tud_control_status(rhport, request);
    }
    if (request->bmRequestType_bit.type != TUSB_REQ_TYPE_CLASS || itf != g_ncm.itf_num) {
        return false;
    }
    switch (request->bRequest) {
        case kGetNtbParameters:
            ncm_ntb_parameters(reply, kInNtbMaxSize, kOutNtbMaxSize, kNcmNtbMaxDatagrams);
            return tud_control_xfer(rhport, request, reply, kNcmNtbParametersSize);
        case kGetNtbFormat:
            reply[0] = reply[1] = 0;  // NTB16
            return tud_control_xfer(rhport, request, reply, 2);
        case kSetNtbFormat:
            if (request->wValue != 0) return false;
            return tud_control_status(rhport, request);
        case kGetNtbInputSize:
            for (int i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(kInNtbMaxSize >> (8 * i));
            return tud_control_xfer(rhport, request, reply, 4);
        case kSetNtbInputSize:
            // Taken in the data stage.
            if (request->wLength < 4) return false;
            return tud_control_xfer(rhport, request, reply, 4);
        default:
            return false;
    }
}

bool ncm_xfer_cb(uint8_t rhport, uint8_t ep_addr, uint32_t xferred_bytes) {
    if (ep_addr == g_ncm.ep_out) {
        if (!g_ncm.data_active) return true;
        ++g_ncm.counters.rx_ntbs;
        ncm_ntb16_parse(g_ncm.rx_block, xferred_bytes, kMaxSegment, &g_ncm.rx_parsed);
        if (g_ncm.rx_parsed.error != NcmNtbError::None) {
            ++g_ncm.counters.rx_ntb_errors;
            tu_log("NTB from the host dropped (error %u)",
                   static_cast<unsigned>(g_ncm.rx_parsed.error));
            arm_receive(rhport);
            return true;
        }
        g_ncm.rx_next = 0;
        g_ncm.rx_offered = false;
        deliver(rhport);
    } else if (ep_addr == g_ncm.ep_in) {
        ++g_ncm.counters.tx_ntbs;
        VeskMutexLock lock(g_ncm.tx_mutex);
        if (g_ncm.tx_in_flight) {
            g_ncm.tx_in_flight = false;
            g_ncm.tx_first = (g_ncm.tx_first + 1) % kInNtbCount;
            --g_ncm.tx_used;
        }
        tx_start(rhport);
    } else if (ep_addr == g_ncm.ep_notif) {
        if (g_ncm.notify_pending != 0) send_notification(rhport);
    }
    return true;
}

}  // namespace

const usbd_class_driver_t ncm_device_driver = {
    "NCM", ncm_init, ncm_reset, ncm_open, ncm_control_xfer_cb, ncm_xfer_cb,
};

void tud_network_recv_renew(void) {
    if (g_ncm.in_recv_cb) {
        g_ncm.renewed_in_cb = true;
        return;
    }
    if (!g_ncm.rx_offered) return;
    g_ncm.rx_offered = false;
    ++g_ncm.rx_next;
    deliver(0);
}

bool tud_network_can_xmit(uint16_t size) {
    if (!tud_mounted() || tud_suspended() || !g_ncm.data_active || size == 0 ||
        size > kMaxSegment) {
        return false;
    }
    VeskMutexLock lock(g_ncm.tx_mutex);
    const Ncm::TxBlock* last = tx_filling();
    return g_ncm.tx_used < kInNtbCount ||
           (last != nullptr && ncm_ntb16_place(&last->builder, size, g_ncm.tx_block_limit) != 0);
}

void tud_network_xmit(void* ref, uint16_t arg) {
    if (!g_ncm.data_active) return;
    VeskMutexLock lock(g_ncm.tx_mutex);
    const uint16_t size = tud_network_xmit_cb(g_ncm.tx_frame, ref, arg);
    if (size == 0 || size > kMaxSegment) return;
    size_t offset = 0;
    Ncm::TxBlock* b = tx_block_for(size, &offset);
    if (b == nullptr) return;  // no room: the frame is dropped (tud_network_can_xmit said so)
    memset(b->data + b->builder.end, 0, offset - b->builder.end);
    memcpy(b->data + offset, g_ncm.tx_frame, size);
    ncm_ntb16_add(&b->builder, offset, size);
    ++g_ncm.counters.tx_datagrams;
    tx_start(0);
}

tud_network_counters_t tud_network_counters(void) {
    return g_ncm.counters;
}
