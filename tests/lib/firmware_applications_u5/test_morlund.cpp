// Start-up of the services: the launcher's order and log, the threads it leaves running, the
// independence of the table order from the services' dependencies, the rule that a service
// never returns, and the version banner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include <morlund.h>
#include <morlund_stand_in.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"

using namespace vesk_test;
using ::testing::ElementsAreArray;

namespace {

// The service table as the device has it: thread name, application id, stack bytes.
struct ServiceRow {
    const char* name;
    const char* appid;
    size_t stack;
    const char* entry;
};
const ServiceRow kServices[] = {
    {"CliIntercomSrv", "cli_intercom", 2048, "cli_intercom_srv"},
    {"StorageSrv", "storage", 8192, "storage_srv"},
    {"USBSrv", "usb_srv", 4096, "usb_srv"},
    {"IntercomSrv", "intercom", 2048, "intercom_srv"},
    {"PowerSrv", "power_srv", 2048, "power_srv_app"},
    {"Supervisor", "supervisor", 4096, "supervisor_start"},
    {"InputSrv", "input", 1024, "input_srv"},
    {"BackDisplaySrv", "back_display", 4096, "back_display_srv"},
    {"FrontDisplaySrv", "front_display", 4096, "front_display_srv"},
    {"LightSensorSrv", "light_sensor", 1024, "light_sensor_srv"},
    {"AudioSrv", "audio", 2048, "audio_srv"},
    {"WifiSrv", "wifi", 4096, "wifi_srv"},
    {"LoaderSrv", "loader", 2048, "loader_srv"},
    {"StatusLightsSrv", "status_lights", 1024, "status_lights_srv"},
    {"BleSrv", "ble", 2048, "ble_srv"},
    {"SntpSrv", "sntp", 1024, "sntp_srv"},
    {"MqttSrv", "mqtt", 8192, "mqtt_srv"},
    {"WebSrv", "web_server", 8192, "web_srv_start"},
    {"VornTimer", "vorn_timer", 2048, "vorn_timer_srv"},
    {"Gui", "gui", 8192, "gui_srv"},
    {"LottieSrv", "lottie", 32768, "lottie_srv"},
    {"StatusBarSrv", "status_bar", 2048, "status_bar_srv"},
    {"DesktopSrv", "desktop", 8192, "desktop_srv"},
    {"MatterSrv", "matter", 4096, "matter_srv"},
    {"MqttStreamingSrv", "mqtt_streaming", 1536, "mqtt_streaming_srv"},
    {"MqttHttpProxySrv", "mqtt_http_proxy", 4096, "mqtt_http_proxy_srv"},
    {"UpdaterSvc", "updater", 4096, "updater_srv"},
};

FirmwareConfig launcher_config() {
    FirmwareConfig config;
    config.log_to_stderr = false;
    config.priority = VeskThreadPriorityInit;  // the launcher runs in "Init", below the services
    return config;
}

void block_for_ever() {
    for (;;) vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
}

VeskThreadId find_thread(const char* name) {
    VeskThreadList* list = vesk_thread_list_alloc();
    vesk_thread_enumerate(list);
    VeskThreadId id = nullptr;
    for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
        VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
        if (strcmp(item->name, name) == 0) id = item->thread;
    }
    vesk_thread_list_free(list);
    return id;
}

}  // namespace

// At debug level: the count, then one line per row in table order; each service runs as soon as
// it is started (it is above "Init"), so its stand-in's line follows its own start line.
TEST(MorlundLauncher, StartsEveryServiceInTableOrder) {
    static LogCapture log;
    run_firmware(
        [] {
            vesk_log_add_handler({LogCapture::handler, &log});
            vesk_log_set_level(VeskLogLevelDebug);
            morlund_init_services();
        },
        launcher_config());

    std::vector<std::string> expected = {"Starting 27 services"};
    for (const ServiceRow& row : kServices) {
        expected.push_back(std::string("Starting service ") + row.name);
        expected.push_back(std::string(row.entry) + ": no module yet, waiting for ever");
    }
    std::vector<std::string> got = log.messages();
    got.erase(std::remove(got.begin(), got.end(), ""), got.end());
    EXPECT_THAT(got, ElementsAreArray(expected));
    EXPECT_NE(log.text().find("[I][SvcStartup] \x1b[0mStarting 27 services\r\n"),
              std::string::npos);
    EXPECT_NE(log.text().find("[D][SvcStartup] \x1b[0mStarting service CliIntercomSrv\r\n"),
              std::string::npos);
}

// At the default level the per-service lines are Debug and do not show.
TEST(MorlundLauncher, PerServiceLinesAreDebugOnly) {
    static LogCapture log;
    run_firmware(
        [] {
            vesk_log_add_handler({LogCapture::handler, &log});
            morlund_init_services();
        },
        launcher_config());
    EXPECT_NE(log.text().find("Starting 27 services"), std::string::npos);
    EXPECT_EQ(log.text().find("Starting service"), std::string::npos);
}

// After start-up every service thread is there under its full name, with its application id and
// its stack, beside "Init", the kernel's timer task and the idle task.
TEST(MorlundLauncher, ThreadsAfterStartUp) {
    static Trace trace;
    run_firmware(
        [] {
            morlund_init_services();
            VeskThreadList* list = vesk_thread_list_alloc();
            vesk_thread_enumerate(list);
            for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
                VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
                trace.addf("%s|%s|%zu", item->name, item->app_id, item->stack_size);
            }
            vesk_thread_list_free(list);
        },
        launcher_config());

    const std::vector<std::string> threads = trace.list();
    auto has_name = [&](const std::string& name) {
        return std::any_of(threads.begin(), threads.end(),
                           [&](const std::string& t) { return t.rfind(name + "|", 0) == 0; });
    };
    EXPECT_TRUE(has_name("Init"));
    EXPECT_TRUE(has_name("TimersSrv"));
    EXPECT_TRUE(has_name("IDLE"));
    for (const ServiceRow& row : kServices) {
        const std::string expected =
            std::string(row.name) + "|" + row.appid + "|" + std::to_string(row.stack);
        EXPECT_THAT(threads, ::testing::Contains(expected));
    }
}

// A service that opens the record of a service later in the table does not hold the launcher
// up: the later service starts, and the first resumes once the record exists.
namespace record_wait {

Trace trace;
char data_of_2[] = "object of service 2";

int32_t service_0(void*) {
    trace.add("0 opens the record of 2");
    auto* data = static_cast<const char*>(vesk_record_open("record_of_2"));
    trace.addf("0 resumed: %s", data);
    block_for_ever();
    return 0;
}

int32_t service_1(void*) {
    trace.add("1 runs");
    block_for_ever();
    return 0;
}

int32_t service_2(void*) {
    trace.add("2 creates its record");
    vesk_record_create("record_of_2", data_of_2);
    block_for_ever();
    return 0;
}

const MorlundInternalApplication kTable[] = {
    {service_0, "Service0", "s0", 1024, MorlundInternalApplicationFlagDefault},
    {service_1, "Service1", "s1", 1024, MorlundInternalApplicationFlagDefault},
    {service_2, "Service2", "s2", 1024, MorlundInternalApplicationFlagDefault},
};

}  // namespace record_wait

TEST(MorlundLauncher, TableOrderIsNoDependencyOrder) {
    run_firmware(
        [] {
            morlund_start_services(record_wait::kTable, std::size(record_wait::kTable));
            record_wait::trace.add("launcher done");
        },
        launcher_config());
    EXPECT_THAT(record_wait::trace.list(),
                ElementsAreArray({"0 opens the record of 2", "1 runs", "2 creates its record",
                                  "0 resumed: object of service 2", "launcher done"}));
}

class MorlundDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A stand-in made to return is a service returning: the system stops.
TEST_F(MorlundDeathTest, AServiceThatReturnsStopsTheSystem) {
    EXPECT_EXIT(
        {
            FirmwareConfig config;
            config.priority = VeskThreadPriorityInit;
            run_firmware(
                [] {
                    morlund_init_services();
                    vesk_thread_flags_set(find_thread("StorageSrv"), MORLUND_STAND_IN_RETURN_FLAG);
                },
                config);
        },
        ::testing::ExitedWithCode(kCrashExitCode),
        "\\[CRASH\\]\\[StorageSrv\\] Service threads MUST NOT return");
}

// The banner's exact bytes: one Info line, the commit line ending after the branch number's
// parenthesis, or in " (dirty)".
TEST(MorlundBanner, ExactLayout) {
    struct Case {
        const char* label;
        bool record;
        bool dirty;
        const char* message;
    };
    const Case cases[] = {
        {"clean", true, false,
         "\r\n\tFirmware version:\tr123\r\n\tBuild date:\t\t2026-03-04\r\n\tGit "
         "Commit:\t\t0badcafe (0)"
         "\r\n\tGit Branch:\t\tfeature/x"},
        {"dirty", true, true,
         "\r\n\tFirmware version:\tr123\r\n\tBuild date:\t\t2026-03-04\r\n\tGit "
         "Commit:\t\t0badcafe (0) (dirty)"
         "\r\n\tGit Branch:\t\tfeature/x"},
        {"no record", false, false, "No build info for Firmware"},
    };
    for (const Case& c : cases) {
        static LogCapture log;
        static Version record;
        log.size = 0;
        record = {VERSION_MAGIC, 1,  1,       "0badcafe", "feature/x", "2026-03-04",
                  "r123",        45, c.dirty, "Official", "here"};
        static bool has_record;
        has_record = c.record;
        run_firmware(
            [] {
                vesk_log_add_handler({LogCapture::handler, &log});
                morlund_print_version("Firmware", has_record ? &record : nullptr);
            },
            launcher_config());
        EXPECT_EQ(log.text(), std::string("0 \x1b[0;32m[I][Morlund] \x1b[0m") + c.message + "\r\n")
            << c.label;
    }
}

// The whole of morlund_init: the banner of the build's own record, the boot mode, the services,
// then "Startup complete".
TEST(MorlundInit, BannerBootModeServicesComplete) {
    static LogCapture log;
    run_firmware(
        [] {
            vesk_log_add_handler({LogCapture::handler, &log});
            morlund_init();
        },
        launcher_config());
    const std::string text = log.text();
    const std::regex banner(
        "\\[I\\]\\[Morlund\\] \x1b\\[0m\r\n\tFirmware version:\tr[0-9]+\r\n\tBuild "
        "date:\t\t[0-9]{4}-[0-9]{2}-[0-9]{2}"
        "\r\n\tGit Commit:\t\t[0-9a-f]{8} \\(0\\)( \\(dirty\\))?\r\n\tGit Branch:\t\t[^\r\n]+\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, banner)) << text;
    const size_t boot = text.find("[I][Morlund] \x1b[0mBoot mode 0\r\n");
    const size_t starting = text.find("Starting 27 services");
    const size_t complete = text.find("[I][Morlund] \x1b[0mStartup complete\r\n");
    ASSERT_NE(boot, std::string::npos);
    ASSERT_NE(starting, std::string::npos);
    ASSERT_NE(complete, std::string::npos);
    EXPECT_LT(static_cast<size_t>(m.position(0)), boot);
    EXPECT_LT(boot, starting);
    EXPECT_LT(starting, complete);
    // The last service has run (and blocked) before the launcher goes on.
    EXPECT_LT(text.find("updater_srv: no module yet"), complete);
}
