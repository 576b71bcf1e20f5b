// Bounded mutation run over tar input: archives of ours and hand-made header variants, with
// bit flips, odd field values, cut ends and repeated records, many with their checksum fixed
// so that the mutation reaches the fields behind it. Each input is read whole; the run checks
// that nothing crashes (AddressSanitizer and UndefinedBehaviorSanitizer watch), that reading
// stays forward only and bounded, and that names stay within their buffers.
#include <gtest/gtest.h>

#include <stdio.h>

#include <random>

#include "microtar_test_support.h"

using namespace microtar_test;

namespace {

constexpr int kInputs = 50000;

std::vector<uint8_t> archive_of(const std::vector<std::pair<std::string, unsigned>>& files) {
    MemoryStream s;
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, &s);
    for (const auto& [name, size] : files) {
        if (size == UINT32_MAX) {
            mtar_write_dir_header(&tar, name.c_str());
            continue;
        }
        mtar_write_file_header(&tar, name.c_str(), size);
        std::vector<uint8_t> data(size, static_cast<uint8_t>(size));
        mtar_write_data(&tar, data.data(), size);
        mtar_end_data(&tar);
    }
    mtar_finalize(&tar);
    return s.data;
}

void fix_checksum(std::vector<uint8_t>& a, size_t header) {
    if (header + 512 > a.size()) return;
    uint8_t* h = a.data() + header;
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += h[i];
    snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum & 0777777);
}

std::vector<std::vector<uint8_t>> seeds() {
    std::vector<std::vector<uint8_t>> s;
    s.push_back(archive_of({{"dir", UINT32_MAX}, {"dir/a", 600}, {"dir/b", 0}, {"c", 1024}}));
    s.push_back(archive_of({{"x", 1}, {"y", 511}, {"z", 513}}));
    // A ustar header with a prefix, a GNU long-name record and a pax header.
    std::vector<uint8_t> u = archive_of({{"name", 20}, {"L-data", 130}, {"x-data", 40}});
    memcpy(u.data() + 257,
           "ustar\0"
           "00",
           8);
    memcpy(u.data() + 345, "some/prefix", 11);
    fix_checksum(u, 0);
    u[512 + 156] = 'L';
    fix_checksum(u, 512);
    u[2048 + 156] = 'x';
    fix_checksum(u, 2048);
    s.push_back(u);
    return s;
}

void mutate(std::vector<uint8_t>& a, std::mt19937& rng) {
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations && !a.empty(); ++m) {
        const size_t at = rng() % a.size();
        const size_t header = (rng() % (a.size() / 512 + 1)) * 512;
        switch (rng() % 7) {
            case 0:
                a[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1: {
                static constexpr uint8_t interesting[] = {0,   0xFF, 0x80, '0', '7',
                                                          '8', ' ',  '/',  '.'};
                a[at] = interesting[rng() % sizeof interesting];
                break;
            }
            case 2:  // a numeric field: size, mode or checksum, with octal, garbage or base-256
                if (header + 512 <= a.size()) {
                    static constexpr size_t fields[] = {100, 124, 136, 148};
                    const size_t f = fields[rng() % 4];
                    for (size_t i = 0; i < 11; ++i)
                        a[header + f + i] = static_cast<uint8_t>("01234567 \0\x80\xff"[rng() % 12]);
                }
                break;
            case 3:
                a.resize(rng() % (a.size() + 1));
                break;
            case 4:
                if (header + 512 <= a.size())
                    a.insert(a.begin() + header, a.begin() + header, a.begin() + header + 512);
                break;
            case 5:  // a type byte
                if (header + 512 <= a.size())
                    a[header + 156] = static_cast<uint8_t>("0125LKxg\0?"[rng() % 10]);
                break;
            case 6:  // names filling their fields
                if (header + 512 <= a.size()) {
                    memset(a.data() + header, 'n', 100);
                    memcpy(a.data() + header + 257,
                           "ustar\0"
                           "00",
                           8);
                    memset(a.data() + header + 345, 'p', 155);
                }
                break;
        }
        if (rng() % 3 != 0) fix_checksum(a, header);
    }
}

TEST(MicrotarFuzz, MutatedArchivesAreReadSafely) {
    std::mt19937 rng(31337);
    const auto seed_archives = seeds();
    size_t clean_ends = 0;
    for (int i = 0; i < kInputs; ++i) {
        MemoryStream s;
        s.data = seed_archives[rng() % seed_archives.size()];
        mutate(s.data, rng);
        const unsigned piece = 1 + rng() % 2048;
        const Listing l = read_all(&s, piece);
        ASSERT_LE(l.entries.size(), s.data.size() / 512 + 1) << "input " << i;
        size_t data_bytes = 0;
        for (const Entry& e : l.entries) {
            ASSERT_LT(e.name.size(), size_t{MTAR_NAME_SIZE});
            ASSERT_LT(e.linkname.size(), size_t{MTAR_LINKNAME_SIZE});
            data_bytes += e.data.size();
        }
        ASSERT_LE(data_bytes + 512 * l.entries.size(), s.data.size()) << "input " << i;
        ASSERT_EQ(s.backward_seeks, 0u) << "input " << i;
        ASSERT_TRUE(l.end == MTAR_ENULLRECORD || l.end == MTAR_EREADFAIL ||
                    l.end == MTAR_EBADCHKSUM || l.end == MTAR_EBADHEADER)
            << "input " << i << ": " << l.end;
        clean_ends += l.end == MTAR_ENULLRECORD;
    }
    // The run reaches past the checksum: a good share of the inputs still read to their end.
    EXPECT_GT(clean_ends, size_t{kInputs / 10});
}

}  // namespace
