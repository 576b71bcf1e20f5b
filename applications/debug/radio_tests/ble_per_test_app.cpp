// The Bluetooth packet-error-rate test's application thread; see radio_tests.h.
#include <stdlib.h>

#include <atomic>
#include <iterator>

#include <power.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "per_cli_session.h"
#include "per_test_control.h"
#include "per_test_screen.h"
#include "radio_tests.h"

namespace {

constexpr char kTag[] = "BlePerTest";
constexpr char kCliTag[] = "BlePerCli";
// Bound on per_cli_session_wait_started after the tool is launched.
constexpr uint32_t kStartTimeoutMs = 5000;
// Fixed pause after "stop" and "exit"; no answer to either is awaited.
constexpr uint32_t kStopWaitMs = 500;
constexpr uint32_t kExitWaitMs = 500;

// Values sent to the tool by ble_per_cli_start; mode is not sent as a number but picks the final
// "tx" or "rx" command.
typedef struct {
    uint8_t mode_work;
    uint8_t mode;
    uint8_t channel;
    uint8_t rate;
    uint8_t payload_len;
    uint8_t payload_type;
    uint8_t hopping;
    uint8_t tx_power;
} BlePerCliSettings;

// In each table the value, not the text, is what gets sent.
constexpr VarItemKeyValue kModeWork[] = {{"Burst", 0}, {"Continuous", 1}, {"Carrier", 2}};
constexpr VarItemKeyValue kMode[] = {{"Tx", 0}, {"Rx", 1}};
constexpr VarItemKeyValue kHopping[] = {
    {"No hopping", 0}, {"Fixed hopping", 1}, {"Random hopping", 2}};
// Indices of the listed frequencies, e.g. "2402" goes out as "channel 0".
constexpr VarItemKeyValue kChannel[] = {
    {"2402", 0},  {"2404", 1},  {"2406", 2},  {"2408", 3},  {"2410", 4},  {"2412", 5},
    {"2414", 6},  {"2416", 7},  {"2418", 8},  {"2420", 9},  {"2422", 10}, {"2424", 11},
    {"2426", 12}, {"2428", 13}, {"2430", 14}, {"2432", 15}, {"2434", 16}, {"2436", 17},
    {"2438", 18}, {"2440", 19}, {"2442", 20}, {"2444", 21}, {"2446", 22}, {"2448", 23},
    {"2450", 24}, {"2452", 25}, {"2454", 26}, {"2456", 27}, {"2458", 28}, {"2460", 29},
    {"2462", 30}, {"2464", 31}, {"2466", 32}, {"2468", 33}, {"2470", 34}, {"2472", 35},
    {"2474", 36}, {"2476", 37}, {"2478", 38}, {"2480", 39}};
constexpr VarItemKeyValue kPower[] = {{"1dBm", 1}, {"2dBm", 2},   {"3dBm", 3},       {"4dBm", 4},
                                      {"5dBm", 5}, {"6dBm", 6},   {"7dBm", 7},       {"8dBm", 8},
                                      {"9dBm", 9}, {"10dBm", 10}, {"Max Power", 127}};
constexpr VarItemKeyValue kPayloadType[] = {{"PRBS9", 0},    {"11110000", 1}, {"10101010", 2},
                                            {"PRBS15", 3},   {"11111111", 4}, {"00000000", 5},
                                            {"00001111", 6}, {"01010101", 7}};
constexpr VarItemKeyValue kRate[] = {{"1Mbps", 0}, {"2Mbps", 1}, {"125Kbps", 2}, {"500Kbps", 3}};
// Spinbox range; every value fits the uint8_t payload_len.
constexpr int32_t kPayloadLengthMin = 1;
constexpr int32_t kPayloadLengthMax = 255;

// Allocated zeroed; cli is null whenever no session is open.
struct BlePerTest {
    PerTestControl control;
    PerTestScreen screen;
    BlePerCliSettings settings;
    CliCommandSlCli* cli;
};

// ---- The settings, changed in "Gui".

template <size_t N>
uint8_t chosen(VarItem* item, void* context, const VarItemKeyValue (&pairs)[N], const char* what,
               bool log_value = true) {
    // Hands the table, with its size N deduced, to per_test_control_choice and narrows the chosen
    // value to a byte; every table's values fit.
    const auto* test = static_cast<BlePerTest*>(context);
    return static_cast<uint8_t>(
        per_test_control_choice(&test->control, item, pairs, N, what, log_value).value);
}

// Gives the callbacks write access to the settings they store into.
BlePerCliSettings& settings(void* context) {
    return static_cast<BlePerTest*>(context)->settings;
}

void on_mode_work(VarItem* item, void* context) {
    settings(context).mode_work = chosen(item, context, kModeWork, "Mode work");
}

void on_mode(VarItem* item, void* context) {
    // Unlike the other selectors, this one asks for its value not to be logged.
    settings(context).mode = chosen(item, context, kMode, "Mode", false);
}

void on_hopping(VarItem* item, void* context) {
    settings(context).hopping = chosen(item, context, kHopping, "Hopping");
}

void on_channel(VarItem* item, void* context) {
    settings(context).channel = chosen(item, context, kChannel, "Channel");
}

void on_power(VarItem* item, void* context) {
    settings(context).tx_power = chosen(item, context, kPower, "Power");
}

void on_payload_length(VarItem* item, void* context) {
    // The spinbox keeps the value within 1..255, so the cast below loses nothing.
    const int32_t length = var_item_get_value(item);
    vesk_log_info(kTag, "Payload length set: %ld", static_cast<long>(length));
    settings(context).payload_len = static_cast<uint8_t>(length);
}

void on_payload_type(VarItem* item, void* context) {
    settings(context).payload_type = chosen(item, context, kPayloadType, "Payload type");
}

void on_rate(VarItem* item, void* context) {
    settings(context).rate = chosen(item, context, kRate, "Rate");
}

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    // All key handling is delegated to the shared control.
    return per_test_control_on_input(&static_cast<BlePerTest*>(context)->control, event);
}

// ---- The session.

void update_status(BlePerTest* test) {
    // Each counter is read under its own lock, so the four numbers are not one snapshot. Runs on
    // the worker via on_counters and on the app thread from ble_per_cli_start.
    const long tx_dones = per_cli_session_counter(test->cli, PerCounterTxDones);
    const long rssi = per_cli_session_counter(test->cli, PerCounterRssi);
    const long crc_fail = per_cli_session_counter(test->cli, PerCounterCrcFailCnt);
    const long crc_pass = per_cli_session_counter(test->cli, PerCounterCrcPassCnt);
    vesk_log_debug(kTag, "Status: TxDones %ld Rssi %ld CrcFallCnt %ld CrcPassCnt %ld", tx_dones,
                   rssi, crc_fail, crc_pass);
    gui_lock(test->screen.gui);
    label_set_text_fmt(test->screen.label_status,
                       "TxDones %ld\nRssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld", tx_dones, rssi,
                       crc_fail, crc_pass);
    gui_unlock(test->screen.gui);
}

// In the session's worker.
void on_counters(void* context) {
    update_status(static_cast<BlePerTest*>(context));
}

// In the session's event-loop thread.
void on_broken(void* context) {
    // Only raises the custom event; the session is dealt with later on the application's thread.
    vesk_event_loop_set_custom_event(static_cast<BlePerTest*>(context)->control.event_loop,
                                     PerTestEventBroken);
}

// Template without a context; ble_per_cli_init copies it and sets context to the test.
const PerCliSessionConfig kSessionConfig = {kCliTag,     "BLE_CLI_Worker", "BLE_CLI_event_loop",
                                            on_counters, on_broken,        nullptr};

// Opens a session if none exists, then launches the tool and waits up to 5 s for its start
// counter. Returns false with cli still null when the session could not be opened, or with cli set
// when the tool never started.
bool ble_per_cli_init(BlePerTest* test) {
    if (test->cli == nullptr) {
        PerCliSessionConfig config = kSessionConfig;
        config.context = test;
        test->cli = per_test_control_open_session(&test->control, &test->screen, &config);
        if (test->cli == nullptr) return false;
    }
    (void)per_cli_session_send(test->cli, "%s", "ble_per_test");
    return per_cli_session_wait_started(test->cli, kStartTimeoutMs);
}

// Counters are reset before the run so the last run's counts are not shown. The parameters go
// before the final "tx" or "rx", and update_status then displays the zeroed counters.
void ble_per_cli_start(BlePerTest* test) {
    const BlePerCliSettings& s = test->settings;
    per_cli_session_reset_counters(test->cli);
    (void)per_cli_session_send(test->cli, "%s %d", "channel", s.channel);
    (void)per_cli_session_send(test->cli, "%s %d", "phy_rate", s.rate);
    (void)per_cli_session_send(test->cli, "%s %d", "payload_len", s.payload_len);
    (void)per_cli_session_send(test->cli, "%s %d", "payload_type", s.payload_type);
    (void)per_cli_session_send(test->cli, "%s %d", "mode", s.mode_work);
    (void)per_cli_session_send(test->cli, "%s %d", "hopping", s.hopping);
    (void)per_cli_session_send(test->cli, "%s %d", "tx_power", s.tx_power);
    vesk_check(s.mode <= 1);  // the list offers Tx and Rx only
    (void)per_cli_session_send(test->cli, "%s", s.mode == 0 ? "tx" : "rx");
    update_status(test);
}

// Asks the tool to stop, then gives it a fixed pause.
void ble_per_cli_stop(BlePerTest* test) {
    (void)per_cli_session_send(test->cli, "%s", "stop");
    vesk_delay_ms(kStopWaitMs);
}

// Leaves the tool, waits, and frees the session; cli is null afterwards.
void ble_per_cli_deinit(BlePerTest* test) {
    (void)per_cli_session_send(test->cli, "%s", "exit");
    vesk_delay_ms(kExitWaitMs);
    vesk_log_info(kCliTag, "End APP");
    per_cli_session_free(test->cli);
    test->cli = nullptr;
}

// ---- The custom events, in the application's thread.

void handle_start(BlePerTest* test) {
    // Proceeds only when per_test_control_expect accepts a start in the Loading state.
    if (!per_test_control_expect(&test->control, PerTestEventStart, PerTestStateLoading)) return;
    per_test_screen_set_title(&test->screen, "BlePerTest");
    // An open session already has the tool running, so only the parameters are sent again.
    if (test->cli != nullptr) {
        vesk_log_info(kTag, "Start test");
        ble_per_cli_start(test);
    } else if (ble_per_cli_init(test)) {
        vesk_log_info(kTag, "Init test");
        ble_per_cli_start(test);
    } else {
        vesk_log_error(kTag, "Init test failed");
        if (test->cli != nullptr) {
            ble_per_cli_stop(test);
            // The tool never answered: the next start begins with a new session and the tool.
            per_cli_session_free(test->cli);
            test->cli = nullptr;
        }
        // Back to Stop without showing the running screen.
        per_test_control_set_state(&test->control, PerTestStateStop);
        return;
    }
    per_test_control_show_running(&test->control, &test->screen);
}

void handle_stop(BlePerTest* test) {
    if (!per_test_control_expect(&test->control, PerTestEventStop, PerTestStateRunning)) return;
    // The stopping state is set before ble_per_cli_stop, which blocks for 500 ms.
    per_test_control_set_state(&test->control, PerTestStateStoping);
    vesk_log_info(kTag, "Stop test");
    ble_per_cli_stop(test);
    per_test_control_show_stopped(&test->control, &test->screen);
}

// The co-processor's shell is gone: the session cannot be used again.
void handle_broken(BlePerTest* test) {
    per_test_control_session_lost(&test->control, &test->screen, &test->cli);
}

void handle_exit(BlePerTest* test) {
    // Back leaves only when the control allows it.
    if (!test->control.exit_on_back) return;
    vesk_log_info(kTag, "Exit test");
    // A running tool is stopped and exited before the loop ends.
    if (test->cli != nullptr) {
        ble_per_cli_stop(test);
        ble_per_cli_deinit(test);
    }
    vesk_event_loop_stop(test->control.event_loop);
}

// events is a bit set and several may arrive together; Broken is handled first, then Start, Stop
// and Exit.
void on_custom_event(uint32_t events, void* context) {
    auto* test = static_cast<BlePerTest*>(context);
    if (events & PerTestEventBroken) handle_broken(test);
    if (events & PerTestEventStart) handle_start(test);
    if (events & PerTestEventStop) handle_stop(test);
    if (events & PerTestEventExit) handle_exit(test);
}

// Adds one item per setting, each showing the current value; the caller holds the GUI lock.
void add_items(BlePerTest* test) {
    VarItemList* list = test->screen.var_list;
    const BlePerCliSettings& s = test->settings;
    VarItem* item = var_item_list_add_selector_key_value(list, "Mode Work", nullptr, kModeWork,
                                                         std::size(kModeWork), on_mode_work, test);
    var_item_set_value_key_value(item, kModeWork, s.mode_work);
    item = var_item_list_add_selector_key_value(list, "Mode", nullptr, kMode, std::size(kMode),
                                                on_mode, test);
    var_item_set_value_key_value(item, kMode, s.mode);
    item = var_item_list_add_selector_key_value(list, "Hopping", nullptr, kHopping,
                                                std::size(kHopping), on_hopping, test);
    var_item_set_value_key_value(item, kHopping, s.hopping);
    item = var_item_list_add_selector_key_value(list, "Channel", nullptr, kChannel,
                                                std::size(kChannel), on_channel, test);
    var_item_set_value_key_value(item, kChannel, s.channel);
    item = var_item_list_add_selector_key_value(list, "Power", nullptr, kPower, std::size(kPower),
                                                on_power, test);
    var_item_set_value_key_value(item, kPower, s.tx_power);
    item = var_item_list_add_spinbox(list, "Payload Length", nullptr, kPayloadLengthMin,
                                     kPayloadLengthMax, 1, on_payload_length, test);
    var_item_set_value(item, s.payload_len);
    item = var_item_list_add_selector_key_value(list, "Payload Type", nullptr, kPayloadType,
                                                std::size(kPayloadType), on_payload_type, test);
    var_item_set_value_key_value(item, kPayloadType, s.payload_type);
    item = var_item_list_add_selector_key_value(list, "Rate", nullptr, kRate, std::size(kRate),
                                                on_rate, test);
    var_item_set_value_key_value(item, kRate, s.rate);
}

}  // namespace

int32_t ble_per_test_app(void* context) {
    (void)context;
    auto* test = static_cast<BlePerTest*>(calloc(1, sizeof(BlePerTest)));
    vesk_check(test != nullptr);
    // In field order: Burst, Tx, channel 0 (2402), rate 1 (2Mbps), 32-byte payload, PRBS9, no
    // hopping, power 127 ("Max Power").
    test->settings = {0, 0, 0, 1, 32, 0, 0, 127};
    test->control.tag = kTag;
    // A test starts from the stopped state.
    per_test_control_set_state(&test->control, PerTestStateStop);
    test->control.event_loop = vesk_event_loop_alloc();
    // The custom event callback is in place before the screen exists and can post events.
    vesk_event_loop_set_custom_event_callback(test->control.event_loop, on_custom_event, test);
    per_test_screen_alloc(&test->screen, "BlePerTest", on_input, test);
    gui_lock(test->screen.gui);
    add_items(test);
    gui_unlock(test->screen.gui);

    // Runs until handle_exit or an exit signal stops it.
    vesk_event_loop_run(test->control.event_loop);

    // A loader's exit signal stops the loop in any state: the session ends here then.
    if (test->cli != nullptr) ble_per_cli_deinit(test);
    per_test_screen_free(&test->screen);
    vesk_event_loop_free(test->control.event_loop);
    free(test);
    // The co-processor has been left in its test tool: a restart brings both back.
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    // Reboots on every exit, whether or not a session was opened.
    power_reboot(power, PowerRebootNormal);
    vesk_record_close(RECORD_POWER);
    return 0;
}
