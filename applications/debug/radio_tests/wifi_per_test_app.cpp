// The Wi-Fi packet-error-rate test's application thread; see radio_tests.h.
#include <stdlib.h>

#include <atomic>
#include <iterator>

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

#include "per_cli_session.h"
#include "per_test_screen.h"
#include "radio_tests.h"

namespace {

constexpr char kTag[] = "WifiPerTest";
constexpr char kCliTag[] = "WifiPerCli";
constexpr uint32_t kStartTimeoutMs = 5000;
constexpr uint32_t kTxStopWaitMs = 1000;
constexpr uint32_t kExitWaitMs = 500;

typedef enum : uint32_t {
    WifiPerTestEventExit = 1,
    WifiPerTestEventStart = 2,
    WifiPerTestEventStop = 4,
    WifiPerTestEventBroken = 8,  // the co-processor's command line went away
} WifiPerTestEvent;

typedef enum : uint8_t {
    WifiPerTestStateStop = 0,
    WifiPerTestStateLoading = 1,
    WifiPerTestStateRunning = 2,
    WifiPerTestStateStoping = 3,
} WifiPerTestState;

typedef struct {
    const char* mode_work;
    uint8_t mode;
    uint8_t channel;
    const char* rate;
    uint8_t tx_power;
} WifiPerCliSettings;

constexpr const char* kModeWork[] = {"burst", "continuous", "cw", "cw_low", "cw_high"};
constexpr const char* kMode[] = {"Tx", "Rx"};
constexpr VarItemKeyValue kChannel[] = {
    {"2412", 1}, {"2417", 2}, {"2422", 3},  {"2427", 4},  {"2432", 5},  {"2437", 6},  {"2442", 7},
    {"2447", 8}, {"2452", 9}, {"2457", 10}, {"2462", 11}, {"2467", 12}, {"2472", 13}, {"2484", 14}};
constexpr VarItemKeyValue kPower[] = {
    {"2dBm", 2},   {"3dBm", 3},   {"4dBm", 4},   {"5dBm", 5},   {"6dBm", 6},   {"7dBm", 7},
    {"8dBm", 8},   {"9dBm", 9},   {"10dBm", 10}, {"11dBm", 11}, {"12dBm", 12}, {"13dBm", 13},
    {"14dBm", 14}, {"15dBm", 15}, {"16dBm", 16}, {"17dBm", 17}, {"18dBm", 18}, {"Max Power", 127}};
constexpr const char* kRate[] = {
    "1",    "2",    "5.5",     "11",        "6",           "9",       "12",     "18",   "24",
    "36",   "48",   "54",      "MCS0",      "MCS1",        "MCS2",    "MCS3",   "MCS4", "MCS5",
    "MCS6", "MCS7", "MCS7_SG", "802.11b_1", "802.11b_5.5", "802.11g", "802.11n"};
constexpr uint32_t kDefaultRate = 4;  // "6"

struct WifiPerTest {
    VeskEventLoop* event_loop;
    PerTestScreen screen;
    bool exit_on_back;
    WifiPerCliSettings settings;
    std::atomic<WifiPerTestState> test_state;
    CliCommandSlCli* cli;
};

constexpr const char* kStateNames[] = {"Stop", "Loading", "Running", "Stoping"};

// Every change of the test's state, logged for the system tests.
void set_state(WifiPerTest* test, WifiPerTestState state) {
    test->test_state = state;
    vesk_log_debug(kTag, "State: %s", kStateNames[state]);
}

// ---- The settings, changed in "Gui".

template <typename T, size_t N>
const T& chosen(VarItem* item, const T (&table)[N]) {
    const int32_t index = var_item_get_value(item);
    vesk_check(index >= 0 && static_cast<size_t>(index) < N);
    return table[index];
}

void on_mode_work(VarItem* item, void* context) {
    const char* text = chosen(item, kModeWork);
    vesk_log_info(kTag, "Mode work set: %s", text);
    static_cast<WifiPerTest*>(context)->settings.mode_work = text;
}

void on_mode(VarItem* item, void* context) {
    vesk_log_info(kTag, "Mode set: %s", chosen(item, kMode));
    static_cast<WifiPerTest*>(context)->settings.mode =
        static_cast<uint8_t>(var_item_get_value(item));
}

void on_channel(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kChannel);
    vesk_log_info(kTag, "Channel set: %s", pair.key);
    vesk_log_info(kTag, "Channel value: %ld", static_cast<long>(pair.value));
    static_cast<WifiPerTest*>(context)->settings.channel = static_cast<uint8_t>(pair.value);
}

void on_power(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kPower);
    vesk_log_info(kTag, "Power set: %s", pair.key);
    vesk_log_info(kTag, "Power value: %ld", static_cast<long>(pair.value));
    static_cast<WifiPerTest*>(context)->settings.tx_power = static_cast<uint8_t>(pair.value);
}

void on_rate(VarItem* item, void* context) {
    const char* text = chosen(item, kRate);
    vesk_log_info(kTag, "Rate set: %s", text);
    static_cast<WifiPerTest*>(context)->settings.rate = text;
}

// ---- Keys, in "Gui".

bool on_input(const InputEvent* event, void* context) {
    auto* test = static_cast<WifiPerTest*>(context);
    const WifiPerTestState state = test->test_state;
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        if (state == WifiPerTestStateRunning) {
            vesk_event_loop_set_custom_event(test->event_loop, WifiPerTestEventStop);
        } else {
            test->exit_on_back = true;
            vesk_event_loop_set_custom_event(test->event_loop, WifiPerTestEventExit);
        }
        return true;
    }
    if (event->type == InputTypeLong && event->key == InputKeyStart) {
        if (state == WifiPerTestStateRunning) {
            vesk_event_loop_set_custom_event(test->event_loop, WifiPerTestEventStop);
            return true;
        }
        if (state == WifiPerTestStateStop) {
            set_state(test, WifiPerTestStateLoading);
            vesk_event_loop_set_custom_event(test->event_loop, WifiPerTestEventStart);
            return true;
        }
    }
    return state != WifiPerTestStateStop;
}

// ---- The session, one a run.

void update_status(WifiPerTest* test) {
    const long rssi = per_cli_session_counter(test->cli, PerCounterRssi);
    const long crc_fail = per_cli_session_counter(test->cli, PerCounterCrcFailCnt);
    const long crc_pass = per_cli_session_counter(test->cli, PerCounterCrcPassCnt);
    vesk_log_debug(kTag, "Status: Rssi %ld CrcFallCnt %ld CrcPassCnt %ld", rssi, crc_fail,
                   crc_pass);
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
    vesk_event_loop_set_custom_event(static_cast<WifiPerTest*>(context)->event_loop,
                                     WifiPerTestEventBroken);
}

const PerCliSessionConfig kSessionConfig = {kCliTag,     "WiFi_CLI_Worker", "WiFi_CLI_event_loop",
                                            on_counters, on_broken,         nullptr};

void end_session(WifiPerTest* test) {
    per_cli_session_free(test->cli);
    test->cli = nullptr;
}

bool wifi_per_cli_start(WifiPerTest* test) {
    PerCliSessionConfig config = kSessionConfig;
    config.context = test;
    PerCliSessionStatus status;
    test->cli = per_cli_session_alloc(&config, &status);
    if (test->cli == nullptr) {
        const char* text = per_cli_session_status_text(status);
        vesk_log_error(kTag, "%s", text);
        per_test_screen_set_title(&test->screen, text);
        return false;
    }
    update_status(test);
    (void)per_cli_session_send(test->cli, "%s", "wifi_rf_test");
    if (!per_cli_session_wait_started(test->cli, kStartTimeoutMs)) return false;
    const WifiPerCliSettings& s = test->settings;
    (void)per_cli_session_send(test->cli, "%s %d", "set_power", s.tx_power);
    (void)per_cli_session_send(test->cli, "%s %s", "set_rate", s.rate);
    (void)per_cli_session_send(test->cli, "%s %d", "set_channel", s.channel);
    (void)per_cli_session_send(test->cli, "%s %s", "set_mode", s.mode_work);
    vesk_check(s.mode <= 1);  // the list offers Tx and Rx only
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
    vesk_delay_ms(kTxStopWaitMs);
    (void)per_cli_session_send(test->cli, "%s", "exit");
    vesk_delay_ms(kExitWaitMs);
    vesk_log_info(kCliTag, "End APP");
    end_session(test);
}

void show_running(WifiPerTest* test, bool running) {
    gui_lock(test->screen.gui);
    per_test_screen_show_status(&test->screen, running);
    gui_unlock(test->screen.gui);
}

// ---- The custom events, in the application's thread.

void ignore(uint32_t event, WifiPerTestState state) {
    vesk_log_warn(kTag, "Event %lu ignored in state %u", static_cast<unsigned long>(event),
                  static_cast<unsigned>(state));
}

void handle_start(WifiPerTest* test) {
    if (test->test_state != WifiPerTestStateLoading) {
        ignore(WifiPerTestEventStart, test->test_state);
        return;
    }
    per_test_screen_set_title(&test->screen, "WifiPerTest");
    if (!wifi_per_cli_start(test)) {
        vesk_log_error(kTag, "Start test failed");
        if (test->cli != nullptr) wifi_per_cli_stop(test);
        set_state(test, WifiPerTestStateStop);
        return;
    }
    vesk_log_info(kTag, "Start test");
    show_running(test, true);
    set_state(test, WifiPerTestStateRunning);
}

void handle_stop(WifiPerTest* test) {
    if (test->test_state != WifiPerTestStateRunning) {
        ignore(WifiPerTestEventStop, test->test_state);
        return;
    }
    set_state(test, WifiPerTestStateStoping);
    vesk_log_info(kTag, "Stop test");
    wifi_per_cli_stop(test);
    show_running(test, false);
    set_state(test, WifiPerTestStateStop);
}

void handle_broken(WifiPerTest* test) {
    if (test->cli == nullptr) return;
    vesk_log_error(kTag, "Co-processor's command line lost");
    end_session(test);
    if (test->test_state == WifiPerTestStateRunning) {
        show_running(test, false);
        set_state(test, WifiPerTestStateStop);
    }
}

void handle_exit(WifiPerTest* test) {
    if (!test->exit_on_back) return;
    if (test->cli != nullptr) {
        vesk_log_info(kTag, "Stop test");
        wifi_per_cli_stop(test);
        set_state(test, WifiPerTestStateStop);
    }
    vesk_event_loop_stop(test->event_loop);
}

void on_custom_event(uint32_t events, void* context) {
    auto* test = static_cast<WifiPerTest*>(context);
    if (events & WifiPerTestEventBroken) handle_broken(test);
    if (events & WifiPerTestEventStart) handle_start(test);
    if (events & WifiPerTestEventStop) handle_stop(test);
    if (events & WifiPerTestEventExit) handle_exit(test);
}

void add_items(WifiPerTest* test) {
    VarItemList* list = test->screen.var_list;
    const WifiPerCliSettings& s = test->settings;
    var_item_list_add_selector(list, "Mode Work", nullptr, kModeWork, std::size(kModeWork),
                               on_mode_work, test);
    var_item_list_add_selector(list, "Mode", nullptr, kMode, std::size(kMode), on_mode, test);
    VarItem* item = var_item_list_add_selector_key_value(list, "Channel", nullptr, kChannel,
                                                         std::size(kChannel), on_channel, test);
    var_item_set_value_key_value(item, kChannel, s.channel);
    item = var_item_list_add_selector_key_value(list, "Power", nullptr, kPower, std::size(kPower),
                                                on_power, test);
    var_item_set_value_key_value(item, kPower, s.tx_power);
    item =
        var_item_list_add_selector(list, "Rate", nullptr, kRate, std::size(kRate), on_rate, test);
    var_item_set_value(item, static_cast<int32_t>(kDefaultRate));
}

}  // namespace

int32_t wifi_per_test_app(void* context) {
    (void)context;
    auto* test = static_cast<WifiPerTest*>(calloc(1, sizeof(WifiPerTest)));
    vesk_check(test != nullptr);
    test->settings = {kModeWork[0], 0, 1, kRate[kDefaultRate], 127};
    set_state(test, WifiPerTestStateStop);
    test->event_loop = vesk_event_loop_alloc();
    vesk_event_loop_set_custom_event_callback(test->event_loop, on_custom_event, test);
    per_test_screen_alloc(&test->screen, "WifiPerTest", on_input, test);
    gui_lock(test->screen.gui);
    add_items(test);
    gui_unlock(test->screen.gui);

    vesk_event_loop_run(test->event_loop);

    // A loader's exit signal stops the loop in any state: the session ends here then.
    if (test->cli != nullptr) wifi_per_cli_stop(test);
    per_test_screen_free(&test->screen);
    vesk_event_loop_free(test->event_loop);
    free(test);
    return 0;
}
