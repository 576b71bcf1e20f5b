// The web server's device routes end to end: the simulator with its USB network in user mode,
// reached from this machine through the forwarded loopback port with curl and with Python's
// websockets client; the effects read back through tools/simctl (the calendar, the speaker's
// audio.wav) and the device's log (the input service's events at debug level, the storage
// service's opens at trace level).
//
// Waits are bounded and end at the first sign of what they wait for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "card_image.h"
#include "simctl_client.h"
#include "web_sim_test_support.h"

using namespace sim_test;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using vesk_test::shell_quote;

namespace {

constexpr char kOk[] = "{\"result\":\"OK\"}\n";
constexpr char kBad[] = "{\"error\":\"Bad Request\"}\n";

class WebDevice : public WebSim {
  protected:
    std::vector<std::string> extra_options() const override { return {"--log-level=debug"}; }
    // The device sent nothing to any address but this machine's (the time zone's save tries
    // the default time server, whose name the link does not resolve).
    void TearDown() override {
        if (sim_ && sim_->running()) {
            EXPECT_THAT(foreign_destinations(state_.path), testing::IsEmpty());
        }
        WebSim::TearDown();
    }

    // The calendar's whole seconds as "rtc status" gives them, -1 without them.
    long long rtc_seconds() {
        const vesk_test::CommandResult r = simctl(state_.path, "rtc status");
        const size_t at = r.output.find("timestamp ");
        return r.status == 0 && at != std::string::npos ? atoll(r.output.c_str() + at + 10) : -1;
    }
};

// The four sections in order, one alone, an unknown one falling through to the static files;
// the uptime's form; the co-processor's items once its list is ready.
TEST_F(WebDevice, StatusSectionsInOrder) {
    HttpReply r = curl("GET", "/api/status/power", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    EXPECT_THAT(r.body, MatchesRegex("\\{\"state\":\"(charged|charging|discharging)\","
                                     "\"battery_charge\":[0-9]+,\"battery_voltage\":[0-9]+,"
                                     "\"battery_current\":-?[0-9]+,\"usb_voltage\":[0-9]+\\}\n"));
    // The list comes once the co-processor's link is up: asked again until its items show.
    for (int i = 0; i < 100; ++i) {
        r = curl("GET", "/api/status");
        if (r.body.find("\"nwp_version\"") != std::string::npos) break;
        sim_->read_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(r.status, 200);
    EXPECT_THAT(r.body, MatchesRegex(
                            "\\{\"device\":\\{\"serial_number\":\"[0-9a-f]{24}\","
                            "\"usb_mac\":\"([0-9a-f]{2}:){5}[0-9a-f]{2}\","
                            "\"wifi_mac\":\"[^\"]+\",\"ble_mac\":\"[^\"]+\",\"otp_valid\":false\\},"
                            "\"firmware\":\\{\"version\":\"r[0-9]+\",\"target\":45,"
                            "\"branch\":\"[^\"]*\",\"build_date\":\"[-0-9]+\","
                            "\"commit_hash\":\"[0-9a-f]+(-dirty)?\",\"nwp_version\":\"[^\"]+\"\\},"
                            "\"system\":\\{\"api_semver\":\"9\\.0\\.0\","
                            "\"uptime\":\"00d 00h [0-5][0-9]m [0-5][0-9]s\","
                            "\"boot_time\":[0-9]+\\},\"power\":\\{\"state\":.*\\}\\}\n"))
        << r.body;
    EXPECT_EQ(curl("GET", "/api/status/battery").status, 404);
    EXPECT_EQ(curl("POST", "/api/status").status, 400) << "GET only";
}

// The name round-trips escaped; the time, the calendar and the zone are set and read back; the
// zone list parses, ordered by offset, with the offsets of the calendar's date.
TEST_F(WebDevice, NameAndTimeRoundTrip) {
    HttpReply r = curl("POST", "/api/name", R"({"name":"a\"b"})", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    r = curl("GET", "/api/name");
    EXPECT_EQ(r.body, "{\"name\":\"a\\\"b\"}\n");
    const struct {
        const char* body;
        int status;
        std::string reply;
    } names[] = {
        {"not json", 400, kBad},
        {R"({"name":7})", 400, kBad},
        {R"({"name":""})", 400, "{\"error\":\"Name is empty\"}\n"},
        {R"({"name":"\u0001"})", 400, "{\"error\":\"Disallowed character: \\u0001\"}\n"},
    };
    for (const auto& row : names) {
        r = curl("POST", "/api/name", row.body);
        EXPECT_EQ(r.status, row.status) << row.body;
        EXPECT_EQ(r.body, row.reply) << row.body;
    }
    EXPECT_EQ(curl("GET", "/api/name").body, "{\"name\":\"a\\\"b\"}\n") << "unchanged";

    r = curl("POST", "/api/time/timestamp?timestamp=2025-03-01T12:00:00Z");
    EXPECT_EQ(r.body, kOk);
    const long long set = rtc_seconds();
    EXPECT_GE(set, 1740830400);
    EXPECT_LE(set, 1740830400 + 5);
    const struct {
        const char* query;
        const char* logged;  // the error line, or null
    } bad_times[] = {
        {"?timestamp=yesterday", "Error parsing timestamp: yesterday"},
        {"?timestamp=2025-13-01T00:00:00Z", "Error parsing timestamp: 2025-13-01T00:00:00Z"},
        {"?timestamp=2025-03-01T12:00:00.000000000000Z", nullptr},  // past 26 characters
        {"?timestamp=", nullptr},
        {"", nullptr},
    };
    for (const auto& row : bad_times) {
        r = curl("POST", std::string("/api/time/timestamp") + row.query);
        EXPECT_EQ(r.status, 400) << row.query;
        EXPECT_EQ(r.body, kBad) << row.query;
        if (row.logged != nullptr) {
            EXPECT_TRUE(sim_->wait_for(row.logged)) << row.query;
        }
    }
    EXPECT_LE(rtc_seconds(), 1740830400 + 10) << "the calendar kept";

    r = curl("POST", "/api/time/timezone?timezone=Berlin");
    EXPECT_EQ(r.body, kOk);
    EXPECT_EQ(curl("GET", "/api/time/timezone").body, "{\"timezone\":\"Berlin\"}\n");
    r = curl("GET", "/api/time");
    EXPECT_THAT(r.body, MatchesRegex("\\{\"timestamp\":\"2025-03-01T13:00:[0-9]{2}\\+01:00\"\\}\n"))
        << r.body;
    for (const char* zone : {"Nowhere%20at%20all", ""}) {
        r = curl("POST", std::string("/api/time/timezone?timezone=") + zone);
        EXPECT_EQ(r.status, 400) << zone;
    }
    EXPECT_EQ(curl("GET", "/api/time/timezone").body, "{\"timezone\":\"Berlin\"}\n");

    const std::string list = state_.file("tzlist.json");
    write_file(list, curl("GET", "/api/time/tzlist").body);
    const vesk_test::CommandResult parsed = vesk_test::run_command(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); l=d[\"list\"];"
        "o=[(int(e[\"offset\"][:3])*60+(-1 if e[\"offset\"][0]==\"-\" else 1)*"
        "int(e[\"offset\"][4:]), e[\"name\"]) for e in l]; print(len(l), o==sorted(o),"
        "[e for e in l if e[\"name\"]==\"Berlin\"][0])' " +
        shell_quote(list));
    // March: Berlin is on standard time.
    EXPECT_THAT(parsed.output, MatchesRegex("[0-9]{2,} True \\{'name': 'Berlin', 'offset': "
                                            "'\\+01:00', 'abbr': 'CET'\\}\n"))
        << parsed.output;
    EXPECT_EQ(read_file(list).back(), '}') << "no final newline";
}

// A card whose assets hold a test sound (made by the image tool, the sound put by mtools).
class WebDeviceAudio : public WebDevice {
  protected:
    std::vector<std::string> extra_options() const override { return {"--log-level=trace"}; }
    void SetUp() override {
        // Half a second of a square wave at a quarter of full scale.
        std::string sound;
        for (int i = 0; i < 22050; ++i) {
            const int16_t sample = (i / 50) % 2 != 0 ? 8192 : -8192;
            sound.append(reinterpret_cast<const char*>(&sample), sizeof sample);
        }
        write_file(state_.file("tone.snd"), sound);
        ASSERT_EQ(make_card_with_files(VESK_MKIMAGE, state_.file("emmc.img"),
                                       {{state_.file("tone.snd"), "/assets/webtest/tone.snd"}}),
                  "");
        WebDevice::SetUp();
    }
};

// Volume round trips (times 100) and its range; a sound plays into the speaker and stops; paths
// that leave the application's asset folder are refused before anything is opened.
TEST_F(WebDeviceAudio, VolumePlayStopAndThePathRule) {
    HttpReply r = curl("POST", "/api/audio/volume?volume=0", "", true);
    ASSERT_EQ(r.body, kOk) << sim_->log();
    EXPECT_EQ(curl("GET", "/api/audio/volume").body, "{\"volume\":0}\n");
    EXPECT_EQ(curl("POST", "/api/audio/volume?volume=100").body, kOk);
    EXPECT_EQ(curl("GET", "/api/audio/volume").body, "{\"volume\":100}\n");
    for (const char* bad : {"101", "-1", "1e2", "", "0100"}) {
        r = curl("POST", std::string("/api/audio/volume?volume=") + bad);
        EXPECT_EQ(r.status, 400) << bad;
    }
    EXPECT_EQ(curl("GET", "/api/audio/volume").body, "{\"volume\":100}\n");

    const size_t opens_before = count(sim_->log(), " open (");
    for (const char* query :
         {"app_id=..&path=tone.snd", "app_id=a/b&path=tone.snd",
          "app_id=webtest&path=../../apps_data/wifi/settings.json", "app_id=webtest&path=/x",
          "app_id=webtest&path=./tone.snd", "app_id=webtest&path=a\\b", "app_id=webtest"}) {
        r = curl("POST", std::string("/api/audio/play?") + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, kBad) << query;
    }
    EXPECT_EQ(count(sim_->log(), " open ("), opens_before) << "no file opened";

    r = curl("POST", "/api/audio/play?app_id=webtest&path=missing.snd");
    EXPECT_EQ(r.body, kBad);
    EXPECT_TRUE(sim_->wait_for("Failed to open file: /ext/assets/webtest/missing.snd"));
    r = curl("POST", "/api/audio/play?app_id=webtest&path=tone.snd");
    EXPECT_EQ(r.body, kOk);
    EXPECT_EQ(curl("DELETE", "/api/audio/play").body, kOk);
    // The speaker's recording holds the tone.
    sim_->signal(SIGINT);
    EXPECT_EQ(sim_->wait_exit(), 0);
    sim_.reset();
    const vesk_test::CommandResult stat =
        vesk_test::run_command("sox " + shell_quote(state_.file("audio.wav")) + " -n stat 2>&1");
    EXPECT_THAT(stat.output, MatchesRegex("(.|\n)*Maximum amplitude: +0\\.[1-9](.|\n)*"))
        << stat.output;
}

// Each key press and release of the input service's log, in order, from `from`.
std::vector<std::string> key_events(const std::string& log, size_t from) {
    static const std::regex event("(InputKey[A-Za-z]+) InputType(Press|Release)");
    std::vector<std::string> events;
    const std::string tail = log.substr(from);
    for (std::sregex_iterator it(tail.begin(), tail.end(), event), end; it != end; ++it)
        events.push_back((*it)[1].str() + " " + (*it)[2].str());
    return events;
}

// POST presses by the first name the value begins; the websocket's one key state, shared by its
// clients and released on close; a message that is not JSON closes its socket.
TEST_F(WebDevice, KeysByPostAndWebsocket) {
    HttpReply r = curl("POST", "/api/input?key=o", "", true);
    ASSERT_EQ(r.body, kOk) << sim_->log();
    EXPECT_TRUE(sim_->wait_for("InputKeyOk InputTypeRelease"));
    size_t mark = sim_->log().size();
    r = curl("POST", "/api/input?key=u");
    EXPECT_EQ(r.body, kOk);
    EXPECT_TRUE(sim_->wait_for_count("InputTypeRelease", 2));
    EXPECT_THAT(key_events(sim_->log(), mark),
                testing::ElementsAre("InputKeyDown Press", "InputKeyDown Release"));
    for (const char* query : {"?key=x", "?key=", "?key=settingsx", ""}) {
        EXPECT_EQ(curl("POST", std::string("/api/input") + query).status, 400) << query;
    }
    EXPECT_EQ(curl("PUT", "/api/input").status, 405);
    EXPECT_EQ(curl("GET", "/api/input").status, 405);

    if (vesk_test::run_command("/usr/bin/python3 -c 'import websockets'").status != 0)
        GTEST_SKIP() << "python3-websockets is not installed";
    mark = sim_->log().size();
    const std::string client =
        std::string(VESK_SOURCE_DIR) + "/tests/system/web_input_ws_client.py";
    const std::string cmd =
        "/usr/bin/python3 " + shell_quote(client) + " " + std::to_string(http_port_) + " 2>&1";
    const vesk_test::CommandResult out = while_reading([&] { return vesk_test::run_command(cmd); });
    EXPECT_EQ(out.output, "closed\n");
    EXPECT_TRUE(sim_->wait_for_count("WS close", 3)) << sim_->log().substr(mark);
    EXPECT_THAT(
        key_events(sim_->log(), mark),
        testing::ElementsAre("InputKeyOk Press", "InputKeyOk Release", "InputKeyStart Press",
                             "InputKeyStart Release", "InputKeyDown Press", "InputKeyDown Release",
                             "InputKeyOk Press", "InputKeyOk Release"));
}

}  // namespace
