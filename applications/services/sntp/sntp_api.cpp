// The time service's calls, apart from its thread so that a build with another entry in its place
// still links its callers; see sntp.h.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/service_call.h>

#include "sntp.h"
#include "sntp_i.h"
#include "sntp_settings.h"

void sntp_get_settings(Sntp* sntp, SntpSettings* settings) {
    vesk_check(sntp != nullptr && settings != nullptr);
    *settings = vesk_service_call(sntp->message_queue, SntpRequestGetSettings{});
}

bool sntp_set_settings(Sntp* sntp, const SntpSettings* settings) {
    vesk_check(sntp != nullptr && settings != nullptr);
    return vesk_service_call(sntp->message_queue, SntpRequestSetSettings{settings});
}

LocalTime sntp_get_local_time(Sntp* sntp) {
    vesk_check(sntp != nullptr);
    return vesk_service_call(sntp->message_queue, SntpRequestGetLocalTime{});
}

SntpState sntp_get_state(Sntp* sntp) {
    vesk_check(sntp != nullptr);
    return static_cast<SntpState>(vesk_service_call(sntp->message_queue, SntpRequestGetStatus{}) >>
                                  32);
}

uint32_t sntp_get_next_sync_ms(Sntp* sntp) {
    vesk_check(sntp != nullptr);
    // A tick is a millisecond.
    return static_cast<uint32_t>(vesk_service_call(sntp->message_queue, SntpRequestGetStatus{}));
}

namespace {

template <typename Request, typename Reply>
bool call_bounded(Sntp* sntp, const Request& request, Reply* out, uint32_t timeout_ms) {
    vesk_check(sntp != nullptr && out != nullptr);
    return vesk_service_call_bounded(sntp->message_queue, request, out,
                                     vesk_ms_to_ticks(timeout_ms));
}

}  // namespace

bool sntp_get_settings_bounded(Sntp* sntp, SntpSettings* settings, uint32_t timeout_ms) {
    return call_bounded(sntp, SntpRequestGetSettings{}, settings, timeout_ms);
}

bool sntp_set_settings_bounded(Sntp* sntp, const SntpSettings* settings, bool* saved,
                               uint32_t timeout_ms) {
    vesk_check(sntp != nullptr && settings != nullptr && saved != nullptr);
    const uint32_t start = vesk_get_tick();
    auto* copy = static_cast<SntpSettings*>(memmgr_calloc(1, sizeof(SntpSettings)));
    *copy = *settings;
    // Once queued the copy is the service's; requests are served in order, so the settings read
    // next show whether it took these.
    if (vesk_service_post(sntp->message_queue, SntpRequestSetSettingsCopy{copy},
                          vesk_ms_to_ticks(timeout_ms)) != VeskStatusOk) {
        memmgr_free(copy);
        return false;
    }
    // A tick is a millisecond.
    const uint32_t spent = vesk_get_tick() - start;
    SntpSettings now;
    if (!call_bounded(sntp, SntpRequestGetSettings{}, &now,
                      spent < timeout_ms ? timeout_ms - spent : 0)) {
        return false;
    }
    *saved = sntp_settings_equal(&now, settings);
    return true;
}

bool sntp_get_local_time_bounded(Sntp* sntp, LocalTime* local, uint32_t timeout_ms) {
    return call_bounded(sntp, SntpRequestGetLocalTime{}, local, timeout_ms);
}
