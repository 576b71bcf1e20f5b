/*
 * Turns bytes into text of the form "sealed:" followed by two lowercase hex digits per byte, each
 * byte XORed with a pad made of 32-byte SHA-256 blocks. Each block is the hash of the device UID,
 * the purpose string and, from the second block on, the block number; so only the same device and
 * the same purpose turn the text back. The string overloads let a stored value without the prefix
 * pass through unchanged as plain text.
 */
#include "device_seal.h"

#include <string.h>

#include <toolbox/hash.h>
#include <toolbox/hex.h>
#include <vesk_hal_version.h>

namespace {

constexpr char kSealedPrefix[] = "sealed:";
constexpr size_t kPrefixLen = sizeof kSealedPrefix - 1;

// Block 0 hashes only the UID and the purpose; block b > 0 also hashes b as four little-endian
// bytes. Example: data byte 40 uses block 1, pad byte 8.
void pad_block(const char* purpose, uint32_t block, uint8_t pad[HASH_SHA256_SIZE]) {
    HashContext ctx;
    hash_init(&ctx, HashTypeSha256);
    hash_update(&ctx, vesk_hal_version_uid(), vesk_hal_version_uid_size());
    hash_update(&ctx, purpose, strlen(purpose));
    if (block > 0) {
        const uint8_t number[4] = {static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8),
                                   static_cast<uint8_t>(block >> 16),
                                   static_cast<uint8_t>(block >> 24)};
        hash_update(&ctx, number, sizeof number);
    }
    hash_finish(&ctx, pad);
}

}  // namespace

bool device_seal_is_sealed(const char* text, size_t len) {
    return len >= kPrefixLen && memcmp(text, kSealedPrefix, kPrefixLen) == 0;
}

void device_seal(const char* purpose, const uint8_t* data, size_t len, VeskString* sealed) {
    uint8_t pad[HASH_SHA256_SIZE];
    vesk_string_set_str(sealed, kSealedPrefix);
    // With len 0 the result is just the prefix; otherwise it is 7 + 2 * len characters long.
    for (size_t i = 0; i < len; ++i) {
        if (i % sizeof pad == 0) pad_block(purpose, static_cast<uint32_t>(i / sizeof pad), pad);
        vesk_string_cat_printf(sealed, "%02x",
                               static_cast<unsigned>(data[i] ^ pad[i % sizeof pad]));
    }
    memset(pad, 0, sizeof pad);
}

bool device_unseal(const char* purpose, const char* text, size_t len, uint8_t* out, size_t out_size,
                   size_t* out_len) {
    if (!device_seal_is_sealed(text, len)) return false;
    const char* hex = text + kPrefixLen;
    const size_t n = (len - kPrefixLen) / 2;
    // Checked before anything is written: an odd number of hex digits or more bytes than out can
    // hold is refused, and out is left untouched.
    if ((len - kPrefixLen) % 2 != 0 || n > out_size) return false;
    uint8_t pad[HASH_SHA256_SIZE];
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        if (i % sizeof pad == 0) pad_block(purpose, static_cast<uint32_t>(i / sizeof pad), pad);
        const int hi = hex_digit_value(hex[2 * i]), lo = hex_digit_value(hex[2 * i + 1]);
        // hex_digit_value is taken to be negative for a non-hex character; the first such
        // character stops the loop, and out is then zeroed and out_len left unset.
        ok = hi >= 0 && lo >= 0;
        out[i] = ok ? static_cast<uint8_t>((hi << 4 | lo) ^ pad[i % sizeof pad]) : 0;
    }
    memset(pad, 0, sizeof pad);
    if (!ok) {
        memset(out, 0, n);
        return false;
    }
    *out_len = n;
    return true;
}

void device_seal(const char* purpose, const char* text, VeskString* sealed) {
    device_seal(purpose, reinterpret_cast<const uint8_t*>(text), strlen(text), sealed);
}

bool device_unseal(const char* purpose, const char* stored, size_t max_length, VeskString* text) {
    const size_t len = strlen(stored);
    if (!device_seal_is_sealed(stored, len)) {
        vesk_string_set_str(text, stored);
        return true;
    }
    uint8_t plain[255];
    size_t n = 0;
    // At most 255 bytes, and no more than max_length, are decoded; longer sealed text fails.
    const size_t room = max_length < sizeof plain ? max_length : sizeof plain;
    bool ok =
        device_unseal(purpose, stored, len, plain, room, &n) && memchr(plain, 0, n) == nullptr;
    // Reset before the copy, so on failure text is left empty.
    vesk_string_reset(text);
    for (size_t i = 0; ok && i < n; ++i) {
        vesk_string_push_back(text, static_cast<char>(plain[i]));
    }
    memset(plain, 0, sizeof plain);
    return ok;
}
