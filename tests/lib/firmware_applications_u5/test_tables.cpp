// The generated tables: every row, in order, with its entry, name, application id, stack and
// flags, and the counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <morlund_applications.h>

// The entries, as their modules (or the stand-ins) define them.
int32_t cli_intercom_srv(void* context);
// Each entry declared here is only ever compared by address against the generated tables and never
// called, but taking its address still makes the linker need one definition of it in the test
// binary.
int32_t storage_srv(void* context);
int32_t usb_srv(void* context);
int32_t intercom_srv(void* context);
int32_t power_srv_app(void* context);
int32_t supervisor_start(void* context);
int32_t input_srv(void* context);
int32_t back_display_srv(void* context);
int32_t front_display_srv(void* context);
int32_t light_sensor_srv(void* context);
int32_t audio_srv(void* context);
int32_t wifi_srv(void* context);
int32_t loader_srv(void* context);
int32_t status_lights_srv(void* context);
int32_t ble_srv(void* context);
int32_t sntp_srv(void* context);
int32_t mqtt_srv(void* context);
int32_t web_srv_start(void* context);
int32_t vorn_timer_srv(void* context);
int32_t gui_srv(void* context);
int32_t lottie_srv(void* context);
int32_t status_bar_srv(void* context);
int32_t desktop_srv(void* context);
int32_t matter_srv(void* context);
int32_t mqtt_streaming_srv(void* context);
int32_t mqtt_http_proxy_srv(void* context);
int32_t updater_srv(void* context);
// From here on come the entries of the system apps, apps, debug apps and settings apps tables, in
// the order those tables list them.
int32_t settings_app(void* context);
int32_t apps_menu_app(void* context);
int32_t power_on_app(void* context);
int32_t soft_off_app(void* context);
int32_t message_app(void* context);
int32_t vorn_app(void* context);
int32_t clock_app_entry(void* context);
int32_t canvas_app(void* context);
int32_t power_test_app(void* context);
int32_t animation_player_app(void* context);
int32_t lottie_player_app(void* context);
int32_t https_test_app(void* context);
int32_t sound_app(void* context);
int32_t input_test_app(void* context);
int32_t gui_test_app(void* context);
int32_t light_sensor_test_app(void* context);
int32_t front_display_test_app(void* context);
int32_t back_display_test(void* context);
int32_t storage_benchmark(void* context);
int32_t ble_per_test_app(void* context);
int32_t wifi_per_test_app(void* context);
int32_t wifi_adaptive_test_app(void* context);
int32_t dummy_app(void* context);
int32_t ble_settings_entry(void* context);
int32_t wifi_settings_entry(void* context);
int32_t matter_settings_entry(void* context);
int32_t account_settings_entry(void* context);
int32_t sound_settings_entry(void* context);
int32_t brightness_settings_entry(void* context);
int32_t time_settings_entry(void* context);
int32_t settings_firmware_app_entry(void* context);
int32_t system_settings_entry(void* context);
int32_t about_entry(void* context);
int32_t debug_app_list_entry(void* context);
// The start-up hooks take nothing and return nothing; the test below checks their order as the
// generated hook array holds it, which is not the order they are declared in here.
void cli_on_system_start(void);
void cli_device_commands_on_system_start(void);
void sl_info_on_system_start(void);
void tls_crypto_client_init(void);
void http_api_vorn_on_system_start(void);
void http_api_screen_on_system_start(void);
void http_api_display_on_system_start(void);
void http_api_device_on_system_start(void);
void http_api_connectivity_on_system_start(void);
void http_api_storage_on_system_start(void);
void http_api_assets_on_system_start(void);
void http_api_update_on_system_start(void);
void network_on_system_start(void);
void cli_socket_on_system_start(void);
void device_name_startup(void);
// The command callbacks all share the shape of CliCommandExecuteCallback: the pipe, the parsed
// arguments and a context pointer.
void crypto_backup_client_command(PipeSide* pipe, VeskString* args, void* context);
void matter_cli_command(PipeSide* pipe, VeskString* args, void* context);
void input_cli_command(PipeSide* pipe, VeskString* args, void* context);
void fetch_command(PipeSide* pipe, VeskString* args, void* context);
void loader_cli_command(PipeSide* pipe, VeskString* args, void* context);
void cli_command_free(PipeSide* pipe, VeskString* args, void* context);
void tar_command(PipeSide* pipe, VeskString* args, void* context);
void power_cli_command(PipeSide* pipe, VeskString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, VeskString* args, void* context);
void cli_command_echo(PipeSide* pipe, VeskString* args, void* context);
void cli_command_log(PipeSide* pipe, VeskString* args, void* context);
void storage_command(PipeSide* pipe, VeskString* args, void* context);
void cli_command_top(PipeSide* pipe, VeskString* args, void* context);
void cli_command_uptime(PipeSide* pipe, VeskString* args, void* context);
void update_cli_command(PipeSide* pipe, VeskString* args, void* context);

namespace {
// One expected row of an application table; flags are left out because every row of every table
// must carry MorlundInternalApplicationFlagDefault.
struct AppRow {
    // Compared by function pointer equality with the generated row's app, so the row must name
    // this very function, not merely one that acts the same.
    VeskThreadCallback entry;
    // Name and appid are compared by content with EXPECT_STREQ, so the generated strings need not
    // be the same objects as these literals.
    const char* name;
    const char* appid;
    // Compared with the row's stack_size in bytes, for example 32768 for LottieSrv and 1536 for
    // MqttStreamingSrv.
    size_t stack;
};

// Ties one generated table and its count to the rows it must hold; label only tags failure
// messages.
struct AppTable {
    const char* label;
    const MorlundInternalApplication* rows;
    // The generated count, checked against expected.size() before any row is read, so the loop
    // below never indexes expected out of range.
    size_t count;
    std::vector<AppRow> expected;
};

}  // namespace

// Checks the five application tables row by row; position matters, so two swapped rows fail even
// though both are present.
TEST(MorlundTables, ApplicationTables) {
    // Each table lists its expected rows in the exact order the generated table must hold them: 27
    // services, 5 system apps, 3 apps, 15 debug apps and 11 settings apps.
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
         {{vorn_app, "Vorn", "vorn", 4096},
          {clock_app_entry, "Clock", "clock", 4096},
          {canvas_app, "Canvas", "canvas", 2048}}},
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
    // ASSERT_EQ on a count mismatch returns from the whole test, so any table after the one with
    // the wrong count is not checked at all in that run.
    for (const AppTable& t : tables) {
        ASSERT_EQ(t.count, t.expected.size()) << t.label;
        // Indexing rows up to count relies on the generated count being the true length of its
        // array; expected is safe once the assert above has passed.
        for (size_t i = 0; i < t.count; ++i) {
            const MorlundInternalApplication& row = t.rows[i];
            const AppRow& want = t.expected[i];
            // Every message carries the table label and row index, for example "services row 2"
            // for the USBSrv row.
            EXPECT_EQ(row.app, want.entry) << t.label << " row " << i;
            EXPECT_STREQ(row.name, want.name) << t.label << " row " << i;
            EXPECT_STREQ(row.appid, want.appid) << t.label << " row " << i;
            EXPECT_EQ(row.stack_size, want.stack) << t.label << " row " << i;
            // Every row of every table must carry the default flags; any other flag in any row
            // fails here.
            EXPECT_EQ(row.flags, MorlundInternalApplicationFlagDefault) << t.label << " row " << i;
        }
    }
}

// The start-up hooks must appear in exactly this order, 15 of them; for example
// http_api_connectivity_on_system_start comes twelfth, after the update hook, even though it is
// declared before the storage hook.
TEST(MorlundTables, StartUpHooksInOrder) {
    // An array of MorlundInternalOnStartHook, so each hook is compared with the generated entry by
    // pointer.
    const MorlundInternalOnStartHook expected[] = {cli_on_system_start,
                                                   cli_device_commands_on_system_start,
                                                   sl_info_on_system_start,
                                                   tls_crypto_client_init,
                                                   http_api_vorn_on_system_start,
                                                   http_api_screen_on_system_start,
                                                   http_api_display_on_system_start,
                                                   http_api_device_on_system_start,
                                                   http_api_storage_on_system_start,
                                                   http_api_assets_on_system_start,
                                                   http_api_update_on_system_start,
                                                   http_api_connectivity_on_system_start,
                                                   network_on_system_start,
                                                   cli_socket_on_system_start,
                                                   device_name_startup};
    // The count is checked first, and ASSERT stops the test on a mismatch, so the loop never reads
    // past either array.
    ASSERT_EQ(MORLUND_ON_SYSTEM_START_COUNT, std::size(expected));
    // The index is streamed as the failure message, which points straight at the hook in the wrong
    // place.
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(MORLUND_ON_SYSTEM_START[i], expected[i]) << i;
}

// The CLI command table is checked by callback, name, worker stack size and flags, position by
// position.
TEST(MorlundTables, CommandsInOrder) {
    // A local expected row; the flags are left out because every command must carry
    // CliCommandFlagDefault.
    struct Row {
        CliCommandExecuteCallback callback;
        const char* name;
        size_t stack;
    };
    // Only crypto_backup asks for a 4096-byte stack; every other command expects 2048.
    const Row expected[] = {
        {crypto_backup_client_command, "crypto_backup", 4096},
        {matter_cli_command, "matter", 2048},
        {input_cli_command, "input", 2048},
        {fetch_command, "fetch", 2048},
        {loader_cli_command, "loader", 2048},
        {cli_command_free, "free", 2048},
        {tar_command, "tar", 2048},
        {power_cli_command, "power", 2048},
        {cli_command_free_blocks, "free_blocks", 2048},
        {cli_command_echo, "echo", 2048},
        {cli_command_log, "log", 2048},
        {storage_command, "storage", 2048},
        {cli_command_top, "top", 2048},
        {cli_command_uptime, "uptime", 2048},
        {update_cli_command, "update", 2048},
    };
    // The same guard as for the hooks: on a count mismatch the rows are not compared at all.
    ASSERT_EQ(MORLUND_CLI_COMMANDS_COUNT, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        // The callback is compared by pointer, so two names that share one callback would both
        // have to point to that same function.
        EXPECT_EQ(MORLUND_CLI_COMMANDS[i].callback, expected[i].callback) << i;
        // The command name is compared by content; it is the text the shell matches, so a
        // misspelling here fails even when the callback is right.
        EXPECT_STREQ(MORLUND_CLI_COMMANDS[i].name, expected[i].name) << i;
        EXPECT_EQ(MORLUND_CLI_COMMANDS[i].stack_size, expected[i].stack) << i;
        // Flags must be exactly CliCommandFlagDefault for each of the 15 commands.
        EXPECT_EQ(MORLUND_CLI_COMMANDS[i].flags, CliCommandFlagDefault) << i;
    }
}

// The generated autorun name must be an empty string, not a null pointer: EXPECT_STREQ counts a
// null pointer and "" as different.
TEST(MorlundTables, NoAutorunApplication) {
    EXPECT_STREQ(MORLUND_AUTORUN_APP_NAME, "");
}
