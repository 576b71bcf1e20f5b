// The state directory and the lifetimes of what is kept in it.
//
// Everything that survives the simulator process lives in files of the state directory. Each file
// has a lifetime, and one table says which power events keep which lifetimes:
//
//   lifetime          system reset   power removal   backup-domain loss
//   process           lost           lost            lost         (registers, RAM: not in files)
//   chip              kept           lost            lost         (chips powered from the board)
//   backup domain     kept           kept            lost         (backup SRAM, RTC, backup regs)
//   non-volatile      kept           kept            kept         (flash, OTP, option bytes, eMMC)
//
// A system reset re-executes the simulator, which keeps every file. Removing power ends the
// process; the next start is a power-on, which clears the chip files. Losing the backup domain
// also removes the backup-domain files.
//
// Extension point: a model lists its files with their lifetimes in its SimModel (sim_model.h) and
// opens them with sim_state_path(name) when it attaches. A file whose lifetime has ended is
// missing at the next start, so the model starts it afresh (zeros, defaults).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>

typedef enum : uint8_t {
    SimLifetimeProcess = 0,
    SimLifetimeChip = 1,
    SimLifetimeBackupDomain = 2,
    SimLifetimeNonVolatile = 3,
    SimLifetimeCount = 4,
} SimLifetime;

typedef enum : uint8_t {
    SimPowerEventSystemReset = 0,
    SimPowerEventPowerRemoval = 1,
    SimPowerEventBackupDomainLoss = 2,
    SimPowerEventCount = 3,
} SimPowerEvent;

// The table above.
bool sim_lifetime_survives(SimLifetime lifetime, SimPowerEvent event);
const char* sim_power_event_name(SimPowerEvent event);

struct SimStateFile {
    const char* name;  // inside the state directory
    SimLifetime lifetime;
};

void sim_state_set_dir(const std::string& dir);
const std::string& sim_state_dir(void);
std::string sim_state_path(const char* name);

void sim_state_register(const SimStateFile* files, size_t count);
inline void sim_state_register(std::span<const SimStateFile> files) {
    sim_state_register(files.data(), files.size());
}
// Removes the registered files that `event` does not keep.
void sim_state_apply(SimPowerEvent event);
