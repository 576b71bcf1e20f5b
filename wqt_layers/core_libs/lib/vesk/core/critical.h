// Critical sections that work from threads, from interrupts and before the scheduler starts.
#pragma once

#include <stdint.h>

// What a critical section remembers between enter and exit.
typedef struct {
    uint32_t isrm;        // interrupt mask to restore
    bool from_isr;        // entered from an interrupt or with interrupts masked
    bool kernel_running;  // the scheduler ran at entry
} __VeskCriticalInfo;

// Enter decides once how to shut others out, exit mirrors that decision:
// from an interrupt or masked, the kernel's interrupt mask is raised; with the scheduler running,
// the kernel's nesting critical section; before the scheduler, interrupts are disabled globally.
__VeskCriticalInfo __vesk_critical_enter(void);
void __vesk_critical_exit(__VeskCriticalInfo info);

// Scope guard for a critical section.
class VeskCriticalSection {
  public:
    VeskCriticalSection() : info_(__vesk_critical_enter()) {}
    ~VeskCriticalSection() { __vesk_critical_exit(info_); }
    VeskCriticalSection(const VeskCriticalSection&) = delete;
    VeskCriticalSection& operator=(const VeskCriticalSection&) = delete;

  private:
    __VeskCriticalInfo info_;
};
