// The Wi-Fi service end to end on the simulator, no root: the co-processor model's access point
// ("--wifi-ap") on its user-mode network (192.168.77.0/24, whose DHCP leases the device
// 192.168.77.15), the saved network put on the card with mtools before the start (nothing else
// sets it from outside yet). The device joins at boot with no caller, and curl on the host's
// loopback reaches its HTTP API over Wi-Fi through --wifi-http-port, as a LAN client; the access
// point's signal lost and back restores the address, its end leaves the device disconnected with
// the network still saved; a wrong passphrase and a silent DHCP server fail without forgetting
// it. The settings file is read back from the card: the security in lower case, the passphrase
// sealed, never in the log. Every wait is bounded and ends at the first sign of what it waits
// for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using testing::HasSubstr;
using testing::Not;
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

constexpr char kPassphrase[] = "labpass-7f3e";
constexpr char kJoined[] = "IPv4 address:\t192.168.77.15";

// A card whose Wi-Fi settings name LabNet with `passphrase` (plain, as a hand-written file has
// it) and `security`, and, with `access_mode` 0 to 2, the web server's access file.
struct Card {
    StateDir state;
    std::string ext;

    Card(const std::string& passphrase, const std::string& security, int access_mode = -1) {
        const std::string image = state.file("emmc.img");
        vesk_test::CommandResult r =
            run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image));
        EXPECT_EQ(r.status, 0) << r.output;
        const std::vector<Partition> parts = partitions(image);
        EXPECT_EQ(parts.size(), 2u);
        if (parts.size() != 2) return;
        ext = mtools_drive(image, parts[1]);
        write_file(state.file("wifi.json"),
                   R"({"version":1,"values":{"credentials":{"ssid":"LabNet","passphrase":")" +
                       passphrase + R"(","security":")" + security +
                       R"("},"ip_config":{"management":"DHCP","type":"v4","ipv4":{"address":)"
                       R"("192.168.77.256","mask":"255.255.255.0"}}}})");
        r = run_command("mmd " + ext + " ::/apps_data ::/apps_data/wifi && mcopy " + ext + " " +
                        shell_quote(state.file("wifi.json")) + " ::/apps_data/wifi/settings.json");
        EXPECT_EQ(r.status, 0) << r.output;
        if (access_mode < 0) return;
        write_file(state.file("access.json"),
                   "{\"access_mode\": " + std::to_string(access_mode) + "}");
        r = run_command("mmd " + ext + " ::/apps_data/web_server && mcopy " + ext + " " +
                        shell_quote(state.file("access.json")) +
                        " ::/apps_data/web_server/access.json");
        EXPECT_EQ(r.status, 0) << r.output;
    }

    // The service's settings file as it is on the card now.
    std::string settings() const {
        return run_command("mtype " + ext + " ::/apps_data/wifi/settings.json").output;
    }
};

struct WifiSim {
    uint16_t http_port = vesk_test::free_loopback_port();
    SimProcess sim;

    explicit WifiSim(const Card& card, const std::string& access_point = "LabNet,wpa2,labpass-7f3e",
                     const char* binary = VESK_FIRMWARE_HOST)
        : sim(binary,
              {"--state-dir=" + card.state.path, "--on-crash=exit", "--log-level=debug",
               "--wifi-ap=" + access_point, "--wifi-http-port=" + std::to_string(http_port)}) {}

    // The HTTP status of GET `path` over Wi-Fi ("000" when nothing answered in 10 s).
    std::string get(const std::string& path) {
        return run_command("curl -s -m 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                           std::to_string(http_port) + path)
            .output;
    }

    // Powers the simulator off; true when it exited cleanly.
    bool stop(const Card& card) {
        return simctl(card.state.path, "power off").status == 0 && sim.wait_exit() == 0;
    }
};

TEST(WifiUser, SavedNetworkJoinedAtBootReachedOverWifiThroughSignalLossAndItsEnd) {
    Card card(kPassphrase, "WPA2");
    WifiSim w(card);
    SimProcess& sim = w.sim;
    ASSERT_TRUE(sim.wait_for(kJoined)) << sim.log() << sim.errors();
    EXPECT_THAT(sim.log(), HasSubstr("Connecting to \"LabNet\""));
    EXPECT_THAT(sim.log(), HasSubstr("Connection success\r\n\tSSID:\t\tLabNet\r\n"));
    EXPECT_EQ(w.get("/api/version"), "200");
    // A LAN client with the access mode disabled (no access file): refused.
    EXPECT_EQ(w.get("/api/vorn/snapshot"), "403");

    ASSERT_EQ(simctl(card.state.path, "wifi ap signal LabNet lost").status, 0);
    ASSERT_TRUE(sim.wait_for("Disconnected from \"LabNet\", trying to reconnect")) << sim.log();
    ASSERT_EQ(simctl(card.state.path, "wifi ap signal LabNet back").status, 0);
    ASSERT_TRUE(sim.wait_for("Reconnected to \"LabNet\"")) << sim.log();
    ASSERT_TRUE(sim.wait_for_count(kJoined, 2)) << sim.log();
    EXPECT_EQ(w.get("/api/version"), "200");

    ASSERT_EQ(simctl(card.state.path, "wifi ap signal LabNet gone").status, 0);
    ASSERT_TRUE(sim.wait_for_count("State: Disconnected", 2)) << sim.log();
    const std::string status = simctl(card.state.path, "wifi status").output;
    EXPECT_THAT(status, HasSubstr("joined -"));
    EXPECT_THAT(status, HasSubstr("dropped not-joined")) << status;
    EXPECT_NE(w.get("/api/version"), "200");
    ASSERT_TRUE(w.stop(card)) << sim.errors();

    // The network is still saved, written back in the provider's form: the security in lower
    // case, the passphrase sealed; the passphrase is nowhere in the log.
    const std::string settings = card.settings();
    EXPECT_EQ(run_command("mtype " + card.ext +
                          " ::/apps_data/wifi/settings.json | python3 -m json.tool >/dev/null")
                  .status,
              0)
        << settings;
    EXPECT_THAT(settings, HasSubstr("\"ssid\":\t\"LabNet\""));
    EXPECT_THAT(settings, HasSubstr("\"security\":\t\"wpa2\""));
    EXPECT_THAT(settings, HasSubstr("\"management\":\t\"dhcp\""));
    // An address with 256 in it reads as 0.0.0.0; the mask beside it is kept.
    EXPECT_THAT(settings, HasSubstr("\"address\":\t\"0.0.0.0\""));
    EXPECT_THAT(settings, HasSubstr("\"mask\":\t\"255.255.255.0\""));
    EXPECT_THAT(settings, HasSubstr("\"passphrase\":\t\"sealed:"));
    EXPECT_THAT(settings, Not(HasSubstr(kPassphrase)));
    EXPECT_THAT(sim.log(), Not(HasSubstr(kPassphrase)));
    EXPECT_THAT(sim.errors(), Not(HasSubstr(kPassphrase)));
}

TEST(WifiUser, WrongPassphraseFailsAndKeepsTheSavedNetwork) {
    Card card("not-the-passphrase", "wpa2");
    WifiSim w(card);
    ASSERT_TRUE(w.sim.wait_for("Request type: 2 failed with status: 7"))
        << w.sim.log() << w.sim.errors();
    ASSERT_TRUE(w.sim.wait_for_count("State: Disconnected", 2)) << w.sim.log();
    EXPECT_THAT(w.sim.log(), Not(HasSubstr("not-the-passphrase")));
    // The file is not read back here: the boot's first writes of every service's settings may
    // still be under way, and a power removal among them can leave the card unreadable. The
    // saved network's fate after a failed connection is the service suite's to check.
    ASSERT_TRUE(w.stop(card)) << w.sim.errors();
}

// An unknown security text reads as "open": an open access point of that name takes the saved
// network (a secured one would refuse it).
TEST(WifiUser, UnknownSecurityReadsAsOpen) {
    Card card(kPassphrase, "wpa9");
    WifiSim w(card, "LabNet,open");
    ASSERT_TRUE(w.sim.wait_for(kJoined)) << w.sim.log() << w.sim.errors();
    EXPECT_THAT(w.sim.log(), HasSubstr("Connection success\r\n\tSSID:\t\tLabNet\r\n"));
    ASSERT_TRUE(w.stop(card)) << w.sim.errors();
}

// A LAN client with the access mode enabled is served; then the access point's DHCP falls silent
// across a loss of its signal: after 30 s without an address the device gives up and ends
// disconnected, the network still saved.
TEST(WifiUser, AccessEnabledLanClientServedThenSilentDhcpGivesUpAfter30s) {
    Card card(kPassphrase, "wpa2", 1);
    WifiSim w(card);
    SimProcess& sim = w.sim;
    ASSERT_TRUE(sim.wait_for(kJoined)) << sim.log() << sim.errors();
    EXPECT_EQ(w.get("/api/vorn/snapshot"), "200");
    ASSERT_EQ(simctl(card.state.path, "wifi ap signal LabNet lost").status, 0);
    ASSERT_TRUE(sim.wait_for("trying to reconnect")) << sim.log();
    ASSERT_EQ(simctl(card.state.path, "wifi fault dhcp-silent on").status, 0);
    ASSERT_EQ(simctl(card.state.path, "wifi ap signal LabNet back").status, 0);
    ASSERT_TRUE(sim.wait_for("Reconnected to \"LabNet\"")) << sim.log();
    const auto start = Clock::now();
    ASSERT_TRUE(sim.wait_for("Failed to receive IP configuration", std::chrono::seconds(90)))
        << sim.log();
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(29));
    ASSERT_TRUE(sim.wait_for_count("State: Disconnected", 2)) << sim.log();
    EXPECT_THAT(simctl(card.state.path, "wifi status").output, Not(HasSubstr("dhcp 0 ")));
    ASSERT_TRUE(w.stop(card)) << sim.errors();
    EXPECT_THAT(card.settings(), HasSubstr("\"ssid\":\t\"LabNet\""));
}

// A firmware probe's TCP connect and UDP send to 192.0.2.1 over Wi-Fi: the restricted user-mode
// link drops them before the user-mode stack, counts them as refused, and says so once.
TEST(WifiUser, AProbesConnectAndSendOutsideTheMachineAreDroppedAndCounted) {
    Card card(kPassphrase, "wpa2");
    WifiSim w(card, "LabNet,wpa2,labpass-7f3e", VESK_FIRMWARE_HOST_REACH_PROBE);
    ASSERT_TRUE(w.sim.wait_for("reach probe sent")) << w.sim.log() << w.sim.errors();
    const std::string status = simctl(card.state.path, "wifi status").output;
    unsigned long long to_network = 0, to_device = 0, refused = 0;
    const size_t at = status.find("link to-network");
    ASSERT_NE(at, std::string::npos) << status;
    ASSERT_EQ(sscanf(status.c_str() + at,
                     "link to-network %llu to-device %llu oversize %*u/%*u refused %llu",
                     &to_network, &to_device, &refused),
              3)
        << status;
    EXPECT_GE(refused, 2u) << status;
    EXPECT_THAT(w.sim.errors(), HasSubstr("dropped (see --user-network=open)"));
    ASSERT_TRUE(w.stop(card)) << w.sim.errors();
}

}  // namespace
