// The generated tables: every row, in order, with its entry, name, application id, stack and
// flags, and the counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <morlund_applications.h>

#define APP_ENTRY(f) int32_t f(void* context);
#define HOOK_ENTRY(f) void f(void);
#define COMMAND_ENTRY(f) void f(PipeSide* pipe, VeskString* args, void* context);

APP_ENTRY(cli_intercom_srv) APP_ENTRY(storage_srv) APP_ENTRY(usb_srv) APP_ENTRY(intercom_srv)
APP_ENTRY(power_srv_app) APP_ENTRY(supervisor_start) APP_ENTRY(input_srv) APP_ENTRY(back_display_srv)
APP_ENTRY(front_display_srv) APP_ENTRY(light_sensor_srv) APP_ENTRY(audio_srv) APP_ENTRY(wifi_srv)
APP_ENTRY(loader_srv) APP_ENTRY(status_lights_srv) APP_ENTRY(ble_srv) APP_ENTRY(sntp_srv) APP_ENTRY(mqtt_srv)
APP_ENTRY(web_srv_start) APP_ENTRY(vorn_timer_srv) APP_ENTRY(gui_srv) APP_ENTRY(lottie_srv)
APP_ENTRY(status_bar_srv) APP_ENTRY(desktop_srv) APP_ENTRY(matter_srv) APP_ENTRY(mqtt_streaming_srv)
APP_ENTRY(mqtt_http_proxy_srv) APP_ENTRY(updater_srv)
APP_ENTRY(settings_app) APP_ENTRY(apps_menu_app) APP_ENTRY(power_on_app) APP_ENTRY(soft_off_app)
APP_ENTRY(message_app) APP_ENTRY(vorn_app) APP_ENTRY(clock_app_entry) APP_ENTRY(canvas_app)
APP_ENTRY(power_test_app) APP_ENTRY(animation_player_app) APP_ENTRY(lottie_player_app) APP_ENTRY(https_test_app)
APP_ENTRY(sound_app) APP_ENTRY(input_test_app) APP_ENTRY(gui_test_app) APP_ENTRY(light_sensor_test_app)
APP_ENTRY(front_display_test_app) APP_ENTRY(back_display_test) APP_ENTRY(storage_benchmark)
APP_ENTRY(ble_per_test_app) APP_ENTRY(wifi_per_test_app) APP_ENTRY(wifi_adaptive_test_app) APP_ENTRY(dummy_app)
APP_ENTRY(ble_settings_entry) APP_ENTRY(wifi_settings_entry) APP_ENTRY(matter_settings_entry)
APP_ENTRY(account_settings_entry) APP_ENTRY(sound_settings_entry) APP_ENTRY(brightness_settings_entry)
APP_ENTRY(time_settings_entry) APP_ENTRY(settings_firmware_app_entry) APP_ENTRY(system_settings_entry)
APP_ENTRY(about_entry) APP_ENTRY(debug_app_list_entry)
HOOK_ENTRY(cli_on_system_start) HOOK_ENTRY(sl_info_on_system_start) HOOK_ENTRY(tls_crypto_client_init)
HOOK_ENTRY(network_on_system_start) HOOK_ENTRY(cli_socket_on_system_start) HOOK_ENTRY(device_name_startup)
COMMAND_ENTRY(crypto_backup_client_command) COMMAND_ENTRY(matter_cli_command) COMMAND_ENTRY(input_cli_command)
COMMAND_ENTRY(fetch_command) COMMAND_ENTRY(loader_cli_command) COMMAND_ENTRY(cli_command_free)
COMMAND_ENTRY(tar_command) COMMAND_ENTRY(power_cli_command) COMMAND_ENTRY(cli_command_free_blocks)
COMMAND_ENTRY(cli_command_echo) COMMAND_ENTRY(cli_command_log) COMMAND_ENTRY(storage_command)
COMMAND_ENTRY(cli_command_top) COMMAND_ENTRY(cli_command_uptime) COMMAND_ENTRY(update_cli_command)

namespace {

struct AppRow {
    VeskThreadCallback entry;
    const char* name;
    const char* appid;
    size_t stack;
};

struct AppTable {
    const char* label;
    const MorlundInternalApplication* rows;
    size_t count;
    std::vector<AppRow> expected;
};

}  // namespace

TEST(MorlundTables, ApplicationTables) {
    const AppTable tables[] = {
        {"services",
         MORLUND_SERVICES,
         MORLUND_SERVICES_COUNT,
         {{cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048},
          {storage_srv, "StorageSrv", "storage", 8192},
          {usb_srv, "USBSrv", "usb_srv", 4096},
          {intercom_srv, "IntercomSrv", "intercom", 2048},
          {power_srv_app, "PowerSrv", "power_srv", 2048},
          {supervisor_start, "Supervisor", "supervisor", 4096},
          {input_srv, "InputSrv", "input", 1024},
          {back_display_srv, "BackDisplaySrv", "back_display", 4096},
          {front_display_srv, "FrontDisplaySrv", "front_display", 4096},
          {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024},
          {audio_srv, "AudioSrv", "audio", 2048},
          {wifi_srv, "WifiSrv", "wifi", 4096},
          {loader_srv, "LoaderSrv", "loader", 2048},
          {status_lights_srv, "StatusLightsSrv", "status_lights", 1024},
          {ble_srv, "BleSrv", "ble", 2048},
          {sntp_srv, "SntpSrv", "sntp", 1024},
          {mqtt_srv, "MqttSrv", "mqtt", 8192},
          {web_srv_start, "WebSrv", "web_server", 8192},
          {vorn_timer_srv, "VornTimer", "vorn_timer", 2048},
          {gui_srv, "Gui", "gui", 8192},
          {lottie_srv, "LottieSrv", "lottie", 32768},
          {status_bar_srv, "StatusBarSrv", "status_bar", 2048},
          {desktop_srv, "DesktopSrv", "desktop", 8192},
          {matter_srv, "MatterSrv", "matter", 4096},
          {mqtt_streaming_srv, "MqttStreamingSrv", "mqtt_streaming", 1536},
          {mqtt_http_proxy_srv, "MqttHttpProxySrv", "mqtt_http_proxy", 4096},
          {updater_srv, "UpdaterSvc", "updater", 4096}}},
        {"system apps",
         MORLUND_SYSTEM_APPS,
         MORLUND_SYSTEM_APPS_COUNT,
         {{settings_app, "Settings menu", "settings_menu", 4096},
          {apps_menu_app, "AppsMenu", "apps_menu", 2048},
          {power_on_app, "Power On", "power_on", 2048},
          {soft_off_app, "Software Power Off", "soft_off", 2048},
          {message_app, "Message", "message", 2048}}},
        {"apps",
         MORLUND_APPS,
         MORLUND_APPS_COUNT,
         {{vorn_app, "Vorn", "vorn", 4096}, {clock_app_entry, "Clock", "clock", 4096}, {canvas_app, "Canvas", "canvas", 2048}}},
        {"debug apps",
         MORLUND_DEBUG_APPS,
         MORLUND_DEBUG_APPS_COUNT,
         {{power_test_app, "Power", "power_test", 2048},
          {animation_player_app, "AnimationPlayer", "animation_player", 2048},
          {lottie_player_app, "Lottie Player", "lottie_player", 4096},
          {https_test_app, "HTTPS Test", "https_test", 8192},
          {sound_app, "Sound", "sound", 2048},
          {input_test_app, "Input Test", "input_test", 2048},
          {gui_test_app, "Gui Test", "gui_test", 4096},
          {light_sensor_test_app, "LightSensorTest", "light_sensor_test", 2048},
          {front_display_test_app, "FrontDisplayTest", "front_display_test", 2048},
          {back_display_test, "BackDisplayTest", "back_display_test", 4096},
          {storage_benchmark, "StorageBenchmark", "storage_benchmark", 4096},
          {ble_per_test_app, "Ble PER Test", "ble_per_test", 2048},
          {wifi_per_test_app, "WiFi PER Test", "wifi_per_test", 2048},
          {wifi_adaptive_test_app, "WiFi Adaptive Test", "wifi_adaptive_test", 2048},
          {dummy_app, "Dummy", "dummy", 2048}}},
        {"settings apps",
         MORLUND_SETTINGS_APPS,
         MORLUND_SETTINGS_APPS_COUNT,
         {{ble_settings_entry, "Ble settings", "ble_settings", 4096},
          {wifi_settings_entry, "Wifi settings", "wifi_settings", 4096},
          {matter_settings_entry, "Matter settings", "matter_settings", 4096},
          {account_settings_entry, "Account settings", "account_settings", 8192},
          {sound_settings_entry, "Sound settings", "sound_settings", 4096},
          {brightness_settings_entry, "Brightness settings", "brightness_settings", 4096},
          {time_settings_entry, "Time settings", "time_settings", 4096},
          {settings_firmware_app_entry, "Settings Firmware", "firmware", 4096},
          {system_settings_entry, "System Settings", "system_settings", 4096},
          {about_entry, "About", "about", 4096},
          {debug_app_list_entry, "Debug app list", "debug_app_list", 4096}}},
    };
    for (const AppTable& t : tables) {
        ASSERT_EQ(t.count, t.expected.size()) << t.label;
        for (size_t i = 0; i < t.count; ++i) {
            const MorlundInternalApplication& row = t.rows[i];
            const AppRow& want = t.expected[i];
            EXPECT_EQ(row.app, want.entry) << t.label << " row " << i;
            EXPECT_STREQ(row.name, want.name) << t.label << " row " << i;
            EXPECT_STREQ(row.appid, want.appid) << t.label << " row " << i;
            EXPECT_EQ(row.stack_size, want.stack) << t.label << " row " << i;
            EXPECT_EQ(row.flags, MorlundInternalApplicationFlagDefault) << t.label << " row " << i;
        }
    }
}

TEST(MorlundTables, StartUpHooksInOrder) {
    const MorlundInternalOnStartHook expected[] = {cli_on_system_start,     sl_info_on_system_start,
                                                   tls_crypto_client_init,  network_on_system_start,
                                                   cli_socket_on_system_start, device_name_startup};
    ASSERT_EQ(MORLUND_ON_SYSTEM_START_COUNT, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(MORLUND_ON_SYSTEM_START[i], expected[i]) << i;
}

TEST(MorlundTables, CommandsInOrder) {
    struct Row {
        CliCommandExecuteCallback callback;
        const char* name;
        size_t stack;
    };
    const Row expected[] = {
        {crypto_backup_client_command, "crypto_backup", 4096}, {matter_cli_command, "matter", 2048},
        {input_cli_command, "input", 2048},         {fetch_command, "fetch", 2048},
        {loader_cli_command, "loader", 2048},       {cli_command_free, "free", 2048},
        {tar_command, "tar", 2048},                 {power_cli_command, "power", 2048},
        {cli_command_free_blocks, "free_blocks", 2048}, {cli_command_echo, "echo", 2048},
        {cli_command_log, "log", 2048},             {storage_command, "storage", 2048},
        {cli_command_top, "top", 2048},             {cli_command_uptime, "uptime", 2048},
        {update_cli_command, "update", 2048},
    };
    ASSERT_EQ(MORLUND_CLI_COMMANDS_COUNT, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(MORLUND_CLI_COMMANDS[i].callback, expected[i].callback) << i;
        EXPECT_STREQ(MORLUND_CLI_COMMANDS[i].name, expected[i].name) << i;
        EXPECT_EQ(MORLUND_CLI_COMMANDS[i].stack_size, expected[i].stack) << i;
        EXPECT_EQ(MORLUND_CLI_COMMANDS[i].flags, CliCommandFlagDefault) << i;
    }
}

TEST(MorlundTables, NoAutorunApplication) { EXPECT_STREQ(MORLUND_AUTORUN_APP_NAME, ""); }
