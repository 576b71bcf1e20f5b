// The update routes on the in-memory transport against the updater service on the RAM card with
// the power double: the status reply and its names, the autoupdate settings (times that do not
// parse refused, 23:59 stored as minute 1439), changelog and install without a checked release,
// and the bundle upload's refusals: no length, too large, more bytes than announced, a client
// that leaves mid-way, a second upload while one runs, and a bundle that is not an archive; none
// leaves a bundle or a prepared installation behind; a bundle packed by tools/mkbundle is
// accepted and the device restarts. Without the service the routes get 503.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include <sim_exit_codes.h>
#include <vesk/core/thread.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_version.h>

#include "http_api_root.h"
#include "host_test_support.h"
#include "http_api_update.h"
#include "power_double.h"
#include "updater.h"
#include "updater_session_config.h"
#include "web_server_test_support.h"

namespace {

using web_test::http;
using web_test::kLocal;
using web_test::Reply;
using web_test::request;
using web_test::StepClient;

template <typename Body>
void run(bool with_updater, Body&& body, VeskPortClock clock = VeskPortClockManual) {
    static web_test::World* worlds[4];
    static size_t runs = 0;
    ASSERT_LT(runs, sizeof worlds / sizeof worlds[0]);
    worlds[runs] = new web_test::World();
    static bool start_updater;
    start_updater = with_updater;
    web_test::with_server(
        worlds[runs++],
        [] {
            http_api_root_unregister_all();
            http_api_update_on_system_start();
            if (!start_updater) return;
            vesk_hal_nvm_init_early();
            static power_test::PowerDouble power;
            power.info.charge = 80;
            power_test::power_double_start(&power);
            VeskThread* thread =
                vesk_thread_alloc_service("UpdaterSvc", 4096, updater_srv, nullptr);
            vesk_thread_set_appid(thread, "updater");
            vesk_thread_start(thread);
        },
        body, clock);
}

bool exists(const char* path) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const bool e = storage_common_exists(storage, path);
    vesk_record_close(RECORD_STORAGE);
    return e;
}

bool nothing_left() {
    return !exists(UPDATER_BUNDLE_PATH) && !exists("/ext/.sys_update.txt") &&
           !exists(UPDATER_SESSION_FILE_PATH);
}

std::string upload_head(const std::string& length) {
    return "POST /api/update HTTP/1.1\r\nHost: 10.0.4.20\r\nContent-Length: " + length + "\r\n\r\n";
}

TEST(WebServerUpdate, WithoutTheUpdaterEveryRouteIs503) {
    run(false, [] {
        const char* rows[][2] = {{"GET", "/api/update/status"},
                                 {"POST", "/api/update/check"},
                                 {"GET", "/api/update/autoupdate"},
                                 {"POST", "/api/update/abort_download"},
                                 {"GET", "/api/update/changelog?version=1"}};
        for (const auto& row : rows) {
            SCOPED_TRACE(row[1]);
            EXPECT_EQ(request(kLocal, http(row[0], row[1])).status, 503);
        }
        EXPECT_EQ(request(kLocal, upload_head("10") + "0123456789").status, 503);
        EXPECT_FALSE(exists(UPDATER_BUNDLE_PATH));
    });
}

TEST(WebServerUpdate, StatusAutoupdateChangelogAndInstall) {
    run(true, [] {
        Reply s = request(kLocal, http("GET", "/api/update/status"));
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(s.body.back(), '\n');
        for (const char* part :
             {"\"is_allowed\":\ttrue", "\"event\":\t\"none\"", "\"action\":\t\"none\"",
              "\"status\":\t\"ok\"", "\"received_bytes\":\t0", "\"available_version\":\t\"\""}) {
            EXPECT_NE(s.body.find(part), std::string::npos) << part << " in " << s.body;
        }

        const struct {
            const char* body;
            int status;
        } rows[] = {
            {"{\"interval_start\":\"24:00\"}", 400},
            {"{\"interval_end\":\"12:60\"}", 400},
            {"{\"interval_start\":\"1:2:3\"}", 400},
            {"{\"interval_start\":\"-1:00\"}", 400},
            {"{\"interval_start\":\"\"}", 400},
            {"{\"interval_start\":7}", 400},
            {"{\"is_enabled\":\"yes\"}", 400},
            {"not json", 400},
            {"[]", 400},
            {"{\"is_enabled\":true,\"interval_start\":\"23:59\",\"interval_end\":\"4:5\"}", 200},
            {"{}", 200},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.body);
            EXPECT_EQ(request(kLocal, http("POST", "/api/update/autoupdate", "", row.body)).status,
                      row.status);
        }
        Reply a = request(kLocal, http("GET", "/api/update/autoupdate"));
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("\"is_enabled\":\ttrue"), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("\"interval_start\":\t\"23:59\""), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("\"interval_end\":\t\"04:05\""), std::string::npos) << a.body;
        auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
        UpdaterSettingsV1 settings;
        updater_settings_init(&settings);
        updater_get_settings(updater, &settings);
        EXPECT_EQ(settings.autoupdate_interval_start, 1439);
        EXPECT_EQ(settings.autoupdate_interval_end, 245);
        updater_settings_free(&settings);
        vesk_record_close(RECORD_UPDATER);

        // No release has been checked.
        Reply c = request(kLocal, http("GET", "/api/update/changelog"));
        EXPECT_EQ(c.status, 400);
        EXPECT_EQ(c.body, "{\"error\":\"Version parameter missing\"}\n");
        c = request(kLocal, http("GET", "/api/update/changelog?version=2.0.0"));
        EXPECT_EQ(c.body, "{\"error\":\"Update not available\"}\n");
        c = request(kLocal, http("POST", "/api/update/install?version=2.0.0"));
        EXPECT_EQ(c.status, 400);
        EXPECT_EQ(c.body, "{\"error\":\"Update not available\"}\n");
        EXPECT_EQ(request(kLocal, http("POST", "/api/update/abort_download")).status, 200);
    });
}

TEST(WebServerUpdate, BundleUploadRefusalsLeaveNothing) {
    run(true, [] {
        // No length, and a length that is not a number.
        Reply r = request(kLocal, "POST /api/update HTTP/1.1\r\nHost: 10.0.4.20\r\n\r\n");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(request(kLocal, upload_head("12x")).status, 400);
        // One byte over the limit: refused before a byte is stored.
        r = request(kLocal, upload_head("104857601") + "abc");
        EXPECT_EQ(r.status, 413);
        EXPECT_TRUE(r.closed);
        EXPECT_TRUE(nothing_left());

        // 1000 announced, 1001 sent.
        r = request(kLocal, upload_head("1000") + std::string(1001, 'x'));
        EXPECT_EQ(r.status, 413);
        EXPECT_TRUE(nothing_left());

        // A client that leaves mid-way; a second upload meanwhile gets 409.
        StepClient first;
        first.send(upload_head("5000") + std::string(2000, 'x'));
        EXPECT_TRUE(first.got.empty()) << first.got;
        EXPECT_TRUE(exists(UPDATER_BUNDLE_PATH));
        r = request(kLocal, upload_head("10") + "0123456789");
        EXPECT_EQ(r.status, 409);
        first.drop();
        EXPECT_TRUE(nothing_left());

        // A whole bundle that is not an archive: refused with the updater's text.
        r = request(kLocal, upload_head("29") + "this is not an archive at all");
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body.find("Update bundle unpack failed: "), std::string::npos) << r.body;
        EXPECT_TRUE(nothing_left());
        EXPECT_FALSE(exists(UPDATER_STAGING_PATH));
        // The session was given back: the next check of the state shows no session running.
        auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
        EXPECT_EQ(updater_session_start(updater), UpdaterStatusOk);
        // While a session runs, an upload is refused before a byte is stored.
        r = request(kLocal, upload_head("4") + "abcd");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "{\"error\":\"Update not allowed: Operation already in progress\"}\n");
        updater_session_stop(updater);
        vesk_record_close(RECORD_UPDATER);
        EXPECT_TRUE(nothing_left());
    });
}

// A bundle packed by tools/mkbundle for `target`.
std::string make_bundle(uint8_t target) {
    char folder[] = "/tmp/web_update_test_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    vesk_test::run_command("mkdir -p " + root + "/staging/fw && head -c 3000 /dev/urandom > " +
                           root + "/staging/stage.bin && printf dfu > " + root +
                           "/staging/fw/main.dfu");
    const vesk_test::CommandResult packed =
        vesk_test::run_command(std::string(VESK_PROJECT_DIR) + "/tools/mkbundle " + root +
                               "/staging " + root + "/b.tgz --target " + std::to_string(target) +
                               " --stage stage.bin --dfu fw/main.dfu --name 2.0.0");
    EXPECT_EQ(packed.status, 0) << packed.output;
    std::ifstream in(root + "/b.tgz", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    vesk_test::run_command("rm -rf " + root);
    return bytes;
}

std::string g_bundle;

// The accepted bundle ends in the restart into the update stage: the process ends as a reset
// does, which only happens once unpack and prepare have passed.
TEST(WebServerUpdate, AcceptedBundleRestartsTheDevice) {
    static uint8_t target;
    vesk_test::run_firmware([] { target = vesk_hal_version_get_hw_target(); });
    g_bundle = make_bundle(target);
    ASSERT_FALSE(g_bundle.empty());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        run(
            true, [] { request(kLocal, upload_head(std::to_string(g_bundle.size())) + g_bundle); },
            VeskPortClockVirtual),
        ::testing::ExitedWithCode(SimExitReset), "");
}

}  // namespace
