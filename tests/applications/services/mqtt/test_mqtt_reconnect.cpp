// The broker connection's Wi-Fi rule and back-off on the network layer's timers, with the time
// handed to the timers by the test: every attempt fails at once and the waits between a close and
// the next attempt are 2, 4, 8, 16, 32, 60, 60 s; after an accepted connection the next wait is
// 2 s; nothing is attempted or armed while Wi-Fi is down, and Wi-Fi Connected twice opens one
// connection.
#include <gtest/gtest.h>

#include <mqtt_reconnect.h>

#include <vector>

namespace {

struct Attempts {
    MqttReconnect r;
    struct mg_timer* timers = nullptr;
    uint64_t now = 1;
    std::vector<uint64_t> opens;  // when each attempt was made
};

uint64_t g_now;  // the test's clock, which the timers are polled with

uint64_t test_clock() {
    return g_now;
}

void open_connection(void* context) {
    auto* run = static_cast<Attempts*>(context);
    run->opens.push_back(run->now);
    mqtt_reconnect_opened(&run->r);
}

// The manager's polls, one a second, for `seconds`.
void poll_for(Attempts* run, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        run->now += 1000;
        g_now = run->now;
        mg_timer_poll(&run->timers, run->now);
    }
}

std::vector<uint64_t> waits(const Attempts& run, const std::vector<uint64_t>& closes) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < closes.size() && i + 1 < run.opens.size(); ++i)
        out.push_back((run.opens[i + 1] - closes[i]) / 1000);
    return out;
}

TEST(MqttReconnect, BackOffDoublesToAMinuteAndStartsAgainAfterAConnack) {
    Attempts run;
    g_now = run.now;
    mqtt_reconnect_init(&run.r, &run.timers, open_connection, &run, test_clock);
    // Wi-Fi down: nothing happens, however long.
    mqtt_reconnect_wifi(&run.r, false);
    poll_for(&run, 300);
    EXPECT_TRUE(run.opens.empty());
    EXPECT_EQ(run.timers, nullptr);
    // Connected, twice: one attempt, at once.
    mqtt_reconnect_wifi(&run.r, true);
    mqtt_reconnect_wifi(&run.r, true);
    ASSERT_EQ(run.opens.size(), 1u);
    // Seven failures in a row, each closed by the next poll.
    std::vector<uint64_t> closes;
    for (int i = 0; i < 7; ++i) {
        poll_for(&run, 1);
        closes.push_back(run.now);
        mqtt_reconnect_closed(&run.r, false);
        const size_t before = run.opens.size();
        for (int s = 0; s < 120 && run.opens.size() == before; ++s) poll_for(&run, 1);
    }
    EXPECT_EQ(waits(run, closes), (std::vector<uint64_t>{2, 4, 8, 16, 32, 60, 60}));
    // Accepted, then closed: 2 s again.
    mqtt_reconnect_accepted(&run.r);
    closes = {run.now};
    run.opens = {run.opens.back()};
    mqtt_reconnect_closed(&run.r, false);
    poll_for(&run, 5);
    EXPECT_EQ(waits(run, closes), (std::vector<uint64_t>{2}));
    // A close that asks for it reconnects at once.
    mqtt_reconnect_closed(&run.r, true);
    EXPECT_EQ(run.opens.back(), run.now);
    // Wi-Fi lost while a wait is armed: the timer stops, and no attempt comes.
    mqtt_reconnect_closed(&run.r, false);
    EXPECT_NE(run.timers, nullptr);
    mqtt_reconnect_wifi(&run.r, false);
    EXPECT_EQ(run.timers, nullptr);
    const size_t attempts = run.opens.size();
    poll_for(&run, 300);
    EXPECT_EQ(run.opens.size(), attempts);
    // Back: one attempt at once.
    mqtt_reconnect_wifi(&run.r, true);
    EXPECT_EQ(run.opens.size(), attempts + 1);
    mqtt_reconnect_free(&run.r);
    EXPECT_EQ(run.timers, nullptr);
}

}  // namespace
