// The boot-time update loader: loads the update stage named by the update files, checks it and
// starts it. Returns only when the stage could not be started.
#pragma once

void platform_boot_to_update(void);
