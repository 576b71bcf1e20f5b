#include "vesk_hal_random.h"

#include <stdlib.h>
#include <string.h>

#include <mcu/rcc.h>
#include <mcu/rng.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/mutex.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_cortex.h"

namespace {

// Words the generator's seed-error recovery discards.
constexpr uint32_t kSeedErrorDiscardWords = 12;
// A word takes microseconds; a generator without one for this long has lost its clock or keeps
// failing its seed checks, and waiting longer would hang the start-up with no report.
constexpr uint32_t kReadTimeoutUs = 100000;

VeskMutex* g_mutex = nullptr;

VeskMutex* mutex() {
    vesk_check(g_mutex != nullptr);
    return g_mutex;
}

// The generator enabled for one request, under its mutex (waited for without limit; failing to
// take or give it back crashes): started on entry, stopped before the mutex goes back.
class Session {
  public:
    Session() : lock_(mutex()) { mcu_rng_set_enabled(true); }
    ~Session() { mcu_rng_set_enabled(false); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

  private:
    VeskMutexLock lock_;
};

uint32_t read_word() {
    const VeskHalCortexTimer timer = vesk_hal_cortex_timer_get(kReadTimeoutUs);
    for (;;) {
        if (mcu_rng_data_ready()) return mcu_rng_read_data();
        if (mcu_rng_clock_error_current()) mcu_rng_clear_clock_error_flag();
        if (mcu_rng_seed_error_current()) {
            mcu_rng_clear_seed_error_flag();
            for (uint32_t i = 0; i < kSeedErrorDiscardWords; ++i) (void)mcu_rng_read_data();
        }
        if (vesk_hal_cortex_timer_is_expired(timer)) vesk_crash("RNG read timeout");
    }
}

}  // namespace

void vesk_hal_random_init(void) {
    vesk_hal_bus_enable(VeskHalBusRNG);
    {
        VeskCriticalSection critical;
        mcu_rcc_write(
            McuRccRegisterCcipr2,
            (mcu_rcc_read(McuRccRegisterCcipr2) & ~kRccCcipr2RngselMask) | kRccCcipr2RngselHsi48);
        mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) | kRccCrHsi48on);
    }
    while (!(mcu_rcc_read(McuRccRegisterCr) & kRccCrHsi48rdy)) {
    }
    g_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    srand(vesk_hal_random_get());
}

uint32_t vesk_hal_random_get(void) {
    Session session;
    return read_word();
}

void vesk_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    vesk_check(buf != nullptr);
    if (len == 0) return;
    Session session;
    for (uint32_t at = 0; at < len; at += 4) {
        const uint32_t word = read_word();
        memcpy(buf + at, &word, len - at < 4 ? len - at : 4);
    }
}
