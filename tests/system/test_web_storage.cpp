// The storage routes end to end: the simulator with its USB network in user mode, reached from
// this machine through the forwarded loopback port with curl. A file of 16 MB goes up with
// --data-binary and comes back through the read route byte for byte (sha256sum of both); a read
// of a file while its upload runs answers 409 at once and the upload still completes; the listing
// shows the file with its size and the path rule refuses a way out of the volume. After the power
// is removed, both volumes of the card (exFAT, as the simulator's factory formats its card) pass
// fsck.exfat -n.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "card_image.h"
#include "web_sim_test_support.h"

using namespace sim_test;
using testing::HasSubstr;

namespace {

class WebStorage : public WebSim {};

std::string sha256_of(WebStorage*, const std::string& out) {
    const size_t space = out.find(' ');
    return space == std::string::npos ? out : out.substr(0, space);
}

// An upload of `body` to the write route of `path`, sent in two parts: `between` runs after the
// first, while the upload is open on the device. The reply's status line.
template <typename Between>
std::string upload_in_two_parts(uint16_t port, const std::string& path, const std::string& body,
                                Between between) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string head =
            "POST /api/storage/write?path=" + path +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n";
        auto send_all = [fd](const char* data, size_t size) {
            while (size > 0) {
                const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
                if (n <= 0) return false;
                data += n;
                size -= static_cast<size_t>(n);
            }
            return true;
        };
        const size_t first = body.size() / 8;
        if (send_all(head.data(), head.size()) && send_all(body.data(), first)) {
            between();
            if (send_all(body.data() + first, body.size() - first)) {
                char buf[512];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n > 0) reply.assign(buf, static_cast<size_t>(n));
            }
        }
    }
    close(fd);
    return reply.substr(0, reply.find('\r'));
}

TEST_F(WebStorage, AStreamedUploadReadsBackWholeAndThePathRuleHolds) {
    // 16 MB: the sanitized simulator takes uploads at well under 1 MB/s on a loaded machine, and
    // the test must stay inside its time-out there; tools/bench_web_storage.py moves 50 MB.
    constexpr size_t kSize = 16u * 1024u * 1024u;
    const std::string big = state_.file("big.bin");
    const std::string back = state_.file("back.bin");
    ASSERT_EQ(
        system(("head -c " + std::to_string(kSize) + " /dev/urandom > '" + big + "'").c_str()), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(http_port_);
    // The first request waits for the device's network to come up.
    ASSERT_EQ(curl("GET", "/api/storage/list?path=/ext/", "", true).status, 200) << sim_->log();
    const std::string up =
        run_command("curl -s -S --max-time 280 -w '%{http_code}' --data-binary @'" + big + "' '" +
                    base + "/api/storage/write?path=/ext/t/big.bin' 2>&1");
    ASSERT_THAT(up, HasSubstr("200")) << up << sim_->log();
    const std::string down =
        run_command("curl -s -S --max-time 280 -o '" + back + "' -w '%{http_code}' '" + base +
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

    // A read of the file whose upload is open is refused at once; the upload then completes.
    std::string during;
    const std::string body(1024u * 1024u, 'u');
    const std::string status = upload_in_two_parts(http_port_, "/ext/t/during.bin", body, [&] {
        if (!sim_->wait_for("Write len = " + std::to_string(body.size()))) return;
        during = vesk_test::run_command("curl -s -o /dev/null --max-time 20 -w '%{http_code}' '" +
                                        base + "/api/storage/read?path=/ext/t/during.bin'")
                     .output;
    });
    EXPECT_EQ(during, "409") << sim_->log();
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << sim_->log();
    list = curl("GET", "/api/storage/list?path=/ext/t");
    EXPECT_THAT(list.body, HasSubstr("{\"type\":\"file\",\"name\":\"during.bin\",\"size\":" +
                                     std::to_string(body.size()) + "}"));

    // What the uploads left on the card are sound file systems.
    ASSERT_TRUE(wait_for_start_up_writes(*sim_)) << sim_->log();
    sim_->signal(SIGINT);
    ASSERT_EQ(sim_->wait_exit(), 0) << sim_->errors();
    sim_.reset();
    const std::vector<Partition> parts = partitions(state_.file("emmc.img"));
    ASSERT_EQ(parts.size(), 2u);
    for (const Partition& p : parts) {
        const vesk_test::CommandResult checked =
            fsck(state_.file("emmc.img"), p, state_.file("volume.img"), "fsck.exfat");
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_THAT(checked.output, testing::Not(HasSubstr("ERROR"))) << checked.output;
    }
}

}  // namespace
