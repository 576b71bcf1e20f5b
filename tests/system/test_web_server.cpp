// The web server end to end on the simulator (web_sim_test_support.h), with curl and plain
// sockets from this machine: writes sent by pages of foreign origins are refused while the
// device's own page and clients without an origin are served; theme names that lead out of the
// themes folder are refused; chunk extensions are ignored; silent connections, which once held
// every connection the device had, are closed to make room for 64 clients held at once, all
// answered; and an idle connection is closed after its time-out (on the virtual clock, which jumps
// while the device waits, so the test does not wait the time-out out).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "web_sim_test_support.h"

using namespace sim_test;

namespace {

const std::string kVersion = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string profile_with_theme(const std::string& theme) {
    return R"({"sort_order":1,"title":"Focus","id":"0123abcd-4567-89ef-ABCD-0123456789EF",)"
           R"("timer_settings":{"type":"INFINITE"},"vorn_bar_settings":{"theme":")" +
           theme +
           R"(","show_work_phase_only":false,"trigger_smart_home":false},)"
           R"("profile_timestamp_ms":1000})";
}

std::string hex(size_t n) {
    char buf[16];
    snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

class WebServerEndToEnd : public WebSim {};

TEST_F(WebServerEndToEnd, CrossSiteWritesThemePathsAndChunkExtensions) {
    HttpReply r = curl("GET", "/api/access", "", true);
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    const std::string disabled = "{\"mode\":\"disabled\",\"key_valid\":false}\n";
    EXPECT_EQ(r.body, disabled);

    // A form on any page posts to the device without asking first: refused by its origin.
    const struct {
        const char* name;
        const char* header;
    } foreign[] = {
        {"foreign origin", "Origin: http://evil.example"},
        {"foreign referer", "Referer: http://evil.example/page.html"},
        {"opaque origin", "Origin: null"},
    };
    for (const auto& row : foreign) {
        r = curl("POST", "/api/access?mode=enabled", "", false,
                 std::string("-H '") + row.header + "'");
        EXPECT_EQ(r.status, 403) << row.name;
        EXPECT_EQ(r.body, "{\"error\":\"Forbidden\"}\n") << row.name;
    }
    EXPECT_EQ(curl("GET", "/api/access").body, disabled) << "nothing changed";
    r = curl("POST", "/api/access?mode=enabled", "", false, "-H 'Origin: " + own_origin() + "'");
    EXPECT_EQ(r.status, 200) << "the device's own page";
    EXPECT_EQ(curl("GET", "/api/access").body, "{\"mode\":\"enabled\",\"key_valid\":false}\n");
    EXPECT_EQ(curl("POST", "/api/access?mode=disabled").status, 200) << "no origin: curl, the app";

    // Theme names are folder names below the themes folder, never a way out of it.
    r = curl("PUT", "/api/vorn/profiles/custom", profile_with_theme("../../apps_data"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Failed to parse profile\"}\n");
    r = curl("PUT", "/api/vorn/snapshot",
             R"({"snapshot":{"type":"INFINITE","card_id":"0123abcd-4567-89ef-ABCD-0123456789EF",)"
             R"("is_paused":true,"vorn_bar_settings":{"theme":"a/b","show_work_phase_only":false,)"
             R"("trigger_smart_home":false}},"snapshot_timestamp_ms":1000})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"Failed to parse snapshot\"}\n");
    EXPECT_EQ(curl("GET", "/api/vorn/profiles/custom").body.find("apps_data"), std::string::npos);

    // A chunked body whose chunk lines carry extensions: read as its chunks.
    const std::string profile = profile_with_theme("forest");
    const size_t half = profile.size() / 2;
    const std::string chunked =
        "PUT /api/vorn/profiles/custom HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        hex(half) + ";name=value\r\n" + profile.substr(0, half) + "\r\n" +
        hex(profile.size() - half) + " ;quoted=\"a;b\"\r\n" + profile.substr(half) +
        "\r\n0;last\r\n\r\n";
    r = while_reading([&] {
        LoopbackSocket s(http_port_, 20);
        return s.send_all(chunked) ? s.read_reply() : HttpReply{};
    });
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(curl("GET", "/api/vorn/profiles/custom").body, profile);
}

// Sixteen silent connections once held every connection the device had, and the next client
// waited until it gave up. Now it is answered, and 64 clients held open at once are all answered
// and stay served, while the silent ones are closed to make room for them.
TEST_F(WebServerEndToEnd, SilentConnectionsNoLongerLockClientsOut) {
    ASSERT_EQ(curl("GET", "/api/version", "", true).status, 200) << sim_->log();
    struct Outcome {
        int next_client = 0;
        size_t joined = 0, asked_again = 0, silent_closed = 0;
    };
    const Outcome o = while_reading([this] {
        Outcome out;
        std::vector<std::unique_ptr<LoopbackSocket>> silent, held;
        for (int i = 0; i < 16; ++i)
            silent.push_back(std::make_unique<LoopbackSocket>(http_port_, 5));
        {
            // Before, it was never answered: a generous bound still tells.
            LoopbackSocket next(http_port_, 45);
            if (next.send_all(kVersion)) out.next_client = next.read_reply().status;
        }
        for (int i = 0; i < 64; ++i) {
            held.push_back(std::make_unique<LoopbackSocket>(http_port_, 20));
            if (held.back()->send_all(kVersion) && held.back()->read_reply().status == 200)
                ++out.joined;
        }
        for (auto& s : held) {
            if (s->send_all(kVersion) && s->read_reply().status == 200) ++out.asked_again;
        }
        for (auto& s : silent) out.silent_closed += s->ended_by_peer() ? 1 : 0;
        return out;
    });
    EXPECT_EQ(o.next_client, 200);
    EXPECT_EQ(o.joined, 64u);
    EXPECT_EQ(o.asked_again, 64u) << "none of the 64 was closed for the newcomers";
    EXPECT_EQ(o.silent_closed, 16u);
}

// On the virtual clock, with the device's debug log.
class WebServerOnVirtualTime : public WebSim {
  protected:
    std::vector<std::string> extra_options() const override {
        return {"--clock=virtual", "--log-level=debug"};
    }
};

TEST_F(WebServerOnVirtualTime, AnIdleConnectionIsClosedAfterItsTimeOut) {
    ASSERT_EQ(curl("GET", "/api/version", "", true).status, 200) << sim_->log();
    LoopbackSocket silent(http_port_, 20);
    ASSERT_TRUE(silent.connected());
    EXPECT_TRUE(while_reading([&] { return silent.ended_by_peer(); }));
    // The device's line on it, read as far as it has come (a bounded number of looks).
    const std::regex line("Closing a connection idle for ([0-9]+) ms");
    std::smatch m;
    std::string log = sim_->log();
    for (int look = 0; look < 100 && !std::regex_search(log, m, line); ++look) {
        (void)sim_->wait_for("\x01(never logged)", std::chrono::milliseconds(50));
        log = sim_->log();
    }
    ASSERT_FALSE(m.empty()) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    const long idle = std::stol(m[1]);
    EXPECT_GE(idle, 30000);
    EXPECT_LE(idle, 31000) << "checked at every poll of the server, a second at most";
}

}  // namespace
