// The simulator's core: the control channel's protocol and dispatch, the trace's line format,
// the lifetimes table and what each power event removes, the board event queue's order and its
// part in the kernel's virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <sim_control.h>
#include <sim_events.h>
#include <sim_state.h>
#include <sim_time.h>
#include <sim_trace.h>

#include "host_test_support.h"
#include "kernel_test_support.h"

using ::testing::ElementsAre;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

int g_echo_runs = 0;
int g_action_runs = 0;

bool echo_verb(const SimControlArgs& args, SimControlReply* reply) {
    ++g_echo_runs;
    if (args.empty()) return reply->usage();
    for (const std::string& a : args) reply->print(a);
    reply->then([](void*) { ++g_action_runs; }, nullptr);
    return reply->ok(std::to_string(args.size()));
}

class Control : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_control_reset();
        static const SimControlVerb kVerbs[] = {
            {"echo", "echo WORD...                 prints each word\necho again", echo_verb}};
        sim_control_register(kVerbs);
        g_echo_runs = g_action_runs = 0;
    }
    static std::string run(const std::string& line, bool run_action = true) {
        SimControlReply reply;
        std::string text = sim_control_execute(line, &reply);
        if (run_action) reply.run_action();
        return text;
    }
};

}  // namespace

// Data lines, then one status line; the action comes only after the reply.
TEST_F(Control, ReplyIsDataLinesThenStatus) {
    SimControlReply reply;
    EXPECT_EQ(sim_control_execute("echo  a\tb  ", &reply), "a\nb\nok 2\n");
    EXPECT_EQ(g_action_runs, 0);
    reply.run_action();
    EXPECT_EQ(g_action_runs, 1);
}

TEST_F(Control, ErrorsOfTheRequest) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"", "error empty request\n"},
        {"   \r", "error empty request\n"},
        {"nosuch 1", "error unknown verb 'nosuch' (help lists them)\n"},
        {"echo", "error usage: echo WORD...                 prints each word;echo again\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
    EXPECT_EQ(g_action_runs, 0);
}

TEST_F(Control, HelpListsEveryForm) {
    EXPECT_EQ(run("help"), "echo WORD...                 prints each word\necho again\nhelp\nok\n");
}

TEST(ControlArguments, Numbers) {
    struct Case {
        const char* text;
        uint32_t max;
        bool ok;
        uint32_t value;
    };
    const Case cases[] = {{"0", 10, true, 0},
                          {"78", 159, true, 78},
                          {"160", 159, false, 0},
                          {"0x10", 255, true, 16},
                          {"0xFFFFFFFF", UINT32_MAX, true, UINT32_MAX},
                          {"4294967296", UINT32_MAX, false, 0},
                          {"-1", 10, false, 0},
                          {"12a", 100, false, 0},
                          {"", 10, false, 0}};
    for (const Case& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(sim_control_parse_u32(c.text, c.max, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    bool on = false;
    EXPECT_TRUE(sim_control_parse_on_off("on", &on) && on);
    EXPECT_TRUE(sim_control_parse_on_off("off", &on) && !on);
    EXPECT_FALSE(sim_control_parse_on_off("yes", &on));
}

// One JSON object per line: board time, model, event, then the fields; strings escaped; a field
// that does not fit is left out whole and the line says so.
TEST(Trace, LinesAreJsonObjects) {
    const vesk_test::HostTempDir dir;
    const std::string path = dir.file("trace.jsonl");
    SimTrace("m", "before-open").emit();
    ASSERT_TRUE(sim_trace_open(path.c_str()));
    SimTrace("irq_ctrl", "raise").u32("line", 78).hex("value", 0xABCDu).flag("on", true).emit();
    SimTrace("m", "text").str("s", "a\"b\\c\x01").emit();
    SimTrace("m", "long")
        .u32("kept", 1)
        .str("big", std::string(600, 'x').c_str())
        .u32("after", 2)
        .emit();
    sim_trace_close();
    SimTrace("m", "after-close").emit();
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(
            R"(\{"t_ns":[0-9]+,"model":"irq_ctrl","event":"raise","line":78,"value":"0x0000abcd","on":true\})")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(R"(\{"t_ns":[0-9]+,"model":"m","event":"text","s":"a\\"b\\\\c\\u0001"\})")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex(R"(\{"t_ns":[0-9]+,"model":"m","event":"long","kept":1,"cut":true\})")))
        << lines[2];
}

// The table: which lifetimes each power event keeps.
TEST(Lifetimes, TableOfPowerEvents) {
    struct Row {
        SimLifetime lifetime;
        bool reset, removal, backup_loss;
    };
    const Row rows[] = {{SimLifetimeProcess, false, false, false},
                        {SimLifetimeChip, true, false, false},
                        {SimLifetimeBackupDomain, true, true, false},
                        {SimLifetimeNonVolatile, true, true, true}};
    for (const Row& r : rows) {
        EXPECT_EQ(sim_lifetime_survives(r.lifetime, SimPowerEventSystemReset), r.reset);
        EXPECT_EQ(sim_lifetime_survives(r.lifetime, SimPowerEventPowerRemoval), r.removal);
        EXPECT_EQ(sim_lifetime_survives(r.lifetime, SimPowerEventBackupDomainLoss), r.backup_loss);
    }
}

TEST(Lifetimes, PowerEventsRemoveTheFilesTheyDoNotKeep) {
    const vesk_test::HostTempDir dir;
    sim_state_set_dir(dir.path());
    static const SimStateFile kFiles[] = {{"charger.json", SimLifetimeChip},
                                          {"bkpsram.bin", SimLifetimeBackupDomain},
                                          {"otp.bin", SimLifetimeNonVolatile}};
    sim_state_register(kFiles, 3);
    auto create_all = [&] {
        for (const SimStateFile& f : kFiles) std::ofstream(sim_state_path(f.name)) << "x";
    };
    auto present = [&] {
        std::vector<bool> out;
        for (const SimStateFile& f : kFiles) out.push_back(exists(sim_state_path(f.name)));
        return out;
    };
    create_all();
    sim_state_apply(SimPowerEventSystemReset);
    EXPECT_THAT(present(), ElementsAre(true, true, true));
    sim_state_apply(SimPowerEventPowerRemoval);
    EXPECT_THAT(present(), ElementsAre(false, true, true));
    create_all();
    sim_state_apply(SimPowerEventBackupDomainLoss);
    EXPECT_THAT(present(), ElementsAre(false, false, true));
}

// Events run in time order (those due together in the order scheduled); a cancelled one never.
// The order is the board time's, whatever the host's scheduling: the events are set at fixed
// board times, and the queue is held by a first event until all are in, so none can run before
// an earlier one is scheduled.
TEST(Events, RunInTimeOrder) {
    static std::mutex mutex;
    static std::condition_variable released_cv;
    static bool released;
    static std::vector<int> order;
    released = false;
    order.clear();
    auto add = [](void* n) {
        std::lock_guard lk(mutex);
        order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(n)));
    };
    auto hold = [](void*) {
        std::unique_lock lk(mutex);
        released_cv.wait(lk, [] { return released; });
    };
    auto as_context = [](int n) { return reinterpret_cast<void*>(static_cast<intptr_t>(n)); };
    const uint64_t base = sim_time_ns();
    sim_events_schedule_at(base, hold, nullptr);
    sim_events_schedule_at(base + 3000000, add, as_context(3));
    sim_events_schedule_at(base + 1000000, add, as_context(1));
    const SimEventId gone = sim_events_schedule_at(base + 1500000, add, as_context(99));
    sim_events_schedule_at(base + 2000000, add, as_context(2));
    sim_events_schedule_at(base + 2000000, add, as_context(22));
    EXPECT_TRUE(sim_events_cancel(gone));
    EXPECT_FALSE(sim_events_cancel(gone));
    {
        std::lock_guard lk(mutex);
        released = true;
    }
    released_cv.notify_all();
    sim_events_wait_idle(1000000000);
    std::lock_guard lk(mutex);
    EXPECT_THAT(order, ElementsAre(1, 2, 22, 3));
}

// The queue's part in the virtual clock: while the firmware waits, board time and the tick jump
// together to whichever comes first, the queue's next event or the next time-out; a hold keeps
// them to real time. Judged by the time jumped, not by the host's clock.
TEST(Events, JumpWithTheVirtualClock) {
    constexpr uint32_t kVector = 16 + 7;
    constexpr uint64_t kSecond = 1000000000;
    static TaskHandle_t body;
    static BaseType_t woken;
    static uint32_t event_ticks, timeout_ticks, held_ticks;
    static uint64_t event_board_ns, jumped_to_event, jumped_to_timeout, jumped_while_held;
    vesk_port_set_time_jump(sim_events_jump);
    vesk_port_test_run(vesk_test::port_config(VeskPortClockVirtual), [] {
        body = xTaskGetCurrentTaskHandle();
        // An event 10 s of board time ahead wakes the task before its 60 s time-out.
        uint32_t t0 = xTaskGetTickCount();
        uint64_t b0 = sim_time_ns(), j0 = sim_time_jumped_ns();
        sim_events_schedule(
            10 * kSecond,
            [](void*) {
                vesk_port_irq_run(
                    kVector, [](void*) { vTaskNotifyGiveFromISR(body, nullptr); }, nullptr);
            },
            nullptr);
        woken = static_cast<BaseType_t>(ulTaskNotifyTake(pdTRUE, 60000));
        event_ticks = xTaskGetTickCount() - t0;
        event_board_ns = sim_time_ns() - b0;
        jumped_to_event = sim_time_jumped_ns() - j0;
        // Nothing on the board: straight to the time-out.
        t0 = xTaskGetTickCount();
        j0 = sim_time_jumped_ns();
        vTaskDelay(50000);
        timeout_ticks = xTaskGetTickCount() - t0;
        jumped_to_timeout = sim_time_jumped_ns() - j0;
        // Held to real time: no jump.
        t0 = xTaskGetTickCount();
        j0 = sim_time_jumped_ns();
        {
            SimRealTimeHold hold;
            vTaskDelay(20);
        }
        held_ticks = xTaskGetTickCount() - t0;
        jumped_while_held = sim_time_jumped_ns() - j0;
    });
    vesk_port_set_time_jump(nullptr);
    EXPECT_EQ(woken, 1);
    EXPECT_GE(event_board_ns, 10 * kSecond);
    EXPECT_GE(event_ticks, 10000u);
    EXPECT_LT(event_ticks, 60000u);
    EXPECT_GT(jumped_to_event, 9 * kSecond);
    EXPECT_GE(timeout_ticks, 50000u);
    EXPECT_GT(jumped_to_timeout, 49 * kSecond);
    EXPECT_GE(held_ticks, 20u);
    EXPECT_EQ(jumped_while_held, 0u);
}
