// The storage routes end to end: the simulator with its USB network in user mode, reached from
// this machine through the forwarded loopback port with curl. A file of several megabytes goes
// up with --data-binary and comes back through the read route byte for byte (sha256sum of
// both); the listing shows it with its size and the path rule refuses a way out of the volume.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "web_sim_test_support.h"

using namespace sim_test;
using testing::HasSubstr;

namespace {

class WebStorage : public WebSim {};

std::string sha256_of(WebStorage*, const std::string& out) {
    const size_t space = out.find(' ');
    return space == std::string::npos ? out : out.substr(0, space);
}

TEST_F(WebStorage, AStreamedUploadReadsBackWholeAndThePathRuleHolds) {
    constexpr size_t kSize = 8u * 1024u * 1024u;
    const std::string big = state_.file("big.bin");
    const std::string back = state_.file("back.bin");
    ASSERT_EQ(
        system(("head -c " + std::to_string(kSize) + " /dev/urandom > '" + big + "'").c_str()), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(http_port_);
    // The first request waits for the device's network to come up.
    ASSERT_EQ(curl("GET", "/api/storage/list?path=/ext/", "", true).status, 200) << sim_->log();
    const std::string up =
        run_command("curl -s -S --max-time 120 -w '%{http_code}' --data-binary @'" + big + "' '" +
                    base + "/api/storage/write?path=/ext/t/big.bin' 2>&1");
    ASSERT_THAT(up, HasSubstr("200")) << up << sim_->log();
    const std::string down =
        run_command("curl -s -S --max-time 120 -o '" + back + "' -w '%{http_code}' '" + base +
                    "/api/storage/read?path=/ext/t/big.bin' 2>&1");
    EXPECT_EQ(down, "200") << sim_->log();
    EXPECT_EQ(sha256_of(this, run_command("sha256sum < '" + big + "'")),
              sha256_of(this, run_command("sha256sum < '" + back + "'")));

    HttpReply list = curl("GET", "/api/storage/list?path=/ext/t");
    EXPECT_EQ(list.status, 200);
    EXPECT_THAT(list.body, HasSubstr("{\"type\":\"file\",\"name\":\"big.bin\",\"size\":" +
                                     std::to_string(kSize) + "}"));
    EXPECT_EQ(curl("GET", "/api/storage/list?path=/ext/../bkp").status, 400);
    EXPECT_EQ(curl("DELETE", "/api/storage/remove?path=/ext").status, 400);
    EXPECT_EQ(curl("DELETE", "/api/storage/remove?path=/ext/t").status, 200);
    EXPECT_EQ(curl("GET", "/api/storage/read?path=/ext/t/big.bin").status, 400);
}

}  // namespace
