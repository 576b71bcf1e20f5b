#include "vesk_hal_poll.h"

#include <vesk/core/kernel.h>

namespace {

constexpr uint32_t kSpinUs = 1000;

bool may_block() {
    return vesk_kernel_is_running() && !vesk_kernel_is_irq_or_masked() &&
           xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle();
}

}  // namespace

VeskHalPoll vesk_hal_poll_start(uint32_t timeout_ms) {
    return vesk_hal_poll_start_spinning(timeout_ms, kSpinUs);
}

VeskHalPoll vesk_hal_poll_start_spinning(uint32_t timeout_ms, uint32_t spin_us) {
    return VeskHalPoll{vesk_hal_cortex_deadline_get(timeout_ms), vesk_hal_cortex_timer_get(spin_us),
                       false};
}

bool vesk_hal_poll_again(VeskHalPoll* poll) {
    if (vesk_hal_cortex_deadline_is_expired(&poll->deadline)) return false;
    // Once over, the spin stays over (its timer would seem to start again when the cycle counter
    // wraps).
    if (!poll->spun) poll->spun = vesk_hal_cortex_timer_is_expired(poll->spin);
    if (poll->spun && may_block()) vesk_delay_tick(1);
    return true;
}
