// The USB network on the simulated board for the service's suites: the storage service on a RAM
// card, the IP stack started, the thread "USBSrv" running, the simulated USB host on the cable,
// board time jumping with the kernel's clock; model actions from the test's thread through the
// board's event queue; bounded waits in kernel delays.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <board_host_models.h>
#include <mcu_host.h>
#include <network.h>
#include <uid_model.h>
#include <usb_host_model.h>
#include <usb_network.h>
#include <vesk/core/kernel.h>
#include <vesk/core/thread.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_random.h>
#include <vesk_hal_version.h>

#include "network_test_support.h"
#include "sim_events.h"
#include "storage_test_support.h"

namespace usb_board {

// The chip's id in stored order: the firmware's id (last byte first) begins 0x01 0xAB.
constexpr uint8_t kStoredUid[12] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                    0xEF, 0xCD, 0x89, 0x67, 0xAB, 0x01};
constexpr uint32_t kWaitSteps = 20000;

inline vesk_test::FirmwareConfig config() {
    vesk_test::FirmwareConfig c = network_test::board();
    c.time_jump = sim_events_jump;
    c.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        uid_model_set(kStoredUid);
        vesk_hal_bus_init_early();
        vesk_hal_version_init();
    };
    return c;
}

// Runs `action` in model context (a board event) and waits until it has run. The flag is set by
// the model's thread and read by the test's (released there, acquired here), so what the action
// changed is seen once it reads true.
inline void in_model(void (*action)(void)) {
    static std::atomic<bool> done;
    static void (*pending)(void);
    done.store(false);
    pending = action;
    sim_events_schedule(
        0,
        [](void*) {
            pending();
            done.store(true, std::memory_order_release);
        },
        nullptr);
    for (uint32_t i = 0; i < kWaitSteps && !done.load(std::memory_order_acquire); ++i)
        vesk_delay_ms(1);
}

// Waits in kernel delays of 1 ms until `condition` holds; false when it never did.
inline bool wait_for(const std::function<bool()>& condition) {
    for (uint32_t i = 0; i < kWaitSteps; ++i) {
        if (condition()) return true;
        vesk_delay_ms(1);
    }
    return condition();
}

inline bool host_running(uint32_t enumerations) {
    const UsbHostModelStatus s = usb_host_model_status();
    return s.phase == UsbHostModelPhase::Running && s.network_connected &&
           s.enumerations >= enumerations;
}

// Starts the storage service on `card` (which outlives the run), the stack and the thread
// "USBSrv" (which never ends: the run ends with the scheduler).
inline void start_usb_service(storage_test::Card* card) {
    storage_test::start_storage(card);
    vesk_hal_random_init();
    network_on_system_start();
    VeskThread* t = vesk_thread_alloc_ex("USBSrv", 4096, usb_srv, nullptr);
    vesk_thread_start(t);
}

}  // namespace usb_board
