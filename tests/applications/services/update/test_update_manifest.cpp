// The manifest's checks before an installation, as one table of bundles on the RAM card: each
// case writes a manifest and a stage file, loads it and compares the result and the log lines.
// Then the path rules, the pointer file's exact bytes and the texts of the results.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <toolbox/crc32_calc.h>
#include <vesk/core/log.h>
#include <vesk_hal_version.h>

#include "log_capture_support.h"
#include "storage_test_support.h"
#include "update_config.h"
#include "update_path_cases.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

// Collects the log output of one load. load_case empties it before each run.
LogCapture g_log;

// The trailing bytes 0x01-0x03 make the stage more than plain text.
const std::string kStage = "stage image bytes \x01\x02\x03";

// One row: a manifest template, the validation result it must give and, optionally, a line the log
// must contain.
struct ManifestCase {
    const char* name;
    // The manifest's text; "%T" is the device's target, "%C" the stage's CRC-32 (decimal).
    std::string manifest;
    UpdateConfigValidation expected;
    // Found with std::string::find, so it may sit anywhere in the captured log.
    const char* log_line;  // a line the log must hold, or null
};

// Replaces every placeholder. For target 7 and CRC 305419896, "%T,%C" becomes "7,305419896". The
// inserted values hold no "%", so searching again from the start always ends.
std::string fill(std::string text, uint8_t target, uint32_t crc) {
    const auto put = [&](const std::string& key, const std::string& value) {
        // The search restarts at the beginning after each replacement. This only terminates
        // because the replacement text never recreates the key.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    };
    put("%T", std::to_string(target));
    put("%C", std::to_string(crc));
    return text;
}

struct Outcome {
    UpdateConfigValidation result;
    std::string stage_path;
    std::string log;
};

// Runs one load on a fresh RAM card holding stage.bin, with debug logging captured. The lambda
// captures nothing, so the inputs and results pass through statics.
Outcome load_case(const std::string& manifest_text, const std::string& manifest_path) {
    static UpdateConfigValidation result;
    static char stage_path[96];
    static std::string text, path;
    text = manifest_text;
    path = manifest_path;
    // Resets the capture so the returned log holds only this case's lines.
    g_log.size = 0;
    run_firmware([] {
        vesk_log_add_handler({LogCapture::handler, &g_log});
        vesk_log_set_level(VeskLogLevelDebug);
        Card card;
        Storage* storage = start_storage(&card);
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_mkdir(storage, "/ext/update/staging");
        storage_simply_write_entire_file(storage, "/ext/update/staging/stage.bin", kStage.data(),
                                         kStage.size());
        // An empty text writes no manifest at all, which is the "no manifest" case.
        if (!text.empty()) {
            storage_simply_write_entire_file(storage, path.c_str(), text.data(), text.size());
        }
        UpdateConfig* config = update_config_alloc();
        result = update_config_load(config, path.c_str());
        // The stage path is copied out before update_config_free releases the config that owns it.
        snprintf(stage_path, sizeof stage_path, "%s",
                 vesk_string_get_cstr(updater_manifest_get_path(update_config_get_manifest(config),
                                                                UpdateManifestPathStage)));
        update_config_free(config);
        vesk_log_remove_handler({LogCapture::handler, &g_log});
    });
    return {result, stage_path, g_log.text()};
}

}  // namespace

// Every row is loaded from the same path, beside the stage written by load_case.
TEST(UpdateConfig, ValidationTable) {
    static uint8_t target = 0;
    // The device's target is read inside the firmware, and the "%T" rows match it.
    run_firmware([] { target = vesk_hal_version_get_hw_target(); });
    const uint32_t crc = crc32_calc_buffer(0, kStage.data(), kStage.size());
    char crc_hex[9], flipped_hex[9];
    // %08X gives eight upper-case digits, the form of the mismatch log line. For a CRC of
    // 0x12345678 the flipped value is 0x12345668 (bit 4 toggled).
    snprintf(crc_hex, sizeof crc_hex, "%08X", crc);
    snprintf(flipped_hex, sizeof flipped_hex, "%08X", crc ^ 0x10u);
    const std::string mismatch = std::string(
                                     "Stage /ext/update/staging/stage.bin CRC mismatch: "
                                     "expected ") +
                                 flipped_hex + ", got " + crc_hex;
    // & 0xFF wraps target 255 to 0, so the value always differs from the target while staying in
    // eight bits.
    const std::string other_target = std::to_string((target + 1) & 0xFF);

    // Among these rows: "no version" is read as version 0; 256 + target still matches, so only the
    // low byte of the target counts; a 2100-character name goes past the 2047 bytes the boot
    // loader takes and is refused.
    const std::vector<ManifestCase> cases = {
        {"valid",
         R"({"version":1,"target":%T,"updater_stage":"stage.bin","updater_stage_crc32":%C})",
         UpdateConfigValidationOK, "Updater stage from manifest: /ext/update/staging/stage.bin"},
        {"target in the low 8 bits",
         R"({"version":1,"target":)" + std::to_string(256 + target) +
             R"(,"updater_stage":"stage.bin","updater_stage_crc32":%C})",
         UpdateConfigValidationOK, nullptr},
        {"no version", R"({"target":%T,"updater_stage":"stage.bin","updater_stage_crc32":%C})",
         UpdateConfigValidationOutdatedManifestVersion,
         "Manifest version mismatch: expected 1, got 0"},
        {"version 2", R"({"version":2,"target":%T,"updater_stage":"stage.bin"})",
         UpdateConfigValidationOutdatedManifestVersion, nullptr},
        {"wrong target",
         R"({"version":1,"target":)" + other_target + R"(,"updater_stage":"stage.bin"})",
         UpdateConfigValidationTargetMismatch, nullptr},
        {"no stage", R"({"version":1,"target":%T})", UpdateConfigValidationStageMissing,
         "Stage path is empty in manifest"},
        {"stage of another type", R"({"version":1,"target":%T,"updater_stage":7})",
         UpdateConfigValidationStageMissing, nullptr},
        {"stage file absent", R"({"version":1,"target":%T,"updater_stage":"gone.bin"})",
         UpdateConfigValidationStageMissing,
         "Failed to open stage file /ext/update/staging/gone.bin"},
        {"one bit of the CRC flipped",
         R"({"version":1,"target":%T,"updater_stage":"stage.bin","updater_stage_crc32":)" +
             std::to_string(crc ^ 0x10u) + "}",
         UpdateConfigValidationStageIntegrityError, mismatch.c_str()},
        {"not JSON", "{\"version\":1,", UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/update/staging/update.json'"},
        {"a \"../\" stage", R"({"version":1,"target":%T,"updater_stage":"../../.sys_update.txt"})",
         UpdateConfigValidationManifestInvalid, nullptr},
        {"an absolute dfu path",
         R"({"version":1,"target":%T,"updater_stage":"stage.bin","updater_dfu":"/ext/x.dfu"})",
         UpdateConfigValidationManifestInvalid, nullptr},
        {"larger than the loader takes",
         R"({"version":1,"target":%T,"updater_stage":"stage.bin","update_name":")" +
             std::string(2100, 'n') + "\"}",
         UpdateConfigValidationManifestInvalid, nullptr},
        {"no manifest", "", UpdateConfigValidationManifestPathInvalid,
         "Failed to open manifest '/ext/update/staging/update.json'"},
    };
    // Each row uses its own fresh card, so no file is left over from an earlier row.
    for (const ManifestCase& c : cases) {
        const Outcome out =
            load_case(fill(c.manifest, target, crc), "/ext/update/staging/update.json");
        // The captured log is printed with any failure to show which check fired.
        EXPECT_EQ(out.result, c.expected) << c.name << "\n" << out.log;
        if (c.log_line) {
            EXPECT_NE(out.log.find(c.log_line), std::string::npos) << c.name << "\n" << out.log;
        }
        // On success, the stage name is joined to the manifest's directory.
        if (c.expected == UpdateConfigValidationOK) {
            EXPECT_EQ(out.stage_path, "/ext/update/staging/stage.bin") << c.name;
        }
    }
}

// Each path from the shared case table must get the same verdict as the table states.
TEST(UpdateManifest, PathRules) {
    for (const auto& c : update_path_cases::kManifest) {
        EXPECT_EQ(update_manifest_path_is_safe(c.path), c.expected) << c.path;
    }
}

// Parses from memory and prefixes the paths, then reads back each member.
TEST(UpdateManifest, MembersAndPrefixing) {
    static char stage[64], resources[64], radio[64], name[64];
    static uint32_t version, crc;
    static uint8_t target;
    static bool parsed, refused;
    run_firmware([] {
        // Target 513 keeps only its low byte (513 & 0xFF = 1). 4294967295 is the largest uint32. A
        // non-string dfu and the unknown "extra" member still leave the parse successful.
        const char text[] =
            R"({"version":1,"target":513,"updater_stage_crc32":4294967295,)"
            R"("updater_stage":"s.bin","updater_resources":"res","updater_sil_radio_fw":"",)"
            R"("updater_dfu":5,"update_name":"Name","extra":[1]})";
        UpdateManifest* m = updater_manifest_alloc();
        // sizeof counts the terminator, so 1 is taken off to pass only the JSON bytes.
        parsed = updater_manifest_init_from_memory(m, text, sizeof text - 1);
        // Prefixing must come before the getters. An empty path such as the radio one stays empty
        // and gets no prefix.
        updater_manifest_prefix_paths(m, "/ext/update/staging");
        version = updater_manifest_get_version(m);
        target = updater_manifest_get_target(m);
        crc = updater_manifest_get_updater_stage_crc32(m);
        snprintf(stage, sizeof stage, "%s",
                 vesk_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathStage)));
        snprintf(resources, sizeof resources, "%s",
                 vesk_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPathResources)));
        snprintf(radio, sizeof radio, "%s",
                 vesk_string_get_cstr(updater_manifest_get_path(m, UpdateManifestPath917Radio)));
        snprintf(name, sizeof name, "%s", vesk_string_get_cstr(m->update_name));
        // 5 is outside the path kinds and gets null. The dfu given as a number leaves its path
        // empty.
        refused = updater_manifest_get_path(m, static_cast<UpdateManifestPath>(5)) == nullptr &&
                  vesk_string_empty(updater_manifest_get_path(m, UpdateManifestPathDfu));
        updater_manifest_free(m);
        // Freeing null must be accepted without effect.
        updater_manifest_free(nullptr);
    });
    EXPECT_TRUE(parsed);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(target, 1u);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
    EXPECT_STREQ(stage, "/ext/update/staging/s.bin");
    EXPECT_STREQ(resources, "/ext/update/staging/res");
    EXPECT_STREQ(radio, "");
    EXPECT_STREQ(name, "Name");
    EXPECT_TRUE(refused);
}

// The pointer must come out as the manifest path alone. A target that does not exist is refused,
// and the pointer already there stays in place.
TEST(UpdateConfig, PointerFileAndTexts) {
    static char pointer[64];
    static size_t pointer_size;
    static bool written, missing_refused, kept;
    run_firmware([] {
        Card card;
        Storage* storage = start_storage(&card);
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_mkdir(storage, "/ext/update/staging");
        storage_simply_write_entire_file(storage, "/ext/update/staging/update.json", "{}", 2);
        // A 21-byte old pointer, replaced by the 31-byte path.
        storage_simply_write_entire_file(storage, UPDATE_POINTER_FILE_PATH, "an older, longer path",
                                         21);
        written = update_config_write_pointer_file(storage, "/ext/update/staging/update.json");
        char buffer[64] = {};
        const size_t n = storage_simply_read_entire_file(storage, UPDATE_POINTER_FILE_PATH, buffer,
                                                         sizeof buffer);
        // n bytes are copied, not a C string, so a stray terminator or line end would show in the
        // size check.
        memcpy(pointer, buffer, n);
        pointer_size = n;
        // none.json was never written, so the write is refused.
        missing_refused = !update_config_write_pointer_file(storage, "/ext/update/none.json");
        // Still 31 bytes, so the refused write left the earlier pointer untouched.
        kept = storage_simply_read_entire_file(storage, UPDATE_POINTER_FILE_PATH, buffer,
                                               sizeof buffer) == 31;
    });
    EXPECT_TRUE(written);
    EXPECT_EQ(std::string(pointer, pointer_size), "/ext/update/staging/update.json");
    EXPECT_EQ(pointer_size, 31u);
    EXPECT_TRUE(missing_refused);
    EXPECT_TRUE(kept);

    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationOK), "OK");
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationStageIntegrityError),
                 "Stage integrity error");
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationUnspecifiedError),
                 "Unspecified error");
    // A value with no text of its own falls back to the generic message.
    EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(11)),
                 "Unknown error code");
}
