// The four OTP identity records built byte by byte from their documented layouts (not from the
// firmware's structures), to put on the flash model's OTP area or to compare with what a tool
// wrote. Every record starts with the magic 0x3713, its block number and a format version, all
// little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace otp_test {

constexpr size_t kBlockSize = 128;

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    Bytes& u32(uint32_t v) {
        return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
    }
    Bytes& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // `size` characters of `text`, NUL-padded.
    Bytes& text(const std::string& t, size_t size) {
        for (size_t i = 0; i < size; ++i) u8(i < t.size() ? static_cast<uint8_t>(t[i]) : 0);
        return *this;
    }
};

inline Bytes header(uint8_t block, uint16_t magic = 0x3713, uint8_t version = 1) {
    return Bytes().u16(magic).u8(block).u8(version);
}

// `n` bytes counting up from `first`.
inline std::vector<uint8_t> series(uint8_t first, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

struct Otp1 {
    uint32_t timestamp = 1700000000;
    std::vector<uint8_t> mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::string model = "VORNBAR1";
    uint8_t version = 3, target = 9, body = 1, connect = 5;
};
// 26 bytes.
inline std::vector<uint8_t> otp1(const Otp1& r, Bytes head = header(1)) {
    return head.u32(r.timestamp)
        .raw(r.mac)
        .text(r.model, 8)
        .u8(r.version)
        .u8(r.target)
        .u8(r.body)
        .u8(r.connect)
        .b;
}

// 10 bytes.
inline std::vector<uint8_t> otp2(uint32_t qc_timestamp = 1700003600, uint8_t color = 1,
                                 uint8_t region = 2, Bytes head = header(2)) {
    return head.u32(qc_timestamp).u8(color).u8(region).b;
}

// 61 bytes: the curve and a 56-byte key.
inline std::vector<uint8_t> otp3(uint8_t curve = 1,
                                 const std::vector<uint8_t>& key = series(0xA0, 56),
                                 Bytes head = header(3)) {
    return head.u8(curve).raw(key).b;
}

// 128 bytes: the unique id as the factory read it and the two 56-byte signatures.
inline std::vector<uint8_t> otp4(const std::vector<uint8_t>& uid = series(0x10, 12),
                                 const std::vector<uint8_t>& sig1 = series(0x40, 56),
                                 const std::vector<uint8_t>& sig2 = series(0x80, 56),
                                 Bytes head = header(4)) {
    return head.raw(uid).raw(sig1).raw(sig2).b;
}

}  // namespace otp_test
