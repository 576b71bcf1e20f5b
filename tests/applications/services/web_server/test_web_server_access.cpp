// The web server's "/api" root over the in-memory transport: the access table (mode x peer x
// request), the key mode with its header, websocket token and back-off, the version gate, the
// access routes and their file, the preflight and the cross-origin headers, the Host and Origin
// refusals, the redacted log, an unknown route and the static files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_api_access.h"
#include "http_api_root.h"
#include "web_server_test_support.h"

namespace {

using namespace web_test;

// Points at the World of the current run, so a test body can read that run's log. It stays null
// until the first run.
World* g_world = nullptr;

// A route of a later module: GET "/api/status" answers {"ok":1} (registered at its position).
bool status_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                     void*) {
    // A non-empty rest means a deeper path below "status". Returning false leaves the request to
    // the rest of the server instead of answering it here.
    if (!vesk_string_empty(rest)) return false;
    mg_http_reply(c, 200, "Content-Type: application/json\r\n", "{\"ok\":1}\n");
    (void)hm;
    return true;
}
// Serves GET "/api/status" through status_callback, placed in the third slot of the custom
// handler.
const HttpHandler kStatusRow = {
    .uri = "status",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, status_callback, nullptr},
};

// Builds the access settings text, e.g. access_file(2, "123456") gives {"access_mode": 2,
// "access_key": "123456"}. A null key leaves the key field out, and the key is copied in as it
// stands.
std::string access_file(int mode, const char* key) {
    std::string s = "{\"access_mode\": " + std::to_string(mode);
    if (key != nullptr) s += ", \"access_key\": \"" + std::string(key) + "\"";
    return s + "}";
}

// Runs `body` on a server whose "/api" list holds the status row (and `extra` at its position,
// when given), after `file` was written as the access settings (none when empty).
template <typename Body>
void run(const std::string& file, Body&& body, const HttpHandler* extra = nullptr,
         HttpApiRow extra_position = HttpApiRowCount) {
    // The static World lives past each run. Destroying it and rebuilding it in place gives each
    // run fresh state at the same address, which g_world and the server then point at.
    static World world;
    world.~World();
    new (&world) World();
    // Clears failed-key counts left by an earlier run, which would otherwise turn the next run's
    // first good key into a 429.
    http_api_access_reset_backoff();
    // The route list outlives a run, so it is emptied before the status row and the optional extra
    // row are put back.
    http_api_root_unregister_all();
    http_api_root_register(HttpApiRowStatus, &kStatusRow);
    // The extra row goes in at the position it names, e.g. kLaterRow at HttpApiRowAccount.
    if (extra != nullptr) http_api_root_register(extra_position, extra);
    g_world = &world;
    with_server(
        &world,
        [&] {
            // Written in the setup step given to with_server, before the body runs. An empty file
            // string writes nothing, and the "no file" row below shows that Wi-Fi is then refused
            // as in the disabled mode.
            if (!file.empty()) write_file("/ext/apps_data/web_server/access.json", file);
        },
        body);
}

// One row of the access table. A mode of -1 runs without any access file.
struct AccessCase {
    const char* name;
    int mode;  // -1: no file
    Peer peer;
    const char* method;
    const char* uri;
    int status;
};

// Modes 0, 1 and 2 are disabled, enabled and key, as the row names show. In disabled mode Wi-Fi
// reaches only the version route and a GET of the access route, while the USB lease and loopback
// peers reach everything.
TEST(WebServerAccess, ModeByPeerByRequest) {
    const AccessCase cases[] = {
        {"no file, Wi-Fi status", -1, kWifiLan, "GET", "/api/status", 403},
        {"disabled, Wi-Fi status", 0, kWifiLan, "GET", "/api/status", 403},
        {"disabled, Wi-Fi version", 0, kWifiLan, "GET", "/api/version", 200},
        {"disabled, Wi-Fi access", 0, kWifiLan, "GET", "/api/access", 200},
        {"disabled, Wi-Fi POST access", 0, kWifiLan, "POST", "/api/access?mode=enabled", 403},
        {"disabled, USB lease", 0, kUsbHost, "GET", "/api/status", 200},
        {"disabled, USB not a lease", 0, kUsbOther, "GET", "/api/status", 403},
        {"disabled, Wi-Fi lease-like address", 0, kWifiOverlap, "GET", "/api/status", 403},
        {"disabled, loopback", 0, kLocal, "GET", "/api/status", 200},
        {"disabled, USB POST access", 0, kUsbHost, "POST", "/api/access?mode=enabled", 200},
        {"enabled, Wi-Fi status", 1, kWifiLan, "GET", "/api/status", 200},
        {"enabled, Wi-Fi lease-like", 1, kWifiOverlap, "GET", "/api/status", 200},
        {"key, Wi-Fi without key", 2, kWifiLan, "GET", "/api/status", 403},
        {"key, Wi-Fi version", 2, kWifiLan, "GET", "/api/version", 200},
        {"key, USB lease", 2, kUsbHost, "GET", "/api/status", 200},
        {"key, loopback", 2, kLocal, "GET", "/api/status", 200},
        {"key, lease-like on Wi-Fi", 2, kWifiOverlap, "GET", "/api/status", 403},
    };
    // Each row gets its own run, so no row sees another's state. Every file holds the key
    // "123456", but no row sends it, so key mode refuses a Wi-Fi status request.
    for (const AccessCase& k : cases) {
        SCOPED_TRACE(k.name);
        run(k.mode < 0 ? "" : access_file(k.mode, "123456"), [&] {
            const Reply r = request(k.peer, http(k.method, k.uri));
            EXPECT_EQ(r.status, k.status);
            // Every refusal shares one JSON body, and the server closes the connection after
            // sending it.
            if (k.status == 403) {
                EXPECT_EQ(r.body, "{\"error\":\"Forbidden\"}\n");
                EXPECT_TRUE(r.closed) << "a refused connection closes after its reply";
            }
        });
    }
}

TEST(WebServerAccess, KeyModeHeaderAndWebsocketToken) {
    struct Case {
        const char* name;
        std::string raw;
        int status;
    };
    // The upgrade headers mark a websocket request. The rows show that the token is then read from
    // the x-api-token query variable and no longer from the X-API-Token header.
    const std::string ws =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // The key must match in full: a token one digit longer, one shorter, or the key given twice is
    // refused. An 11-character query token is refused as well.
    const Case cases[] = {
        {"equal header", http("GET", "/api/status", "X-API-Token: 123456\r\n"), 200},
        {"longer header", http("GET", "/api/status", "X-API-Token: 1234567\r\n"), 403},
        {"shorter header", http("GET", "/api/status", "X-API-Token: 12345\r\n"), 403},
        {"far longer header", http("GET", "/api/status", "X-API-Token: 123456123456\r\n"), 403},
        {"websocket query token", http("GET", "/api/status?x-api-token=123456", ws), 200},
        {"websocket header only", http("GET", "/api/status", ws + "X-API-Token: 123456\r\n"), 403},
        {"websocket token too long", http("GET", "/api/status?x-api-token=12345678901", ws), 403},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run(access_file(2, "123456"), [&] {
            const Reply r = request(kWifiLan, k.raw);
            EXPECT_EQ(r.status, k.status);
        });
    }
}

// Traced on the manual clock, times in ms. At 0 a bad key fails once, so even the good key gets
// 429 until 1000; another address is not affected. At 1000 a second failure makes the wait 2 s, so
// at 2000 the good key still gets 429. At 3000 it passes and the count resets, so a new failure
// waits only until 4000.
TEST(WebServerAccess, FailedKeysBackOffPerPeer) {
    run(access_file(2, "123456"), [&] {
        const std::string bad = http("GET", "/api/status", "X-API-Token: 000000\r\n");
        const std::string good = http("GET", "/api/status", "X-API-Token: 123456\r\n");
        EXPECT_EQ(request(kWifiLan, bad).status, 403);
        // Within the first second after a failure even the right key waits.
        EXPECT_EQ(request(kWifiLan, good).status, 429);
        // Another peer is not held back.
        EXPECT_EQ(request({{192, 168, 1, 78}, kWifiAddress}, good).status, 200);
        // Moves the test clock forward by 1000 ms without any real waiting.
        vesk_port_advance(1000);
        EXPECT_EQ(request(kWifiLan, bad).status, 403);
        vesk_port_advance(1000);
        EXPECT_EQ(request(kWifiLan, good).status, 429) << "the second failure waits 2 s";
        vesk_port_advance(1000);
        EXPECT_EQ(request(kWifiLan, good).status, 200);
        // The success cleared the count: a new failure waits 1 s again.
        EXPECT_EQ(request(kWifiLan, bad).status, 403);
        vesk_port_advance(1000);
        EXPECT_EQ(request(kWifiLan, good).status, 200);
    });
}

// Each row gives an X-API-Sem-Ver header value (or none), a route, and the expected status and
// body.
TEST(WebServerAccess, VersionGate) {
    struct Case {
        const char* value;  // null: no header
        const char* uri;
        int status;
        const char* body;
    };
    // Only the major number decides the outcome here. Major 9 passes with any minor part, with a
    // leading zero, or alone; 8 and 10 give 405. A non-number, an empty value, a leading dot or a
    // major of 256 give 400.
    const Case cases[] = {
        {nullptr, "/api/status", 200, "{\"ok\":1}\n"},
        {"9.1.0", "/api/status", 200, "{\"ok\":1}\n"},
        {"9", "/api/status", 200, "{\"ok\":1}\n"},
        {"009.0", "/api/status", 200, "{\"ok\":1}\n"},
        {"8.0.0", "/api/status", 405, "{\"error\":\"Incompatible API version\"}\n"},
        {"10.0.0", "/api/status", 405, "{\"error\":\"Incompatible API version\"}\n"},
        {"abc", "/api/status", 400, "{\"error\":\"Bad Request\"}\n"},
        {"256.0", "/api/status", 400, "{\"error\":\"Bad Request\"}\n"},
        {"", "/api/status", 400, "{\"error\":\"Bad Request\"}\n"},
        {".9", "/api/status", 400, "{\"error\":\"Bad Request\"}\n"},
        {"abc", "/api/version", 200, "{\"api_semver\":\"9.0.0\"}\n"},
        {"8.0.0", "/api/version", 200, "{\"api_semver\":\"9.0.0\"}\n"},
    };
    // Enabled mode admits Wi-Fi, so only the version gate decides these statuses.
    run(access_file(1, nullptr), [&] {
        for (const Case& k : cases) {
            // The header-less row has a null value, so the trace prints "(none)" rather than using
            // a null pointer.
            SCOPED_TRACE(std::string(k.value != nullptr ? k.value : "(none)") + " " + k.uri);
            const std::string h =
                k.value != nullptr ? std::string("X-API-Sem-Ver: ") + k.value + "\r\n" : "";
            const Reply r = request(kWifiLan, http("GET", k.uri, h));
            EXPECT_EQ(r.status, k.status);
            EXPECT_EQ(r.body, k.body);
        }
        // The websocket form: the query variable, at most 7 characters (longer: not given).
        const std::string ws = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        // Only the Sec-WebSocket-Key header is sent, and the version is still read from the query
        // variable. "8.0.0" is 5 characters and is refused with 405.
        EXPECT_EQ(request(kWifiLan, http("GET", "/api/status?x-api-sem-ver=8.0.0", ws)).status,
                  405);
        // "8.0.0.0.0" is 9 characters, more than 7, so it counts as not given and the request
        // passes.
        EXPECT_EQ(request(kWifiLan, http("GET", "/api/status?x-api-sem-ver=8.0.0.0.0", ws)).status,
                  200);
    });
}

TEST(WebServerAccess, VersionAndUnknownRoutes) {
    run(access_file(1, nullptr), [&] {
        // The version route answers the fixed "9.0.0", the same major number the gate above
        // accepts.
        Reply r = request(kWifiLan, http("GET", "/api/version"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{\"api_semver\":\"9.0.0\"}\n");
        EXPECT_TRUE(r.has_header("Content-Type: application/json"));
        // Not the version route: falls through to the static files.
        EXPECT_EQ(request(kWifiLan, http("GET", "/api/version/x")).status, 404);
        // A route of a module that is not built: a GET is a missing file, others 400.
        EXPECT_EQ(request(kWifiLan, http("GET", "/api/wifi/status")).status, 404);
        // A non-GET with no matching route gets 400 with the Bad Request body, not 404.
        r = request(kWifiLan, http("POST", "/api/wifi/connect", "", "{}"));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "{\"error\":\"Bad Request\"}\n");
        // The access route exists, but PUT is not a method it serves, so the request ends up as
        // 400.
        r = request(kWifiLan, http("PUT", "/api/access?mode=enabled"));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "{\"error\":\"Bad Request\"}\n");
    });
}

// Each row names the query a POST sends to "/api/access", the status it expects, and what a
// following GET reports for mode and key.
TEST(WebServerAccess, AccessRoutesAndTheirFile) {
    struct Case {
        const char* query;
        int status;
        const char* mode_after;
        bool key_valid_after;
    };
    // The rows run in order on one run, so each one sees the state the previous rows left. Key
    // mode needs a key of digits only: 4 and 10 digits pass, while 3, 11 and a letter fail.
    // Enabled mode stores a key given with it, and switching to disabled keeps that key valid.
    const Case cases[] = {
        {"", 400, "disabled", false},
        {"?key=1234", 400, "disabled", false},
        {"?mode=open", 400, "disabled", false},
        {"?mode=key", 400, "disabled", false},
        {"?mode=key&key=12a4", 400, "disabled", false},
        {"?mode=key&key=123", 400, "disabled", false},
        {"?mode=key&key=12345678901", 400, "disabled", false},
        {"?mode=enabled", 200, "enabled", false},
        {"?mode=enabled&key=4321", 200, "enabled", true},
        {"?mode=disabled", 200, "disabled", true},
        {"?mode=key&key=9876543210", 200, "key", true},
    };
    // No access file is written, and the first rows show that the mode then reads as disabled.
    // Every request comes from the USB host, which disabled mode admits.
    run("", [&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.query);
            EXPECT_EQ(request(kUsbHost, http("POST", std::string("/api/access") + k.query)).status,
                      k.status);
            const Reply r = request(kUsbHost, http("GET", "/api/access"));
            EXPECT_EQ(r.body, std::string("{\"mode\":\"") + k.mode_after + "\",\"key_valid\":" +
                                  (k.key_valid_after ? "true" : "false") + "}\n");
        }
        // The file holds the mode and the key, sealed: no digit run of the key in clear.
        const std::string file = read_file("/ext/apps_data/web_server/access.json");
        // The access file is written with a tab after the colon, and this search depends on that
        // spacing.
        EXPECT_NE(file.find("\"access_mode\":\t2"), std::string::npos) << file;
        // The stored key must not appear in clear anywhere in the file, and a "sealed:" prefix
        // must be present.
        EXPECT_EQ(file.find("9876543210"), std::string::npos) << file;
        EXPECT_NE(file.find("sealed:"), std::string::npos) << file;
        // The new key is what a Wi-Fi client must give.
        EXPECT_EQ(
            request(kWifiLan, http("GET", "/api/status", "X-API-Token: 9876543210\r\n")).status,
            200);
    });
}

// Each row gives a file's text and what GET "/api/access" then reports.
TEST(WebServerAccess, StoredFileForms) {
    struct Case {
        const char* name;
        std::string file;
        const char* access;
    };
    // A plain, unsealed key is still read. A key of two digits, a missing mode, text that is not
    // JSON, or a sealed key that does not unseal all fall back to disabled with no valid key.
    const Case cases[] = {
        {"plain key of an older file", access_file(2, "4455"),
         "{\"mode\":\"key\",\"key_valid\":true}\n"},
        {"two-digit key in key mode", access_file(2, "12"),
         "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
        {"mode missing", "{}", "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
        {"not JSON", "garbage", "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
        {"broken sealed key", access_file(2, "sealed:zz"),
         "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run(k.file,
            [&] { EXPECT_EQ(request(kWifiLan, http("GET", "/api/access")).body, k.access); });
    }
    // A plain key still admits, and the missing mode was written back.
    run(access_file(2, "4455"), [&] {
        EXPECT_EQ(request(kWifiLan, http("GET", "/api/status", "X-API-Token: 4455\r\n")).status,
                  200);
    });
    // Loading "{}" writes the mode back to the file, so the file now holds an "access_mode" field.
    run("{}", [&] {
        EXPECT_NE(read_file("/ext/apps_data/web_server/access.json").find("\"access_mode\""),
                  std::string::npos);
    });
}

// For each key, the sealed text must not contain the key itself, and unsealing it must give the
// key back exactly.
TEST(WebServerAccess, SealRoundTrip) {
    run("", [&] {
        VeskString* sealed = vesk_string_alloc();
        VeskString* back = vesk_string_alloc();
        // The two strings are reused across keys, so seal and unseal each overwrite their output
        // string.
        for (const char* key : {"0000", "1234567890", "4455"}) {
            http_api_access_seal(key, sealed);
            EXPECT_EQ(strstr(vesk_string_get_cstr(sealed), key), nullptr);
            ASSERT_TRUE(http_api_access_unseal(vesk_string_get_cstr(sealed), back));
            EXPECT_STREQ(vesk_string_get_cstr(back), key);
        }
        // Text that only carries the sealed prefix but does not unseal is rejected with false.
        EXPECT_FALSE(http_api_access_unseal("sealed:abc", back));
        vesk_string_free(sealed);
        vesk_string_free(back);
    });
}

TEST(WebServerAccess, PreflightAndCrossOriginHeaders) {
    // Disabled mode plus one extra allowed origin; both matter for the cross-origin rows below.
    const std::string file =
        "{\"access_mode\": 0, \"allowed_origins\": \"http://app.example:8080\"}";
    run(file, [&] {
        // A preflight is answered in the disabled mode and with a wrong version.
        Reply r = request(kWifiLan, http("OPTIONS", "/api/anything",
                                         "X-API-Sem-Ver: 1.0.0\r\nOrigin: http://10.0.4.20\r\n"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
        EXPECT_TRUE(r.has_header("Access-Control-Allow-Origin: http://10.0.4.20"));
        EXPECT_TRUE(r.has_header("Access-Control-Allow-Methods: GET, POST, PUT, DELETE"));
        EXPECT_TRUE(r.has_header("Access-Control-Allow-Headers: *"));
        // The preflight has an empty body and no JSON Content-Type.
        EXPECT_FALSE(r.has_header("Content-Type: application/json"));

        struct Case {
            const char* origin;
            const char* allowed;  // the echoed origin, or null for no CORS headers
        };
        const Case cases[] = {
            {"http://10.0.4.20", "http://10.0.4.20"},
            {"http://app.example:8080", "http://app.example:8080"},
            {"http://evil.example", nullptr},
            {"http://10.0.4.20.evil.example", nullptr},
            {nullptr, nullptr},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.origin != nullptr ? k.origin : "(none)");
            const std::string h = k.origin ? std::string("Origin: ") + k.origin + "\r\n" : "";
            // These requests come from the USB host, which disabled mode admits, so only the CORS
            // headers vary.
            r = request(kUsbHost, http("GET", "/api/version", h));
            EXPECT_EQ(r.status, 200) << "a foreign origin is still answered";
            EXPECT_TRUE(r.has_header("Content-Type: application/json"));
            if (k.allowed != nullptr) {
                EXPECT_TRUE(r.has_header(std::string("Access-Control-Allow-Origin: ") + k.allowed));
            } else {
                // The check runs on the whole reply head, so no Access-Control header of any kind
                // may appear.
                EXPECT_EQ(r.head.find("Access-Control-"), std::string::npos) << r.head;
            }
        }
    });
}

TEST(WebServerAccess, ForeignHostAndWebsocketOrigin) {
    struct Case {
        const char* name;
        std::string raw;
        int status;
    };
    const std::string ws = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // Literal addresses with or without a port, "localhost", and the name "vornbar" in any case
    // and with ".local" are accepted as Host. Any other name gives 403, even on the version route.
    // A websocket Origin must be accepted or absent.
    const Case cases[] = {
        {"address as host", http("GET", "/api/status", "Host: 10.0.4.20\r\n"), 200},
        {"address and port", http("GET", "/api/status", "Host: 127.0.0.1:8080\r\n"), 200},
        {"host name", http("GET", "/api/status", "Host: vornbar.local\r\n"), 200},
        {"host name, other case", http("GET", "/api/status", "Host: VornBar\r\n"), 200},
        {"localhost", http("GET", "/api/status", "Host: localhost:8080\r\n"), 200},
        {"rebinding name", http("GET", "/api/status", "Host: attacker.example\r\n"), 403},
        {"name that begins like ours", http("GET", "/api/status", "Host: vornbar.evil\r\n"), 403},
        {"rebinding name on version", http("GET", "/api/version", "Host: attacker.example\r\n"),
         403},
        {"websocket, own origin", http("GET", "/api/status", ws + "Origin: http://10.0.4.20\r\n"),
         200},
        {"websocket, no origin", http("GET", "/api/status", ws), 200},
        {"websocket, foreign origin",
         http("GET", "/api/status", ws + "Origin: http://evil.example\r\n"), 403},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Disabled mode still admits the USB host, so a 403 here comes only from the Host or
        // Origin check.
        run(access_file(0, nullptr), [&] { EXPECT_EQ(request(kUsbHost, k.raw).status, k.status); });
    }
}

// A request that acts on the device, sent by a page of a foreign origin (its Origin, or without
// one its Referer), is refused whoever sends it; reads, preflights and requests without either
// header are served as before.
TEST(WebServerAccess, CrossSiteWritesRefused) {
    struct Case {
        const char* name;
        Peer peer;
        const char* method;
        const char* headers;
        int status;
    };
    // The Origin header decides when present, and the Referer counts only when there is no Origin.
    // So an accepted origin with a foreign referer passes. An "Origin: null", or a Referer that is
    // not a URL, is refused.
    const Case cases[] = {
        {"POST, foreign origin", kUsbHost, "POST", "Origin: http://evil.example\r\n", 403},
        {"POST, foreign origin from loopback", kLocal, "POST", "Origin: http://evil.example\r\n",
         403},
        {"POST, opaque origin", kUsbHost, "POST", "Origin: null\r\n", 403},
        {"POST, origin that begins like ours", kUsbHost, "POST",
         "Origin: http://10.0.4.20.evil.example\r\n", 403},
        {"POST, own origin", kUsbHost, "POST", "Origin: http://10.0.4.20\r\n", 200},
        {"POST, listed origin", kUsbHost, "POST", "Origin: http://app.example:8080\r\n", 200},
        {"POST, neither header", kUsbHost, "POST", "", 200},
        {"POST, foreign referer", kUsbHost, "POST",
         "Referer: http://evil.example/page.html?x=1\r\n", 403},
        {"POST, referer that is no URL", kUsbHost, "POST", "Referer: evil\r\n", 403},
        {"POST, own referer", kUsbHost, "POST", "Referer: http://10.0.4.20/index.html\r\n", 200},
        {"POST, own origin with a foreign referer", kUsbHost, "POST",
         "Origin: http://10.0.4.20\r\nReferer: http://evil.example/\r\n", 200},
        {"PUT, foreign origin", kUsbHost, "PUT", "Origin: http://evil.example\r\n", 403},
        {"DELETE, foreign origin", kUsbHost, "DELETE", "Origin: http://evil.example\r\n", 403},
        {"PATCH, foreign origin", kUsbHost, "PATCH", "Origin: http://evil.example\r\n", 403},
        {"GET, foreign origin", kUsbHost, "GET", "Origin: http://evil.example\r\n", 200},
        {"OPTIONS, foreign origin", kUsbHost, "OPTIONS", "Origin: http://evil.example\r\n", 200},
    };
    const std::string file =
        "{\"access_mode\": 0, \"allowed_origins\": \"http://app.example:8080\"}";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run(file, [&] {
            // Any method other than GET and OPTIONS counts as a write here. A write targets the
            // mode change, so a write that gets through shows up in the mode read afterwards.
            const bool write = std::string(k.method) != "GET" && std::string(k.method) != "OPTIONS";
            const std::string uri = write ? "/api/access?mode=enabled" : "/api/access";
            const Reply r = request(k.peer, http(k.method, uri, k.headers));
            EXPECT_EQ(r.status, k.status);
            // Only a POST that is not refused changes the mode to enabled. A refused write leaves
            // disabled in place, and so do the reads.
            const char* mode_after = "disabled";
            if (k.status == 403) {
                EXPECT_EQ(r.body, "{\"error\":\"Forbidden\"}\n");
                EXPECT_TRUE(r.closed);
            } else if (std::string(k.method) == "POST") {
                mode_after = "enabled";
            }
            // A fresh request from the USB host, with no Origin, reads back the mode after each
            // case.
            EXPECT_EQ(request(kUsbHost, http("GET", "/api/access")).body,
                      std::string("{\"mode\":\"") + mode_after + "\",\"key_valid\":false}\n");
        });
    }
}

// One run's log must hide the key sent to the access route, the websocket token, a refresh token,
// and the key stored in the file.
TEST(WebServerAccess, KeysNeverInTheLog) {
    run(access_file(2, "123456"), [&] {
        request(kUsbHost, http("POST", "/api/access?mode=key&key=24680135"));
        request(kWifiLan, http("GET", "/api/status?x-api-token=13579&other=visible",
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"));
        request(kWifiLan, http("GET", "/api/status?refresh_token=777888&key"));
        const std::string log = g_world->log.text();
        EXPECT_NE(log.find("Query mode=key&key=***"), std::string::npos) << log;
        EXPECT_NE(log.find("Query x-api-token=***&other=visible"), std::string::npos) << log;
        // A query variable without a value, like the trailing "key", is logged as it stands. Only
        // values are masked, and other variables such as "other=visible" stay readable.
        EXPECT_NE(log.find("Query refresh_token=***&key"), std::string::npos) << log;
        for (const char* secret : {"24680135", "13579", "777888", "123456"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    });
}

// A route that answers later: it keeps the connection in its slots and replies on a wake-up,
// as the routes that wait for another thread do.
unsigned long g_waiting_id = 0;
// Counts on_close calls from later_close. The test resets it before its run.
int g_closed = 0;
// Replies with the wake-up's bytes as the body, using the given length because the data carries no
// terminator.
void later_wakeup(struct mg_connection* c, const void* data, size_t len) {
    mg_http_reply(c, 200, "", "%.*s", static_cast<int>(len), static_cast<const char*>(data));
}
void later_close(struct mg_connection*) {
    ++g_closed;
}
// Hooks the connection's wake-up and close callbacks and records its id for mg_wakeup. It returns
// true without replying, so the request counts as handled while the connection stays open.
bool later_callback(const VeskString*, struct mg_connection* c, struct mg_http_message*, void*) {
    ConnectionContext* cc = http_connection_context(c);
    cc->on_wakeup = later_wakeup;
    cc->on_close = later_close;
    g_waiting_id = c->id;
    return true;
}
const HttpHandler kLaterRow = {
    .uri = "account",
    .method = "GET",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, later_callback, nullptr},
};

TEST(WebServerAccess, RouteAnswersOnWakeupAndSeesTheClose) {
    g_closed = 0;
    g_waiting_id = 0;
    run(
        access_file(1, nullptr),
        [&] {
            // Opens a raw client end on port 80 from the Wi-Fi client address to the Wi-Fi
            // address, so the test can read the reply in two steps.
            struct mg_memory_end* end = mg_memory_peer_connect_from(
                g_server->net, 80, kWifiClient.data(), kWifiAddress.data());
            const std::string raw = http("GET", "/api/account");
            mg_memory_peer_send(end, raw.data(), raw.size());
            poll();
            char buf[512];
            // Receiving nothing here shows the route handled the request without answering it.
            EXPECT_EQ(mg_memory_peer_recv(end, buf, sizeof buf), 0u)
                << "no reply before the wake-up";
            ASSERT_NE(g_waiting_id, 0u);
            // Sends the 5 bytes "later" to the held connection by its id. The following poll hands
            // them to later_wakeup, which writes the reply.
            EXPECT_TRUE(mg_wakeup(&g_server->mgr, g_waiting_id, "later", 5));
            poll();
            const size_t n = mg_memory_peer_recv(end, buf, sizeof buf);
            const std::string reply(buf, n);
            EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
            EXPECT_NE(reply.find("\r\n\r\nlater"), std::string::npos) << reply;
            // Answering on a wake-up does not close the connection. The close callback runs only
            // once the client end closes and the server polls again.
            EXPECT_EQ(g_closed, 0);
            mg_memory_peer_close(end);
            poll();
            EXPECT_EQ(g_closed, 1);
            mg_memory_peer_free(end);
        },
        &kLaterRow, HttpApiRowAccount);
}

TEST(WebServerAccess, StaticFiles) {
    run("", [&] {
        // Static files are served from the assets directory, and "/" maps to index.html. The
        // Content-Type follows the file extension.
        write_file("/ext/apps_assets/web_server/www/index.html", "<html>hi</html>");
        write_file("/ext/apps_assets/web_server/www/app.js", "let a = 1;");
        Reply r = request(kWifiLan, http("GET", "/"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "<html>hi</html>");
        EXPECT_TRUE(r.has_header("Content-Type: text/html; charset=utf-8"));
        r = request(kWifiLan, http("GET", "/app.js"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "let a = 1;");
        EXPECT_TRUE(r.has_header("Content-Type: text/javascript; charset=utf-8"));
        EXPECT_EQ(request(kWifiLan, http("GET", "/nope")).status, 404);
        // A ".." path, plain or percent-encoded, is refused with 400 rather than reaching files
        // outside that directory.
        EXPECT_EQ(request(kWifiLan, http("GET", "/../apps_data/web_server/access.json")).status,
                  400);
        EXPECT_EQ(request(kWifiLan, http("GET", "/%2e%2e/apps_data/web_server/access.json")).status,
                  400);
        // A method other than GET on a static file is answered 400.
        EXPECT_EQ(request(kWifiLan, http("POST", "/index.html")).status, 400);
    });
}

}  // namespace
