/*
 * Tracks whether the Wi-Fi link is up. Alloc takes one reading, then starts a thread that rereads
 * the state every kWifiPollerPeriodMs. Poll stores a reading and calls the callback only when it
 * differs from the stored state. The mutex guards state, callback and cb_context, which are shared
 * by the thread, set_callback and get_state. Free stops and joins the thread before it frees the
 * mutex.
 */
#include "wifi_poller.h"

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <wifi.h>

namespace {

constexpr size_t kStackSize = 2048;
// Thread flag bit that wifi_poller_free sets to end the loop.
constexpr uint32_t kWifiPollerFlagStop = 1;
// The mutex is only held for a copy or a post: not having it within a second is a fault.
constexpr uint32_t kMutexLimitMs = 1000;

}  // namespace

struct WifiPoller {
    VeskThread* thread;
    VeskMutex* mutex;
    WifiPollerCallback callback;
    void* cb_context;
    WifiPollerState state;
};

namespace {

// Only WifiStateConnected counts as up; every other state reads as down.
WifiPollerState read_state(Wifi* wifi) {
    WifiInfo info;
    wifi_get_info(wifi, &info);
    return info.state == WifiStateConnected ? WifiPollerStateLinkUp : WifiPollerStateLinkDown;
}

void poll(WifiPoller* poller, Wifi* wifi) {
    const WifiPollerState state = read_state(wifi);
    // The Wi-Fi read happens before locking, so the lock covers only the compare, the store and
    // the callback.
    VeskMutexLock lock(poller->mutex, kMutexLimitMs);
    // For example, readings of down, down, up after a start in down call the callback once, with
    // LinkUp.
    if (state == poller->state) return;
    poller->state = state;
    if (poller->callback != nullptr) poller->callback(poller->cb_context, state);
}

int32_t wifi_poller_thread(void* context) {
    auto* poller = static_cast<WifiPoller*>(context);
    auto* wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
    while (true) {
        poll(poller, wifi);
        const uint32_t flags =
            vesk_thread_flags_wait(kWifiPollerFlagStop, VeskFlagWaitAny, kWifiPollerPeriodMs);
        // A result with the error bit set, such as a timeout, is not taken as a stop; the loop
        // then polls again.
        if ((flags & VeskFlagError) == 0 && (flags & kWifiPollerFlagStop) != 0) break;
    }
    vesk_record_close(RECORD_WIFI);
    return 0;
}

}  // namespace

WifiPoller* wifi_poller_alloc(void) {
    // Calloc zero-fills, so callback and cb_context start null and poll calls nothing until
    // set_callback.
    auto* poller = static_cast<WifiPoller*>(memmgr_calloc(1, sizeof(WifiPoller)));
    vesk_check(poller != nullptr);
    poller->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    auto* wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
    // This reading is the baseline, so the first poll reports only a change from it.
    poller->state = read_state(wifi);
    vesk_record_close(RECORD_WIFI);
    poller->thread =
        vesk_thread_alloc_ex("SettingsWifiPoller", kStackSize, wifi_poller_thread, poller);
    vesk_thread_start(poller->thread);
    return poller;
}

void wifi_poller_free(WifiPoller* poller) {
    vesk_check(poller != nullptr);
    // The thread leaves its loop and closes its record before the mutex and the memory are freed.
    vesk_thread_flags_set(vesk_thread_get_id(poller->thread), kWifiPollerFlagStop);
    vesk_thread_join(poller->thread);
    vesk_thread_free(poller->thread);
    vesk_mutex_free(poller->mutex);
    memmgr_free(poller);
}

void wifi_poller_set_callback(WifiPoller* poller, WifiPollerCallback callback, void* context) {
    vesk_check(poller != nullptr);
    vesk_check(callback != nullptr || context == nullptr);
    VeskMutexLock lock(poller->mutex, kMutexLimitMs);
    poller->callback = callback;
    poller->cb_context = context;
}

WifiPollerState wifi_poller_get_state(WifiPoller* poller) {
    vesk_check(poller != nullptr);
    VeskMutexLock lock(poller->mutex, kMutexLimitMs);
    return poller->state;
}
