// The USB client check of a connection (http_api_usb_peer.h holds the rule).
#include "http_api_root.h"

#include <string.h>

#include "http_api_usb_peer.h"

bool http_api_is_usb_client(const struct mg_connection* c) {
    if (c->loc.is_ip6 || c->rem.is_ip6) return false;
    uint32_t local, remote;  // both in network order, as Mongoose keeps them
    memcpy(&local, c->loc.ip, sizeof local);
    memcpy(&remote, c->rem.ip, sizeof remote);
    return http_api_is_usb_peer(local, remote);
}
