// The Bluetooth service on the simulator, driven from outside: without the setting the
// co-processor model's trace shows Init and SetDeviceName with the name and its zero, no Enable,
// and the default (false) is on the card; with "enabled" stored true (mtools) Init, the name,
// then Enable; a central connected, paired and gone through the control channel reaches the
// service as statuses (logged); a malformed frame from the model is dropped with its line and
// the service goes on; the setting is still true on the card afterwards. On the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"
#include "simctl_client.h"

using namespace sim_test;
using ::testing::HasSubstr;
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

// The trace's Bluetooth commands as "Command data-in-hex", in order.
std::vector<std::string> ble_commands(const std::string& trace) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = trace.find("\"event\":\"ble\",\"command\":\"", at)) != std::string::npos) {
        at += sizeof "\"event\":\"ble\",\"command\":\"" - 1;
        const size_t end = trace.find('"', at);
        const std::string command = trace.substr(at, end - at);
        const size_t data = trace.find("\"data\":\"", end) + 8;
        out.push_back(command + " " + trace.substr(data, trace.find('"', data) - data));
    }
    return out;
}

std::string compact(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace

TEST(SimBle, StartSequenceCentralAndMalformedFrameFromOutside) {
    StateDir state;
    const std::string image = state.file("emmc.img");
    ASSERT_EQ(run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image)).status,
              0);
    const std::vector<Partition> parts = partitions(image);
    ASSERT_EQ(parts.size(), 2u);
    const std::string ext = mtools_drive(image, parts[1]);
    // Not a first run (whose power-on application powers off after 900 s, which the virtual
    // clock would reach while the test waits for the host).
    write_file(state.file("done.txt"), "");
    const vesk_test::CommandResult put =
        run_command("(mmd " + ext + " ::/apps_data 2>/dev/null; true) && mmd " + ext +
                    " ::/apps_data/power_on && mcopy " + ext + " " +
                    shell_quote(state.file("done.txt")) + " ::/apps_data/power_on/done.txt");
    ASSERT_EQ(put.status, 0) << put.output;

    // Without the setting: Init and the name, no Enable, and the default stored on the card.
    const std::string first_trace = state.file("first.jsonl");
    {
        SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--on-crash=exit",
                                            "--clock=virtual", "--trace=" + first_trace});
        ASSERT_TRUE(sim.wait_for(info_line("BLE", "Ready"))) << sim.log();
        ASSERT_TRUE(wait_for_start_up_writes(sim)) << sim.log();
        EXPECT_THAT(
            simctl(state.path, "ble status").output,
            HasSubstr("state Ready pairing NotPaired peer \"\" name \"VORN Bar\" commands 2"));
        sim.signal(SIGTERM);
        sim.wait_exit();
    }
    EXPECT_EQ(ble_commands(read_file(first_trace)),
              (std::vector<std::string>{"Init ", "SetDeviceName 564f524e2042617200"}));
    const vesk_test::CommandResult defaults =
        run_command("mtype " + ext + " ::/apps_data/ble/settings.json");
    EXPECT_THAT(compact(defaults.output), HasSubstr("\"enabled\":false")) << defaults.output;

    // Stored true: Init, the name with its zero, then Enable.
    write_file(state.file("settings.json"), "{\"version\": 1, \"values\": {\"enabled\": true}}");
    ASSERT_EQ(run_command("mcopy -o " + ext + " " + shell_quote(state.file("settings.json")) +
                          " ::/apps_data/ble/settings.json")
                  .status,
              0);
    const std::string trace = state.file("trace.jsonl");
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--log-level=debug",
                                        "--on-crash=exit", "--clock=virtual", "--trace=" + trace});
    ASSERT_TRUE(sim.wait_for(info_line("BLE", "Enabled"))) << sim.log();
    EXPECT_EQ(ble_commands(read_file(trace)),
              (std::vector<std::string>{"Init ", "SetDeviceName 564f524e2042617200", "Enable "}));

    struct Step {
        const char* verb;
        const char* status;  // the service's line for the status it was given
    };
    const Step kSteps[] = {
        {"ble central connect", "Status Connected, NotPaired, peer \"5c:2e:11:84:0a:7f\""},
        {"ble central pair", "Status Connected, Paired, peer \"5c:2e:11:84:0a:7f\""},
        {"ble central disconnect", "Status Advertising, Paired, peer \"\""},
    };
    for (const Step& step : kSteps) {
        ASSERT_EQ(simctl(state.path, step.verb).status, 0) << step.verb;
        EXPECT_TRUE(sim.wait_for(info_line("BLE", step.status))) << step.verb << sim.log();
    }
    EXPECT_THAT(simctl(state.path, "ble status").output,
                HasSubstr("state Advertising pairing Paired peer \"\" name \"VORN Bar\""));
    EXPECT_NE(simctl(state.path, "ble central pair").status, 0) << "no central connected";

    ASSERT_EQ(simctl(state.path, "ble fault malformed oversize").status, 0);
    EXPECT_TRUE(sim.wait_for("Frame dropped: Data size above 500 (513 bytes)")) << sim.log();
    EXPECT_THAT(simctl(state.path, "ble status").output, HasSubstr("state Advertising"));
    EXPECT_TRUE(sim.running());
    EXPECT_EQ(sim.log().find("Packet lost!"), std::string::npos);

    sim.signal(SIGTERM);
    sim.wait_exit();
    const vesk_test::CommandResult stored =
        run_command("mtype " + ext + " ::/apps_data/ble/settings.json");
    EXPECT_THAT(compact(stored.output), HasSubstr("\"enabled\":true")) << stored.output;
}

// ---- The HTTP relay: a virtual central's requests to the real web server, and back.

namespace {

// A card whose Bluetooth setting is `enabled`, past its first run, with `files` (path below /ext,
// content) on the main partition; returns the mtools drive of that partition.
std::string card_with(StateDir& state, bool enabled,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string image = state.file("emmc.img");
    EXPECT_EQ(run_command(std::string(VESK_MKIMAGE) + " --size 512M " + shell_quote(image)).status,
              0);
    const std::vector<Partition> parts = partitions(image);
    EXPECT_EQ(parts.size(), 2u);
    if (parts.size() != 2) return "";
    const std::string ext = mtools_drive(image, parts[1]);
    std::vector<std::pair<std::string, std::string>> all = files;
    all.emplace_back("apps_data/power_on/done.txt", "");
    all.emplace_back("apps_data/ble/settings.json",
                     std::string("{\"version\": 1, \"values\": {\"enabled\": ") +
                         (enabled ? "true" : "false") + "}}");
    for (const auto& [path, content] : all) {
        const std::string local = state.file("put.bin");
        write_file(local, content);
        std::string dirs;
        for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
            dirs += "(mmd " + ext + " ::/" + path.substr(0, at) + " 2>/dev/null; true) && ";
        const vesk_test::CommandResult put =
            run_command(dirs + "mcopy -o " + ext + " " + shell_quote(local) + " ::/" + path);
        EXPECT_EQ(put.status, 0) << put.output;
    }
    return ext;
}

std::string hex_of(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string bytes_of_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The central's notifications of `name`, each as its bytes.
std::vector<std::string> notified(const std::string& dir, const std::string& name) {
    std::vector<std::string> out;
    const std::string text = simctl(dir, "ble central notifications").output;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.rfind(name + " ", 0) == 0)
            out.push_back(bytes_of_hex(line.substr(name.size() + 1)));
        at = end + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
}

std::vector<size_t> sizes(const std::vector<std::string>& pieces) {
    std::vector<size_t> out;
    for (const std::string& p : pieces) out.push_back(p.size());
    return out;
}

// Waits (host time, generous) until the central has `n` notifications of `name`.
bool wait_notified(SimProcess& sim, const std::string& dir, const std::string& name, size_t n) {
    const auto deadline = Clock::now() + kGenerous;
    while (Clock::now() < deadline && sim.running()) {
        if (notified(dir, name).size() >= n) return true;
        sim.read_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The tick of the last log line holding `text` (0 when none).
unsigned long log_tick(const std::string& log, const std::string& text) {
    const size_t at = log.rfind(text);
    if (at == std::string::npos) return 0;
    const size_t start = log.rfind('\n', at);
    return std::stoul(log.substr(start == std::string::npos ? 0 : start + 1));
}

constexpr char kVersionRequest[] = "GET /api/version HTTP/1.1\r\nHost: 10.0.4.20\r\n\r\n";
// A static file whose whole reply (status line, three headers, the file) is 500 bytes.
constexpr size_t kFileReplyHead =
    sizeof "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: 419\r\n\r\n" -
    1;
constexpr size_t kFileSize = 500 - kFileReplyHead;
static_assert(kFileSize == 419);
constexpr char kFileRequest[] = "GET /r.txt HTTP/1.1\r\nHost: 10.0.4.20\r\n\r\n";

}  // namespace

TEST(SimBle, RelayCarriesAPairedCentralsRequestsToTheWebServer) {
    StateDir state;
    const std::string file(kFileSize, 'r');
    card_with(state, true, {{"apps_assets/web_server/www/r.txt", file}});
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--log-level=debug", "--on-crash=exit",
                    "--clock=virtual", "--trace=" + state.file("trace.jsonl")});
    ASSERT_TRUE(sim.wait_for(info_line("BLE", "Enabled"))) << sim.log();
    ASSERT_TRUE(sim.wait_for("[BleHttp] \x1b[0mConnected")) << sim.log();

    // Connected, not paired: the request is dropped and never reaches the web server.
    ASSERT_EQ(simctl(state.path, "ble central connect").status, 0);
    ASSERT_TRUE(
        sim.wait_for(info_line("BLE", "Status Connected, NotPaired, peer \"5c:2e:11:84:0a:7f\"")));
    ASSERT_EQ(simctl(state.path, "ble central write uart-rx " + hex_of(kVersionRequest)).status, 0);
    EXPECT_TRUE(sim.wait_for("Write of 46 bytes from a peer that is not paired, dropped"))
        << sim.log();
    EXPECT_EQ(count(sim.log(), "GET /api/version"), 0u);

    // Paired: a request of two pieces (the second after the first was taken) comes back as the
    // web server's reply, and the counter follows once the server closed the connection.
    ASSERT_EQ(simctl(state.path, "ble central pair").status, 0);
    ASSERT_TRUE(
        sim.wait_for(info_line("BLE", "Status Connected, Paired, peer \"5c:2e:11:84:0a:7f\"")));
    const std::string padded =
        std::string("GET /api/version HTTP/1.1\r\nHost: 10.0.4.20\r\nX-Pad: ") +
        std::string(250, 'p') + "\r\n\r\n";
    write_file(state.file("request.txt"), padded);
    ASSERT_EQ(simctl(state.path, "ble central write uart-rx @" + state.file("request.txt")).status,
              0);
    ASSERT_TRUE(wait_notified(sim, state.path, "uart-cnt", 1)) << sim.log();
    const std::string reply = joined(notified(state.path, "uart-tx"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_THAT(reply, HasSubstr("9.0.0"));
    EXPECT_EQ(notified(state.path, "uart-cnt"),
              (std::vector<std::string>{std::string("\1\0\0\0", 4)}));
    EXPECT_TRUE(sim.wait_for("GET /api/version")) << sim.log();

    // A 500-byte reply: 237, 237 and 26 bytes.
    ASSERT_EQ(simctl(state.path, "ble central notifications clear").status, 0);
    ASSERT_EQ(simctl(state.path, "ble central write uart-rx " + hex_of(kFileRequest)).status, 0);
    ASSERT_TRUE(wait_notified(sim, state.path, "uart-cnt", 1)) << sim.log();
    const std::vector<std::string> pieces = notified(state.path, "uart-tx");
    EXPECT_EQ(sizes(pieces), (std::vector<size_t>{237, 237, 26}));
    EXPECT_EQ(joined(pieces).substr(kFileReplyHead), file);
    EXPECT_EQ(notified(state.path, "uart-cnt"),
              (std::vector<std::string>{std::string("\2\0\0\0", 4)}));

    // A withheld confirmation: one piece, then "Session reset" after 4 s, the counter 0 at the
    // close, and nothing more of that reply.
    ASSERT_EQ(simctl(state.path, "ble central notifications clear").status, 0);
    ASSERT_EQ(simctl(state.path, "ble central confirm off").status, 0);
    ASSERT_EQ(simctl(state.path, "ble central write uart-rx " + hex_of(kFileRequest)).status, 0);
    ASSERT_TRUE(sim.wait_for("[BleHttp] \x1b[0mSession reset")) << sim.log();
    ASSERT_TRUE(wait_notified(sim, state.path, "uart-cnt", 1)) << sim.log();
    EXPECT_EQ(sizes(notified(state.path, "uart-tx")), (std::vector<size_t>{237}));
    {
        const unsigned long sent = log_tick(sim.log(), "Notify 237 of 500 bytes");
        const unsigned long reset = log_tick(sim.log(), "[BleHttp] \x1b[0mSession reset");
        EXPECT_GE(reset - sent, 4000ul);
        EXPECT_LT(reset - sent, 4500ul);
    }
    EXPECT_EQ(notified(state.path, "uart-cnt"),
              (std::vector<std::string>{std::string("\0\0\0\0", 4)}));
    ASSERT_EQ(simctl(state.path, "ble central confirm on").status, 0);

    // The peer's session writes.
    ASSERT_EQ(simctl(state.path, "ble central write uart-cnt 05000000").status, 0);
    EXPECT_TRUE(sim.wait_for("Session not 0, ignore")) << sim.log();
    ASSERT_EQ(simctl(state.path, "ble central write uart-cnt 000000").status, 0);
    EXPECT_TRUE(sim.wait_for("Wrong session data size")) << sim.log();
    ASSERT_EQ(simctl(state.path, "ble central write uart-cnt 00000000").status, 0);
    EXPECT_TRUE(sim.wait_for_count("[BleHttp] \x1b[0mSession reset", 2)) << sim.log();

    // After the reset a request is carried again.
    ASSERT_EQ(simctl(state.path, "ble central notifications clear").status, 0);
    ASSERT_EQ(simctl(state.path, "ble central write uart-rx " + hex_of(kVersionRequest)).status, 0);
    ASSERT_TRUE(wait_notified(sim, state.path, "uart-cnt", 1)) << sim.log();
    EXPECT_EQ(joined(notified(state.path, "uart-tx")).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    // A central that writes as soon as a long reply's first piece comes, whose confirmation is
    // withheld: the service thread takes the writes at once (the session line comes in the same
    // moment, not after the reset), and the request written meanwhile waits for the TCP side and
    // reaches the web server once the session was reset.
    ASSERT_EQ(simctl(state.path, "ble central confirm off").status, 0);
    const size_t versions = count(sim.log(), "GET /api/version");
    ASSERT_EQ(
        simctl(state.path, "ble central write-on-notify uart-rx " + hex_of(kVersionRequest)).status,
        0);
    ASSERT_EQ(simctl(state.path, "ble central write-on-notify uart-cnt 05000000").status, 0);
    ASSERT_EQ(simctl(state.path, "ble central write uart-rx " + hex_of(kFileRequest)).status, 0);
    ASSERT_TRUE(sim.wait_for_count("[BleHttp] \x1b[0mSession reset", 3)) << sim.log();
    ASSERT_TRUE(sim.wait_for_count("Session not 0, ignore", 2)) << sim.log();
    {
        const unsigned long notify = log_tick(sim.log(), "Notify 237 of 500 bytes");
        const unsigned long answered = log_tick(sim.log(), "Session not 0, ignore");
        const unsigned long reset = log_tick(sim.log(), "[BleHttp] \x1b[0mSession reset");
        EXPECT_LT(answered - notify, 500ul);
        EXPECT_GE(reset - notify, 4000ul);
    }
    EXPECT_TRUE(sim.wait_for_count("GET /api/version", versions + 1)) << sim.log();
    EXPECT_EQ(count(sim.log(), "writes wait already"), 0u);
    EXPECT_TRUE(sim.running());
    sim.signal(SIGTERM);
    sim.wait_exit();
}

TEST(SimBle, WithBluetoothDisabledThereIsNoRelay) {
    StateDir state;
    card_with(state, false, {});
    SimProcess sim(VESK_FIRMWARE_HOST, {"--state-dir=" + state.path, "--log-level=debug",
                                        "--on-crash=exit", "--clock=virtual"});
    ASSERT_TRUE(sim.wait_for(info_line("BLE", "Ready"))) << sim.log();
    // Not advertising: no central can connect, and no relay thread was started.
    EXPECT_NE(simctl(state.path, "ble central connect").status, 0);
    EXPECT_NE(simctl(state.path, "ble central write uart-rx " + hex_of(kVersionRequest)).status, 0);
    sim.read_for(std::chrono::milliseconds(500));
    EXPECT_EQ(count(sim.log(), "Start ble repeater"), 0u);
    EXPECT_EQ(count(sim.log(), "[BleHttp]"), 0u);
    EXPECT_EQ(count(sim.log(), "GET /api/version"), 0u);
    sim.signal(SIGTERM);
    sim.wait_exit();
}

TEST(SimBle, BatteryCharacteristicsFollowTheCharger) {
    StateDir state;
    card_with(state, true, {});
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--on-crash=exit", "--clock=virtual"});
    ASSERT_TRUE(sim.wait_for(info_line("BLE", "Enabled"))) << sim.log();
    const auto external = [&](bool on) {
        const auto deadline = Clock::now() + kGenerous;
        while (Clock::now() < deadline && sim.running()) {
            const std::string status =
                bytes_of_hex(simctl(state.path, "ble central read battery-status").output);
            if (status.size() == 3 && ((status[1] & 0x02) != 0) == on) return true;
            sim.read_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    const std::string level_before = simctl(state.path, "ble central read battery-level").output;
    ASSERT_EQ(simctl(state.path, "charger plug sdp").status, 0);
    EXPECT_TRUE(external(true)) << simctl(state.path, "ble central read battery-status").output;
    ASSERT_EQ(simctl(state.path, "charger unplug").status, 0);
    EXPECT_TRUE(external(false)) << simctl(state.path, "ble central read battery-status").output;
    ASSERT_EQ(simctl(state.path, "charger battery 3500").status, 0);
    EXPECT_TRUE(simctl_wait(sim, state.path, "ble central read battery-level",
                            [&](const std::string& out) { return out != level_before; }))
        << level_before;
    EXPECT_FALSE(notified(state.path, "battery-status").empty());
    sim.signal(SIGTERM);
    sim.wait_exit();
}
