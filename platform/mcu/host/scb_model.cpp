// Host model of the system control block's fault registers, filled by the host fault handler
// when a host signal stands for a core fault.
#include "mcu/scb.h"
#include "scb_model.h"

namespace {
volatile uint32_t g_cfsr = 0;
volatile uint32_t g_mmfar = 0;
volatile uint32_t g_bfar = 0;
}  // namespace

uint32_t mcu_scb_get_cfsr(void) {
    return g_cfsr;
}
uint32_t mcu_scb_get_mmfar(void) {
    return g_mmfar;
}
uint32_t mcu_scb_get_bfar(void) {
    return g_bfar;
}

void scb_host_record_fault(uint32_t cfsr, uint32_t mmfar, uint32_t bfar) {
    g_cfsr = g_cfsr | cfsr;
    if (cfsr & kScbCfsrMmarvalid) g_mmfar = mmfar;
    if (cfsr & kScbCfsrBfarvalid) g_bfar = bfar;
}
