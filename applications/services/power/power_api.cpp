// The power service's requests: their types, the calls other threads make, and the handler
// table the service's loop dispatches through (the core's service call). Every request but the
// sink's notice waits for its answer; the notice is posted. A call made in the service's own
// thread (the sink runs in its loop) is handled at once: that thread must never wait on its own
// queue.
//
// Off waits for its answer too: a power-off that could not set the charger's switch answers
// false, so that its caller (the supervisor's countdown, the command) knows the device still
// runs.
#include <vesk/core/check.h>
#include <vesk/core/service_serve.h>

#include "power_i.h"

namespace {

template <typename Tag, typename ReplyType>
struct PowerRequestQuery {
    using Reply = ReplyType;
    static constexpr bool kBorrowsNothing = true;
};
using PowerRequestGetInfo = PowerRequestQuery<struct PowerGetInfoTag, PowerInfo>;
using PowerRequestGetPdInfo = PowerRequestQuery<struct PowerGetPdInfoTag, PowerPdInfo>;
using PowerRequestIsUsbConnected = PowerRequestQuery<struct PowerIsUsbConnectedTag, bool>;
using PowerRequestIsBatteryReady = PowerRequestQuery<struct PowerIsBatteryReadyTag, bool>;

struct PowerRequestChargeEnable {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    bool enable;
};

struct PowerRequestSetChargeCurrent {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    uint32_t current_ma;
};

// A voltage and a current: a request to the sink, or the sink's contract.
template <typename Tag>
struct PowerRequestPd {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    uint32_t voltage_mv;
    uint32_t current_ma;
};
using PowerRequestPdRequest = PowerRequestPd<struct PowerPdRequestTag>;
using PowerRequestUsbPdUpdate = PowerRequestPd<struct PowerUsbPdUpdateTag>;

struct PowerRequestOff {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
};

struct PowerRequestReboot {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    PowerRebootMode mode;
};

}  // namespace

struct PowerRequests
    : VeskServiceRequests<PowerRequestOff, PowerRequestReboot, PowerRequestGetInfo,
                          PowerRequestIsUsbConnected, PowerRequestIsBatteryReady,
                          PowerRequestChargeEnable, PowerRequestSetChargeCurrent,
                          PowerRequestGetPdInfo, PowerRequestPdRequest, PowerRequestUsbPdUpdate> {};

namespace {

// Sends a request and waits for its answer (a null record stops the system).
template <typename Request>
typename Request::Reply call(Power* power, const Request& request) {
    vesk_check(power != nullptr);
    return vesk_service_call(power->message_queue, request);
}

bool on_service_thread(Power* power) {
    vesk_check(power != nullptr);
    return vesk_thread_get_current_id() == power->thread_id;
}

// ---- The handlers, in list order.

bool handle_off(Power* power, PowerRequestOff&) {
    return power_handle_off(power);
}

void handle_reboot(Power* power, PowerRequestReboot& request) {
    power_handle_reboot(power, request.mode);
}

PowerInfo handle_get_info(Power* power, PowerRequestGetInfo&) {
    return power->info;
}

bool handle_is_usb_connected(Power* power, PowerRequestIsUsbConnected&) {
    return power->state.usb_connected;
}

bool handle_is_battery_ready(Power* power, PowerRequestIsBatteryReady&) {
    return power->state.battery_ready;
}

void handle_charge_enable(Power* power, PowerRequestChargeEnable& request) {
    power_handle_charge_enable(power, request.enable);
}

void handle_set_charge_current(Power* power, PowerRequestSetChargeCurrent& request) {
    power_handle_set_charge_current(power, request.current_ma);
}

PowerPdInfo handle_get_pd_info(Power* power, PowerRequestGetPdInfo&) {
    return power->pd_info;
}

void handle_pd_request(Power* power, PowerRequestPdRequest& request) {
    power_handle_pd_request(power, request.voltage_mv, request.current_ma);
}

void handle_usb_pd_update(Power* power, PowerRequestUsbPdUpdate& request) {
    power_handle_pd_update(power, request.voltage_mv, request.current_ma);
}

constexpr auto kPowerHandlers =
    vesk_service_handlers<PowerRequests, handle_off, handle_reboot, handle_get_info,
                          handle_is_usb_connected, handle_is_battery_ready, handle_charge_enable,
                          handle_set_charge_current, handle_get_pd_info, handle_pd_request,
                          handle_usb_pd_update>();

}  // namespace

VeskServiceQueue<PowerRequests> power_api_queue_alloc(void) {
    return vesk_service_queue_alloc<PowerRequests>(kPowerQueueLength);
}

void power_api_subscribe(Power* power) {
    vesk_service_serve_on_loop<kPowerHandlers>(power->event_loop, power->message_queue, power);
}

bool power_off(Power* power) {
    if (on_service_thread(power)) return power_handle_off(power);
    return call(power, PowerRequestOff{});
}

void power_reboot(Power* power, PowerRebootMode mode) {
    if (on_service_thread(power)) {
        power_handle_reboot(power, mode);
        return;
    }
    call(power, PowerRequestReboot{mode});
}

void power_get_info(Power* power, PowerInfo* info) {
    vesk_check(info != nullptr);
    *info = call(power, PowerRequestGetInfo{});
}

bool power_get_info_bounded(Power* power, PowerInfo* info, uint32_t timeout_ms) {
    vesk_check(power != nullptr && info != nullptr);
    return vesk_service_call_bounded(power->message_queue, PowerRequestGetInfo{}, info,
                                     vesk_ms_to_ticks(timeout_ms));
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    vesk_check(info != nullptr);
    *info = call(power, PowerRequestGetPdInfo{});
}

bool power_is_usb_connected(Power* power) {
    return call(power, PowerRequestIsUsbConnected{});
}

bool power_is_usb_connected_bounded(Power* power, bool* connected, uint32_t timeout_ms) {
    vesk_check(power != nullptr && connected != nullptr);
    return vesk_service_call_bounded(power->message_queue, PowerRequestIsUsbConnected{}, connected,
                                     vesk_ms_to_ticks(timeout_ms));
}

bool power_is_battery_ready(Power* power) {
    return call(power, PowerRequestIsBatteryReady{});
}

void power_charge_enable(Power* power, bool enable) {
    call(power, PowerRequestChargeEnable{enable});
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    vesk_check(current_ma <= kPowerChargeCurrentMaxMa);
    call(power, PowerRequestSetChargeCurrent{current_ma});
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    call(power, PowerRequestPdRequest{voltage_mv, 0});
}

void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    if (on_service_thread(power)) {
        power_handle_pd_update(power, voltage_mv, current_ma);
        return;
    }
    vesk_check(vesk_service_post(power->message_queue,
                                 PowerRequestUsbPdUpdate{voltage_mv, current_ma},
                                 VeskWaitForever) == VeskStatusOk);
}

VeskPubSub* power_get_pubsub(Power* power) {
    vesk_check(power != nullptr);
    return power->event_pubsub;
}
