// The power test: a menu ("Off", "Reboot", "Info") on the front display and its copy on the back;
// Info shows the charger's state and the battery and USB readings on both displays, refreshed
// every 500 ms; Ok there turns the front display full white at brightness 100 (Canvas) until
// Back, which restores the automatic brightness. Back steps out: Canvas to Info, Info to the
// menu, the menu ends the application.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "Power").
int32_t power_test_app(void* context);
