// Host model of the memory protection unit: it keeps the attributes, the regions and the enable
// the firmware programs, for tests to read back. It protects nothing: host memory has its own
// protection (page 0 is unmapped, so a null pointer faults for reads as well as writes; each
// task's host stack has a guard page below it, reported as the device's stack overflow), and the
// host kernel has no task-switch hook to move the stack region.
#include <mutex>

#include <mcu/mpu.h>

#include "mcu_host_models.h"
#include "sim_trace.h"
#include "sim_model.h"

namespace {

struct State {
    std::mutex mutex;
    uint8_t attributes[4] = {};
    uint32_t rbar[kMcuMpuRegionCount] = {};
    uint32_t rlar[kMcuMpuRegionCount] = {};
    bool enabled = false;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void mcu_host_mpu_power_on(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    for (auto& a : s.attributes) a = 0;
    for (uint32_t i = 0; i < kMcuMpuRegionCount; ++i) s.rbar[i] = s.rlar[i] = 0;
    s.enabled = false;
}

SIM_MODEL(mpu_model) = {
    .name = "mpu",
    .power_on = mcu_host_mpu_power_on,
};

void mcu_mpu_set_attribute(uint32_t index, uint8_t attribute) {
    if (index >= 4) return;
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.attributes[index] = attribute;
}

uint8_t mcu_mpu_get_attribute(uint32_t index) {
    if (index >= 4) return 0;
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.attributes[index];
}

void mcu_mpu_set_region(uint32_t region, uint32_t rbar, uint32_t rlar) {
    if (region >= kMcuMpuRegionCount) return;
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.rbar[region] = rbar;
        s.rlar[region] = rlar;
    }
    SimTrace("mpu", "region").u32("region", region).hex("rbar", rbar).hex("rlar", rlar).emit();
}

void mcu_mpu_get_region(uint32_t region, uint32_t* rbar, uint32_t* rlar) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    *rbar = region < kMcuMpuRegionCount ? s.rbar[region] : 0;
    *rlar = region < kMcuMpuRegionCount ? s.rlar[region] : 0;
}

void mcu_mpu_enable_with_default_map(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.enabled = true;
}

void mcu_mpu_disable(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.enabled = false;
}

bool mcu_mpu_is_enabled(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.enabled;
}
