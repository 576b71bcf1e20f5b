// The display routes and the Canvas application end to end: the simulator with its USB network
// in user mode, reached with curl through the forwarded loopback port, its panels read with
// tools/simctl. Past the first-run screen (a Start tap), a draw starts the Canvas application:
// the front panel shows the text as the GUI library draws it alone (canvas_probe_reference), the
// back panel the front at twice its size until a back element hides it, and once the lifetime
// is over the application ends. The draw body's refusals, the priority rule over a running
// application, the brightness of both displays as their panels show it (the front's lit pixels,
// the back's controller).
//
// Waits are bounded: curl's own limits, the log waits of the fixture, polls of the panels with
// the simulator's output read between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "web_sim_test_support.h"

using namespace sim_test;

namespace {

constexpr int kFrontWidth = 72;
constexpr int kFrontHeight = 16;
constexpr int kBackWidth = 160;
constexpr int kBackHeight = 80;
// The mirror: the front at twice its size, centred in the back's Main layer (148 x 80).
constexpr int kMirrorX = (148 - 2 * kFrontWidth) / 2;
constexpr int kMirrorY = (kBackHeight - 2 * kFrontHeight) / 2;

std::vector<uint8_t> base64_decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        if (c >= '0' && c <= '9') v = c - '0' + 52;
        if (c == '+') v = 62;
        if (c == '/') v = 63;
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return out;
}

// Which pixels are lit (any channel above 0), one byte a pixel.
std::vector<bool> lit(const std::vector<uint8_t>& pixels, size_t bytes_per_pixel) {
    std::vector<bool> out(pixels.size() / bytes_per_pixel);
    for (size_t i = 0; i < out.size(); ++i) {
        for (size_t b = 0; b < bytes_per_pixel; ++b) out[i] = out[i] || pixels[i * 3 + b] > 0;
    }
    return out;
}

std::string drawing(const std::vector<bool>& mask, int width) {
    std::string s;
    for (size_t i = 0; i < mask.size(); ++i) {
        s += mask[i] ? '#' : '.';
        if (static_cast<int>(i % width) == width - 1) s += '\n';
    }
    return s;
}

class WebDisplay : public WebSim {
  protected:
    std::vector<std::string> extra_options() const override { return {"--log-level=debug"}; }

    std::string simctl(const std::string& args) {
        return run_command(std::string(VESK_SIMCTL) + " " + state_.path + " " + args + " 2>&1");
    }

    // Past the first-run screen: a Start tap ends it and the back-display test runs. The screen
    // takes keys only once the desktop has asked the power-on application to go on, which the
    // log does not tell: a tap each second until the test starts.
    void pass_first_run() {
        ASSERT_TRUE(sim_->wait_for("Starting Power On")) << sim_->log();
        const char kNext[] = "Starting application 'back_display_test' with no args";
        for (int tap = 0; tap < 30 && !sim_->wait_for(kNext, std::chrono::seconds(1)); ++tap) {
            simctl("key start tap");
        }
        ASSERT_TRUE(sim_->wait_for(kNext)) << sim_->log();
        // The first request waits for the device's network.
        ASSERT_EQ(curl("GET", "/api/display/brightness", "", true).status, 200) << sim_->log();
    }

    std::vector<bool> front() {
        const std::string reply = simctl("front-display image");
        std::smatch m;
        if (!std::regex_search(reply, m, std::regex("image [0-9]+ 72 16 rgb ([A-Za-z0-9+/=]+)"))) {
            return {};
        }
        return lit(base64_decode(m[1]), 3);
    }
    // The back panel's glass after one frame pulse, lit where its grey is above 0.
    std::vector<bool> back() {
        simctl("back-display frame");
        const std::string reply = simctl("back-display image");
        std::smatch m;
        if (!std::regex_search(reply, m,
                               std::regex("image [0-9]+ 160 80 grey ([A-Za-z0-9+/=]+)"))) {
            return {};
        }
        std::vector<uint8_t> grey = base64_decode(m[1]);
        std::vector<bool> out(grey.size());
        for (size_t i = 0; i < grey.size(); ++i) out[i] = grey[i] > 0;
        return out;
    }
    std::vector<bool> reference(const std::string& text, const char* font, const char* align,
                                int down) {
        const std::string file = state_.file("reference.rgb");
        run_command(std::string(VESK_CANVAS_REFERENCE) + " " + file + " '" + text + "' " + font +
                    " " + align + " " + std::to_string(down));
        const std::string bytes = read_file(file);
        return lit(std::vector<uint8_t>(bytes.begin(), bytes.end()), 3);
    }
    // Polls `look` until it gives `want`, at most `tries` times with the output read between.
    template <typename Look>
    bool until(Look&& look, const std::vector<bool>& want, int tries = 40) {
        for (int i = 0; i < tries; ++i) {
            if (look() == want) return true;
            sim_->read_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Whether the mirror's rectangle of the back shows `front` at twice its size, black around
    // it (the Main layer's columns only: the status bar has its own).
    static bool mirrors(const std::vector<bool>& glass, const std::vector<bool>& front) {
        if (glass.size() != size_t{kBackWidth * kBackHeight}) return false;
        for (int y = 0; y < kBackHeight; ++y) {
            for (int x = 0; x < 148; ++x) {
                bool want = false;
                if (x >= kMirrorX && x < kMirrorX + 2 * kFrontWidth && y >= kMirrorY &&
                    y < kMirrorY + 2 * kFrontHeight) {
                    want = front[((y - kMirrorY) / 2) * kFrontWidth + (x - kMirrorX) / 2];
                }
                if (glass[y * kBackWidth + x] != want) return false;
            }
        }
        return true;
    }
    static bool dark_mirror(const std::vector<bool>& glass) {
        for (int y = kMirrorY; y < kMirrorY + 2 * kFrontHeight; ++y) {
            for (int x = 0; x < 148; ++x) {
                if (glass.at(y * kBackWidth + x)) return false;
            }
        }
        return true;
    }
    // The tick count of the last log line holding `text`.
    long last_tick_of(const std::string& text) {
        const std::string& log = sim_->log();
        const size_t at = log.rfind(text);
        if (at == std::string::npos) return -1;
        const size_t line = log.rfind('\n', at);
        return atol(log.c_str() + (line == std::string::npos ? 0 : line + 1));
    }
    long device_time() {
        std::smatch m;
        const std::string reply = simctl("rtc status");
        if (!std::regex_search(reply, m, std::regex("timestamp ([0-9]+)"))) return -1;
        return std::stol(m[1]);
    }
};

std::string error(const char* text) {
    return std::string("{\"error\":\"") + text + "\"}\n";
}

const char kHi[] =
    R"({"id":"a","type":"text","text":"HI","font":"big","align":"center","x":36,"y":8)";

// "HI" in the big font, centred: the front as the library draws it, the mirror on the back until
// a back element hides it; with a lifetime of 5 s the application ends 5 s later and the
// switch's application is back. A countdown shows the time left and counts.
TEST_F(WebDisplay, TextMirrorLifetimeAndCountdown) {
    pass_first_run();
    HttpReply r = curl("POST", "/api/display/draw",
                       std::string(R"({"app_id":"t","elements":[)") + kHi + "}]}");
    ASSERT_EQ(r.status, 200) << r.body << sim_->log();
    const std::vector<bool> hi = reference("HI", "gx_7x10", "center", 0);
    ASSERT_EQ(hi.size(), size_t{kFrontWidth * kFrontHeight});
    EXPECT_TRUE(until([&] { return front(); }, hi)) << drawing(front(), kFrontWidth) << "want\n"
                                                    << drawing(hi, kFrontWidth);
    bool mirrored = false;
    for (int i = 0; i < 40 && !(mirrored = mirrors(back(), hi)); ++i) {
        sim_->read_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(mirrored) << drawing(back(), kBackWidth);

    // A back element hides the mirror.
    r = curl("POST", "/api/display/draw",
             R"({"app_id":"t","elements":[{"id":"b","type":"text","text":"B","font":"small",)"
             R"("display":"back"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
    bool hidden = false;
    for (int i = 0; i < 40 && !(hidden = dark_mirror(back())); ++i) {
        sim_->read_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(hidden) << drawing(back(), kBackWidth);

    // The back element goes (a passed deadline), "HI" gets 5 s: then the application ends.
    r = curl("POST", "/api/display/draw",
             std::string(R"({"app_id":"t","elements":[)") + kHi +
                 R"(,"timeout":5},{"id":"b","type":"text","text":"B","font":"small",)"
                 R"("display":"back","display_until":"1"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
    const long drawn = last_tick_of("POST /api/display/draw");
    ASSERT_TRUE(sim_->wait_for_count("Starting application 'apps_menu' with no args", 1))
        << sim_->log();
    const long ended = last_tick_of("[Loader] \x1b[0mApp returned: 0");
    // Not before the 5 s; the rest is the application's end on a machine that may be loaded.
    EXPECT_GE(ended - drawn, 5000) << sim_->log();
    EXPECT_LE(ended - drawn, 8000) << sim_->log();

    // A countdown to ten seconds ahead of the device's clock, at the top left: its text in the
    // front theme's font ("00:00:10", or a second or so less by the time it shows), then a
    // second less.
    std::vector<std::vector<bool>> left(11);
    for (int s = 5; s <= 10; ++s) {
        left[s] = reference(s == 10 ? "00:00:10" : "00:00:0" + std::to_string(s), "tiny5_8",
                            "top_left", 0);
    }
    const long now = device_time();
    ASSERT_GT(now, 0);
    r = curl("POST", "/api/display/draw",
             R"({"app_id":"t","elements":[{"id":"c","type":"countdown","timestamp":")" +
                 std::to_string(now + 10) +
                 R"(","direction":"time_left","show_hours":"always"}]})");
    ASSERT_EQ(r.status, 200) << r.body;
    int seen = -1;
    for (int i = 0; i < 60 && seen < 0; ++i) {
        const std::vector<bool> shown = front();
        for (int s = 10; s >= 6 && seen < 0; --s) {
            if (shown == left[s]) seen = s;
        }
        if (seen < 0) sim_->read_for(std::chrono::milliseconds(100));
    }
    ASSERT_GE(seen, 7) << drawing(front(), kFrontWidth);
    EXPECT_TRUE(until([&] { return front(); }, left[seen - 1], 30))
        << drawing(front(), kFrontWidth);
    EXPECT_EQ(curl("DELETE", "/api/display/draw?app_id=t").status, 200);
    EXPECT_TRUE(sim_->wait_for_count("Starting application 'apps_menu' with no args", 2))
        << sim_->log();
}

// The refusals of the draw body, the priority rule with the timer application in front, and
// the brightness of both displays.
TEST_F(WebDisplay, RefusalsPriorityAndBrightness) {
    pass_first_run();
    simctl("switch 0");
    ASSERT_TRUE(sim_->wait_for("Starting application 'vorn' with no args")) << sim_->log();

    const std::string text = R"({"id":"a","type":"text","text":"HI","font":"big")";
    const struct {
        std::string body;
        const char* why;
    } bad[] = {
        {R"({"elements":[]})", "no app_id"},
        {R"({"app_id":"t","priority":0,"elements":[]})", "priority 0"},
        {R"({"app_id":"t","priority":11,"elements":[]})", "priority 11"},
        {R"({"app_id":"t","elements":{}})", "elements an object"},
        {R"({"app_id":"t","elements":[)" + text +
             R"(,"timeout":10,"display_until":"9999999999"}]})",
         "a timeout with a future deadline"},
        {R"({"app_id":"t","elements":[{"id":"a","type":"text","text":"HI"}]})", "no font"},
        {R"({"app_id":"t","elements":[{"id":"a","type":"text","text":"HI","font":"huge"}]})",
         "an unknown font"},
        {R"({"app_id":"t","elements":[)" + text + R"(,"width":0}]})", "width 0"},
        {R"({"app_id":"t","elements":[{"id":"a","type":"image","path":"x","builtin_image":"a/b"}]})",
         "both path and builtin_image"},
        {R"({"app_id":"t","elements":[{"id":"a","type":"image","path":"../x"}]})", "../x"},
        {R"({"app_id":"a/b","elements":[)" + text + "}]}", "an app_id with /"},
        {"not json at all", "not JSON"},
    };
    for (const auto& row : bad) {
        const HttpReply r = curl("POST", "/api/display/draw", row.body);
        EXPECT_EQ(r.status, 400) << row.why;
        EXPECT_EQ(r.body, error("Bad Request")) << row.why;
    }
    HttpReply r = curl("POST", "/api/display/draw",
                       R"({"app_id":"t","elements":[)" + text + R"(,"display_until":"1"}]})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error("Nothing to display"));
    r = curl("POST", "/api/display/draw",
             R"({"app_id":"t","priority":4,"elements":[)" + text + "}]}");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, error("Not drawn due to low priority"));
    r = curl("POST", "/api/display/draw",
             R"({"app_id":"t","priority":5,"elements":[)" + text + "}]}");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(sim_->wait_for("[Loader] \x1b[0mStarting Canvas")) << sim_->log();
    // Another owner's id removes nothing: the next draw finds the application running.
    EXPECT_EQ(curl("DELETE", "/api/display/draw?app_id=other").status, 200);
    r = curl("POST", "/api/display/draw",
             R"({"app_id":"t","priority":5,"elements":[)" + text + "}]}");
    EXPECT_EQ(r.status, 200) << r.body;
    const auto starts = [&] {
        size_t n = 0;
        for (size_t at = 0; (at = sim_->log().find("Starting Canvas", at)) != std::string::npos;
             ++at) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(starts(), 1u) << "the application was not started again";

    // Brightness, with the text on the front: both displays take the value, as their panels
    // show: the front's lit pixels at the level's share of full white, the back's controller at
    // contrast 1 to 118 for 0 to 100 percent; under "auto" both follow the light.
    const auto front_level = [&] {
        const std::string reply = simctl("front-display image");
        std::smatch m;
        if (!std::regex_search(reply, m, std::regex("rgb ([A-Za-z0-9+/=]+)"))) return -1;
        int most = 0;
        for (uint8_t v : base64_decode(m[1])) most = std::max(most, int{v});
        return most;
    };
    const auto panels_become = [&](const std::string& contrast, auto front_ok) {
        for (int i = 0; i < 40; ++i) {
            const bool back_ok = simctl("back-display contrast") == "contrast " + contrast + "\n";
            if (back_ok && front_ok(front_level())) return true;
            sim_->read_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    EXPECT_EQ(curl("POST", "/api/display/brightness?value=100").status, 200);
    EXPECT_TRUE(panels_become("118", [](int level) { return level == 255; }))
        << simctl("back-display contrast") << front_level();
    EXPECT_EQ(curl("POST", "/api/display/brightness?value=10").status, 200);
    EXPECT_TRUE(panels_become("12", [](int level) { return level > 0 && level < 255; }))
        << simctl("back-display contrast") << front_level();
    const int dim = front_level();
    EXPECT_EQ(curl("GET", "/api/display/brightness").body, "{\"value\":\"10\"}\n");
    r = curl("POST", "/api/display/brightness?value=auto");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(curl("GET", "/api/display/brightness").body, "{\"value\":\"auto\"}\n");
    bool follows = false;
    for (int i = 0; i < 40 && !follows; ++i) {
        follows = simctl("back-display contrast") != "contrast 12\n" && front_level() != dim;
        if (!follows) sim_->read_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(follows) << "both follow the light: " << simctl("back-display contrast")
                         << front_level();
    r = curl("POST", "/api/display/brightness?value=101");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, error("Bad Request"));
    r = curl("POST", "/api/display/brightness?value=40");
    EXPECT_EQ(r.status, 200);
    const std::string contrast = simctl("back-display contrast");
    r = curl("GET", "/api/display/brightness");
    EXPECT_EQ(r.body, "{\"value\":\"40\"}\n");
    r = curl("GET", "/api/display/brightness");
    EXPECT_EQ(r.body, "{\"value\":\"40\"}\n");
    EXPECT_EQ(simctl("back-display contrast"), contrast) << "a GET changes nothing";

    // A delete without an id removes everything and ends the application.
    EXPECT_EQ(curl("DELETE", "/api/display/draw?other=1").status, 200);
    EXPECT_TRUE(sim_->wait_for_count("Starting application 'vorn' with no args", 2)) << sim_->log();
}

}  // namespace
