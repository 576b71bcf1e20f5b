// The time service on the storage service over the RAM card and the IP stack on its loopback,
// on the virtual clock, against an SNTP responder of the test (RFC 4330) whose clock is the
// device's calendar moved by an offset, or which stays silent. The real-time clock is the
// calendar below (in place of the clock module's): it follows the kernel tick and takes the times
// the service sets. Also the settings file's table of edge cases.
#include <gtest/gtest.h>
#include <lwip/sockets.h>
#include <mongoose.h>
#include <string.h>

#include <string>
#include <vector>

#include <network.h>
#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_random.h>
#include <vesk_hal_rtc.h>

#include "log_capture_support.h"
#include "network_test_support.h"
#include "sntp.h"
#include "sntp_i.h"
#include "sntp_settings.h"
#include "storage_test_support.h"

namespace {

constexpr int64_t kCalendarStartMs = 1780315200000LL;  // 2026-06-01 12:00:00 UTC
constexpr uint16_t kPort = 1230;
constexpr char kServer[] = "udp://127.0.0.1:1230";
constexpr char kFile[] = "/ext/apps_data/sntp/settings.json";

// The calendar: the kernel tick plus an offset that a set moves.
int64_t g_calendar_offset_ms = kCalendarStartMs;

// Device time is the stored offset plus the kernel tick, so it advances one millisecond per tick
// and jumps only when the offset changes.
int64_t calendar_now() {
    return g_calendar_offset_ms + static_cast<int64_t>(vesk_get_tick());
}

}  // namespace

// Stands in for the clock module's real-time clock, so the service reads the test's calendar.
uint64_t vesk_hal_rtc_get_timestamp_ms(void) {
    return static_cast<uint64_t>(calendar_now());
}

// Splits the same calendar milliseconds into a date and time of day.
DateTimeMs vesk_hal_rtc_get_datetime(void) {
    DateTimeMs now;
    datetime_timestamp_ms_to_datetime(&now, calendar_now());
    return now;
}

// Sets the offset to the target time minus the current tick, so calendar_now() returns exactly the
// target now and keeps running from it. Example: target 5000 at tick 1200 gives offset 3800.
void vesk_hal_rtc_set_datetime(const DateTimeMs* datetime) {
    g_calendar_offset_ms =
        datetime_datetime_to_timestamp_ms(datetime) - static_cast<int64_t>(vesk_get_tick());
}

namespace {

// ---- The responder.

enum class Behaviour { Answer, Silence };

// State shared between the test body, which sets the behaviour and offset and later stop, and the
// responder thread, which counts requests.
struct Responder {
    volatile Behaviour behaviour = Behaviour::Answer;
    volatile int64_t clock_offset_ms = 0;  // the server's clock against the device's calendar
    volatile int requests = 0;
    volatile uint32_t last_request_tick = 0;
    volatile bool stop = false;
};
// Reset to its defaults at the start of every run by with_service.
Responder g_responder;

// Writes v big-endian, starting from the last byte. Example: v = 0x0102030405060708 gives p[0] =
// 0x01 through p[7] = 0x08, the byte order of SNTP timestamps.
void put_u64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Builds the responder's and the stopper's address; sin_len is filled because lwIP's sockaddr
// carries a length field.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(port);
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    return a;
}

// Answers each SNTP-sized datagram on kPort, the port kServer names, until stop is set. The packet
// is built from the device calendar moved by clock_offset_ms, or no answer is sent while behaviour
// is Silence.
void responder(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = loopback(kPort);
    lwip_bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    while (!g_responder.stop) {
        uint8_t request[64];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = lwip_recvfrom(fd, request, sizeof request, 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_len);
        // Anything not exactly one SNTP packet is dropped unanswered and uncounted, including
        // stop_responder's one-byte wake-up, after which the loop re-checks stop.
        if (n != MG_SNTP_PACKET_SIZE) continue;
        // Counted before the behaviour check, so requests include those a silent responder
        // ignores.
        g_responder.requests = g_responder.requests + 1;
        g_responder.last_request_tick = vesk_get_tick();
        if (g_responder.behaviour == Behaviour::Silence) continue;
        uint8_t answer[MG_SNTP_PACKET_SIZE] = {};
        // SNTP first byte: leap indicator 0, version 4 in bits 3 to 5, mode 4 (server) in bits 0
        // to 2; byte 1 is stratum 1.
        answer[0] = (4 << 3) | 4;
        answer[1] = 1;
        // With stratum 1 the reference identifier at offset 12 is a four-character code.
        memcpy(answer + 12, "LOCL", 4);
        // The request's transmit timestamp, at offset 40, becomes the answer's originate timestamp
        // at offset 24, so the client can match the reply to its request.
        memcpy(answer + 24, request + 40, 8);
        // The server clock is the device calendar plus clock_offset_ms, so a negative offset makes
        // the service move the calendar back by that amount.
        const uint64_t now = mg_sntp_from_unix_ms(calendar_now() + g_responder.clock_offset_ms);
        // Receive and transmit timestamps are equal: the server reports no processing time.
        put_u64(answer + 32, now);
        put_u64(answer + 40, now);
        lwip_sendto(fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
    lwip_close(fd);
    network_deinit_current_thread();
}

// Setting stop alone would leave the responder blocked in lwip_recvfrom, so one byte is sent to
// its port to wake it.
void stop_responder() {
    g_responder.stop = true;
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = loopback(kPort);
    lwip_sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    lwip_close(fd);
}

// ---- One run: storage, the stack, the responder and the service.

struct World {
    storage_test::Card card;
    vesk_test::LogCapture log;
    Sntp* sntp = nullptr;
};
World* g_world = nullptr;

std::vector<std::string> log_messages() {
    return g_world->log.messages();
}

bool logged(const std::string& message) {
    for (const std::string& m : log_messages()) {
        if (m == message) return true;
    }
    return false;
}

// The text after `prefix` of the first log message that starts with it, or "".
std::string logged_after(const std::string& prefix) {
    for (const std::string& m : log_messages()) {
        if (m.rfind(prefix, 0) == 0) return m.substr(prefix.size());
    }
    return "";
}

// Waits (virtual time passes) until `done` holds, at most `ms` milliseconds.
template <typename Done>
bool wait_for(Done&& done, uint32_t ms) {
    // Checks every 100 ms of virtual time, then once more after the limit. With ms = 5000 that is
    // up to 50 delays and 51 checks.
    for (uint32_t waited = 0; waited < ms; waited += 100) {
        if (done()) return true;
        vesk_delay_ms(100);
    }
    return done();
}

// Starts from the service's current settings, so every field except enabled and the server keeps
// its value.
SntpSettings test_settings(Sntp* sntp) {
    SntpSettings s;
    sntp_get_settings(sntp, &s);
    s.is_enabled = true;
    strcpy(s.server_address, kServer);
    return s;
}

// `file` (or none) is the settings file before the start; `body` runs with the service up.
template <typename Body>
void with_service(const char* file, Body&& body) {
    // A function-local static destroyed and rebuilt in place, so each run starts with a fresh card
    // and log capture at the same address that g_world points to.
    static World world;
    world.~World();
    new (&world) World();
    g_world = &world;
    // Responder state and the calendar are reset so no run inherits another's offset, counts or
    // stop flag.
    g_responder = Responder{};
    g_calendar_offset_ms = kCalendarStartMs;
    // The firmware lambda captures nothing, so it reaches the file and body through these statics.
    static const char* s_file;
    static Body* s_body;
    s_file = file;
    s_body = &body;
    vesk_test::run_firmware(
        [] {
            vesk_hal_random_init();
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_world->log});
            vesk_log_set_level(VeskLogLevelDebug);
            Storage* storage = storage_test::start_storage(&g_world->card);
            if (s_file != nullptr) {
                // Both directories on kFile's path are created before the file is written; with no
                // file, the service starts without settings on the card.
                storage_simply_mkdir(storage, "/ext/apps_data");
                storage_simply_mkdir(storage, "/ext/apps_data/sntp");
                storage_test::put(storage, kFile, s_file);
            }
            // The responder starts before the network and the time service, so it is ready before
            // any synchronisation is sent.
            network_test::Worker server;
            server.start("Responder", responder, nullptr);
            network_on_system_start();
            VeskThread* thread = vesk_thread_alloc_service("SntpSrv", 4096, sntp_srv, nullptr);
            vesk_thread_set_appid(thread, "sntp");
            vesk_thread_start(thread);
            // The body runs with the service's record.
            g_world->sntp = static_cast<Sntp*>(vesk_record_open(RECORD_SNTP));
            (*s_body)(g_world->sntp);
            // The responder is stopped and joined before the firmware run returns.
            stop_responder();
            server.join();
        },
        network_test::board());
}

// A settings file with the test's server and the rest at its defaults.
const char kTestServerFile[] =
    R"({"version":1,"values":{"is_enabled":true,"server_address":"udp://127.0.0.1:1230"}})";

// ---- The synchronisations.

TEST(SntpService, SavingEnabledSettingsSynchronisesAtOnceAndAdjustsByTheServersOffset) {
    // The body runs in a separate process.
    RUN_IN_OWN_PROCESS({
        with_service(nullptr, [](Sntp* sntp) {
            g_responder.clock_offset_ms = -1500;  // the responder is 1.5 s behind the device
            const int64_t before = calendar_now();
            SntpSettings s = test_settings(sntp);
            EXPECT_TRUE(sntp_set_settings(sntp, &s));
            EXPECT_TRUE(wait_for([&] { return sntp_get_state(sntp) == SntpStateInSync; }, 5000));
            // Saving enabled settings sends exactly one request.
            EXPECT_EQ(g_responder.requests, 1);
            const std::string adjusted = logged_after("RTC time adjusted by ");
            // The log text should start with "-1.5"; characters 3 to 5 are then the milliseconds.
            // Example: "-1.503" gives stoi("503") = 503.
            ASSERT_EQ(adjusted.substr(0, 4), "-1.5") << adjusted;
            const int ms = std::stoi(adjusted.substr(3, 3));
            EXPECT_GE(ms, 490);
            EXPECT_LE(ms, 510);
            EXPECT_NE(logged_after("Exact UTC time: "), "");
            // The calendar now runs 1.5 s later than it would have.
            EXPECT_NEAR(static_cast<double>(calendar_now() - before),
                        static_cast<double>(vesk_get_tick()) - 1500.0 -
                            static_cast<double>(before - kCalendarStartMs),
                        20.0);
            // The next synchronisation follows after the background interval.
            const uint32_t next = sntp_get_next_sync_ms(sntp);
            // 10800 s is the background interval; the 5 s window leaves room for the time that
            // passed after the sync.
            EXPECT_LE(next, 10800u * 1000u);
            EXPECT_GT(next, 10800u * 1000u - 5000u);
            EXPECT_TRUE(logged("SNTP time update successful"));
            EXPECT_TRUE(logged("Thread stopped"));
        });
    });
}

TEST(SntpService, ASilentServerTimesOutAt30SecondsAndRetries) {
    RUN_IN_OWN_PROCESS({
        with_service(nullptr, [](Sntp* sntp) {
            g_responder.behaviour = Behaviour::Silence;
            SntpSettings s = test_settings(sntp);
            // The calendar offset before the save; the same value afterwards shows the clock was
            // never set.
            const int64_t calendar_before = calendar_now() - vesk_get_tick();
            const uint32_t start = vesk_get_tick();
            EXPECT_TRUE(sntp_set_settings(sntp, &s));
            EXPECT_TRUE(wait_for([&] { return sntp_get_state(sntp) == SntpStateRetry; }, 40000));
            const uint32_t took = vesk_get_tick() - start;
            // The 30 s timeout plus up to one 100 ms step of wait_for, with some margin.
            EXPECT_GE(took, 30000u);
            EXPECT_LE(took, 32000u);
            EXPECT_TRUE(logged("SNTP time update timeout"));
            EXPECT_TRUE(logged("SNTP time update failed"));
            EXPECT_EQ(logged_after("RTC time adjusted by "), "");
            EXPECT_EQ(calendar_now() - vesk_get_tick(), calendar_before);  // the clock untouched
            const uint32_t next = sntp_get_next_sync_ms(sntp);
            // After a failure the next sync is due within the 600 s retry interval.
            EXPECT_LE(next, 600u * 1000u);
            EXPECT_GT(next, 600u * 1000u - 5000u);
            // The retry comes at the retry interval, and a good answer then gives InSync.
            g_responder.behaviour = Behaviour::Answer;
            EXPECT_TRUE(
                wait_for([&] { return sntp_get_state(sntp) == SntpStateInSync; }, 600u * 1000u));
            // The timed-out request and the retry.
            EXPECT_EQ(g_responder.requests, 2);
        });
    });
}

TEST(SntpService, FirstSyncAfterTheBootDelayThenNoTimerOnceDisabled) {
    RUN_IN_OWN_PROCESS({
        with_service(kTestServerFile, [](Sntp* sntp) {
            // With enabled settings already on the card, the service waits out the boot delay (300
            // s here) before the first request.
            EXPECT_EQ(sntp_get_state(sntp), SntpStateBoot);
            const uint32_t next = sntp_get_next_sync_ms(sntp);
            EXPECT_LE(next, 300u * 1000u);
            EXPECT_GT(next, 300u * 1000u - 2000u);
            // One second before the timer fires, no request has been made.
            vesk_delay_ms(next - 1000);
            EXPECT_EQ(g_responder.requests, 0);
            EXPECT_TRUE(wait_for([&] { return sntp_get_state(sntp) == SntpStateInSync; }, 5000));
            EXPECT_EQ(g_responder.requests, 1);
            // Disabled: the timer stops and nothing follows.
            SntpSettings s = test_settings(sntp);
            s.is_enabled = false;
            EXPECT_TRUE(sntp_set_settings(sntp, &s));
            vesk_delay_ms(100);
            // Disabling clears the next sync time to 0.
            EXPECT_EQ(sntp_get_next_sync_ms(sntp), 0u);
            // Three background intervals pass with no further request.
            vesk_delay_ms(3u * 10800u * 1000u);
            EXPECT_EQ(g_responder.requests, 1);
        });
    });
}

TEST(SntpService, SuccessAndFailureRaisedTogetherCountAsSuccess) {
    RUN_IN_OWN_PROCESS({
        with_service(kTestServerFile, [](Sntp* sntp) {
            // Both outcome bits are raised in one event, with no responder involved.
            vesk_event_loop_set_custom_event(
                sntp->event_loop, SntpCustomEventUpdateSuccess | SntpCustomEventUpdateFailure);
            EXPECT_TRUE(wait_for([&] { return sntp_get_state(sntp) == SntpStateInSync; }, 1000));
            EXPECT_FALSE(logged("SNTP time update failed"));
            const uint32_t next = sntp_get_next_sync_ms(sntp);
            EXPECT_GT(next, 10800u * 1000u - 5000u);
        });
    });
}

TEST(SntpService, LocalTimeOnBothSidesOfASummerTimeChange) {
    RUN_IN_OWN_PROCESS({
        with_service(nullptr, [](Sntp* sntp) {
            SntpSettings s = test_settings(sntp);
            // Disabled, so no synchronisation moves the calendar that the loop sets by hand.
            s.is_enabled = false;
            ASSERT_TRUE(utz_get_zone_by_name("Berlin", &s.timezone));
            ASSERT_TRUE(sntp_set_settings(sntp, &s));
            // Summer time begins on 2026-03-29 at 01:00 UTC (02:00 local becomes 03:00).
            const struct {
                int64_t utc_ms;
                uint8_t hour, minute, second;
                uint8_t offset_hours;
            } cases[] = {
                {1774745999000LL, 1, 59, 59, 1},  // 00:59:59 UTC
                {1774746001000LL, 3, 0, 1, 2},    // 01:00:01 UTC
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.utc_ms);
                // The offset is set so that calendar_now() returns utc_ms at the current tick.
                g_calendar_offset_ms = c.utc_ms - static_cast<int64_t>(vesk_get_tick());
                const LocalTime t = sntp_get_local_time(sntp);
                EXPECT_EQ(t.dt.date.dayofmonth, 29);
                EXPECT_EQ(t.dt.time.hour, c.hour);
                EXPECT_EQ(t.dt.time.minute, c.minute);
                EXPECT_EQ(t.dt.time.second, c.second);
                EXPECT_EQ(t.offset.hours, c.offset_hours);
                EXPECT_EQ(t.offset.minutes, 0);
            }
        });
    });
}

// ---- The settings file.

struct SettingsCase {
    const char* name;
    void (*change)(SntpSettings*);
    bool accepted;
};

// Each case changes one field; accepted says whether the service should save it.
const SettingsCase kSettingsCases[] = {
    {"boot_delay 30", [](SntpSettings* s) { s->boot_delay = 30; }, false},
    {"retry_sync_interval 3600", [](SntpSettings* s) { s->retry_sync_interval = 3600; }, true},
    {"time_format 2",
     [](SntpSettings* s) { s->time_format = static_cast<SntpSettingTimeFormat>(2); }, false},
    {"time_format -1",
     [](SntpSettings* s) { s->time_format = static_cast<SntpSettingTimeFormat>(-1); }, false},
    {"background_sync_interval 7199", [](SntpSettings* s) { s->background_sync_interval = 7199; },
     false},
    {"time_format 1", [](SntpSettings* s) { s->time_format = SntpSettingTimeFormat12h; }, true},
};

// Reads up to 2048 bytes of the settings file; n is the number actually read.
std::string file_text(Storage* storage) {
    char buffer[2048];
    const size_t n = storage_simply_read_entire_file(storage, kFile, buffer, sizeof buffer);
    return std::string(buffer, n);
}

TEST(SntpService, SettingsTable) {
    RUN_IN_OWN_PROCESS({
        with_service(kTestServerFile, [](Sntp* sntp) {
            auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
            for (const SettingsCase& c : kSettingsCases) {
                SCOPED_TRACE(c.name);
                SntpSettings before;
                sntp_get_settings(sntp, &before);
                // Saving the unchanged settings disabled also fixes text_before as the file this
                // case starts from.
                before.is_enabled = false;  // no synchronisation meanwhile
                ASSERT_TRUE(sntp_set_settings(sntp, &before));
                const std::string text_before = file_text(storage);
                SntpSettings s = before;
                c.change(&s);
                EXPECT_EQ(sntp_set_settings(sntp, &s), c.accepted);
                // The bounded form (the web server's) answers the same, once the service has.
                ASSERT_TRUE(sntp_set_settings(sntp, &before));
                // Starts as the opposite of the expected answer, so the check below proves the
                // call wrote it.
                bool saved = !c.accepted;
                // The call is expected to return true in every case; saved carries the verdict.
                EXPECT_TRUE(sntp_set_settings_bounded(sntp, &s, &saved, 1000));
                EXPECT_EQ(saved, c.accepted);
                SntpSettings after;
                sntp_get_settings(sntp, &after);
                if (c.accepted) {
                    // Byte-for-byte comparison of the whole struct, string buffers included.
                    EXPECT_EQ(memcmp(&after, &s, sizeof s), 0);
                    EXPECT_NE(file_text(storage), text_before);
                } else {
                    EXPECT_EQ(memcmp(&after, &before, sizeof before), 0);
                    EXPECT_EQ(file_text(storage), text_before);
                }
            }
            // Closes the storage record opened above.
            vesk_record_close(RECORD_STORAGE);
        });
    });
}

TEST(SntpService, AnUnknownZoneAndBadValuesAreReadAsTheirDefaults) {
    RUN_IN_OWN_PROCESS({
        with_service(
            R"({"version":1,"values":{"is_enabled":false,"server_address":"udp://127.0.0.1:1230",)"
            R"("timezone":"Atlantis/Capital","boot_delay":30,"time_format":-1,)"
            R"("retry_sync_interval":3600}})",
            [](Sntp* sntp) {
                SntpSettings s;
                sntp_get_settings(sntp, &s);
                EXPECT_STREQ(s.timezone.name, "Universal");
                // The stored 30 is read as 300, the bad time format as 24 h, and the unknown zone
                // as Universal, while the valid retry interval of 3600 is kept.
                EXPECT_EQ(s.boot_delay, 300);
                EXPECT_EQ(s.time_format, SntpSettingTimeFormat24h);
                EXPECT_EQ(s.retry_sync_interval, 3600);
                EXPECT_FALSE(s.is_enabled);
                // Disabled in the file, so no sync is scheduled.
                EXPECT_EQ(sntp_get_next_sync_ms(sntp), 0u);
                auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
                const std::string text = file_text(storage);
                vesk_record_close(RECORD_STORAGE);
                // The file is written back with the zone it was read as, in the writer's
                // tab-after-colon format.
                EXPECT_NE(text.find("\"timezone\":\t\"Universal\""), std::string::npos) << text;
            });
    });
}

}  // namespace
