// The Wi-Fi service's thread, its requests to the co-processor and their responses, the state
// holder and the saved network; what it does is in wifi.h.
#include <string.h>

#include <network.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include "wifi_i.h"
#include "wifi_rules.h"
#include "wifi_settings.h"

namespace {

constexpr char kTag[] = "WifiSrv";
// The link's receive thread can queue this many responses before it has to wait for the event loop
// to drain them, for at most kResponseQueueWaitMs.
constexpr uint32_t kResponseQueueLength = 3;
// The link's receive thread waits this long for room in the response queue, then drops.
constexpr uint32_t kResponseQueueWaitMs = 1000;

// ---- State -----------------------------------------------------------------------------------

[[noreturn]] void crash_invalid_transition(WifiState from) {
    // Indexed by WifiState, so the entries must stay in the enumeration's order from Unknown to
    // Reconnecting, one for each of the WifiStateMax values.
    static constexpr const char* kMessages[WifiStateMax] = {
        "Invalid transition from WifiState Unknown",
        "Invalid transition from WifiState Disconnected",
        "Invalid transition from WifiState Connected",
        "Invalid transition from WifiState Connecting",
        "Invalid transition from WifiState Disconnecting",
        "Invalid transition from WifiState Reconnecting",
    };
    // The range is checked before indexing, so a corrupt state crashes with a generic message
    // instead of reading past the table.
    if (from >= WifiStateMax) vesk_crash("Invalid WifiState value");
    vesk_crash(kMessages[from]);
}

// `argument`: the credentials (to Connecting) or the addresses read back (to Connected).
void wifi_state_transition(Wifi* wifi, WifiState to, const void* argument) {
    // The info is changed in place while the holder is acquired, and the new state is written
    // last. Anyone reading after the release sees the state together with the data taken for it.
    auto* info = static_cast<WifiInfo*>(vesk_state_acquire(wifi->state));
    const WifiState from = info->state;
    // The pair (from, to) picks what is taken from `argument`. TakeNetwork needs WifiCredentials
    // and TakeIpConfig needs a WifiIpConfig. Reset and StateOnly ignore it, so nullptr is allowed
    // there.
    switch (wifi_state_transition_kind(from, to)) {
        case WifiTransitionInvalid:
            // crash_invalid_transition never returns, so this case does not fall through into
            // Reset.
            crash_invalid_transition(from);
        case WifiTransitionReset:
            wifi_info_reset(info);
            break;
        case WifiTransitionTakeNetwork: {
            const auto* credentials = static_cast<const WifiCredentials*>(argument);
            // The whole buffer is copied and then terminated, so an SSID with no terminator still
            // becomes a string of at most kWifiSsidSize - 1 characters. Only the SSID and the
            // security mode reach the shared info; the passphrase never does.
            memcpy(info->ssid, credentials->ssid, kWifiSsidSize);
            info->ssid[kWifiSsidSize - 1] = '\0';
            info->security_mode = credentials->security_mode;
            break;
        }
        case WifiTransitionTakeIpConfig:
            info->ip_config = *static_cast<const WifiIpConfig*>(argument);
            break;
        case WifiTransitionStateOnly:
            break;
    }
    info->state = to;
    vesk_state_release(wifi->state);
    vesk_log_debug(kTag, "State: %s", wifi_state_name(to));
}

// Works from a copy taken with vesk_state_get, not from the held info. The result is a snapshot
// and may already be stale when the caller uses it.
WifiState wifi_current_state(Wifi* wifi, WifiInfo* copy = nullptr) {
    WifiInfo info;
    vesk_state_get(wifi->state, &info);
    if (copy != nullptr) *copy = info;
    return info.state;
}

// Only the IPv4 address is logged, first byte first.
void wifi_log_connection(const WifiInfo& info) {
    const uint8_t* a = info.ip_config.ip4.address.bytes;
    vesk_log_info(kTag,
                  "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu",
                  info.ssid, a[0], a[1], a[2], a[3]);
}

// Connected with the addresses the interface has now; logged.
void wifi_enter_connected(Wifi* wifi) {
    // The addresses are read back from the interface, so Connected carries what the interface
    // actually has. With DHCP that can differ from the requested config. The log then reads the
    // published state back.
    WifiIpConfig ip_config;
    wifi_net_get_ip_config(wifi, &ip_config);
    wifi_state_transition(wifi, WifiStateConnected, &ip_config);
    WifiInfo info;
    wifi_current_state(wifi, &info);
    wifi_log_connection(info);
}

// ---- The API lock and the requests -----------------------------------------------------------

void wifi_api_unlock(Wifi* wifi, WifiStatus status) {
    // Ends the current request. The status is written only while it still holds the WifiStatusMax
    // "unset" marker. For example, after wifi_followup_request stored ConfigurationFailed, the
    // follow-up Disconnect's Ok leaves it alone and the caller gets ConfigurationFailed. The
    // pointers point into the waiting caller's frame, so they are cleared before the next request
    // is admitted.
    WifiMessage& message = wifi->api_message;
    if (message.lock != nullptr) {
        if (message.status != nullptr && *message.status == WifiStatusMax) *message.status = status;
        vesk_event_flag_set(message.lock, kWifiApiDoneFlag);
    }
    message.lock = nullptr;
    message.status = nullptr;
    vesk_semaphore_release(wifi->api_semaphore);
}

WifiStatus wifi_api_blocking_request(Wifi* wifi, WifiMessage* message) {
    // WifiStatusMax marks "not yet set" for wifi_api_unlock.
    WifiStatus status = WifiStatusMax;
    message->status = &status;
    message->lock = vesk_event_flag_alloc();
    // The semaphore has a single slot, so at most one request is in flight. If the slot is not
    // free within kWifiApiWaitMs, the caller gets Timeout and api_message is left untouched.
    if (vesk_semaphore_acquire(wifi->api_semaphore, kWifiApiWaitMs) != VeskStatusOk) {
        vesk_log_error(kTag, "Request type: %d not served, the service is busy",
                       message->request_type);
        vesk_event_flag_free(message->lock);
        return WifiStatusTimeout;
    }
    // The copy's status, lock and scan pointers refer to this frame and to the caller's buffers.
    // They stay valid because this thread waits below until wifi_api_unlock sets the flag.
    wifi->api_message = *message;
    // Processing happens on the event loop thread, in wifi_custom_event_callback.
    vesk_event_loop_set_custom_event(wifi->event_loop, kWifiEventRequest);
    // Bounded by the service: every request sent ends within its answer limit (the answer
    // timer), a connection's DHCP wait within its own.
    vesk_event_flag_wait(message->lock, kWifiApiDoneFlag, VeskFlagWaitAny, VeskWaitForever);
    vesk_event_flag_free(message->lock);
    return status;
}

// The service's own requests: dropped when the API is taken.
void wifi_api_nonblocking_request(Wifi* wifi, const WifiMessage& message) {
    // Zero wait: these requests are issued on the event loop thread, which is also where the
    // semaphore is released, so waiting here would only stall it.
    if (vesk_semaphore_acquire(wifi->api_semaphore, 0) != VeskStatusOk) {
        vesk_log_warn(kTag, "Request type: %d dropped, another request is served",
                      message.request_type);
        return;
    }
    wifi->api_message = message;
    // With no lock and no status, wifi_api_unlock wakes nobody and writes nothing; it only
    // releases the semaphore.
    wifi->api_message.status = nullptr;
    wifi->api_message.lock = nullptr;
    vesk_event_loop_set_custom_event(wifi->event_loop, kWifiEventRequest);
}

void wifi_schedule_init_request(Wifi* wifi) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeInit;
    wifi_api_nonblocking_request(wifi, message);
}

// The credentials, passphrase included, are copied into api_message. On a successful answer
// wifi_process_response wipes them.
void wifi_schedule_connect_request(Wifi* wifi, const WifiSettingsV1& settings) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    message.connect_message.credentials = settings.credentials;
    message.connect_message.ip_config = settings.ip_config;
    wifi_api_nonblocking_request(wifi, message);
}

// Used when a reconnect cannot bring the interface up. forget_on_success stays false, so the saved
// network is kept.
void wifi_schedule_disconnect_request(Wifi* wifi) {
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    wifi_api_nonblocking_request(wifi, message);
}

// Writes the defaults: false, with the network still saved, when they could not be written.
bool wifi_forget_saved_network(Wifi* wifi) {
    // The file is reset first and the flag cleared only afterwards, so the flag never claims
    // "forgotten" while the file still holds the network.
    if (!wifi_settings_reset()) {
        vesk_log_error(kTag, "The saved network could not be forgotten");
        return false;
    }
    wifi->saved_network = false;
    return true;
}

void wifi_process_request(Wifi* wifi) {
    WifiMessage& message = wifi->api_message;
    // An out-of-range type is a programming error and crashes rather than reaching the rules
    // table.
    if (message.request_type >= WifiRequestTypeMax) vesk_crash("Invalid WifiRequestType");
    const WifiState state = wifi_current_state(wifi);
    // The rules table admits or refuses the request by the current state. A refusal is answered at
    // once with that status, and nothing is sent to the co-processor.
    const WifiStatus admission = wifi_state_check_request_type(state, message.request_type);
    // A saved network whose link is already down is forgotten all the same: there is nothing to
    // leave. Its subscribers hear of it with the unchanged state.
    if (admission == WifiStatusAlreadyDisconnected && message.forget_on_success &&
        state == WifiStateDisconnected && wifi->saved_network) {
        // An acquire and release with no change made, so subscribers are notified of the forget.
        // The caller gets Ok or Error according to whether the defaults were written.
        const bool forgotten = wifi_forget_saved_network(wifi);
        vesk_state_acquire(wifi->state);
        vesk_state_release(wifi->state);
        wifi_api_unlock(wifi, forgotten ? WifiStatusOk : WifiStatusError);
        return;
    }
    if (admission != WifiStatusOk) {
        vesk_log_error(kTag, "Request type: %d failed with status: %d", message.request_type,
                       admission);
        wifi_api_unlock(wifi, admission);
        return;
    }
    // The request is rebuilt from zero, so no field of an earlier request, such as old
    // credentials, reaches the bytes sent.
    wifi->request = WifiRequest{};
    if (message.request_type == WifiRequestTypeConnect) {
        // Connect and Disconnect change state before the send. Init and Scan are sent without a
        // state change.
        wifi->request.connect_request = message.connect_message.credentials;
        wifi_state_transition(wifi, WifiStateConnecting, &message.connect_message.credentials);
        vesk_log_info(kTag, "Connecting to \"%s\"", wifi->request.connect_request.ssid);
    } else if (message.request_type == WifiRequestTypeDisconnect) {
        wifi_state_transition(wifi, WifiStateDisconnecting, nullptr);
    }
    wifi->request.type = message.request_type;
    uint8_t bytes[kWifiRequestSize];
    // The passphrase is wiped from wifi->request as soon as it has been written into the bytes.
    // The bytes themselves are wiped after the send.
    wifi_request_write(wifi->request, bytes);
    memset(wifi->request.connect_request.passphrase, 0, kWifiPassphraseSize);
    // The timer starts before the transmit, so any time intercom_tx blocks counts against the same
    // limit. Connect has its own limit, kWifiConnectAnswerWaitMs.
    wifi->awaiting_response = true;
    const uint32_t limit = message.request_type == WifiRequestTypeConnect ? kWifiConnectAnswerWaitMs
                                                                          : kWifiAnswerWaitMs;
    vesk_event_loop_timer_start(wifi->answer_timer, limit);
    // A short send is only logged. The request stays awaited and ends through the answer timer
    // with Timeout if no answer arrives.
    if (intercom_tx(wifi->intercom_ch_control, bytes, sizeof bytes, limit) != sizeof bytes)
        vesk_log_error(kTag, "Request type: %d not sent whole", message.request_type);
    memset(bytes, 0, sizeof bytes);
}

void wifi_custom_event_callback(uint32_t events, void* context) {
    // Only kWifiEventRequest is ever set on this loop; any other event set crashes.
    if (events != kWifiEventRequest) vesk_crash("Multiple Wifi events");
    wifi_process_request(static_cast<Wifi*>(context));
}

// ---- Responses -------------------------------------------------------------------------------

void wifi_apply_settings_pending_callback(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiSettingsV1 settings;
    // Runs on the loop after Init has been answered. A non-empty SSID means a saved network, and a
    // connect to it is scheduled. That connect is dropped if a caller's request holds the API at
    // that moment.
    wifi_settings_load(&settings);
    wifi->saved_network = settings.credentials.ssid[0] != '\0';
    if (settings.credentials.ssid[0] == '\0') {
        vesk_log_info(kTag, "No SSID specified");
    } else {
        wifi_schedule_connect_request(wifi, settings);
    }
    // Wipes the loaded passphrase, which is already copied into the request message.
    memset(&settings, 0, sizeof settings);
}

// The caller's Connect reached the network but got no address: a Disconnect follows at once, and
// the caller learns ConfigurationFailed when it is answered.
void wifi_followup_request(Wifi* wifi) {
    WifiMessage& message = wifi->api_message;
    // The status is written directly, past wifi_api_unlock's unset check, so the Ok of the
    // Disconnect that follows cannot replace it.
    if (message.status != nullptr) *message.status = WifiStatusConfigurationFailed;
    message.request_type = WifiRequestTypeDisconnect;
    message.forget_on_success = false;
    // This is called directly, not through the nonblocking path, because the semaphore is still
    // held by the Connect. The Disconnect takes over that slot, and its answer unlocks the caller.
    wifi_process_request(wifi);
}

void wifi_request_failed(Wifi* wifi, WifiRequestType type, WifiStatus status) {
    vesk_log_error(kTag, "Request type: %d failed with status: %d", type, status);
    // A failed connection keeps the saved network: the network may be back later, and a new one
    // that failed must not cost the one that works.
    if (type == WifiRequestTypeConnect || type == WifiRequestTypeDisconnect)
        wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
    wifi_api_unlock(wifi, status);
}

// The co-processor left the request unanswered within its limit: it ends in Timeout as if the
// co-processor had said so; an answer that still comes is dropped as unasked.
void wifi_answer_timer_callback(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // If the response already arrived, awaiting_response is false and the timer has nothing to
    // end.
    if (!wifi->awaiting_response) return;
    wifi->awaiting_response = false;
    vesk_log_error(kTag, "No answer from the co-processor to request type: %d",
                   wifi->api_message.request_type);
    // On a Disconnect with no answer, the interface is still taken down locally, so it is not left
    // up once the state reads Disconnected. The saved network is not forgotten on this path.
    if (wifi->api_message.request_type == WifiRequestTypeDisconnect) wifi_net_down(wifi);
    wifi_request_failed(wifi, wifi->api_message.request_type, WifiStatusTimeout);
}

void wifi_process_response(Wifi* wifi, const WifiResponse& response) {
    WifiMessage& message = wifi->api_message;
    // A response is taken only while one is awaited and only for the type of the current request.
    // An answer arriving after its timeout falls here.
    if (!wifi->awaiting_response || response.type != message.request_type) {
        vesk_log_error(kTag, "Response of type %d that no request asked for, dropped",
                       response.type);
        return;
    }
    wifi->awaiting_response = false;
    vesk_event_loop_timer_stop(wifi->answer_timer);
    if (response.status != WifiStatusOk) {
        wifi_request_failed(wifi, response.type, response.status);
        return;
    }
    switch (response.type) {
        case WifiRequestTypeInit:
            wifi_net_init(wifi, response.hw_address);
            wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
            // Pended rather than called, because the semaphore is still held by Init until
            // wifi_api_unlock below. A direct call would drop the saved network's connect as
            // "another request is served".
            vesk_event_loop_pend_callback(wifi->event_loop, wifi_apply_settings_pending_callback,
                                          wifi);
            break;
        case WifiRequestTypeScan: {
            const WifiScanMessage& scan = message.scan_message;
            uint8_t count = response.scan_results.count;
            // The count is clamped to the caller's buffer. For example, 20 results reported with
            // max_count 8 copies 8 entries and sets *count to 8. Both pointers belong to the
            // caller, who is still blocked waiting.
            if (count > scan.max_count) count = scan.max_count;
            memcpy(scan.data, response.scan_results.data, count * sizeof(WifiScanResult));
            *scan.count = count;
            break;
        }
        case WifiRequestTypeConnect: {
            const WifiConnectMessage& connect = message.connect_message;
            // The interface is brought up with the requested IP config. On failure this returns
            // without unlocking, because the follow-up Disconnect's answer does that.
            if (!wifi_net_up(wifi, &connect.ip_config)) {
                wifi_followup_request(wifi);
                return;
            }
            wifi_enter_connected(wifi);
            const WifiSettingsV1 settings = {connect.credentials, connect.ip_config};
            // The network is saved only once Connected. A failed save is logged, but the request
            // still ends Ok.
            if (wifi_settings_save(&settings)) {
                wifi->saved_network = true;
            } else {
                vesk_log_error(kTag, "The network could not be saved");
            }
            memset(&message.connect_message.credentials, 0, sizeof(WifiCredentials));
            break;
        }
        case WifiRequestTypeDisconnect:
            // Forgotten before the state changes, so that its subscribers see both at once.
            if (message.forget_on_success) wifi_forget_saved_network(wifi);
            // The interface goes down before the state reads Disconnected.
            wifi_net_down(wifi);
            wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
            break;
        default:
            break;
    }
    wifi_api_unlock(wifi, WifiStatusOk);
}

// BSSID, channel and RSSI are written in place, whatever the state is.
void wifi_state_update_backend_info(Wifi* wifi, const WifiBackendInfo& backend) {
    auto* info = static_cast<WifiInfo*>(vesk_state_acquire(wifi->state));
    memcpy(info->bssid, backend.bssid, kWifiMacSize);
    info->channel = backend.channel;
    info->rssi = backend.rssi;
    vesk_state_release(wifi->state);
}

void wifi_process_backend_info_response(Wifi* wifi, const WifiBackendInfo& backend) {
    WifiInfo info;
    const WifiState state = wifi_current_state(wifi, &info);
    // Backend info arrives unasked and is not matched against the awaited request. Connected to
    // Reconnecting takes the interface down; pairs other than the three handled here only refresh
    // BSSID, channel and RSSI.
    if (state == WifiStateConnected && backend.state == WifiBackendStateReconnecting) {
        vesk_log_warn(kTag, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        wifi_net_down(wifi);
        wifi_state_transition(wifi, WifiStateReconnecting, nullptr);
    } else if (state == WifiStateReconnecting && backend.state == WifiBackendStateConnected) {
        vesk_log_info(kTag, "Reconnected to \"%s\"", info.ssid);
        // The interface comes back with the IP config held in the state. If it fails, a Disconnect
        // is scheduled, which is dropped if the API is taken at that moment.
        if (wifi_net_up(wifi, &info.ip_config)) {
            wifi_enter_connected(wifi);
        } else {
            wifi_schedule_disconnect_request(wifi);
        }
    } else if (state == WifiStateReconnecting && backend.state == WifiBackendStateDisconnected) {
        wifi_state_transition(wifi, WifiStateDisconnected, nullptr);
    }
    wifi_state_update_backend_info(wifi, backend);
}

const char* response_fault_text(WifiResponseReadResult result) {
    switch (result) {
        case WifiResponseReadSizeInvalid:
            return "size";
        case WifiResponseReadTypeInvalid:
            return "type";
        case WifiResponseReadStatusInvalid:
            return "status";
        case WifiResponseReadCountInvalid:
            return "scan count above 28";
        case WifiResponseReadSsidInvalid:
            return "unterminated SSID";
        case WifiResponseReadStateInvalid:
            return "backend state";
        default:
            return "unknown";
    }
}

// Drains the queue without waiting. The buffer is static, so kWifiResponseSize bytes stay off the
// stack; it is touched only on the event loop thread. A malformed response is dropped and draining
// continues.
void wifi_response_queue_callback(void*, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    static uint8_t raw[kWifiResponseSize];
    while (vesk_message_queue_get(wifi->response_queue, raw, 0) == VeskStatusOk) {
        WifiResponse response;
        const WifiResponseReadResult read = wifi_response_read(raw, &response);
        if (read != WifiResponseReadOk) {
            vesk_log_error(kTag, "Malformed response from the co-processor (%s), dropped",
                           response_fault_text(read));
            continue;
        }
        // Backend info bypasses the request matching in wifi_process_response.
        if (response.type == WifiRequestTypeBackendInfo) {
            wifi_process_backend_info_response(wifi, response.backend_info);
        } else {
            wifi_process_response(wifi, response);
        }
    }
}

// The link's receive thread: a response of the record's size is queued, waiting a bounded time
// for room; anything else is dropped.
void wifi_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Only payloads of exactly the record's size are queued; decoding happens later, on the event
    // loop.
    if (size != kWifiResponseSize) {
        vesk_log_error(kTag, "Control payload of %u bytes from the co-processor, dropped",
                       static_cast<unsigned>(size));
        return;
    }
    if (vesk_message_queue_put(wifi->response_queue, data, kResponseQueueWaitMs) != VeskStatusOk)
        vesk_log_error(kTag, "Response queue full, a response from the co-processor dropped");
}

Wifi* wifi_alloc(void) {
    // calloc zeroes the structure. The atomics are then constructed in place, since zeroed memory
    // is not yet a constructed object.
    auto* wifi = static_cast<Wifi*>(memmgr_calloc(1, sizeof(Wifi)));
    vesk_check(wifi != nullptr);
    new (&wifi->intercom_ch_data) std::atomic<IntercomChannel*>(nullptr);
    new (&wifi->netif_added) std::atomic<bool>(false);
    new (&wifi->saved_network) std::atomic<bool>(false);
    wifi->event_loop = vesk_event_loop_alloc();
    wifi->response_queue = vesk_message_queue_alloc(kResponseQueueLength, kWifiResponseSize);
    // The API semaphore has one slot, free at the start. The answer timer is one-shot and is
    // restarted for each request sent.
    wifi->api_semaphore = vesk_semaphore_alloc(1, 1);
    wifi->dhcp_semaphore = vesk_semaphore_alloc(1, 0);
    wifi->state = vesk_state_alloc(sizeof(WifiInfo));
    wifi->answer_timer = vesk_event_loop_timer_alloc(wifi->event_loop, wifi_answer_timer_callback,
                                                     VeskEventLoopTimerTypeOnce, wifi);
    return wifi;
}

}  // namespace

int32_t wifi_srv(void*) {
    Wifi* wifi = wifi_alloc();
    wifi->intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    vesk_record_open(RECORD_NETWORK);
    // The callbacks are registered before the channel opens. The Init request is queued before the
    // record is published, so it holds the API slot before any other thread can find the service
    // and call it.
    vesk_event_loop_set_custom_event_callback(wifi->event_loop, wifi_custom_event_callback, wifi);
    vesk_event_loop_subscribe_message_queue(wifi->event_loop, wifi->response_queue,
                                            VeskEventLoopEventIn, wifi_response_queue_callback,
                                            wifi);
    wifi->intercom_ch_control = intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl,
                                                      wifi_intercom_rx_callback, wifi);
    wifi_schedule_init_request(wifi);
    vesk_record_create(RECORD_WIFI, wifi);
    vesk_event_loop_run(wifi->event_loop);
    return 0;
}

VeskState* wifi_get_state(Wifi* wifi) {
    vesk_check(wifi != nullptr);
    return wifi->state;
}

void wifi_get_info(Wifi* wifi, WifiInfo* info) {
    vesk_check(wifi != nullptr && info != nullptr);
    vesk_state_get(wifi->state, info);
}

// Reads the atomic flag, which is set or cleared only on the event loop thread.
bool wifi_has_saved_network(Wifi* wifi) {
    vesk_check(wifi != nullptr);
    return wifi->saved_network;
}

// Blocks until the request ends. *count and results are written only when the scan succeeds.
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    vesk_check(wifi != nullptr && results != nullptr && count != nullptr && max_count > 0);
    WifiMessage message{};
    message.request_type = WifiRequestTypeScan;
    message.scan_message = {results, count, max_count};
    return wifi_api_blocking_request(wifi, &message);
}

WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config) {
    vesk_check(wifi != nullptr && credentials != nullptr && ip_config != nullptr);
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    // The credentials are copied into this frame and wiped once the request has ended. The network
    // is saved only if the connection succeeds, and the call returns ConfigurationFailed when the
    // network was reached but no address came.
    message.connect_message.credentials = *credentials;
    message.connect_message.ip_config = *ip_config;
    const WifiStatus status = wifi_api_blocking_request(wifi, &message);
    memset(&message.connect_message.credentials, 0, sizeof(WifiCredentials));
    return status;
}

WifiStatus wifi_disconnect(Wifi* wifi) {
    vesk_check(wifi != nullptr);
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    // On success the saved network is forgotten, even when the link was already down.
    message.forget_on_success = true;
    return wifi_api_blocking_request(wifi, &message);
}
