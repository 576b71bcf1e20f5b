// The update routes against a release server: the simulator's updater points at a release
// directory that openssl s_server -WWW serves over HTTPS on this machine's loopback (reached as
// 10.0.4.21 through the user-mode USB network), with a test CA as the card's CA bundle. One start
// of the simulator, driven with curl: the status before any check, a check that finds the newer
// release, the status and changelog of it, the version checks of changelog and install, and an
// install of the checked release whose download does not match its digest (the session ends);
// then a directory without the device's channel (the check fails, nothing is offered).
// Waits are for the device's own log lines, with the harness's bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "card_image.h"
#include "web_sim_test_support.h"

using namespace sim_test;
using testing::HasSubstr;

namespace {

constexpr char kRelease[] = "99.1.0";

class WebUpdateCheck : public WebSim {
  protected:
    std::vector<std::string> extra_options() const override {
        // The checker's end is logged at debug level.
        return {"--log-level=debug", "--host-ports=" + std::to_string(https_port_)};
    }

    void SetUp() override {
        if (system("command -v openssl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openssl is not installed";
        const std::string dir = state_.path;
        const std::string q = vesk_test::shell_quote(dir);
        const vesk_test::CommandResult pki = vesk_test::run_command(
            "set -e; cd " + q +
            "; openssl ecparam -name prime256v1 -genkey -noout -out ca.key;"
            " openssl req -new -x509 -key ca.key -subj '/CN=Release Test CA' -days 30 -out ca.pem;"
            " openssl ecparam -name prime256v1 -genkey -noout -out server.key;"
            " openssl req -new -key server.key -subj '/CN=updates.test' -out server.csr;"
            " printf 'subjectAltName=DNS:updates.test,IP:10.0.4.21\\n' > server.ext;"
            " openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30"
            " -extfile server.ext -out server.pem 2>/dev/null; mkdir -p www");
        ASSERT_EQ(pki.status, 0) << pki.output;

        https_port_ = vesk_test::free_loopback_port();
        base_ = "https://10.0.4.21:" + std::to_string(https_port_);
        // One release with a file for every target the board may report.
        std::string files;
        for (int t = 0; t < 256; ++t) {
            files += std::string(t ? "," : "") + R"({"target":"f)" + std::to_string(t) +
                     R"(","type":"update_tgz","url":")" + base_ + R"(/bundle.tgz","sha256":")" +
                     std::string(64, 'a') + "\"}";
        }
        write_file(dir + "/www/directory.json",
                   R"({"channels":[{"id":"release","versions":[{"version":")" +
                       std::string(kRelease) + R"(","changelog":"Fixes the clock.","files":[)" +
                       files + "]}]}]}");
        write_file(dir + "/settings.json",
                   R"({"version":1,"values":{"check_url":")" + base_ +
                       R"(/directory.json","check_channel_id":"release"}})");
        ASSERT_EQ(
            make_card_with_files(VESK_MKIMAGE, state_.file("emmc.img"),
                                 {{dir + "/ca.pem", "/apps_assets/ca/cacert.pem"},
                                  {dir + "/settings.json", "/apps_data/updater/settings.json"}}),
            "");
        server_ = std::make_unique<vesk_test::PeerProcess>(
            "cd " + q + "/www && exec setpriv --pdeathsig KILL openssl s_server -WWW -accept " +
                "127.0.0.1:" + std::to_string(https_port_) +
                " -cert ../server.pem -key ../server.key",
            state_.file("server.out"));
        WebSim::SetUp();
    }

    uint16_t https_port_ = 0;
    std::string base_;  // the release server as the device names it
    std::unique_ptr<vesk_test::PeerProcess> server_;
};

TEST_F(WebUpdateCheck, CheckStatusChangelogAndInstallAgainstTheReleaseServer) {
    // Before any check; the first request waits for the device's network to come up.
    HttpReply r = curl("GET", "/api/update/status", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    EXPECT_THAT(r.body, HasSubstr("\"available_version\":\t\"\""));
    EXPECT_THAT(r.body, HasSubstr("\"event\":\t\"none\",\n\t\t\"status\":\t\"none\""));
    r = curl("GET", "/api/update/changelog");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Version parameter missing\"}\n");
    r = curl("GET", std::string("/api/update/changelog?version=") + kRelease);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Update not available\"}\n");

    // The check fetches the directory over HTTPS and finds the newer release.
    r = curl("POST", "/api/update/check");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"result\":\"OK\"}\n");
    ASSERT_TRUE(sim_->wait_for("Finished checking for update")) << sim_->log() << server_->output();
    EXPECT_THAT(sim_->log(), HasSubstr("Received update check request"));
    r = curl("GET", "/api/update/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr(std::string("\"available_version\":\t\"") + kRelease + "\""))
        << r.body << sim_->log();
    EXPECT_THAT(r.body, HasSubstr("\"event\":\t\"stop\",\n\t\t\"status\":\t\"available\""))
        << r.body;
    EXPECT_THAT(r.body, HasSubstr("\"is_allowed\":\ttrue")) << r.body;
    EXPECT_EQ(r.body.back(), '\n');

    r = curl("GET", std::string("/api/update/changelog?version=") + kRelease);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\n\t\"changelog\":\t\"Fixes the clock.\"\n}\n");
    EXPECT_THAT(
        sim_->log(),
        HasSubstr(std::string("Received update changelog request for version: ") + kRelease));
    r = curl("GET", "/api/update/changelog?version=99.0.0");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Version mismatch\"}\n");
    r = curl("POST", "/api/update/install?version=99.0.0");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Version mismatch\"}\n");
    r = curl("POST", "/api/update/install");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Version parameter missing\"}\n");

    // The checked release installs from its url; what the server sends there (s_server's
    // error text, with status 200) does not match the release's digest.
    r = curl("POST", std::string("/api/update/install?version=") + kRelease);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"result\":\"OK\"}\n");
    ASSERT_TRUE(sim_->wait_for("SHA256 checksum verification failed for /ext/update/bundle.tar"))
        << sim_->log();
    EXPECT_THAT(sim_->log(), HasSubstr("Downloading update bundle from " + base_ + "/bundle.tgz"));
    // The session ends after the failure (its end is published right after): a bounded number
    // of status reads, each after a short wait on the device's log.
    bool stopped = false;
    for (int i = 0; i < 200 && !stopped; ++i) {
        r = curl("GET", "/api/update/status");
        stopped = r.body.find("\"event\":\t\"session_stop\"") != std::string::npos;
        if (!stopped) (void)sim_->wait_for("\x01(never logged)", std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(stopped) << r.body << sim_->log();
    EXPECT_THAT(r.body, HasSubstr("\"is_allowed\":\ttrue")) << r.body;
    // The check's result stays.
    EXPECT_THAT(r.body, HasSubstr(std::string("\"available_version\":\t\"") + kRelease + "\""));
    r = curl("POST", "/api/update/abort_download");
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(sim_->log(), HasSubstr("Received download abort request"));

    // A directory without this device's channel: the check fails, and nothing is offered.
    write_file(state_.file("www/directory.json"), R"({"channels":[{"id":"beta","versions":[]}]})");
    r = curl("POST", "/api/update/check");
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(sim_->wait_for_count("Finished checking for update", 2)) << sim_->log();
    r = curl("GET", "/api/update/status");
    EXPECT_THAT(r.body, HasSubstr("\"event\":\t\"stop\",\n\t\t\"status\":\t\"failure\"")) << r.body;
    r = curl("GET", std::string("/api/update/changelog?version=") + kRelease);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Update not available\"}\n");
    r = curl("POST", std::string("/api/update/install?version=") + kRelease);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Update not available\"}\n");
}

}  // namespace
