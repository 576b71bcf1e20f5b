// Host models of the configuration-only blocks: the power controller's voltage scaling, I/O
// supply, USB-C dead-battery settings and standby pulls, the flash interface's latency and
// prefetch, the instruction cache, the debug unit, the system configuration's FPU interrupt
// enables. Each keeps what the firmware set, so tests can read it back
// through the port; status flags (voltage ready, latency in effect) follow at once.
//
// Left out: the effect of these settings (the host runs no faster or slower for them, and a cache
// or a debug connection does not exist here).
#include <atomic>

#include <mcu/dbgmcu.h>
#include <mcu/flash.h>
#include <mcu/icache.h>
#include <mcu/pwr.h>
#include <mcu/syscfg.h>

#include "mcu_host_models.h"
#include "sim_trace.h"
#include "sim_model.h"

namespace {

// Power-on values: range 4 (the slowest), VDDIO2 not marked valid, dead-battery pull-downs
// active, no flash wait states, no prefetch, cache off and two-way, no low-power debug.
std::atomic<uint32_t> g_voltage_range{4};
std::atomic<bool> g_vddio2_valid{false};
std::atomic<bool> g_ucpd_dead_battery_disabled{false};
std::atomic<uint32_t> g_flash_latency{0};
std::atomic<bool> g_flash_prefetch{false};
std::atomic<bool> g_icache_enabled{false};
std::atomic<bool> g_icache_direct_mapped{false};
std::atomic<bool> g_low_power_debug{false};
// Standby pull-ups and pull-downs per port, none at power-on; the FPU's exception interrupts: the
// five but inexact enabled at power-on.
constexpr uint32_t kStandbyPorts = 10;
std::atomic<uint16_t> g_standby_pull_up[kStandbyPorts];
std::atomic<uint16_t> g_standby_pull_down[kStandbyPorts];
constexpr uint32_t kFpuimrReset = 0x1Fu;
std::atomic<uint32_t> g_fpu_interrupt_enables{kFpuimrReset};

void set_standby_bit(std::atomic<uint16_t>* port, uint32_t port_index, uint32_t pin, bool on) {
    if (port_index >= kStandbyPorts || pin >= 16) return;
    const auto bit = static_cast<uint16_t>(1u << pin);
    if (on) {
        port[port_index].fetch_or(bit);
    } else {
        port[port_index].fetch_and(static_cast<uint16_t>(~bit));
    }
}

bool get_standby_bit(const std::atomic<uint16_t>* port, uint32_t port_index, uint32_t pin) {
    return port_index < kStandbyPorts && pin < 16 && ((port[port_index].load() >> pin) & 1u);
}

}  // namespace

void mcu_host_system_blocks_power_on(void) {
    g_voltage_range = 4;
    g_vddio2_valid = false;
    g_ucpd_dead_battery_disabled = false;
    g_flash_latency = 0;
    g_flash_prefetch = false;
    g_icache_enabled = false;
    g_icache_direct_mapped = false;
    g_low_power_debug = false;
    for (uint32_t i = 0; i < kStandbyPorts; ++i) {
        g_standby_pull_up[i] = 0;
        g_standby_pull_down[i] = 0;
    }
    g_fpu_interrupt_enables = kFpuimrReset;
}

SIM_MODEL(system_blocks_model) = {
    .name = "system_blocks",
    .power_on = mcu_host_system_blocks_power_on,
};

void mcu_pwr_set_voltage_range(uint32_t range) {
    if (range < 1 || range > 4) return;
    g_voltage_range = range;
    SimTrace("pwr", "voltage-range").u32("range", range).emit();
}
uint32_t mcu_pwr_get_voltage_range(void) {
    return g_voltage_range;
}
bool mcu_pwr_voltage_ready(void) {
    return true;
}
void mcu_pwr_set_vddio2_valid(bool valid) {
    g_vddio2_valid = valid;
}
bool mcu_pwr_get_vddio2_valid(void) {
    return g_vddio2_valid;
}
void mcu_pwr_set_ucpd_dead_battery_disabled(bool disabled) {
    g_ucpd_dead_battery_disabled = disabled;
    SimTrace("pwr", "ucpd-dead-battery").flag("disabled", disabled).emit();
}
bool mcu_pwr_get_ucpd_dead_battery_disabled(void) {
    return g_ucpd_dead_battery_disabled;
}

// The latency field has 4 bits; up to 15 wait states.
void mcu_flash_set_latency(uint32_t wait_states) {
    g_flash_latency = wait_states & 0xFu;
}
uint32_t mcu_flash_get_latency(void) {
    return g_flash_latency;
}
void mcu_flash_set_prefetch(bool enabled) {
    g_flash_prefetch = enabled;
}
bool mcu_flash_get_prefetch(void) {
    return g_flash_prefetch;
}

// The way selection is taken only while the cache is off.
void mcu_icache_set_direct_mapped(bool direct_mapped) {
    if (!g_icache_enabled) g_icache_direct_mapped = direct_mapped;
}
bool mcu_icache_is_direct_mapped(void) {
    return g_icache_direct_mapped;
}
void mcu_icache_enable(void) {
    g_icache_enabled = true;
    SimTrace("icache", "enable").flag("direct_mapped", g_icache_direct_mapped).emit();
}
void mcu_icache_disable(void) {
    g_icache_enabled = false;
    SimTrace("icache", "disable").emit();
}
bool mcu_icache_is_enabled(void) {
    return g_icache_enabled;
}
void mcu_icache_invalidate(void) {
    SimTrace("icache", "invalidate").emit();
}

void mcu_dbgmcu_set_low_power_debug(bool enabled) {
    g_low_power_debug = enabled;
}
bool mcu_dbgmcu_get_low_power_debug(void) {
    return g_low_power_debug;
}

void mcu_pwr_set_standby_pull_up(uint32_t port_index, uint32_t pin, bool enabled) {
    set_standby_bit(g_standby_pull_up, port_index, pin, enabled);
}
void mcu_pwr_set_standby_pull_down(uint32_t port_index, uint32_t pin, bool enabled) {
    set_standby_bit(g_standby_pull_down, port_index, pin, enabled);
}
bool mcu_pwr_get_standby_pull_up(uint32_t port_index, uint32_t pin) {
    return get_standby_bit(g_standby_pull_up, port_index, pin);
}
bool mcu_pwr_get_standby_pull_down(uint32_t port_index, uint32_t pin) {
    return get_standby_bit(g_standby_pull_down, port_index, pin);
}

uint32_t mcu_syscfg_get_fpu_interrupt_enables(void) {
    return g_fpu_interrupt_enables;
}
void mcu_syscfg_set_fpu_interrupt_enables(uint32_t enables) {
    g_fpu_interrupt_enables = enables & kSyscfgFpuimrMask;
}
