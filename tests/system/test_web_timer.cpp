// The timer routes of the web server end to end: the simulator with its USB network in user
// mode, reached from this machine with curl through the forwarded loopback port. A snapshot PUT
// starts the timer (the device's log shows the adoption and, when a short run has counted down,
// the state being left), GET returns it running, a profile PUT then GET round-trips byte for
// byte, and bad documents get 400 with their texts.
//
// Waits are bounded and end at the first sign of what they wait for; curl retries its first
// request while the device is still starting (web_sim_test_support.h).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "web_sim_test_support.h"

using namespace sim_test;

namespace {

// A 36-character card id of the form the timer accepts.
constexpr char kCard[] = "0123abcd-4567-89ef-ABCD-0123456789EF";
constexpr char kLook[] =
    R"("vorn_bar_settings":{"theme":"forest","show_work_phase_only":false,"trigger_smart_home":false})";

std::string simple_snapshot(long long timestamp_ms, unsigned left_ms) {
    return std::string(R"({"snapshot":{"type":"SIMPLE","card_id":")") + kCard +
           R"(","is_paused":false,"time_left_ms":)" + std::to_string(left_ms) + "," + kLook +
           R"(},"snapshot_timestamp_ms":)" + std::to_string(timestamp_ms) + "}";
}

// A profile stamped far in the past: newer than a fresh slot's, never ahead of the device clock
// (which would restamp it).
const std::string kProfile =
    std::string(R"({"sort_order":3,"title":"Deep work","id":")") + kCard +
    R"(","timer_settings":{"type":"INTERVAL","interval_work_ms":1500000,"interval_rest_ms":300000,)"
    R"("interval_work_cycles_count":4,"is_autostart_enabled":true},)"
    R"("vorn_bar_settings":{"theme":"forest","show_work_phase_only":true,)"
    R"("trigger_smart_home":false},"profile_timestamp_ms":1000})";

long long host_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The timer routes on the simulator.
class WebTimer : public WebSim {};

long long number_of(const std::string& doc, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(doc, m, std::regex("\"" + key + "\":(-?[0-9]+)"))) return -1;
    return std::stoll(m[1]);
}

// A snapshot PUT starts a timer that GET returns running; a short one counts down to its end on
// the device, which then reports the run finished.
TEST_F(WebTimer, SnapshotPutStartsTheTimerAndItCountsDown) {
    // The first request waits for the device's network and the timer's record.
    HttpReply r = curl("GET", "/api/vorn/snapshot", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();

    const long long t0 = host_now_ms();
    r = curl("PUT", "/api/vorn/snapshot", simple_snapshot(t0, 3600000));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"result\":\"OK\"}\n");
    EXPECT_TRUE(
        sim_->wait_for("Adopted snapshot with timestamp " + std::to_string(t0) + ": Work\r\n"))
        << sim_->log();

    r = curl("GET", "/api/vorn/snapshot");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("\"type\":\"SIMPLE\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"is_paused\":false"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(kCard), std::string::npos) << r.body;
    EXPECT_EQ(number_of(r.body, "time_left_ms"), 3600000) << r.body;
    EXPECT_EQ(number_of(r.body, "snapshot_timestamp_ms"), t0) << r.body;

    // A newer snapshot with two seconds left: the device counts them down and ends the run
    // itself, leaving Work, and its snapshot is then the finished one, stamped later.
    r = curl("PUT", "/api/vorn/snapshot", simple_snapshot(t0 + 1, 2000));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(sim_->wait_for("Current state: Work\r\n")) << sim_->log();
    r = curl("GET", "/api/vorn/snapshot");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("\"type\":\"NOT_STARTED\""), std::string::npos) << r.body;
    EXPECT_GT(number_of(r.body, "snapshot_timestamp_ms"), t0 + 1) << r.body;
}

// A profile PUT then GET round-trips; bad documents and slot names get 400 with their texts.
TEST_F(WebTimer, ProfileRoundTripsAndBadDocumentsAreRefused) {
    HttpReply r = curl("GET", "/api/vorn/profiles/custom", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();

    r = curl("PUT", "/api/vorn/profiles/custom", kProfile);
    EXPECT_EQ(r.status, 200) << r.body;
    r = curl("GET", "/api/vorn/profiles/custom");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kProfile);
    r = curl("GET", "/api/vorn/profiles/vorn");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body, kProfile) << "the other slot is its own";

    const struct {
        const char* path;
        std::string body;
        const char* error;
    } rows[] = {
        {"/api/vorn/snapshot", "{\"snapshot\":", "Failed to parse snapshot"},
        {"/api/vorn/snapshot", "[1,2]", "Failed to parse snapshot"},
        // Parses, but the card id is no card id.
        {"/api/vorn/snapshot",
         std::regex_replace(simple_snapshot(host_now_ms(), 60000), std::regex("0123abcd"),
                            "0123abcg"),
         "Failed to parse snapshot"},
        {"/api/vorn/profiles/custom", "{\"title\":", "Failed to parse profile"},
        {"/api/vorn/profiles/Custom", kProfile, "Invalid profile slot name"},
        {"/api/vorn/profiles/", kProfile, "Invalid profile slot name"},
    };
    for (const auto& row : rows) {
        r = curl("PUT", row.path, row.body);
        EXPECT_EQ(r.status, 400) << row.path << " " << row.body;
        EXPECT_EQ(r.body, std::string("{\"error\":\"") + row.error + "\"}\n") << row.path;
    }
    r = curl("GET", "/api/vorn/profiles/Custom");
    EXPECT_EQ(r.status, 400);
    // None of them reached the timer: the slot still holds the profile put first.
    r = curl("GET", "/api/vorn/profiles/custom");
    EXPECT_EQ(r.body, kProfile);
    r = curl("GET", "/api/vorn/snapshot");
    EXPECT_NE(r.body.find("\"type\":\"NOT_STARTED\""), std::string::npos) << r.body;
}

}  // namespace
