// The time service: its record, requests, one-shot timer and the synchronisation thread.
#include <inttypes.h>
#include <string.h>

#include <mongoose.h>
#include <network.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>
#include <vesk/core/thread.h>
#include <vesk_hal_rtc.h>

#include "sntp.h"
#include "sntp_i.h"
#include "sntp_settings.h"

namespace {

constexpr char kTag[] = "SntpSvc";
constexpr char kUpdateTag[] = "SntpTimeUpdate";
constexpr uint32_t kQueueLength = 4;
constexpr size_t kUpdateStackSize = 2048;
constexpr int kPollStepMs = 1000;
constexpr uint64_t kUpdateTimeoutMs = 30000;

}  // namespace

namespace {

typedef void (*SntpTimeUpdateCallback)(Sntp* instance, bool is_success);

typedef enum : uint8_t {
    SntpTimeUpdateStatusNone = 0,
    SntpTimeUpdateStatusOk = 1,
    SntpTimeUpdateStatusError = 2,
    SntpTimeUpdateStatusTimeout = 3,
} TimeUpdateStatus;

struct TimeUpdateContext {
    TimeUpdateStatus update_status;
    bool is_update_in_progress;
};

struct ThreadContext {
    Sntp* instance;
    SntpTimeUpdateCallback callback;
};

// ---- Setting the clock.

void rtc_adjust_time(int64_t milliseconds) {
    const int64_t old_ms = static_cast<int64_t>(vesk_hal_rtc_get_timestamp_ms());
    DateTimeMs now;
    datetime_timestamp_ms_to_datetime(&now, milliseconds);
    vesk_hal_rtc_set_datetime(&now);
    vesk_log_info(kTag, "Exact UTC time: %04hu-%02hhu-%02hhu %02hhu:%02hhu:%02hhu.%03hu",
                  now.dt.date.year, now.dt.date.month, now.dt.date.dayofmonth, now.dt.time.hour,
                  now.dt.time.minute, now.dt.time.second, now.millis);
    const bool earlier = milliseconds < old_ms;
    const uint64_t difference =
        static_cast<uint64_t>(earlier ? old_ms - milliseconds : milliseconds - old_ms);
    vesk_log_info(kTag, "RTC time adjusted by %c%llu.%03llu seconds", earlier ? '-' : '+',
                  static_cast<unsigned long long>(difference / 1000),
                  static_cast<unsigned long long>(difference % 1000));
}

// ---- The synchronisation thread.

void sntp_event_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* context = static_cast<TimeUpdateContext*>(c->fn_data);
    if (ev == MG_EV_SNTP_TIME) {
        rtc_adjust_time(*static_cast<int64_t*>(ev_data));
        context->update_status = SntpTimeUpdateStatusOk;
        c->is_closing = 1;
    } else if (ev == MG_EV_ERROR) {
        vesk_log_error(kUpdateTag, "SNTP error: %s", static_cast<const char*>(ev_data));
        if (context->update_status == SntpTimeUpdateStatusNone)
            context->update_status = SntpTimeUpdateStatusError;
    } else if (ev == MG_EV_CLOSE) {
        context->is_update_in_progress = false;
    }
}

int32_t sntp_time_update_thread(void* arg) {
    auto* thread_context = static_cast<ThreadContext*>(arg);
    vesk_log_debug(kUpdateTag, "Thread started");
    SntpSettings settings;
    sntp_get_settings(thread_context->instance, &settings);
    TimeUpdateContext context = {SntpTimeUpdateStatusNone, true};

    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    struct mg_connection* c =
        mg_sntp_connect(&mgr, settings.server_address, sntp_event_handler, &context);
    if (c == nullptr) {
        vesk_log_error(kUpdateTag, "SNTP error: %s", "cannot connect");
        context.update_status = SntpTimeUpdateStatusError;
        context.is_update_in_progress = false;
    }
    const uint64_t start = mg_millis();
    bool timed_out = false;
    while (context.is_update_in_progress) {
        mg_mgr_poll(&mgr, kPollStepMs);
        if (!timed_out && context.is_update_in_progress &&
            mg_millis() - start >= kUpdateTimeoutMs) {
            timed_out = true;
            vesk_log_warn(kUpdateTag, "SNTP time update timeout");
            c->is_closing = 1;
            context.update_status = SntpTimeUpdateStatusTimeout;
        }
    }
    vesk_log_debug(kUpdateTag, "Stopping thread...");
    mg_mgr_free(&mgr);
    network_deinit_current_thread();
    vesk_record_close(RECORD_NETWORK);
    thread_context->callback(thread_context->instance,
                             context.update_status == SntpTimeUpdateStatusOk);
    memmgr_free(thread_context);
    return 0;
}

void free_update_thread_when_stopped(VeskThread* thread, VeskThreadState state, void*) {
    if (state != VeskThreadStateStopped) return;
    vesk_log_debug(kUpdateTag, "Thread stopped");
    vesk_thread_free(thread);
}

void time_update_done(Sntp* instance, bool is_success) {
    vesk_event_loop_set_custom_event(instance->event_loop, is_success
                                                               ? SntpCustomEventUpdateSuccess
                                                               : SntpCustomEventUpdateFailure);
}

void sntp_time_update_run(Sntp* sntp) {
    vesk_log_debug(kUpdateTag, "Starting thread...");
    auto* context = static_cast<ThreadContext*>(memmgr_calloc(1, sizeof(ThreadContext)));
    context->instance = sntp;
    context->callback = time_update_done;
    VeskThread* thread =
        vesk_thread_alloc_ex("SntpTimeUpdate", kUpdateStackSize, sntp_time_update_thread, context);
    vesk_thread_set_state_callback(thread, free_update_thread_when_stopped);
    vesk_thread_start(thread);
}

void start_update(Sntp* sntp) {
    if (sntp->is_time_update_ongoing) return;
    sntp->is_time_update_ongoing = true;
    sntp_time_update_run(sntp);
}

// ---- The service thread.

void time_update_timer_callback(void* context) {
    start_update(static_cast<Sntp*>(context));
}

void start_timer(Sntp* sntp, int seconds) {
    vesk_event_loop_timer_start(sntp->timer,
                                vesk_ms_to_ticks(static_cast<uint32_t>(seconds) * 1000u));
}

void custom_event_callback(uint32_t events, void* context) {
    auto* sntp = static_cast<Sntp*>(context);
    // Success first: a success and a failure raised together count as a success.
    if (events & SntpCustomEventUpdateSuccess) {
        vesk_log_debug(kTag, "SNTP time update successful");
        sntp->is_time_update_ongoing = false;
        if (sntp->settings.is_enabled) {
            start_timer(sntp, sntp->settings.background_sync_interval);
            sntp->state = SntpStateInSync;
        }
    } else if (events & SntpCustomEventUpdateFailure) {
        vesk_log_error(kTag, "SNTP time update failed");
        sntp->is_time_update_ongoing = false;
        if (sntp->settings.is_enabled) {
            start_timer(sntp, sntp->settings.retry_sync_interval);
            sntp->state = SntpStateRetry;
        }
    }
}

SntpSettings do_get_settings(Sntp* sntp, SntpRequestGetSettings&) {
    return sntp->settings;
}

bool do_set_settings(Sntp* sntp, SntpRequestSetSettings& request) {
    if (!sntp_settings_save(request.settings)) return false;
    sntp->settings = *request.settings;
    if (sntp->settings.is_enabled) {
        start_update(sntp);
    } else {
        vesk_event_loop_timer_stop(sntp->timer);
    }
    return true;
}

void do_set_settings_copy(Sntp* sntp, SntpRequestSetSettingsCopy& request) {
    SntpRequestSetSettings borrowed{request.copy};
    (void)do_set_settings(sntp, borrowed);
    memmgr_free(request.copy);
}

LocalTime do_get_local_time(Sntp* sntp, SntpRequestGetLocalTime&) {
    const DateTimeMs utc = vesk_hal_rtc_get_datetime();
    LocalTime local{};
    utz_get_current_offset(&sntp->settings.timezone, &utc.dt, &local.offset);
    utz_udatetime_add(&local.dt, &utc.dt, &local.offset);
    return local;
}

uint64_t do_get_status(Sntp* sntp, SntpRequestGetStatus&) {
    const uint32_t next = vesk_event_loop_timer_is_running(sntp->timer)
                              ? vesk_event_loop_timer_get_remaining_time(sntp->timer)
                              : 0;
    return (static_cast<uint64_t>(sntp->state) << 32) | next;
}

constexpr auto message_handlers =
    vesk_service_handlers<SntpRequests, do_get_settings, do_set_settings, do_set_settings_copy,
                          do_get_local_time, do_get_status>();

Sntp* sntp_alloc() {
    auto* sntp = static_cast<Sntp*>(memmgr_calloc(1, sizeof(Sntp)));
    sntp->state = SntpStateBoot;
    sntp->is_time_update_ongoing = false;
    sntp->event_loop = vesk_event_loop_alloc();
    sntp->message_queue = vesk_service_queue_alloc<SntpRequests>(kQueueLength);
    sntp->timer = vesk_event_loop_timer_alloc(sntp->event_loop, time_update_timer_callback,
                                              VeskEventLoopTimerTypeOnce, sntp);
    vesk_service_serve_on_loop<message_handlers>(sntp->event_loop, sntp->message_queue, sntp);
    vesk_event_loop_set_custom_event_callback(sntp->event_loop, custom_event_callback, sntp);
    sntp_settings_defaults(&sntp->settings);
    sntp_settings_load(&sntp->settings);
    if (sntp->settings.is_enabled) start_timer(sntp, sntp->settings.boot_delay);
    return sntp;
}

}  // namespace

int32_t sntp_srv(void*) {
    vesk_log_info(kTag, "Service starting...");
    Sntp* sntp = sntp_alloc();
    vesk_record_create(RECORD_SNTP, sntp);
    for (;;) vesk_event_loop_run(sntp->event_loop);
}
