// The IP stack's configuration: lwIP 2.1.3 as the firmware runs it, on the kernel through the
// OS layer (arch/sys_arch.h), with the stack in its own thread "LwipWorker".
//
// IPv4 only, never routing between interfaces; the core lock with its check on every core call;
// one netconn semaphore per thread (network_init_current_thread); the loopback interface for
// 127.0.0.1; DHCP, DNS, IGMP and the mDNS responder for the Wi-Fi and USB networks; sockets
// with select and poll; statistics of the stack and of the OS layer's objects.
#pragma once

// The OS layer and the stack's thread.
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_ASSERT_CORE_LOCKED() sys_check_core_locking()
#define LWIP_MARK_TCPIP_THREAD() sys_mark_tcpip_thread()
#define LWIP_NETCONN_SEM_PER_THREAD 1
#define LWIP_NETCONN_THREAD_SEM_GET() sys_arch_netconn_sem_get()
#define LWIP_NETCONN_THREAD_SEM_ALLOC() sys_arch_netconn_sem_alloc()
#define LWIP_NETCONN_THREAD_SEM_FREE() sys_arch_netconn_sem_free()
#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 8192
#define TCPIP_THREAD_PRIO 0  // not used: the thread runs at the kernel's normal priority
#define TCPIP_MBOX_SIZE 64
#define DEFAULT_THREAD_STACKSIZE 2048
#define DEFAULT_THREAD_PRIO 0
#define DEFAULT_TCP_RECVMBOX_SIZE 32
#define DEFAULT_UDP_RECVMBOX_SIZE 16
#define DEFAULT_RAW_RECVMBOX_SIZE 8
#define DEFAULT_ACCEPTMBOX_SIZE VESK_TCP_HTTP_CONNECTIONS  // a burst of clients waits whole

// Memory: the stack's own heap and pools. Aligned for the widest pointer, so that the pools'
// structures are aligned on every build of the firmware.
#define MEM_ALIGNMENT __SIZEOF_POINTER__
#define MEM_SIZE (128 * 1024)
#define MEMP_NUM_PBUF 32
#define MEMP_NUM_RAW_PCB 4
// UDP: two for each network manager that takes wake-ups or resolves names (its bell socket and
// the stack's own end; the web server, the MQTT client, the HTTP proxy, display streaming, the
// Bluetooth relay, downloads), the DHCP client and server, DNS, mDNS and time synchronisation.
#define MEMP_NUM_UDP_PCB 24
// TCP connections. Each server admits at most its limit and makes room by closing its longest
// idle connection (the web server, applications/services/web_server/http_connections.h; the
// shell's front-end), so the blocks hold every server's limit and the connection being accepted,
// the device's own clients (MQTT, the HTTP proxy's and the BLE relay's requests to the local API
// and display streaming over loopback, downloads, time synchronisation), and connections still
// closing after the device ended them (their peers' ends of stream, or the stack's time-out).
#define VESK_TCP_HTTP_CONNECTIONS 64
#define VESK_TCP_SHELL_CONNECTIONS 4
#define VESK_TCP_CLIENT_CONNECTIONS 8
#define VESK_TCP_CLOSING_CONNECTIONS 24
#define MEMP_NUM_TCP_PCB                                              \
    (VESK_TCP_HTTP_CONNECTIONS + 1 + VESK_TCP_SHELL_CONNECTIONS + 1 + \
     VESK_TCP_CLIENT_CONNECTIONS + VESK_TCP_CLOSING_CONNECTIONS)
#define MEMP_NUM_TCP_PCB_LISTEN 8
#define MEMP_NUM_TCP_SEG 128
#define MEMP_NUM_NETBUF 16
// A socket per web connection, the one being accepted and each client's, plus the listeners, the
// network managers' wake-up sockets and the UDP sockets.
#define MEMP_NUM_NETCONN (VESK_TCP_HTTP_CONNECTIONS + 1 + VESK_TCP_CLIENT_CONNECTIONS + 24)
#define MEMP_NUM_TCPIP_MSG_API 16
#define MEMP_NUM_TCPIP_MSG_INPUT 32
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 8)
#define PBUF_POOL_SIZE 32

// Interfaces. A frame's buffer starts with 2 bytes that are not sent, so that the IP header
// after the 14-byte Ethernet header is word-aligned; a frame handed to a link output is one
// contiguous buffer.
#define ETH_PAD_SIZE 2
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_HOSTNAME 1
#define LWIP_NUM_NETIF_CLIENT_DATA 1  // the mDNS responder's
#define LWIP_HAVE_LOOPIF 1
#define LWIP_NETIF_LOOPBACK 1
#define LWIP_LOOPBACK_MAX_PBUFS 0

// Protocols.
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define IP_FORWARD 0
#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define LWIP_ICMP 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_DHCP 1
#define LWIP_AUTOIP 0
#define LWIP_DNS 1
#define LWIP_IGMP 1
#define TCP_MSS 1460
#define TCP_WND (16 * TCP_MSS)
#define TCP_SND_BUF (16 * TCP_MSS)
#define TCP_SND_QUEUELEN ((4 * TCP_SND_BUF + (TCP_MSS - 1)) / TCP_MSS)
#define LWIP_MDNS_RESPONDER 1
#define MDNS_MAX_SERVICES 2

// The sequential and socket interfaces. The sockets keep their lwip_ names: no macros named
// socket, read or close reach the firmware's other code.
#define LWIP_NETCONN 1
#define LWIP_SOCKET 1
#define LWIP_SOCKET_SELECT 1
#define LWIP_SOCKET_POLL 1
#define LWIP_COMPAT_SOCKETS 0
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_ERRNO_STDINCLUDE 1

// Statistics, the OS layer's mutexes, semaphores and mailboxes among them; nothing prints them.
#define LWIP_STATS 1
#define SYS_STATS 1
#define LWIP_STATS_DISPLAY 0
