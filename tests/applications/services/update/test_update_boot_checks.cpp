// The boot-time loader's checks on files held in memory: the limits of the pointer, the manifest
// and the stage, the pointer's volume names, and a stage or manifest changed after the
// installation was prepared (CRC-32 or SHA-256 mismatch), each refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include <toolbox/crc32_calc.h>
#include <toolbox/hash.h>
#include <toolbox/hex.h>

#include "firmware_test_support.h"
#include "update_boot_checks.h"

namespace {

using Files = std::map<std::string, std::string>;

// Reader callback for boot_update_load_stage, with the Files map as its context. A missing path,
// empty contents and contents longer than max_size are all refused alike. Otherwise the caller
// gets a malloc'd copy and must free it, as load does with stage.data.
bool read_from(void* context, const char* path, size_t max_size, uint8_t** data, size_t* size) {
    const Files& files = *static_cast<Files*>(context);
    const auto found = files.find(path);
    // An empty entry fails here just as a missing one does, so the "empty pointer" case is refused
    // at the read itself.
    if (found == files.end() || found->second.empty() || found->second.size() > max_size) {
        return false;
    }
    *data = static_cast<uint8_t*>(malloc(found->second.size()));
    memcpy(*data, found->second.data(), found->second.size());
    *size = found->second.size();
    return true;
}

// Gives the SHA-256 of the bytes as 64 lower-case hex digits, high nibble first (a byte 0x3c
// becomes "3c"), the form the session file's digests take.
std::string sha256_text(const std::string& bytes) {
    HashContext context;
    hash_init(&context, HashTypeSha256);
    hash_update(&context, bytes.data(), bytes.size());
    uint8_t digest[HASH_SHA256_SIZE];
    hash_finish(&context, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// A prepared installation: the pointer, the manifest, the session file and the stage, as
// prepare leaves them.
Files prepared(const std::string& stage,
               const std::string& pointer = "/ext/update/staging/update.json") {
    // CRC-32 with seed 0, written in decimal, so the manifest's own CRC check passes. The session
    // file pins the exact bytes of both files on top of it.
    const uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    const std::string manifest =
        "{\"version\":1,\"target\":7,\"updater_stage\":\"stage.bin\","
        "\"updater_stage_crc32\":" +
        std::to_string(crc) + "}";
    Files files;
    files[BOOT_UPDATE_POINTER_PATH] = pointer;
    files["1://update/staging/update.json"] = manifest;
    files["1://update/staging/stage.bin"] = stage;
    // The digests cover the exact bytes, so any edit to the manifest or stage text, even one added
    // blank, needs a new session file to be loaded.
    files[BOOT_UPDATE_SESSION_PATH] = "{\"do_update_u5_firmware\":true,\"manifest_sha256\":\"" +
                                      sha256_text(manifest) + "\",\"stage_sha256\":\"" +
                                      sha256_text(stage) + "\"}";
    return files;
}

// size is copied even when the load fails. same is true only for a successful load whose bytes
// equal the stored stage.
struct Outcome {
    bool loaded;
    size_t size;
    bool same;
};

// The lambda passed to run_firmware captures nothing, so the files and the outcome travel through
// statics. Each call overwrites both.
Outcome load(Files files) {
    static Files s_files;
    static Outcome s_outcome;
    s_files = std::move(files);
    vesk_test::run_firmware([] {
        BootUpdateStage stage;
        s_outcome.loaded = boot_update_load_stage(read_from, &s_files, &stage);
        s_outcome.size = stage.size;
        // operator[] inserts an empty entry when the stage was erased ("no stage"). That is
        // harmless, because the comparison below needs loaded first.
        const std::string& expected = s_files["1://update/staging/stage.bin"];
        // The && order keeps memcmp from reading stage.data after a failed load.
        s_outcome.same = s_outcome.loaded && stage.size == expected.size() &&
                         memcmp(stage.data, expected.data(), stage.size) == 0;
        free(stage.data);
    });
    return s_outcome;
}

}  // namespace

TEST(BootUpdateChecks, VolumeNamesOfThePointer) {
    char out[64];
    ASSERT_TRUE(boot_update_fatfs_path("/ext/update/staging/update.json", out, sizeof out));
    EXPECT_STREQ(out, "1://update/staging/update.json");
    ASSERT_TRUE(boot_update_fatfs_path("/bkp/recovery/update.json", out, sizeof out));
    EXPECT_STREQ(out, "0://recovery/update.json");
    // A path already in volume form passes through unchanged.
    ASSERT_TRUE(boot_update_fatfs_path("1:/x/update.json", out, sizeof out));
    EXPECT_STREQ(out, "1:/x/update.json");
    // 8 bytes cannot hold the 30-character result and its terminator, so the call fails instead of
    // cutting the path.
    EXPECT_FALSE(boot_update_fatfs_path("/ext/update/staging/update.json", out, 8));
}

TEST(BootUpdateChecks, APreparedStageIsLoaded) {
    const Outcome outcome = load(prepared(std::string(3000, 's')));
    EXPECT_TRUE(outcome.loaded);
    EXPECT_EQ(outcome.size, 3000u);
    EXPECT_TRUE(outcome.same);
}

// The limits are checked one at a time, each with the other files kept valid, so only the size
// under test can cause a refusal.
TEST(BootUpdateChecks, Limits) {
    // A stage of exactly 0x200000 bytes is taken, one byte more is not.
    EXPECT_TRUE(load(prepared(std::string(0x200000, 'a'))).loaded);
    EXPECT_FALSE(load(prepared(std::string(0x200001, 'a'))).loaded);
    // A pointer of 256 bytes is refused (its path made that long with extra slashes).
    const std::string path = "/ext/update/staging/update.json";
    // The prefix and the suffix total 4 + 27 characters. The rest is 255 - 31 = 224 slashes,
    // making the pointer exactly 255 bytes.
    const std::string slashes_255 = "/ext" + std::string(255 - path.size(), '/') + path.substr(4);
    Files files = prepared("stage");
    files[BOOT_UPDATE_POINTER_PATH] = slashes_255;
    // The manifest is stored where the loader looks for it: "/ext" swapped for "1:/", followed by
    // the same 224 slashes and the rest.
    files["1:/" + std::string(255 - path.size(), '/') + path.substr(4)] =
        files["1://update/staging/update.json"];
    // The stage is found beside the manifest, in the manifest's own directory with its slashes,
    // plus the "stage.bin" it names.
    files["1:/" + std::string(255 - path.size(), '/') + "/update/staging/stage.bin"] = "stage";
    EXPECT_TRUE(load(files).loaded) << "255 bytes are a pointer";
    files = prepared("stage");
    // 256 bytes that are not even a path. The refusal comes from the length alone.
    files[BOOT_UPDATE_POINTER_PATH] = std::string(256, 'p');
    EXPECT_FALSE(load(files).loaded);
    // A manifest of 2048 bytes is refused, one of 2047 taken (padded with blanks).
    files = prepared("stage");
    // Blanks after the closing brace keep the JSON valid, so the size is the only thing that
    // changes.
    std::string manifest = files["1://update/staging/update.json"];
    manifest += std::string(2047 - manifest.size(), ' ');
    files["1://update/staging/update.json"] = manifest;
    // The padded manifest has a new SHA-256, so the session file must be rebuilt. This session has
    // no do_update_u5_firmware, and the load still succeeds without it.
    files[BOOT_UPDATE_SESSION_PATH] = "{\"manifest_sha256\":\"" + sha256_text(manifest) +
                                      "\",\"stage_sha256\":\"" + sha256_text("stage") + "\"}";
    EXPECT_TRUE(load(files).loaded);
    // 2048 bytes now. The session is rebuilt again, so only the size limit can refuse it.
    manifest += " ";
    files["1://update/staging/update.json"] = manifest;
    files[BOOT_UPDATE_SESSION_PATH] = "{\"manifest_sha256\":\"" + sha256_text(manifest) +
                                      "\",\"stage_sha256\":\"" + sha256_text("stage") + "\"}";
    EXPECT_FALSE(load(files).loaded);
}

// Each case starts from a fresh installation with a 3000-byte stage and changes one thing, which
// must be enough to refuse the load.
TEST(BootUpdateChecks, ChangesAfterPrepareAreRefused) {
    struct Case {
        const char* what;
        void (*change)(Files&);
    };
    const Case cases[] = {
        {"no pointer", [](Files& f) { f.erase(BOOT_UPDATE_POINTER_PATH); }},
        {"empty pointer", [](Files& f) { f[BOOT_UPDATE_POINTER_PATH] = ""; }},
        {"no session file", [](Files& f) { f.erase(BOOT_UPDATE_SESSION_PATH); }},
        {"session without digests",
         [](Files& f) { f[BOOT_UPDATE_SESSION_PATH] = "{\"do_update_u5_firmware\":true}"; }},
        {"stage byte changed", [](Files& f) { f["1://update/staging/stage.bin"][10] ^= 0x01; }},
        // Another stage with a manifest whose CRC-32 matches it: the session's digests refuse it.
        {"stage and CRC replaced",
         [](Files& f) {
             // The new stage and its CRC agree, so the manifest's own check passes. Only the
             // session's stage_sha256 and manifest_sha256, taken from the earlier files, differ.
             const std::string other(3000, 'o');
             f["1://update/staging/stage.bin"] = other;
             const uint32_t crc = crc32_calc_buffer(0, other.data(), other.size());
             f["1://update/staging/update.json"] =
                 "{\"version\":1,\"target\":7,\"updater_stage\":\"stage.bin\","
                 "\"updater_stage_crc32\":" +
                 std::to_string(crc) + "}";
         }},
        {"manifest changed", [](Files& f) { f["1://update/staging/update.json"] += " "; }},
        {"no stage", [](Files& f) { f.erase("1://update/staging/stage.bin"); }},
        {"manifest not JSON", [](Files& f) { f["1://update/staging/update.json"] = "nope"; }},
    };
    // prepared is rebuilt for each case, so no change carries over into the next.
    for (const Case& c : cases) {
        Files files = prepared(std::string(3000, 's'));
        c.change(files);
        EXPECT_FALSE(load(files).loaded) << c.what;
    }
}
