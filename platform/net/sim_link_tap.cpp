// The TAP back end: a TAP device of the calling process's network namespace, never the machine's
// root one. A thread of its own reads frames from the device and delivers them; frames from the
// device side are written without waiting (the descriptor does not block), a full device queue
// drops them.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "sim_link_backends.h"

namespace {

constexpr size_t kReadBytes = 2048;  // above every link's bound, so an oversized frame is seen

struct Tap {
    SimLink* link = nullptr;
    int fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

void run(Tap* tap) {
    std::array<uint8_t, kReadBytes> buffer{};
    pollfd fds[2] = {{tap->fd, POLLIN, 0}, {tap->wake_fd, POLLIN, 0}};
    while (!tap->stop.load()) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t n = read(tap->fd, buffer.data(), buffer.size());
        if (n > 0) sim_link_to_device(tap->link, buffer.data(), static_cast<size_t>(n));
    }
}

bool tap_transmit(void* state, const uint8_t* frame, size_t size) {
    auto* tap = static_cast<Tap*>(state);
    return write(tap->fd, frame, size) == static_cast<ssize_t>(size);
}

void tap_close(void* state) {
    auto* tap = static_cast<Tap*>(state);
    tap->stop = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(tap->wake_fd, &one, sizeof one);
    if (tap->thread.joinable()) tap->thread.join();
    close(tap->fd);
    close(tap->wake_fd);
    delete tap;
}

constexpr SimLinkBackend kTapBackend = {"tap", tap_transmit, tap_close};

bool same_namespace(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool sim_link_in_root_namespace(void) {
    struct stat self {
    }, first{};
    if (stat("/proc/self/ns/net", &self) != 0) return true;
    if (stat("/proc/1/ns/net", &first) == 0) return same_namespace(self, first);
    // Where the first process's namespace cannot be seen (a sandbox hides it even from root),
    // only a namespace named by `ip netns` (tools/simnet, a test) counts as one of its own.
    DIR* named = opendir("/run/netns");
    if (named == nullptr) return true;
    bool found = false;
    while (const dirent* entry = readdir(named)) {
        if (entry->d_name[0] == '.') continue;
        struct stat ns {};
        const std::string path = std::string("/run/netns/") + entry->d_name;
        if (stat(path.c_str(), &ns) == 0 && same_namespace(self, ns)) {
            found = true;
            break;
        }
    }
    closedir(named);
    return !found;
}

bool sim_link_open_tap(SimLink* link, const char* name, std::string* error) {
    if (sim_link_in_root_namespace()) {
        *error = std::string("refusing to open the TAP device ") + name +
                 " in the machine's root network namespace (run in a namespace of its own, "
                 "e.g. tools/simnet up)";
        return false;
    }
    if (strlen(name) == 0 || strlen(name) >= IFNAMSIZ) {
        *error = std::string("not a network device name: ") + name;
        return false;
    }
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("/dev/net/tun: ") + strerror(errno);
        return false;
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    memcpy(ifr.ifr_name, name, strlen(name));
    if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
        *error = std::string("TAP device ") + name + ": " + strerror(errno);
        close(fd);
        return false;
    }
    auto* tap = new Tap;
    tap->link = link;
    tap->fd = fd;
    tap->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (tap->wake_fd < 0) {
        *error = std::string("eventfd: ") + strerror(errno);
        close(fd);
        delete tap;
        return false;
    }
    tap->thread = std::thread(run, tap);
    sim_link_set_backend(link, &kTapBackend, tap);
    return true;
}
