// The Wi-Fi service against a scripted co-processor: the link's channels are this suite's (each
// write the service makes is recorded; the script answers through the service's receive
// callback), with the storage service over the RAM card, the IP stack on the virtual clock and
// the interface "WL" on them. Refusals send nothing; scans copy what fits; a DHCP server that
// never answers ends a connection in ConfigurationFailed through the follow-up Disconnect;
// backend reports move the state; malformed or unasked records are dropped and the service
// still answers; a failed connection keeps the saved network; a request left unanswered ends in
// Timeout after its limit.
#include <gtest/gtest.h>
#include <lwip/sockets.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <device_seal.h>
#include <intercom.h>
#include <network.h>
#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_random.h>

#include "log_capture_support.h"
#include "network_test_support.h"
#include "storage_test_support.h"
#include "wifi.h"

// ---- The link's channels, as the service sees them -----------------------------------------

struct IntercomChannel {
    IntercomRxCallback callback;
    void* context;
};

namespace {

struct Link {
    std::mutex mutex;
    IntercomChannel channels[IntercomChannelIdMax];
    std::vector<std::vector<uint8_t>> control;  // requests, as written
    std::vector<size_t> data_writes;            // sizes of the frames on channel 2
    bool short_data_writes = false;
};
Link g_link;

size_t requests() {
    std::lock_guard lk(g_link.mutex);
    return g_link.control.size();
}

WifiRequest request(size_t index) {
    std::lock_guard lk(g_link.mutex);
    WifiRequest r{};
    EXPECT_TRUE(wifi_request_read(g_link.control.at(index), &r));
    return r;
}

}  // namespace

IntercomChannel* intercom_channel_open(Intercom*, IntercomChannelId id, IntercomRxCallback callback,
                                       void* context) {
    std::lock_guard lk(g_link.mutex);
    g_link.channels[id] = {callback, context};
    return &g_link.channels[id];
}

void intercom_channel_set_callback(IntercomChannel* channel, IntercomRxCallback callback,
                                   void* context) {
    *channel = {callback, context};
}

size_t intercom_tx(IntercomChannel* channel, const uint8_t* data, size_t size, uint32_t) {
    std::lock_guard lk(g_link.mutex);
    if (channel == &g_link.channels[IntercomChannelIdWifiControl]) {
        g_link.control.emplace_back(data, data + size);
        return size;
    }
    g_link.data_writes.push_back(size);
    return g_link.short_data_writes ? size - 1 : size;
}

namespace {

vesk_test::LogCapture* g_log = nullptr;
Wifi* g_wifi = nullptr;

size_t logged(const std::string& text) {
    size_t n = 0;
    for (const std::string& m : g_log->messages()) n += m.find(text) != std::string::npos;
    return n;
}

template <typename Done>
bool wait_for(Done&& done, uint32_t ms = 2000) {
    for (uint32_t waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        vesk_delay_ms(10);
    }
    return done();
}

WifiState state() {
    WifiInfo info;
    wifi_get_info(g_wifi, &info);
    return info.state;
}

// A payload from the co-processor on the control channel, as the link would deliver it.
void deliver(const uint8_t* data, size_t size) {
    IntercomChannel ch;
    {
        std::lock_guard lk(g_link.mutex);
        ch = g_link.channels[IntercomChannelIdWifiControl];
    }
    ch.callback(data, size, ch.context);
}

void respond(const WifiResponse& response) {
    uint8_t bytes[kWifiResponseSize];
    wifi_response_write(response, bytes);
    deliver(bytes, sizeof bytes);
}

void respond(WifiRequestType type, WifiStatus status) {
    WifiResponse r{};
    r.type = type;
    r.status = status;
    respond(r);
}

void report(WifiBackendState backend, int32_t rssi) {
    WifiResponse r{};
    r.type = WifiRequestTypeBackendInfo;
    r.backend_info.state = backend;
    r.backend_info.rssi = rssi;
    r.backend_info.channel = 6;
    memset(r.backend_info.bssid, 0xb0, kWifiMacSize);
    respond(r);
}

// Waits for request number `index` (from 0), of `type`.
bool requested(size_t index, WifiRequestType type) {
    return wait_for([&] { return requests() > index; }) && request(index).type == type;
}

// A caller's blocking call in a thread of its own.
struct Caller {
    std::atomic<bool> done{false};
    WifiStatus status = WifiStatusMax;
    WifiCredentials credentials{};
    WifiIpConfig ip_config{};
    WifiScanResult results[kWifiScanResultsMax];
    uint8_t count = 0;
    uint8_t max_count = 0;
    VeskThread* thread = nullptr;

    void connect(const char* ssid, WifiIpManagement mgmt) {
        strcpy(credentials.ssid, ssid);
        strcpy(credentials.passphrase, "passphrase-1");
        credentials.security_mode = WifiSecurityModeWpa2;
        ip_config.mgmt = mgmt;
        const uint8_t address[4] = {192, 168, 9, 7}, mask[4] = {255, 255, 255, 0};
        memcpy(ip_config.ip4.address.bytes, address, 4);
        memcpy(ip_config.ip4.mask.bytes, mask, 4);
        start([](void* c) -> int32_t {
            auto* self = static_cast<Caller*>(c);
            self->status = wifi_connect(g_wifi, &self->credentials, &self->ip_config);
            self->done = true;
            return 0;
        });
    }
    void scan(uint8_t max) {
        max_count = max;
        start([](void* c) -> int32_t {
            auto* self = static_cast<Caller*>(c);
            self->status = wifi_scan(g_wifi, self->results, &self->count, self->max_count);
            self->done = true;
            return 0;
        });
    }
    void disconnect() {
        start([](void* c) -> int32_t {
            auto* self = static_cast<Caller*>(c);
            self->status = wifi_disconnect(g_wifi);
            self->done = true;
            return 0;
        });
    }
    bool finished(uint32_t ms = 2000) {
        const bool ended = wait_for([&] { return done.load(); }, ms);
        if (ended) vesk_thread_join(thread);
        if (ended) vesk_thread_free(thread);
        return ended;
    }

  private:
    void start(int32_t (*body)(void*)) {
        thread = vesk_thread_alloc_ex("WifiCaller", 4096, body, this);
        vesk_thread_start(thread);
    }
};

std::string settings_file(Storage* storage) {
    char text[2048] = {};
    storage_simply_read_entire_file(storage, "/ext/apps_data/wifi/settings.json", text,
                                    sizeof text - 1);
    return text;
}

// Runs `body` with the service started and its Init answered with `saved` (or no file) on the
// card. The stand-in for the USB network's record: the Wi-Fi interface only waits for it.
template <typename Body>
void with_service(const char* saved, Body&& body) {
    static Body* s_body;
    static const char* s_saved;
    s_body = &body;
    s_saved = saved;
    vesk_test::run_firmware(
        [] {
            static storage_test::Card card;
            static vesk_test::LogCapture log;
            g_log = &log;
            vesk_hal_random_init();
            vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
            vesk_log_set_level(VeskLogLevelDebug);
            Storage* storage = storage_test::start_storage(&card);
            if (s_saved != nullptr) {
                storage_simply_mkdir(storage, "/ext/apps_data");
                storage_simply_mkdir(storage, "/ext/apps_data/wifi");
                storage_test::put(storage, "/ext/apps_data/wifi/settings.json", s_saved);
            }
            network_on_system_start();
            static int intercom_stand_in, usb_network_stand_in;
            vesk_record_create(RECORD_INTERCOM, &intercom_stand_in);
            vesk_record_create("usb_network", &usb_network_stand_in);
            VeskThread* thread = vesk_thread_alloc_service("WifiSrv", 4096, wifi_srv, nullptr);
            vesk_thread_set_appid(thread, "wifi");
            vesk_thread_start(thread);
            g_wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
            (*s_body)(storage);
        },
        network_test::board());
}

void answer_init() {
    ASSERT_TRUE(requested(0, WifiRequestTypeInit));
    WifiResponse r{};
    r.type = WifiRequestTypeInit;
    const uint8_t mac[6] = {0x80, 0xc9, 0x55, 0x0a, 0x31, 0x04};
    memcpy(r.hw_address, mac, 6);
    respond(r);
    ASSERT_TRUE(wait_for([] { return state() != WifiStateUnknown; }));
}

constexpr char kSavedStatic[] =
    R"({"version":1,"values":{"credentials":{"ssid":"Saved","passphrase":"saved-pass",)"
    R"("security":"wpa2"},"ip_config":{"management":"static","type":"v4",)"
    R"("ipv4":{"address":"192.168.9.9","mask":"255.255.255.0","gateway":"0.0.0.0"}}}})";

// A failed Init leaves the service in Unknown: every caller is refused and nothing is sent.
TEST(WifiService, AfterAFailedInitRefusalsSendNothing) {
    RUN_IN_OWN_PROCESS(with_service(nullptr, [](Storage*) {
        ASSERT_TRUE(requested(0, WifiRequestTypeInit));
        respond(WifiRequestTypeInit, WifiStatusError);
        EXPECT_TRUE(wait_for([] { return logged("Request type: 0 failed with status: 1") == 1; }));
        Caller scan, connect, disconnect;
        scan.scan(5);
        ASSERT_TRUE(scan.finished());
        EXPECT_EQ(scan.status, WifiStatusScanNotPossible);
        connect.connect("Net", WifiIpManagementStatic);
        ASSERT_TRUE(connect.finished());
        EXPECT_EQ(connect.status, WifiStatusAlreadyConnected);
        disconnect.disconnect();
        ASSERT_TRUE(disconnect.finished());
        EXPECT_EQ(disconnect.status, WifiStatusAlreadyDisconnected);
        EXPECT_EQ(requests(), 1u);
        EXPECT_EQ(state(), WifiStateUnknown);
        EXPECT_EQ(logged("Request type: 1 failed with status: 5"), 1u);
    }));
}

TEST(WifiService, ScansCopyWhatFits) {
    RUN_IN_OWN_PROCESS(with_service(nullptr, [](Storage*) {
        answer_init();
        EXPECT_TRUE(wait_for([] { return logged("No SSID specified") == 1; }));
        EXPECT_EQ(state(), WifiStateDisconnected);
        Caller leave;
        leave.disconnect();
        ASSERT_TRUE(leave.finished());
        EXPECT_EQ(leave.status, WifiStatusAlreadyDisconnected);
        EXPECT_EQ(requests(), 1u);
        EXPECT_FALSE(wifi_has_saved_network(g_wifi));

        // 28 found: a caller's 20 are copied; 5 found: 5.
        struct ScanCase {
            uint8_t found, max, copied;
        };
        size_t index = 1;
        for (const ScanCase& c : {ScanCase{28, 20, 20}, ScanCase{5, 28, 5}, ScanCase{28, 28, 28}}) {
            Caller caller;
            caller.scan(c.max);
            ASSERT_TRUE(requested(index++, WifiRequestTypeScan));
            WifiResponse r{};
            r.type = WifiRequestTypeScan;
            r.scan_results.count = c.found;
            for (uint8_t i = 0; i < c.found; ++i) {
                snprintf(r.scan_results.data[i].ssid, kWifiSsidSize, "net%u", unsigned{i});
                r.scan_results.data[i].rssi = static_cast<uint8_t>(40 + i);
            }
            respond(r);
            ASSERT_TRUE(caller.finished());
            EXPECT_EQ(caller.status, WifiStatusOk);
            EXPECT_EQ(caller.count, c.copied);
            EXPECT_STREQ(caller.results[c.copied - 1].ssid,
                         ("net" + std::to_string(c.copied - 1)).c_str());
        }
    }));
}

TEST(WifiService, MalformedOrUnaskedRecordsAreDroppedAndTheServiceStillAnswers) {
    RUN_IN_OWN_PROCESS(with_service(nullptr, [](Storage*) {
        answer_init();
        // Nothing asked: a response is dropped.
        respond(WifiRequestTypeScan, WifiStatusOk);
        Caller caller;
        caller.scan(28);
        ASSERT_TRUE(requested(1, WifiRequestTypeScan));
        uint8_t good[kWifiResponseSize];
        WifiResponse ok{};
        ok.type = WifiRequestTypeScan;
        ok.scan_results.count = 1;
        strcpy(ok.scan_results.data[0].ssid, "only");
        wifi_response_write(ok, good);
        struct Bad {
            const char* name;
            size_t size;
            size_t at;
            uint8_t value;
        };
        const Bad bad[] = {
            {"empty", 0, 0, 0},
            {"one byte short", kWifiResponseSize - 1, 0, 0},
            {"type 9", kWifiResponseSize, 0, 9},
            {"status 200", kWifiResponseSize, 1, 200},
            {"count 29", kWifiResponseSize, kWifiScanCountOffset, 29},
            {"the wrong type", kWifiResponseSize, 0, WifiRequestTypeDisconnect},
        };
        for (const Bad& b : bad) {
            uint8_t bytes[kWifiResponseSize];
            memcpy(bytes, good, sizeof bytes);
            if (b.size > 0) bytes[b.at] = b.value;
            deliver(b.size > 0 ? bytes : good, b.size);
        }
        uint8_t unterminated[kWifiResponseSize];
        memcpy(unterminated, good, sizeof good);
        memset(&unterminated[4], 'x', kWifiSsidSize);
        deliver(unterminated, sizeof unterminated);
        vesk_delay_ms(100);
        EXPECT_FALSE(caller.done.load());
        EXPECT_EQ(logged("Control payload of"), 2u);
        EXPECT_EQ(logged("Malformed response from the co-processor"), 4u);
        EXPECT_EQ(logged("that no request asked for"), 2u);
        deliver(good, sizeof good);
        ASSERT_TRUE(caller.finished());
        EXPECT_EQ(caller.status, WifiStatusOk);
        EXPECT_EQ(caller.count, 1);
        EXPECT_STREQ(caller.results[0].ssid, "only");
    }));
}

TEST(WifiService, ConnectionReportsAndAFullFrameOnTheDataChannel) {
    RUN_IN_OWN_PROCESS(with_service(nullptr, [](Storage* storage) {
        answer_init();
        Caller caller;
        caller.connect("Net", WifiIpManagementStatic);
        ASSERT_TRUE(requested(1, WifiRequestTypeConnect));
        const WifiRequest sent = request(1);
        EXPECT_STREQ(sent.connect_request.ssid, "Net");
        EXPECT_STREQ(sent.connect_request.passphrase, "passphrase-1");
        EXPECT_EQ(state(), WifiStateConnecting);
        respond(WifiRequestTypeConnect, WifiStatusOk);
        ASSERT_TRUE(caller.finished());
        EXPECT_EQ(caller.status, WifiStatusOk);
        WifiInfo info;
        wifi_get_info(g_wifi, &info);
        EXPECT_EQ(info.state, WifiStateConnected);
        EXPECT_STREQ(info.ssid, "Net");
        EXPECT_EQ(info.ip_config.ip4.address.bytes[3], 7);
        EXPECT_EQ(logged("IPv4 address:\t192.168.9.7"), 1u);
        const std::string saved = settings_file(storage);
        EXPECT_NE(saved.find("\"ssid\":\t\"Net\""), std::string::npos) << saved;
        EXPECT_EQ(saved.find("passphrase-1"), std::string::npos) << saved;
        EXPECT_EQ(logged("passphrase-1"), 0u);

        // A broadcast datagram of the MTU leaves as one write of 1019 bytes; a short write is
        // the stack's out-of-memory error, logged.
        network_init_current_thread();
        const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        lwip_setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = lwip_htons(9);
        to.sin_addr.s_addr = 0xffffffffu;
        static uint8_t payload[kWifiMtu - 28];
        lwip_sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        EXPECT_TRUE(wait_for([] {
            std::lock_guard lk(g_link.mutex);
            return !g_link.data_writes.empty() && g_link.data_writes.back() == kWifiDataFrameMax;
        }));
        g_link.short_data_writes = true;
        lwip_sendto(fd, payload, 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        EXPECT_TRUE(wait_for([] { return logged("intercom_tx timeout or incomplete send") == 1; }));
        g_link.short_data_writes = false;
        lwip_close(fd);
        network_deinit_current_thread();

        // Reports: the signal lost and back; each report's bssid, channel and rssi are kept.
        report(WifiBackendStateReconnecting, -70);
        ASSERT_TRUE(wait_for([] { return state() == WifiStateReconnecting; }));
        EXPECT_EQ(logged("Disconnected from \"Net\", trying to reconnect"), 1u);
        report(WifiBackendStateConnected, -55);
        ASSERT_TRUE(wait_for([] { return state() == WifiStateConnected; }));
        EXPECT_EQ(logged("Reconnected to \"Net\""), 1u);
        wifi_get_info(g_wifi, &info);
        EXPECT_EQ(info.rssi, -55);
        EXPECT_EQ(info.channel, 6);
        EXPECT_EQ(info.ip_config.ip4.address.bytes[3], 7);

        // A caller's disconnect forgets the network; a report while Disconnected changes only
        // the backend fields.
        Caller leave;
        leave.disconnect();
        ASSERT_TRUE(requested(2, WifiRequestTypeDisconnect));
        respond(WifiRequestTypeDisconnect, WifiStatusOk);
        ASSERT_TRUE(leave.finished());
        EXPECT_EQ(leave.status, WifiStatusOk);
        EXPECT_EQ(settings_file(storage).find("\"ssid\":\t\"Net\""), std::string::npos);
        report(WifiBackendStateConnected, -42);
        EXPECT_TRUE(wait_for([] {
            WifiInfo i;
            wifi_get_info(g_wifi, &i);
            return i.rssi == -42;
        }));
        wifi_get_info(g_wifi, &info);
        EXPECT_EQ(info.state, WifiStateDisconnected);
        EXPECT_EQ(info.ssid[0], 0);
    }));
}

// A saved network is joined at start with no caller; a new network that fails to authenticate,
// and one that gets no DHCP address within 30 s, leave it saved.
TEST(WifiService, FailedConnectionsKeepTheSavedNetwork) {
    RUN_IN_OWN_PROCESS(with_service(kSavedStatic, [](Storage* storage) {
        answer_init();
        ASSERT_TRUE(requested(1, WifiRequestTypeConnect));
        EXPECT_STREQ(request(1).connect_request.ssid, "Saved");
        EXPECT_STREQ(request(1).connect_request.passphrase, "saved-pass");
        respond(WifiRequestTypeConnect, WifiStatusAuthenticationFailed);
        ASSERT_TRUE(wait_for([] { return state() == WifiStateDisconnected; }));
        EXPECT_NE(settings_file(storage).find("\"ssid\":\t\"Saved\""), std::string::npos);

        Caller wrong;
        wrong.connect("Other", WifiIpManagementStatic);
        ASSERT_TRUE(requested(2, WifiRequestTypeConnect));
        respond(WifiRequestTypeConnect, WifiStatusAuthenticationFailed);
        ASSERT_TRUE(wrong.finished());
        EXPECT_EQ(wrong.status, WifiStatusAuthenticationFailed);
        EXPECT_NE(settings_file(storage).find("\"ssid\":\t\"Saved\""), std::string::npos);

        // Associated, but DHCP stays silent: after 30 s the follow-up Disconnect, and the caller
        // learns ConfigurationFailed once it is answered.
        Caller silent;
        silent.connect("Other", WifiIpManagementDynamic);
        ASSERT_TRUE(requested(3, WifiRequestTypeConnect));
        const uint32_t start = vesk_get_tick();
        respond(WifiRequestTypeConnect, WifiStatusOk);
        ASSERT_TRUE(wait_for([] { return requests() > 4; }, 40000));
        EXPECT_GE(vesk_get_tick() - start, 30000u);
        EXPECT_EQ(request(4).type, WifiRequestTypeDisconnect);
        EXPECT_EQ(logged("Failed to receive IP configuration"), 1u);
        EXPECT_FALSE(silent.done.load());
        respond(WifiRequestTypeDisconnect, WifiStatusOk);
        ASSERT_TRUE(silent.finished());
        EXPECT_EQ(silent.status, WifiStatusConfigurationFailed);
        EXPECT_EQ(state(), WifiStateDisconnected);
        EXPECT_NE(settings_file(storage).find("\"ssid\":\t\"Saved\""), std::string::npos);

        // The next connection with a static address is not cut short by the earlier wait.
        Caller next;
        next.connect("Saved", WifiIpManagementStatic);
        ASSERT_TRUE(requested(5, WifiRequestTypeConnect));
        respond(WifiRequestTypeConnect, WifiStatusOk);
        ASSERT_TRUE(next.finished());
        EXPECT_EQ(next.status, WifiStatusOk);
        WifiInfo info;
        wifi_get_info(g_wifi, &info);
        EXPECT_EQ(info.ip_config.ip4.address.bytes[0], 192);

        // The access point's signal lost, then the access point gone: disconnected, the network
        // still saved.
        report(WifiBackendStateReconnecting, -80);
        ASSERT_TRUE(wait_for([] { return state() == WifiStateReconnecting; }));
        report(WifiBackendStateDisconnected, -99);
        ASSERT_TRUE(wait_for([] { return state() == WifiStateDisconnected; }));
        EXPECT_NE(settings_file(storage).find("\"ssid\":\t\"Saved\""), std::string::npos);
        EXPECT_EQ(requests(), 6u);

        // Forgotten while the link is down: nothing to leave and nothing sent, the network
        // forgotten all the same.
        EXPECT_TRUE(wifi_has_saved_network(g_wifi));
        Caller forget;
        forget.disconnect();
        ASSERT_TRUE(forget.finished());
        EXPECT_EQ(forget.status, WifiStatusOk);
        EXPECT_FALSE(wifi_has_saved_network(g_wifi));
        EXPECT_NE(settings_file(storage).find("\"ssid\":\t\"\""), std::string::npos)
            << settings_file(storage);
        EXPECT_EQ(requests(), 6u);
    }));
}

// A co-processor that never answers: each caller's request ends in Timeout after its limit on
// the kernel's clock (20 s; a connection's association 40 s), the state as after a refusal by
// the co-processor, the answer that comes late is dropped, and the service goes on answering.
TEST(WifiService, UnansweredRequestsEndInTimeoutAfterTheirLimit) {
    RUN_IN_OWN_PROCESS(with_service(nullptr, [](Storage* storage) {
        answer_init();
        EXPECT_TRUE(wait_for([] { return logged("No SSID specified") == 1; }));
        enum Call { Scan, Connect, Disconnect };
        struct SilentCase {
            Call call;
            WifiRequestType type;
            uint32_t limit_ms;
            bool connect_first;  // a Disconnect needs a connection
        };
        const SilentCase cases[] = {
            {Scan, WifiRequestTypeScan, 20000, false},
            {Connect, WifiRequestTypeConnect, 40000, false},
            {Disconnect, WifiRequestTypeDisconnect, 20000, true},
        };
        size_t index = 1;
        for (const SilentCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.type));
            if (c.connect_first) {
                Caller join;
                join.connect("Net", WifiIpManagementStatic);
                ASSERT_TRUE(requested(index++, WifiRequestTypeConnect));
                respond(WifiRequestTypeConnect, WifiStatusOk);
                ASSERT_TRUE(join.finished());
                ASSERT_EQ(join.status, WifiStatusOk);
            }
            Caller caller;
            if (c.call == Scan) caller.scan(5);
            if (c.call == Connect) caller.connect("Other", WifiIpManagementStatic);
            if (c.call == Disconnect) caller.disconnect();
            ASSERT_TRUE(requested(index++, c.type));
            const uint32_t start = vesk_get_tick();
            ASSERT_TRUE(caller.finished(c.limit_ms + 5000));
            EXPECT_GE(vesk_get_tick() - start, c.limit_ms - 100);
            EXPECT_EQ(caller.status, WifiStatusTimeout);
            EXPECT_EQ(state(), WifiStateDisconnected);
            const std::string text =
                "No answer from the co-processor to request type: " + std::to_string(c.type);
            EXPECT_EQ(logged(text), 1u);
            respond(c.type, WifiStatusOk);
            EXPECT_TRUE(wait_for([&] {
                return logged("Response of type " + std::to_string(c.type) +
                              " that no request asked for") == 1;
            }));
        }
        // The network joined before the silent Disconnect stays saved: only an answered
        // Disconnect forgets it.
        EXPECT_NE(settings_file(storage).find("\"ssid\":\t\"Net\""), std::string::npos);
        Caller scan;
        scan.scan(5);
        ASSERT_TRUE(requested(index, WifiRequestTypeScan));
        respond(WifiRequestTypeScan, WifiStatusOk);
        ASSERT_TRUE(scan.finished());
        EXPECT_EQ(scan.status, WifiStatusOk);
        EXPECT_EQ(scan.count, 0);
    }));
}

// A passphrase of 63 characters, plain in a hand-written file, is read whole and saved sealed
// whole: the file then names no part of it, and the seal opens to it again.
TEST(WifiService, APlainPassphraseIsReadAndSavedSealedWhole) {
    static const std::string passphrase(63, 'p');
    static const std::string file =
        R"({"version":1,"values":{"credentials":{"ssid":"Long","passphrase":")" + passphrase +
        R"(","security":"wpa2"},"ip_config":{"management":"static","type":"v4"}}})";
    RUN_IN_OWN_PROCESS(with_service(file.c_str(), [](Storage* storage) {
        answer_init();
        ASSERT_TRUE(requested(1, WifiRequestTypeConnect));
        EXPECT_EQ(std::string(request(1).connect_request.passphrase), passphrase);
        respond(WifiRequestTypeConnect, WifiStatusOk);
        ASSERT_TRUE(wait_for([] { return state() == WifiStateConnected; }));
        std::string saved;
        ASSERT_TRUE(wait_for([&] {
            saved = settings_file(storage);
            return saved.find("sealed:") != std::string::npos;
        }));
        EXPECT_EQ(saved.find("ppppp"), std::string::npos) << saved;
        const size_t at = saved.find("sealed:");
        const std::string stored = saved.substr(at, saved.find('"', at) - at);
        EXPECT_EQ(stored.size(), 7 + 2 * passphrase.size()) << stored;
        VeskString* text = vesk_string_alloc();
        EXPECT_TRUE(device_unseal("wifi/passphrase", stored.c_str(), 63, text));
        EXPECT_EQ(std::string(vesk_string_get_cstr(text)), passphrase);
        EXPECT_FALSE(device_unseal("wifi/passphrase", (stored + "00").c_str(), 63, text));
        vesk_string_free(text);
        EXPECT_EQ(logged("ppppp"), 0u);
    }));
}

}  // namespace
