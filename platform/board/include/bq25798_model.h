// Model of the BQ25798 battery charger on I2C1 (7-bit address 0x6B), with its INT output on PC6,
// the adapter on its VBUS input and the battery behind it. Written from the chip's published
// register map and behaviour.
//
// Registers 0x00-0x48 behind a register pointer (i2c_register_file.h): multi-byte reads and writes
// walk consecutive registers, 16-bit registers are big-endian. Power-on and REG_RST (0x09 bit 6,
// self-clearing) give the reset defaults: 4200 mV charge voltage, 1000 mA charge current, 3000 mA
// input limit, charging enabled, a 40 s watchdog, automatic D+/D- detection, ADC off, nothing
// masked; part information PN 3 (the BQ25798, --charger-part changes it), revision 1. Read-only
// registers take writes without effect. The registers live while the board has power: a system
// reset keeps them (state file "bq25798.bin"), a power removal ends them.
//
// Watchdog. With WATCHDOG (0x10 bits 2:0) not 0, the chip expects WD_RST (bit 3, self-clearing)
// within 0.5/1/2/20/40/80/160 s of the last one, or of the watchdog's last setting; when the time
// passes, every register goes back to its reset default, and WD_STAT and the WD flag are set.
// WATCHDOG 0 turns it off.
//
// Status (0x1B-0x1F) is computed from the scenario: the adapter (its type, found by the D+/D-
// detection when AUTO_INDET_EN or FORCE_INDET asks for it, which also sets the input current
// limit of that type: SDP 500 mA, CDP 1500, DCP 3250, HVDCP 1500, unknown 3000, non-standard 2000;
// without detection VBUS_STAT says "powered from VBUS"), an HVDCP adapter raising VBUS to 9 or
// 12 V when HVDCP_EN and EN_9V or EN_12V ask for it, the battery, the system load, the battery
// temperature against the thermistor bands (cold below 0 °C, cool below TS_COOL, warm above
// TS_WARM, hot above 60 °C; none with TS_IGNORE), the die temperature against TREG, OTG output
// (EN_OTG without an adapter) with its load. Faults (0x20-0x21) are injected.
//
// Flags (0x22-0x27) latch every change of the status bits they follow (and each fault that
// appears) and clear when read. A new flag whose mask bit (0x28-0x2D) is clear pulses INT low for
// 256 us (open drain; the board's pull-up lifts it again).
//
// ADC (0x2E): once ADC_EN is set, the first conversion cycle takes the per-channel time of
// ADC_SAMPLE (24/12/6/3 ms) for each channel not disabled in 0x2F/0x30; from then on the result
// registers follow the board (continuous), or the cycle ends with ADC_EN cleared, ADC_DONE_STAT
// and the ADC_DONE flag (one-shot). IBUS, IBAT and TDIE are two's complement (1 mA, 1 mA,
// 0.5 °C), VBUS, VBAT, VSYS in mV, TS in 0.0976563 % of REGN (a 10 kOhm B3435 thermistor with
// 5.24 kOhm / 30.31 kOhm divider). With EN_IBAT clear, a discharge current reads 0.
//
// Battery. A 2000 mAh cell whose open-circuit voltage runs linearly from 2000 mV (empty) to
// 4200 mV (full), 100 mOhm in series. With the adapter's power good, EN_CHG and not EN_HIZ, the
// battery present, no fault and the temperature allowing it, it charges: trickle below 2200 mV
// (100 mA), pre-charge below VBAT_LOWV (IPRECHG), fast charge at ICHG (scaled in the cool and warm
// bands by JEITA_ISETC / JEITA_ISETH) until the cell reaches VREG (less the JEITA_VSET drop when
// warm), then taper at constant voltage until the current falls under ITERM: with EN_TERM the
// charge is done (charge status "termination done") until the cell falls VRECHG below VREG. The
// input limit (IINDPM) bounds the adapter's power (90 % efficiency) shared by the system load and
// the charge current; without the adapter the battery carries the system load (and the OTG
// output). The charge moves with the chip's time.
//
// Time. The chip's clock is the board time (sim_time.h); tests let it run ahead with
// bq25798_model_elapse. What comes with time alone (the battery's charge, the watchdog's expiry,
// the end of an ADC cycle) is brought up to date at each transaction and control call; the
// watchdog's expiry also has a board event of its own, so that its INT pulse comes on time.
//
// Power switch (SDRV_CTRL, 0x11 bits 2:1): 1 shutdown, 2 ship mode, 3 system power reset, after
// 10 s or at once with SDRV_DLY (bit 0). Shutdown and ship mode wait while the adapter is
// plugged. They reach the board core: a system reset (the registers stay), a power removal for
// shutdown, the end of the run with SimExitShipMode for ship mode.
//
// Left out: the charge safety timers, ICO, MPPT, the VAC2 input and the ACFET drivers, backup
// mode, the ILIM pin, the D+/D- ADC channels, thermal shutdown's effect beyond its fault bit.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel bq25798_model;

// The adapter on VBUS.
typedef enum : uint8_t {
    Bq25798ModelSourceNone = 0,
    Bq25798ModelSourceSdp = 1,
    Bq25798ModelSourceCdp = 2,
    Bq25798ModelSourceDcp = 3,
    Bq25798ModelSourceHvdcp = 4,
    Bq25798ModelSourceUnknown = 5,
    Bq25798ModelSourceNonStandard = 6,
} Bq25798ModelSource;

// Scenario controls (model context). Each brings the chip up to date first, then changes the
// board; flags and the INT pulse follow.
//
// VBUS comes from the board's one USB-C receptacle, which holds one thing at a time: either a
// legacy adapter (bq25798_model_plug: 5 V, an HVDCP raising it on request; its cable's Rp is not
// modelled, the CC lines show nothing), or a USB-C Power Delivery source, whose VBUS the
// receptacle's model presents (bq25798_model_set_vbus, usb_c_port_model.h). Plugging a legacy
// adapter, or unplugging, first empties the receptacle (the receptacle hook detaches its PD
// source); attaching a PD source replaces a legacy adapter. A PD source's VBUS is not kept over a
// restart: the receptacle starts unplugged.
void bq25798_model_plug(Bq25798ModelSource source);  // None: unplugged
// VBUS from the receptacle's PD source: an adapter of `source`'s type giving `mv` (None or 0:
// removed). A new type is a new plug (the D+/D- detection runs when the registers ask for it); the
// same type at another voltage is the source changing its output (no new detection).
void bq25798_model_set_vbus(Bq25798ModelSource source, uint32_t mv);
// Called (model context, no lock held) when a legacy adapter is plugged or the receptacle is
// emptied, before the change: the receptacle's model detaches its PD source. Null: none.
void bq25798_model_set_receptacle_hook(void (*hook)(void*), void* context);
void bq25798_model_set_battery_mv(uint32_t open_circuit_mv);
void bq25798_model_set_battery_present(bool present);
void bq25798_model_set_system_load_ma(uint32_t ma);
void bq25798_model_set_otg_load_ma(uint32_t ma);
void bq25798_model_set_battery_celsius(int32_t celsius);
void bq25798_model_set_die_celsius(int32_t celsius);
// Fault status bits: fault register 0 in bits 0-7, fault register 1 in bits 8-15.
void bq25798_model_set_faults(uint16_t faults, bool on);
// The part number the chip reports (0-7) from its next power-on or register reset.
void bq25798_model_set_part_number(uint8_t pn);
// The chip's clock runs `ns` ahead of the board time.
void bq25798_model_elapse(uint64_t ns);

// Observations (any context; no side effects): a register as stored, VBUS now (mV, 0 without an
// adapter), and the battery now.
uint8_t bq25798_model_register(uint8_t reg);
uint32_t bq25798_model_vbus_mv(void);
struct Bq25798ModelBattery {
    uint32_t open_circuit_mv;
    uint32_t terminal_mv;
    int32_t current_ma;  // positive: charging
    uint8_t charge_status;
    bool input_limited;
};
Bq25798ModelBattery bq25798_model_battery(void);
// How many INT pulses the chip has sent since power-on.
uint32_t bq25798_model_int_pulses(void);
