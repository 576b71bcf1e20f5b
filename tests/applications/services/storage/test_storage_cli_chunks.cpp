// The chunked binary transfer of the "storage" command through a pipe: read_chunks with its
// handshake per chunk, write_chunk with its silent end, sizes refused, and a 1 MiB random file
// up and down again, checked with the host's md5sum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <random>
#include <string>

#include "storage_cli_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

std::string pattern(size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>('A' + i % 26));
    return out;
}

// 250 bytes in chunks of 100: three "Ready?" lines, each answered by one byte, chunks of 100,
// 100 and 50; no chunk goes before its byte has come.
TEST(StorageCliChunks, ReadChunksHandshakes) {
    static const std::string content = pattern(250);
    static bool waited_before_each_chunk;
    waited_before_each_chunk = true;
    run_storage_command(
        "read_chunks /ext/f.bin 100",
        [](Card& card, Storage*) { card.ext.put_file("f.bin", content); },
        [](CliSession& session, Card&) {
            size_t from = 0;
            for (int chunk = 0; chunk < 3; ++chunk) {
                session.wait_for("\r\nReady?\r\n", from);
                from = session.mark();
                // Without the host's byte the command waits and sends nothing.
                if (!session.still_running_after(20) || session.mark() != from) {
                    waited_before_each_chunk = false;
                }
                session.send(chunk == 1 ? "\xff" : "y");
                const size_t size = chunk < 2 ? 100 : 50;
                session.wait_for_bytes(size, from);
                from += size;
            }
        },
        [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), "Size: 250\r\n\r\nReady?\r\n" + content.substr(0, 100) +
                                       "\r\nReady?\r\n" + content.substr(100, 100) +
                                       "\r\nReady?\r\n" + content.substr(200) + "\r\n");
    EXPECT_TRUE(waited_before_each_chunk);
}

struct ChunkOutputCase {
    const char* args;
    std::string output;
};

class StorageCliChunkOutput : public ::testing::TestWithParam<ChunkOutputCase> {};

// Chunk size 0, an empty file, argument errors and missing files.
TEST_P(StorageCliChunkOutput, WithoutHandshakes) {
    static ChunkOutputCase c;
    c = GetParam();
    run_storage_command(
        c.args,
        [](Card& card, Storage*) {
            card.ext.put_file("f.bin", pattern(250));
            card.ext.put_file("empty.bin", "");
        },
        NoHost{}, [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), c.output) << "storage " << c.args;
}

const std::string kUsageStart = "Usage:\r\nstorage <cmd> <path> <args>\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliChunkOutput,
    ::testing::Values(
        ChunkOutputCase{"read_chunks /ext/f.bin 0", "Size: 250\r\n\r\n"},
        ChunkOutputCase{"read_chunks /ext/empty.bin 64", "Size: 0\r\n\r\n"},
        ChunkOutputCase{"read_chunks /ext/none.bin 64", "Storage error: file/dir not exist\r\n"},
        ChunkOutputCase{"write_chunk /bkp/f.bin 4", "Storage error: access denied\r\n"},
        ChunkOutputCase{"write_chunk /ext/none/f.bin 4", "Storage error: file/dir not exist\r\n"}),
    [](const ::testing::TestParamInfo<ChunkOutputCase>& info) {
        return "Case" + std::to_string(info.index);
    });

// A size that is not an unsigned decimal number prints the usage and opens nothing.
TEST(StorageCliChunks, SizeArgumentErrorsPrintTheUsage) {
    for (const char* args : {"read_chunks /ext/f.bin", "read_chunks /ext/f.bin x1",
                             "read_chunks /ext/f.bin -5", "read_chunks /ext/f.bin 99999999999",
                             "write_chunk /ext/f.bin", "write_chunk /ext/f.bin abc"}) {
        static uint32_t opens;
        run_storage_command(
            args, [](Card&, Storage*) {}, NoHost{},
            [](Card& card) { opens = card.ext.calls[RamSlotFileOpen]; });
        EXPECT_EQ(g_cli_output.view().substr(0, kUsageStart.size()), kUsageStart) << args;
        EXPECT_EQ(opens, 0u) << args;
    }
}

// A chunk the free memory cannot hold is refused with a line, before the file is opened; the
// command ends normally.
TEST(StorageCliChunks, HugeChunkSizeIsRefused) {
    static uint32_t opens;
    for (const char* args :
         {"read_chunks /ext/f.bin 4000000000", "read_chunks /ext/f.bin 3000000"}) {
        run_storage_command(
            args, [](Card& card, Storage*) { card.ext.put_file("f.bin", pattern(250)); }, NoHost{},
            [](Card& card) { opens = card.ext.calls[RamSlotFileOpen]; });
        EXPECT_THAT(g_cli_output.text(),
                    ::testing::MatchesRegex("Chunk size [0-9]+ is too large for the free memory, "
                                            "at most [0-9]+\r\n"))
            << args;
        EXPECT_EQ(opens, 0u) << args;
    }
}

// The host going away at a handshake ends the command.
TEST(StorageCliChunks, ReadChunksEndsWhenTheHostGoes) {
    static uint32_t closes;
    run_storage_command(
        "read_chunks /ext/f.bin 100",
        [](Card& card, Storage*) { card.ext.put_file("f.bin", pattern(250)); },
        [](CliSession& session, Card&) {
            session.wait_for("Ready?\r\n");
            session.hang_up();
        },
        [](Card& card) { closes = card.ext.calls[RamSlotFileClose]; });
    EXPECT_EQ(g_cli_output.text(), "Size: 250\r\n\r\nReady?\r\n");
    EXPECT_EQ(closes, 1u);
}

// A file that ends before its size (a failing read) is reported instead of waiting for ever.
TEST(StorageCliChunks, ReadChunksReportsAFailedRead) {
    run_storage_command(
        "read_chunks /ext/f.bin 100",
        [](Card& card, Storage*) {
            card.ext.put_file("f.bin", pattern(250));
            card.ext.failing_slot = RamSlotFileRead;
            card.ext.failing_times = -1;
        },
        [](CliSession& session, Card&) {
            session.wait_for("Ready?\r\n");
            session.send("y");
        },
        [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), "Size: 250\r\n\r\nReady?\r\nStorage error: internal error\r\n");
}

struct WriteChunkCase {
    const char* name;
    const char* args;
    std::string sent;  // after "Ready"
    bool hang_up;
    std::string output;
    std::string content;  // of /ext/f.bin afterwards ("keep" before)
};

class StorageCliWriteChunk : public ::testing::TestWithParam<WriteChunkCase> {};

// The count is appended in pieces of at most 1024 bytes; the count 0 writes nothing; a piece
// that does not arrive whole ends the transfer without a word (the pieces before stay).
TEST_P(StorageCliWriteChunk, AppendsTheBytes) {
    static WriteChunkCase c;
    c = GetParam();
    static KeptBytes<4096> file;
    run_storage_command(
        c.args, [](Card& card, Storage*) { card.ext.put_file("f.bin", "keep"); },
        [](CliSession& session, Card&) {
            session.wait_for("Ready\r\n");
            session.send(c.sent.data(), c.sent.size());
            if (c.hang_up) {
                session.still_running_after(20);
                session.hang_up();
            }
        },
        [](Card& card) { file.keep(card.ext, "f.bin"); });
    EXPECT_EQ(g_cli_output.text(), c.output);
    EXPECT_EQ(file.str(), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageCliWriteChunk,
    ::testing::Values(WriteChunkCase{"Ten", "write_chunk /ext/f.bin 10", "0123456789", false,
                                     "Ready\r\n", "keep0123456789"},
                      WriteChunkCase{"SeveralPieces", "write_chunk /ext/f.bin 2500", pattern(2500),
                                     false, "Ready\r\n", "keep" + pattern(2500)},
                      WriteChunkCase{"ShortPieceEndsSilently", "write_chunk /ext/f.bin 2500",
                                     pattern(1500), true, "Ready\r\n", "keep" + pattern(1024)}),
    [](const ::testing::TestParamInfo<WriteChunkCase>& info) {
        return std::string(info.param.name);
    });

// The count 0 creates the file, prints "Ready" and writes nothing.
TEST(StorageCliChunks, WriteChunkZeroCreatesTheFile) {
    static KeptBytes<16> file;
    static uint32_t writes;
    run_storage_command(
        "write_chunk /ext/new.bin 0", [](Card&, Storage*) {}, NoHost{},
        [](Card& card) {
            file.keep(card.ext, "new.bin");
            writes = card.ext.calls[RamSlotFileWrite];
        });
    EXPECT_EQ(g_cli_output.text(), "Ready\r\n");
    EXPECT_TRUE(file.exists);
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(writes, 0u);
}

// A write the volume cannot complete is reported and ends the transfer.
TEST(StorageCliChunks, WriteChunkReportsFailedWrites) {
    run_storage_command(
        "write_chunk /ext/f.bin 2048", [](Card& card, Storage*) { card.ext.capacity = 1500; },
        [](CliSession& session, Card&) {
            session.wait_for("Ready\r\n");
            session.send(pattern(2048).c_str());
        },
        [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), "Ready\r\nStorage error: volume is full\r\n");
    run_storage_command(
        "write_chunk /ext/f.bin 2048", [](Card& card, Storage*) { card.ext.fail_after_bytes = 1; },
        [](CliSession& session, Card&) {
            session.wait_for("Ready\r\n");
            session.send(pattern(2048).c_str());
        },
        [](Card&) {});
    EXPECT_EQ(g_cli_output.text(), "Ready\r\nStorage error: internal error\r\n");
}

// The digest md5sum prints for these bytes.
std::string host_md5sum(const std::string& bytes) {
    char path[] = "/tmp/storage_cli_md5_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    const std::string command = std::string("md5sum ") + path;
    FILE* tool = popen(command.c_str(), "r");
    char line[128] = {};
    EXPECT_NE(fgets(line, sizeof line, tool), nullptr);
    pclose(tool);
    unlink(path);
    return std::string(line).substr(0, 32);
}

constexpr size_t kMiB = 1u << 20;

// The downloaded file: the chunks of a read_chunks transcript without their handshakes.
std::string chunks_of(const std::string& transcript, size_t size, size_t chunk) {
    std::string out;
    const std::string head = "Size: " + std::to_string(size) + "\r\n";
    const std::string ready = "\r\nReady?\r\n";
    if (transcript.compare(0, head.size(), head) != 0) return "bad head";
    size_t at = head.size();
    while (out.size() < size) {
        if (transcript.compare(at, ready.size(), ready) != 0) return "bad handshake";
        at += ready.size();
        const size_t n = std::min(chunk, size - out.size());
        out += transcript.substr(at, n);
        at += n;
    }
    return transcript.substr(at) == "\r\n" ? out : "bad end";
}

// A 1 MiB random file goes up with write_chunk and comes down with read_chunks 4096 through the
// pipe; the host's md5sum of what came down equals that of what went up, and of the file on the
// volume.
TEST(StorageCliChunks, OneMebibyteRoundTrip) {
    static std::string data;
    data.resize(kMiB);
    std::mt19937 random(20240531);
    for (char& byte : data) byte = static_cast<char>(random());
    static KeptBytes<kMiB> stored;
    static std::string upload_output;
    FirmwareConfig config = virtual_time();
    config.heap_size = 16 * kMiB;
    CliSession::Options options;
    options.pipe_capacity = 8192;
    run_storage_command(
        "write_chunk /ext/random.bin 1048576", [](Card&, Storage*) {},
        [](CliSession& session, Card&) {
            session.wait_for("Ready\r\n");
            session.send(data.data(), data.size());
        },
        [](Card& card) { stored.keep(card.ext, "random.bin"); }, config, options);
    upload_output = g_cli_output.text();
    run_storage_command(
        "read_chunks /ext/random.bin 4096",
        [](Card& card, Storage*) { card.ext.put_file("random.bin", data); },
        [](CliSession& session, Card&) {
            size_t from = 0;
            while (session.wait_for("\r\nReady?\r\n", from)) {
                from = session.mark();
                session.send("r");
            }
        },
        [](Card&) {}, config, options);
    EXPECT_EQ(upload_output, "Ready\r\n");
    ASSERT_FALSE(g_cli_output.overflowed);
    const std::string downloaded = chunks_of(g_cli_output.text(), kMiB, 4096);
    ASSERT_EQ(downloaded.size(), kMiB) << downloaded.substr(0, 32);
    const std::string sent_md5 = host_md5sum(data);
    EXPECT_EQ(host_md5sum(stored.str()), sent_md5);
    EXPECT_EQ(host_md5sum(downloaded), sent_md5);
}

}  // namespace
