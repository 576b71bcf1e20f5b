// The counter's vector: the firmware handles a device interrupt line by defining the handler that
// mcu/vectors.h declares for it (the imaginary counter is wired to FMAC's line, tally_counter.h).
// The service's start calls tally_vector_enable, which also brings this handler into the link.
#include <mcu/vectors.h>
#include <tally_counter.h>
#include <vesk_hal_interrupt.h>

#include "tally_i.h"

void tally_vector_enable(void) {
    tally_counter_set_interrupt_enabled(true);
    vesk_hal_nvic_enable(kTallyCounterLine);
}

extern "C" void FMAC_IRQHandler(void) {
    if (tally_counter_take_pulse_flag()) tally_wake_from_interrupt();
}
