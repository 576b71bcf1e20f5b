#!/usr/bin/env python3
"""The attached computer's side of the USB network, for test_usb_network.sh: DHCP messages with
any client hardware address, and mDNS questions, each answered or not within a bounded time.

  usb_network_peer.py dhcp IFACE MAC discover          prints "offer A.B.C.D" or "none"
  usb_network_peer.py dhcp IFACE MAC request A.B.C.D   prints "ack A.B.C.D" or "none"
  usb_network_peer.py mdns LOCAL_ADDR NAME TYPE        prints each answer "TYPE NAME VALUE"
"""
import random
import socket
import struct
import sys
import time

WAIT_S = 3.0


def dhcp(iface, mac_text, kind, requested=None):
    mac = bytes(int(x, 16) for x in mac_text.split(":"))
    xid = random.getrandbits(32)
    message = struct.pack("!BBBBIHHIIII", 1, 1, 6, 0, xid, 0, 0x8000, 0, 0, 0, 0)
    message += mac.ljust(16, b"\0") + b"\0" * 192 + bytes([99, 130, 83, 99])
    if kind == "discover":
        options = bytes([53, 1, 1])
    else:
        options = bytes([53, 1, 3, 50, 4]) + socket.inet_aton(requested)
    message += options + bytes([255])
    message = message.ljust(300, b"\0")
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
    s.bind(("0.0.0.0", 68))
    s.sendto(message, ("255.255.255.255", 67))
    deadline = time.monotonic() + WAIT_S
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return "none"
        s.settimeout(left)
        try:
            data, _ = s.recvfrom(2048)
        except socket.timeout:
            return "none"
        if len(data) < 240 or data[0] != 2 or struct.unpack("!I", data[4:8])[0] != xid:
            continue
        i, kind_seen = 240, None
        while i + 1 < len(data) and data[i] != 255:
            if data[i] == 0:
                i += 1
                continue
            if data[i] == 53:
                kind_seen = data[i + 2]
            i += 2 + data[i + 1]
        name = {2: "offer", 5: "ack", 6: "nak"}.get(kind_seen, "type%s" % kind_seen)
        return "%s %s" % (name, socket.inet_ntoa(data[16:20]))


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def decode_name(data, i):
    labels, end = [], None
    for _ in range(128):
        n = data[i]
        if n == 0:
            i += 1
            break
        if n & 0xC0 == 0xC0:
            if end is None:
                end = i + 2
            i = ((n & 0x3F) << 8) | data[i + 1]
            continue
        labels.append(data[i + 1:i + 1 + n].decode(errors="replace"))
        i += 1 + n
    return ".".join(labels), (end if end is not None else i)


TYPES = {"A": 1, "PTR": 12, "TXT": 16, "SRV": 33}


def mdns(local, name, qtype):
    # A question from a port other than 5353: the responder answers it directly (unicast).
    query = struct.pack("!HHHHHH", 0x1234, 0, 1, 0, 0, 0) + encode_name(name)
    query += struct.pack("!HH", TYPES[qtype], 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(local))
    s.bind((local, 0))
    s.sendto(query, ("224.0.0.251", 5353))
    s.settimeout(WAIT_S)
    try:
        data, _ = s.recvfrom(4096)
    except socket.timeout:
        print("none")
        return
    _, _, qd, an, ns, ar = struct.unpack("!HHHHHH", data[:12])
    i = 12
    for _ in range(qd):
        _, i = decode_name(data, i)
        i += 4
    names = {v: k for k, v in TYPES.items()}
    for _ in range(an + ns + ar):
        rname, i = decode_name(data, i)
        rtype, _, _, rlen = struct.unpack("!HHIH", data[i:i + 10])
        i += 10
        rdata = data[i:i + rlen]
        if rtype == 1:
            value = socket.inet_ntoa(rdata)
        elif rtype == 12:
            value = decode_name(data, i)[0]
        elif rtype == 16:
            items, j = [], 0
            while j < len(rdata):
                items.append(rdata[j + 1:j + 1 + rdata[j]].decode(errors="replace"))
                j += 1 + rdata[j]
            value = ",".join(items)
        elif rtype == 33:
            value = "%d %s" % (struct.unpack("!H", rdata[4:6])[0], decode_name(data, i + 6)[0])
        else:
            value = rdata.hex()
        print("%s %s %s" % (names.get(rtype, str(rtype)), rname, value))
        i += rlen


def main():
    if sys.argv[1] == "dhcp":
        requested = sys.argv[5] if len(sys.argv) > 5 else None
        print(dhcp(sys.argv[2], sys.argv[3], sys.argv[4], requested))
    elif sys.argv[1] == "mdns":
        mdns(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
