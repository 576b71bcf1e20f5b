// The image the firmware starts from SRAM (a jump to 0x20000000, as the boot-time update loader
// does with the update stage): with --reset=reexec the simulator runs it instead of exiting. The
// image the core model kept in the state directory is two words (standing for the initial stack
// pointer and the entry) followed by a host program; that program is written as "sram_stage" into
// the state directory and executed as
//
//     sram_stage STATE_DIR FIRMWARE OPTION...
//
// with this simulator's binary and the options of its re-execution, which the program passes on
// when it resets (platform/sim/update_stage).
#pragma once

#include <string>
#include <vector>

// Everything the run needs, prepared while the simulator may still allocate: the state directory
// and the re-execution's arguments (without the program name).
void sram_stage_prepare(const std::string& state_dir, const std::vector<char*>& reexec_args);

// Runs the kept image; returns only when there is none, or it cannot be written or executed.
// Allocates nothing (it runs in a halted system).
void sram_stage_run(void);
