// A downloaded bundle's SHA-256 against the directory's, on the RAM card: the digest of the
// bytes written, in either case, matches; one flipped digit, a short or non-hex text, no text at
// all and a missing file do not.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "storage_test_support.h"
#include "update_bundle_verify.h"

using namespace storage_test;
using vesk_test::run_firmware;

namespace {

// SHA-256 of "bundle bytes\n" (sha256sum).
constexpr char kDigest[] = "2ad3c93fec9b2f3d0ed1af002a742f2ebbd3b4061770df503b832405489774ea";

}  // namespace

TEST(UpdateBundleVerify, Sha256BeforeUnpacking) {
    static bool results[8];
    static char digest[72];
    run_firmware([] {
        Card card;
        Storage* storage = start_storage(&card);
        storage_simply_mkdir(storage, "/ext/update");
        put(storage, "/ext/update/bundle.tar", "bundle bytes\n");
        snprintf(digest, sizeof digest, "%s", kDigest);
        char upper[72], flipped[72];
        for (size_t i = 0; i < sizeof upper; ++i) upper[i] = static_cast<char>(toupper(digest[i]));
        snprintf(flipped, sizeof flipped, "%s", digest);
        flipped[10] = flipped[10] == '0' ? '1' : '0';
        results[0] = update_bundle_sha256_matches("/ext/update/bundle.tar", digest);
        results[1] = update_bundle_sha256_matches("/ext/update/bundle.tar", upper);
        results[2] = update_bundle_sha256_matches("/ext/update/bundle.tar", flipped);
        results[3] = update_bundle_sha256_matches("/ext/update/bundle.tar", "");
        results[4] = update_bundle_sha256_matches("/ext/update/bundle.tar", "8b1cd8ad");
        digest[63] = 'g';
        results[5] = update_bundle_sha256_matches("/ext/update/bundle.tar", digest);
        results[6] = update_bundle_sha256_matches("/ext/update/none.tar", kDigest);
        vesk_record_close(RECORD_STORAGE);
    });
    EXPECT_TRUE(results[0]);
    EXPECT_TRUE(results[1]);
    for (int i = 2; i <= 6; ++i) EXPECT_FALSE(results[i]) << i;
}
