// A double of the desktop for tests of modules that ask it for an application: it publishes the
// record "desktop" and records each request with its kernel tick. It can refuse requests (as
// the desktop does when three are pending), take them and never start the application (as when
// a newer request replaces it), or start the timer application's double.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <desktop.h>

namespace vorn_app_test {
struct VornAppDouble;
}

namespace desktop_test {

enum class Behaviour : uint8_t { Start, Drop };

struct DesktopRequest {
    char name[24];
    char args[24];
    bool accepted;
    uint32_t tick;
};

struct DesktopDouble {
    Behaviour behaviour = Behaviour::Start;
    int refusals = 0;                             // requests refused before one is taken
    vorn_app_test::VornAppDouble* app = nullptr;  // started for "vorn"
    static constexpr size_t kMax = 32;
    DesktopRequest requests[kMax];
    size_t count = 0;
};

// Publishes the record "desktop" for `desktop` (inside a firmware run).
void desktop_double_start(DesktopDouble* desktop);

}  // namespace desktop_test
