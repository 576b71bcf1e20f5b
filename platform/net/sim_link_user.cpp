// The user-mode back end (libslirp): a thread of its own runs the user-mode stack, polling its
// host sockets and a wake-up descriptor, firing its timers, and feeding it the frames the device
// side queued. The user-mode stack is not thread-safe: only that thread calls it.
//
// Frames from the device wait in a ring of kQueueFrames (allocated when the back end opens, so the
// device side's transmit never allocates); a frame that finds the ring full is dropped. A
// restricted link (the default) first drops what the filter does not let through
// (sim_link_user_filter.h): such a frame never reaches the user-mode stack.
//
// The user-mode stack answers ARP only for its own addresses. A restricted link opened with
// `neighbours` stands in for the rest of the device's /24 network as well: an ARP request for
// another address there (not the host's, the name server's or the device's own) is answered with a
// made-up station address 02:00:00:00:00:NN (NN the address's last byte), so the device sends such
// a host its datagrams, and the filter drops and counts them on this side.
#include <errno.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim_link_backends.h"
#include "sim_link_user_filter.h"

namespace {

constexpr size_t kQueueFrames = 256;
constexpr size_t kFrameBytes = 1536;  // every link's bound fits
constexpr int kIdlePollMs = 1000;

struct QueuedFrame {
    uint16_t size;
    std::array<uint8_t, kFrameBytes> data;
};

struct UserTimer {
    SlirpTimerId id;
    void* cb_opaque;
    int64_t expire_ms;  // -1: not armed
};

struct UserNet {
    SimLink* link = nullptr;
    bool restricted = true;
    bool neighbours = false;
    in_addr network{};  // the device's /24 and the addresses the user-mode stack answers itself
    in_addr mask{};
    in_addr dns{};
    in_addr device{};  // the address the device is given (its own probes stay unanswered)
    SimLinkUserPolicy policy;
    std::atomic<bool> told_restricted{false};
    Slirp* slirp = nullptr;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex queue_mutex;
    std::unique_ptr<QueuedFrame[]> queue;
    size_t head = 0;
    size_t count = 0;
    std::vector<std::unique_ptr<UserTimer>> timers;
    std::vector<pollfd> fds;
    // Every frame from the device by where it goes, let through or refused by the filter.
    std::mutex tally_mutex;
    std::map<std::string, uint64_t> passed;
    std::map<std::string, uint64_t> refused;
    std::map<std::string, size_t> last_size;  // the last frame's size, by where it went
};

void note(UserNet* net, bool allowed, const uint8_t* frame, size_t size) {
    const std::string where = sim_link_user_frame_destination(frame, size);
    std::lock_guard lk(net->tally_mutex);
    ++(allowed ? net->passed : net->refused)[where];
    net->last_size[where] = size;
}

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void wake(UserNet* net) {
    const uint64_t one = 1;
    // The descriptor counts; a full count still wakes the thread.
    [[maybe_unused]] const ssize_t n = write(net->wake_fd, &one, sizeof one);
}

ssize_t cb_send_packet(const void* buf, size_t len, void* opaque) {
    auto* net = static_cast<UserNet*>(opaque);
    sim_link_to_device(net->link, static_cast<const uint8_t*>(buf), len);
    return static_cast<ssize_t>(len);  // a frame the device drops is a lost frame, not an error
}

void cb_guest_error(const char* msg, void* opaque) {
    auto* net = static_cast<UserNet*>(opaque);
    fprintf(stderr, "%s (user-mode network): %s\n", sim_link_name(net->link), msg);
}

int64_t cb_clock_get_ns(void*) {
    return now_ns();
}

void* cb_timer_new_opaque(SlirpTimerId id, void* cb_opaque, void* opaque) {
    auto* net = static_cast<UserNet*>(opaque);
    net->timers.push_back(std::make_unique<UserTimer>(UserTimer{id, cb_opaque, -1}));
    return net->timers.back().get();
}

void cb_timer_free(void* timer, void* opaque) {
    auto* net = static_cast<UserNet*>(opaque);
    std::erase_if(net->timers, [timer](const auto& t) { return t.get() == timer; });
}

void cb_timer_mod(void* timer, int64_t expire_time, void*) {
    static_cast<UserTimer*>(timer)->expire_ms = expire_time;
}

void cb_register_poll_fd(int, void*) {}
void cb_unregister_poll_fd(int, void*) {}

void cb_notify(void* opaque) {
    wake(static_cast<UserNet*>(opaque));
}

int add_poll(int fd, int events, void* opaque) {
    auto* net = static_cast<UserNet*>(opaque);
    short e = 0;
    if (events & SLIRP_POLL_IN) e |= POLLIN;
    if (events & SLIRP_POLL_OUT) e |= POLLOUT;
    if (events & SLIRP_POLL_PRI) e |= POLLPRI;
    net->fds.push_back(pollfd{fd, e, 0});
    return static_cast<int>(net->fds.size() - 1);
}

int get_revents(int idx, void* opaque) {
    auto* net = static_cast<UserNet*>(opaque);
    if (idx < 0 || static_cast<size_t>(idx) >= net->fds.size()) return 0;
    const short r = net->fds[static_cast<size_t>(idx)].revents;
    int events = 0;
    if (r & POLLIN) events |= SLIRP_POLL_IN;
    if (r & POLLOUT) events |= SLIRP_POLL_OUT;
    if (r & POLLPRI) events |= SLIRP_POLL_PRI;
    if (r & POLLERR) events |= SLIRP_POLL_ERR;
    if (r & POLLHUP) events |= SLIRP_POLL_HUP;
    return events;
}

const SlirpCb kCallbacks = {
    .send_packet = cb_send_packet,
    .guest_error = cb_guest_error,
    .clock_get_ns = cb_clock_get_ns,
    .timer_new = nullptr,
    .timer_free = cb_timer_free,
    .timer_mod = cb_timer_mod,
    .register_poll_fd = cb_register_poll_fd,
    .unregister_poll_fd = cb_unregister_poll_fd,
    .notify = cb_notify,
    .init_completed = nullptr,
    .timer_new_opaque = cb_timer_new_opaque,
};

// An ARP request of the device for a neighbour of its network: the neighbour's answer.
void answer_neighbour_arp(UserNet* net, const uint8_t* frame, size_t size) {
    constexpr size_t kArpFrame = 42;
    if (!net->restricted || !net->neighbours || size < kArpFrame || frame[12] != 0x08 ||
        frame[13] != 0x06 || frame[20] != 0 || frame[21] != 1) {
        return;
    }
    in_addr target{};
    memcpy(&target.s_addr, frame + 38, 4);
    in_addr sender{};
    memcpy(&sender.s_addr, frame + 28, 4);
    if ((target.s_addr & net->mask.s_addr) != net->network.s_addr ||
        target.s_addr == net->policy.host.s_addr || target.s_addr == net->dns.s_addr ||
        target.s_addr == sender.s_addr || target.s_addr == net->device.s_addr ||
        sender.s_addr == 0 || target.s_addr == net->network.s_addr ||
        (target.s_addr | net->mask.s_addr) == 0xffffffffu) {
        return;
    }
    const uint8_t neighbour[6] = {0x02, 0, 0, 0, 0, frame[41]};
    uint8_t reply[kArpFrame];
    memcpy(reply, frame + 6, 6);  // to the asker
    memcpy(reply + 6, neighbour, 6);
    memcpy(reply + 12, frame + 12, 8);  // ARP over IPv4 on Ethernet
    reply[20] = 0;
    reply[21] = 2;  // a reply
    memcpy(reply + 22, neighbour, 6);
    memcpy(reply + 28, frame + 38, 4);
    memcpy(reply + 32, frame + 22, 10);  // the asker's station and protocol addresses
    sim_link_to_device(net->link, reply, sizeof reply);
}

// The frames the device side queued, into the user-mode stack.
void feed_queued(UserNet* net) {
    QueuedFrame frame;
    for (;;) {
        {
            std::lock_guard lk(net->queue_mutex);
            if (net->count == 0) return;
            const QueuedFrame& f = net->queue[net->head];
            frame.size = f.size;
            memcpy(frame.data.data(), f.data.data(), f.size);
            net->head = (net->head + 1) % kQueueFrames;
            --net->count;
        }
        answer_neighbour_arp(net, frame.data.data(), frame.size);
        slirp_input(net->slirp, frame.data.data(), frame.size);
    }
}

void fire_timers(UserNet* net) {
    const int64_t now_ms = now_ns() / 1000000;
    // A timer's callback may arm or free timers: look again after each.
    for (bool fired = true; fired;) {
        fired = false;
        for (const auto& t : net->timers) {
            if (t->expire_ms >= 0 && t->expire_ms <= now_ms) {
                t->expire_ms = -1;
                slirp_handle_timer(net->slirp, t->id, t->cb_opaque);
                fired = true;
                break;
            }
        }
    }
}

int next_timer_ms(const UserNet* net, uint32_t limit) {
    int64_t timeout = limit;
    const int64_t now_ms = now_ns() / 1000000;
    for (const auto& t : net->timers) {
        if (t->expire_ms >= 0)
            timeout = std::min(timeout, std::max<int64_t>(0, t->expire_ms - now_ms));
    }
    return static_cast<int>(std::min<int64_t>(timeout, kIdlePollMs));
}

void run(UserNet* net) {
    while (!net->stop.load()) {
        net->fds.clear();
        net->fds.push_back(pollfd{net->wake_fd, POLLIN, 0});
        uint32_t timeout = kIdlePollMs;
        slirp_pollfds_fill(net->slirp, &timeout, add_poll, net);
        const int n = poll(net->fds.data(), net->fds.size(), next_timer_ms(net, timeout));
        if (n > 0 && (net->fds[0].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = read(net->wake_fd, &count, sizeof count);
        }
        feed_queued(net);
        slirp_pollfds_poll(net->slirp, n < 0 ? 1 : 0, get_revents, net);
        fire_timers(net);
    }
}

bool user_transmit(void* state, const uint8_t* frame, size_t size) {
    auto* net = static_cast<UserNet*>(state);
    if (size > kFrameBytes) return false;
    const bool allowed = !net->restricted || sim_link_user_frame_allowed(net->policy, frame, size);
    note(net, allowed, frame, size);
    if (!allowed) {
        if (!net->told_restricted.exchange(true)) {
            fprintf(stderr,
                    "%s (user mode): frames to anything but the host's forwarded and named "
                    "ports are dropped (see --user-network=open)\n",
                    sim_link_name(net->link));
        }
        return false;
    }
    {
        std::lock_guard lk(net->queue_mutex);
        if (net->count == kQueueFrames) return false;
        QueuedFrame& f = net->queue[(net->head + net->count) % kQueueFrames];
        f.size = static_cast<uint16_t>(size);
        memcpy(f.data.data(), frame, size);
        ++net->count;
    }
    wake(net);
    return true;
}

void user_close(void* state) {
    auto* net = static_cast<UserNet*>(state);
    net->stop = true;
    wake(net);
    if (net->thread.joinable()) net->thread.join();
    if (net->slirp != nullptr) slirp_cleanup(net->slirp);
    close(net->wake_fd);
    delete net;
}

// "passed WHERE COUNT" and "refused WHERE COUNT" lines, in the order of the destinations, then
// "last-size WHERE BYTES" lines (the last frame's size, headers included).
void user_report(void* state, SimLinkReportLine line, void* context) {
    auto* net = static_cast<UserNet*>(state);
    std::lock_guard lk(net->tally_mutex);
    for (const auto* tally : {&net->passed, &net->refused}) {
        for (const auto& [where, count] : *tally) {
            const std::string text = std::string(tally == &net->passed ? "passed " : "refused ") +
                                     where + " " + std::to_string(count);
            line(text.c_str(), context);
        }
    }
    for (const auto& [where, size] : net->last_size) {
        const std::string text = "last-size " + where + " " + std::to_string(size);
        line(text.c_str(), context);
    }
}

constexpr SimLinkBackend kUserBackend = {"user", user_transmit, user_close, user_report};

bool parse_address(const char* text, in_addr* address, std::string* error) {
    if (inet_pton(AF_INET, text, address) == 1) return true;
    *error = std::string("not an IPv4 address: ") + text;
    return false;
}

}  // namespace

bool sim_link_open_user(SimLink* link, const SimLinkUserOptions& options, std::string* error) {
    in_addr host{}, device{}, network{}, mask{}, dns{};
    if (!parse_address(options.host_address, &host, error) ||
        !parse_address(options.device_address, &device, error)) {
        return false;
    }
    mask.s_addr = htonl(0xffffff00u);
    network.s_addr = host.s_addr & mask.s_addr;
    if ((device.s_addr & mask.s_addr) != network.s_addr) {
        *error = std::string("the device's address is outside the host's network: ") +
                 options.device_address;
        return false;
    }
    // Unused (DNS is off; a lease names it, nothing answers there), but the user-mode stack wants
    // one inside the network.
    dns.s_addr = network.s_addr | htonl(3);

    auto* net = new UserNet;
    net->link = link;
    net->restricted = !options.open;
    net->neighbours = options.neighbours;
    net->network = network;
    net->mask = mask;
    net->dns = dns;
    net->device = device;
    net->policy.host = host;
    for (const SimLinkForward& f : options.forwards) net->policy.forwarded.push_back(f.device_port);
    net->policy.host_ports = options.host_ports;
    net->policy.dhcp = options.dhcp;
    // Left uncleared (a slot is written before it is read): clearing the 384 KiB would fault in
    // every page of it at each start, where an idle link touches few.
    net->queue = std::make_unique_for_overwrite<QueuedFrame[]>(kQueueFrames);
    net->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (net->wake_fd < 0) {
        *error = std::string("eventfd: ") + strerror(errno);
        delete net;
        return false;
    }
    SlirpConfig config{};
    config.version = 4;
    // The user-mode stack's own restriction would also refuse the host's loopback services; the
    // filter in front of it keeps the device to them instead.
    config.restricted = 0;
    config.in_enabled = true;
    config.vnetwork = network;
    config.vnetmask = mask;
    config.vhost = host;
    config.in6_enabled = false;
    config.vdhcp_start = device;
    config.vnameserver = dns;
    // The user-mode stack's datagrams fit the link's frames: it splits a longer one into IP
    // fragments. Its connections to the host's services send segments of its own MTU whatever
    // the device's SYN offered, and a frame over the link's bound is dropped at every
    // retransmission: the connection would stall at its first segment longer than the link's.
    const unsigned ip_mtu =
        static_cast<unsigned>(std::min<size_t>(1500, sim_link_max_frame(link) - 14));
    config.if_mtu = ip_mtu;
    config.if_mru = ip_mtu;
    config.disable_host_loopback = false;
    config.disable_dns = true;
    config.disable_dhcp = !options.dhcp;
    net->slirp = slirp_new(&config, &kCallbacks, net);
    if (net->slirp == nullptr) {
        *error = "the user-mode network did not start";
        close(net->wake_fd);
        delete net;
        return false;
    }
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    for (const SimLinkForward& f : options.forwards) {
        if (slirp_add_hostfwd(net->slirp, 0, loopback, f.host_port, device, f.device_port) < 0) {
            *error = "cannot forward 127.0.0.1:" + std::to_string(f.host_port) + " to port " +
                     std::to_string(f.device_port) + " (is the host port in use?)";
            slirp_cleanup(net->slirp);
            close(net->wake_fd);
            delete net;
            return false;
        }
    }
    net->thread = std::thread(run, net);
    sim_link_set_backend(link, &kUserBackend, net);
    return true;
}
