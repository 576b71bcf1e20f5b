// The co-processor model's Wi-Fi station against the device's link, read with the firmware's own
// codec: Init answers the board's Wi-Fi MAC; a scan of 30 access points answers 28 in the order
// they were added, one lost from range is left out; Connect answers AccessPointNotFound,
// AuthenticationFailed or Ok by SSID, security and passphrase; a joined access point's signal
// lost, back and its end come as backend reports; a payload that is no request is counted and
// not answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <coproc_services.h>
#include <coproc_wifi.h>
#include <intercom_records/wifi_records.h>
#include <sim_state.h>

#include "host_test_support.h"
#include "intercom_test_support.h"

using namespace intercom_test;

namespace {

vesk_test::HostTempDir g_state("coproc_wifi_state");

// The responses the device received, whole. The lock is a host one that firmware threads take,
// so nothing under it may reach the kernel: an allocation there (the firmware heap suspends the
// scheduler) could switch tasks while the lock is held and leave a task that waits for it holding
// the processor. Each copy is made before the lock and room for it is reserved at the start.
struct Responses {
    static constexpr size_t kCapacity = 16;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> payloads;

    void reset() {
        payloads.clear();
        payloads.reserve(kCapacity);
    }
    static void on_rx(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<Responses*>(context);
        std::vector<uint8_t> copy(data, data + size);
        std::lock_guard lk(self->mutex);
        if (self->payloads.size() < self->payloads.capacity())
            self->payloads.push_back(std::move(copy));
    }
    size_t count() {
        std::lock_guard lk(mutex);
        return payloads.size();
    }
    WifiResponse at(size_t i) {
        std::lock_guard lk(mutex);
        WifiResponse r{};
        EXPECT_EQ(wifi_response_read(payloads.at(i), &r), WifiResponseReadOk) << i;
        return r;
    }
};
Responses g_responses;

void model_with_services() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
}

std::string verb(const SimControlArgs& args) {
    SimControlReply reply;
    coproc_wifi_verb(args, &reply);
    return reply.text();
}

void send(IntercomChannel* control, WifiRequestType type, const char* ssid = "",
          const char* passphrase = "", WifiSecurityMode security = WifiSecurityModeOpen) {
    WifiRequest request{};
    request.type = type;
    strcpy(request.connect_request.ssid, ssid);
    strcpy(request.connect_request.passphrase, passphrase);
    request.connect_request.security_mode = security;
    uint8_t bytes[kWifiRequestSize];
    wifi_request_write(request, bytes);
    ASSERT_EQ(intercom_tx(control, bytes, sizeof bytes, 1000), sizeof bytes);
}

bool answered(size_t n) {
    return wait_until([n] { return g_responses.count() >= n; }, 2000);
}

}  // namespace

TEST(CoprocWifi, InitScanConnectAndReportsOverTheLink) {
    static std::string bad_add;
    run_intercom(
        [](Intercom* intercom) {
            g_responses.reset();
            IntercomChannel* control = intercom_channel_open(intercom, IntercomChannelIdWifiControl,
                                                             Responses::on_rx, &g_responses);
            on_model([] {
                for (int i = 0; i < 30; ++i) verb({"ap", "add", "net" + std::to_string(i), "open"});
                verb({"ap", "add", "LabNet", "wpa2", "lab-pass", "61"});
                verb({"ap", "signal", "net0", "lost"});
                bad_add = verb({"ap", "add", "LabNet", "open"});
            });
            send(control, WifiRequestTypeInit);
            ASSERT_TRUE(answered(1));
            send(control, WifiRequestTypeScan);
            ASSERT_TRUE(answered(2));
            send(control, WifiRequestTypeConnect, "nowhere", "", WifiSecurityModeOpen);
            ASSERT_TRUE(answered(3));
            send(control, WifiRequestTypeConnect, "LabNet", "wrong", WifiSecurityModeWpa2);
            ASSERT_TRUE(answered(4));
            send(control, WifiRequestTypeConnect, "LabNet", "lab-pass", WifiSecurityModeWpa);
            ASSERT_TRUE(answered(5));
            send(control, WifiRequestTypeConnect, "LabNet", "lab-pass", WifiSecurityModeWpa2);
            ASSERT_TRUE(answered(6));
            on_model([] {
                verb({"ap", "signal", "LabNet", "lost"});
                verb({"ap", "signal", "LabNet", "back"});
                verb({"ap", "signal", "LabNet", "gone"});
            });
            ASSERT_TRUE(answered(10));
            // Not a request: counted, never answered.
            const uint8_t runt[3] = {1, 2, 3};
            intercom_tx(control, runt, sizeof runt, 1000);
            wait_until([] { return coproc_wifi_counters().bad_requests == 1; }, 1000);
        },
        model_with_services, Clock::Virtual);
    ASSERT_EQ(g_responses.count(), 10u);
    const WifiResponse init = g_responses.at(0);
    EXPECT_EQ(init.type, WifiRequestTypeInit);
    EXPECT_EQ(init.status, WifiStatusOk);
    const uint8_t mac[6] = {0x80, 0xc9, 0x55, 0x0a, 0x31, 0x04};
    EXPECT_EQ(memcmp(init.hw_address, mac, 6), 0);
    const WifiResponse scan = g_responses.at(1);
    ASSERT_EQ(scan.scan_results.count, 28);
    EXPECT_STREQ(scan.scan_results.data[0].ssid, "net1");  // net0 is out of range
    EXPECT_STREQ(scan.scan_results.data[27].ssid, "net28");
    const WifiStatus connects[] = {WifiStatusAccessPointNotFound, WifiStatusAuthenticationFailed,
                                   WifiStatusAuthenticationFailed, WifiStatusOk};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_responses.at(2 + i).type, WifiRequestTypeConnect) << i;
        EXPECT_EQ(g_responses.at(2 + i).status, connects[i]) << i;
    }
    const WifiBackendState reports[] = {WifiBackendStateReconnecting, WifiBackendStateConnected,
                                        WifiBackendStateReconnecting, WifiBackendStateDisconnected};
    for (size_t i = 0; i < 4; ++i) {
        const WifiResponse r = g_responses.at(6 + i);
        EXPECT_EQ(r.type, WifiRequestTypeBackendInfo) << i;
        EXPECT_EQ(r.backend_info.state, reports[i]) << i;
        EXPECT_EQ(r.backend_info.rssi, -61) << i;
    }
    EXPECT_EQ(coproc_wifi_counters().bad_requests, 1u);
    EXPECT_EQ(bad_add.rfind("error", 0), 0u) << bad_add;
}
