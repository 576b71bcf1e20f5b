// The time routes on the in-memory transport, for what the simulator does not let a test arrange:
// a time service that does not answer (its queue never served) gets 503 naming it, each request
// within the routes' bound, and the server goes on serving.
#include <gtest/gtest.h>

#include <vesk/core/kernel.h>
#include <vesk/core/memmgr.h>

#include "http_api_time.h"
#include "http_api_root.h"
#include "sntp_i.h"
#include "web_server_test_support.h"

namespace {

using web_test::http;
using web_test::kLocal;
using web_test::Reply;
using web_test::request;

TEST(WebServerDevice, ATimeServiceThatDoesNotAnswerGets503WithinTheBound) {
    static web_test::World world;
    web_test::with_server(
        &world,
        [] {
            http_api_root_unregister_all();
            http_api_time_register();
            // A time service whose queue nobody serves.
            auto* sntp = static_cast<Sntp*>(memmgr_calloc(1, sizeof(Sntp)));
            sntp->message_queue = vesk_service_queue_alloc<SntpRequests>(2);
            vesk_record_create(RECORD_SNTP, sntp);
        },
        [] {
            const std::string no_time = "{\"error\":\"Time service did not answer\"}\n";
            const struct {
                const char* method;
                const char* uri;
                const std::string& body;
            } rows[] = {
                {"GET", "/api/time", no_time},
                {"GET", "/api/time/timezone", no_time},
                {"POST", "/api/time/timezone?timezone=Berlin", no_time},
                {"GET", "/api/time", no_time},  // the queue is full by now
            };
            for (const auto& row : rows) {
                SCOPED_TRACE(row.uri);
                const uint32_t start = vesk_get_tick();
                const Reply r = request(kLocal, http(row.method, row.uri));
                EXPECT_EQ(r.status, 503);
                EXPECT_EQ(r.body, row.body);
                EXPECT_LE(vesk_get_tick() - start, 2 * kHttpApiServiceWaitMs + 100);
            }
            EXPECT_EQ(request(kLocal, http("GET", "/api/version")).status, 200);
        },
        VeskPortClockVirtual);
}

}  // namespace
