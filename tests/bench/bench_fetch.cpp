// Throughput of a download, in the same run from the same server: the fetch loader saves 64 MiB
// from python3 -m http.server on the host's loopback into /ext (the firmware's IP stack on the
// USB network's interface over the user-mode back end, the network layer, the storage service
// on an eMMC image), and curl fetches the same file into /dev/null on the host's loopback. Each
// figure is the file's size over the time from the request to the last byte (for the firmware,
// its ticks from the start of the run to the done callback).
#include <stdio.h>

#include <string>
#include <vector>

#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>

#include "card_image.h"
#include "fat_card.h"
#include "fatfs_image_disk.h"
#include "fetch_loader.h"
#include "fetch_test_peers.h"
#include "host_test_support.h"
#include "usb_network_harness.h"

namespace {

constexpr size_t kBytes = 64u << 20;

usb_network_harness::Rendezvous g_rendezvous;
char g_url[96];
VeskSemaphore* g_done;
int g_status = -1;
uint32_t g_ticks;
uint64_t g_saved;

void on_done(FetchLoaderDoneStatus status, void*) {
    g_status = status;
    vesk_semaphore_release(g_done);
}

void firmware_body() {
    Storage* storage = storage_test::start_fat_storage();
    g_done = vesk_semaphore_alloc(1, 0);
    g_rendezvous.set_listening();
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_done_callback(loader, on_done, nullptr);
    const uint32_t start = vesk_get_tick();
    if (fetch_loader_run(loader, g_url, "/ext/bench/fetch.bin") &&
        vesk_semaphore_acquire(g_done, 600000) == VeskStatusOk) {
        g_ticks = vesk_get_tick() - start;
        fetch_loader_free(loader);
        FileInfo info;
        if (storage_common_stat(storage, "/ext/bench/fetch.bin", &info) == FSE_OK) {
            g_saved = info.size;
        }
    }
    vesk_record_close(RECORD_STORAGE);
}

double mb_per_s(double seconds) {
    return seconds > 0 ? static_cast<double>(kBytes) / 1e6 / seconds : 0;
}

}  // namespace

int main() {
    vesk_test::HostTempDir dir("fetchbench");
    const std::string www = dir.file("www");
    const std::string image = dir.file("emmc.img");
    std::vector<uint8_t> data(kBytes);
    for (size_t i = 0; i < kBytes; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    if (vesk_test::run_command("mkdir -p " + vesk_test::shell_quote(www)).status != 0) return 1;
    vesk_test::write_whole_file(www + "/big.bin", data);
    const std::string made = sim_test::make_card_with_files(VESK_MKIMAGE, image, {});
    if (!made.empty() || !fatfs_image_disk_attach(0, image.c_str())) {
        fprintf(stderr, "card: %s\n", made.c_str());
        return 1;
    }
    const uint16_t port = vesk_test::free_loopback_port();
    vesk_test::PeerProcess http(
        "cd " + vesk_test::shell_quote(www) + " && " +
            fetch_test_peers::bound_to_test("python3 -m http.server --bind 127.0.0.1 " +
                                            std::to_string(port)),
        dir.file("http.out"));
    if (!fetch_test_peers::accepting(port)) {
        fprintf(stderr, "the HTTP server did not start\n");
        return 1;
    }
    const vesk_test::CommandResult curl = vesk_test::run_command(
        "curl -s -o /dev/null -w '%{time_total}' http://127.0.0.1:" + std::to_string(port) +
        "/big.bin");
    double curl_s = 0;
    sscanf(curl.output.c_str(), "%lf", &curl_s);

    snprintf(g_url, sizeof g_url, "http://10.0.4.21:%u/big.bin", port);
    const bool ran =
        usb_network_harness::run(80, &g_rendezvous, [](uint16_t) {}, firmware_body, 0, {port});
    storage_test::release_fat_volumes();
    fatfs_image_disk_detach(0);
    const double fetch_s = g_ticks / 1000.0;
    const bool ok = ran && g_status == FetchLoaderDoneStatusSuccess && g_saved == kBytes &&
                    curl.status == 0 && curl_s > 0;
    printf("64 MiB from python3 -m http.server, saved whole: %s\n", ok ? "yes" : "NO");
    printf("  fetch loader into /ext (USB network, user-mode back end)  %8.1f MB/s  (%.2f s)\n",
           mb_per_s(fetch_s), fetch_s);
    printf("  curl -o /dev/null (host loopback)                        %8.1f MB/s  (%.2f s)\n",
           mb_per_s(curl_s), curl_s);
    if (fetch_s > 0 && curl_s > 0) printf("  ratio fetch loader / curl %.3f\n", curl_s / fetch_s);
    return ok ? 0 : 1;
}
