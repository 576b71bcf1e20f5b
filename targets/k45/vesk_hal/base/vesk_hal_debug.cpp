#include "vesk_hal_debug.h"

#include <stdint.h>

namespace {
// DBGMCU_CR: DBG_STOP (bit 1) and DBG_STANDBY (bit 2).
volatile uint32_t g_dbgmcu_cr = 0;
constexpr uint32_t kDbgStop = 1u << 1;
constexpr uint32_t kDbgStandby = 1u << 2;
}  // namespace

void vesk_hal_debug_enable(void) {
    g_dbgmcu_cr = g_dbgmcu_cr | kDbgStop | kDbgStandby;
}
void vesk_hal_debug_disable(void) {
    g_dbgmcu_cr = g_dbgmcu_cr & ~(kDbgStop | kDbgStandby);
}
