// The USB network's lease check as its DHCP server answers it: the three lease addresses .21 to
// .23 of the USB subnet, leased or not.
#include "usb_network_lease.h"

bool usb_network_is_dhcp_addr(struct UsbNetwork*, const UsbNetworkIp* ip) {
    return ip->a == 10 && ip->b == 0 && ip->c == 4 && ip->d >= 21 && ip->d <= 23;
}
