#include "desktop_double.h"

#include <stdio.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>

#include "vorn_app_double.h"

using desktop_test::DesktopDouble;

void desktop_test::desktop_double_start(DesktopDouble* desktop) {
    vesk_record_create(RECORD_DESKTOP, desktop);
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vesk_check(desktop != nullptr && name != nullptr);
    auto* d = reinterpret_cast<DesktopDouble*>(desktop);
    // Each refusal is used up by one call: with refusals at 2, the first two calls return false
    // and the third is taken.
    const bool accepted = d->refusals == 0;
    if (!accepted) --d->refusals;
    // Past kMax requests the call still answers, and may still start the double, but it records
    // nothing.
    if (d->count < DesktopDouble::kMax) {
        desktop_test::DesktopRequest& r = d->requests[d->count++];
        snprintf(r.name, sizeof r.name, "%s", name);
        snprintf(r.args, sizeof r.args, "%s", args ? args : "");
        r.accepted = accepted;
        r.tick = vesk_get_tick();
    }
    if (accepted && d->behaviour == desktop_test::Behaviour::Start && d->app &&
        strcmp(name, "vorn") == 0) {
        vorn_app_test::vorn_app_double_start(d->app);
    }
    return accepted;
}
