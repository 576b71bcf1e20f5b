// The USB service's stand-in until the USB device stack is built: the thread "USBSrv" waits for
// the IP stack, brings the USB network's interface up at its default address (10.0.4.20/24) over
// the USB network link, with the USB MAC's last bit inverted as its hardware address (the
// attached computer uses the MAC itself), and then waits as the other stand-ins do. It has none
// of the service's own behaviour: no descriptors, settings file, DHCP server, mDNS or iperf, and
// no record "usb_network".
#include <string.h>

#include <morlund_stand_in.h>
#include <network.h>
#include <usb_network_link.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_version.h>

namespace {

constexpr char kTag[] = "UsbNet";
constexpr uint8_t kAddress[4] = {10, 0, 4, 20};
constexpr uint8_t kNetmask[4] = {255, 255, 255, 0};

}  // namespace

int32_t usb_srv(void* context) {
    (void)context;
    vesk_record_open(RECORD_NETWORK);
    uint8_t mac[6];
    memcpy(mac, vesk_hal_version_get_usb_mac(), sizeof mac);
    mac[5] ^= 1;
    usb_network_link_add(kAddress, kNetmask, mac);
    vesk_log_info(kTag, "USB network up at %u.%u.%u.%u (no USB device stack yet)", kAddress[0],
                  kAddress[1], kAddress[2], kAddress[3]);
    for (;;) {
        const uint32_t flags =
            vesk_thread_flags_wait(MORLUND_STAND_IN_RETURN_FLAG, VeskFlagWaitAny, VeskWaitForever);
        if (!(flags & VeskFlagError) && (flags & MORLUND_STAND_IN_RETURN_FLAG)) return 0;
    }
}
