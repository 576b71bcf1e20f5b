// The download client and the fetch loader from firmware threads, through the USB network's
// interface over the restricted user-mode back end, against real peers of the test on the host's
// loopback (reached at 10.0.4.21 on the ports the link is given): python3 -m http.server for a
// 10 MiB file and a 404; the test's own server (fetch_peer.py) for a body without a length, a cut
// body, a silent server, a slow one, a body above the caller's bound and a server that keeps the
// connection open; openssl s_server -WWW with a test CA for HTTPS (the right name, a wrong one,
// the CA bundle missing). Then the update check downloads a release directory over HTTPS and
// finds the channel's release (a second check meanwhile refused), then fails on a directory above
// its bound. The files land on an eMMC image, read with mtools afterwards. One firmware run (the
// IP stack starts once per process); every wait is bounded.
#include <gtest/gtest.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <toolbox/storage/file_digest.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>

#include "fetch_loader.h"
#include "fetch_test_peers.h"
#include "host_test_support.h"
#include "log_capture_support.h"
#include "card_image.h"
#include "fat_card.h"
#include "fatfs_image_disk.h"
#include "update_checker.h"
#include "usb_network_harness.h"

using vesk_test::run_command;
using vesk_test::shell_quote;
using Peer = vesk_test::PeerProcess;

namespace {

constexpr size_t kTenMiB = 10u << 20;

struct Outcome {
    int done = -1;  // FetchLoaderDoneStatus, -1 when it never came
    char states[512] = "";
    uint32_t statuses = 0;
    bool totals_as_expected = true;
    uint32_t last_received = 0;
    bool file_left = false;
    uint64_t file_size = 0;
    uint32_t ticks = 0;
    char sha256[72] = "";
    char text[64] = "";  // the start of a small file
};

struct Case {
    const char* url;
    const char* path;
    uint32_t expected_total;
    uint32_t max_size;  // 0: the default
    bool abort_after_first_status;
    Outcome out;
};

uint16_t g_http, g_peer, g_https, g_https_other;
char g_urls[13][96];
Case g_cases[13];
size_t g_case_count;
VeskSemaphore* g_done;
VeskSemaphore* g_first_status;
usb_network_harness::Rendezvous g_rendezvous;
vesk_test::LogCapture g_log;

// The update check's results.
bool g_plain_refused, g_checker_started, g_second_refused, g_checker_success, g_huge_started,
    g_huge_failed;
char g_checker_version[32], g_checker_url[96], g_checker_sha[72];

void on_status(FetchClientStatus status, void* context) {
    auto* k = static_cast<Case*>(context);
    ++k->out.statuses;
    if (status.total_download_size != k->expected_total) k->out.totals_as_expected = false;
    k->out.last_received = status.received_download_size;
    if (k->abort_after_first_status && k->out.statuses == 1) vesk_semaphore_release(g_first_status);
}

void on_state(const VeskString* text, void* context) {
    auto* k = static_cast<Case*>(context);
    const size_t used = strlen(k->out.states);
    snprintf(k->out.states + used, sizeof k->out.states - used, "%s|", vesk_string_get_cstr(text));
}

void on_done(FetchLoaderDoneStatus status, void* context) {
    static_cast<Case*>(context)->out.done = status;
    vesk_semaphore_release(g_done);
}

void run_case(Storage* storage, Case* k) {
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_status_callback(loader, on_status, k);
    fetch_loader_set_state_callback(loader, on_state, k);
    fetch_loader_set_done_callback(loader, on_done, k);
    if (k->max_size != 0) fetch_loader_set_max_size(loader, k->max_size);
    const uint32_t start = vesk_get_tick();
    if (fetch_loader_run(loader, k->url, k->path)) {
        if (k->abort_after_first_status &&
            vesk_semaphore_acquire(g_first_status, 30000) == VeskStatusOk) {
            fetch_loader_forced_done(loader);
        }
        if (vesk_semaphore_acquire(g_done, 60000) != VeskStatusOk) return;  // loader left alive
    }
    k->out.ticks = vesk_get_tick() - start;
    fetch_loader_free(loader);
    FileInfo info;
    k->out.file_left = storage_common_stat(storage, k->path, &info) == FSE_OK;
    if (!k->out.file_left) return;
    k->out.file_size = info.size;
    File* file = storage_file_alloc(storage);
    VeskString* hex = vesk_string_alloc();
    if (sha256_string_calc_file(file, k->path, hex, nullptr)) {
        snprintf(k->out.sha256, sizeof k->out.sha256, "%s", vesk_string_get_cstr(hex));
    }
    vesk_string_free(hex);
    storage_file_free(file);
    storage_simply_read_entire_file(storage, k->path, k->out.text, sizeof k->out.text - 1);
}

void on_checked(bool success, const UpdaterCheckerInfo* info, void*) {
    g_checker_success = success;
    if (success) {
        snprintf(g_checker_version, sizeof g_checker_version, "%s", info->version);
        snprintf(g_checker_url, sizeof g_checker_url, "%s", info->url);
        snprintf(g_checker_sha, sizeof g_checker_sha, "%s", info->sha256);
    }
    vesk_semaphore_release(g_done);
}

void firmware_body() {
    vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
    vesk_log_set_level(VeskLogLevelDebug);
    Storage* storage = storage_test::start_fat_storage();
    storage_backup_set_readonly(storage, false);
    g_done = vesk_semaphore_alloc(1, 0);
    g_first_status = vesk_semaphore_alloc(1, 0);
    g_rendezvous.set_listening();
    for (size_t i = 0; i < g_case_count; ++i) {
        if (strcmp(g_cases[i].path, "-remove-ca") == 0) {
            storage_common_remove(storage, FETCH_CLIENT_CA_BUNDLE_PATH);
            continue;
        }
        run_case(storage, &g_cases[i]);
    }
    // The update check over HTTPS (the CA bundle back in place); a plain http url is refused.
    UpdateChecker* checker = update_checker_alloc();
    update_checker_set_done_callback(checker, on_checked, nullptr);
    char url[96];
    snprintf(url, sizeof url, "http://10.0.4.21:%u/directory.json", g_http);
    g_plain_refused = !update_checker_run(checker, url, "release");
    storage_common_rename(storage, "/ext/ca.kept", FETCH_CLIENT_CA_BUNDLE_PATH);
    snprintf(url, sizeof url, "https://10.0.4.21:%u/directory.json", g_https);
    g_checker_started = update_checker_run(checker, url, "release");
    g_second_refused = !update_checker_run(checker, url, "release");
    // A directory above its bound, over plain http where the owner allows it: the check fails.
    if (g_checker_started && vesk_semaphore_acquire(g_done, 60000) == VeskStatusOk) {
        const bool found = g_checker_success;
        update_checker_set_plain_http_allowed(checker, true);
        snprintf(url, sizeof url, "http://10.0.4.21:%u/huge.json", g_http);
        g_huge_started = update_checker_run(checker, url, "release");
        if (g_huge_started && vesk_semaphore_acquire(g_done, 60000) == VeskStatusOk) {
            g_huge_failed = !g_checker_success;
            g_checker_success = found;
            update_checker_free(checker);
        }
    }
    vesk_record_close(RECORD_STORAGE);
    vesk_log_remove_handler({vesk_test::LogCapture::handler, &g_log});
}

std::string make_pki(const std::string& dir) {
    const std::string script =
        "set -e; cd " + shell_quote(dir) +
        "; k() { openssl ecparam -name prime256v1 -genkey -noout -out $1; };"
        " k ca.key; openssl req -new -x509 -key ca.key -subj '/CN=Update Test CA' -days 30"
        " -out ca.pem;"
        " leaf() { k $1.key; openssl req -new -key $1.key -subj \"/CN=$1\" -out $1.csr;"
        " printf 'subjectAltName=%s\\n' \"$2\" > $1.ext; openssl x509 -req -in $1.csr -CA"
        " ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile $1.ext -out $1.pem"
        " 2>/dev/null; }; leaf server 'DNS:updates.test,IP:10.0.4.21'; leaf other"
        " 'DNS:other.test'; mkdir -p www; echo 'hello over https' > www/hello.txt";
    const vesk_test::CommandResult r = run_command(script);
    return r.status == 0 ? "" : r.output;
}

}  // namespace

TEST(FetchLoader, DownloadsThroughTheUserModeLink) {
    vesk_test::HostTempDir dir("fetchtest");
    ASSERT_FALSE(dir.path().empty());
    const std::string pki = make_pki(dir.path());
    ASSERT_EQ(pki, "");
    const std::string www = dir.file("www");
    std::vector<uint8_t> ten(kTenMiB);
    std::mt19937 random(118);
    for (auto& b : ten) b = static_cast<uint8_t>(random());
    vesk_test::write_whole_file(www + "/ten.bin", ten);
    const std::string sha =
        run_command("sha256sum " + shell_quote(www + "/ten.bin")).output.substr(0, 64);

    g_http = vesk_test::free_loopback_port();
    g_peer = vesk_test::free_loopback_port();
    g_https = vesk_test::free_loopback_port();
    g_https_other = vesk_test::free_loopback_port();
    // The release directory: one version with a file for every target the board may report.
    std::string files;
    for (int t = 0; t < 256; ++t) {
        files += std::string(t ? "," : "") + R"({"target":"f)" + std::to_string(t) +
                 R"(","type":"update_tgz","url":"https://updates.test/b.tgz","sha256":")" + sha +
                 "\"}";
    }
    const std::string directory =
        R"({"channels":[{"id":"release","versions":[{"version":"2.0.1","changelog":"c","files":[)" +
        files + "]}]}]}";
    vesk_test::write_whole_file(www + "/directory.json",
                                std::vector<uint8_t>(directory.begin(), directory.end()));
    // 300 KiB: the same directory padded with blanks.
    std::vector<uint8_t> huge(directory.begin(), directory.end());
    huge.resize(300u << 10, ' ');
    vesk_test::write_whole_file(www + "/huge.json", huge);

    Peer http("cd " + shell_quote(www) + " && " +
                  fetch_test_peers::bound_to_test("python3 -m http.server --bind 127.0.0.1 " +
                                                  std::to_string(g_http)),
              dir.file("http.out"));
    Peer peer(fetch_test_peers::bound_to_test(std::string("python3 ") + VESK_FETCH_PEER + " " +
                                              std::to_string(g_peer)),
              dir.file("peer.out"));
    const std::string s_server =
        "cd " + shell_quote(www) + " && " +
        fetch_test_peers::bound_to_test("openssl s_server -WWW -accept 127.0.0.1:");
    Peer https(s_server + std::to_string(g_https) + " -cert ../server.pem -key ../server.key",
               dir.file("https.out"));
    Peer other(s_server + std::to_string(g_https_other) + " -cert ../other.pem -key ../other.key",
               dir.file("other.out"));
    for (uint16_t port : {g_http, g_peer, g_https, g_https_other})
        ASSERT_TRUE(fetch_test_peers::accepting(port));

    const auto url = [](size_t i, const char* scheme, uint16_t port, const char* path) {
        snprintf(g_urls[i], sizeof g_urls[i], "%s://10.0.4.21:%u%s", scheme, port, path);
        return g_urls[i];
    };
    size_t n = 0;
    g_cases[n++] = {url(0, "http", g_http, "/ten.bin"), "/ext/dl/ten.bin", kTenMiB, 0, false, {}};
    g_cases[n++] = {url(1, "http", g_http, "/missing.bin"), "/ext/dl/missing.bin", 0, 0, false, {}};
    g_cases[n++] = {url(2, "http", g_peer, "/nolength"), "/ext/dl/nolength.bin", 0, 0, false, {}};
    g_cases[n++] = {url(3, "http", g_peer, "/cut"), "/ext/dl/cut.bin", 200000, 0, false, {}};
    g_cases[n++] = {url(4, "http", g_peer, "/stall"), "/ext/dl/stall.bin", 0, 0, false, {}};
    g_cases[n++] = {url(5, "http", g_peer, "/big"), "/data/big.bin", 0, 0, false, {}};
    g_cases[n++] = {url(6, "http", g_peer, "/slow"), "/ext/dl/slow.bin", 4u << 20, 0, true, {}};
    g_cases[n++] = {
        url(7, "http", g_peer, "/big"), "/bkp/big.bin", 300u << 10, 256u << 10, false, {}};
    g_cases[n++] = {url(8, "https", g_https, "/hello.txt"), "/ext/hello.txt", 0, 0, false, {}};
    g_cases[n++] = {
        url(9, "https", g_https_other, "/hello.txt"), "/ext/other.txt", 0, 0, false, {}};
    g_cases[n++] = {"", "-remove-ca", 0, 0, false, {}};
    g_cases[n++] = {url(11, "https", g_https, "/hello.txt"), "/ext/noca.txt", 0, 0, false, {}};
    g_cases[n++] = {url(12, "http", g_peer, "/keep"), "/ext/dl/keep.bin", 5000, 0, false, {}};
    g_case_count = n;

    // The card, with the test CA as the bundle and a copy kept for the check at the end.
    const std::string image = dir.file("emmc.img");
    const std::string made = sim_test::make_card_with_files(
        VESK_MKIMAGE, image,
        {{dir.file("ca.pem"), "/apps_assets/ca/cacert.pem"}, {dir.file("ca.pem"), "/ca.kept"}});
    ASSERT_EQ(made, "");
    ASSERT_TRUE(fatfs_image_disk_attach(0, image.c_str()));
    const bool ran = usb_network_harness::run(80, &g_rendezvous, [](uint16_t) {}, firmware_body, 0,
                                              {g_http, g_peer, g_https, g_https_other});
    storage_test::release_fat_volumes();
    fatfs_image_disk_detach(0);
    ASSERT_TRUE(ran);

    const auto states = [](size_t i) { return std::string(g_cases[i].out.states); };
    const auto has = [&](size_t i, const char* text) {
        return states(i).find(text) != std::string::npos;
    };
    // 10 MiB saved byte for byte; every status gave the length.
    const Outcome& ten_out = g_cases[0].out;
    EXPECT_EQ(ten_out.done, FetchLoaderDoneStatusSuccess) << states(0);
    EXPECT_EQ(ten_out.file_size, kTenMiB);
    EXPECT_EQ(std::string(ten_out.sha256), sha);
    EXPECT_GT(ten_out.statuses, 1u);
    EXPECT_TRUE(ten_out.totals_as_expected);
    EXPECT_EQ(ten_out.last_received, kTenMiB);
    EXPECT_EQ(states(0), "Connecting to server...|");
    // ... and so the card holds it once the device is off (mtools reads the image).
    const std::vector<sim_test::Partition> parts = sim_test::partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    const std::string copied = dir.file("ten.copy");
    EXPECT_EQ(run_command("mcopy " + sim_test::mtools_drive(image, parts[1]) + " ::/dl/ten.bin " +
                          shell_quote(copied))
                  .status,
              0);
    EXPECT_EQ(run_command("sha256sum " + shell_quote(copied)).output.substr(0, 64), sha);
    // A 404 page is no download.
    EXPECT_EQ(g_cases[1].out.done, FetchLoaderDoneStatusFailure);
    EXPECT_TRUE(has(1, "Error: HTTP error 404")) << states(1);
    EXPECT_FALSE(g_cases[1].out.file_left);
    // No Content-Length: total 0 in every status, the body until the close.
    EXPECT_EQ(g_cases[2].out.done, FetchLoaderDoneStatusSuccess) << states(2);
    EXPECT_TRUE(g_cases[2].out.totals_as_expected);
    EXPECT_GE(g_cases[2].out.statuses, 1u);
    EXPECT_EQ(g_cases[2].out.file_size, 300000u);
    // A body cut short of its length.
    EXPECT_EQ(g_cases[3].out.done, FetchLoaderDoneStatusFailure);
    EXPECT_TRUE(has(3, "Error: Incomplete body: 100000 of 200000 bytes")) << states(3);
    EXPECT_FALSE(g_cases[3].out.file_left);
    // A silent server: 5 s, then the inactivity timeout.
    EXPECT_EQ(g_cases[4].out.done, FetchLoaderDoneStatusFailure);
    EXPECT_TRUE(has(4, "Error: Inactivity timeout")) << states(4);
    EXPECT_GE(g_cases[4].out.ticks, 5000u);
    EXPECT_FALSE(g_cases[4].out.file_left);
    // A /data destination: refused before any request.
    EXPECT_EQ(g_cases[5].out.done, FetchLoaderDoneStatusFailure);
    EXPECT_EQ(states(5), "Connecting to server...|");
    EXPECT_EQ(g_cases[5].out.statuses, 0u);
    // An abort during the transfer removes the file.
    EXPECT_EQ(g_cases[6].out.done, FetchLoaderDoneStatusAbort) << states(6);
    EXPECT_GE(g_cases[6].out.statuses, 1u);
    EXPECT_FALSE(g_cases[6].out.file_left);
    // A body above the caller's bound.
    EXPECT_EQ(g_cases[7].out.done, FetchLoaderDoneStatusFailure);
    EXPECT_TRUE(has(7, "Error: Download larger than 262144 bytes")) << states(7);
    EXPECT_FALSE(g_cases[7].out.file_left);
    // HTTPS with the test CA; a certificate for another name; no CA bundle.
    EXPECT_EQ(g_cases[8].out.done, FetchLoaderDoneStatusSuccess) << states(8);
    EXPECT_EQ(std::string(g_cases[8].out.text), "hello over https\n");
    EXPECT_EQ(g_cases[9].out.done, FetchLoaderDoneStatusFailure);
    EXPECT_TRUE(has(9, "TLS handshake failed")) << states(9);
    EXPECT_FALSE(g_cases[9].out.file_left);
    EXPECT_EQ(g_cases[11].out.done, FetchLoaderDoneStatusFailure);
    EXPECT_TRUE(has(11, "Error: Failed to read CA certificate bundle")) << states(11);
    EXPECT_FALSE(g_cases[11].out.file_left);
    // A server that keeps the connection open after the whole body is not waited for.
    EXPECT_EQ(g_cases[12].out.done, FetchLoaderDoneStatusSuccess) << states(12);
    EXPECT_EQ(g_cases[12].out.file_size, 5000u);
    // The update check: a plain http url refused; the directory over HTTPS searched.
    EXPECT_TRUE(g_plain_refused);
    EXPECT_TRUE(g_checker_started);
    EXPECT_TRUE(g_checker_success);
    EXPECT_EQ(std::string(g_checker_version), "2.0.1");
    EXPECT_EQ(std::string(g_checker_url), "https://updates.test/b.tgz");
    EXPECT_EQ(std::string(g_checker_sha), sha);
    EXPECT_TRUE(g_second_refused);
    EXPECT_TRUE(g_huge_started);
    EXPECT_TRUE(g_huge_failed);
    EXPECT_NE(g_log.text().find("Active update check is running, aborting"), std::string::npos);
    EXPECT_NE(g_log.text().find("Error: Download larger than 262144 bytes"), std::string::npos);
    if (HasFailure()) printf("The firmware's log:\n%s\n", g_log.text().c_str());
}
