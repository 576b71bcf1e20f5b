// The MQTT client's saved state and settings on the storage service over the RAM card, read in a
// thread of the application "mqtt": a state without "email" starts unlinked with a fresh client
// id; a plain token of an existing file is read, and the file then holds it sealed only, which
// reads back; the token never reaches the log; a "profile" of "foo" loads Development and a
// "custom_url" of another scheme loads empty; each profile gives its broker's URL and whether it
// is reached over TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <mqtt_state.h>
#include <storage.h>
#include <vesk/core/log.h>
#include <vesk_hal_random.h>

#include "log_capture_support.h"
#include "storage_test_support.h"

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

// The token is written in plain text into the state files; the tests check that neither the stored
// file nor the log holds it after a load.
constexpr char kToken[] = "secret-token-7f3a9c";

// The firmware thread fills this global, because its lambdas capture nothing; the tests assert on
// it after in_mqtt_app returns.
struct Seen {
    char client_id[64];
    char token[64];
    bool valid;
    char state_file[1024];
    char reread_token[64];
    int profile, custom_profile;
    char url[64], custom_url[64];
};
// Each test clears it first, so no value from an earlier test leaks into its checks.
Seen g_seen;
vesk_test::LogCapture g_log;

// The text must be copied before the fields are freed; snprintf cuts it to `size` and always ends
// it with a NUL.
void copy(char* to, size_t size, const VeskString* from) {
    snprintf(to, size, "%s", vesk_string_get_cstr(from));
}

template <typename F>
void in_mqtt_app(F body) {
    // The firmware entry below captures nothing, so it reaches `body` through this static, which
    // is set again on each call.
    static F* stored;
    stored = &body;
    vesk_test::run_firmware(
        [] {
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
            vesk_hal_random_init();
            // The card and the storage are locals of this entry, so the thread must be joined
            // before the entry returns; the ASSERT fails the test if the thread does not end
            // within the bound.
            storage_test::Card card;
            Storage* storage = storage_test::start_storage(&card);
            // Both folder levels are made, since the state and settings files are put straight
            // into the inner one.
            storage_simply_mkdir(storage, "/ext/apps_data");
            storage_simply_mkdir(storage, "/ext/apps_data/mqtt");
            auto run = [storage] { (*stored)(storage); };
            // The body runs in a thread of the application "mqtt" rather than in the entry itself,
            // so the state code is exercised from that application's thread.
            VeskThread* t = storage_test::start_thread("MqttSrv", "mqtt", &run);
            ASSERT_TRUE(storage_test::join_within(t, 60000));
        },
        vesk_test::virtual_time());
}

TEST(MqttState, WithoutEmailStartsUnlinkedWithAFreshClientId) {
    g_seen = {};
    g_log.size = 0;
    in_mqtt_app([](Storage* storage) {
        // The file has client_id, session_id, user_id and token but no "email", which makes the
        // state invalid.
        const std::string file = std::string(R"({"version":1,"values":{"client_id":"old",)") +
                                 R"("session_id":"s","user_id":"u","token":")" + kToken + "\"}}";
        storage_test::put(storage, "/ext/apps_data/mqtt/state.json", file.c_str());
        MqttSavedStateV1 state;
        mqtt_saved_state_alloc_fields(&state);
        mqtt_load_saved_state(&state);
        g_seen.valid = mqtt_saved_state_is_valid(&state);
        copy(g_seen.client_id, sizeof g_seen.client_id, state.client_id);
        copy(g_seen.token, sizeof g_seen.token, state.token);
        // The file is read after the load to see what was written back: a new client id and no
        // token.
        storage_simply_read_entire_file(storage, "/ext/apps_data/mqtt/state.json",
                                        g_seen.state_file, sizeof g_seen.state_file);
        mqtt_saved_state_free_fields(&state);
    });
    EXPECT_FALSE(g_seen.valid);
    // The old client id "old" is replaced by this prefix and 16 lowercase hex digits.
    EXPECT_THAT(std::string(g_seen.client_id), MatchesRegex("vornbar-[0-9a-f]{16}"));
    EXPECT_STREQ(g_seen.token, "");
    EXPECT_THAT(std::string(g_seen.state_file), HasSubstr(g_seen.client_id));
    EXPECT_THAT(std::string(g_seen.state_file), Not(HasSubstr(kToken)));
    EXPECT_THAT(g_log.text(), HasSubstr("Saved state invalid, resetting"));
    EXPECT_THAT(g_log.text(), Not(HasSubstr(kToken)));
}

TEST(MqttState, PlainTokenIsReadThenKeptSealed) {
    g_seen = {};
    g_log.size = 0;
    in_mqtt_app([](Storage* storage) {
        // This file has an "email", so the state stays valid and the plain token is read.
        const std::string file =
            std::string(R"({"version":1,"values":{"client_id":"vornbar-1","session_id":"s",)") +
            R"("user_id":"u","email":"a@b","token":")" + kToken + "\"}}";
        storage_test::put(storage, "/ext/apps_data/mqtt/state.json", file.c_str());
        MqttSavedStateV1 state;
        mqtt_saved_state_alloc_fields(&state);
        mqtt_load_saved_state(&state);
        g_seen.valid = mqtt_saved_state_is_valid(&state);
        copy(g_seen.token, sizeof g_seen.token, state.token);
        storage_simply_read_entire_file(storage, "/ext/apps_data/mqtt/state.json",
                                        g_seen.state_file, sizeof g_seen.state_file);
        mqtt_saved_state_free_fields(&state);
        // The second load reads the file that the first load rewrote, so the token must come back
        // from its sealed form.
        mqtt_saved_state_alloc_fields(&state);
        mqtt_load_saved_state(&state);
        copy(g_seen.reread_token, sizeof g_seen.reread_token, state.token);
        mqtt_saved_state_free_fields(&state);
    });
    EXPECT_TRUE(g_seen.valid);
    EXPECT_STREQ(g_seen.token, kToken);
    EXPECT_STREQ(g_seen.reread_token, kToken);
    // The rewritten file holds a "sealed:" value and not the plain token.
    EXPECT_THAT(std::string(g_seen.state_file), HasSubstr("\"sealed:"));
    EXPECT_THAT(std::string(g_seen.state_file), Not(HasSubstr(kToken)));
    EXPECT_THAT(g_log.text(), Not(HasSubstr(kToken)));
}

TEST(MqttState, SettingsFallBackToTheirDefaults) {
    g_seen = {};
    in_mqtt_app([](Storage* storage) {
        MqttSettingsV1 settings;
        storage_test::put(storage, "/ext/apps_data/mqtt/settings.json",
                          R"({"version":1,"values":{"profile":"foo","custom_url":"ftp://x"}})");
        mqtt_settings_alloc_fields(&settings);
        mqtt_settings_load(&settings);
        g_seen.profile = settings.profile_id;
        copy(g_seen.url, sizeof g_seen.url, settings.custom_url);
        mqtt_settings_free_fields(&settings);
        storage_test::put(
            storage, "/ext/apps_data/mqtt/settings.json",
            R"({"version":1,"values":{"profile":"custom","custom_url":"mqtts://h:1"}})");
        mqtt_settings_alloc_fields(&settings);
        mqtt_settings_load(&settings);
        g_seen.custom_profile = settings.profile_id;
        copy(g_seen.custom_url, sizeof g_seen.custom_url, settings.custom_url);
        mqtt_settings_free_fields(&settings);
    });
    EXPECT_EQ(g_seen.profile, MqttProfileIdDevelopment);
    EXPECT_STREQ(g_seen.url, "");
    EXPECT_EQ(g_seen.custom_profile, MqttProfileIdCustom);
    EXPECT_STREQ(g_seen.custom_url, "mqtts://h:1");
}

TEST(MqttState, EachProfileGivesItsBrokerAndWhetherItUsesTls) {
    struct Row {
        MqttProfileId profile;
        const char* custom_url;
        const char* url_pattern;
        bool tls;
    };
    // The Development row gives a custom URL only to show that it is ignored; for Custom, TLS
    // follows the URL's scheme, and an empty URL gives an empty URL without TLS.
    static const Row kRows[] = {
        {MqttProfileIdDevelopment, "mqtt://ignored:1", "mqtts://[^/:]+:8883", true},
        {MqttProfileIdProduction, "", "mqtts://[^/:]+:8883", true},
        {MqttProfileIdLocal, "", "mqtt://10\\.0\\.4\\.21:1883", false},
        {MqttProfileIdCustom, "mqtts://h:1", "mqtts://h:1", true},
        {MqttProfileIdCustom, "mqtt://h:1", "mqtt://h:1", false},
        {MqttProfileIdCustom, "", "", false},
    };
    // These are static so the captureless body can write them; they hold one entry per row of
    // kRows.
    static std::string urls[6];
    static bool tls[6];
    in_mqtt_app([](Storage*) {
        MqttSettingsV1 settings;
        mqtt_settings_alloc_fields(&settings);
        VeskString* url = vesk_string_alloc();
        for (size_t i = 0; i < 6; ++i) {
            settings.profile_id = kRows[i].profile;
            vesk_string_set_str(settings.custom_url, kRows[i].custom_url);
            mqtt_get_server_url(&settings, url);
            urls[i] = vesk_string_get_cstr(url);
            tls[i] = mqtt_is_tls_enabled(&settings);
        }
        vesk_string_free(url);
        mqtt_settings_free_fields(&settings);
    });
    for (size_t i = 0; i < 6; ++i) {
        // Streaming `i` names the failing row in the message.
        EXPECT_THAT(urls[i], MatchesRegex(kRows[i].url_pattern)) << i;
        EXPECT_EQ(tls[i], kRows[i].tls) << i;
    }
}

}  // namespace
