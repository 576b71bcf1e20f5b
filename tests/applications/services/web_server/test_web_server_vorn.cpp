// The timer routes over the in-memory transport, against the focus timer service with the
// doubles of its neighbours: a snapshot PUT starts the timer and GET returns it; a profile PUT
// and GET round-trip; documents that do not parse, or parse but break the timer's rules, get
// 400 and reach nothing; slot names are exact; a timer that does not answer gets the routes 503
// within their bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "http_api_root.h"
#include "http_api_vorn.h"
#include "vorn_timer_service_test_support.h"
#include "web_server_test_support.h"

namespace vorn_timer_test {
World* g_world = nullptr;
}

// The calendar of these tests (in place of the clock module's).
uint64_t vesk_hal_rtc_get_timestamp_ms(void) {
    return static_cast<uint64_t>(vorn_timer_test::calendar_now(*vorn_timer_test::g_world));
}

bool vesk_hal_rtc_is_set(void) {
    return vorn_timer_test::g_world->clock_set;
}

namespace {

using web_test::http;
using web_test::kLocal;
using web_test::Reply;
using web_test::request;

std::string text_of(char* document) {
    std::string s(document);
    cJSON_free(document);
    return s;
}

template <typename Body>
void run(Body&& body, VeskPortClock clock = VeskPortClockManual) {
    // A world per run, kept to the end of the process and never destroyed: its RAM card holds
    // memory of the run's firmware heap, which is gone once the run ends.
    static vorn_timer_test::World* worlds[8];
    static size_t runs = 0;
    ASSERT_LT(runs, sizeof worlds / sizeof worlds[0]);
    worlds[runs] = new vorn_timer_test::World();
    vorn_timer_test::World& world = *worlds[runs++];
    static web_test::Server server;
    http_api_root_unregister_all();
    http_api_vorn_on_system_start();
    vorn_timer_test::with_service(
        &world,
        [&](VornTimer* timer) {
            web_test::start_server(&server);
            body(world, timer);
            web_test::stop_server(&server);
        },
        clock);
}

TEST(WebServerVorn, SnapshotPutStartsTheTimerAndGetReturnsIt) {
    run([](vorn_timer_test::World& w, VornTimer*) {
        const VornTimerSnapshot snap =
            vorn_timer_test::simple_snapshot(600000, false, vorn_timer_test::calendar_now(w));
        const std::string doc = text_of(vorn_timer_snapshot_serialize(&snap));
        const size_t seen = w.seen_count;
        Reply r = request(kLocal, http("PUT", "/api/vorn/snapshot", "", doc));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{\"result\":\"OK\"}\n");
        vorn_timer_test::settle();
        const std::vector<std::string> events = vorn_timer_test::events_since(w, seen);
        EXPECT_NE(std::find(events.begin(), events.end(), "StateChanged(Work)"), events.end())
            << ::testing::PrintToString(events);

        vorn_timer_test::advance(5000);
        vorn_timer_test::settle();
        r = request(kLocal, http("GET", "/api/vorn/snapshot/ignored/rest"));
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.has_header("Content-Type: application/json"));
        VornTimerSnapshot back = {};
        ASSERT_TRUE(vorn_timer_snapshot_deserialize(&back, r.body.data(), r.body.size())) << r.body;
        EXPECT_EQ(back.type, VornTimerSnapshotTypeSimple);
        EXPECT_STREQ(back.common.card_id, vorn_timer_test::kCard);
        EXPECT_LE(back.simple.time_left_ms, 600000u);
    });
}

TEST(WebServerVorn, BadSnapshotsAreRefused) {
    run([](vorn_timer_test::World& w, VornTimer*) {
        VornTimerSnapshot bad_card =
            vorn_timer_test::simple_snapshot(600000, false, vorn_timer_test::calendar_now(w));
        bad_card.common.card_id[0] = 'g';  // the card-id shape is hex digits
        VornTimerSnapshot too_long = bad_card;
        memcpy(too_long.common.card_id, vorn_timer_test::kCard, sizeof vorn_timer_test::kCard);
        too_long.simple.time_left_ms = 25u * 3600u * 1000u;  // above 24 hours
        VornTimerSnapshot theme_up = too_long;
        theme_up.simple.time_left_ms = 600000;
        strcpy(theme_up.app_config.theme_name, "../../apps_data");  // a way out of the themes
        const std::string cases[] = {
            "",
            "not json",
            "{\"snapshot\": 1}",
            text_of(vorn_timer_snapshot_serialize(&bad_card)),
            text_of(vorn_timer_snapshot_serialize(&too_long)),
            text_of(vorn_timer_snapshot_serialize(&theme_up)),
        };
        const size_t seen = w.seen_count;
        for (const std::string& doc : cases) {
            SCOPED_TRACE(doc);
            const Reply r = request(kLocal, http("PUT", "/api/vorn/snapshot", "", doc));
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, "{\"error\":\"Failed to parse snapshot\"}\n");
        }
        vorn_timer_test::settle();
        EXPECT_TRUE(vorn_timer_test::events_since(w, seen).empty());
    });
}

TEST(WebServerVorn, ProfilesRoundTripBySlot) {
    run([](vorn_timer_test::World& w, VornTimer* timer) {
        for (const char* slot : {"vorn", "custom"}) {
            SCOPED_TRACE(slot);
            const Reply r = request(kLocal, http("GET", std::string("/api/vorn/profiles/") + slot));
            EXPECT_EQ(r.status, 200);
            VornTimerProfile p = {};
            EXPECT_TRUE(vorn_timer_profile_deserialize(&p, r.body.data(), r.body.size())) << r.body;
        }
        const VornTimerProfile mine =
            vorn_timer_test::profile(vorn_timer_test::kCard, vorn_timer_test::calendar_now(w));
        const std::string doc = text_of(vorn_timer_profile_serialize(&mine));
        EXPECT_EQ(request(kLocal, http("PUT", "/api/vorn/profiles/custom", "", doc)).status, 200);
        vorn_timer_test::settle();
        VornTimerProfile stored = {};
        vorn_timer_get_profile(timer, VornTimerProfileIdCustom, &stored);
        EXPECT_STREQ(stored.metadata.title, "Reading");
        const Reply r = request(kLocal, http("GET", "/api/vorn/profiles/custom"));
        EXPECT_EQ(r.body, doc);

        struct Case {
            const char* method;
            const char* uri;
            std::string body;
            const char* error;
        };
        VornTimerProfile bad = mine;
        bad.metadata.card_id[3] = 'z';
        VornTimerProfile theme_of_two_parts = mine;
        strcpy(theme_of_two_parts.app_config.theme_name, "a/b");
        const Case cases[] = {
            {"GET", "/api/vorn/profiles/Custom", "", "Invalid profile slot name"},
            {"GET", "/api/vorn/profiles/", "", "Invalid profile slot name"},
            {"GET", "/api/vorn/profiles/custom/x", "", "Invalid profile slot name"},
            {"PUT", "/api/vorn/profiles/other", doc, "Invalid profile slot name"},
            {"PUT", "/api/vorn/profiles/vorn", "{\"title\": 3}", "Failed to parse profile"},
            {"PUT", "/api/vorn/profiles/vorn", text_of(vorn_timer_profile_serialize(&bad)),
             "Failed to parse profile"},
            {"PUT", "/api/vorn/profiles/custom",
             text_of(vorn_timer_profile_serialize(&theme_of_two_parts)), "Failed to parse profile"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.uri);
            const Reply e = request(kLocal, http(k.method, k.uri, "", k.body));
            EXPECT_EQ(e.status, 400);
            EXPECT_EQ(e.body, std::string("{\"error\":\"") + k.error + "\"}\n");
        }
        vorn_timer_test::settle();
        EXPECT_EQ(request(kLocal, http("GET", "/api/vorn/profiles/custom")).body, doc)
            << "a refused profile is not stored";
    });
}

// The timer's thread is held in a slow publication over MQTT (ten times the routes' bound): a
// GET waits for it no longer than the bound and gets 503, the requests it leaves behind fill the
// queue until a PUT finds no room within the bound and gets 503 too; once the publication is
// through, the routes answer again. On the virtual clock: time passes only while every thread
// waits, so the waits are measured in the kernel's ticks.
TEST(WebServerVorn, AStalledTimerGets503WithinTheBound) {
    run(
        [](vorn_timer_test::World& w, VornTimer*) {
            constexpr uint32_t kStallMs = 10 * kHttpApiServiceWaitMs;
            const std::string no_answer = "{\"error\":\"Timer service did not answer\"}\n";
            w.mqtt.publish_ms = kStallMs;
            const VornTimerSnapshot snap =
                vorn_timer_test::simple_snapshot(600000, false, vorn_timer_test::calendar_now(w));
            const std::string doc = text_of(vorn_timer_snapshot_serialize(&snap));
            const VornTimerProfile mine =
                vorn_timer_test::profile(vorn_timer_test::kCard, vorn_timer_test::calendar_now(w));
            const uint32_t stalled_at = vesk_get_tick();
            // Adopted at once; its publication holds the timer's thread for kStallMs.
            ASSERT_EQ(request(kLocal, http("PUT", "/api/vorn/snapshot", "", doc)).status, 200);

            struct Case {
                const char* method;
                const char* uri;
                std::string body;
                int status;
            };
            // The GET's request stays queued; three PUTs fill the other places of the queue (4),
            // the fourth finds none.
            const Case cases[] = {
                {"GET", "/api/vorn/snapshot", "", 503},
                {"GET", "/api/vorn/profiles/vorn", "", 503},
                {"PUT", "/api/vorn/snapshot", doc, 200},
                {"PUT", "/api/vorn/profiles/custom", text_of(vorn_timer_profile_serialize(&mine)),
                 200},
                {"PUT", "/api/vorn/snapshot", doc, 503},
                {"PUT", "/api/vorn/profiles/vorn", "", 400},  // parsed before the timer is asked
            };
            for (const Case& k : cases) {
                SCOPED_TRACE(std::string(k.method) + " " + k.uri);
                const uint32_t start = vesk_get_tick();
                const Reply r = request(kLocal, http(k.method, k.uri, "", k.body));
                const uint32_t waited = vesk_get_tick() - start;
                EXPECT_EQ(r.status, k.status) << r.body;
                if (k.status == 503) {
                    EXPECT_EQ(r.body, no_answer);
                    EXPECT_GE(waited, kHttpApiServiceWaitMs);
                } else {
                    EXPECT_LT(waited, kHttpApiServiceWaitMs);
                }
                EXPECT_LE(waited, kHttpApiServiceWaitMs + 10);
            }
            // Still within the stall: every answer came from the bound, not from the timer.
            EXPECT_LT(vesk_get_tick() - stalled_at, kStallMs);

            w.mqtt.publish_ms = 0;
            vesk_delay_ms(kStallMs);
            const Reply r = request(kLocal, http("GET", "/api/vorn/snapshot"));
            EXPECT_EQ(r.status, 200);
            VornTimerSnapshot back = {};
            EXPECT_TRUE(vorn_timer_snapshot_deserialize(&back, r.body.data(), r.body.size()))
                << r.body;
        },
        VeskPortClockVirtual);
}

}  // namespace
