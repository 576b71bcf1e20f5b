#include "rle.h"

#include <string.h>

#include <vesk/core/check.h>

namespace {

constexpr size_t rle_max_count = 127;
constexpr uint8_t rle_literal_flag = 0x80;
constexpr size_t rle_repeat_min = 3;
// Equal neighbour pairs in a row that end a literal run (five equal blocks).
constexpr size_t rle_literal_equal_pairs_max = 4;

class RleBlocks {
  public:
    RleBlocks(const uint8_t* src, size_t src_len, size_t block_size)
        : src_(src), count_(src_len / block_size), block_size_(block_size) {}

    size_t count() const { return count_; }
    const uint8_t* at(size_t index) const { return src_ + index * block_size_; }
    bool equal(size_t a, size_t b) const { return memcmp(at(a), at(b), block_size_) == 0; }

  private:
    const uint8_t* src_;
    size_t count_;
    size_t block_size_;
};

// Equal blocks from `first` on (1 to 127).
size_t rle_repeat_length(const RleBlocks& blocks, size_t first) {
    size_t r = 1;
    while (r < rle_max_count && first + r < blocks.count() && blocks.equal(first + r, first)) ++r;
    return r;
}

// Blocks from `first` on that go into one literal run (1 to 127). Each block is compared with
// its successor; `equal_pairs` counts equal pairs in a row, which join the run only when a
// differing pair follows, so a run of five equal blocks is left to a repeat run.
size_t rle_literal_length(const RleBlocks& blocks, size_t first) {
    size_t n = 0;
    size_t equal_pairs = 0;
    for (size_t i = first; i < blocks.count(); ++i) {
        const bool last_block = i + 1 == blocks.count();
        if (last_block || !blocks.equal(i, i + 1)) {
            n += equal_pairs + 1;
            equal_pairs = 0;
        } else if (++equal_pairs == rle_literal_equal_pairs_max) {
            break;
        }
        if (n >= rle_max_count) return rle_max_count;
    }
    return n;
}

class RleWriter {
  public:
    RleWriter(uint8_t* dest, size_t dest_len) : dest_(dest), dest_len_(dest_len) {}

    // Appends a header and `size` bytes, keeping the output strictly shorter than dest_len.
    bool put(uint8_t header, const uint8_t* data, size_t size) {
        if (1 + size >= dest_len_ - written_) return false;
        dest_[written_] = header;
        memcpy(dest_ + written_ + 1, data, size);
        written_ += 1 + size;
        return true;
    }
    size_t written() const { return written_; }

  private:
    uint8_t* dest_;
    size_t dest_len_;
    size_t written_ = 0;
};

}  // namespace

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                  size_t block_size, size_t* result_len) {
    vesk_check((src != nullptr || src_len == 0) && dest != nullptr && result_len != nullptr);
    vesk_check(block_size >= 1 && dest_len > src_len);
    const RleBlocks blocks(src, src_len, block_size);
    RleWriter out(dest, dest_len);
    *result_len = 0;
    for (size_t i = 0; i < blocks.count();) {
        const size_t repeat = rle_repeat_length(blocks, i);
        if (repeat >= rle_repeat_min) {
            if (!out.put(static_cast<uint8_t>(repeat), blocks.at(i), block_size)) return false;
            i += repeat;
            continue;
        }
        const size_t literal = rle_literal_length(blocks, i);
        vesk_assert(literal >= 1);
        if (!out.put(static_cast<uint8_t>(literal | rle_literal_flag), blocks.at(i),
                     literal * block_size)) {
            return false;
        }
        i += literal;
    }
    *result_len = out.written();
    return true;
}

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len,
                    size_t block_size, size_t* result_len) {
    vesk_check((src != nullptr || src_len == 0) && (dest != nullptr || dest_len == 0) &&
               result_len != nullptr);
    vesk_check(block_size >= 1);
    *result_len = 0;
    size_t in = 0;
    size_t out = 0;
    while (in < src_len) {
        const uint8_t header = src[in++];
        const size_t count = header & ~rle_literal_flag;
        // Compared by division: the block size may come from a file header.
        if (count > (dest_len - out) / block_size) return false;
        const size_t run_bytes = count * block_size;
        if (header & rle_literal_flag) {
            if (run_bytes > src_len - in) return false;
            if (run_bytes > 0) memcpy(dest + out, src + in, run_bytes);
            in += run_bytes;
        } else {
            if (block_size > src_len - in) return false;
            if (block_size == 1) {
                if (count > 0) memset(dest + out, src[in], count);
            } else {
                for (size_t k = 0; k < count; ++k) {
                    memcpy(dest + out + k * block_size, src + in, block_size);
                }
            }
            in += block_size;
        }
        out += run_bytes;
    }
    *result_len = out;
    return true;
}
