// The network layer with real peers: curl (HTTP/1.1 keep-alive, a chunked upload, a request
// waiting for "100 Continue") and Python's websockets client (text and binary, fragmented,
// 1 MiB messages, the close handshake) reach the firmware's server through the USB network's
// interface over the user-mode back end, from the host's loopback. Each peer is judged by what
// it printed and its exit status, never by time; each has a bound of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "mongoose_usb_network.h"
#include "network_test_support.h"

namespace {

struct Command {
    int status = -1;
    std::string out, err;
};

std::string read_all(const std::string& path) {
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

// Runs a shell command line; its standard output and standard error kept apart.
Command run(const std::string& line, const std::string& dir) {
    Command c;
    const std::string out = dir + "/out", err = dir + "/err";
    c.status = system((line + " >" + out + " 2>" + err).c_str());
    c.out = read_all(out);
    c.err = read_all(err);
    return c;
}

struct Upload {
    std::string path;
    size_t size;
    unsigned long sum;
};

Upload make_upload(const std::string& dir, const char* name, size_t size) {
    Upload u{dir + "/" + name, size, 0};
    std::vector<unsigned char> data(size);
    std::mt19937 random(static_cast<unsigned>(size));
    for (unsigned char& b : data) {
        b = static_cast<unsigned char>(random());
        u.sum += b;
    }
    FILE* f = fopen(u.path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    return u;
}

std::string expected_reply(const Upload& u) {
    return std::to_string(u.size) + " bytes, sum " + std::to_string(u.sum) + "\n";
}

struct Peers {
    Command keep_alive, chunked, continued, missing, websocket;
    Upload chunked_body, continued_body;
};

void drive_peers(uint16_t port, Peers* p) {
    char dir_template[] = "/tmp/vesk_mg_interop_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string curl = "curl --max-time 60 -sS ";
    p->keep_alive = run(curl + "-v " + base + "/hello " + base + "/hello", dir);
    p->chunked_body = make_upload(dir, "chunked.bin", 200000);
    p->chunked = run(curl + "-v -H 'Transfer-Encoding: chunked' --data-binary @" +
                         p->chunked_body.path + " " + base + "/upload",
                     dir);
    p->continued_body = make_upload(dir, "continued.bin", 300000);
    p->continued = run(curl +
                           "-v -H 'Expect: 100-continue' --expect100-timeout 30 "
                           "--data-binary @" +
                           p->continued_body.path + " " + base + "/upload",
                       dir);
    p->missing = run(curl + "-o /dev/null -w '%{http_code}' " + base + "/nothing", dir);
    p->websocket =
        // Debian's Python, which has the websockets package (not a python3 earlier on the PATH).
        run(std::string("/usr/bin/python3 ") + VESK_WS_PEER +
                " ws://127.0.0.1:" + std::to_string(port) + "/ws",
            dir);
    system(("rm -rf " + dir).c_str());
}

void run_interop() {
    Peers peers;
    const mongoose_usb_network::Result result =
        mongoose_usb_network::run([&](uint16_t port) { drive_peers(port, &peers); });
    ASSERT_TRUE(result.started);

    EXPECT_EQ(peers.keep_alive.status, 0) << peers.keep_alive.err;
    EXPECT_EQ(peers.keep_alive.out, "hello\nhello\n");
    EXPECT_NE(peers.keep_alive.err.find("Re-using existing connection"), std::string::npos)
        << peers.keep_alive.err;

    EXPECT_EQ(peers.chunked.status, 0) << peers.chunked.err;
    EXPECT_NE(peers.chunked.err.find("> Transfer-Encoding: chunked"), std::string::npos)
        << peers.chunked.err;
    EXPECT_EQ(peers.chunked.out, expected_reply(peers.chunked_body));

    EXPECT_EQ(peers.continued.status, 0) << peers.continued.err;
    EXPECT_NE(peers.continued.err.find("< HTTP/1.1 100 Continue"), std::string::npos)
        << peers.continued.err;
    EXPECT_EQ(peers.continued.out, expected_reply(peers.continued_body));

    EXPECT_EQ(peers.missing.out, "404");

    EXPECT_EQ(peers.websocket.status, 0) << peers.websocket.out << peers.websocket.err;
    EXPECT_EQ(peers.websocket.out,
              "text: echoed\nbinary: echoed\nfragmented text: echoed\n"
              "fragmented binary: echoed\n1 MiB binary: echoed\n1 MiB in fragments: echoed\n"
              "1 MiB text: echoed\nclose: 1000\n");
    EXPECT_EQ(result.ws_messages, 7);
    EXPECT_EQ(result.ws_closes, 1);
}

TEST(MongooseInterop, CurlAndPythonWebsocketsThroughTheUsbNetwork) {
    RUN_IN_OWN_PROCESS(run_interop());
}

}  // namespace
