/*
 * Board time is the kernel clock minus its reading taken during static initialisation.
 */
#include "sim_time.h"

#include <vesk_port.h>

namespace {

const uint64_t g_start_ns = vesk_port_time_ns();

}  // namespace

uint64_t sim_time_ns(void) {
    return vesk_port_time_ns() - g_start_ns;
}

uint64_t sim_time_jumped_ns(void) {
    return vesk_port_time_jumped_ns();
}

uint64_t sim_time_of_clock(uint64_t clock_ns) {
    if (clock_ns == UINT64_MAX) return UINT64_MAX;
    // A clock reading from before that start maps to 0.
    return clock_ns > g_start_ns ? clock_ns - g_start_ns : 0;
}

void sim_time_jump_to(uint64_t board_ns) {
    vesk_port_time_jump(board_ns + g_start_ns);
}
