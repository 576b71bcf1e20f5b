// The display routes over the in-memory transport, with recording doubles of the two display
// services (their brightness setting) and no desktop, loader or Canvas application: a draw that
// would start the application is answered 503 at once.
#pragma once

#include <stdint.h>

#include <string>

#include "http_api_display.h"
#include "http_api_root.h"
#include "web_server_test_support.h"

namespace display_test {

// The real-time clock of these tests (Unix seconds).
inline constexpr uint32_t kNow = 1700000000;

// What the display doubles hold.
struct Displays {
    uint8_t front = 50;
    uint8_t back = 50;
    int front_sets = 0;
    int back_sets = 0;
};
inline Displays g_displays;

// Runs `body` on a server whose "/api" list holds the display row, with the display services'
// records present.
template <typename Body>
void run(Body&& body) {
    static web_test::World world;
    world.~World();
    new (&world) web_test::World();
    g_displays = {};
    http_api_root_unregister_all();
    http_api_display_on_system_start();
    web_test::with_server(
        &world,
        [&] {
            vesk_record_create("front_display", &g_displays);
            vesk_record_create("back_display", &g_displays);
        },
        [&] {
            body();
            vesk_record_destroy("front_display");
            vesk_record_destroy("back_display");
        });
}

inline web_test::Reply draw(const std::string& body) {
    return web_test::request(web_test::kLocal,
                             web_test::http("POST", "/api/display/draw", "", body));
}

}  // namespace display_test
