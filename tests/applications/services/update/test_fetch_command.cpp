// The "fetch" command from a firmware thread, through the USB network's interface over the
// restricted user-mode back end, against python3 -m http.server on the host's loopback (reached
// at 10.0.4.21): a saved file byte for byte with its progress line, a printed body with a
// control byte, a url without a scheme, a 404 that leaves no file, a refused path and the usage.
// One firmware run (the IP stack starts once per process); every wait is bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <cli_fetch_command.h>
#include <vesk/core/record.h>

#include "card_image.h"
#include "cli_session_support.h"
#include "fat_card.h"
#include "fatfs_image_disk.h"
#include "fetch_test_peers.h"
#include "host_test_support.h"
#include "usb_network_harness.h"

using ::testing::HasSubstr;
using ::testing::Not;
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

constexpr size_t kFileSize = 5000;
constexpr size_t kCases = 5;

uint16_t g_http;
char g_args[kCases][128];
vesk_test::CliTranscript g_output[kCases];
char g_saved[kFileSize + 16];
size_t g_saved_size;
bool g_missing_left = true;
usb_network_harness::Rendezvous g_rendezvous;

void firmware_body() {
    Storage* storage = storage_test::start_fat_storage();
    g_rendezvous.set_listening();
    for (size_t i = 0; i < kCases; ++i) {
        vesk_test::CliSession session(&g_output[i], fetch_command, g_args[i]);
        session.finish();
    }
    g_saved_size =
        storage_simply_read_entire_file(storage, "/ext/dl/f.bin", g_saved, sizeof g_saved);
    g_missing_left = storage_file_exists(storage, "/ext/dl/missing.bin");
    vesk_record_close(RECORD_STORAGE);
}

}  // namespace

TEST(FetchCommand, SavesAndPrintsFromAWebServer) {
    vesk_test::HostTempDir dir("fetchcmd");
    ASSERT_FALSE(dir.path().empty());
    const std::string www = dir.file("www");
    ASSERT_EQ(run_command("mkdir -p " + shell_quote(www)).status, 0);
    std::vector<uint8_t> body(kFileSize);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + i / 256);
    vesk_test::write_whole_file(www + "/f.bin", body);
    const std::string bell = "ding\x07 dong\r\n";
    vesk_test::write_whole_file(www + "/bell.txt", std::vector<uint8_t>(bell.begin(), bell.end()));

    g_http = vesk_test::free_loopback_port();
    vesk_test::PeerProcess http(
        "cd " + shell_quote(www) + " && " +
            fetch_test_peers::bound_to_test("python3 -m http.server --bind 127.0.0.1 " +
                                            std::to_string(g_http)),
        dir.file("http.out"));
    ASSERT_TRUE(fetch_test_peers::accepting(g_http));
    snprintf(g_args[0], sizeof g_args[0], "http://10.0.4.21:%u/f.bin /ext/dl/f.bin", g_http);
    snprintf(g_args[1], sizeof g_args[1], "10.0.4.21:%u/bell.txt", g_http);
    snprintf(g_args[2], sizeof g_args[2], "http://10.0.4.21:%u/missing.bin /ext/dl/missing.bin",
             g_http);
    snprintf(g_args[3], sizeof g_args[3], "http://10.0.4.21:%u/f.bin /data/f.bin", g_http);
    snprintf(g_args[4], sizeof g_args[4], "%s", "");

    const std::string image = dir.file("emmc.img");
    ASSERT_EQ(sim_test::make_card_with_files(VESK_MKIMAGE, image, {}), "");
    ASSERT_TRUE(fatfs_image_disk_attach(0, image.c_str()));
    const bool ran =
        usb_network_harness::run(80, &g_rendezvous, [](uint16_t) {}, firmware_body, 0, {g_http});
    storage_test::release_fat_volumes();
    fatfs_image_disk_detach(0);
    ASSERT_TRUE(ran);

    // Saved: the bytes as served, the bar at 100 % in kB, the green result.
    const std::string saved = g_output[0].text();
    EXPECT_EQ(std::string(g_saved, g_saved_size), std::string(body.begin(), body.end()));
    EXPECT_THAT(saved, ::testing::ContainsRegex(
                           "\033\\[42m\033\\[30m\rDownloaded: \\[100%\\]\033\\[0m "
                           "\\[====================\\] +[0-9]+\\.[0-9]{2} kB/s, 4kB/4kB"));
    EXPECT_THAT(saved, HasSubstr("\033[32mFile successfully saved to /ext/dl/f.bin\r\n\033[0m"));

    // Printed, over http for a url without a scheme: the head, then the body with its bell byte.
    const std::string printed = g_output[1].text();
    EXPECT_THAT(printed, HasSubstr("HTTP/1.0 200 OK"));
    EXPECT_THAT(printed, HasSubstr("ding [07]  dong\r\n"));

    // A 404: the client's error, the red result and no file.
    const std::string missing = g_output[2].text();
    EXPECT_THAT(missing, HasSubstr("\033[31mError: \033[0m"));
    EXPECT_THAT(missing,
                HasSubstr("\033[31mError: Failed to save file to /ext/dl/missing.bin\r\n\033[0m"));
    EXPECT_FALSE(g_missing_left);

    // A path off /ext and /bkp is refused before any request.
    EXPECT_EQ(g_output[3].text(), "\033[31mError: Failed to open file /data/f.bin\r\n\033[0m");
    EXPECT_THAT(g_output[4].text(), ::testing::StartsWith("Usage:\r\nfetch <url> [path]"));
    EXPECT_THAT(run_command("cat " + shell_quote(dir.file("http.out"))).output,
                Not(HasSubstr("/data")));
}
