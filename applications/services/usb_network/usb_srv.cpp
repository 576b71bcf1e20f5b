// The thread "USBSrv": the USB device stack on the high-speed controller, with the network
// function's descriptors, strings and vendor requests.
#include <string.h>

#include <tusb.h>
#include <vesk/core/log.h>
#include <vesk/core/thread.h>
#include <vesk_hal_usb.h>
#include <vesk_hal_version.h>

#include "usb_network.h"
#include "usb_network_descriptors.h"

namespace {

// Tag for the device stack's own diagnostics, which tusb_log_cb sends to the debug log.
constexpr char kUsbTag[] = "tUSB";
// Size in bytes of the unit's unique id; the serial text it becomes needs 2 * 12 = 24 hex digits
// plus a terminator, which sets the size of the text buffer in tud_descriptor_string_cb.
constexpr size_t kUidSize = 12;

// Indexed by string index. The UsbStrSerial and UsbStrNcmMac slots are replaced at request time by
// text built in tud_descriptor_string_cb. The remaining null slots go to
// usb_network_descriptor_string as null.
const char* const kStrings[UsbStrCount] = {
    nullptr, "Morlund", "VORN Bar USB Ethernet", nullptr, "Network Interface", nullptr,
};

// One buffer for every string answer: the header and up to 32 characters.
uint16_t g_string[1 + kUsbStrMaxChars];
// Rebuilt on every other-speed request. It is static because the stack reads the returned pointer
// after the callback has returned.
uint8_t g_other_speed[kUsbConfigurationSize];
// The URL reply may span several control packets: it stays here until the transfer ends.
uint8_t g_url[3 + kUsbUrlMaxText];

// Installed as the HAL's USB interrupt hook. It hands the interrupt of root port 0 to the stack,
// whose events are then processed by tud_task_ext in usb_srv's loop.
void usb_core_irq(void*) {
    tud_int_handler(0);
}

}  // namespace

// The device stack's diagnostics, in the debug log without their line ends.
extern "C" void tusb_log_cb(const char* line) {
    // Lines longer than 95 characters are cut. Copying into this buffer lets the line ends be
    // trimmed without writing to the stack's string.
    char text[96];
    size_t n = strlen(line);
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, line, n);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    // Terminates after the trim, so a line of only "\r\n" logs as an empty string.
    text[n] = '\0';
    vesk_log_debug(kUsbTag, "%s", text);
}

// The network function is set up first, then the interrupt hook, and only then the stack is
// started on root port 0 as an auto-speed device. The priority is raised after start-up.
int32_t usb_srv(void*) {
    usb_network_init();
    vesk_hal_usb_set_irq(usb_core_irq, nullptr);
    const tusb_rhport_init_t init = {TUSB_ROLE_DEVICE, TUSB_SPEED_AUTO};
    tusb_init(0, &init);
    vesk_thread_set_current_priority(VeskThreadPriorityHigh);
    // Waits up to UINT32_MAX ms for each event and runs every descriptor and control callback in
    // this thread; the loop never ends.
    for (;;) tud_task_ext(UINT32_MAX, false);
}

const uint8_t* tud_descriptor_device_cb(void) {
    return usb_network_descriptor_device();
}

const uint8_t* tud_descriptor_device_qualifier_cb(void) {
    return usb_network_descriptor_qualifier();
}

const uint8_t* tud_descriptor_configuration_cb(uint8_t index) {
    // There is one configuration, so any other index returns null and the request fails.
    if (index != 0) return nullptr;
    // The layout follows the speed negotiated with the host at the moment of the request.
    return usb_network_descriptor_configuration(tud_speed_get() == TUSB_SPEED_HIGH);
}

const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index) {
    if (index != 0) return nullptr;
    // The other-speed descriptor describes the speed not in use, so it is rebuilt from the current
    // speed each time.
    usb_network_descriptor_other_speed(tud_speed_get() == TUSB_SPEED_HIGH, g_other_speed);
    return g_other_speed;
}

const uint8_t* tud_descriptor_bos_cb(void) {
    return usb_network_descriptor_bos();
}

const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t) {
    // An index past the table has no string and returns null.
    if (index >= UsbStrCount) return nullptr;
    // Holds 24 hex digits of the uid plus the terminator. The 6-byte MAC uses fewer.
    char text[2 * kUidSize + 1];
    const char* s = kStrings[index];
    if (index == UsbStrSerial) {
        usb_network_hex_text(vesk_hal_version_uid(), kUidSize, false, text);
        s = text;
    } else if (index == UsbStrNcmMac) {
        usb_network_hex_text(tud_network_mac_address, 6, true, text);
        s = text;
    }
    // The text is copied into g_string, so `text` may go out of scope while the stack still reads
    // the answer.
    usb_network_descriptor_string(index, s, g_string);
    return g_string;
}

bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage,
                                const tusb_control_request_t* request) {
    // Only the setup stage needs a decision. Data and status stages return true so a started
    // transfer can complete.
    if (stage != CONTROL_STAGE_SETUP) return true;
    // Returning false for non-vendor requests makes the stack reject them.
    if (request->bmRequestType_bit.type != TUSB_REQ_TYPE_VENDOR) return false;
    switch (request->bRequest) {
        case UsbVendorReqWebUsb: {
            // Rebuilt from the current hostname on each request, so a renamed host is reported at
            // the next request.
            const size_t length = usb_network_url_descriptor(usb_network_settings_get_hostname(),
                                                             g_url, sizeof g_url);
            // A zero length means no descriptor was built; the request fails.
            if (length == 0) return false;
            // g_url must outlive this call because the reply is sent from it across later packets.
            return tud_control_xfer(rhport, request, g_url, static_cast<uint16_t>(length));
        }
        case UsbVendorReqMsos20:
            // Only the descriptor-set index is served; other wIndex values fail.
            if (request->wIndex != MS_OS_20_DESCRIPTOR_INDEX) return false;
            // tud_control_xfer takes a non-const buffer, so the constant set is cast. For this
            // device-to-host reply it is only read.
            return tud_control_xfer(rhport, request,
                                    const_cast<uint8_t*>(usb_network_descriptor_msos20_set()),
                                    kUsbMsos20SetSize);
        default:
            return false;
    }
}
