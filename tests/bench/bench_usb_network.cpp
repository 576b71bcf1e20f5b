// Throughput of the USB network path against the host's loopback, in the same run: nc sends
// 64 MiB to an echo server and reads them back, once through the loopback port forwarded by the
// user-mode back end to the firmware's echo server on the USB network's interface (user-mode
// stack, link, USB network link port, the firmware's IP stack), once to an echo server of the
// host on its own loopback. Each figure is bytes each way over nc's time.
#include <stdio.h>

#include <string>

#include "host_peers.h"
#include "usb_network_echo.h"

namespace {

constexpr size_t kBytes = 64u << 20;

double mib_per_s(double seconds) {
    return seconds > 0 ? static_cast<double>(kBytes) / (1024.0 * 1024.0) / seconds : 0;
}

}  // namespace

int main() {
    std::string error;
    double host_s = 0, device_s = 0;
    bool host_ok = false, device_ok = false;
    {
        host_peers::EchoServer echo;
        host_ok = host_peers::nc_echo(echo.port(), kBytes, &error, &host_s);
    }
    if (!host_ok) fprintf(stderr, "host loopback: %s\n", error.c_str());
    const usb_network_echo::Result result = usb_network_echo::run(
        [&](uint16_t port) { device_ok = host_peers::nc_echo(port, kBytes, &error, &device_s); });
    if (!device_ok || !result.started) fprintf(stderr, "USB network: %s\n", error.c_str());
    printf("64 MiB each way through nc, echoed byte-exact: %s\n",
           host_ok && device_ok ? "yes" : "NO");
    printf("  USB network (user-mode back end, firmware echo)  %8.1f MiB/s  (%.2f s)\n",
           mib_per_s(device_s), device_s);
    printf("  host loopback (host echo)                        %8.1f MiB/s  (%.2f s)\n",
           mib_per_s(host_s), host_s);
    if (host_s > 0 && device_s > 0)
        printf("  ratio USB network / loopback %.3f\n", host_s / device_s);
    return host_ok && device_ok ? 0 : 1;
}
