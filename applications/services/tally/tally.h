// The tally service, the module template (docs/adding_a_module.md): it counts the pulses of the
// tally counter (tally_counter.h) into a 32-bit total. It runs in the thread "TallySrv" (record
// "tally") and logs under the tag "Tally".
//
// The total holds the pulses since the service started or was last cleared, and stops at
// UINT32_MAX. The counter's interrupt tells the service to catch up with the counter; a call that
// reads the total catches up first, so a wake-up lost to a full queue loses no pulse.
#pragma once

#include <stdint.h>

#define RECORD_TALLY "tally"

typedef struct Tally Tally;

// The service's entry (the service table's row "TallySrv"); never returns.
int32_t tally_srv(void* context);

// Each call waits at most `timeout_ms` for the service, so that a thread serving others never
// waits without a bound, and returns false when the service did not answer in time.
//
// The total into `total`.
bool tally_get_total(Tally* tally, uint32_t timeout_ms, uint32_t* total);
// The counter and the total back to zero.
bool tally_clear(Tally* tally, uint32_t timeout_ms);
