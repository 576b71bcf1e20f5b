// Host model of the reset and clock control block (RCC).
//
// Modelled: every register the firmware uses, with its reserved bits (they read as zero; a write
// that sets one is dropped and counted) and its read-only bits. Oscillators and PLL1 start at
// once: a ready flag reads set as soon as its enable is set, so a start-up loop never spins. The
// system clock switch follows the RM: the switch status moves to the selected source only when
// that source is ready. The core clock (HCLK) is computed from the sources, PLL1's M, N and R
// and the AHB prescaler, and drives the cycle counter's rate; the board's HSE crystal is 16 MHz.
// The peripheral clock-enable and reset registers are plain storage, and so is the APB3 sleep-mode
// enable register. The backup domain control register (BDCR) lives in the backup domain: the
// backup domain's model keeps and serves it (backup_domain_model.h).
//
// Clock security: fault injection stands for a failure the security systems report. An HSE
// failure sets the HSE security flag (CIFR.HSECSSF, cleared through CICR) and raises the NMI; an
// LSE failure sets BDCR.LSECSSD in the backup domain's model (read-only, kept until the process
// ends: only a backup-domain reset clears it) and raises the TAMP line, with the crystal either
// stopped (LSERDY reads clear from then on) or found running again. Neither needs its detector
// switched on (CR.CSSON, BDCR.LSECSSON), and neither changes the clock tree (the switch to MSIS of
// an HSE failure is left out: the firmware resets at once).
//
// Left out: PLL2 and PLL3 outputs, MSI auto-calibration, the sleep-mode enables other than
// APB3's, the other clock interrupts.
#include "rcc_model.h"

#include <stdio.h>

#include <mutex>
#include <string>

#include "backup_domain_model.h"
#include "irq_ctrl.h"
#include "mcu_host_models.h"
#include "sim_context.h"
#include "sim_control.h"
#include "sim_trace.h"
#include "timer_model.h"

namespace {

constexpr uint32_t kHseHz = 16000000;
constexpr uint32_t kTampLine = 4;  // the LSE clock-security failure's interrupt line
constexpr uint32_t kHsi16Hz = 16000000;
// MSIS frequencies of ranges 0 to 15.
constexpr uint32_t kMsiHz[16] = {48000000, 24000000, 16000000, 12000000, 4000000, 2000000,
                                 1330000,  1000000,  3072000,  1536000,  1024000, 768000,
                                 400000,   200000,   133000,   100000};
constexpr uint32_t kMsiResetRange = 4;  // 4 MHz

struct Register {
    const char* name;
    uint32_t writable;  // bits a write sets or clears
    uint32_t readonly;  // status bits: writes ignore them; every other bit is reserved
    uint32_t reset;     // power-on value
};

constexpr uint32_t kCrReady = kRccCrMsisrdy | kRccCrMsikrdy | kRccCrHsirdy | kRccCrHsi48rdy |
                              (1u << 15) | kRccCrHserdy | kRccCrPll1rdy | kRccCrPll2rdy |
                              kRccCrPll3rdy;
constexpr uint32_t kAhb1 = 0xF13F910Fu, kAhb2a = 0xD9BFD7FFu, kAhb2b = 0xC0001111u,
                   kAhb3 = 0x80001665u, kApb1a = 0x037E483Fu, kApb1b = 0x008002E2u,
                   kApb2 = 0x00677800u, kApb3 = 0x0030F8E2u;
// At power-on the flash interface and the SRAMs are clocked, nothing else.
constexpr uint32_t kSramOn = 3u << 30;

constexpr Register kRegisters[McuRccRegisterCount] = {
    {"cr", 0x3F1FF7FFu & ~kCrReady, kCrReady, kRccCrMsison | kRccCrMsikon},
    {"cfgr1", 0x7F000033u, kRccCfgr1SwsMask, 0},
    {"cfgr2", 0x001F077Fu, 0, 0},
    {"cfgr3", 0x00030070u, 0, 0},
    {"pll1cfgr", 0x0007FF1Fu, 0, 0},
    {"cier", 0x000019FFu, 0, 0},
    {"pll1divr", 0x7F7FFFFFu, 0, 0x01010280u},
    {"icscr1", 0xFFC00000u, 0x000FFFFFu, (kMsiResetRange << 28) | (kMsiResetRange << 24)},
    {"icscr2", 0x000FFFFFu, 0, 0x00084210u},
    {"icscr3", 0x001F0000u, 0x00000FFFu, 0x00100000u},
    {"ccipr1", 0xEFFFFFFFu, 0, 0},
    {"ccipr2", 0xCFF7FFE7u, 0, 0},
    {"ccipr3", 0x0000FFFFu, 0, 0},
    {"bdcr", 0, 0, 0},  // kept and served by the backup domain's model
    {"ahb1enr", kAhb1, 0, (1u << 8) | (1u << 31)},
    {"ahb2enr1", kAhb2a, 0, kSramOn},
    {"ahb2enr2", kAhb2b, 0, kSramOn},
    {"ahb3enr", kAhb3, 0, 1u << 31},
    {"apb1enr1", kApb1a, 0, 0},
    {"apb1enr2", kApb1b, 0, 0},
    {"apb2enr", kApb2, 0, 0},
    {"apb3enr", kApb3, 0, 0},
    {"ahb1rstr", kAhb1, 0, 0},
    {"ahb2rstr1", kAhb2a, 0, 0},
    {"ahb2rstr2", kAhb2b, 0, 0},
    {"ahb3rstr", kAhb3, 0, 0},
    {"apb1rstr1", kApb1a, 0, 0},
    {"apb1rstr2", kApb1b, 0, 0},
    {"apb2rstr", kApb2, 0, 0},
    {"apb3rstr", kApb3, 0, 0},
    {"apb3smenr", kApb3, 0, kApb3},
};

struct Enable {
    uint32_t on;
    uint32_t ready;
};
constexpr Enable kCrEnables[] = {
    {kRccCrMsison, kRccCrMsisrdy},   {kRccCrMsikon, kRccCrMsikrdy}, {kRccCrHsion, kRccCrHsirdy},
    {kRccCrHsi48on, kRccCrHsi48rdy}, {1u << 14, 1u << 15},          {kRccCrHseon, kRccCrHserdy},
    {kRccCrPll1on, kRccCrPll1rdy},   {kRccCrPll2on, kRccCrPll2rdy}, {kRccCrPll3on, kRccCrPll3rdy},
};

struct State {
    std::mutex mutex;
    uint32_t regs[McuRccRegisterCount];
    uint32_t sws;  // the system clock source in effect
    uint32_t hclk;
    uint32_t reserved_writes;
    bool hse_css_flag;  // CIFR.HSECSSF
    State();
};

State& state() {
    static State s;
    return s;
}

uint32_t read_locked(const State& s, McuRccRegister reg) {
    uint32_t v = s.regs[reg];
    switch (reg) {
        case McuRccRegisterCr:
            for (const Enable& e : kCrEnables) {
                if (v & e.on) v |= e.ready;
            }
            break;
        case McuRccRegisterCfgr1:
            v = (v & ~kRccCfgr1SwsMask) | (s.sws << kRccCfgr1SwsShift);
            break;
        default:
            break;
    }
    return v;
}

uint32_t msis_hz(const State& s) {
    const uint32_t icscr1 = s.regs[McuRccRegisterIcscr1];
    return kMsiHz[(icscr1 & kRccIcscr1Msirgsel) ? icscr1 >> 28 : kMsiResetRange];
}

// An output of PLL1 (its enable bit in PLL1CFGR, its divider in PLL1DIVR), 0 while the PLL is not
// locked or the output not enabled.
uint32_t pll1_output_hz(const State& s, uint32_t enable, uint32_t divider_mask,
                        uint32_t divider_shift) {
    const uint32_t cr = read_locked(s, McuRccRegisterCr);
    const uint32_t cfgr = s.regs[McuRccRegisterPll1Cfgr];
    const uint32_t divr = s.regs[McuRccRegisterPll1Divr];
    if (!(cr & kRccCrPll1rdy) || !(cfgr & enable)) return 0;
    uint64_t in = 0;
    switch (cfgr & kRccPll1cfgrSrcMask) {
        case 1:
            in = msis_hz(s);
            break;
        case 2:
            in = kHsi16Hz;
            break;
        case 3:
            in = kHseHz;
            break;
        default:
            return 0;
    }
    const uint64_t m = ((cfgr & kRccPll1cfgrMMask) >> kRccPll1cfgrMShift) + 1;
    const uint64_t n = ((divr & kRccPll1divrNMask) >> kRccPll1divrNShift) + 1;
    const uint64_t d = ((divr & divider_mask) >> divider_shift) + 1;
    return static_cast<uint32_t>(in / m * n / d);
}

// PLL1's R output: the system clock's PLL source.
uint32_t pll1_r_hz(const State& s) {
    return pll1_output_hz(s, kRccPll1cfgrRen, kRccPll1divrRMask, kRccPll1divrRShift);
}

uint32_t source_hz(const State& s, uint32_t source) {
    const uint32_t cr = read_locked(s, McuRccRegisterCr);
    switch (source) {
        case 0:
            return (cr & kRccCrMsisrdy) ? msis_hz(s) : 0;
        case 1:
            return (cr & kRccCrHsirdy) ? kHsi16Hz : 0;
        case 2:
            return (cr & kRccCrHserdy) ? kHseHz : 0;
        default:
            return pll1_r_hz(s);
    }
}

uint32_t hclk_hz(const State& s) {
    static constexpr uint32_t kShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    const uint32_t hpre = s.regs[McuRccRegisterCfgr2] & kRccCfgr2HpreMask;
    const uint32_t sys = source_hz(s, s.sws);
    return hpre < 8 ? sys : sys >> kShift[hpre - 8];
}

// After every write: the switch completes when its source is ready, and the core clock follows.
// Returns the new core clock, 0 when it did not change.
uint32_t settle_locked(State& s) {
    const uint32_t sw = s.regs[McuRccRegisterCfgr1] & kRccCfgr1SwMask;
    if (sw != s.sws && source_hz(s, sw) != 0) s.sws = sw;
    const uint32_t hz = hclk_hz(s);
    if (hz == s.hclk) return 0;
    s.hclk = hz;
    timer_model_set_core_clock(hz);
    return hz;
}

void power_on_locked(State& s) {
    for (uint32_t i = 0; i < McuRccRegisterCount; ++i) s.regs[i] = kRegisters[i].reset;
    s.sws = kRccSysclkMsis;
    s.reserved_writes = 0;
    s.hse_css_flag = false;
    s.hclk = hclk_hz(s);
    timer_model_set_core_clock(s.hclk);
}

State::State() {
    power_on_locked(*this);
}

void store(McuRccRegister reg, uint32_t value, bool forced) {
    if (reg >= McuRccRegisterCount) return;
    const Register& r = kRegisters[reg];
    if (reg == McuRccRegisterBdcr) {
        const uint32_t stored = backup_domain_model_write_bdcr(value, forced);
        SimTrace("rcc", forced ? "force" : "write")
            .str("register", r.name)
            .hex("value", stored)
            .emit();
        return;
    }
    State& s = state();
    const uint32_t reserved = value & ~(r.writable | r.readonly);
    uint32_t stored, clock;
    {
        std::lock_guard lk(s.mutex);
        s.regs[reg] = (s.regs[reg] & r.readonly) | (value & r.writable);
        stored = read_locked(s, reg);
        if (reserved && !forced) ++s.reserved_writes;
        clock = settle_locked(s);
    }
    SimTrace("rcc", forced ? "force" : "write").str("register", r.name).hex("value", stored).emit();
    if (reserved && !forced)
        SimTrace("rcc", "reserved-bits").str("register", r.name).hex("bits", reserved).emit();
    if (clock) SimTrace("rcc", "core-clock").u32("hz", clock).emit();
}

bool find_register(const std::string& name, McuRccRegister* reg) {
    for (uint32_t i = 0; i < McuRccRegisterCount; ++i) {
        if (name == kRegisters[i].name) {
            *reg = static_cast<McuRccRegister>(i);
            return true;
        }
    }
    return false;
}

bool rcc_verb(const SimControlArgs& args, SimControlReply* reply) {
    McuRccRegister reg;
    uint32_t value = 0;
    if (args.size() == 1 && args[0] == "clocks") {
        State& s = state();
        uint32_t sws, hclk;
        {
            std::lock_guard lk(s.mutex);
            sws = s.sws;
            hclk = s.hclk;
        }
        static constexpr const char* kSources[] = {"msis", "hsi16", "hse", "pll1"};
        return reply->ok(std::string("sysclk ") + kSources[sws] + " hclk " + std::to_string(hclk));
    }
    if (args.size() == 1 && args[0] == "hse-css") {
        rcc_model_hse_css_failure();
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "lse-css" && (args[1] == "stopped" || args[1] == "alive")) {
        rcc_model_lse_css_failure(args[1] == "stopped");
        return reply->ok();
    }
    if (args.size() == 2 && args[0] == "get" && find_register(args[1], &reg)) {
        char text[11];
        snprintf(text, sizeof text, "0x%08x", rcc_model_peek(reg));
        return reply->ok(text);
    }
    if (args.size() == 3 && args[0] == "set" && find_register(args[1], &reg) &&
        sim_control_parse_u32(args[2], UINT32_MAX, &value)) {
        rcc_model_force(reg, value);
        return reply->ok();
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"rcc",
     "rcc clocks                   the system clock source and the core clock\n"
     "rcc get REGISTER             a register (cr, cfgr1, pll1divr, apb1enr1, ...)\n"
     "rcc set REGISTER VALUE       fault injection: the register takes VALUE\n"
     "rcc hse-css                  the HSE clock-security system reports a failure (NMI)\n"
     "rcc lse-css stopped|alive    the LSE clock-security system reports a failure (TAMP line),\n"
     "                             the crystal stopped or found running again",
     rcc_verb},
};

}  // namespace

SIM_MODEL(rcc_model) = {
    .name = "rcc",
    .after = {"timer"},
    .verbs = kVerbs,
    .power_on = mcu_host_rcc_power_on,
};

uint32_t mcu_rcc_read(McuRccRegister reg) {
    if (reg >= McuRccRegisterCount) return 0;
    if (reg == McuRccRegisterBdcr) return backup_domain_model_read_bdcr();
    State& s = state();
    std::lock_guard lk(s.mutex);
    return read_locked(s, reg);
}

void mcu_rcc_write(McuRccRegister reg, uint32_t value) {
    store(reg, value, false);
}

void mcu_host_rcc_power_on(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    power_on_locked(s);
}

uint32_t rcc_model_hclk_hz(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.hclk;
}

uint32_t rcc_model_sai1_kernel_hz(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    const uint32_t sel = s.regs[McuRccRegisterCcipr2] & kRccCcipr2Sai1selMask;
    if (sel != kRccCcipr2Sai1selPll1P) return 0;
    return pll1_output_hz(s, kRccPll1cfgrPen, kRccPll1divrPMask, kRccPll1divrPShift);
}

uint32_t rcc_model_peek(McuRccRegister reg) {
    return mcu_rcc_read(reg);
}

uint32_t rcc_model_reserved_writes(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.reserved_writes;
}

void rcc_model_force(McuRccRegister reg, uint32_t value) {
    sim_require_model_context("rcc_model_force");
    store(reg, value, true);
}

bool mcu_rcc_hse_css_failed(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    return s.hse_css_flag;
}

void mcu_rcc_clear_hse_css_flag(void) {
    State& s = state();
    std::lock_guard lk(s.mutex);
    s.hse_css_flag = false;
}

void rcc_model_hse_css_failure(void) {
    sim_require_model_context("rcc_model_hse_css_failure");
    State& s = state();
    {
        std::lock_guard lk(s.mutex);
        s.hse_css_flag = true;
    }
    SimTrace("rcc", "hse-css").emit();
    irq_ctrl_raise_nmi();
}

void rcc_model_lse_css_failure(bool lse_stopped) {
    sim_require_model_context("rcc_model_lse_css_failure");
    backup_domain_model_lse_css_failure(lse_stopped);
    SimTrace("rcc", "lse-css").flag("stopped", lse_stopped).emit();
    irq_ctrl_raise(kTampLine);
}
