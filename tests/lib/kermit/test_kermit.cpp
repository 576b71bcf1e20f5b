// The Kermit sender: its packets byte for byte, its refusal of answers it must not act on, and
// whole transfers to real receivers (gkermit, C-Kermit) on a pseudo-terminal, whose received
// files must equal what was sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <kermit/kermit.h>
#include <vesk/core/log.h>

#include "firmware_test_support.h"
#include "host_test_support.h"
#include "log_capture_support.h"

namespace {

vesk_test::LogCapture g_log;

// What the sender sent, and the file it reads (fixed buffers outside the system heap).
struct Wire {
    static constexpr size_t kMax = 64 * 1024;
    uint8_t sent[kMax];
    size_t sent_size = 0;
    size_t last_packet = 0;  // where the last packet sent begins
    const uint8_t* file = nullptr;
    size_t file_size = 0;
    size_t file_at = 0;
    int fd = -1;  // a pty master to write to, or none
};
Wire g_wire;

size_t read_file(void* context, uint8_t* buffer, size_t size) {
    auto* w = static_cast<Wire*>(context);
    const size_t n = size < w->file_size - w->file_at ? size : w->file_size - w->file_at;
    memcpy(buffer, w->file + w->file_at, n);
    w->file_at += n;
    return n;
}

size_t send_bytes(void* context, const uint8_t* data, size_t size) {
    auto* w = static_cast<Wire*>(context);
    if (w->fd >= 0) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(w->fd, data + done, size - done);
            if (n <= 0) return done;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    if (w->sent_size + size > Wire::kMax) return 0;
    w->last_packet = w->sent_size;
    memcpy(w->sent + w->sent_size, data, size);
    w->sent_size += size;
    return size;
}

const kermit_io_t kIo = {read_file, send_bytes};

template <typename F>
void with_sender(F body) {
    static F* g_body;
    g_body = &body;
    g_log.size = 0;
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.before_scheduler = [] {
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
    };
    vesk_test::run_firmware(
        [] {
            kermit_t* kermit = kermit_alloc(&kIo, &g_wire);
            (*g_body)(kermit);
            kermit_free(kermit);
        },
        config);
}

// A normal packet from the receiver: MARK, LEN, SEQ, TYPE, DATA, CHECK, CR.
std::vector<uint8_t> packet(uint8_t seq, char type, const std::string& data) {
    std::vector<uint8_t> p = {0x01, static_cast<uint8_t>(data.size() + 3 + 32),
                              static_cast<uint8_t>(seq + 32), static_cast<uint8_t>(type)};
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(kermit_block_check(p.data() + 1, p.size() - 1));
    p.push_back(0x0D);
    return p;
}

// The receiver's parameters: MAXL 94, TIMO, NPAD, PADC, EOL, QCTL, QBIN, CHKT, REPT, CAPAS (long
// packets), WINDO, MAXLX 9024.
const std::string kAckParameters = "~* @-#N1 \" ~~";

bool feed(kermit_t* kermit, const std::vector<uint8_t>& bytes) {
    return kermit_feed_serial_data(kermit, bytes.data(), bytes.size());
}

bool logged(const std::string& text) {
    return g_log.text().find(text) != std::string::npos;
}

TEST(Kermit, SendInitIsTheNineteenBytes) {
    g_wire = Wire{};
    with_sender([](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        const std::vector<uint8_t> expected = {0x01, '0', ' ', 'S', '~', '"', ' ', '@', '-',
                                               '#',  'N', '1', ' ', '"', ' ', '~', '~'};
        ASSERT_EQ(g_wire.sent_size, 19u);
        EXPECT_EQ(std::vector<uint8_t>(g_wire.sent, g_wire.sent + 17), expected);
        EXPECT_EQ(g_wire.sent[17], kermit_block_check(g_wire.sent + 1, 16));
        EXPECT_EQ(g_wire.sent[18], 0x0D);
        EXPECT_TRUE(kermit_is_active(kermit));
    });
}

// The whole dialogue against a file of the bytes that need a prefix and some that do not, then
// EOF and Break, each answered.
TEST(Kermit, EncodingTableAndTheWholeDialogue) {
    static const uint8_t kFile[] = {0x0D, 0x23, 0x7F, 0x8D, 0xFF, 'A'};
    g_wire = Wire{};
    g_wire.file = kFile;
    g_wire.file_size = sizeof kFile;
    with_sender([](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        ASSERT_TRUE(feed(kermit, packet(0, 'Y', kAckParameters)));
        EXPECT_TRUE(logged("Established max len: 94, max ext len: 9024")) << g_log.text();
        // The File packet, with the fixed name.
        const uint8_t* f = g_wire.sent + g_wire.last_packet;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 3), 11), "FFIRMWA.RPS");
        ASSERT_TRUE(feed(kermit, packet(1, 'Y', "")));
        // A long Data packet: LEN ' ', SEQ 2, 'D', LENX, HCHECK, the data, CHECK, CR.
        const uint8_t* d = g_wire.sent + g_wire.last_packet;
        const std::vector<uint8_t> data = {'#', 'M', '#', '#', '#', '?', '#', 0xCD, 0xFF, 'A'};
        EXPECT_EQ(d[1], ' ');
        EXPECT_EQ(d[2], 2 + 32);
        EXPECT_EQ(d[3], 'D');
        EXPECT_EQ((d[4] - 32) * 95 + (d[5] - 32), static_cast<int>(data.size() + 1));
        EXPECT_EQ(d[6], kermit_block_check(d + 1, 5));
        EXPECT_EQ(std::vector<uint8_t>(d + 7, d + 7 + data.size()), data);
        EXPECT_EQ(d[7 + data.size()], kermit_block_check(d + 1, 6 + data.size()));
        ASSERT_TRUE(feed(kermit, packet(2, 'Y', "")));
        EXPECT_TRUE(logged("EOF packet"));
        EXPECT_EQ(g_wire.sent[g_wire.last_packet + 3], 'Z');
        ASSERT_TRUE(feed(kermit, packet(3, 'Y', "")));
        EXPECT_EQ(g_wire.sent[g_wire.last_packet + 3], 'B');
        EXPECT_TRUE(kermit_is_active(kermit));
        ASSERT_TRUE(feed(kermit, packet(4, 'Y', "")));
        EXPECT_FALSE(kermit_is_active(kermit));
        EXPECT_TRUE(logged("File transfer done"));
    });
}

// Answers the sender must refuse, each after the Send-Init, with its log line.
TEST(Kermit, RefusedAnswers) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* line;
    };
    std::vector<uint8_t> corrupted = packet(0, 'Y', kAckParameters);
    corrupted[corrupted.size() - 2] ^= 0x01;
    std::vector<uint8_t> corrupted_type = packet(0, 'N', "");
    corrupted_type[3] = 'Y';  // a NAK whose type reads ACK: its check gives it away
    static std::vector<Row> rows;
    rows = {
        {"sequence", packet(5, 'Y', kAckParameters), "Broken sequencing"},
        {"length byte 0x22", {0x01, 0x22, ' ', 'Y', '!', 0x0D}, "Invalid packet length: 2 < 3"},
        {"NAK", packet(0, 'N', ""), "NAK received"},
        {"corrupted ACK", corrupted, "Invalid block check"},
        {"NAK read as ACK", corrupted_type, "Invalid block check"},
        {"error packet", packet(0, 'E', "no"), "Unsupported packet type: 'E' (45h)"},
        {"CR in the data", {0x01, '%', ' ', 'Y', 'a', 0x0D}, "Unexpected end of packet"},
        {"no CR at the end", {0x01, '#', ' ', 'Y', '!', 'x'}, "Invalid end of packet"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        static size_t g_row;
        g_row = i;
        g_wire = Wire{};
        with_sender([](kermit_t* kermit) {
            const Row& row = rows[g_row];
            ASSERT_TRUE(kermit_start(kermit, 2));
            EXPECT_FALSE(feed(kermit, row.bytes)) << row.name;
            EXPECT_TRUE(logged(row.line)) << row.name << ": " << g_log.text();
            EXPECT_EQ(kermit->file_transfer_state, KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS)
                << row.name;
        });
    }
}

// 4512 zero bytes, every one prefixed, with the largest length Kermit can state: each data
// packet stays within 9024 and its LENX within the length characters; nothing is lost.
TEST(Kermit, WorstCaseDataPacketsStayWithinTheNegotiatedLength) {
    static uint8_t zeros[4512] = {};
    g_wire = Wire{};
    g_wire.file = zeros;
    g_wire.file_size = sizeof zeros;
    with_sender([](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 2));
        ASSERT_TRUE(feed(kermit, packet(0, 'Y', kAckParameters)));
        ASSERT_TRUE(feed(kermit, packet(1, 'Y', "")));
        size_t carried = 0;
        for (uint8_t seq = 2; g_wire.sent[g_wire.last_packet + 3] == 'D'; ++seq) {
            const uint8_t* d = g_wire.sent + g_wire.last_packet;
            EXPECT_GE(d[4], 32);
            EXPECT_LE(d[4], 126);
            EXPECT_LE(d[5], 126);
            const size_t lenx = (d[4] - 32) * 95 + (d[5] - 32);
            EXPECT_LE(lenx, 9024u);
            EXPECT_EQ(g_wire.sent_size - g_wire.last_packet, 7 + lenx + 1);
            carried += (lenx - 1) / 2;
            ASSERT_TRUE(feed(kermit, packet(seq, 'Y', "")));
        }
        EXPECT_EQ(carried, sizeof zeros);
        EXPECT_EQ(g_wire.sent[g_wire.last_packet + 3], 'Z');
    });
}

// ---- Real receivers on a pseudo-terminal.

bool have(const char* tool) {
    return vesk_test::run_command(std::string("command -v ") + tool).status == 0;
}

struct Receiver {
    pid_t pid = -1;
    int master = -1;
};

// Starts `argv` in `dir` with a pty as its terminal (its controlling one), in raw mode; returns
// once the child has set it up.
Receiver start_receiver(const std::vector<std::string>& argv, const std::string& dir) {
    Receiver r;
    r.pid = forkpty(&r.master, nullptr, nullptr, nullptr);
    if (r.pid == 0) {
        termios t;
        tcgetattr(0, &t);
        cfmakeraw(&t);
        tcsetattr(0, TCSANOW, &t);
        if (chdir(dir.c_str()) != 0) _exit(126);
        const char ready = '!';
        if (write(1, &ready, 1) != 1) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    char c = 0;
    pollfd p{r.master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0 || read(r.master, &c, 1) != 1 || c != '!') {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
        r.pid = -1;
    }
    return r;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The transfer of `content` to a receiver; the file it wrote (lower-case or as sent).
void transfer(const std::vector<std::string>& argv, const std::string& content) {
    vesk_test::HostTempDir dir("kermit_rx");
    static Receiver g_receiver;
    g_receiver = start_receiver(argv, dir.path());
    ASSERT_GT(g_receiver.pid, 0) << argv[0] << " did not start";
    g_wire = Wire{};
    g_wire.file = reinterpret_cast<const uint8_t*>(content.data());
    g_wire.file_size = content.size();
    g_wire.fd = g_receiver.master;
    static bool g_done;
    g_done = false;
    with_sender([](kermit_t* kermit) {
        ASSERT_TRUE(kermit_start(kermit, 5));
        // Bounded: at most 60 s of the host's time, in waits of 10 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint8_t buf[512];
        while (kermit_is_active(kermit) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{g_receiver.master, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = read(g_receiver.master, buf, sizeof buf);
            if (n <= 0) break;
            ASSERT_TRUE(kermit_feed_serial_data(kermit, buf, static_cast<size_t>(n)))
                << g_log.text();
        }
        g_done = !kermit_is_active(kermit);
    });
    EXPECT_TRUE(g_done) << g_log.text();
    // The receiver ends once the Break is answered; bounded.
    int status = -1;
    for (int i = 0; i < 500 && waitpid(g_receiver.pid, &status, WNOHANG) == 0; ++i) {
        pollfd p{g_receiver.master, POLLIN, 0};
        char sink[256];
        if (poll(&p, 1, 10) > 0 && read(g_receiver.master, sink, sizeof sink) <= 0) continue;
    }
    if (waitpid(g_receiver.pid, &status, WNOHANG) == 0) {
        kill(g_receiver.pid, SIGKILL);
        waitpid(g_receiver.pid, &status, 0);
    }
    close(g_receiver.master);
    std::string got = read_whole(dir.path() + "/firmwa.rps");
    if (got.empty()) got = read_whole(dir.path() + "/FIRMWA.RPS");
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content) << "the received file differs";
}

std::vector<std::string> contents() {
    std::mt19937 rng(1234);
    std::string random(100 * 1024, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    std::string high;
    for (int i = 0; i < 4096; ++i) {
        static const uint8_t kHigh[] = {0xFF, 0xA3, 0x80, 0x9F, 0xA0, 0xFE, 0x8D, 0xDF};
        high += static_cast<char>(kHigh[i % 8]);
    }
    return {random, high, std::string(20 * 1024, '\0')};
}

TEST(Kermit, GkermitReceivesEachFileWhole) {
    if (!have("gkermit")) GTEST_SKIP() << "gkermit is not installed (./dev.sh setup installs it)";
    for (const std::string& content : contents()) transfer({"gkermit", "-r", "-q"}, content);
}

TEST(Kermit, CKermitReceivesEachFileWhole) {
    if (!have("kermit")) GTEST_SKIP() << "kermit is not installed (./dev.sh setup installs it)";
    for (const std::string& content : contents())
        transfer({"kermit", "-Y", "-q", "-i", "-r"}, content);
}

}  // namespace
