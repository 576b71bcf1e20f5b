// Controls of the backup domain's model (the power controller's write protection of the domain,
// DBP, and the RCC's backup domain control register, BDCR), for the other models of the domain,
// the simulator and the tests.
//
// The backup domain is the backup SRAM (bkpsram_model.h), the tamper block's registers
// (tamp_model.h), the RTC (rtc_model.h) and BDCR. Each keeps its state in a file of the state
// directory with the backup domain's lifetime (sim_state.h): a reset and a power removal keep it,
// losing the backup domain removes it.
#pragma once

#include <stdint.h>

#include <string>

#include "sim_model.h"

extern const SimModel backup_domain_model;

// DBP as it stands: writes to the backup domain are allowed.
bool backup_domain_model_writes_allowed(void);
// RCC_BDCR as the firmware reads it (the clock tree model serves it from here).
uint32_t backup_domain_model_read_bdcr(void);
// A write of RCC_BDCR; `forced` (fault injection) takes it whatever the write protection and the
// once-only clock selection say. Returns the register as it reads afterwards.
uint32_t backup_domain_model_write_bdcr(uint32_t value, bool forced);
// The LSE's clock security reports a failure: LSECSSD reads set, and with `lse_stopped` the
// crystal no longer reads ready (the RTC stops), until a backup domain reset or the next process.
// The clock tree's model raises the interrupt (rcc_model_lse_css_failure).
void backup_domain_model_lse_css_failure(bool lse_stopped);
// The RTC has its clock: LSE selected, on and ready, the RTC enabled.
bool backup_domain_model_rtc_clocked(void);

// Every model of the backup domain on its file in the state directory (sim_state_path), as the
// simulator attaches them at start; false with the reason when a file cannot be mapped. And back
// to process memory (written back first; the memory starts zeroed, a dead backup supply).
bool backup_domain_model_attach_state(std::string* error);
void backup_domain_model_detach_state(void);
