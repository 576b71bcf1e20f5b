// The loader over the test tables (loader_test_applications.list): the lookup order, the one
// application's life with the test applications (start, refusal while one runs, stop by signal,
// custom signals, clean-up and events), the insomnia counter, the start-up hooks, and the
// "loader" command's texts. The body runs above the loader and the applications, so it sees the
// state right after each call returns; waits are bounded and run on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <desktop.h>
#include <loader.h>
#include <loader_cli.h>
#include <loader_i.h>
#include <morlund.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_power.h>

#include "cli_session_support.h"
#include "firmware_test_support.h"
#include "loader_test_apps.h"
#include "log_capture_support.h"

using loader_test::g_app_thread;
using loader_test::g_trace;
using vesk_test::LogCapture;

namespace {

struct Seen {
    LoaderEventType type;
    size_t log_size;  // the log's length when the event came
    bool app_ran;     // an application had started running by then
};

// What a run leaves for the checks after it, outside the system heap.
struct World {
    LogCapture log;
    static constexpr size_t kMaxSeen = 32;
    Seen seen[kMaxSeen];
    size_t seen_count = 0;
    char text[160] = {};  // a message a call returned
    size_t free_heap_before = 0;
    vesk_test::CliTranscript cli;
    // The desktop's side of "loader open": its requests, and how many to refuse first.
    struct Request {
        char name[32];
        char args[32];
        bool has_args;
    };
    Request requests[4];
    size_t request_count = 0;
    int refusals = 0;
};

World* g_world = nullptr;

void on_event(const void* message, void*) {
    World* w = g_world;
    if (w->seen_count < World::kMaxSeen) {
        w->seen[w->seen_count++] = {static_cast<const LoaderEvent*>(message)->type, w->log.size,
                                    g_app_thread != nullptr};
    }
}

vesk_test::FirmwareConfig config() {
    vesk_test::FirmwareConfig c = vesk_test::virtual_time();
    c.priority = VeskThreadPriorityHigh;
    return c;
}

// Starts the service table of the test tables (the loader alone) and opens "loader".
Loader* start_loader(World* w) {
    g_world = w;
    g_trace.count = 0;
    g_app_thread = nullptr;
    vesk_log_add_handler({LogCapture::handler, &w->log});
    morlund_init_services();
    auto* loader = static_cast<Loader*>(vesk_record_open(RECORD_LOADER));
    vesk_pubsub_subscribe(loader_get_pubsub(loader), on_event, nullptr);
    return loader;
}

// Waits (bounded) until `done()` holds.
template <typename F>
bool wait_until(F done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        vesk_delay_tick(1);
    }
    return done();
}

size_t stopped_events(const World& w) {
    size_t n = 0;
    for (size_t i = 0; i < w.seen_count; ++i)
        n += w.seen[i].type == LoaderEventTypeApplicationStopped;
    return n;
}

bool wait_stopped(const World& w, size_t count) {
    return wait_until([&] { return stopped_events(w) >= count; });
}

void keep(World* w, const VeskString* text) {
    snprintf(w->text, sizeof w->text, "%s", vesk_string_get_cstr(text));
}

bool has_message(const World& w, const std::string& message) {
    for (const std::string& m : w.log.messages()) {
        if (m == message) return true;
    }
    return false;
}

}  // namespace

// The desktop as "loader open" sees it: the record "desktop" (published by the tests that need
// it) and its replace request, kept in the world.
struct Desktop {
    World* world;
};

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    World* w = desktop->world;
    if (w->refusals > 0) {
        --w->refusals;
        return false;
    }
    if (w->request_count < std::size(w->requests)) {
        World::Request& r = w->requests[w->request_count++];
        snprintf(r.name, sizeof r.name, "%s", name);
        snprintf(r.args, sizeof r.args, "%s", args ? args : "");
        r.has_args = args != nullptr;
    }
    return true;
}

// The search order settings, system, debug, main; a match on the display name or the appid,
// exactly; the first match wins.
TEST(LoaderLookup, OrderNamesAppidsAndUnknowns) {
    struct Case {
        const char* name;
        const MorlundInternalApplication* expected;
    };
    const Case cases[] = {
        {"Power On", &MORLUND_SYSTEM_APPS[0]},
        {"power_on", &MORLUND_SYSTEM_APPS[0]},
        // The same display name in the settings and system tables: settings first.
        {"Shared Name", &MORLUND_SETTINGS_APPS[0]},
        // An appid of the system and main tables: system first.
        {"system_row", &MORLUND_SYSTEM_APPS[1]},
        // An appid in the settings table beats a display name in the system table.
        {"twin", &MORLUND_SETTINGS_APPS[1]},
        {"Twin Settings", &MORLUND_SETTINGS_APPS[1]},
        {"Exit At Once", &MORLUND_DEBUG_APPS[0]},
        {"Main Row", &MORLUND_APPS[0]},
        {"power on", nullptr},
        {"Power On ", nullptr},
        {"Power", nullptr},
        {"", nullptr},
        {"Nope", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loader_find_application_by_name(c.name), c.expected) << c.name;
    }
}

// A whole life: "App started", the thread with the row's appid and the argument copy as its
// context, "Starting", BeforeLoad before the application runs, its return code, the clean-up,
// and Stopped only after all of it; the heap the loader used is back, as the last line tells.
TEST(LoaderStart, ExitAtOnceFullCycle) {
    static World w;
    w = World();
    vesk_test::run_firmware(
        [] {
            Loader* loader = start_loader(&w);
            VeskString* message = vesk_string_alloc();
            const LoaderStatus status = loader_start(loader, "exit_at_once", "hello", message);
            keep(&w, message);
            EXPECT_EQ(status, LoaderStatusOk);
            EXPECT_TRUE(wait_stopped(w, 1));
            // A second life from here gives back every byte the loader took for it.
            w.free_heap_before = memmgr_get_free_heap();
            w.seen_count = 0;
            w.log.size = 0;
            g_app_thread = nullptr;
            EXPECT_EQ(loader_start(loader, "exit_at_once", "hello", message), LoaderStatusOk);
            EXPECT_TRUE(wait_stopped(w, 1));
            EXPECT_FALSE(loader_is_locked(loader));
            EXPECT_TRUE(vesk_hal_power_sleep_available());
            vesk_string_free(message);
        },
        config());

    EXPECT_STREQ(w.text, "App started");
    EXPECT_TRUE(g_trace.has("run exit_at_once hello 0"));
    ASSERT_EQ(w.seen_count, 2u);
    EXPECT_EQ(w.seen[0].type, LoaderEventTypeApplicationBeforeLoad);
    EXPECT_FALSE(w.seen[0].app_ran);
    EXPECT_EQ(w.seen[1].type, LoaderEventTypeApplicationStopped);
    const std::string before_stopped = w.log.text().substr(0, w.seen[1].log_size);
    EXPECT_NE(before_stopped.find("[I][Loader] \x1b[0mStarting Exit At Once\r\n"),
              std::string::npos);
    EXPECT_NE(before_stopped.find("[I][Loader] \x1b[0mApp returned: 7\r\n"), std::string::npos);
    EXPECT_TRUE(
        has_message(w, "Application stopped. Free heap: " + std::to_string(w.free_heap_before)))
        << w.log.text();
    EXPECT_NE(before_stopped.find("Application stopped. Free heap: "), std::string::npos);
}

// Empty or absent arguments: the application's context is null.
TEST(LoaderStart, EmptyArgumentsGiveANullContext) {
    static World w;
    w = World();
    vesk_test::run_firmware(
        [] {
            Loader* loader = start_loader(&w);
            EXPECT_EQ(loader_start(loader, "Exit At Once", "", nullptr), LoaderStatusOk);
            EXPECT_TRUE(wait_stopped(w, 1));
            EXPECT_EQ(loader_start(loader, "Power On", nullptr, nullptr), LoaderStatusOk);
            EXPECT_TRUE(wait_stopped(w, 2));
        },
        config());
    EXPECT_TRUE(g_trace.has("run exit_at_once null 0"));
    EXPECT_TRUE(g_trace.has("run power_on null 0"));
}

// An InsomniaSafe row runs without the loader holding the system awake.
TEST(LoaderStart, InsomniaSafeRowLeavesSleepAvailable) {
    static World w;
    w = World();
    vesk_test::run_firmware(
        [] {
            Loader* loader = start_loader(&w);
            EXPECT_EQ(loader_start(loader, "insomnia_safe", nullptr, nullptr), LoaderStatusOk);
            EXPECT_TRUE(wait_stopped(w, 1));
            EXPECT_TRUE(vesk_hal_power_sleep_available());
        },
        config());
    EXPECT_TRUE(g_trace.has("run insomnia_safe null 1"));
}

// A name no row has: status 3 with its text, logged; nothing starts.
TEST(LoaderStart, UnknownName) {
    static World w;
    w = World();
    static LoaderStatus status;
    vesk_test::run_firmware(
        [] {
            Loader* loader = start_loader(&w);
            VeskString* message = vesk_string_alloc();
            status = loader_start(loader, "Nope", nullptr, message);
            keep(&w, message);
            vesk_string_free(message);
            EXPECT_FALSE(loader_is_locked(loader));
        },
        config());
    EXPECT_EQ(status, LoaderStatusErrorUnknownApp);
    EXPECT_STREQ(w.text, "Application \"Nope\" not found");
    EXPECT_NE(
        w.log.text().find("[E][Loader] \x1b[0mStatus [3]: Application \"Nope\" not found\r\n"),
        std::string::npos);
    EXPECT_EQ(w.seen_count, 0u);
}

// While an application runs: locked, its display name, a second start refused with its name and
// nothing changed, the system held awake; Stop answers Ok as soon as the application takes the
// exit signal, and Stopped follows only when its thread has ended.
TEST(LoaderStop, LoopUntilExit) {
    static World w;
    w = World();
    static char name[64];
    static LoaderStatus second;
    static LoaderStatus stop;
    static size_t stopped_at_stop_return;
    vesk_test::run_firmware(
        [] {
            Loader* loader = start_loader(&w);
            EXPECT_EQ(loader_start(loader, "Loop Until Exit", nullptr, nullptr), LoaderStatusOk);
            EXPECT_TRUE(wait_until([] { return g_trace.has("loop runs"); }));
            EXPECT_TRUE(loader_is_locked(loader));
            EXPECT_FALSE(vesk_hal_power_sleep_available());
            VeskString* text = vesk_string_alloc();
            EXPECT_TRUE(loader_get_application_name(loader, text));
            snprintf(name, sizeof name, "%s", vesk_string_get_cstr(text));
            second = loader_start(loader, "Exit At Once", nullptr, text);
            keep(&w, text);
            EXPECT_TRUE(loader_is_locked(loader));
            stop = loader_stop(loader);
            stopped_at_stop_return = stopped_events(w);
            EXPECT_TRUE(wait_stopped(w, 1));
            EXPECT_FALSE(loader_is_locked(loader));
            EXPECT_FALSE(loader_get_application_name(loader, text));
            EXPECT_TRUE(vesk_hal_power_sleep_available());
            vesk_string_free(text);
        },
        config());
    EXPECT_STREQ(name, "Loop Until Exit");
    EXPECT_EQ(second, LoaderStatusErrorAppStarted);
    EXPECT_STREQ(w.text, "Loader is locked, please close the \"Loop Until Exit\" first");
    EXPECT_NE(w.log.text().find("Status [1]: Loader is locked, please close the \"Loop Until "
                                "Exit\" first"),
              std::string::npos);
    EXPECT_FALSE(g_trace.has("run exit_at_once null 0"));
    EXPECT_EQ(stop, LoaderStatusOk);
    EXPECT_EQ(stopped_at_stop_return, 0u);
    EXPECT_TRUE(g_trace.has("loop ended"));
    EXPECT_TRUE(has_message(w, "App returned: 0"));
}

// Without an application: Stop says not running, a signal and the name are refused.
TEST(LoaderStop, NothingRunning) {
    static World w;
    w = World();
    static LoaderStatus stop;
    static bool signal;
    static bool name;
    vesk_test::run_firmware(
        [] {
            Loader* loader = start_loader(&w);
            stop = loader_stop(loader);
            signal = loader_send_signal(loader, loader_test::kCustomSignal, nullptr);
            VeskString* text = vesk_string_alloc();
            name = loader_get_application_name(loader, text);
            vesk_string_free(text);
        },
        config());
    EXPECT_EQ(stop, LoaderStatusErrorAppNotRunning);
    EXPECT_FALSE(signal);
    EXPECT_FALSE(name);
}

// An application without a signal callback and one that refuses the exit signal: status 4 and
// the application keeps running; a custom signal reaches the refuser's callback with its
// argument and its answer; each ends by itself later and is cleaned up then.
TEST(LoaderStop, NoHandlerAndRefusalKeepTheApplicationRunning) {
    static World w;
    w = World();
    static LoaderStatus stops[2];
    static bool custom;
    static bool other;
    static bool locked_after_refusal;
    vesk_test::run_firmware(
        [] {
            Loader* loader = start_loader(&w);
            const char* apps[] = {"No Signal Handler", "Refuse Exit"};
            for (int i = 0; i < 2; ++i) {
                g_app_thread = nullptr;
                EXPECT_EQ(loader_start(loader, apps[i], nullptr, nullptr), LoaderStatusOk);
                EXPECT_TRUE(wait_until([] { return g_app_thread != nullptr; }));
                vesk_delay_tick(1);
                stops[i] = loader_stop(loader);
                if (i == 1) {
                    locked_after_refusal = loader_is_locked(loader);
                    char ping[] = "ping";
                    custom = loader_send_signal(loader, loader_test::kCustomSignal, ping);
                    other = loader_send_signal(loader, loader_test::kCustomSignal + 1, nullptr);
                }
                vesk_delay_tick(5);
                EXPECT_EQ(stopped_events(w), static_cast<size_t>(i));
                vesk_thread_flags_set(g_app_thread, loader_test::kEndFlag);
                EXPECT_TRUE(wait_stopped(w, static_cast<size_t>(i) + 1));
            }
            EXPECT_TRUE(vesk_hal_power_sleep_available());
        },
        config());
    EXPECT_EQ(stops[0], LoaderStatusErrorNoSignalHandler);
    EXPECT_EQ(stops[1], LoaderStatusErrorNoSignalHandler);
    EXPECT_TRUE(locked_after_refusal);
    EXPECT_TRUE(g_trace.has("refused signal 0"));
    EXPECT_TRUE(custom);
    EXPECT_TRUE(g_trace.has("custom signal ping"));
    EXPECT_FALSE(other);
    EXPECT_TRUE(g_trace.has("no handler ended"));
    EXPECT_TRUE(g_trace.has("refuser ended"));
    EXPECT_TRUE(has_message(w, "App returned: 1"));
    EXPECT_TRUE(has_message(w, "App returned: 2"));
}

namespace {

size_t hook_threads() {
    VeskThreadList* list = vesk_thread_list_alloc();
    vesk_thread_enumerate(list);
    size_t n = 0;
    for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
        VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
        if (strcmp(item->name, "Hook thread") == 0 && strcmp(item->state, "Deleted") != 0) ++n;
    }
    vesk_thread_list_free(list);
    return n;
}

}  // namespace

// The six hooks start at once, each in its own thread: the first blocks and the five others
// run all the same; each thread goes away when its hook returns.
TEST(LoaderHooks, ABlockingHookHoldsNoneOfTheOthers) {
    static World w;
    w = World();
    static size_t while_blocked;
    static size_t at_end;
    static bool released;
    vesk_test::run_firmware(
        [] {
            start_loader(&w);
            EXPECT_TRUE(wait_until([] {
                return g_trace.has("hook 1") && g_trace.has("hook 2") && g_trace.has("hook 3") &&
                       g_trace.has("hook 4") && g_trace.has("hook 5");
            }));
            vesk_delay_tick(10);
            while_blocked = hook_threads();
            static char released_data[] = "go";
            vesk_record_create(loader_test::kHookReleaseRecord, released_data);
            released = wait_until([] { return g_trace.has("blocking hook released"); });
            wait_until([] { return hook_threads() == 0; });
            at_end = hook_threads();
        },
        config());
    EXPECT_TRUE(has_message(w, "Executing 6 system start hooks"));
    EXPECT_EQ(std::string(g_trace.lines[0]), "blocking hook waits");
    EXPECT_EQ(while_blocked, 1u);
    EXPECT_TRUE(released);
    EXPECT_EQ(at_end, 0u);
}

// "loader kill" for each status the running application can give, and the usage.
TEST(LoaderCommand, KillAndUsage) {
    struct Case {
        const char* app;  // null: none runs
        const char* args;
        const char* expected;
    };
    const Case cases[] = {
        {"Loop Until Exit", "kill", "App stopped successfully\r\n"},
        {nullptr, "kill", "No app running\r\n"},
        {"No Signal Handler", "kill", "Failed to stop: update app to support signals\r\n"},
        {"Refuse Exit", "kill", "Failed to stop: update app to support signals\r\n"},
        {nullptr, "", nullptr},
        {nullptr, "bogus", nullptr},
        {nullptr, "  kill", nullptr},
    };
    const char* usage =
        "Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n\topen <Application Name:string>\t - Open "
        "application by name\r\n\tkill\t - Kill the current application\r\n";
    for (const Case& c : cases) {
        static World w;
        w = World();
        static const Case* current;
        current = &c;
        vesk_test::run_firmware(
            [] {
                Loader* loader = start_loader(&w);
                if (current->app) {
                    EXPECT_EQ(loader_start(loader, current->app, nullptr, nullptr), LoaderStatusOk);
                    EXPECT_TRUE(wait_until([] { return g_app_thread != nullptr; }));
                    vesk_delay_tick(1);
                }
                vesk_test::CliSession session(&w.cli, loader_cli_command, current->args);
                session.finish();
            },
            config());
        EXPECT_EQ(w.cli.text(), c.expected ? c.expected : usage) << c.args;
    }
}

// "loader open": the name (quoted or not) and the rest, trimmed, to the desktop; a refusal; no
// name.
TEST(LoaderCommand, OpenGoesToTheDesktop) {
    struct Case {
        const char* args;
        int refusals;
        const char* name;      // null: no request
        const char* app_args;  // null: none
        const char* output;
    };
    const Case cases[] = {
        {"open Clock", 0, "Clock", nullptr, ""},
        {"open Clock \r\n", 0, "Clock", nullptr, ""},
        {"open \"Gui Test\"  a b \t", 0, "Gui Test", "a b", ""},
        {"open Clock", 1, nullptr, nullptr, "Failed to launch Clock"},
        {"open", 0, nullptr, nullptr, "No application provided\r\n"},
    };
    for (const Case& c : cases) {
        static World w;
        w = World();
        static const Case* current;
        current = &c;
        vesk_test::run_firmware(
            [] {
                start_loader(&w);
                w.refusals = current->refusals;
                static Desktop desktop;
                desktop.world = &w;
                vesk_record_create(RECORD_DESKTOP, &desktop);
                vesk_test::CliSession session(&w.cli, loader_cli_command, current->args);
                session.finish();
            },
            config());
        EXPECT_EQ(w.cli.text(), c.output) << c.args;
        if (c.name) {
            ASSERT_EQ(w.request_count, 1u) << c.args;
            EXPECT_STREQ(w.requests[0].name, c.name);
            EXPECT_EQ(w.requests[0].has_args, c.app_args != nullptr) << c.args;
            if (c.app_args) {
                EXPECT_STREQ(w.requests[0].args, c.app_args);
            }
        } else {
            EXPECT_EQ(w.request_count, 0u) << c.args;
        }
    }
}
