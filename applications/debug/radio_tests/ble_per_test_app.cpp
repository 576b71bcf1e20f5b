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
#include "per_test_screen.h"
#include "radio_tests.h"

namespace {

constexpr char kTag[] = "BlePerTest";
constexpr char kCliTag[] = "BlePerCli";
constexpr uint32_t kStartTimeoutMs = 5000;
constexpr uint32_t kStopWaitMs = 500;
constexpr uint32_t kExitWaitMs = 500;

typedef enum : uint32_t {
    BlePerTestEventExit = 1,
    BlePerTestEventStart = 2,
    BlePerTestEventStop = 4,
    BlePerTestEventBroken = 8,  // the co-processor's command line went away
} BlePerTestEvent;

typedef enum : uint8_t {
    BLEPerTestStateStop = 0,
    BLEPerTestStateLoading = 1,
    BLEPerTestStateRunning = 2,
    BLEPerTestStateStoping = 3,
} BLEPerTestState;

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

constexpr VarItemKeyValue kModeWork[] = {{"Burst", 0}, {"Continuous", 1}, {"Carrier", 2}};
constexpr VarItemKeyValue kMode[] = {{"Tx", 0}, {"Rx", 1}};
constexpr VarItemKeyValue kHopping[] = {
    {"No hopping", 0}, {"Fixed hopping", 1}, {"Random hopping", 2}};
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
constexpr int32_t kPayloadLengthMin = 1;
constexpr int32_t kPayloadLengthMax = 255;

struct BlePerTest {
    VeskEventLoop* event_loop;
    PerTestScreen screen;
    bool exit_on_back;
    BlePerCliSettings settings;
    std::atomic<BLEPerTestState> test_state;
    CliCommandSlCli* cli;
};

constexpr const char* kStateNames[] = {"Stop", "Loading", "Running", "Stoping"};

// Every change of the test's state, logged for the system tests.
void set_state(BlePerTest* test, BLEPerTestState state) {
    test->test_state = state;
    vesk_log_debug(kTag, "State: %s", kStateNames[state]);
}

// ---- The settings, changed in "Gui".

template <size_t N>
const VarItemKeyValue& chosen(VarItem* item, const VarItemKeyValue (&pairs)[N]) {
    const int32_t index = var_item_get_value(item);
    vesk_check(index >= 0 && static_cast<size_t>(index) < N);
    return pairs[index];
}

void on_mode_work(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kModeWork);
    vesk_log_info(kTag, "Mode work set: %s", pair.key);
    vesk_log_info(kTag, "Mode work value: %ld", static_cast<long>(pair.value));
    static_cast<BlePerTest*>(context)->settings.mode_work = static_cast<uint8_t>(pair.value);
}

void on_mode(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kMode);
    vesk_log_info(kTag, "Mode set: %s", pair.key);
    static_cast<BlePerTest*>(context)->settings.mode = static_cast<uint8_t>(pair.value);
}

void on_hopping(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kHopping);
    vesk_log_info(kTag, "Hopping set: %s", pair.key);
    vesk_log_info(kTag, "Hopping value: %ld", static_cast<long>(pair.value));
    static_cast<BlePerTest*>(context)->settings.hopping = static_cast<uint8_t>(pair.value);
}

void on_channel(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kChannel);
    vesk_log_info(kTag, "Channel set: %s", pair.key);
    vesk_log_info(kTag, "Channel value: %ld", static_cast<long>(pair.value));
    static_cast<BlePerTest*>(context)->settings.channel = static_cast<uint8_t>(pair.value);
}

void on_power(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kPower);
    vesk_log_info(kTag, "Power set: %s", pair.key);
    vesk_log_info(kTag, "Power value: %ld", static_cast<long>(pair.value));
    static_cast<BlePerTest*>(context)->settings.tx_power = static_cast<uint8_t>(pair.value);
}

void on_payload_length(VarItem* item, void* context) {
    const int32_t length = var_item_get_value(item);
    vesk_log_info(kTag, "Payload length set: %ld", static_cast<long>(length));
    static_cast<BlePerTest*>(context)->settings.payload_len = static_cast<uint8_t>(length);
}

void on_payload_type(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kPayloadType);
    vesk_log_info(kTag, "Payload type set: %s", pair.key);
    vesk_log_info(kTag, "Payload type value: %ld", static_cast<long>(pair.value));
    static_cast<BlePerTest*>(context)->settings.payload_type = static_cast<uint8_t>(pair.value);
}

void on_rate(VarItem* item, void* context) {
    const VarItemKeyValue& pair = chosen(item, kRate);
    vesk_log_info(kTag, "Rate set: %s", pair.key);
    vesk_log_info(kTag, "Rate value: %ld", static_cast<long>(pair.value));
    static_cast<BlePerTest*>(context)->settings.rate = static_cast<uint8_t>(pair.value);
}

// ---- Keys, in "Gui".

bool on_input(const InputEvent* event, void* context) {
    auto* test = static_cast<BlePerTest*>(context);
    const BLEPerTestState state = test->test_state;
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        if (state == BLEPerTestStateRunning) {
            vesk_event_loop_set_custom_event(test->event_loop, BlePerTestEventStop);
        } else {
            test->exit_on_back = true;
            vesk_event_loop_set_custom_event(test->event_loop, BlePerTestEventExit);
        }
        return true;
    }
    if (event->type == InputTypeLong && event->key == InputKeyStart) {
        if (state == BLEPerTestStateRunning) {
            vesk_event_loop_set_custom_event(test->event_loop, BlePerTestEventStop);
            return true;
        }
        if (state == BLEPerTestStateStop) {
            set_state(test, BLEPerTestStateLoading);
            vesk_event_loop_set_custom_event(test->event_loop, BlePerTestEventStart);
            return true;
        }
    }
    return state != BLEPerTestStateStop;
}

// ---- The session.

void update_status(BlePerTest* test) {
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
    vesk_event_loop_set_custom_event(static_cast<BlePerTest*>(context)->event_loop,
                                     BlePerTestEventBroken);
}

const PerCliSessionConfig kSessionConfig = {kCliTag,     "BLE_CLI_Worker", "BLE_CLI_event_loop",
                                            on_counters, on_broken,        nullptr};

bool ble_per_cli_init(BlePerTest* test) {
    if (test->cli == nullptr) {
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
    }
    (void)per_cli_session_send(test->cli, "%s", "ble_per_test");
    return per_cli_session_wait_started(test->cli, kStartTimeoutMs);
}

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

void ble_per_cli_stop(BlePerTest* test) {
    (void)per_cli_session_send(test->cli, "%s", "stop");
    vesk_delay_ms(kStopWaitMs);
}

void ble_per_cli_deinit(BlePerTest* test) {
    (void)per_cli_session_send(test->cli, "%s", "exit");
    vesk_delay_ms(kExitWaitMs);
    vesk_log_info(kCliTag, "End APP");
    per_cli_session_free(test->cli);
    test->cli = nullptr;
}

void show_running(BlePerTest* test, bool running) {
    gui_lock(test->screen.gui);
    per_test_screen_show_status(&test->screen, running);
    gui_unlock(test->screen.gui);
}

// ---- The custom events, in the application's thread.

void ignore(uint32_t event, BLEPerTestState state) {
    vesk_log_warn(kTag, "Event %lu ignored in state %u", static_cast<unsigned long>(event),
                  static_cast<unsigned>(state));
}

void handle_start(BlePerTest* test) {
    if (test->test_state != BLEPerTestStateLoading) {
        ignore(BlePerTestEventStart, test->test_state);
        return;
    }
    per_test_screen_set_title(&test->screen, "BlePerTest");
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
        set_state(test, BLEPerTestStateStop);
        return;
    }
    show_running(test, true);
    set_state(test, BLEPerTestStateRunning);
}

void handle_stop(BlePerTest* test) {
    if (test->test_state != BLEPerTestStateRunning) {
        ignore(BlePerTestEventStop, test->test_state);
        return;
    }
    set_state(test, BLEPerTestStateStoping);
    vesk_log_info(kTag, "Stop test");
    ble_per_cli_stop(test);
    show_running(test, false);
    set_state(test, BLEPerTestStateStop);
}

// The co-processor's shell is gone: the session cannot be used again.
void handle_broken(BlePerTest* test) {
    if (test->cli == nullptr) return;
    vesk_log_error(kTag, "Co-processor's command line lost");
    per_cli_session_free(test->cli);
    test->cli = nullptr;
    if (test->test_state == BLEPerTestStateRunning) {
        show_running(test, false);
        set_state(test, BLEPerTestStateStop);
    }
}

void handle_exit(BlePerTest* test) {
    if (!test->exit_on_back) return;
    vesk_log_info(kTag, "Exit test");
    if (test->cli != nullptr) {
        ble_per_cli_stop(test);
        ble_per_cli_deinit(test);
    }
    vesk_event_loop_stop(test->event_loop);
}

void on_custom_event(uint32_t events, void* context) {
    auto* test = static_cast<BlePerTest*>(context);
    if (events & BlePerTestEventBroken) handle_broken(test);
    if (events & BlePerTestEventStart) handle_start(test);
    if (events & BlePerTestEventStop) handle_stop(test);
    if (events & BlePerTestEventExit) handle_exit(test);
}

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
    test->settings = {0, 0, 0, 1, 32, 0, 0, 127};
    set_state(test, BLEPerTestStateStop);
    test->event_loop = vesk_event_loop_alloc();
    vesk_event_loop_set_custom_event_callback(test->event_loop, on_custom_event, test);
    per_test_screen_alloc(&test->screen, "BlePerTest", on_input, test);
    gui_lock(test->screen.gui);
    add_items(test);
    gui_unlock(test->screen.gui);

    vesk_event_loop_run(test->event_loop);

    // A loader's exit signal stops the loop in any state: the session ends here then.
    if (test->cli != nullptr) ble_per_cli_deinit(test);
    per_test_screen_free(&test->screen);
    vesk_event_loop_free(test->event_loop);
    free(test);
    // The co-processor has been left in its test tool: a restart brings both back.
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    vesk_record_close(RECORD_POWER);
    return 0;
}
