// The input service on the manual clock, without the link: its loop runs in "InputSrv" as on the
// device, the test injects keys through the service's calls and the co-processor's payloads
// through the channel's receiver, and moves time itself. Every published event is recorded with
// the tick it came at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <input.h>
#include <input_cli.h>
#include <input_i.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/state.h>
#include <vesk/core/thread.h>

#include "cli_session_support.h"
#include "firmware_test_support.h"
#include "log_capture_support.h"

namespace {

// One published event as the recorder stores it; defaulted equality lets whole lists be compared
// against a script's expectation field by field.
struct Recorded {
    // Measured from Recorder::start, so a script's times need no offset: a press injected right
    // after start records as 0.
    uint32_t at;  // ticks since the script's start
    InputKey key;
    InputType type;
    uint8_t source;
    uint32_t sequence;
    bool operator==(const Recorded&) const = default;
};

// Printed by gtest when a list comparison fails, so a mismatch shows the tick, names, source and
// sequence of each event.
std::ostream& operator<<(std::ostream& out, const Recorded& r) {
    return out << "{" << r.at << " " << input_key_name_or_null(r.key) << " "
               << input_type_name_or_null(r.type) << " src " << int(r.source) << " seq "
               << r.sequence << "}";
}

// A fixed buffer filled from the pubsub callback; events past kMax are silently not stored, so a
// runaway publisher shows up as a mismatch rather than an overflow.
struct Recorder {
    static constexpr size_t kMax = 4096;
    Recorded events[kMax];
    size_t count = 0;
    uint32_t start = 0;
    // Copies only the first count entries, the ones actually written for this run.
    std::vector<Recorded> list() const { return {events, events + count}; }
    // Runs in the publisher's context each time an event is published; stamps it with the tick it
    // arrived at, relative to start.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Recorder*>(context);
        const auto* e = static_cast<const InputEvent*>(message);
        if (self->count < kMax)
            self->events[self->count++] = {vesk_get_tick() - self->start, e->key, e->type,
                                           e->sequence_source, e->sequence_number};
    }
};

// Global so the captureless callback and the test can share it; run_input resets its count before
// each run.
Recorder g_recorder;
vesk_test::LogCapture g_log;

// The service's start-up without the link: the object, both records, the loop.
int32_t input_service_without_link(void*) {
    // The records are created before the loop runs, so opening either record reaches an object
    // whose pubsub and loop already exist.
    Input* input = input_alloc();
    vesk_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    vesk_record_create(RECORD_INPUT, input);
    vesk_event_loop_run(input->event_loop);
    return 0;
}

// Runs `body` with the service started and the recorder subscribed: on the manual clock, which
// only the body moves, or on the virtual clock, which jumps whenever every thread waits (for the
// command's sessions, which poll their pipe tick by tick).
template <typename F>
void run_input(F&& body, VeskPortClock clock = VeskPortClockManual) {
    using Callable = std::remove_reference_t<F>;
    // The lambdas handed to the firmware capture nothing, so the body is reached through this
    // static, one per body type; it stays valid only while run_input is on the stack.
    static Callable* g_body;
    g_body = &body;
    // Both globals outlive a test, so their contents from the previous run are cleared here.
    g_recorder.count = 0;
    g_log.size = 0;
    vesk_test::FirmwareConfig config;
    config.clock = clock;
    config.log_to_stderr = false;
    // The log handler is added before the scheduler starts so messages from the service's first
    // moments are captured; Debug level keeps every message.
    config.before_scheduler = [] {
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        vesk_log_set_level(VeskLogLevelDebug);
    };
    vesk_test::run_firmware(
        [] {
            VeskThread* service =
                vesk_thread_alloc_service("InputSrv", 1024, input_service_without_link, nullptr);
            vesk_thread_start(service);
            // Opened after the service thread is started, since that thread creates both records.
            auto* pubsub = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
            vesk_pubsub_subscribe(pubsub, Recorder::on_event, &g_recorder);
            auto* input = static_cast<Input*>(vesk_record_open(RECORD_INPUT));
            // Taken after subscribing and just before the body, so every recorded `at` counts from
            // the body's first step.
            g_recorder.start = vesk_get_tick();
            (*g_body)(input);
        },
        config);
}

// ---- Scripts of requests against the events they must give.

enum class Act : uint8_t { Press, Release, Toggle, Payload };

// `at` is absolute ticks from the script's start; `key` is unused for payload steps and `payload`
// is used only by them.
struct Step {
    uint32_t at;
    Act act;
    InputKey key;
    std::vector<uint8_t> payload;
};

// `end` is the tick the script runs to after its last step; it must not be earlier than the last
// step's `at`, or the final advance wraps around.
struct Script {
    const char* name;
    std::vector<Step> steps;
    uint32_t end;
    std::vector<Recorded> expected;
};

constexpr InputKey Ok = InputKeyOk;
constexpr InputKey Back = InputKeyBack;
constexpr InputType P = InputTypePress;
constexpr InputType R = InputTypeRelease;
constexpr InputType S = InputTypeShort;
constexpr InputType L = InputTypeLong;
constexpr InputType Rp = InputTypeRepeat;

// Device 0 is a button: byte 2 picks the button (0 Ok, 1 Back, 2 Start in the scripts), byte 3 is
// the action, where 0 is a press and any other value a release.
std::vector<uint8_t> button(uint8_t b, uint8_t action) {
    return {0, 0, b, action};
}
// Device 1 is the switch, its position in byte 2; the scripts map 3 to Apps, 0 to Vorn and 4 to
// Settings.
std::vector<uint8_t> switch_to(uint8_t position) {
    return {1, 0, position, 0};
}
// Device 2 is the encoder, the delta little-endian in bytes 2 and 3: -5 becomes 0xFFFB, giving FB
// FF; 300 becomes 0x012C, giving 2C 01.
std::vector<uint8_t> encoder(int16_t delta) {
    const auto d = static_cast<uint16_t>(delta);
    return {2, 0, static_cast<uint8_t>(d & 0xFF), static_cast<uint8_t>(d >> 8)};
}

// Timing the scripts pin down: Long comes 300 ticks after a press and Repeat every 150 after that
// (300, 450, 600); a release before 300 gives Short then Release, one at 300 or later gives only
// Release. Each press takes the next sequence number, source 0, and its later events keep it. In
// the encoder script only the sign picks the key and each message is one whole press; 0 comes out
// as Down.
const Script kScripts[] = {
    {"HundredMillisecondHold",
     {{0, Act::Press, Ok, {}}, {100, Act::Release, Ok, {}}},
     400,
     {{0, Ok, P, 0, 1}, {100, Ok, S, 0, 1}, {100, Ok, R, 0, 1}}},
    {"SevenHundredMillisecondHold",
     {{0, Act::Press, Ok, {}}, {700, Act::Release, Ok, {}}},
     1000,
     {{0, Ok, P, 0, 1},
      {300, Ok, L, 0, 1},
      {450, Ok, Rp, 0, 1},
      {600, Ok, Rp, 0, 1},
      {700, Ok, R, 0, 1}}},
    {"ReleaseJustBeforeTheLongIsShort",
     {{0, Act::Press, Back, {}}, {299, Act::Release, Back, {}}},
     600,
     {{0, Back, P, 0, 1}, {299, Back, S, 0, 1}, {299, Back, R, 0, 1}}},
    {"ToggleIsAWholeShortPressAtOnce",
     {{10, Act::Toggle, InputKeyLeft, {}}},
     400,
     {{10, InputKeyLeft, P, 0, 1}, {10, InputKeyLeft, S, 0, 1}, {10, InputKeyLeft, R, 0, 1}}},
    {"CoprocessorButtonPressAndRelease",
     {{0, Act::Payload, Ok, button(0, 0)}, {50, Act::Payload, Ok, button(0, 1)}},
     400,
     {{0, Ok, P, 0, 1}, {50, Ok, S, 0, 1}, {50, Ok, R, 0, 1}}},
    {"AnyActionButPressIsARelease",
     {{0, Act::Payload, Ok, button(2, 0)}, {20, Act::Payload, Ok, button(2, 7)}},
     400,
     {{0, InputKeyStart, P, 0, 1}, {20, InputKeyStart, S, 0, 1}, {20, InputKeyStart, R, 0, 1}}},
    {"SwitchThreeIsTheAppsKey",
     {{0, Act::Payload, Ok, switch_to(3)}},
     400,
     {{0, InputKeyApps, P, 0, 1}, {0, InputKeyApps, S, 0, 1}, {0, InputKeyApps, R, 0, 1}}},
    {"EncoderStepsAreUpOrDownOncePerMessage",
     {{0, Act::Payload, Ok, encoder(7)},
      {10, Act::Payload, Ok, encoder(0)},
      {20, Act::Payload, Ok, encoder(-5)},
      {30, Act::Payload, Ok, encoder(300)}},
     400,
     {{0, InputKeyUp, P, 0, 1},
      {0, InputKeyUp, S, 0, 1},
      {0, InputKeyUp, R, 0, 1},
      {10, InputKeyDown, P, 0, 2},
      {10, InputKeyDown, S, 0, 2},
      {10, InputKeyDown, R, 0, 2},
      {20, InputKeyDown, P, 0, 3},
      {20, InputKeyDown, S, 0, 3},
      {20, InputKeyDown, R, 0, 3},
      {30, InputKeyUp, P, 0, 4},
      {30, InputKeyUp, S, 0, 4},
      {30, InputKeyUp, R, 0, 4}}},
    {"TwoKeysHeldTogetherKeepTheirOwnNumbers",
     {{0, Act::Press, Ok, {}},
      {100, Act::Press, Back, {}},
      {200, Act::Release, Ok, {}},
      {500, Act::Release, Back, {}}},
     700,
     {{0, Ok, P, 0, 1},
      {100, Back, P, 0, 2},
      {200, Ok, S, 0, 1},
      {200, Ok, R, 0, 1},
      {400, Back, L, 0, 2},
      {500, Back, R, 0, 2}}},
    // A release and a new press of a held key served in one turn: the held press ends first
    // (Release with its own number), and the new press counts its ticks from its own start.
    {"ReleaseAndPressMergedWhileHeldEndTheHeldPressFirst",
     {{0, Act::Press, Ok, {}}, {400, Act::Toggle, Ok, {}}, {650, Act::Release, Ok, {}}},
     1000,
     {{0, Ok, P, 0, 1},
      {300, Ok, L, 0, 1},
      {400, Ok, R, 0, 1},
      {400, Ok, P, 0, 2},
      {650, Ok, S, 0, 2},
      {650, Ok, R, 0, 2}}},
    // The co-processor's messages quicker than the loop's turns: each is one change, served in
    // order; a release of a key no longer held publishes nothing.
    {"QuickCoprocessorTapsKeepEveryPressAndRelease",
     {{0, Act::Payload, Ok, button(0, 0)},
      {0, Act::Payload, Ok, button(0, 1)},
      {0, Act::Payload, Ok, button(0, 0)},
      {0, Act::Payload, Ok, button(0, 1)},
      {5, Act::Payload, Ok, button(1, 0)},
      {5, Act::Payload, Ok, button(1, 1)},
      {5, Act::Payload, Ok, button(1, 1)}},
     400,
     {{0, Ok, P, 0, 1},
      {0, Ok, S, 0, 1},
      {0, Ok, R, 0, 1},
      {0, Ok, P, 0, 2},
      {0, Ok, S, 0, 2},
      {0, Ok, R, 0, 2},
      {5, Back, P, 0, 3},
      {5, Back, S, 0, 3},
      {5, Back, R, 0, 3}}},
    {"AReleaseOfAKeyNotHeldIsNoEvent",
     {{0, Act::Release, Ok, {}}, {10, Act::Payload, Ok, button(0, 1)}},
     100,
     {}},
};

class InputTiming : public ::testing::TestWithParam<Script> {};

// The script is held in a static because the body lambda captures nothing.
TEST_P(InputTiming, ScriptGivesExactlyItsEvents) {
    static const Script* script;
    script = &GetParam();
    run_input([](Input* input) {
        uint32_t now = 0;
        for (const Step& step : script->steps) {
            // Time moves only when the next step is later, so steps sharing a tick are all
            // injected before the loop gets a turn.
            if (step.at > now) vesk_port_advance(step.at - now);
            now = step.at;
            switch (step.act) {
                case Act::Press:
                    input_key_press(input, step.key);
                    break;
                case Act::Release:
                    input_key_release(input, step.key);
                    break;
                case Act::Toggle:
                    input_key_toggle(input, step.key);
                    break;
                case Act::Payload:
                    input_coproc_rx(step.payload.data(), step.payload.size(), input);
                    break;
            }
        }
        // Runs to the script's end so that Long and Repeat events due after the last step are
        // published and recorded.
        vesk_port_advance(script->end - now);
    });
    // Whole-list equality: an extra, missing or reordered event fails, as does a wrong tick.
    EXPECT_EQ(g_recorder.list(), script->expected);
}

// Each script's name becomes its test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Scripts, InputTiming, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The switch's position.

struct Positions {
    static constexpr size_t kMax = 16;
    uint8_t seen[kMax];
    size_t count = 0;
    // Receives the switch state's byte on each change; positions past kMax are not stored.
    static void on_change(const void* value, void* context) {
        auto* self = static_cast<Positions*>(context);
        if (self->count < kMax) self->seen[self->count++] = *static_cast<const uint8_t*>(value);
    }
};

TEST(InputSwitch, UnknownUntilTheFirstReportThenEachPositionPressed) {
    static Positions positions;
    positions.count = 0;
    static uint8_t before_report;
    run_input([](Input* input) {
        // Read before any report arrives; the expected value is InputSwitchPositionMAX, meaning
        // not yet known.
        vesk_state_get(input_get_switch_pos(input), &before_report);
        // Subscribing delivers the current value at once, which is why four changes are expected
        // for three moves.
        vesk_state_subscribe(input_get_switch_pos(input), Positions::on_change, &positions);
        const std::vector<uint8_t> three = switch_to(3);
        input_coproc_rx(three.data(), three.size(), input);
        vesk_port_advance(10);
        // A switch key's release leaves the position as it is; a press of another sets it.
        input_key_release(input, InputKeyVorn);
        vesk_port_advance(10);
        input_key_press(input, InputKeyVorn);
        vesk_port_advance(10);
        // Position 4 maps to Settings, the last change expected.
        const std::vector<uint8_t> settings = switch_to(4);
        input_coproc_rx(settings.data(), settings.size(), input);
        vesk_port_advance(10);
    });
    EXPECT_EQ(before_report, InputSwitchPositionMAX);
    ASSERT_EQ(positions.count, 4u);
    EXPECT_EQ(positions.seen[0], InputSwitchPositionMAX);  // at once, on subscribing
    EXPECT_EQ(positions.seen[1], InputSwitchPositionApps);
    EXPECT_EQ(positions.seen[2], InputSwitchPositionVorn);
    EXPECT_EQ(positions.seen[3], InputSwitchPositionSettings);
}

// ---- Malformed channel-0 payloads: logged, counted and dropped; the service goes on.

TEST(InputDecoder, MalformedPayloadsAreLoggedCountedAndDropped) {
    // Statics so the captureless body can hand values back to the assertions.
    static uint32_t dropped, ignored;
    run_input([](Input* input) {
        // Only 4-byte payloads are decoded: 3 and 5 bytes are dropped; button 3 and position 5 are
        // out of range and dropped; device 3 is unknown and counted as ignored rather than
        // dropped, giving 4 dropped and 1 ignored.
        const uint8_t three[3] = {0, 0, 0};
        const uint8_t five[5] = {0, 0, 0, 0, 0};
        const uint8_t no_such_button[4] = {0, 0, 3, 0};
        const uint8_t no_such_position[4] = {1, 0, 5, 0};
        const uint8_t no_such_device[4] = {3, 0, 0, 0};
        input_coproc_rx(three, sizeof three, input);
        input_coproc_rx(five, sizeof five, input);
        input_coproc_rx(no_such_button, sizeof no_such_button, input);
        input_coproc_rx(no_such_position, sizeof no_such_position, input);
        input_coproc_rx(no_such_device, sizeof no_such_device, input);
        vesk_port_advance(10);
        // A valid tap after the bad payloads takes sequence number 1, showing that none of them
        // consumed a number or stopped the loop.
        const std::vector<uint8_t> tap = switch_to(0);
        input_coproc_rx(tap.data(), tap.size(), input);
        vesk_port_advance(10);
        dropped = input->payloads_dropped;
        ignored = input->payloads_ignored;
    });
    EXPECT_EQ(dropped, 4u);
    EXPECT_EQ(ignored, 1u);
    const std::vector<Recorded> expected = {
        {10, InputKeyVorn, P, 0, 1}, {10, InputKeyVorn, S, 0, 1}, {10, InputKeyVorn, R, 0, 1}};
    EXPECT_EQ(g_recorder.list(), expected);
    const std::string log = g_log.text();
    // This search includes the level and tag prefix and the colour reset, so it also checks the
    // message is a warning from Input; the out-of-range messages show payload bytes 2 and 3 in
    // hex.
    EXPECT_NE(log.find("[W][Input] \x1b[0mInput message of 3 bytes, dropped"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Input message of 5 bytes, dropped"), std::string::npos) << log;
    EXPECT_NE(log.find("Input message out of range (device 0, 03 00), dropped"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Input message out of range (device 1, 05 00), dropped"), std::string::npos)
        << log;
}

TEST(InputNames, EveryKeyAndTypeByNameAndBack) {
    // Listed in enum order, so keys[k] must be the name of key k.
    const char* keys[] = {"InputKeyUp",     "InputKeyDown", "InputKeyRight", "InputKeyLeft",
                          "InputKeyOk",     "InputKeyBack", "InputKeyStart", "InputKeyVorn",
                          "InputKeyCustom", "InputKeyOff",  "InputKeyApps",  "InputKeySettings"};
    for (uint8_t k = 0; k < InputKeyMAX; ++k) {
        EXPECT_STREQ(input_get_key_name(static_cast<InputKey>(k)), keys[k]);
        InputKey back;
        ASSERT_TRUE(input_key_from_name(keys[k], &back));
        EXPECT_EQ(back, k);
    }
    const char* types[] = {"InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong",
                           "InputTypeRepeat"};
    for (uint8_t t = 0; t < InputTypeMAX; ++t)
        EXPECT_STREQ(input_get_type_name(static_cast<InputType>(t)), types[t]);
    InputKey key;
    // Lookup by name is exact: case differences and trailing spaces both fail.
    EXPECT_FALSE(input_key_from_name("inputkeyok", &key));
    EXPECT_FALSE(input_key_from_name("InputKeyOk ", &key));
}

TEST(InputNamesDeathTest, AKeyOutOfRangeIsABrokenInvariant) {
    // Each call runs in a child process that must die with the check's message.
    EXPECT_DEATH(vesk_test::run_firmware([] { input_get_key_name(InputKeyMAX); }),
                 "vesk_check failed");
    EXPECT_DEATH(vesk_test::run_firmware([] { input_get_type_name(InputTypeMAX); }),
                 "vesk_check failed");
}

// ---- The command.

vesk_test::CliTranscript g_cli;

// Matched byte for byte, CRLF line ends and tabs included.
constexpr char kUsage[] =
    "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n"
    "\tsend <key> <type> - Inject input\r\n";

// The virtual clock is needed because the session polls its pipe tick by tick; the 500 ms delay
// gives the service time to publish anything further.
TEST(InputCommand, SendPublishesOneEventWithoutTiming) {
    run_input(
        [](Input*) {
            vesk_test::CliSession session(&g_cli, input_cli_command,
                                          "send InputKeyOk InputTypeShort");
            session.finish();
            vesk_delay_ms(500);
        },
        VeskPortClockVirtual);
    EXPECT_EQ(g_cli.text(), "");
    // A sent event is published alone with sequence number 0: no Press or Release around it, and
    // no Long however long the wait.
    const std::vector<Recorded> expected = {{0, Ok, S, 0, 0}};
    EXPECT_EQ(g_recorder.list(), expected);
}

TEST(InputCommand, MissingOrUnknownWordsPrintTheUsage) {
    // One flag per argument line; the array's size must match args.
    static bool usage[6];
    run_input(
        [](Input*) {
            const char* args[] = {"",
                                  "send",
                                  "send InputKeyOk",
                                  "send InputKeyOk InputTypeHold",
                                  "send Ok InputTypeShort",
                                  "listen"};
            for (size_t i = 0; i < std::size(args); ++i) {
                vesk_test::CliSession session(&g_cli, input_cli_command, args[i]);
                session.finish();
                usage[i] = g_cli.view() == kUsage;
            }
        },
        VeskPortClockVirtual);
    for (size_t i = 0; i < std::size(usage); ++i) EXPECT_TRUE(usage[i]) << i;
    // None of the malformed commands published anything.
    EXPECT_EQ(g_recorder.count, 0u);
}

TEST(InputCommand, DumpPrintsOneLinePerEventAndStopsOnCtrlC) {
    static bool shown, stopped;
    run_input(
        [](Input* input) {
            vesk_test::CliSession session(&g_cli, input_cli_command, "dump");
            // The toggle comes only after the prompt is shown, so the dump's output includes the
            // whole press.
            session.wait_for("Press CTRL+C to stop\r\n");
            input_key_toggle(input, InputKeyBack);
            shown = session.wait_for(
                "key: InputKeyBack type: InputTypePress\r\n"
                "key: InputKeyBack type: InputTypeShort\r\n"
                "key: InputKeyBack type: InputTypeRelease\r\n");
            // 0x03 is CTRL+C; the session must end within 300 ms of it.
            session.send("\x03");
            stopped = !session.still_running_after(300);
        },
        VeskPortClockVirtual);
    EXPECT_TRUE(shown) << g_cli.text();
    EXPECT_TRUE(stopped);
}

// A dump whose session stops reading: its pipe fills, then its queue; the service drops the
// dump's events and goes on serving every other subscriber; the session's end unsubscribes.
struct Counter {
    // Atomic because it is incremented from the publishing thread and read from the body's.
    std::atomic<uint32_t> events{0};
    static void on_event(const void*, void* context) { ++static_cast<Counter*>(context)->events; }
};

TEST(InputCommand, AStalledDumpNeitherBlocksTheServiceNorItsOwnUnsubscribe) {
    static Counter second;
    second.events = 0;
    static bool ended;
    static uint32_t counted;
    run_input(
        [](Input* input) {
            vesk_test::CliSession::Options small;
            // A small pipe fills after a few lines, so the dump soon stops being able to write.
            small.pipe_capacity = 64;
            vesk_test::CliSession session(&g_cli, input_cli_command, "dump", small);
            auto* pubsub = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
            vesk_pubsub_subscribe(pubsub, Counter::on_event, &second);
            // The host never reads: 200 whole presses, 600 events.
            for (int i = 0; i < 200; ++i) {
                // Each toggle is three events; the 5 ms delay lets the service serve every toggle
                // before the next.
                input_key_toggle(input, InputKeyOk);
                vesk_delay_ms(5);
            }
            // Read before hanging up: all 600 events must have reached this other subscriber
            // despite the stalled dump.
            counted = second.events;
            // After hang-up the session must end within 500 ms, so its unsubscribe is not held up
            // by its full queue.
            session.hang_up();
            ended = !session.still_running_after(500);
            session.finish();
        },
        VeskPortClockVirtual);
    EXPECT_EQ(counted, 600u);
    EXPECT_TRUE(ended);
    // The service logs that it dropped the dump's events.
    EXPECT_NE(g_log.text().find("Dump dropped"), std::string::npos) << g_log.text();
}

}  // namespace
