// Port of the tamper block (TAMP): its 32 backup registers, kept while the backup domain has
// power and cleared by a backup domain reset, and its access configuration.
//
// Like the RTC it answers only while the RTC's bus clock runs (RCC APB3ENR RTCAPBEN) and takes
// writes only while the backup domain is open for them (PWR DBPR DBP).
#pragma once

#include <stdint.h>

constexpr uint32_t kMcuTampBackupRegisterCount = 32;

// TAMP_BKPxR, x from 0 to 31.
uint32_t mcu_tamp_read_backup(uint32_t index);
void mcu_tamp_write_backup(uint32_t index, uint32_t value);

typedef enum : uint8_t {
    McuTampRegisterPrivcfgr = 0,  // which functions need privileged access
    McuTampRegisterSeccfgr = 1,   // which functions need secure access
    McuTampRegisterCount = 2,
} McuTampRegister;

// TAMP_PRIVCFGR: the tamper functions (bit 31), writes to the backup registers (30), reads and
// writes of the backup registers (29) restricted to privileged access.
constexpr uint32_t kTampPrivcfgrAll = 7u << 29;
// TAMP_SECCFGR: the tamper functions secure (bit 31); the first BKPWSEC (23:16) backup registers
// secure for writes and the first BKPRWSEC (7:0) for reads and writes. Zero opens everything.
constexpr uint32_t kTampSeccfgrTampsec = 1u << 31;
constexpr uint32_t kTampSeccfgrBkpwsecMask = 0xFFu << 16;
constexpr uint32_t kTampSeccfgrBkprwsecMask = 0xFFu;

uint32_t mcu_tamp_read(McuTampRegister reg);
void mcu_tamp_write(McuTampRegister reg, uint32_t value);
