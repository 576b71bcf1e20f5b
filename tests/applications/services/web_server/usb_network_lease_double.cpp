// The USB network's lease check as its DHCP server answers it: the three lease addresses .21 to
// .23 of the USB subnet, leased or not.
#include <lwip/ip4_addr.h>
#include <usb_network.h>

bool usb_network_is_dhcp_addr(const UsbNetwork*, const ip4_addr_t* addr) {
    const uint32_t a = lwip_ntohl(ip4_addr_get_u32(addr));
    return (a >> 8) == ((10u << 16) | (0u << 8) | 4u) && (a & 0xff) >= 21 && (a & 0xff) <= 23;
}
