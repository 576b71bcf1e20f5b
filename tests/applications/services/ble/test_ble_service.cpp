// The Bluetooth service as the service table starts it (thread "BleSrv", application id "ble")
// against the co-processor's model on the simulated board, with the storage service over the RAM
// card and the device-name service, on the virtual clock (the model's delays and the service's
// waits are one time base, and the clock jumps over them).
//
// Checked: the start sequence with "enabled" stored or not, and the setting following Enable and
// Disable; an Init asked again until it is answered; the model's switches (refused, silent and
// late answers, two callers in turn, new device names, a full mailbox, a central that connects,
// pairs and leaves, the stack in Error); a command during initialisation; the malformed frames,
// each dropped with its log line, after which a GetStatus is still answered.
//
// Each test boots the board once, so each runs in a process of its own (CTest runs them so).
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <ble.h>
#include <coproc_ble.h>
#include <coproc_ble_gatt.h>
#include <coproc_services.h>
#include <device_name.h>
#include <power_double.h>
#include <sim_state.h>
#include <vesk_hal_info.h>

#include "host_test_support.h"
#include "intercom_test_support.h"
#include "storage_test_support.h"

using namespace intercom_test;

namespace {

constexpr char kSettingsFile[] = "apps_data/ble/settings.json";

vesk_test::HostTempDir g_state("ble_state");
const char* g_settings = nullptr;  // settings.json before the start (null: none)
void (*g_model_setup)(void) = nullptr;
power_test::PowerDouble* g_power_double = nullptr;  // started before the service when set
std::string g_settings_after;

void model_setup() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
    coproc_ble_reset();
    if (g_model_setup) g_model_setup();
}

// The service's log lines holding `text`.
size_t ble_lines(const std::string& text) {
    const std::string all = g_log.text();
    const std::string key = "[BLE] \x1b[0m" + text;
    size_t n = 0;
    for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) ++n;
    return n;
}

bool wait_line(const std::string& text, size_t times = 1, uint32_t limit_ms = 10000) {
    return wait_until([&] { return ble_lines(text) >= times; }, limit_ms);
}

CoprocBleStatus model_status() {
    static CoprocBleStatus s;
    on_model([] { s = coproc_ble_status(); });
    return s;
}

// The setting as stored ("true", "false", or "" without the file or the key).
std::string stored_enabled(const std::string& json) {
    std::string compact;
    for (char c : json)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
    for (const char* value : {"true", "false"})
        if (compact.find(std::string("\"enabled\":") + value) != std::string::npos) return value;
    return "";
}

// Runs `body(ble, card)` with the storage service, the device name and the service started as
// the table starts it, on the intercom against the model (set up by `setup` before the start).
template <typename Body>
void with_ble(const char* settings, void (*setup)(void), Body&& body) {
    static Body* g_body;
    g_body = &body;
    g_settings = settings;
    g_model_setup = setup;
    run_intercom(
        [](Intercom*) {
            storage_test::Card card;
            if (g_settings != nullptr) {
                card.ext.put_dir("apps_data");
                card.ext.put_dir("apps_data/ble");
                card.ext.put_file(kSettingsFile, g_settings);
            }
            storage_test::start_storage(&card);
            device_name_startup();
            if (g_power_double != nullptr) power_test::power_double_start(g_power_double);
            VeskThread* thread = vesk_thread_alloc_service("BleSrv", 2048, ble_srv, nullptr);
            vesk_thread_set_appid(thread, "ble");
            vesk_thread_start(thread);
            auto* ble = static_cast<Ble*>(vesk_record_open(RECORD_BLE));
            (*g_body)(ble, card);
            g_settings_after = card.ext.content(kSettingsFile);
            vesk_record_close(RECORD_BLE);
        },
        model_setup, Clock::Virtual);
    coproc_services_stop();
    coproc_ble_reset();
}

// The commands the model received, by name, in order.
std::vector<uint16_t> commands_received(const CoprocBleStatus& s) {
    std::vector<uint16_t> out;
    const uint32_t kept = std::min<uint32_t>(s.commands, std::size(s.last));
    for (uint32_t i = 0; i < kept; ++i) out.push_back(s.last[i].command);
    return out;
}

const char* settings_with(bool enabled) {
    return enabled ? "{\"version\": 1, \"values\": {\"enabled\": true}}"
                   : "{\"version\": 1, \"values\": {\"enabled\": false}}";
}

// Statuses the service published, kept outside the system heap.
struct Published {
    std::mutex mutex;
    std::vector<BleStatus> statuses;
    std::atomic<uint32_t> hold_ms{0};  // the next one keeps the service this long (once)

    static void on_status(const void* message, void* context) {
        auto* self = static_cast<Published*>(context);
        {
            std::lock_guard lk(self->mutex);
            self->statuses.push_back(*static_cast<const BleStatus*>(message));
        }
        const uint32_t hold = self->hold_ms.exchange(0);
        if (hold > 0) vesk_delay_ms(hold);
    }
    size_t count() {
        std::lock_guard lk(mutex);
        return statuses.size();
    }
    BleStatus at(size_t i) {
        std::lock_guard lk(mutex);
        return statuses.at(i);
    }
};

}  // namespace

// ---- The start sequence and the setting.

struct StartCase {
    const char* name;
    const char* settings;  // null: no file
    bool enables;
};

class BleStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(BleStart, InitThenTheNameThenEnableWhenStoredAndTheSettingFollows) {
    static const StartCase* c;
    c = &GetParam();
    static std::vector<uint16_t> at_start, at_end;
    static std::string name_data, after_stop, after_start;
    static bool stopped = false, started = false;
    with_ble(c->settings, nullptr, [](Ble* ble, storage_test::Card& card) {
        ASSERT_TRUE(wait_line("Ready"));
        if (c->enables) {
            ASSERT_TRUE(wait_line("Enabled"));
        }
        vesk_delay_ms(500);  // an Enable that should not come would be in by now
        const CoprocBleStatus s = model_status();
        at_start = commands_received(s);
        name_data.assign(reinterpret_cast<const char*>(s.last[1].data), s.last[1].size);
        stopped = ble_stop(ble);
        after_stop = card.ext.content(kSettingsFile);
        started = ble_start(ble);
        after_start = card.ext.content(kSettingsFile);
    });
    std::vector<uint16_t> expected = {1, 7};
    if (c->enables) expected.push_back(2);
    EXPECT_EQ(at_start, expected);
    EXPECT_EQ(name_data, std::string("VORN Bar\0", 9));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(stored_enabled(after_stop), "false") << after_stop;
    EXPECT_TRUE(started);
    EXPECT_EQ(stored_enabled(after_start), "true") << after_start;
    EXPECT_EQ(ble_lines("Packet lost!"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stored, BleStart,
                         ::testing::Values(StartCase{"NoFile", nullptr, false},
                                           StartCase{"False", settings_with(false), false},
                                           StartCase{"True", settings_with(true), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A command while the stack initialises: false at once, not a wait.

TEST(BleService, EnableDuringInitialisationIsFalseAtOnce) {
    static bool during = true, after = false;
    static uint32_t waited = ~0u;
    with_ble(
        settings_with(false), [] { coproc_ble_set_mode(1, CoprocBleModeLate, 1500); },
        [](Ble* ble, storage_test::Card&) {
            ASSERT_TRUE(wait_until([] { return model_status().commands >= 1; }, 10000));
            const uint32_t start = vesk_get_tick();
            during = ble_start(ble);
            waited = vesk_get_tick() - start;
            ASSERT_TRUE(wait_line("Ready"));
            after = ble_start(ble);
        });
    EXPECT_FALSE(during);
    EXPECT_LE(waited, 100u);
    EXPECT_EQ(ble_lines("No enable, not initialised yet"), 1u);
    EXPECT_TRUE(after);
}

// ---- Init unanswered (a co-processor still starting): asked again until it is answered.

TEST(BleService, UnansweredInitIsSentAgainUntilTheStackIsReady) {
    static uint32_t inits = 0;
    with_ble(
        settings_with(false), [] { coproc_ble_set_mode(1, CoprocBleModeSilent); },
        [](Ble*, storage_test::Card&) {
            ASSERT_TRUE(wait_line("No answer to Init from the co-processor", 2));
            on_model([] { coproc_ble_set_mode(1, CoprocBleModeAccept); });
            ASSERT_TRUE(wait_line("Ready"));
            for (uint16_t command : commands_received(model_status())) inits += command == 1;
        });
    EXPECT_GE(inits, 3u);
}

// ---- The model's switches, one run: each step's result, its wait and its log line. "At once" is
// well within the answer's wait: the virtual clock also counts the time the host takes to run.

TEST(BleService, EdgeCasesOverTheModelsSwitches) {
    static Published published;
    static bool ok = false;
    with_ble(settings_with(true), nullptr, [](Ble* ble, storage_test::Card&) {
        ASSERT_TRUE(wait_line("Enabled"));
        vesk_pubsub_subscribe(ble_get_pubsub(ble), Published::on_status, &published);
        BleStatus status{};
        uint32_t start;

        // Two callers at once, the answers 300 ms late each: one after the other, both answered.
        on_model([] { coproc_ble_set_mode(4, CoprocBleModeLate, 300); });
        static std::atomic<int> second{-1};
        static auto other = [ble] {
            BleStatus s;
            second = ble_get_status(ble, &s) ? 1 : 0;
        };
        start = vesk_get_tick();
        storage_test::start_thread("Caller", "ble_test", &other);
        EXPECT_TRUE(ble_get_status(ble, &status));
        ASSERT_TRUE(wait_until([] { return second >= 0; }, 5000));
        EXPECT_EQ(second, 1);
        EXPECT_GE(vesk_get_tick() - start, 600u);
        EXPECT_EQ(model_status().most_in_flight, 1u);
        on_model([] { coproc_ble_set_mode(4, CoprocBleModeAccept); });

        // Refused: false at once with its line. Silent: false after the wait, with its line.
        struct Switch {
            CoprocBleMode mode;
            uint32_t min_ms, max_ms;
            const char* line;
        };
        static const Switch kSwitches[] = {
            {CoprocBleModeRefuse, 0, kBleAnswerTimeoutMs / 2,
             "ForgetPairing refused by the co-processor"},
            {CoprocBleModeSilent, kBleAnswerTimeoutMs, kBleAnswerTimeoutMs + 500,
             "No answer to ForgetPairing from the co-processor"},
        };
        for (const Switch& sw : kSwitches) {
            static CoprocBleMode mode;
            mode = sw.mode;
            on_model([] { coproc_ble_set_mode(6, mode); });
            start = vesk_get_tick();
            EXPECT_FALSE(ble_forget(ble)) << sw.line;
            const uint32_t waited = vesk_get_tick() - start;
            EXPECT_GE(waited, sw.min_ms) << sw.line;
            EXPECT_LE(waited, sw.max_ms) << sw.line;
            EXPECT_EQ(ble_lines(sw.line), 1u) << sw.line;
        }
        on_model([] { coproc_ble_set_mode(6, CoprocBleModeAccept); });

        // Late (3000 ms): false after the wait; the answer that comes later is dropped and the
        // next GetStatus gets its own.
        on_model([] { coproc_ble_set_mode(4, CoprocBleModeLate, 3000); });
        start = vesk_get_tick();
        EXPECT_FALSE(ble_get_status(ble, &status));
        EXPECT_LE(vesk_get_tick() - start, kBleAnswerTimeoutMs + 500);
        EXPECT_EQ(ble_lines("No answer to GetStatus from the co-processor"), 1u);
        on_model([] { coproc_ble_set_mode(4, CoprocBleModeAccept); });
        EXPECT_TRUE(wait_line("Response to GetStatus with no request, dropped"));
        EXPECT_TRUE(ble_get_status(ble, &status));
        EXPECT_EQ(status.state, BleServiceStateAdvertising);

        // A new device name while running goes to the co-processor with its zero.
        auto* names = static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
        VeskString* name = vesk_string_alloc_set_str("Desk 7");
        EXPECT_TRUE(device_name_set(names, name, nullptr));
        vesk_string_free(name);
        vesk_record_close(RECORD_DEVICE_NAME);
        EXPECT_TRUE(wait_until([] { return strcmp(model_status().name, "Desk 7") == 0; }, 5000));
        const CoprocBleStatus s = model_status();
        const CoprocBleReceived& last = s.last[std::min<uint32_t>(s.commands, 64) - 1];
        EXPECT_EQ(last.command, 7);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(last.data), last.size),
                  std::string("Desk 7\0", 7));
        // Two names in quick succession, the answers 300 ms late: the second waits for the
        // first's answer ("Invoke retry") and then goes too.
        on_model([] { coproc_ble_set_mode(7, CoprocBleModeLate, 300); });
        names = static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
        for (const char* text : {"Desk 8", "Desk 9"}) {
            name = vesk_string_alloc_set_str(text);
            EXPECT_TRUE(device_name_set(names, name, nullptr));
            vesk_string_free(name);
            vesk_delay_ms(50);
        }
        vesk_record_close(RECORD_DEVICE_NAME);
        EXPECT_TRUE(wait_until([] { return strcmp(model_status().name, "Desk 9") == 0; }, 5000));
        const std::string all = g_log.text();
        EXPECT_NE(all.find("[BLE_U5] \x1b[0mInvoke retry"), std::string::npos);
        on_model([] { coproc_ble_set_mode(7, CoprocBleModeAccept); });

        // A central connects, pairs and leaves: Connected with its address, Paired, then back to
        // Advertising; forgetting the pairing clears it.
        for (CoprocBleCentral action :
             {CoprocBleCentralConnect, CoprocBleCentralPair, CoprocBleCentralDisconnect}) {
            static CoprocBleCentral a;
            a = action;
            static bool done;
            on_model([] { done = coproc_ble_central(a, "aa:bb:cc:dd:ee:01"); });
            EXPECT_TRUE(done);
        }
        EXPECT_TRUE(wait_until([] { return published.count() >= 3; }, 5000));
        if (published.count() >= 3) {
            EXPECT_EQ(published.at(0).state, BleServiceStateConnected);
            EXPECT_EQ(published.at(0).pairing, BlePairingStateNotPaired);
            EXPECT_STREQ(published.at(0).remote_device_address, "aa:bb:cc:dd:ee:01");
            EXPECT_EQ(published.at(1).state, BleServiceStateConnected);
            EXPECT_EQ(published.at(1).pairing, BlePairingStatePaired);
            EXPECT_EQ(published.at(2).state, BleServiceStateAdvertising);
            EXPECT_EQ(published.at(2).pairing, BlePairingStatePaired);
            EXPECT_STREQ(published.at(2).remote_device_address, "");
        }
        EXPECT_TRUE(ble_get_status(ble, &status));
        EXPECT_EQ(status.pairing, BlePairingStatePaired);
        EXPECT_TRUE(ble_forget(ble));
        EXPECT_TRUE(ble_get_status(ble, &status));
        EXPECT_EQ(status.pairing, BlePairingStateNotPaired);

        // The mailbox full for 100 ms: the service is held 300 ms by a subscriber while the
        // next statuses come; they are lost with the line, and the service goes on.
        published.hold_ms = 300;
        on_model([] {
            coproc_ble_central(CoprocBleCentralConnect);
            coproc_ble_central(CoprocBleCentralPair);
            coproc_ble_central(CoprocBleCentralDisconnect);
        });
        EXPECT_TRUE(wait_line("Packet lost!"));
        EXPECT_TRUE(ble_get_status(ble, &status));

        // The stack reports Error: the service is in Error; Enable is refused at once with its
        // line; forgetting is refused with nothing sent.
        on_model([] { coproc_ble_set_error(true); });
        EXPECT_FALSE(ble_get_status(ble, &status));
        EXPECT_EQ(ble_lines("Remote service error"), 1u);
        const uint32_t before = model_status().commands;
        start = vesk_get_tick();
        EXPECT_FALSE(ble_start(ble));
        EXPECT_LE(vesk_get_tick() - start, 100u);
        EXPECT_EQ(ble_lines("No enable, error occured"), 1u);
        EXPECT_FALSE(ble_forget(ble));
        EXPECT_EQ(model_status().commands, before);
        ok = true;
    });
    EXPECT_TRUE(ok);
}

// ---- Malformed frames from the co-processor: each dropped with its line; GetStatus still works.

TEST(BleService, MalformedFramesAreDroppedWithALineAndTheNextGetStatusIsAnswered) {
    struct Malformed {
        const char* kind;
        const char* line;
    };
    static const Malformed kFrames[] = {
        {"short", "Frame dropped: Frame shorter than its header"},
        {"oversize", "Frame dropped: Data size above 500"},
        {"beyond", "Frame dropped: Data size past the frame"},
        {"source", "Frame dropped: Unknown source"},
        {"type", "Frame dropped: Unknown frame type"},
        {"command", "Frame of unknown command 9, dropped"},
        {"orphan", "Response to GetStatus with no request, dropped"},
        {"status-size", "SetStatus with a malformed status (19 bytes), dropped"},
        {"address", "SetStatus with a malformed status (20 bytes), dropped"},
        {"service", "Frame for service 9 dropped: no such service"},
        {"request", "Enable request from the co-processor, dropped"},
    };
    static_assert(std::size(kFrames) == std::size(kCoprocBleMalformedKinds));
    static std::vector<std::string> missing;
    static std::vector<std::string> unanswered;
    with_ble(settings_with(false), nullptr, [](Ble* ble, storage_test::Card&) {
        ASSERT_TRUE(wait_line("Ready"));
        for (const Malformed& m : kFrames) {
            static const char* kind;
            kind = m.kind;
            on_model([] { coproc_ble_send_malformed(kind); });
            if (!wait_line(m.line)) missing.push_back(m.kind);
            BleStatus status{};
            if (!ble_get_status(ble, &status) || status.state != BleServiceStateReady)
                unanswered.push_back(m.kind);
        }
    });
    EXPECT_TRUE(missing.empty()) << missing.size() << " without their line, first "
                                 << (missing.empty() ? "" : missing[0]);
    EXPECT_TRUE(unanswered.empty()) << unanswered.size();
    EXPECT_EQ(ble_lines("Packet lost!"), 0u);
}

// ---- The mirrored services against the model's GATT database and its central.

namespace {

// Log lines of any tag holding `text`.
size_t lines_with(const std::string& text) {
    const std::string all = g_log.text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

std::vector<uint8_t> model_value(const char* name) {
    static const char* wanted;
    static std::vector<uint8_t> value;
    wanted = name;
    on_model([] { coproc_ble_gatt_read(wanted, &value); });
    return value;
}

// The notifications of one characteristic so far.
std::vector<std::vector<uint8_t>> notified(const char* name) {
    static std::vector<CoprocBleNotification> all;
    on_model([] { all = coproc_ble_gatt_notifications(false); });
    std::vector<std::vector<uint8_t>> out;
    for (const CoprocBleNotification& n : all)
        if (n.name == name) out.push_back(n.value);
    return out;
}

std::string central_write(const char* name, const std::vector<uint8_t>& bytes) {
    static const char* wanted;
    static const std::vector<uint8_t>* data;
    static std::string error;
    wanted = name;
    data = &bytes;
    error.clear();
    on_model([] { coproc_ble_gatt_write(wanted, *data, &error); });
    return error;
}

void central(CoprocBleCentral action) {
    static CoprocBleCentral a;
    a = action;
    on_model([] { coproc_ble_central(a); });
}

void set_confirm(bool confirm) {
    static bool c;
    c = confirm;
    on_model([] { coproc_ble_gatt_set_confirm(c); });
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What the peer wrote to a receive characteristic, piece by piece.
struct PeerWrites {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> pieces;
    std::atomic<int> tx_done{0};
    static void on_data(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<PeerWrites*>(context);
        std::lock_guard lk(self->mutex);
        self->pieces.emplace_back(data, data + size);
    }
    static void on_tx_done(void* context) { ++static_cast<PeerWrites*>(context)->tx_done; }
    size_t count() {
        std::lock_guard lk(mutex);
        return pieces.size();
    }
};

}  // namespace

TEST(BleMirrors, ValuesFollowTheDeviceInformationAndThePowerService) {
    static power_test::PowerDouble power;
    power.info = PowerInfo{};
    power.info.charge = 57;
    power.info.is_charging = true;
    power.usb_connected = false;
    g_power_double = &power;
    static std::map<std::string, std::string> info;
    static std::vector<uint8_t> serial, hardware, software, level, status;
    static bool initialised = false, changed = false, unplugged = false, gone = false;
    with_ble(settings_with(false), nullptr, [](Ble*, storage_test::Card&) {
        ASSERT_TRUE(wait_line("Ready"));
        on_model([] { initialised = coproc_ble_gatt_initialised(); });
        vesk_hal_info_get(
            [](const char* key, const char* value, bool, void*) { info[key] = value; }, '_',
            nullptr);
        serial = model_value("serial-number");
        hardware = model_value("hardware-revision");
        software = model_value("software-revision");
        level = model_value("battery-level");
        status = model_value("battery-status");

        // On USB with a full battery, not charging: the external-power bit stays set.
        power.info.charge = 100;
        power.info.is_charging = false;
        power.usb_connected = true;
        const PowerEvent event{PowerEventChargingStateUpdate};
        vesk_pubsub_publish(power.pubsub, &event);
        changed = wait_until(
            [] {
                return notified("battery-status") ==
                           std::vector<std::vector<uint8_t>>{{0x00, 0xc3, 0x04}} &&
                       notified("battery-level") == std::vector<std::vector<uint8_t>>{{100}};
            },
            5000);
        power.usb_connected = false;
        const PowerEvent usb{PowerEventUsbConnectionStateUpdate};
        vesk_pubsub_publish(power.pubsub, &usb);
        unplugged = wait_until(
            [] {
                return model_value("battery-status") == std::vector<uint8_t>{0x00, 0xc1, 0x04};
            },
            5000);
        const PowerEvent removed{PowerEventBatteryNotPresent};
        vesk_pubsub_publish(power.pubsub, &removed);
        gone = wait_until(
            [] {
                return model_value("battery-status") == std::vector<uint8_t>{0x00, 0xc0, 0x04};
            },
            5000);
    });
    g_power_double = nullptr;
    EXPECT_TRUE(initialised);
    EXPECT_EQ(std::string(serial.begin(), serial.end()), info["u5_hardware_uid"]);
    EXPECT_EQ(std::string(hardware.begin(), hardware.end()), info["u5_firmware_target"]);
    EXPECT_EQ(std::string(software.begin(), software.end()), info["u5_firmware_commit"]);
    EXPECT_FALSE(info["u5_hardware_uid"].empty());
    EXPECT_EQ(level, std::vector<uint8_t>{57});
    // Present, charging, level good, charging type 2.
    EXPECT_EQ(status, (std::vector<uint8_t>{0x00, 0xa1, 0x04}));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(unplugged);
    EXPECT_TRUE(gone);
}

TEST(BleMirrors, CentralWritesReachTheDeviceAndItsValuesAreNotified) {
    static PeerWrites received;
    static std::string before_connect, cnt_error;
    static std::vector<std::vector<uint8_t>> pieces, tx;
    static bool sent = false, oversize = true, oversize_nordic = true, confirmed = false;
    with_ble(settings_with(true), nullptr, [](Ble* ble, storage_test::Card&) {
        ASSERT_TRUE(wait_line("Enabled"));
        ble_uart_set_rx_callback(ble, BleUartChannelHm10, PeerWrites::on_data, &received);
        ble_uart_set_tx_done_callback(ble, BleUartChannelHm10, PeerWrites::on_tx_done, &received);
        std::vector<uint8_t> request(250);
        for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i);
        before_connect = central_write("hm10-rx", request);
        central(CoprocBleCentralConnect);
        EXPECT_EQ(central_write("hm10-rx", request), "");
        ASSERT_TRUE(wait_until([] { return received.count() >= 3; }, 5000));
        {
            std::lock_guard lk(received.mutex);
            pieces = received.pieces;
        }
        const std::vector<uint8_t> answer(100, 0x5a);
        sent = ble_uart_tx_data(ble, BleUartChannelHm10, answer.data(), answer.size());
        confirmed = wait_until([] { return received.tx_done == 1; }, 5000);
        tx = notified("hm10-tx");
        const std::vector<uint8_t> long_value(238, 1);
        oversize = ble_uart_tx_data(ble, BleUartChannelHm10, long_value.data(), 101);
        oversize_nordic =
            ble_uart_tx_data(ble, BleUartChannelNordic, long_value.data(), long_value.size());
    });
    EXPECT_EQ(before_connect, "no central connected");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 100u);
    EXPECT_EQ(pieces[1].size(), 100u);
    EXPECT_EQ(pieces[2].size(), 50u);
    EXPECT_EQ(pieces[2].back(), 249);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(tx, (std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(100, 0x5a)}));
    EXPECT_FALSE(oversize);
    EXPECT_FALSE(oversize_nordic);
    EXPECT_EQ(lines_with("\"Uart Tx\" value of 238 bytes refused (at most 237)"), 1u);
}

TEST(BleMirrors, NameEventsGoOutOncePerConfirmationAndComeBackWhenOneIsLost) {
    static size_t first = 0, while_waiting = 0, after_restore = 0, confirmed = 0;
    static size_t restored = 0;
    with_ble(settings_with(false), nullptr, [](Ble*, storage_test::Card&) {
        ASSERT_TRUE(wait_line("Ready"));
        auto* names = static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
        auto rename = [names](const char* text) {
            VeskString* name = vesk_string_alloc_set_str(text);
            EXPECT_TRUE(device_name_set(names, name, nullptr));
            vesk_string_free(name);
        };
        set_confirm(false);
        rename("Desk A");
        wait_until([] { return notified("event-flags").size() == 1; }, 5000);
        first = notified("event-flags").size();
        // Two more while the first waits for its confirmation, which never comes.
        rename("Desk B");
        rename("Desk C");
        wait_until([] { return lines_with("Events restored") == 1; }, 5000);
        while_waiting = notified("event-flags").size();
        restored = lines_with("Events restored");
        // The restored flag goes out with the next one: one value.
        set_confirm(true);
        rename("Desk D");
        wait_until([] { return notified("event-flags").size() == 2; }, 5000);
        vesk_delay_ms(1000);  // a second value or a restore would be in by now
        after_restore = notified("event-flags").size();
        rename("Desk E");
        wait_until([] { return notified("event-flags").size() == 3; }, 5000);
        confirmed = notified("event-flags").size();
        vesk_record_close(RECORD_DEVICE_NAME);
    });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(while_waiting, 1u);
    EXPECT_EQ(restored, 1u);
    EXPECT_EQ(after_restore, 2u);
    EXPECT_EQ(confirmed, 3u);
    EXPECT_EQ(lines_with("Events restored"), 1u);
}

TEST(BleMirrors, MalformedServiceFramesAreDroppedWithALineAndTheMirrorsGoOn) {
    struct Malformed {
        const char* kind;
        const char* line;
    };
    static const Malformed kFrames[] = {
        {"pack-count", "Nordic UART - frame dropped: Too many entries"},
        {"pack-truncated", "Nordic UART - frame dropped: Entry past the frame"},
        {"pack-trailing", "Nordic UART - frame dropped: Bytes after the entries"},
        {"pack-index", "Nordic UART - frame dropped: Characteristic outside the table"},
        {"confirm-size", "Nordic UART - frame dropped: Confirmation not 2 bytes"},
        {"confirm-index",
         "Nordic UART - frame dropped: Confirmation of a characteristic outside the table"},
        {"command", "Nordic UART - frame dropped: Unknown service command"},
        {"init-request", "Nordic UART - frame dropped: Init request"},
    };
    static_assert(std::size(kFrames) == std::size(kCoprocBleGattMalformedKinds));
    static std::vector<std::string> missing, unanswered;
    static PeerWrites received;
    with_ble(settings_with(true), nullptr, [](Ble* ble, storage_test::Card&) {
        ASSERT_TRUE(wait_line("Enabled"));
        for (const Malformed& m : kFrames) {
            static const char* kind;
            kind = m.kind;
            on_model([] { coproc_ble_gatt_send_malformed(kind); });
            if (!wait_until([&] { return lines_with(m.line) >= 1; }, 5000))
                missing.push_back(m.kind);
            BleStatus status{};
            if (!ble_get_status(ble, &status)) unanswered.push_back(m.kind);
        }
        ble_uart_set_rx_callback(ble, BleUartChannelHm10, PeerWrites::on_data, &received);
        central(CoprocBleCentralConnect);
        central_write("hm10-rx", bytes_of("still here"));
        wait_until([] { return received.count() == 1; }, 5000);
    });
    EXPECT_TRUE(missing.empty()) << missing.size() << " without their line, first "
                                 << (missing.empty() ? "" : missing[0]);
    EXPECT_TRUE(unanswered.empty()) << unanswered.size();
    EXPECT_EQ(received.count(), 1u);
    EXPECT_EQ(ble_lines("Error:"), 0u);
}

// ---- The relay never holds the Bluetooth thread: with its TCP side not up (no IP stack here),
// a paired peer's writes wait in its bounded queue, the rest are dropped with a line, and a
// GetStatus meanwhile is answered at once.

TEST(BleRelay, WritesWaitingForTheTcpSideNeverHoldTheServiceThread) {
    static uint32_t waited = ~0u;
    static bool answered = false;
    with_ble(settings_with(true), nullptr, [](Ble* ble, storage_test::Card&) {
        ASSERT_TRUE(wait_line("Enabled"));
        ASSERT_TRUE(wait_until([] { return lines_with("Start ble repeater") == 1; }, 5000));
        central(CoprocBleCentralConnect);
        central(CoprocBleCentralPair);
        ASSERT_TRUE(wait_until([ble] { return ble_is_peer_paired(ble); }, 5000));
        for (int i = 0; i < 10; ++i) {
            const std::string request =
                "GET /api/status HTTP/1.1\r\nX-N: " + std::to_string(i) + "\r\n\r\n";
            central_write("uart-rx", bytes_of(request));
        }
        ASSERT_TRUE(wait_until([] { return lines_with("writes wait already") >= 2; }, 5000));
        const uint32_t start = vesk_get_tick();
        BleStatus status{};
        answered = ble_get_status(ble, &status);
        waited = vesk_get_tick() - start;
    });
    EXPECT_TRUE(answered);
    EXPECT_LE(waited, 100u);
    EXPECT_EQ(lines_with("Write of 36 bytes dropped: 8 writes wait already"), 2u);
    EXPECT_EQ(lines_with("frame lock failed"), 0u);
    EXPECT_EQ(lines_with("not paired"), 0u);
}
