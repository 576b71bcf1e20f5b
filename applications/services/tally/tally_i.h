// What the tally service's files share: the counter's line and its handler (tally_vector.cpp),
// and the service's wake-up that the handler calls (tally.cpp).
#pragma once

// Enables the counter's interrupt and its line on the interrupt controller; from the service's
// start, once it is ready to be woken.
void tally_vector_enable(void);

// From the counter's interrupt: asks the service to catch up with the counter, without waiting
// (a request the full queue refuses is dropped: the next one catches up for both).
void tally_wake_from_interrupt(void);
