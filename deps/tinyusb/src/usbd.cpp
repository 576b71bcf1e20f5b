// The device core: the event queue between the controller's interrupt and the stack's task, the
// bus state, the control transfers of endpoint 0 with the standard requests, and the dispatch of
// class and vendor requests and of finished transfers to their owners.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include <vesk/core/message_queue.h>

#include "dcd.h"
#include "tusb.h"
#include "usbd_pvt.h"

extern "C" {
// The default sink discards tu_log's lines; an application can define tusb_log_cb to receive them.
__attribute__((weak)) void tusb_log_cb(const char*) {}
}

// Weak defaults: without the application's own, the BOS, qualifier and other-speed descriptors are
// absent, so requests for them are refused, vendor requests are refused, and the bus callbacks do
// nothing.
__attribute__((weak)) const uint8_t* tud_descriptor_bos_cb(void) {
    return nullptr;
}
__attribute__((weak)) const uint8_t* tud_descriptor_device_qualifier_cb(void) {
    return nullptr;
}
__attribute__((weak)) const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t) {
    return nullptr;
}
__attribute__((weak)) bool tud_vendor_control_xfer_cb(uint8_t, uint8_t,
                                                      const tusb_control_request_t*) {
    return false;
}
__attribute__((weak)) void tud_mount_cb(void) {}
__attribute__((weak)) void tud_umount_cb(void) {}
__attribute__((weak)) void tud_suspend_cb(bool) {}
__attribute__((weak)) void tud_resume_cb(void) {}

namespace {

// Events the queue cannot hold are counted as lost, not waited for.
constexpr uint32_t kEventQueueLength = 32;
// Interfaces and endpoint numbers at or above these limits are left out of the claim and owner
// maps.
constexpr size_t kMaxInterfaces = 8;
constexpr size_t kMaxEndpoints = 16;

// Drivers are offered each interface in this order; init and reset reach every one.
const usbd_class_driver_t* const kDrivers[] = {&ncm_device_driver};

// Where endpoint 0's current request stands; a completion that does not match the stage's
// direction is ignored.
enum class ControlStage : uint8_t { Idle, DataIn, DataOut, StatusIn, StatusOut };

struct Control {
    // A copy of the request, so the callbacks of later stages get a pointer that outlives the
    // event it came in.
    tusb_control_request_t request;
    ControlStage stage;
    uint8_t* buffer;
    uint16_t length;
    // Whom the request's later stages are told (a driver's or the vendor callback), or none.
    bool (*complete_cb)(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request);
    // Holds the answers to GET_CONFIGURATION and GET_STATUS, which must outlive the data stage
    // that sends them.
    uint8_t reply[2];
};

struct Device {
    VeskMessageQueue* queue;
    // Incremented by dcd_event_handler from the controller's interrupt and taken by tud_task_ext,
    // hence atomic.
    std::atomic<uint32_t> lost_events;
    bool connected;
    bool mounted;
    bool suspended;
    tusb_speed_t speed;
    uint8_t config;
    uint8_t pending_address;  // applied after the status stage of SET_ADDRESS
    Control control;
    const usbd_class_driver_t* itf_driver[kMaxInterfaces];
    // The driver owning each endpoint, by number and then direction, as set while a configuration
    // opens.
    const usbd_class_driver_t* ep_driver[kMaxEndpoints][2];
    // Set while a transfer is queued and cleared by its completion event, so a second transfer on
    // a busy endpoint is refused.
    std::atomic<bool> ep_busy[kMaxEndpoints][2];
};

Device g_device;
const usbd_class_driver_t* g_opening_last;  // the driver that took the interface being opened

// The caller keeps the endpoint number below kMaxEndpoints; endpoint 0 is addressed as 0x00 and
// 0x80.
std::atomic<bool>& busy(uint8_t ep_addr) {
    return g_device.ep_busy[tu_edpt_number(ep_addr)][tu_edpt_dir(ep_addr)];
}

// Closes every endpoint, resets each driver and forgets interface claims, endpoint owners and busy
// flags; config 0 is the unconfigured state.
void reset_configuration(uint8_t rhport) {
    dcd_edpt_close_all(rhport);
    for (const usbd_class_driver_t* d : kDrivers) d->reset(rhport);
    memset(g_device.itf_driver, 0, sizeof g_device.itf_driver);
    memset(g_device.ep_driver, 0, sizeof g_device.ep_driver);
    for (auto& ep : g_device.ep_busy) {
        ep[0].store(false);
        ep[1].store(false);
    }
    g_device.config = 0;
}

// tud_umount_cb is called only when a configuration was mounted, so a reset while unconfigured
// reports nothing.
void unmount(uint8_t rhport) {
    const bool was_mounted = g_device.mounted;
    g_device.mounted = false;
    g_device.suspended = false;
    reset_configuration(rhport);
    // An unfinished control request is abandoned: its late completions meet the Idle stage and are
    // ignored.
    g_device.control.stage = ControlStage::Idle;
    if (was_mounted) tud_umount_cb();
}

// Idle first, so a completion of the refused request arriving later is ignored.
void stall_control(uint8_t rhport) {
    g_device.control.stage = ControlStage::Idle;
    dcd_edpt_stall(rhport, 0x00);
    dcd_edpt_stall(rhport, 0x80);
}

// Configuration value N is descriptor index N - 1: SET_CONFIGURATION 1 asks for index 0, whose
// bConfigurationValue must be 1. Returns true even if no driver took any interface.
bool open_configuration(uint8_t rhport, uint8_t value) {
    const uint8_t* desc = tud_descriptor_configuration_cb(static_cast<uint8_t>(value - 1));
    if (desc == nullptr) return false;
    const auto* config = reinterpret_cast<const tusb_desc_configuration_t*>(desc);
    if (config->bConfigurationValue != value) return false;
    const uint8_t* p = desc + config->bLength;
    const uint8_t* end = desc + config->wTotalLength;
    // The `p[0] >= 2` test stops the walk on a zero-length descriptor instead of looping on it.
    while (p + 2 <= end && p[0] >= 2) {
        if (p[1] != TUSB_DESC_INTERFACE) {
            p += p[0];
            continue;
        }
        const auto* itf = reinterpret_cast<const tusb_desc_interface_t*>(p);
        uint16_t taken = 0;
        for (const usbd_class_driver_t* d : kDrivers) {
            // A driver returns how many bytes it takes; skipping them keeps its other interfaces,
            // such as NCM's data interface, from being offered again.
            taken = d->open(rhport, itf, static_cast<uint16_t>(end - p));
            if (taken != 0) {
                g_opening_last = d;
                break;
            }
        }
        if (taken == 0) {
            tu_log("no driver for interface %u", itf->bInterfaceNumber);
            // An untaken interface is stepped over by its own descriptor; its endpoints are then
            // skipped as non-interface descriptors.
            p += p[0];
        } else {
            // The endpoints of the driver's descriptors are its own, whenever it opens them.
            for (const uint8_t* q = p; q + 2 <= p + taken && q[0] >= 2; q += q[0]) {
                // The `q + 3` test keeps the address byte `q[2]` inside the configuration.
                if (q[1] == TUSB_DESC_ENDPOINT && q + 3 <= end) {
                    const uint8_t ep = q[2];
                    if (tu_edpt_number(ep) < kMaxEndpoints) {
                        // Endpoint 0x81 maps to ep_driver[1][1]; an unmapped endpoint's
                        // completions are dropped in process.
                        g_device.ep_driver[tu_edpt_number(ep)][tu_edpt_dir(ep)] = g_opening_last;
                    }
                }
            }
            p += taken;
        }
    }
    return true;
}

// The standard requests to the device.
bool device_request(uint8_t rhport, const tusb_control_request_t* request) {
    Control& c = g_device.control;
    switch (request->bRequest) {
        case TUSB_REQ_SET_ADDRESS:
            // The address waits in pending_address until the status stage completes, since the
            // host sends that stage to the old address; the mask keeps it within 0 to 127.
            g_device.pending_address = static_cast<uint8_t>(request->wValue & 0x7f);
            return tud_control_status(rhport, request);
        case TUSB_REQ_GET_CONFIGURATION:
            c.reply[0] = g_device.config;
            return tud_control_xfer(rhport, request, c.reply, 1);
        case TUSB_REQ_SET_CONFIGURATION: {
            const uint8_t value = static_cast<uint8_t>(request->wValue & 0xff);
            // Asking again for the current configuration only acknowledges it, leaving drivers and
            // their transfers as they are.
            if (value != g_device.config) {
                const bool was_mounted = g_device.mounted;
                reset_configuration(rhport);
                g_device.mounted = false;
                if (was_mounted) tud_umount_cb();
                if (value != 0) {
                    // On failure the device stays unconfigured and unmounted, and the request is
                    // refused.
                    if (!open_configuration(rhport, value)) return false;
                    g_device.config = value;
                    g_device.mounted = true;
                    tud_mount_cb();
                }
            }
            return tud_control_status(rhport, request);
        }
        case TUSB_REQ_GET_STATUS:
            c.reply[0] = 0;  // bus powered, no remote wake-up
            c.reply[1] = 0;
            return tud_control_xfer(rhport, request, c.reply, 2);
        case TUSB_REQ_SET_FEATURE:
        case TUSB_REQ_CLEAR_FEATURE:
            // Feature requests to the device are refused, in keeping with GET_STATUS reporting no
            // remote wake-up.
            return false;
        case TUSB_REQ_GET_DESCRIPTOR: {
            // The high byte of wValue is the descriptor type and the low byte its index.
            const uint8_t type = static_cast<uint8_t>(request->wValue >> 8);
            const uint8_t index = static_cast<uint8_t>(request->wValue & 0xff);
            const uint8_t* desc = nullptr;
            uint16_t length = 0;
            switch (type) {
                case TUSB_DESC_DEVICE:
                    desc = tud_descriptor_device_cb();
                    if (desc != nullptr) length = desc[0];
                    break;
                case TUSB_DESC_CONFIGURATION:
                case TUSB_DESC_OTHER_SPEED_CONFIG:
                    desc = type == TUSB_DESC_CONFIGURATION
                               ? tud_descriptor_configuration_cb(index)
                               : tud_descriptor_other_speed_configuration_cb(index);
                    // Configuration and BOS descriptors give their total length in bytes 2 and 3;
                    // the others give their own length in byte 0.
                    if (desc != nullptr) length = static_cast<uint16_t>(desc[2] | (desc[3] << 8));
                    break;
                case TUSB_DESC_BOS:
                    desc = tud_descriptor_bos_cb();
                    if (desc != nullptr) length = static_cast<uint16_t>(desc[2] | (desc[3] << 8));
                    break;
                case TUSB_DESC_DEVICE_QUALIFIER:
                    desc = tud_descriptor_device_qualifier_cb();
                    if (desc != nullptr) length = desc[0];
                    break;
                case TUSB_DESC_STRING: {
                    const uint16_t* s = tud_descriptor_string_cb(index, request->wIndex);
                    desc = reinterpret_cast<const uint8_t*>(s);
                    if (desc != nullptr) length = desc[0];
                    break;
                }
                default:
                    break;
            }
            // An unknown type or a missing descriptor refuses the request.
            if (desc == nullptr) return false;
            // tud_control_xfer cuts the length to the host's wLength: a 9-byte request for a
            // 75-byte configuration sends 9 bytes.
            return tud_control_xfer(rhport, request, const_cast<uint8_t*>(desc), length);
        }
        default:
            return false;
    }
}

// The low byte of wIndex is the endpoint address; GET_STATUS reports not halted whatever the
// endpoint's state.
bool endpoint_request(uint8_t rhport, const tusb_control_request_t* request) {
    Control& c = g_device.control;
    if (request->bmRequestType_bit.type != TUSB_REQ_TYPE_STANDARD) return false;
    const uint8_t ep = static_cast<uint8_t>(request->wIndex & 0xff);
    switch (request->bRequest) {
        case TUSB_REQ_GET_STATUS:
            c.reply[0] = 0;
            c.reply[1] = 0;
            return tud_control_xfer(rhport, request, c.reply, 2);
        case TUSB_REQ_CLEAR_FEATURE:
            dcd_edpt_clear_stall(rhport, ep);
            return tud_control_status(rhport, request);
        case TUSB_REQ_SET_FEATURE:
            dcd_edpt_stall(rhport, ep);
            return tud_control_status(rhport, request);
        default:
            return false;
    }
}

// complete_cb is cleared first, so later stages of standard requests reach no driver; vendor
// requests go to the vendor callback whatever their recipient, and interface requests to the
// interface's owner only while mounted. A false result refuses the request.
bool dispatch_setup(uint8_t rhport, const tusb_control_request_t* request) {
    Control& c = g_device.control;
    c.complete_cb = nullptr;
    const uint8_t type = request->bmRequestType_bit.type;
    if (type == TUSB_REQ_TYPE_VENDOR) {
        c.complete_cb = tud_vendor_control_xfer_cb;
        return tud_vendor_control_xfer_cb(rhport, CONTROL_STAGE_SETUP, request);
    }
    switch (request->bmRequestType_bit.recipient) {
        case TUSB_REQ_RCPT_DEVICE:
            return type == TUSB_REQ_TYPE_STANDARD && device_request(rhport, request);
        case TUSB_REQ_RCPT_INTERFACE: {
            const uint8_t itf = static_cast<uint8_t>(request->wIndex & 0xff);
            if (!g_device.mounted || itf >= kMaxInterfaces || g_device.itf_driver[itf] == nullptr) {
                return false;
            }
            c.complete_cb = g_device.itf_driver[itf]->control_xfer_cb;
            return c.complete_cb(rhport, CONTROL_STAGE_SETUP, request);
        }
        case TUSB_REQ_RCPT_ENDPOINT:
            return endpoint_request(rhport, request);
        default:
            return false;
    }
}

// A new SETUP abandons any request in progress and frees both directions of endpoint 0 for the new
// request's stages.
void control_setup(uint8_t rhport, const tusb_control_request_t* request) {
    Control& c = g_device.control;
    c.request = *request;
    c.stage = ControlStage::Idle;
    busy(0x00).store(false);
    busy(0x80).store(false);
    if (!dispatch_setup(rhport, &c.request)) stall_control(rhport);
}

// After a data stage the owner is told with CONTROL_STAGE_DATA, which is when NCM reads
// SET_NTB_INPUT_SIZE's bytes, and the status stage is then queued the other way; after the status
// stage a pending address is applied and the owner gets CONTROL_STAGE_ACK.
void control_complete(uint8_t rhport, uint8_t ep_addr) {
    Control& c = g_device.control;
    const bool in = tu_edpt_dir(ep_addr) == TUSB_DIR_IN;
    switch (c.stage) {
        case ControlStage::DataIn:
        case ControlStage::DataOut:
            if (in != (c.stage == ControlStage::DataIn)) return;
            if (c.complete_cb != nullptr &&
                !c.complete_cb(rhport, CONTROL_STAGE_DATA, &c.request)) {
                stall_control(rhport);
                return;
            }
            // A GET_DESCRIPTOR's data goes IN on 0x80, so its status stage is a zero-length OUT on
            // 0x00.
            c.stage = in ? ControlStage::StatusOut : ControlStage::StatusIn;
            busy(in ? 0x00 : 0x80).store(true);
            dcd_edpt_xfer(rhport, in ? 0x00 : 0x80, nullptr, 0);
            return;
        case ControlStage::StatusIn:
        case ControlStage::StatusOut:
            if (in != (c.stage == ControlStage::StatusIn)) return;
            c.stage = ControlStage::Idle;
            if (c.request.bmRequestType_bit.type == TUSB_REQ_TYPE_STANDARD &&
                c.request.bmRequestType_bit.recipient == TUSB_REQ_RCPT_DEVICE &&
                c.request.bRequest == TUSB_REQ_SET_ADDRESS) {
                // Applied only now, once the host's status stage to the old address is through.
                dcd_set_address(rhport, g_device.pending_address);
            }
            if (c.complete_cb != nullptr) c.complete_cb(rhport, CONTROL_STAGE_ACK, &c.request);
            return;
        case ControlStage::Idle:
            return;
    }
}

// Runs in the stack's task for each queued event; the driver callbacks it reaches run there too.
void process(const dcd_event_t& e) {
    switch (e.event_id) {
        case DCD_EVENT_BUS_RESET:
            unmount(e.rhport);
            // Recorded after unmount; the speed is what tud_speed_get returns, e.g. to NCM's speed
            // notification.
            g_device.connected = true;
            g_device.speed = e.bus_reset.speed;
            break;
        case DCD_EVENT_UNPLUGGED:
            unmount(e.rhport);
            g_device.connected = false;
            break;
        case DCD_EVENT_SUSPEND:
            // Reported once per suspension, and only while connected.
            if (g_device.connected && !g_device.suspended) {
                g_device.suspended = true;
                tud_suspend_cb(false);
            }
            break;
        case DCD_EVENT_RESUME:
            if (g_device.suspended) {
                g_device.suspended = false;
                tud_resume_cb();
            }
            break;
        case DCD_EVENT_SETUP_RECEIVED:
            // A SETUP means the bus is active, so a suspension ends without tud_resume_cb.
            g_device.suspended = false;
            control_setup(e.rhport, &e.setup_received);
            break;
        case DCD_EVENT_XFER_COMPLETE: {
            const uint8_t ep = e.xfer_complete.ep_addr;
            const uint8_t number = tu_edpt_number(ep);
            if (number >= kMaxEndpoints) break;
            // Cleared before the owner is called, so the owner can queue the next transfer from
            // its callback, as NCM's tx_start does.
            busy(ep).store(false);
            if (number == 0) {
                control_complete(e.rhport, ep);
                break;
            }
            const usbd_class_driver_t* d = g_device.ep_driver[number][tu_edpt_dir(ep)];
            if (d != nullptr) d->xfer_cb(e.rhport, ep, e.xfer_complete.len);
            break;
        }
        default:
            break;
    }
}

}  // namespace

// vsnprintf cuts lines longer than the buffer and ends every line with a terminator.
void tu_log(const char* format, ...) {
    char line[96];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    tusb_log_cb(line);
}

// Never waits (timeout 0), so it can run in the interrupt; with no queue or a full one the event
// is lost and counted, and the next tud_task_ext reports the count.
void dcd_event_handler(const dcd_event_t* event, bool in_isr) {
    if (g_device.queue == nullptr ||
        vesk_message_queue_put(g_device.queue, event, 0) != VeskStatusOk) {
        g_device.lost_events.fetch_add(1);
    }
    (void)in_isr;
}

// Only the device role is accepted; a second call after the queue exists returns true without
// setting up again.
bool tusb_init(uint8_t rhport, const tusb_rhport_init_t* rh_init) {
    if (rh_init == nullptr || rh_init->role != TUSB_ROLE_DEVICE) return false;
    if (g_device.queue != nullptr) return true;
    // The queue comes before the drivers and the controller's connect, so the controller's first
    // events have somewhere to go.
    g_device.queue = vesk_message_queue_alloc(kEventQueueLength, sizeof(dcd_event_t));
    g_device.speed = TUSB_SPEED_INVALID;
    for (const usbd_class_driver_t* d : kDrivers) d->init();
    dcd_init(rhport);
    return true;
}

bool tud_inited(void) {
    return g_device.queue != nullptr;
}

// Waits up to `timeout_ms` for the first event, then handles the rest already queued without
// waiting and returns.
void tud_task_ext(uint32_t timeout_ms, bool in_isr) {
    (void)in_isr;
    if (g_device.queue == nullptr) return;
    dcd_event_t event;
    uint32_t wait = timeout_ms;
    while (vesk_message_queue_get(g_device.queue, &event, wait) == VeskStatusOk) {
        process(event);
        wait = 0;
    }
    // Read and reset in one step, so each loss is reported once even while the interrupt adds
    // more.
    const uint32_t lost = g_device.lost_events.exchange(0);
    if (lost != 0) tu_log("%lu controller events lost (queue full)", (unsigned long)lost);
}

void tud_int_handler(uint8_t rhport) {
    dcd_int_handler(rhport);
}

bool tud_mounted(void) {
    return g_device.mounted;
}

bool tud_suspended(void) {
    return g_device.suspended;
}

bool tud_connected(void) {
    return g_device.connected;
}

tusb_speed_t tud_speed_get(void) {
    return g_device.speed;
}

// Acts on port 0.
bool tud_connect(void) {
    dcd_connect(0);
    return true;
}

bool tud_disconnect(void) {
    dcd_disconnect(0);
    return true;
}

// Sends or receives the smaller of `len` and the host's wLength; a request with wLength 0 goes
// straight to its status stage. The stage is set before queueing so the completion matches it.
bool tud_control_xfer(uint8_t rhport, const tusb_control_request_t* request, void* buffer,
                      uint16_t len) {
    Control& c = g_device.control;
    const uint16_t length = TU_MIN(len, request->wLength);
    if (request->wLength == 0) return tud_control_status(rhport, request);
    const bool in = request->bmRequestType_bit.direction == TUSB_DIR_IN;
    c.buffer = static_cast<uint8_t*>(buffer);
    c.length = length;
    c.stage = in ? ControlStage::DataIn : ControlStage::DataOut;
    const uint8_t ep = in ? 0x80 : 0x00;
    // Endpoint 0 is marked busy without the check usbd_edpt_xfer makes.
    busy(ep).store(true);
    return dcd_edpt_xfer(rhport, ep, c.buffer, length);
}

bool tud_control_status(uint8_t rhport, const tusb_control_request_t* request) {
    Control& c = g_device.control;
    const bool in = request->bmRequestType_bit.direction == TUSB_DIR_IN;
    // The status stage goes the other way from the data stage (IN when there is none).
    c.stage = in ? ControlStage::StatusOut : ControlStage::StatusIn;
    // SET_ADDRESS has no data stage, so its status stage is a zero-length IN on 0x80, in stage
    // StatusIn.
    const uint8_t ep = in ? 0x00 : 0x80;
    busy(ep).store(true);
    return dcd_edpt_xfer(rhport, ep, nullptr, 0);
}

bool usbd_edpt_open(uint8_t rhport, const tusb_desc_endpoint_t* desc) {
    const uint8_t ep = desc->bEndpointAddress;
    // Numbers beyond the owner map are refused before the controller sees them.
    if (tu_edpt_number(ep) >= kMaxEndpoints) return false;
    return dcd_edpt_open(rhport, desc);
}

void usbd_claim_interface(uint8_t itf, const usbd_class_driver_t* driver) {
    // Claims of interface numbers at or above kMaxInterfaces are dropped, so requests to those
    // interfaces are refused.
    if (itf < kMaxInterfaces) g_device.itf_driver[itf] = driver;
}

bool usbd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes) {
    if (tu_edpt_number(ep_addr) >= kMaxEndpoints) return false;
    // The exchange takes the endpoint in one step, so of two callers at once only one queues; the
    // flag is released again if the controller refuses.
    if (busy(ep_addr).exchange(true)) return false;
    if (!dcd_edpt_xfer(rhport, ep_addr, buffer, total_bytes)) {
        busy(ep_addr).store(false);
        return false;
    }
    return true;
}

// Endpoint numbers beyond the map read as not busy.
bool usbd_edpt_busy(uint8_t, uint8_t ep_addr) {
    return tu_edpt_number(ep_addr) < kMaxEndpoints && busy(ep_addr).load();
}

void usbd_edpt_stall(uint8_t rhport, uint8_t ep_addr) {
    dcd_edpt_stall(rhport, ep_addr);
}
