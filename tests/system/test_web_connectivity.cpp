// The web server's connectivity routes end to end: the simulator with its USB network in user
// mode, reached from this machine through the forwarded loopback port with curl; behind the
// routes the co-processor model's access points, its Bluetooth stack and its Matter side, each
// steered through tools/simctl (access points added, DHCP silenced, commands refused, a central
// connected, statuses reported); and for the account routes mosquitto on this machine's loopback,
// reached over the access point's network, with a cloud stand-in of the test's own that answers
// the device's link requests with mosquitto_pub.
//
// Waits are bounded: curl's own limits, the harness's waits for log lines, a bounded number of
// tries while the device takes in what the model reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "mqtt_sim_support.h"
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
        return {"--log-level=debug", std::string("--wifi-ap=LabNet,wpa2,") + kPassphrase + ",42",
                "--wifi-http-port=" + std::to_string(wifi_http_port_)};
    }

    // 127.0.0.1:wifi_http_port_ reaches the device's port 80 over its Wi-Fi link.
    const uint16_t wifi_http_port_ = vesk_test::free_loopback_port();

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
// wrong passphrase, a right one and the link working, the refusals while connected, Bluetooth
// turned on and off beside the link, disconnect,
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
    // The link works: the model has the device joined, and the API answers over Wi-Fi.
    EXPECT_THAT(simctl(state_.path, "wifi status").output, HasSubstr("joined LabNet"));
    EXPECT_EQ(run_command("curl -s -m 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                          std::to_string(wifi_http_port_) + "/api/version"),
              "200");
    r = curl("GET", "/api/wifi/networks");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Scan not possible when connected"));
    r = curl("POST", "/api/wifi/connect", connect_body(kPassphrase));
    EXPECT_EQ(r.body, error_body("Already connected"));
    // Bluetooth's relay starts its own network manager beside the Wi-Fi link's sockets.
    EXPECT_EQ(curl("POST", "/api/ble/enable").body, kOk) << sim_->log();
    EXPECT_EQ(curl("GET", "/api/version").status, 200) << sim_->log();
    EXPECT_EQ(curl("POST", "/api/ble/disable").body, kOk) << sim_->log();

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

// The device joined to LabNet at boot and its MQTT client on mosquitto (the Custom profile,
// plain MQTT), not linked; the cloud stand-in answers each "link/request" with the "link/otp"
// document in the state folder's otp.json, and with nothing while that file is absent.
class WebAccount : public WebSim {
  protected:
    void SetUp() override {
        if (system("command -v mosquitto >/dev/null 2>&1 && command -v mosquitto_pub "
                   ">/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "mosquitto is not installed";
        }
        broker_port_ = vesk_test::free_loopback_port();
        write_file(
            state_.file("wifi.json"),
            std::string(R"({"version":1,"values":{"credentials":{"ssid":"LabNet","passphrase":")") +
                kPassphrase +
                R"(","security":"wpa2"},"ip_config":{"management":"DHCP","type":"v4"}}})");
        write_file(
            state_.file("mqtt.json"),
            R"({"version":1,"values":{"profile":"custom","custom_url":")" + broker_url() + "\"}}");
        // The client loads its trust anchors and identity even for plain MQTT.
        std::string made;
        ASSERT_TRUE(make_mqtt_pki(state_.path, &made)) << made;
        ASSERT_EQ(make_card_with_files(
                      VESK_MKIMAGE, state_.file("emmc.img"),
                      {{state_.file("wifi.json"), "/apps_data/wifi/settings.json"},
                       {state_.file("mqtt.json"), "/apps_data/mqtt/settings.json"},
                       {state_.file("root.pem"), "/apps_assets/ca/cacert.pem"},
                       {state_.file("device.pem"), "/apps_assets/mqtt/device.crt"},
                       {state_.file("signing.pem"), "/apps_assets/mqtt/signing-ca.crt"},
                       {state_.file("device_pkcs8.key"), "/apps_assets/mqtt/device.key"}}),
                  "");
        start_broker();
        const std::string pub =
            "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker_port_) + " -V mqttv5 -q 1";
        write_file(state_.file("standin.sh"),
                   "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker_port_) +
                       " -V mqttv5 -q 1 -F '%t' -t 'devices/+/up/v1/link/request' |\n"
                       "while read -r topic; do\n"
                       "  echo \"request $topic\"\n"
                       "  [ -f otp.json ] || continue\n"
                       "  " +
                       pub +
                       " -t \"${topic%/up/v1/link/request}/down/v1/link/otp\" -f otp.json\n"
                       "  echo answered\n"
                       "done\n");
        // The stand-in subscribes once the broker takes connections: a probe published until
        // one is accepted (each try ends at once while the port is closed).
        bool up = false;
        for (int i = 0; i < 500 && !up; ++i)
            up = vesk_test::run_command(pub + " -t probe -n").status == 0;
        ASSERT_TRUE(up) << broker_->output();
        standin_ = std::make_unique<vesk_test::PeerProcess>(
            "cd " + shell_quote(state_.path) + " && exec sh standin.sh",
            state_.file("standin.out"));
        WebSim::SetUp();
    }
    void TearDown() override {
        WebSim::TearDown();
        standin_.reset();
        broker_.reset();
    }
    std::vector<std::string> extra_options() const override {
        return {"--log-level=debug", std::string("--wifi-ap=LabNet,wpa2,") + kPassphrase,
                "--wifi-host-ports=" + std::to_string(broker_port_)};
    }

    std::string broker_url() const { return "mqtt://192.168.77.2:" + std::to_string(broker_port_); }
    void start_broker() {
        write_file(state_.file("mosquitto.conf"),
                   "listener " + std::to_string(broker_port_) +
                       " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest stdout\n"
                       "log_type all\n");
        broker_ = std::make_unique<vesk_test::PeerProcess>(
            "exec stdbuf -oL mosquitto -c " + shell_quote(state_.file("mosquitto.conf")),
            state_.file("mosquitto.out"));
    }
    // Publishes `document` on the device's `name` path ("devices/<serial>/down/v1/<name>").
    void publish_to_device(const std::string& name, const std::string& document) {
        const size_t at = standin_->output().find("request devices/");
        ASSERT_NE(at, std::string::npos) << standin_->output();
        const std::string device = standin_->output().substr(at + 8, 8 + 24);
        write_file(state_.file("doc.json"), document);
        const vesk_test::CommandResult r = vesk_test::run_command(
            "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker_port_) +
            " -V mqttv5 -q 1 -t " + shell_quote(device + "/down/v1/" + name) + " -f " +
            shell_quote(state_.file("doc.json")));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // Whether the broker's log came to hold `text`, reading the simulator's output meanwhile.
    bool broker_logged(const std::string& text) {
        for (int i = 0; i < 300 && broker_->output().find(text) == std::string::npos; ++i)
            sim_->read_for(std::chrono::milliseconds(100));
        return broker_->output().find(text) != std::string::npos;
    }
    // GET `path` until its body holds `text`; the last reply.
    HttpReply get_until(const std::string& path, const std::string& text) {
        HttpReply r = curl("GET", path);
        for (int i = 0; i < 150 && r.body.find(text) == std::string::npos; ++i) {
            sim_->read_for(std::chrono::milliseconds(200));
            r = curl("GET", path);
        }
        return r;
    }

    uint16_t broker_port_ = 0;
    std::unique_ptr<vesk_test::PeerProcess> broker_;
    std::unique_ptr<vesk_test::PeerProcess> standin_;
};

// Not linked: status and info; a PIN from the stand-in, then a longer one whole, then a silent
// stand-in; the cloud's token links the device; unlinked again; the profile's reading and its
// refusals; the broker gone.
TEST_F(WebAccount, LinkWithTheCloudStandInAndTheProfile) {
    HttpReply r = curl("GET", "/api/account/status", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    r = get_until("/api/account/status", ":\"connected\"");
    ASSERT_EQ(r.body, "{\"status\":\"connected\"}") << sim_->log() << broker_->output();
    EXPECT_EQ(curl("GET", "/api/account/info").body, "{\"linked\":false}");

    ASSERT_TRUE(broker_logged("Sending SUBACK to auto-")) << broker_->output();
    write_file(state_.file("otp.json"), R"({"code":"4821","expires_at":1767225600})");
    r = curl("POST", "/api/account/link");
    EXPECT_EQ(r.status, 200) << r.body << standin_->output() << sim_->log();
    EXPECT_EQ(r.body, "{\"code\":\"4821\",\"expires_at\":1767225600}\n");
    write_file(state_.file("otp.json"), R"({"code":"A7K29Q","expires_at":1767225900})");
    r = curl("POST", "/api/account/link");
    EXPECT_EQ(r.body, "{\"code\":\"A7K29Q\",\"expires_at\":1767225900}\n");
    EXPECT_THAT(sim_->log(), Not(HasSubstr("A7K29Q"))) << "the PIN is never logged";

    // The stand-in silent: the route's own 3 s.
    vesk_test::run_command("rm -f " + shell_quote(state_.file("otp.json")));
    const auto asked = Clock::now();
    r = curl("POST", "/api/account/link");
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(2900));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, error_body("PIN request timeout"));
    EXPECT_TRUE(sim_->wait_for("PIN request timeout")) << sim_->log();

    // The cloud hands the session over: linked, and reconnected with it.
    publish_to_device("link/token",
                      R"({"session_id":"sess-9","token":"tok-5d1e","email":"a@b.test",)"
                      R"("user_id":"user-3"})");
    r = get_until("/api/account/info", "\"linked\":true");
    EXPECT_EQ(r.body,
              "{\"linked\":true,\"id\":\"sess-9\",\"email\":\"a@b.test\","
              "\"user_id\":\"user-3\"}")
        << sim_->log();
    r = get_until("/api/account/status", ":\"connected\"");
    r = curl("POST", "/api/account/link");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Already linked"));
    EXPECT_EQ(curl("DELETE", "/api/account").body, kOk);
    EXPECT_EQ(get_until("/api/account/info", "false").body, "{\"linked\":false}");
    EXPECT_EQ(curl("GET", "/api/account/unknown").status, 404);

    EXPECT_EQ(curl("GET", "/api/account/profile").body,
              "{\"profile\":\"custom\",\"custom_url\":\"" + broker_url() + "\"}");
    const struct {
        const char* method;
        const char* query;
        int status;
    } profile_rows[] = {
        {"PUT", "?profile=prod", 405},
        {"DELETE", "", 405},
        {"POST", "", 400},
        {"POST", "?profile=", 400},
        {"POST", "?profile=staging", 400},
        {"POST", "?profile=custom", 400},
        {"POST", "?profile=c&custom_url=", 400},
        {"POST", "?profile=prodx", 400},
    };
    for (const auto& row : profile_rows) {
        r = curl(row.method, std::string("/api/account/profile") + row.query);
        EXPECT_EQ(r.status, row.status) << row.method << row.query;
    }
    EXPECT_EQ(curl("GET", "/api/account/profile").body,
              "{\"profile\":\"custom\",\"custom_url\":\"" + broker_url() + "\"}")
        << "unchanged";

    // The broker gone: not connected.
    broker_.reset();
    r = get_until("/api/account/status", "\"status\":\"disconnected\"");
    if (r.body.find("disconnected") == std::string::npos) {
        EXPECT_EQ(r.body, "{\"status\":\"error\"}");
    }
    r = curl("POST", "/api/account/link");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error_body("Not connected"));

    EXPECT_EQ(curl("POST", "/api/account/profile?profile=l").body, kOk);
    EXPECT_EQ(curl("GET", "/api/account/profile").body, "{\"profile\":\"local\"}");
}

}  // namespace
