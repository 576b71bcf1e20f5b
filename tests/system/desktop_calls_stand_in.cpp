// The desktop's calls in the simulator's test builds that leave the GUI, and with it the desktop
// and the applications it runs, as stand-ins: a request is refused (as with a full queue) and a
// pin does nothing, so the command line's "loader open" answers and nothing starts.
#include <desktop.h>
#include <vesk/core/check.h>

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vesk_check(desktop != nullptr && name != nullptr);
    (void)args;
    return false;
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    vesk_check(desktop != nullptr);
    (void)pin;
}
