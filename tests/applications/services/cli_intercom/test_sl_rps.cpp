// The radio image's install decision: the version in an RPS header against the one the running
// co-processor reports through the command-line bridge ("device_info"), and the session file's
// flag that follows it, with the storage service over the RAM card and the co-processor's model,
// on the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include <cli/cli_registry.h>
#include <cli_intercom.h>
#include <coproc_services.h>
#include <coproc_shell.h>
#include <sim_state.h>
#include <sl_rps.h>
#include <update_manifest.h>
#include <updater_session_config.h>

#include "host_test_support.h"
#include "intercom_test_support.h"
#include "storage_test_support.h"

using namespace intercom_test;

namespace {

vesk_test::HostTempDir g_state("sl_rps_state");

void model_setup() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
}

// An RPS image whose header says the given bytes at 12 (build, security, minor, major) and at 44
// (patch, customer, ROM, chip).
std::string rps(const char fw[4], const char ext[4]) {
    std::string bytes(64, '\x5a');
    bytes.replace(12, 4, fw, 4);
    bytes.replace(44, 4, ext, 4);
    return bytes;
}

TEST(SlRps, TheImageIsInstalledUnlessItsVersionIsTheRunningOne) {
    run_intercom(
        [](Intercom*) {
            storage_test::Card card;
            const char fw[4] = {7, 0, 3, 2};
            const char ext[4] = {5, 0, 0x0b, 0x17};
            const char other_fw[4] = {8, 0, 3, 2};
            const char swapped_ext[4] = {5, 0, 0x17, 0x0b};
            card.ext.put_file("same.rps", rps(fw, ext));
            card.ext.put_file("newer.rps", rps(other_fw, ext));
            card.ext.put_file("swapped.rps", rps(fw, swapped_ext));
            card.ext.put_file("short.rps", std::string(20, '\0'));
            storage_test::start_storage(&card);
            vesk_record_create(RECORD_CLI, cli_registry_alloc());
            VeskThread* thread =
                vesk_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
            vesk_thread_start(thread);
            vesk_record_open(RECORD_CLI_INTERCOM);
            on_model([] { coproc_shell_set_firmware_version("17b.2.3.0.5.0.7"); });

            VeskString* active = vesk_string_alloc();
            EXPECT_TRUE(nwp_get_active_version(active));
            EXPECT_STREQ(vesk_string_get_cstr(active), "17b.2.3.0.5.0.7");
            vesk_string_free(active);
            EXPECT_FALSE(updater_nwp_session_is_current_version("/ext/same.rps"));
            EXPECT_TRUE(updater_nwp_session_is_current_version("/ext/newer.rps"));
            EXPECT_TRUE(updater_nwp_session_is_current_version("/ext/swapped.rps"));
            EXPECT_TRUE(updater_nwp_session_is_current_version("/ext/short.rps"));
            EXPECT_TRUE(updater_nwp_session_is_current_version("/ext/none.rps"));
            // The session file's decision: a manifest naming the running version's image leaves
            // the radio stack alone, one naming another version installs it, and one naming
            // no radio image never does.
            card.ext.put_file("stage.bin", std::string(100, 's'));
            card.ext.put_file("update.json", "{}");
            struct Case {
                const char* radio;
                bool install;
            };
            for (const Case& c :
                 {Case{"/ext/same.rps", false}, Case{"/ext/newer.rps", true}, Case{"", false}}) {
                UpdateManifest* manifest = updater_manifest_alloc();
                vesk_string_set_str(manifest->updater_stage, "/ext/stage.bin");
                vesk_string_set_str(manifest->updater_sil_radio_fw, c.radio);
                UpdaterSessionConfig config;
                EXPECT_TRUE(updater_session_config_compose(&config, "/ext/update.json", manifest));
                EXPECT_EQ(config.do_update_917_radio_stack, c.install) << c.radio;
                updater_manifest_free(manifest);
            }
            // Without an answer from the co-processor the image is installed.
            on_model([] { coproc_shell_set_mute(true); });
            EXPECT_TRUE(updater_nwp_session_is_current_version("/ext/same.rps"));
            vesk_record_close(RECORD_CLI_INTERCOM);
        },
        model_setup, Clock::Virtual);
    coproc_services_stop();
}

}  // namespace
