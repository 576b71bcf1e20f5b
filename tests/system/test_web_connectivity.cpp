// The web server's connectivity routes end to end: the simulator with its USB network in user
// mode, reached from this machine through the forwarded loopback port with curl; behind the
// routes the co-processor model's access points, its Bluetooth stack and its Matter side, each
// steered through tools/simctl (access points added, DHCP silenced, commands refused, a central
// connected, statuses reported).
//
// Waits are bounded: curl's own limits, the harness's waits for log lines, a bounded number of
// tries while the device takes in what the model reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "simctl_client.h"
#include "web_sim_test_support.h"

using namespace sim_test;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using vesk_test::shell_quote;

namespace {

constexpr char kOk[] = "{\"result\":\"OK\"}\n";
constexpr char kPassphrase[] = "labpass-7f3e";
constexpr char kWrongPassphrase[] = "wrong-pass-91c2";

std::string error_body(const std::string& text) {
    return "{\"error\":\"" + text + "\"}\n";
}

class WebConnectivity : public WebSim {
  protected:
    std::vector<std::string> extra_options() const override {
        return {"--log-level=debug", std::string("--wifi-ap=LabNet,wpa2,") + kPassphrase + ",42"};
    }

    // Several control requests in one run of tools/simctl (one a line on its input).
    void simctl_lines(const std::vector<std::string>& lines) {
        std::string input;
        for (const std::string& line : lines) input += line + "\n";
        const std::string file = state_.file("simctl.txt");
        write_file(file, input);
        const vesk_test::CommandResult r =
            vesk_test::run_command(std::string("python3 ") + VESK_SIMCTL + " --wait 30 " +
                                   shell_quote(state_.path) + " < " + shell_quote(file));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // GET `path` until its body holds `text` (the device takes in the model's reports in its
    // own time); the last reply.
    HttpReply get_until(const std::string& path, const std::string& text) {
        HttpReply r = curl("GET", path);
        for (int i = 0; i < 100 && r.body.find(text) == std::string::npos; ++i) {
            sim_->read_for(std::chrono::milliseconds(100));
            r = curl("GET", path);
        }
        return r;
    }

    std::string connect_body(const std::string& passphrase) {
        return R"({"ssid":"LabNet","password":")" + passphrase +
               R"(","security":"WPA2","ip_config":{"ip_method":"dhcp"}})";
    }
};

// Status without and with a link, the scan capped at 20 of 28, the connect body's checks, a
// wrong passphrase, a right one and the link working, the refusals while connected, disconnect,
// then a DHCP server that stays silent; the passphrases nowhere in the log.
TEST_F(WebConnectivity, WifiAgainstTheModelsAccessPoints) {
    HttpReply r = curl("GET", "/api/wifi/status", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    r = get_until("/api/wifi/status", "disconnected");
    EXPECT_EQ(r.body, "{\n\t\"state\":\t\"disconnected\"\n}");

    std::vector<std::string> more;
    for (int i = 1; i <= 27; ++i) more.push_back("wifi ap add net" + std::to_string(i) + " open");
    simctl_lines(more);
    r = curl("GET", "/api/wifi/networks");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_THAT(r.body, testing::StartsWith("{\n\t\"count\":\t20,\n\t\"networks\":\t[{\n"));
    EXPECT_THAT(r.body, HasSubstr("\"ssid\":\t\"LabNet\",\n\t\t\t\"security\":\t\"WPA2\",\n"
                                  "\t\t\t\"rssi\":\t42\n"));
    size_t items = 0;
    for (size_t at = r.body.find("\"ssid\""); at != std::string::npos;
         at = r.body.find("\"ssid\"", at + 1))
        ++items;
    EXPECT_EQ(items, 20u) << r.body;

    const struct {
        const char* body;
        const char* error;
    } bad_bodies[] = {
        {"not json", "Bad Request"},
        {"[1,2]", "Bad Request"},
        {R"({"ssid":"LabNet","security":"WPA2","ip_config":{"ip_method":"dhcp"}})",
         "Key password is missing"},
        {R"({"ssid":7,"password":"x","security":"WPA2","ip_config":{"ip_method":"dhcp"}})",
         "Key ssid is missing"},
        {R"({"ssid":"LabNet","password":"x","security":"Unsupported","ip_config":{}})",
         "Unsupported is not valid security mode"},
        {R"({"ssid":"LabNet","password":"x","security":"wpa2","ip_config":{}})",
         "wpa2 is not valid security mode"},
        {R"({"ssid":"LabNet","password":"x","security":"WPA2"})", "ip_config is missing"},
        {R"({"ssid":"LabNet","password":"x","security":"WPA2","ip_config":{"ip_method":"auto"}})",
         "auto is not valid ip_method"},
        {R"({"ssid":"LabNet","password":"x","security":"WPA2","ip_config":{"ip_method":"static"}})",
         "Key ip_type is missing"},
        {R"({"ssid":"LabNet","password":"x","security":"WPA2","ip_config":{"ip_method":"static",)"
         R"("ip_type":"ipv4","address":"192.168.77.300","mask":"255.255.255.0",)"
         R"("gateway":"192.168.77.2"}})",
         "Unable to parse 192.168.77.300 as a valid ip"},
        {R"({"ssid":"LabNet","password":"x","security":"WPA2","ip_config":{"ip_method":"static",)"
         R"("ip_type":"ipv6","address":"fe80::1","mask":"255.255.255.0",)"
         R"("gateway":"192.168.77.2"}})",
         "Address fe80::1 is not IPv4"},
        {R"({"ssid":"LabNet","password":"x","security":"WPA2","ip_config":{"ip_method":"static",)"
         R"("ip_type":"ipv4","address":"192.168.77.20","mask":"255.255.255.0"}})",
         "Key gateway is missing"},
        {R"({"ssid":"0123456789012345678901234567890123","password":"x","security":"WPA2",)"
         R"("ip_config":{"ip_method":"dhcp"}})",
         "ssid is too long"},
        {R"({"ssid":"LabNet","password":")"
         "0123456789012345678901234567890123456789012345678901234567890123"
         R"(","security":"WPA2","ip_config":{"ip_method":"dhcp"}})",
         "password is too long"},
    };
    for (const auto& row : bad_bodies) {
        r = curl("POST", "/api/wifi/connect", row.body);
        EXPECT_EQ(r.status, 400) << row.body;
        EXPECT_EQ(r.body, error_body(row.error)) << row.body;
    }
    EXPECT_THAT(sim_->log(), Not(HasSubstr("Connecting to"))) << "nothing was asked of Wi-Fi";

    r = curl("POST", "/api/wifi/connect", connect_body(kWrongPassphrase));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Authentication failed"));

    r = curl("POST", "/api/wifi/connect", connect_body(kPassphrase), false, "--max-time 60");
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    EXPECT_EQ(r.body, kOk);
    r = curl("GET", "/api/wifi/status");
    EXPECT_THAT(r.body, MatchesRegex("\\{\n\t\"state\":\t\"connected\",\n\t\"ssid\":\t\"LabNet\",\n"
                                     "\t\"security\":\t\"WPA2\",\n"
                                     "\t\"bssid\":\t\"([0-9A-F]{2}:){5}[0-9A-F]{2}\",\n"
                                     "\t\"channel\":\t[0-9]+,\n\t\"rssi\":\t-?[0-9]+,\n"
                                     "\t\"ip_config\":\t\\{\n\t\t\"ip_method\":\t\"dhcp\",\n"
                                     "\t\t\"ip_type\":\t\"ipv4\",\n"
                                     "\t\t\"address\":\t\"192\\.168\\.77\\.15\"\n\t\\}\n\\}"))
        << r.body;
    // The link works: the model's side of the access point saw the device's address.
    EXPECT_THAT(simctl(state_.path, "wifi status").output, HasSubstr("joined LabNet"));
    r = curl("GET", "/api/wifi/networks");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Scan not possible when connected"));
    r = curl("POST", "/api/wifi/connect", connect_body(kPassphrase));
    EXPECT_EQ(r.body, error_body("Already connected"));

    r = curl("POST", "/api/wifi/disconnect");
    EXPECT_EQ(r.body, kOk);
    EXPECT_EQ(curl("GET", "/api/wifi/status").body, "{\n\t\"state\":\t\"disconnected\"\n}");
    r = curl("POST", "/api/wifi/disconnect");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Already disconnected"));
    EXPECT_EQ(curl("GET", "/api/wifi/unknown").status, 404);

    // The access point's DHCP silent: the service gives up after its 30 s.
    ASSERT_EQ(simctl(state_.path, "wifi fault dhcp-silent on").status, 0);
    r = curl("POST", "/api/wifi/connect", connect_body(kPassphrase), false, "--max-time 90");
    EXPECT_EQ(r.status, 400) << r.body << sim_->log();
    EXPECT_EQ(r.body, error_body("DHCP error"));

    EXPECT_THAT(sim_->log(), Not(HasSubstr(kPassphrase)));
    EXPECT_THAT(sim_->log(), Not(HasSubstr(kWrongPassphrase)));
    EXPECT_THAT(sim_->errors(), Not(HasSubstr(kPassphrase)));
}

// Bluetooth's enable, status (the address only with a central), pairing and disable, then each
// refusal through the model's switches; Matter's commissioning and switch endpoint.
TEST_F(WebConnectivity, BluetoothAndMatterThroughTheModel) {
    HttpReply r = curl("GET", "/api/ble/status", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    r = get_until("/api/ble/status", "disabled");
    EXPECT_EQ(r.body, "{\n\t\"state\":\t\"disabled\",\n\t\"pairing\":\t\"not paired\"\n}");
    EXPECT_EQ(curl("POST", "/api/ble/enable").body, kOk);
    EXPECT_EQ(curl("GET", "/api/ble/status").body,
              "{\n\t\"state\":\t\"enabled\",\n\t\"pairing\":\t\"not paired\"\n}");
    ASSERT_EQ(simctl(state_.path, "ble central connect").status, 0);
    ASSERT_EQ(simctl(state_.path, "ble central pair").status, 0);
    r = get_until("/api/ble/status", "\"paired\"");
    EXPECT_EQ(r.body,
              "{\n\t\"state\":\t\"connected\",\n\t\"address\":\t\"5c:2e:11:84:0a:7f\",\n"
              "\t\"pairing\":\t\"paired\"\n}");
    ASSERT_EQ(simctl(state_.path, "ble central disconnect").status, 0);
    r = get_until("/api/ble/status", "\"enabled\"");
    EXPECT_EQ(r.body, "{\n\t\"state\":\t\"enabled\",\n\t\"pairing\":\t\"paired\"\n}");
    EXPECT_EQ(curl("DELETE", "/api/ble/pairing").body, kOk);
    EXPECT_EQ(curl("GET", "/api/ble/status").body,
              "{\n\t\"state\":\t\"enabled\",\n\t\"pairing\":\t\"not paired\"\n}");
    EXPECT_EQ(curl("POST", "/api/ble/disable").body, kOk);

    const struct {
        const char* fault;
        const char* method;
        const char* path;
        int status;
        const char* error;
    } refusals[] = {
        {"ble fault refuse enable", "POST", "/api/ble/enable", 404, "Unable to start BLE"},
        {"ble fault refuse disable", "POST", "/api/ble/disable", 404, "Unable to stop BLE"},
        {"ble fault refuse status", "GET", "/api/ble/status", 400, "Bad Request"},
        {"ble fault refuse forget", "DELETE", "/api/ble/pairing", 503, "Unable to remove pairing"},
        // The service takes a stack in Error as a failed command: the reply of a failure.
        {"ble fault error", "GET", "/api/ble/status", 400, "Bad Request"},
    };
    for (const auto& row : refusals) {
        ASSERT_EQ(simctl(state_.path, row.fault).status, 0) << row.fault;
        r = curl(row.method, row.path);
        EXPECT_EQ(r.status, row.status) << row.fault;
        EXPECT_EQ(r.body, error_body(row.error)) << row.fault;
        ASSERT_EQ(simctl(state_.path, "ble fault off").status, 0);
    }
    EXPECT_EQ(curl("GET", "/api/ble/pairing").status, 404) << "DELETE only";

    // Matter: a completed commissioning reported with its time, two fabrics.
    ASSERT_EQ(simctl(state_.path, "matter fabrics 2").status, 0);
    ASSERT_EQ(simctl(state_.path, "matter commission-status 2").status, 0);
    r = get_until("/api/matter/commissioning", "completed_successfully");
    EXPECT_THAT(r.body, MatchesRegex("\\{\"fabric_count\":2,\"latest_commissioning_status\":"
                                     "\\{\"value\":\"completed_successfully\","
                                     "\"timestamp\":\"[1-9][0-9]{12}\"\\}\\}"))
        << r.body;

    const vesk_test::CommandResult rtc = simctl(state_.path, "rtc status");
    const size_t at = rtc.output.find("timestamp ");
    ASSERT_NE(at, std::string::npos) << rtc.output;
    const long long before_ms = atoll(rtc.output.c_str() + at + 10) * 1000;
    r = curl("POST", "/api/matter/commissioning");
    ASSERT_EQ(r.status, 200) << r.body;
    long long until = 0;
    char qr[64] = {}, manual[64] = {};
    ASSERT_EQ(sscanf(r.body.c_str(),
                     "{\"available_until\":\"%lld\",\"qr_code\":\"%63[^\"]\",\"manual_code\":\""
                     "%63[^\"]\"}",
                     &until, qr, manual),
              3)
        << r.body;
    EXPECT_GE(until, before_ms + 900000);
    EXPECT_LE(until, before_ms + 900000 + 10000);
    EXPECT_THAT(qr, testing::StartsWith("MT:"));
    EXPECT_GT(strlen(manual), 0u);
    EXPECT_THAT(sim_->log(), Not(HasSubstr(manual))) << "the codes are never logged";
    ASSERT_EQ(simctl(state_.path, "matter fault late-codes 1000").status, 0);
    r = curl("POST", "/api/matter/commissioning");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body, error_body("Matter unavailable"));
    ASSERT_EQ(simctl(state_.path, "matter fault off").status, 0);
    EXPECT_EQ(curl("DELETE", "/api/matter/commissioning").body, kOk);
    EXPECT_THAT(simctl(state_.path, "matter status").output, HasSubstr("resets 1"));

    EXPECT_EQ(curl("GET", "/api/matter/endpoint/1").body, "{\"type\":\"switch\",\"state\":false}");
    const struct {
        const char* path;
        const char* body;
        int status;
        const char* model;  // what "matter status" shows after it, or null
    } posts[] = {
        {"/api/matter/endpoint/1", R"({"type":"switch"})", 400, nullptr},
        {"/api/matter/endpoint/1", R"({"state":true})", 400, nullptr},
        {"/api/matter/endpoint/1", R"({"type":"lamp","state":true})", 400, nullptr},
        {"/api/matter/endpoint/1", R"({"type":"switch","state":"on"})", 400, nullptr},
        {"/api/matter/endpoint/1", "not json", 400, nullptr},
        {"/api/matter/endpoint/1/extra", R"({"type":"switch","state":true})", 400, nullptr},
        {"/api/matter/endpoint/1", R"({"type":"switch","state":true,"startup":"toggle"})", 200,
         "switch on startup toggle"},
        {"/api/matter/endpoint/1", R"({"type":"switch","startup":"sideways"})", 200,
         "switch on startup off"},
        {"/api/matter/endpoint/1", R"({"type":"switch","state":false})", 200,
         "switch off startup off"},
    };
    for (const auto& row : posts) {
        r = curl("POST", row.path, row.body);
        EXPECT_EQ(r.status, row.status) << row.body;
        if (row.model == nullptr) {
            EXPECT_EQ(r.body, error_body("Bad Request")) << row.body;
        } else {
            EXPECT_EQ(r.body, kOk) << row.body;
            EXPECT_TRUE(simctl_wait(*sim_, state_.path, "matter status",
                                    [&row](const std::string& out) {
                                        return out.find(row.model) != std::string::npos;
                                    }))
                << row.body;
        }
    }
    EXPECT_THAT(simctl(state_.path, "matter status").output, HasSubstr("switch off"));
    EXPECT_EQ(curl("GET", "/api/matter/endpoint/1").body, "{\"type\":\"switch\",\"state\":false}");
    EXPECT_EQ(curl("GET", "/api/matter/endpoint/2").status, 404);
}

}  // namespace
