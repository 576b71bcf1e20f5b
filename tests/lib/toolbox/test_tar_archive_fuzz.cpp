// Bounded mutation run through the archive layer: plain tar, gzip and heatshrink archives, each
// either a mutated tar wrapped in a valid compressed stream (hostile records behind a good
// decoder) or a valid stream whose compressed bytes and header are mutated (a hostile decoder
// input), opened in their own mode or in auto mode and unpacked on the RAM card. The run checks
// that nothing crashes (the sanitizers and the decoders' invariants watch), that every unpack
// returns, that nothing is ever written outside the destination folder and that no handle stays
// open.
#include <gtest/gtest.h>

#include <stdio.h>
#include <zlib.h>

#include <random>
#include <string>

#include <toolbox/storage/tar_archive.h>

#include "tar_test_support.h"

using namespace tar_test;
using namespace storage_test;
using namespace vesk_test;

namespace {

constexpr int kInputs = 2000;

// Recomputes the header's checksum the way tar defines it: the 8-byte field at 148 counts as
// spaces, all 512 bytes are summed unsigned, and six octal digits plus a NUL are written back,
// leaving the eighth byte a space. Does nothing when the block at header does not fit in a.
void fix_checksum(Bytes& a, size_t header) {
    if (header + 512 > a.size()) return;
    uint8_t* h = a.data() + header;
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += h[i];
    snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum & 0777777);
}

// Applies one to four random edits, stopping early once truncation leaves the buffer empty; all
// offsets and choices come from rng, so a given seed always yields the same archive.
void mutate_tar(Bytes& a, std::mt19937& rng) {
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations && !a.empty(); ++m) {
        const size_t at = rng() % a.size();
        // A 512-aligned offset anywhere from block 0 up to one block past the last whole one; with
        // a 1536-byte buffer it is 0, 512, 1024 or 1536, and the last leaves whole_header false.
        const size_t header = (rng() % (a.size() / 512 + 1)) * 512;
        const bool whole_header = header + 512 <= a.size();
        switch (rng() % 8) {
            case 0:
                a[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1: {
                static constexpr uint8_t interesting[] = {0, 0xFF, 0x80, '0', '7', ' ', '/', '.'};
                a[at] = interesting[rng() % sizeof interesting];
                break;
            }
            // The offsets are the mode, size, mtime and checksum fields of a tar header; 11 bytes
            // are overwritten with octal digits, spaces, NULs or high bytes.
            case 2:  // a numeric field: mode, size, time or checksum
                if (whole_header) {
                    static constexpr size_t fields[] = {100, 124, 136, 148};
                    const size_t f = fields[rng() % 4];
                    for (size_t i = 0; i < 11; ++i) {
                        a[header + f + i] = static_cast<uint8_t>("01234567 \0\x80\xff"[rng() % 12]);
                    }
                }
                break;
            case 3:
                // Truncation to any length from zero to the full size, so records and data can end
                // mid-block.
                a.resize(rng() % (a.size() + 1));
                break;
            case 4:
                if (whole_header) {
                    a.insert(a.begin() + header, a.begin() + header, a.begin() + header + 512);
                }
                break;
            case 5:
                if (whole_header)
                    a[header + 156] = static_cast<uint8_t>("012567LKxg\0"[rng() % 11]);
                break;
            case 6:  // names that try to leave the destination or fill their fields
                if (whole_header) {
                    static const char* const names[] = {
                        "../x",    "a/../../x", "./../x", "/../x", "..\\x", ".. /x",
                        "./",      "/",         "//a",    "./a/b", "a/./b", "...",
                        "a/.../b", "a/..",      "..",     "a//..", " ../x"};
                    const char* name = names[rng() % (sizeof names / sizeof names[0])];
                    // Zeroing the whole 100-byte name field first keeps each short name
                    // NUL-terminated.
                    memset(a.data() + header, 0, 100);
                    memcpy(a.data() + header, name, strlen(name));
                }
                break;
            case 7:
                if (whole_header) {
                    // Fills name and prefix to their full widths with no terminator and sets the
                    // ustar magic, so the joined path is as long as the fields allow.
                    memset(a.data() + header, 'n', 100);
                    memcpy(a.data() + header + 257,
                           "ustar\0"
                           "00",
                           8);
                    memset(a.data() + header + 345, rng() % 2 ? 'p' : '.', 155);
                }
                break;
        }
        // Two times in three the checksum is repaired so the mutation reaches past header
        // validation; otherwise the reader's checksum rejection is exercised.
        if (rng() % 3 != 0) fix_checksum(a, header);
    }
}

// Keeps the first protected_prefix bytes intact so a decoder header can stay valid while the body
// is corrupted; the loop ends early once the buffer shrinks to the prefix.
void mutate_stream(Bytes& a, std::mt19937& rng, size_t protected_prefix) {
    const int mutations = 1 + static_cast<int>(rng() % 3);
    for (int m = 0; m < mutations && a.size() > protected_prefix; ++m) {
        const size_t at = protected_prefix + rng() % (a.size() - protected_prefix);
        switch (rng() % 4) {
            case 0:
                a[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                a[at] = static_cast<uint8_t>(rng());
                break;
            case 2:
                // Truncation never cuts into the prefix and may leave exactly the prefix.
                a.resize(protected_prefix + rng() % (a.size() - protected_prefix + 1));
                break;
            case 3:
                a.insert(a.begin() + at, static_cast<uint8_t>(rng()));
                break;
        }
    }
}

Bytes gzip_of(const Bytes& data) {
    z_stream z{};
    // Window bits 31 (15 plus 16) asks zlib for a gzip wrapper rather than a zlib one.
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Sized from deflateBound plus slack so one Z_FINISH call can emit the whole stream; total_out
    // then trims the buffer to what was written.
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A heatshrink stream of literals only (a 1 bit and the byte each), after the 7-byte header.
Bytes heatshrink_literals_of(const Bytes& data, uint8_t window, uint8_t lookahead) {
    // The header is four tag bytes, a byte 1, then the window and lookahead sizes used by this
    // input.
    Bytes out = {'H', 'S', 'D', 'S', 1, window, lookahead};
    uint32_t bits = 0;
    int count = 0;
    // Appends the low n bits of value most significant first, flushing every full byte into out.
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = (bits << 1) | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(static_cast<uint8_t>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    // Each byte becomes nine bits, a 1 flag then the byte; 0x61 goes out as 1 0110 0001.
    for (uint8_t b : data) put(0x100u | b, 9);
    // Zero-pads the final partial byte at its low end; three input bytes give 27 bits, so the last
    // three bits are shifted left by five.
    if (count > 0) out.push_back(static_cast<uint8_t>(bits << (8 - count)));
    return out;
}

struct Seeds {
    std::vector<Bytes> tars;
    std::vector<Bytes> heatshrink;  // the encoder's output of the tars, with the header
};

// Builds two hand-made tars, one GNU and one ustar tar made by the host tar tool, then runs the
// heatshrink encoder on each tar so the heatshrink list pairs one-to-one with the tars.
Seeds make_seeds() {
    Seeds seeds;
    seeds.tars.push_back(tar_bytes({{"d/", '5'},
                                    {"d/a.txt", '0', Bytes(600, 'a')},
                                    {"d/b", '\0', Bytes(3, 'b')},
                                    {"link", '2', {}, "d/a.txt"},
                                    {"c", '0', Bytes(1024, 'c')}}));
    seeds.tars.push_back(tar_bytes({{"x", '0', Bytes(1, 'x')},
                                    {"q.txt", '0', bytes_of("q"), "", "p", true},
                                    {"p/", '5'},
                                    {"././@LongLink", 'L', bytes_of("long/name\n")},
                                    {"y", '0', Bytes(513, 'y')}}));
    HostTempDir dir("tarfuzz");
    make_host_tree(dir.file("src"), {{"a/"}, {"a/one", 1}, {"a/two", 700}, {"b", 1500}});
    const std::string q = shell_quote(dir.path());
    run_command("cd " + q +
                " && tar --format=gnu -C src -cf g.tar a b && tar --format=ustar -C src "
                "-cf u.tar a b");
    seeds.tars.push_back(read_whole_file(dir.file("g.tar")));
    seeds.tars.push_back(read_whole_file(dir.file("u.tar")));
    // Window and lookahead pairs for the encoder, chosen by i % 4, so each of the four tars gets a
    // different pair.
    const int sizes[][2] = {{8, 4}, {11, 4}, {13, 5}, {15, 14}};
    for (size_t i = 0; i < seeds.tars.size(); ++i) {
        write_whole_file(dir.file("in"), seeds.tars[i]);
        const std::string cmd = std::string(VESK_HEATSHRINK_ENCODE) + " --header -w " +
                                std::to_string(sizes[i % 4][0]) + " -l " +
                                std::to_string(sizes[i % 4][1]) + " " + dir.file("in") + " " +
                                dir.file("out");
        run_command(cmd);
        seeds.heatshrink.push_back(read_whole_file(dir.file("out")));
    }
    return seeds;
}

struct FuzzResult {
    // Counters are filled inside the firmware run and checked after it returns.
    int inputs_done;
    int unpacked;
    int outside;  // the first input that left something outside the destination, or -1
    char outside_key[300];
    int handles_left;  // the first input that left a handle open, or -1
    int per_kind[3];
};

TEST(TarArchiveFuzz, MutatedArchivesThroughTheArchiveLayer) {
    const Seeds seeds = make_seeds();
    // Every seed must exceed two blocks so header picks can land on whole blocks.
    for (const Bytes& s : seeds.tars) ASSERT_GT(s.size(), 1024u);
    for (const Bytes& s : seeds.heatshrink) ASSERT_GT(s.size(), 7u);
    static FuzzResult result;
    // Being static, the result is reset explicitly before each run.
    result = {};
    result.outside = -1;
    result.handles_left = -1;
    FirmwareConfig config = virtual_time();
    config.heap_size = 32u << 20;
    run_firmware(
        [&] {
            Card card;
            card.ext.capacity = 4u << 20;  // decompression bombs meet a full volume
            card.ext.put_dir("out");
            Storage* storage = start_storage(&card);
            // A fixed seed makes the run reproducible, so a failing input index can be replayed.
            std::mt19937 rng(20240611);
            for (int i = 0; i < kInputs; ++i) {
                // Kinds cycle plain, gzip, heatshrink; each kind opens in auto mode or, half the
                // time, in its own mode.
                const int kind = i % 3;
                const bool wrap_mutated_tar = rng() % 2 == 0;
                Bytes archive;
                TarOpenMode mode = TarOpenModeReadAuto;
                if (kind == 0) {
                    archive = seeds.tars[rng() % seeds.tars.size()];
                    mutate_tar(archive, rng);
                    if (rng() % 2) mode = TarOpenModeRead;
                } else if (kind == 1) {
                    Bytes tar = seeds.tars[rng() % seeds.tars.size()];
                    if (wrap_mutated_tar) mutate_tar(tar, rng);
                    archive = gzip_of(tar);
                    // Half the time the 10-byte fixed gzip header is protected so the deflate
                    // body, not the header parser, takes the damage.
                    if (!wrap_mutated_tar) mutate_stream(archive, rng, rng() % 2 ? 10 : 0);
                    if (rng() % 2) mode = TarOpenModeReadGzip;
                } else {
                    if (wrap_mutated_tar) {
                        Bytes tar = seeds.tars[rng() % seeds.tars.size()];
                        mutate_tar(tar, rng);
                        const auto window = static_cast<uint8_t>(4 + rng() % 12);
                        // Window is 4 to 15 and lookahead 3 to window minus 1; a window of 4
                        // forces a lookahead of 3.
                        const auto lookahead = static_cast<uint8_t>(3 + rng() % (window - 3));
                        archive = heatshrink_literals_of(tar, window, lookahead);
                    } else {
                        archive = seeds.heatshrink[rng() % seeds.heatshrink.size()];
                        // Now and then the header's sizes too.
                        mutate_stream(archive, rng, rng() % 4 == 0 ? 4 : 7);
                    }
                    if (rng() % 2) mode = TarOpenModeReadHeatshrink;
                }
                // The destination starts empty for each input.
                for (auto it = card.ext.nodes.begin(); it != card.ext.nodes.end();) {
                    // Node keys appear in upper case, so the destination is matched as OUT/;
                    // deleting them keeps escapes from one input from being blamed on another.
                    it = it->first.rfind("OUT/", 0) == 0 ? card.ext.nodes.erase(it) : ++it;
                }
                card.ext.put_file("in", text_of(archive));
                // Frees the archive buffer before unpacking under the firmware's heap limit.
                archive = Bytes();

                TarArchive* tar = tar_archive_alloc(storage);
                // An input counts as unpacked only if opening and unpacking both succeed; either
                // may fail on hostile input.
                if (tar_archive_open(tar, "/ext/in", mode) &&
                    tar_archive_unpack_to(tar, "/ext/out", nullptr)) {
                    ++result.unpacked;
                    ++result.per_kind[kind];
                }
                tar_archive_free(tar);
                ++result.inputs_done;

                for (const auto& [key, node] : card.ext.nodes) {
                    // Any node other than the input file, the destination folder or something
                    // beneath it counts as written outside.
                    if (key != "IN" && key != "OUT" && key.rfind("OUT/", 0) != 0) {
                        result.outside = i;
                        snprintf(result.outside_key, sizeof result.outside_key, "%s", key.c_str());
                    }
                }
                if (card.ext.open_handles != 0) result.handles_left = i;
                // Stopping at the first failure keeps the failing index; the shortened run also
                // leaves inputs_done below kInputs.
                if (result.outside >= 0 || result.handles_left >= 0) break;
            }
        },
        config);
    EXPECT_EQ(result.inputs_done, kInputs);
    EXPECT_EQ(result.outside, -1) << result.outside_key;
    // With 2000 inputs each kind must unpack whole more than 66 times.
    EXPECT_EQ(result.handles_left, -1);
    // The run reaches past the decoders and the checksums: inputs of every kind unpack whole.
    for (int kind = 0; kind < 3; ++kind) EXPECT_GT(result.per_kind[kind], kInputs / 30) << kind;
}

}  // namespace
