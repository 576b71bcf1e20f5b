// The USB network's settings file on the storage service over the RAM card: missing, empty, not
// JSON, members that are not strings or not addresses (a number above 255), a "gateway" member
// (never read), and good values; the defaults stay where the file gives nothing, with the
// warnings of the settings' log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <usb_network.h>
#include <vesk/core/log.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

namespace {

// Path on the card that usb_network_settings_init reads; the directories above it are created only
// for cases that have a file.
constexpr char kFile[] = "data/settings/usb_network_settings.json";

struct Case {
    const char* name;
    const char* file;     // null: no file
    const char* address;  // "ip/netmask/gateway"
    const char* hostname;
    // An empty string means no matching warning may appear at all.
    const char* warning;  // the warning logged under "UsbNetCfg", or ""
};

std::string text(UsbNetworkIp ip) {
    return std::to_string(ip.a) + "." + std::to_string(ip.b) + "." + std::to_string(ip.c) + "." +
           std::to_string(ip.d);
}

struct Result {
    // Three dotted addresses with their separators need at most 47 characters plus the terminator.
    char address[64];
    // Wider than both test names, the 246-character one and the 247-character one, so neither is
    // cut short.
    char hostname[300];
    vesk_test::LogCapture log;
};

TEST(UsbNetworkSettings, FileTable) {
    // One character over the 246 limit that the warning names; the 246-character name is the
    // longest one that is kept.
    const std::string long_name(247, 'n');
    const std::string longest_name(246, 'n');
    const std::string long_file = "{\"hostname\":\"" + long_name + "\"}";
    const std::string longest_file = "{\"hostname\":\"" + longest_name + "\"}";
    const char* kDefault = "10.0.4.20/255.255.255.0/0.0.0.0";
    // "ip with 256" shows that a bad ip leaves the default address but still lets the netmask be
    // read.
    const Case cases[] = {
        {"missing", nullptr, kDefault, "vornbar", ""},
        {"size 0", "", kDefault, "vornbar", "Settings file size is 0"},
        {"not JSON", "{\"ip\": \"10.1.2.3\"", kDefault, "vornbar", "Failed to parse settings file"},
        {"not an object", "[1,2]", kDefault, "vornbar", ""},
        {"all three", "{\"hostname\":\"desk\",\"ip\":\"192.168.7.1\",\"netmask\":\"255.255.0.0\"}",
         "192.168.7.1/255.255.0.0/0.0.0.0", "desk", ""},
        {"ip with 256", "{\"ip\":\"10.0.4.256\",\"netmask\":\"255.255.255.128\"}",
         "10.0.4.20/255.255.255.128/0.0.0.0", "vornbar", ""},
        {"gateway ignored", "{\"ip\":\"10.9.9.9\",\"gateway\":\"10.9.9.1\"}",
         "10.9.9.9/255.255.255.0/0.0.0.0", "vornbar", ""},
        {"not strings", "{\"hostname\":7,\"ip\":[10,0,0,1],\"netmask\":null}", kDefault, "vornbar",
         ""},
        {"ip not four numbers", "{\"ip\":\"10.0.4\",\"hostname\":\"a.b\"}", kDefault, "a.b", ""},
        {"longest host name", longest_file.c_str(), kDefault, longest_name.c_str(), ""},
        {"host name too long", long_file.c_str(), kDefault, "vornbar",
         "Hostname longer than 246 characters"},
    };
    for (const Case& c : cases) {
        // The firmware lambda captures nothing, so the case and its result reach it through these
        // statics; the result is reset for each case.
        static const Case* current;
        static Result result;
        current = &c;
        result = Result{};
        vesk_test::run_firmware(
            [] {
                // The handler is added before settings init so that its warnings are captured.
                vesk_log_add_handler({vesk_test::LogCapture::handler, &result.log});
                vesk_log_set_level(VeskLogLevelDebug);
                storage_test::Card card;
                if (current->file) {
                    card.ext.put_dir("data");
                    card.ext.put_dir("data/settings");
                    card.ext.put_file(kFile, current->file);
                }
                // Storage has to be running before usb_network_settings_init reads the file.
                storage_test::start_storage(&card);
                usb_network_settings_init();
                UsbNetworkAddress a;
                usb_network_settings_get_address(&a);
                snprintf(result.address, sizeof result.address, "%s/%s/%s", text(a.ip).c_str(),
                         text(a.netmask).c_str(), text(a.gateway).c_str());
                snprintf(result.hostname, sizeof result.hostname, "%s",
                         usb_network_settings_get_hostname());
            },
            vesk_test::virtual_time());
        EXPECT_STREQ(result.address, c.address) << c.name;
        EXPECT_STREQ(result.hostname, c.hostname) << c.name;
        std::string warnings;
        bool logged_address = false;
        // Only settings-file and hostname lines are collected; because they are joined, a second
        // warning would fail the comparison.
        for (const std::string& m : result.log.messages()) {
            if (m.find("Settings file") != std::string::npos ||
                m.find("settings file") != std::string::npos ||
                m.find("Hostname longer") != std::string::npos) {
                warnings += m;
            }
            // The expected log line is "IP: " followed by everything before the first "/", so
            // every case must log its address.
            const std::string ip_line =
                "IP: " + std::string(c.address).substr(0, strcspn(c.address, "/"));
            if (m == ip_line) logged_address = true;
        }
        EXPECT_EQ(warnings, c.warning) << c.name;
        EXPECT_TRUE(logged_address) << c.name;
    }
}

}  // namespace
