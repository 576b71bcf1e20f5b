// heatshrink_encode: compresses a file into the heatshrink LZSS bit stream, for test data and
// archives the device decodes.
//
//     heatshrink_encode [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] [--header] INPUT OUTPUT
//
// Window 4 to 15 bits (default 8), look-ahead 3 bits to one less than the window (default 4).
// With --header the output starts with the 7-byte stream header the device reads before the
// data: "HSDS", a version byte (1), the window bits and the look-ahead bits.
//
// The stream, most significant bit first: a literal is a 1 bit and the byte; a back-reference
// is a 0 bit, the distance minus 1 in WINDOW_BITS bits and the count minus 1 in LOOKAHEAD_BITS
// bits. The encoder takes the longest match (the nearest among equal ones) within the window,
// found through hash chains, and writes a back-reference only when it is longer than
// (1 + WINDOW_BITS + LOOKAHEAD_BITS) / 8 bytes; the last byte is padded with zero bits.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kMinWindowBits = 4;
constexpr int kMaxWindowBits = 15;
constexpr int kMinLookaheadBits = 3;
constexpr size_t kMaxChainSteps = 4096;
constexpr size_t kHashSize = 1 << 16;
constexpr uint8_t kHeaderVersion = 1;

struct Options {
    int window_bits = 8;
    int lookahead_bits = 4;
    bool header = false;
    const char* input = nullptr;
    const char* output = nullptr;
};

class BitWriter {
  public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1));
            if (++used_ == 8) {
                bytes_.push_back(current_);
                current_ = 0;
                used_ = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        if (used_ > 0) bytes_.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
        used_ = 0;
        current_ = 0;
        return std::move(bytes_);
    }

  private:
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    int used_ = 0;
};

std::vector<uint8_t> encode(const std::vector<uint8_t>& in, int window_bits, int lookahead_bits) {
    const size_t window = size_t{1} << window_bits;
    const size_t max_count = size_t{1} << lookahead_bits;
    const size_t break_even = static_cast<size_t>(1 + window_bits + lookahead_bits) / 8;
    constexpr size_t none = SIZE_MAX;
    std::vector<size_t> head(kHashSize, none);
    std::vector<size_t> previous(in.size(), none);
    auto key = [&in](size_t i) { return static_cast<size_t>(in[i]) << 8 | in[i + 1]; };
    auto insert = [&](size_t i) {
        if (i + 1 >= in.size()) return;
        previous[i] = head[key(i)];
        head[key(i)] = i;
    };

    BitWriter out;
    for (size_t i = 0; i < in.size();) {
        size_t best_length = 0;
        size_t best_distance = 0;
        if (i + 1 < in.size()) {
            const size_t limit = std::min(max_count, in.size() - i);
            size_t steps = 0;
            for (size_t at = head[key(i)]; at != none && i - at <= window && steps < kMaxChainSteps;
                 at = previous[at], ++steps) {
                size_t length = 0;
                while (length < limit && in[at + length] == in[i + length]) ++length;
                if (length > best_length) {
                    best_length = length;
                    best_distance = i - at;
                    if (length == limit) break;
                }
            }
        }
        size_t advance = 1;
        if (best_length > break_even) {
            out.put(0, 1);
            out.put(static_cast<uint32_t>(best_distance - 1), window_bits);
            out.put(static_cast<uint32_t>(best_length - 1), lookahead_bits);
            advance = best_length;
        } else {
            out.put(1, 1);
            out.put(in[i], 8);
        }
        for (size_t k = 0; k < advance; ++k) insert(i + k);
        i += advance;
    }
    return out.finish();
}

bool parse_bits(const char* text, int* value) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 64) return false;
    *value = static_cast<int>(v);
    return true;
}

int usage(const char* message) {
    fprintf(stderr, "heatshrink_encode: %s\n", message);
    fprintf(stderr,
            "usage: heatshrink_encode [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] [--header] "
            "INPUT OUTPUT\n");
    return 2;
}

bool read_file(const char* path, std::vector<uint8_t>* data) {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

bool write_file(const char* path, const std::vector<uint8_t>& data) {
    FILE* f = fopen(path, "wb");
    if (f == nullptr) return false;
    const bool written = data.empty() || fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-w" || arg == "-l") && i + 1 < argc) {
            if (!parse_bits(argv[++i], arg == "-w" ? &o.window_bits : &o.lookahead_bits)) {
                return usage("the bit counts are numbers");
            }
        } else if (arg == "--header") {
            o.header = true;
        } else if (arg == "-h" || arg == "--help") {
            usage("compresses INPUT into OUTPUT");
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else if (o.input == nullptr) {
            o.input = argv[i];
        } else if (o.output == nullptr) {
            o.output = argv[i];
        } else {
            return usage("too many arguments");
        }
    }
    if (o.input == nullptr || o.output == nullptr)
        return usage("an input and an output file are needed");
    if (o.window_bits < kMinWindowBits || o.window_bits > kMaxWindowBits) {
        return usage("the window is 4 to 15 bits");
    }
    if (o.lookahead_bits < kMinLookaheadBits || o.lookahead_bits >= o.window_bits) {
        return usage("the look-ahead is 3 bits to one less than the window");
    }

    std::vector<uint8_t> in;
    if (!read_file(o.input, &in)) {
        fprintf(stderr, "heatshrink_encode: cannot read %s: %s\n", o.input, strerror(errno));
        return 1;
    }
    std::vector<uint8_t> out;
    if (o.header) {
        out = {'H',
               'S',
               'D',
               'S',
               kHeaderVersion,
               static_cast<uint8_t>(o.window_bits),
               static_cast<uint8_t>(o.lookahead_bits)};
    }
    const std::vector<uint8_t> encoded = encode(in, o.window_bits, o.lookahead_bits);
    out.insert(out.end(), encoded.begin(), encoded.end());
    if (!write_file(o.output, out)) {
        fprintf(stderr, "heatshrink_encode: cannot write %s: %s\n", o.output, strerror(errno));
        return 1;
    }
    return 0;
}
