// What the GUI library's binding on the core runtime states beyond the library's own interface
// (lv_os.h): the thread flag its synchronisation owns and the priorities of its threads.
#pragma once

#include <stdint.h>

#include <vesk/core/thread.h>

#include "lv_os.h"

// Thread flag 1 of a thread waiting in lv_thread_sync_wait ("Gui", "swdraw"): reserved.
inline constexpr uint32_t kLvOsVeskSyncFlag = 1u;

// The core priority of a library priority: LOWEST..HIGHEST are Lowest (14) .. Highest (18).
VeskThreadPriority lv_os_vesk_priority(lv_thread_prio_t prio);
