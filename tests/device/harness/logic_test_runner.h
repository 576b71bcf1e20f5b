// The runner of the pure-logic test image: runs every registered case and reports.
#pragma once

// Runs every case once, each line "ok" or "FAILED" with its name and the failures' places, then
// "N passed, M failed". True when none failed.
bool logic_runner_run_all(void);

// A fault of the processor: reported with the case that ran; the run ends.
void logic_runner_report_fault(const char* name);
