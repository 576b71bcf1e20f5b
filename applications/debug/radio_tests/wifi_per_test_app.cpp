// The Wi-Fi packet-error-rate test's application thread; see radio_tests.h.
#include <stdlib.h>

#include <atomic>
#include <iterator>

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "per_cli_session.h"
#include "per_test_control.h"
#include "per_test_screen.h"
#include "radio_tests.h"

namespace {

// Log tag for the application's own messages; the session logs under kCliTag instead.
constexpr char kTag[] = "WifiPerTest";
constexpr char kCliTag[] = "WifiPerCli";
// How long wifi_per_cli_start waits, after sending "wifi_rf_test", for the session to report that
// it started; if it times out the start fails and handle_start tears the session down.
constexpr uint32_t kStartTimeoutMs = 5000;
// wifi_per_cli_stop sleeps this long after "tx_stop" and then kExitWaitMs after "exit", so every
// stop blocks the calling thread for about 1.5 s.
constexpr uint32_t kTxStopWaitMs = 1000;
constexpr uint32_t kExitWaitMs = 500;

// The values sent on the next start. mode_work and rate point at keys of the constant tables
// below, which live for the whole program, so the struct owns nothing; mode is 0 for Tx and 1 for
// Rx.
typedef struct {
    const char* mode_work;
    uint8_t mode;
    uint8_t channel;
    const char* rate;
    uint8_t tx_power;
} WifiPerCliSettings;

// The texts of Mode Work and Rate are sent as they are; the values are the choices' places.
constexpr VarItemKeyValue kModeWork[] = {
    {"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4}};
constexpr VarItemKeyValue kMode[] = {{"Tx", 0}, {"Rx", 1}};
// The keys are the channel centre frequencies in MHz that the list shows; the values are the
// channel numbers 1 to 14 that go out with "set_channel".
constexpr VarItemKeyValue kChannel[] = {
    {"2412", 1}, {"2417", 2}, {"2422", 3},  {"2427", 4},  {"2432", 5},  {"2437", 6},  {"2442", 7},
    {"2447", 8}, {"2452", 9}, {"2457", 10}, {"2462", 11}, {"2467", 12}, {"2472", 13}, {"2484", 14}};
// The value is sent with "set_power"; "Max Power" sends 127, which is also the starting power.
constexpr VarItemKeyValue kPower[] = {
    {"2dBm", 2},   {"3dBm", 3},   {"4dBm", 4},   {"5dBm", 5},   {"6dBm", 6},   {"7dBm", 7},
    {"8dBm", 8},   {"9dBm", 9},   {"10dBm", 10}, {"11dBm", 11}, {"12dBm", 12}, {"13dBm", 13},
    {"14dBm", 14}, {"15dBm", 15}, {"16dBm", 16}, {"17dBm", 17}, {"18dBm", 18}, {"Max Power", 127}};
// Only the key text goes out with "set_rate"; each value equals the entry's place in the array.
constexpr VarItemKeyValue kRate[] = {
    {"1", 0},        {"2", 1},          {"5.5", 2},          {"11", 3},       {"6", 4},
    {"9", 5},        {"12", 6},         {"18", 7},           {"24", 8},       {"36", 9},
    {"48", 10},      {"54", 11},        {"MCS0", 12},        {"MCS1", 13},    {"MCS2", 14},
    {"MCS3", 15},    {"MCS4", 16},      {"MCS5", 17},        {"MCS6", 18},    {"MCS7", 19},
    {"MCS7_SG", 20}, {"802.11b_1", 21}, {"802.11b_5.5", 22}, {"802.11g", 23}, {"802.11n", 24}};
// Used both as an index into kRate and as the Rate selector's position; the two agree only because
// every kRate value equals its place.
constexpr uint32_t kDefaultRate = 4;  // "6"

// One calloc'd block per run; cli is non-null exactly while a session is open, since end_session
// clears it after freeing.
struct WifiPerTest {
    PerTestControl control;
    PerTestScreen screen;
    WifiPerCliSettings settings;
    CliCommandSlCli* cli;
};

// ---- The settings, changed in "Gui".

template <size_t N>
const VarItemKeyValue& chosen(VarItem* item, void* context, const VarItemKeyValue (&pairs)[N],
                              const char* what, bool log_value = true) {
    // N is deduced from the array, so the count handed to per_test_control_choice always matches
    // the table.
    const auto* test = static_cast<WifiPerTest*>(context);
    return per_test_control_choice(&test->control, item, pairs, N, what, log_value);
}

WifiPerCliSettings& settings(void* context) {
    return static_cast<WifiPerTest*>(context)->settings;
}

void on_mode_work(VarItem* item, void* context) {
    // The key pointer is kept because the key text is sent as it is with "set_mode".
    settings(context).mode_work = chosen(item, context, kModeWork, "Mode work", false).key;
}

void on_mode(VarItem* item, void* context) {
    // Only 0 or 1 can come from kMode; wifi_per_cli_start checks this before choosing tx_start or
    // rx.
    settings(context).mode =
        static_cast<uint8_t>(chosen(item, context, kMode, "Mode", false).value);
}

void on_channel(VarItem* item, void* context) {
    settings(context).channel =
        static_cast<uint8_t>(chosen(item, context, kChannel, "Channel").value);
}

void on_power(VarItem* item, void* context) {
    settings(context).tx_power = static_cast<uint8_t>(chosen(item, context, kPower, "Power").value);
}

void on_rate(VarItem* item, void* context) {
    // As with Mode Work, the key text itself is kept and sent.
    settings(context).rate = chosen(item, context, kRate, "Rate", false).key;
}

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    return per_test_control_on_input(&static_cast<WifiPerTest*>(context)->control, event);
}

// ---- The session, one a run.

void update_status(WifiPerTest* test) {
    // Called before any command is sent, again once the commands are out, and by on_counters from
    // the session's worker whenever the counters change.
    const long rssi = per_cli_session_counter(test->cli, PerCounterRssi);
    const long crc_fail = per_cli_session_counter(test->cli, PerCounterCrcFailCnt);
    const long crc_pass = per_cli_session_counter(test->cli, PerCounterCrcPassCnt);
    vesk_log_debug(kTag, "Status: Rssi %ld CrcFallCnt %ld CrcPassCnt %ld", rssi, crc_fail,
                   crc_pass);
    // The lock is needed because this also runs on the session's worker thread, not only on the
    // application's thread.
    gui_lock(test->screen.gui);
    label_set_text_fmt(test->screen.label_status, "Rssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld", rssi,
                       crc_fail, crc_pass);
    gui_unlock(test->screen.gui);
}

// In the session's worker.
void on_counters(void* context) {
    update_status(static_cast<WifiPerTest*>(context));
}

// In the session's event-loop thread.
void on_broken(void* context) {
    // Only raises PerTestEventBroken; the actual handling runs later in handle_broken on the
    // application's thread.
    vesk_event_loop_set_custom_event(static_cast<WifiPerTest*>(context)->control.event_loop,
                                     PerTestEventBroken);
}

// A template with a null context; wifi_per_cli_start copies it and sets the context to the running
// test.
const PerCliSessionConfig kSessionConfig = {kCliTag,     "WiFi_CLI_Worker", "WiFi_CLI_event_loop",
                                            on_counters, on_broken,         nullptr};

void end_session(WifiPerTest* test) {
    // Clearing the pointer keeps handle_exit and the end of wifi_per_per_test_app from stopping
    // the same session twice.
    per_cli_session_free(test->cli);
    test->cli = nullptr;
}

bool wifi_per_cli_start(WifiPerTest* test) {
    PerCliSessionConfig config = kSessionConfig;
    config.context = test;
    // A null result means no session was opened; handle_start then sees a null cli and skips
    // wifi_per_cli_stop.
    test->cli = per_test_control_open_session(&test->control, &test->screen, &config);
    if (test->cli == nullptr) return false;
    update_status(test);
    (void)per_cli_session_send(test->cli, "%s", "wifi_rf_test");
    // The results of the sends are ignored; after the session opens, only this wait can make the
    // start fail.
    if (!per_cli_session_wait_started(test->cli, kStartTimeoutMs)) return false;
    // The order is power, rate, channel, mode work, and only then the start command for the chosen
    // direction.
    const WifiPerCliSettings& s = test->settings;
    (void)per_cli_session_send(test->cli, "%s %d", "set_power", s.tx_power);
    (void)per_cli_session_send(test->cli, "%s %s", "set_rate", s.rate);
    (void)per_cli_session_send(test->cli, "%s %d", "set_channel", s.channel);
    (void)per_cli_session_send(test->cli, "%s %s", "set_mode", s.mode_work);
    // vesk_check halts the system if mode is anything but Tx or Rx.
    vesk_check(s.mode <= 1);  // the list offers Tx and Rx only
    // Tx starts transmitting; Rx sends the "rx" command with its fixed argument.
    if (s.mode == 0) {
        (void)per_cli_session_send(test->cli, "%s", "tx_start");
    } else {
        (void)per_cli_session_send(test->cli, "%s 1000", "rx");
    }
    update_status(test);
    return true;
}

void wifi_per_cli_stop(WifiPerTest* test) {
    (void)per_cli_session_send(test->cli, "%s", "tx_stop");
    // "tx_stop" is sent even after an Rx run; both delays give the other side time to act before
    // the session is freed.
    vesk_delay_ms(kTxStopWaitMs);
    (void)per_cli_session_send(test->cli, "%s", "exit");
    vesk_delay_ms(kExitWaitMs);
    vesk_log_info(kCliTag, "End APP");
    end_session(test);
}

// ---- The custom events, in the application's thread.

void handle_start(WifiPerTest* test) {
    // Returns early, doing nothing, unless per_test_control_expect accepts a Start event for the
    // Loading state.
    if (!per_test_control_expect(&test->control, PerTestEventStart, PerTestStateLoading)) return;
    per_test_screen_set_title(&test->screen, "WifiPerTest");
    if (!wifi_per_cli_start(test)) {
        vesk_log_error(kTag, "Start test failed");
        // If the session opened but never reported that it started, cli is still set, so the full
        // stop sequence runs before the state goes back to Stop.
        if (test->cli != nullptr) wifi_per_cli_stop(test);
        per_test_control_set_state(&test->control, PerTestStateStop);
        return;
    }
    vesk_log_info(kTag, "Start test");
    per_test_control_show_running(&test->control, &test->screen);
}

void handle_stop(WifiPerTest* test) {
    if (!per_test_control_expect(&test->control, PerTestEventStop, PerTestStateRunning)) return;
    // The state stays Stoping for the whole blocking stop sequence, until
    // per_test_control_show_stopped runs.
    per_test_control_set_state(&test->control, PerTestStateStoping);
    vesk_log_info(kTag, "Stop test");
    wifi_per_cli_stop(test);
    per_test_control_show_stopped(&test->control, &test->screen);
}

void handle_broken(WifiPerTest* test) {
    // Passes the address of cli rather than its value, so the control is handed the session
    // pointer itself.
    per_test_control_session_lost(&test->control, &test->screen, &test->cli);
}

void handle_exit(WifiPerTest* test) {
    // Exit is ignored unless the control's exit_on_back flag is set.
    if (!test->control.exit_on_back) return;
    if (test->cli != nullptr) {
        vesk_log_info(kTag, "Stop test");
        wifi_per_cli_stop(test);
        per_test_control_set_state(&test->control, PerTestStateStop);
    }
    vesk_event_loop_stop(test->control.event_loop);
}

void on_custom_event(uint32_t events, void* context) {
    auto* test = static_cast<WifiPerTest*>(context);
    // Several bits can arrive in one mask: Broken goes first, so a Start or Stop in the same batch
    // sees the lost session, and Exit goes last.
    if (events & PerTestEventBroken) handle_broken(test);
    if (events & PerTestEventStart) handle_start(test);
    if (events & PerTestEventStop) handle_stop(test);
    if (events & PerTestEventExit) handle_exit(test);
}

// Mode Work and Mode keep their selectors' starting positions, which match the defaults burst and
// Tx; Channel and Power are placed from the settings' values, and Rate by its position.
void add_items(WifiPerTest* test) {
    VarItemList* list = test->screen.var_list;
    const WifiPerCliSettings& s = test->settings;
    var_item_list_add_selector_key_value(list, "Mode Work", nullptr, kModeWork,
                                         std::size(kModeWork), on_mode_work, test);
    var_item_list_add_selector_key_value(list, "Mode", nullptr, kMode, std::size(kMode), on_mode,
                                         test);
    VarItem* item = var_item_list_add_selector_key_value(list, "Channel", nullptr, kChannel,
                                                         std::size(kChannel), on_channel, test);
    var_item_set_value_key_value(item, kChannel, s.channel);
    item = var_item_list_add_selector_key_value(list, "Power", nullptr, kPower, std::size(kPower),
                                                on_power, test);
    var_item_set_value_key_value(item, kPower, s.tx_power);
    item = var_item_list_add_selector_key_value(list, "Rate", nullptr, kRate, std::size(kRate),
                                                on_rate, test);
    var_item_set_value(item, static_cast<int32_t>(kDefaultRate));
}

}  // namespace

int32_t wifi_per_test_app(void* context) {
    (void)context;
    // calloc zeroes the block, so cli starts null and every control field not set below is zero.
    auto* test = static_cast<WifiPerTest*>(calloc(1, sizeof(WifiPerTest)));
    vesk_check(test != nullptr);
    // Defaults: burst, Tx, channel 1 ("2412"), rate "6" and power 127 ("Max Power").
    test->settings = {kModeWork[0].key, 0, 1, kRate[kDefaultRate].key, 127};
    test->control.tag = kTag;
    per_test_control_set_state(&test->control, PerTestStateStop);
    test->control.event_loop = vesk_event_loop_alloc();
    vesk_event_loop_set_custom_event_callback(test->control.event_loop, on_custom_event, test);
    per_test_screen_alloc(&test->screen, "WifiPerTest", on_input, test);
    // Items are added to the list under the GUI lock, like every other change to the screen.
    gui_lock(test->screen.gui);
    add_items(test);
    gui_unlock(test->screen.gui);

    // Blocks until vesk_event_loop_stop is called, in handle_exit or on the loader's exit signal.
    vesk_event_loop_run(test->control.event_loop);

    // A loader's exit signal stops the loop in any state: the session ends here then.
    if (test->cli != nullptr) wifi_per_cli_stop(test);
    // By this point the session has ended, either here or earlier in a handler.
    per_test_screen_free(&test->screen);
    vesk_event_loop_free(test->control.event_loop);
    free(test);
    return 0;
}
