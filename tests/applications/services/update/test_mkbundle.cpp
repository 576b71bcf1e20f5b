// tools/mkbundle against the firmware: a bundle it packs from a host staging folder is unpacked
// by the firmware's tar reader on the RAM card, its manifest passes every check, and the SHA-256
// it prints is the one the firmware computes over the bundle. A part path that leaves the folder
// is refused by the tool.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <toolbox/storage/file_digest.h>
#include <toolbox/storage/tar_archive.h>
#include <vesk_hal_version.h>

#include "storage_test_support.h"
#include "update_config.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

// The command's standard output, and its exit status in `status`.
std::string run(const std::string& command, int* status) {
    // Only standard output is read; commands whose error text matters append 2>&1. If popen fails,
    // the result is empty and *status keeps the caller's value.
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

}  // namespace

TEST(MkBundle, FirmwareUnpacksAndAcceptsItsBundle) {
    static uint8_t target;
    // The bundle is packed for the target the firmware reports, so the manifest's target check can
    // pass.
    run_firmware([] { target = vesk_hal_version_get_hw_target(); });

    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
    char folder[] = "/tmp/mkbundle_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    int status = 0;
    // A 5000-byte random stage file and a dfu file one folder down, so the manifest's dfu path
    // crosses a folder.
    run("mkdir -p " + root + "/staging/fw && head -c 5000 /dev/urandom > " + root +
            "/staging/stage.bin && printf dfu > " + root + "/staging/fw/main.dfu",
        &status);
    const std::string tool = std::string(VESK_PROJECT_DIR) + "/tools/mkbundle";
    // The whole printed output is kept, to compare later with the firmware's digest plus a
    // newline.
    const std::string printed =
        run(tool + " " + root + "/staging " + root + "/b.tgz --target " + std::to_string(target) +
                " --stage stage.bin --dfu fw/main.dfu --name 1.2.0",
            &status);
    ASSERT_EQ(status, 0) << printed;
    std::ifstream in(root + "/b.tgz", std::ios::binary);
    // Static so the capture-less firmware lambda can read the bytes.
    static std::vector<char> bundle;
    bundle.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(bundle.empty());

    static bool unpacked;
    static UpdateConfigValidation result;
    static char sha[72], dfu[96];
    run_firmware([] {
        Card card;
        Storage* storage = start_storage(&card);
        storage_simply_mkdir(storage, "/ext/update");
        storage_simply_mkdir(storage, "/ext/update/staging");
        storage_simply_write_entire_file(storage, "/ext/update/bundle.tar", bundle.data(),
                                         bundle.size());
        TarArchive* archive = tar_archive_alloc(storage);
        unpacked = tar_archive_open(archive, "/ext/update/bundle.tar", TarOpenModeReadAuto) &&
                   tar_archive_unpack_to(archive, "/ext/update/staging", nullptr);
        tar_archive_free(archive);
        UpdateConfig* config = update_config_alloc();
        // The manifest is read from the unpacked folder; the dfu path given to the tool as
        // fw/main.dfu must come back under the staging folder.
        result = update_config_load(config, "/ext/update/staging/update.json");
        snprintf(dfu, sizeof dfu, "%s",
                 vesk_string_get_cstr(updater_manifest_get_path(update_config_get_manifest(config),
                                                                UpdateManifestPathDfu)));
        update_config_free(config);
        File* file = storage_file_alloc(storage);
        VeskString* text = vesk_string_alloc();
        // The digest is over the bundle as stored on the card, so matching the tool's printed
        // value shows both hashed the same bytes.
        sha256_string_calc_file(file, "/ext/update/bundle.tar", text, nullptr);
        snprintf(sha, sizeof sha, "%s", vesk_string_get_cstr(text));
        vesk_string_free(text);
        storage_file_free(file);
    });
    EXPECT_TRUE(unpacked);
    EXPECT_EQ(result, UpdateConfigValidationOK);
    EXPECT_STREQ(dfu, "/ext/update/staging/fw/main.dfu");
    EXPECT_EQ(printed, std::string(sha) + "\n");

    const std::string refused =
        run(tool + " " + root + "/staging " + root + "/c.tgz --target 1 --stage ../b.tgz 2>&1",
            &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(refused.find("part path must be relative"), std::string::npos) << refused;
    // Cleanup is reached only when no earlier ASSERT ended the test.
    run("rm -rf " + root, &status);
}
