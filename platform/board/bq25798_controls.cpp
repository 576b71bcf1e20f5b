// The BQ25798 model's scenario controls and observations (bq25798_model.h): each control brings
// the chip up to date, changes the board, and sends the flags and INT that follow.
#include "bq25798_chip.h"

#include <math.h>

#include <algorithm>

#include "sim_context.h"
#include "sim_trace.h"

using namespace bq25798;

namespace {

// A control's change of the board, with the flags and INT that follow.
template <typename Change>
void change(const char* what, Change f) {
    sim_require_model_context(what);
    Chip& c = chip();
    bool pulse;
    bool act;
    {
        std::lock_guard lk(c.mutex);
        pulse = update(c);
        f(c);
        pulse = refresh(c) || pulse;
        act = c.pending_action != 0 && c.sc.source == Bq25798ModelSourceNone;
    }
    if (pulse) int_pulse(nullptr);
    if (act) sim_events_schedule(0, power_switch_due, nullptr);
}

void (*g_receptacle_hook)(void*) = nullptr;
void* g_receptacle_context = nullptr;

// An adapter of `source`'s type giving `mv` on VBUS (None: nothing): a new type is a new plug,
// with the D+/D- detection when the registers ask for it; the same type at another voltage is
// the same adapter changing its output, which the detection does not run again for.
void present(Chip& c, Bq25798ModelSource source, uint32_t mv, bool from_receptacle) {
    if (mv == 0) source = Bq25798ModelSourceNone;
    const bool replug = source != c.sc.source || from_receptacle != c.sc.from_receptacle;
    c.sc.source = source;
    c.sc.adapter_mv = source == Bq25798ModelSourceNone ? 0 : mv;
    c.sc.from_receptacle = from_receptacle && source != Bq25798ModelSourceNone;
    if (!replug) return;
    c.detected = false;
    c.terminated = false;
    if (source != Bq25798ModelSourceNone && (c.regs[kRegControl2] & kAutoIndet)) detect(c);
    SimTrace("bq25798", source == Bq25798ModelSourceNone ? "unplug" : "plug")
        .str("source", kSourceNames[source])
        .u32("mv", c.sc.adapter_mv)
        .emit();
}

}  // namespace

void bq25798_model_plug(Bq25798ModelSource source) {
    sim_require_model_context("bq25798_model_plug");
    // One receptacle: whatever is in it comes out first (the PD source's VBUS with it).
    if (g_receptacle_hook != nullptr) g_receptacle_hook(g_receptacle_context);
    change("bq25798_model_plug", [source](Chip& c) { present(c, source, kAdapterMv, false); });
}

void bq25798_model_set_vbus(Bq25798ModelSource source, uint32_t mv) {
    change("bq25798_model_set_vbus", [source, mv](Chip& c) { present(c, source, mv, true); });
}

void bq25798_model_set_receptacle_hook(void (*hook)(void*), void* context) {
    g_receptacle_hook = hook;
    g_receptacle_context = context;
}

uint32_t bq25798_model_vbus_mv(void) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return compute(c).vbus_mv;
}

void bq25798_model_set_battery_mv(uint32_t open_circuit_mv) {
    change("bq25798_model_set_battery_mv", [open_circuit_mv](Chip& c) {
        c.sc.charge = std::clamp((open_circuit_mv - kEmptyMv) / (kFullMv - kEmptyMv), 0.0, 1.0);
        c.terminated = false;
    });
}

void bq25798_model_set_battery_present(bool present) {
    change("bq25798_model_set_battery_present",
           [present](Chip& c) { c.sc.battery_present = present; });
}

void bq25798_model_set_system_load_ma(uint32_t ma) {
    change("bq25798_model_set_system_load_ma", [ma](Chip& c) { c.sc.load_ma = ma; });
}

void bq25798_model_set_otg_load_ma(uint32_t ma) {
    change("bq25798_model_set_otg_load_ma", [ma](Chip& c) { c.sc.otg_load_ma = ma; });
}

void bq25798_model_set_battery_celsius(int32_t celsius) {
    change("bq25798_model_set_battery_celsius",
           [celsius](Chip& c) { c.sc.battery_celsius = celsius; });
}

void bq25798_model_set_die_celsius(int32_t celsius) {
    change("bq25798_model_set_die_celsius", [celsius](Chip& c) { c.sc.die_celsius = celsius; });
}

void bq25798_model_set_faults(uint16_t faults, bool on) {
    change("bq25798_model_set_faults", [faults, on](Chip& c) {
        const uint16_t bits = faults & kFaultDefinedBits;
        c.sc.faults = on ? c.sc.faults | bits : c.sc.faults & ~bits;
    });
}

void bq25798_model_set_part_number(uint8_t pn) {
    sim_require_model_context("bq25798_model_set_part_number");
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    c.part_number = pn & 7;
}

void bq25798_model_elapse(uint64_t ns) {
    change("bq25798_model_elapse", [ns](Chip& c) {
        c.skew_ns += ns;
        catch_up(c, chip_now(c));
    });
}

uint8_t bq25798_model_register(uint8_t reg) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return reg < kRegisterCount ? c.regs[reg] : 0;
}

Bq25798ModelBattery bq25798_model_battery(void) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    const Electrical e = compute(c);
    Bq25798ModelBattery b{};
    b.open_circuit_mv = static_cast<uint32_t>(lround(e.ocv_mv));
    b.terminal_mv = static_cast<uint32_t>(lround(e.vbat_mv));
    b.current_ma = static_cast<int32_t>(lround(e.ibat_ma));
    b.charge_status = e.chg_stat;
    b.input_limited = e.input_limited;
    return b;
}

uint32_t bq25798_model_int_pulses(void) {
    Chip& c = chip();
    std::lock_guard lk(c.mutex);
    return c.int_pulses;
}
